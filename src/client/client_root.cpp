#include <dirent.h>
#include <regex.h>
#include <rkoss/client_root.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "server/command_line.h"

namespace rkoss {

int get_parent_directory(rk_text path, std::string* out) {
    std::string p(path.view());
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) return 1;
    std::string parent = p.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    if (parent.empty()) return 1;
    if (out) *out = std::move(parent);
    return 0;
}

int is_empty_dir(rk_text path) {
    const std::string p(path.view());
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(p.c_str()), ::closedir);
    if (!dir) return -1;
    int entries = 0;
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        (void)e;
        if (++entries > 2) return 0;
    }
    // A read error part way leaves the count unknown.
    if (errno != 0) return -1;
    return entries == 2 ? 1 : 0;
}

namespace {

std::string reason_text(int error) {
    char buffer[256];
    return std::string(::strerror_r(error, buffer, sizeof buffer));
}

// A root path matching this lies inside a service's kvm tree.
constexpr const char* kProtectedTree = "../export/exec/kvm/..";

}  // namespace

int do_remove(rk_text command, rk_log* log) {
    constexpr const char* caller = "do_remove";
    try {
        const std::optional<std::string> line =
            command_line("(%s) 2>&1", shell_syntax{command.view()});
        shell_command run;
        if (!line || !run.start(*line, "r")) {
            rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, caller, command, reason_text(errno));
            return 1;
        }
        std::string first;
        run.read_piece(&first, 1023);
        run.drain();
        run.finish();
        while (!first.empty() && first.back() == '\n') first.pop_back();
        if (!first.empty()) rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, caller, command, first);
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, caller, command, reason_text(ENOMEM));
        return 1;
    }
}

int is_removable_root(rk_text path_text, rk_log* log) {
    constexpr const char* caller = "is_removable_root";
    const std::string path(path_text.view());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            rk_log_set_msgcode(log, RK_MSG_ROOT_STAT_FAILED);
            return 0;
        }
        rk_log_fmtf(log, RK_MSG_ROOT_STAT_FAILED, caller, path, reason_text(error));
        return 1;
    }
    std::string parent;
    if (get_parent_directory(path, &parent) != 0) {
        rk_log_fmtf(log, RK_MSG_ROOT_NO_PARENT, caller, path);
        return 1;
    }
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
        rk_log_fmtf(log, RK_MSG_ROOT_NO_ACCESS, caller, path, reason_text(errno));
        return 1;
    }
    if (::access(parent.c_str(), R_OK | W_OK) != 0) {
        rk_log_fmtf(log, RK_MSG_ROOT_PARENT_NO_ACCESS, caller, parent, reason_text(errno));
        return 1;
    }
    regex_t expression;
    if (::regcomp(&expression, kProtectedTree, REG_NOSUB) != 0) {
        rk_log_fmtf(log, RK_MSG_REGEX_INVALID, caller, kProtectedTree);
        return 1;
    }
    const bool inside = ::regexec(&expression, path.c_str(), 0, nullptr, 0) == 0;
    ::regfree(&expression);
    if (inside) {
        rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, caller, path);
        return 1;
    }
    return 0;
}

}  // namespace rkoss
