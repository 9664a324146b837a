#include <fcntl.h>
#include <rkoss/client_root_files.h>
#include <rkoss/command_runner.h>
#include <rkoss/line_edit.h>
#include <rkoss/table_engine.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/command_line.h"
#include "platform/table_rewrite.h"

namespace rkoss {

using systables::fd_holder;

namespace {

// The physical lines of a file in memory, each with its newline.
class physical_lines {
  public:
    explicit physical_lines(std::string_view data) : data_(data) {}
    bool next() {
        if (pos_ >= data_.size()) return false;
        start_ = pos_;
        std::size_t nl = data_.find('\n', pos_);
        pos_ = nl == std::string_view::npos ? data_.size() : nl + 1;
        return true;
    }
    std::size_t start() const { return start_; }
    std::size_t end() const { return pos_; }
    std::string_view line() const { return data_.substr(start_, pos_ - start_); }

  private:
    std::string_view data_;
    std::size_t pos_ = 0;
    std::size_t start_ = 0;
};

bool sets_variable(std::string_view line, std::string_view name) {
    return line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=';
}

bool holds_any(std::string_view text, std::string_view chars) {
    return text.find_first_of(chars) != std::string_view::npos;
}

}  // namespace

int get_env_var(rk_text path_text, rk_text name_text, std::string* value) {
    std::string path;
    if (int err = systables::to_path(path_text, &path)) return err;
    if (name_text.is_null()) return -1;
    try {
        if (int err = systables::refuse_irregular(path)) return err;
        fd_holder fd;
        if (int err = systables::open_table(path, O_RDONLY, &fd)) return err;
        systables::file_bytes data;
        if (int err = systables::read_all(fd.get(), &data)) return err;
        const std::string_view name = name_text.view();
        physical_lines lines(data.view());
        while (lines.next()) {
            std::string_view line = lines.line();
            if (!sets_variable(line, name)) continue;
            std::string_view rest = line.substr(name.size() + 1);
            std::size_t end = rest.find(';');
            if (end == std::string_view::npos) end = rest.find('\n');
            if (value) value->assign(rest.substr(0, end));
            return 0;
        }
        return -1;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int set_env_var(rk_text path_text, rk_text name_text, rk_text value_text) {
    std::string path;
    if (int err = systables::to_path(path_text, &path)) return err;
    const std::string_view name = name_text.view();
    const std::string_view value = value_text.view();
    static constexpr std::string_view kLineBreakers("\n\0", 2);
    static constexpr std::string_view kNameBreakers("\n\0=", 3);
    if (name.empty() || holds_any(name, kNameBreakers) || holds_any(value, kLineBreakers))
        return -EINVAL;
    try {
        systables::rewrite copy;
        if (int err = copy.prepare(path, systables::copy_naming::under_lock)) return err;
        // Locked like a table, so two processes setting variables of one file lose nothing.
        systables::lock_holder lock;
        if (int err = lock.take(path, DB_LOCK_WRITE)) return err;
        if (int err = copy.open_copy()) return err;

        systables::file_bytes data;
        {
            fd_holder fd;
            if (int err = systables::open_table(path, O_RDWR, &fd)) {
                if (err != ENOENT) return err;
            } else if (int err = systables::read_all(fd.get(), &data)) {
                return err;
            }
        }
        const std::string_view all = data.view();
        std::string line;
        physical_lines lines(all);
        while (lines.next()) {
            if (!sets_variable(lines.line(), name)) continue;
            line.append(name).append("=").append(value).append("\n");
            if (int err = systables::write_all(
                    copy.fd(), {all.substr(0, lines.start()), line, all.substr(lines.end())}))
                return err;
            return copy.publish();
        }
        line.append(name).append("=").append(value).append("; export ").append(name).append("\n");
        const bool open_end = !all.empty() && all.back() != '\n';
        if (int err = systables::write_all(copy.fd(),
                                           {all, open_end ? std::string_view("\n") : "", line}))
            return err;
        return copy.publish();
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

std::string strcomment(rk_text line_text) {
    const std::string_view line = line_text.view();
    if (line.empty()) return {};
    std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line[first] == '#') return std::string(line);
    std::string out;
    out.reserve(line.size() + 1);
    out.push_back('#');
    out.append(line);
    return out;
}

std::string struncomment(rk_text line_text) {
    const std::string_view line = line_text.view();
    if (line.empty()) return {};
    if (line[0] != ' ' && line[0] != '\t' && line[0] != '#') return std::string(line);
    std::size_t run = line.find_first_not_of(" \t#");
    std::string_view lead = line.substr(0, run == std::string_view::npos ? line.size() : run);
    std::size_t mark = lead.rfind('#');
    if (mark == std::string_view::npos) return std::string(line);
    return std::string(line.substr(mark + 1));
}

int modify_line_in_file(rk_text path_text, rk_text search_text, int mode) {
    std::string path;
    if (int err = systables::to_path(path_text, &path)) return err;
    const std::string_view search = search_text.view();
    try {
        systables::rewrite copy;
        if (int err = copy.prepare(path, systables::copy_naming::under_lock)) return err;
        systables::lock_holder lock;
        if (int err = lock.take(path, DB_LOCK_WRITE)) return err;
        if (int err = copy.open_copy()) return err;

        systables::file_bytes data;
        {
            fd_holder fd;
            if (int err = systables::open_table(path, O_RDONLY, &fd)) return err;
            if (int err = systables::read_all(fd.get(), &data)) return err;
        }
        const std::string_view all = data.view();
        physical_lines lines(all);
        while (lines.next()) {
            const std::string_view line = lines.line();
            if (line.find(search) == std::string_view::npos) continue;
            std::string changed;
            if (mode == RK_LINE_COMMENT)
                changed = strcomment(line);
            else if (mode == RK_LINE_UNCOMMENT)
                changed = struncomment(line);
            else
                return -EINVAL;
            if (changed == line) return -EEXIST;
            if (int err = systables::write_all(
                    copy.fd(), {all.substr(0, lines.start()), changed, all.substr(lines.end())}))
                return err;
            return copy.publish();
        }
        return -ENOENT;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

namespace {

// Replaces every line of the client's init defaults that sets the variable by one
// "variable=value" line, through the shell's grep, echo and mv and a private file in /tmp.
// The pattern carries the "=", so variables whose names merely begin the same way (TZONE,
// LANGUAGE) are kept.
int edit_init_default(rk_text root_text, std::string_view variable, rk_text value_text,
                      const char* temp_template, const char* caller) {
    if (root_text.view().empty() || !shell_value_ok(root_text) || !shell_value_ok(value_text))
        return 1;
    try {
        // The file as the client sees it: a link in the root never leads to a server file.
        std::string file;
        if (resolve_in_client_root(root_text, RK_INIT_DEFAULTS, &file) != 0) return 1;
        // grep would wait for ever on a FIFO, with the caller's lock held; a device or a
        // directory is no init defaults file either.
        if (systables::refuse_irregular(file) != 0) return 1;
        std::string temp(temp_template);
        fd_holder fd(::mkstemp(temp.data()));
        if (!fd) return 1;
        // The moved file takes the place of the old one: give it the old one's mode and owner
        // (or the usual 0644 for a new file) rather than the private 0600 of mkstemp.
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0) {
            // Best effort: a caller that may not give files away keeps them as its own.
            [[maybe_unused]] int owned = ::fchown(fd.get(), st.st_uid, st.st_gid);
            [[maybe_unused]] int moded = ::fchmod(fd.get(), st.st_mode & 07777);
        } else {
            [[maybe_unused]] int moded = ::fchmod(fd.get(), 0644);
        }
        fd.close();

        const std::optional<std::string> line = command_line(
            "/bin/grep -v '^%s=' %s > %s ; /bin/echo \"%s=%s  \" >> %s ; /bin/mv %s %s", variable,
            file, temp, variable, value_text, temp, temp, file);
        // The routine reports only success or failure; what the command printed goes nowhere.
        rk_log discarded;
        if (!line || do_systemcmd(*line, caller, &discarded) != 0) {
            ::unlink(temp.c_str());
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

}  // namespace

int modify_timezone(rk_text host, rk_text root, rk_text timezone) {
    (void)host;
    return edit_init_default(root, "TZ", timezone, "/tmp/.timezone.XXXXXX", "modify_timezone");
}

int modify_locale(rk_text host, rk_text root, rk_text locale) {
    (void)host;
    return edit_init_default(root, "LANG", locale, "/tmp/.locale.XXXXXX", "modify_locale");
}

}  // namespace rkoss
