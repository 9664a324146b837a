// The Linux form of the process table: /proc/PID/stat for the short name and state,
// /proc/PID/cmdline for the argument list.
#include "platform/proc_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/table_rewrite.h"

namespace rkoss::platform {

namespace {

using systables::fd_holder;

// Reads up to limit bytes of a file below the process's directory; false when it cannot be read.
bool read_part(int dir_fd, const char* name, std::size_t limit, std::string* out) {
    fd_holder fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    out->assign(limit, '\0');
    std::size_t have = 0;
    while (have < limit) {
        const ssize_t n = ::read(fd.get(), out->data() + have, limit - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    out->resize(have);
    return true;
}

// "PID (NAME) STATE ...": the name may hold blanks and parentheses, so it ends at the last ")".
bool parse_stat(const std::string& stat, process_info* p) {
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 2 >= stat.size())
        return false;
    p->name = stat.substr(open + 1, std::min(close - open - 1, kProcessNameMax));
    const char state = stat[close + 2];
    // A zombie, or one already being reaped.
    p->defunct = state == 'Z' || state == 'X';
    return true;
}

// The arguments are NUL-separated; the platform shows them joined by blanks.
std::string join_arguments(std::string raw) {
    std::size_t end = raw.size();
    while (end > 0 && raw[end - 1] == '\0') --end;
    raw.resize(end);
    for (char& c : raw)
        if (c == '\0') c = ' ';
    if (raw.size() > kProcessArgsMax) raw.resize(kProcessArgsMax);
    return raw;
}

}  // namespace

bool process_from_records(const std::string& stat, std::string cmdline, process_info* process) {
    if (!parse_stat(stat, process)) return false;
    process->args = join_arguments(std::move(cmdline));
    process->args_from_name = false;
    if (process->args.empty() && process->defunct) {
        // Linux drops a zombie's argument list; its short name still says what it was.
        process->args = process->name;
        process->args_from_name = true;
    }
    return true;
}

process_table::~process_table() {
    if (dir_) ::closedir(dir_);
}

bool process_table::open() {
    if (dir_) ::closedir(dir_);
    dir_ = ::opendir(kProcessTableDir);
    return dir_ != nullptr;
}

bool process_table::next(process_info* process) {
    if (!dir_) return false;
    while (const dirent* entry = ::readdir(dir_)) {
        const std::string_view name(entry->d_name);
        pid_t pid = 0;
        const auto parsed = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Only the numbered entries are processes ("self" would show this process twice).
        if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size() || pid <= 0)
            continue;
        fd_holder dir_fd(
            ::openat(::dirfd(dir_), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir_fd) continue;
        process_info p;
        p.pid = pid;
        std::string stat;
        if (!read_part(dir_fd.get(), "stat", 1024, &stat)) continue;
        std::string cmdline;
        // One byte more than is shown, so that a list of exactly the shown length is not cut.
        if (!read_part(dir_fd.get(), "cmdline", kProcessArgsMax + 1, &cmdline)) continue;
        if (!process_from_records(stat, std::move(cmdline), &p)) continue;
        *process = std::move(p);
        return true;
    }
    return false;
}

}  // namespace rkoss::platform
