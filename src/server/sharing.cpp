// Sharing and unsharing a directory now, with the platform's share and unshare commands, and at
// boot, with its line in /etc/dfs/dfstab.
#include <limits.h>
#include <regex.h>
#include <rkoss/message_codes.h>
#include <rkoss/sharing.h>
#include <rkoss/table_engine.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/mount_table.h"
#include "platform/sysinfo.h"
#include "platform/command_line.h"

namespace rkoss {

namespace {

constexpr const char* kShareCaller = "sharefs";
constexpr const char* kUnshareCaller = "unsharefs";

constexpr const char* kShareFormat = "(set -f ; %s -F %s -o %s %s) 2>&1";
constexpr const char* kShareDescribedFormat = "(set -f ; %s -F %s -o %s -d %s %s) 2>&1";
constexpr const char* kUnshareFormat = "(set -f ; %s -F %s %s) 2>&1";
// Its output is of no use once the share has failed anyway.
constexpr const char* kUndoShareFormat = "set -f ; %s -F %s %s >/dev/null 2>&1";

// What the share command prints when a directory above or below is shared already; the group
// captures that directory.
constexpr const char* kSubdirRefusal = "sub-directory.*(\\(.*\\)) already.*shared";
constexpr const char* kParentRefusal = "parent.*(\\(.*\\)) already.*shared";
constexpr const char* kNotShared = ".*not shared";

// The share table's rows: fields end at blanks and tabs, a blank is written between them.
constexpr const char* kDfstabSeparators = " \t";
constexpr const char* kDfstabComment = "#";
constexpr const char* kShareWord = "share";
constexpr const char* kDisabledShareWord = "#share";

std::string error_text(int error) {
    return std::generic_category().message(error);
}

std::string_view value_or(rk_text value, const char* fallback) {
    const std::string_view v = value.view();
    return v.empty() ? std::string_view(fallback) : v;
}

// A compiled POSIX basic expression.
class basic_regex {
  public:
    explicit basic_regex(const char* expression) : ok_(::regcomp(&regex_, expression, 0) == 0) {}
    ~basic_regex() {
        if (ok_) ::regfree(&regex_);
    }
    basic_regex(const basic_regex&) = delete;
    basic_regex& operator=(const basic_regex&) = delete;

    bool matches(const std::string& text) const {
        return ok_ && ::regexec(&regex_, text.c_str(), 0, nullptr, 0) == 0;
    }
    // The text of the first group, or null when the text does not match.
    std::optional<std::string> capture(const std::string& text) const {
        regmatch_t m[2];
        if (!ok_ || ::regexec(&regex_, text.c_str(), 2, m, 0) != 0 || m[1].rm_so < 0)
            return std::nullopt;
        return text.substr(static_cast<std::size_t>(m[1].rm_so),
                           static_cast<std::size_t>(m[1].rm_eo - m[1].rm_so));
    }

  private:
    regex_t regex_{};
    bool ok_;
};

// The real path of the directory. When allow_missing is set, a path whose end no longer exists
// keeps that end, cleaned of "." and "..", below the resolved part that exists (links followed,
// also those that lead nowhere now), so that a removed directory can still be unshared by the
// name it was shared under.
std::optional<std::string> resolve_path(std::string_view path, bool allow_missing, int* error) {
    std::string full;
    if (!path.starts_with('/')) {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) {
            *error = errno;
            return std::nullopt;
        }
        full.assign(cwd).append("/");
    }
    full.append(path);
    if (full.find('\0') != std::string::npos) {
        *error = EINVAL;
        return std::nullopt;
    }

    char real[PATH_MAX];
    if (::realpath(full.c_str(), real)) return std::string(real);
    *error = errno;
    if (!allow_missing || (*error != ENOENT && *error != ENOTDIR)) return std::nullopt;

    // Walk the components, following links (a link to nothing included) as long as there is
    // something to look at; from the first missing component on the rest is taken as written.
    std::deque<std::string> rest;
    const auto push_components = [&rest](std::string_view text) {
        std::vector<std::string> parts;
        for (std::size_t pos = 0; pos <= text.size();) {
            std::size_t slash = text.find('/', pos);
            if (slash == std::string_view::npos) slash = text.size();
            if (slash > pos) parts.emplace_back(text.substr(pos, slash - pos));
            pos = slash + 1;
        }
        rest.insert(rest.begin(), parts.begin(), parts.end());
    };
    push_components(full);
    std::string resolved = "/";
    bool missing = false;
    int links = 0;
    while (!rest.empty()) {
        const std::string part = std::move(rest.front());
        rest.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            const std::size_t slash = resolved.rfind('/');
            resolved.resize(slash == 0 ? 1 : slash);
            continue;
        }
        std::string next = resolved;
        if (next.back() != '/') next.push_back('/');
        next.append(part);
        if (next.size() >= PATH_MAX) {
            *error = ENAMETOOLONG;
            return std::nullopt;
        }
        struct stat st {};
        if (!missing && ::lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                *error = errno;
                return std::nullopt;
            }
            missing = true;
        }
        if (!missing && S_ISLNK(st.st_mode)) {
            if (++links > DB_MAX_LINKS) {
                *error = ELOOP;
                return std::nullopt;
            }
            const ssize_t n = ::readlink(next.c_str(), real, sizeof real);
            if (n < 0 || static_cast<std::size_t>(n) >= sizeof real) {
                *error = n < 0 ? errno : ENAMETOOLONG;
                return std::nullopt;
            }
            const std::string_view target(real, static_cast<std::size_t>(n));
            if (target.starts_with('/')) resolved.assign(1, '/');
            push_components(target);
            continue;
        }
        resolved = std::move(next);
    }
    return resolved;
}

// Runs a share or unshare command and hands back its first output line without the newline;
// the rest is drained. Null when it printed nothing; false when it cannot be started.
bool first_output_line(const std::string& command, std::optional<std::string>* line) {
    line->reset();
    shell_command run;
    if (!run.start(command, "r")) return false;
    std::string piece;
    while (run.read_piece(&piece, 4096)) {
        if (!*line) line->emplace();
        const bool end = piece.back() == '\n';
        if (end) piece.pop_back();
        (*line)->append(piece);
        if (end) break;
    }
    run.drain();
    run.finish();
    return true;
}

// Whether a directory shared with these options serves other clients beside the named one: the
// first "=NAME" that ends a host name is followed by a further list member (":"), or the
// options name the client nowhere (the directory is shared to a list without it, or to all).
bool serves_other_clients(std::string_view options, std::string_view client) {
    const auto host_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_';
    };
    std::string pattern(1, '=');
    pattern.append(client);
    for (std::size_t at = options.find(pattern); at != std::string_view::npos;
         at = options.find(pattern, at + 1)) {
        const std::size_t after = at + pattern.size();
        if (after == options.size()) return false;
        if (host_char(options[after])) continue;
        return options[after] == ':';
    }
    return true;
}

// The options of a share table line as a row read by get_db_entry: the word after "-o".
std::string_view row_options(const col_list& row) {
    for (auto it = row.columns.begin(); it != row.columns.end(); ++it) {
        if (it->match != "-o") continue;
        const auto next = std::next(it);
        if (next != row.columns.end() && next->match) return *next->match;
        break;
    }
    return {};
}

// The row sharefs writes: 0, or -1 when memory runs out.
int share_row(col_list_holder* row, const char* first_word, std::string_view type,
              std::string_view options, std::string_view description, const std::string& path) {
    const bool described = !description.empty();
    if (new_col_list(row, kDfstabSeparators, described ? kDfstabComment : nullptr,
                     described ? rk_text(description) : rk_text()) != 0)
        return -1;
    col_list* r = &**row;
    std::uint16_t next = 5;
    int failed = new_column(r, 0, 0, 0, first_word, first_word, 0) |
                 new_column(r, 1, 1, 1, "-F", "-F", 0) | new_column(r, 2, 2, 2, type, type, 0) |
                 new_column(r, 3, 1, 3, nullptr, "-o", 0) |
                 new_column(r, 4, 2, 4, nullptr, options, 0);
    if (described) {
        failed |= new_column(r, 5, 1, 5, nullptr, "-d", 0) |
                  new_column(r, 6, 2, 6, nullptr, description, 0);
        next = 7;
    }
    failed |= new_column(r, next, 1, 7, path, path, 0);
    if (failed) {
        free_col_list(row);
        return -1;
    }
    return 0;
}

// The key that finds a directory's share line: "share -F TYPE" and the path.
int unshare_key(col_list_holder* row, std::string_view type, const std::string& path) {
    if (new_col_list(row, kDfstabSeparators, nullptr, nullptr) != 0) return -1;
    col_list* r = &**row;
    const int failed =
        new_column(r, 0, 0, 0, kShareWord, nullptr, 0) | new_column(r, 1, 1, 1, "-F", nullptr, 0) |
        new_column(r, 2, 2, 2, type, nullptr, 0) | new_column(r, 3, 1, 7, path, nullptr, 0);
    if (failed) {
        free_col_list(row);
        return -1;
    }
    return 0;
}

// The immediate share: runs the command until it shares the directory or refuses for good.
int share_now(const std::string& command, const std::string& path, std::string_view options,
              rk_log* log) {
    const basic_regex subdir(kSubdirRefusal);
    const basic_regex parent(kParentRefusal);
    // Sub-directories unshared so far: one named again could not be unshared, and trying once
    // more would never end.
    std::vector<std::string> unshared;
    for (;;) {
        std::optional<std::string> line;
        if (!first_output_line(command, &line)) {
            rk_log_fmtf(log, RK_MSG_SHARE_FAILED, kShareCaller, RK_SHARE_CMD, path, "");
            return RK_MSG_SHARE_FAILED;
        }
        if (!line) return 0;

        std::optional<std::string> other = subdir.capture(*line);
        if (other && other->size() < PATH_MAX) {
            if (std::find(unshared.begin(), unshared.end(), *other) != unshared.end()) {
                // Named again after it was unshared: it cannot be unshared.
                rk_log_fmtf(log, RK_MSG_SHARE_FAILED, kShareCaller, RK_SHARE_CMD, path, *line);
                return RK_MSG_SHARE_FAILED;
            }
            if (match_sharefs_ent(*other, options, log)) {
                std::string ignored;
                unsharefs(nullptr, *other, nullptr, nullptr, &ignored, log);
                rk_log_fmtf(log, RK_MSG_SUBDIR_UNSHARED, kShareCaller);
                unshared.push_back(*other);
                continue;
            }
            rk_log_fmtf(log, RK_MSG_SUBDIR_SHARE_CONFLICT, kShareCaller, *other,
                        get_sharefs_ent(*other, log), path, options);
            return RK_MSG_SUBDIR_SHARE_CONFLICT;
        }
        if (!other) other = parent.capture(*line);
        if (other && other->size() < PATH_MAX) {
            // Exported through its parent already.
            if (match_sharefs_ent(*other, options, log)) return 0;
            const std::optional<std::string> host = platform::host_name();
            rk_log_fmtf(log, RK_MSG_PARENT_SHARE_CONFLICT, kShareCaller, path, options, *other,
                        get_sharefs_ent(*other, log), host ? *host : std::string());
            return RK_MSG_PARENT_SHARE_CONFLICT;
        }
        rk_log_fmtf(log, RK_MSG_SHARE_FAILED, kShareCaller, RK_SHARE_CMD, path, *line);
        return RK_MSG_SHARE_FAILED;
    }
}

int sharefs_checked(rk_text fs_type, rk_text options, rk_text description, rk_text path,
                    rk_text mode, int continue_flag, std::string* resolved_path, rk_log* log) {
    const std::string_view type = value_or(fs_type, RK_SHARE_DEFAULT_FSTYPE);
    if (type != RK_SHARE_DEFAULT_FSTYPE) {
        rk_log_fmtf(log, RK_MSG_FSTYPE_NOT_NFS, kShareCaller, RK_SHARE_DEFAULT_FSTYPE);
        return RK_MSG_FSTYPE_NOT_NFS;
    }
    if (path.view().empty()) {
        rk_log_fmtf(log, RK_MSG_PARAMETER_MISSING, kShareCaller, "pathname");
        return RK_MSG_PARAMETER_MISSING;
    }
    int resolve_error = 0;
    const std::optional<std::string> real = resolve_path(path.view(), false, &resolve_error);
    if (real && resolved_path) *resolved_path = *real;

    const int bits = parse_takeeffect(mode);
    if (bits == 0) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, kShareCaller, mode, "takeeffect");
        return RK_MSG_VALUE_REFUSED;
    }
    const std::string_view opts = value_or(options, RK_SHARE_DEFAULT_OPTIONS);
    const std::string_view desc = description.view();
    if (refuse_shell_value(opts, "options", kShareCaller, log) ||
        (!desc.empty() && refuse_shell_value(desc, "description", kShareCaller, log)))
        return RK_MSG_VALUE_REFUSED;
    if (refuse_shell_value(real ? rk_text(*real) : path, "pathname", kShareCaller, log))
        return RK_MSG_VALUE_REFUSED;
    // A directory that does not exist cannot be shared, now or at boot.
    if (!real) {
        rk_log_fmtf(log, RK_MSG_SHARE_FAILED, kShareCaller, RK_SHARE_CMD, path,
                    error_text(resolve_error));
        return RK_MSG_SHARE_FAILED;
    }
    const std::optional<std::string> on = platform::file_system_type(*real);
    if (on == "nfs") {
        rk_log_fmtf(log, RK_MSG_SHARE_FAILED, kShareCaller, RK_SHARE_CMD, *real,
                    "cannot share " + *on);
        return RK_MSG_SHARE_FAILED;
    }

    int result = 0;
    std::optional<std::string> undo;
    if (bits & RK_TAKEEFFECT_NOW) {
        const std::optional<std::string> command =
            desc.empty()
                ? command_line(kShareFormat, RK_SHARE_CMD, type, opts, *real)
                : command_line(kShareDescribedFormat, RK_SHARE_CMD, type, opts, desc, *real);
        undo = command_line(kUndoShareFormat, RK_UNSHARE_CMD, type, *real);
        if (!command || !undo) {
            rk_log_fmtf(log, RK_MSG_SHARE_FAILED, kShareCaller, RK_SHARE_CMD, *real,
                        error_text(errno));
            return RK_MSG_SHARE_FAILED;
        }
        result = share_now(*command, *real, opts, log);
        if (result != 0 && !continue_flag) return result;
        // Whether the daemons came up is reported in the log; the share itself stands.
        enable_nfs_file_serving(log);
        // Only now: a failed share is this call's failure (there is no boot line to disable).
        if (!(bits & RK_TAKEEFFECT_BOOT)) return result;
    }

    if (bits & RK_TAKEEFFECT_BOOT) {
        col_list_holder row;
        if (share_row(&row, result == 0 ? kShareWord : kDisabledShareWord, type, opts, desc,
                      *real) != 0) {
            rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, kShareCaller);
            result = RK_MSG_OUT_OF_MEMORY;
        } else {
            const int db =
                replace_db_entry(RK_DFSTAB, &*row, DB_ADD | DB_REPLACE | DB_IGNORE_PARTIAL);
            if (db != 0) {
                report_db_error(db, kShareCaller, *real, RK_DFSTAB, log);
                result = RK_MSG_TABLE_ADD_FAILED;
            }
        }
    }

    // Now and at boot agree: a directory that is not shared at boot is not shared now either.
    if (result != 0 && undo) {
        if (run_command_line(*undo, nullptr) != 0)
            rk_log_fmtf(log, RK_MSG_COMMAND_FAILED, kShareCaller, *undo, "1");
    }
    return result;
}

int unsharefs_checked(rk_text fs_type, rk_text path, rk_text client_name, rk_text mode,
                      std::string* resolved_path, rk_log* log) {
    const std::string_view type = value_or(fs_type, RK_SHARE_DEFAULT_FSTYPE);
    if (type != RK_SHARE_DEFAULT_FSTYPE) {
        rk_log_fmtf(log, RK_MSG_FSTYPE_NOT_NFS, kUnshareCaller, RK_SHARE_DEFAULT_FSTYPE);
        return RK_MSG_FSTYPE_NOT_NFS;
    }
    if (path.view().empty()) {
        rk_log_fmtf(log, RK_MSG_PARAMETER_MISSING, kUnshareCaller, "pathname");
        return RK_MSG_PARAMETER_MISSING;
    }
    int resolve_error = 0;
    const std::optional<std::string> real = resolve_path(path.view(), true, &resolve_error);
    if (real && resolved_path) *resolved_path = *real;

    const int bits = parse_takeeffect(mode);
    if (bits == 0) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, kUnshareCaller, mode, "takeeffect");
        return RK_MSG_VALUE_REFUSED;
    }
    if (refuse_shell_value(real ? rk_text(*real) : path, "pathname", kUnshareCaller, log))
        return RK_MSG_VALUE_REFUSED;
    if (!real) {
        rk_log_fmtf(log, RK_MSG_SHARE_FAILED, kUnshareCaller, RK_UNSHARE_CMD, path,
                    error_text(resolve_error));
        return RK_MSG_SHARE_FAILED;
    }
    const std::string_view client = client_name.view();

    int failure = 0;
    if (bits & RK_TAKEEFFECT_NOW) {
        bool keep = false;
        if (!client.empty()) {
            std::vector<sharefs_ent> list;
            if (get_sharefs_ents(&list, log) == RK_MSG_COMMAND_START_FAILED) {
                // Without the list nobody can tell who else uses the directory.
                failure = RK_MSG_COMMAND_START_FAILED;
                keep = true;
            }
            for (const sharefs_ent& entry : list) {
                if (entry.path != *real) continue;
                if (serves_other_clients(entry.options, client)) {
                    rk_log_fmtf(log, RK_MSG_SHARED_TO_OTHERS, kUnshareCaller, RK_UNSHARE_CMD, *real,
                                client);
                    failure = RK_MSG_SHARED_TO_OTHERS;
                    keep = true;
                }
                break;
            }
        }
        if (!keep) {
            std::optional<std::string> line;
            const std::optional<std::string> command =
                command_line(kUnshareFormat, RK_UNSHARE_CMD, type, *real);
            if (!command || !first_output_line(*command, &line)) {
                rk_log_fmtf(log, RK_MSG_SHARE_FAILED, kUnshareCaller, RK_UNSHARE_CMD, *real, "");
                failure = RK_MSG_SHARE_FAILED;
            } else if (line && !basic_regex(kNotShared).matches(*line)) {
                rk_log_fmtf(log, RK_MSG_SHARE_FAILED, kUnshareCaller, RK_UNSHARE_CMD, *real, *line);
                failure = RK_MSG_SHARE_FAILED;
            }
        }
    }

    if (bits & RK_TAKEEFFECT_BOOT) {
        col_list_holder key;
        if (unshare_key(&key, type, *real) != 0) {
            rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, kUnshareCaller);
            failure = RK_MSG_OUT_OF_MEMORY;
        } else {
            bool keep = false;
            if (!client.empty()) {
                col_list found = *key;
                std::string line;
                if (get_db_entry(RK_DFSTAB, &found, &line) == 0 &&
                    serves_other_clients(row_options(found), client)) {
                    rk_log_fmtf(log, RK_MSG_SHARED_TO_OTHERS, kUnshareCaller, RK_UNSHARE_CMD, *real,
                                client);
                    failure = RK_MSG_SHARED_TO_OTHERS;
                    keep = true;
                }
            }
            if (!keep) {
                const int db = remove_db_entry(RK_DFSTAB, &*key);
                if (db != 0) {
                    report_db_error(db, kUnshareCaller, *real, RK_DFSTAB, log);
                    failure = RK_MSG_TABLE_ADD_FAILED;
                }
            }
        }
    }
    return failure;
}

}  // namespace

int sharefs(rk_text fs_type, rk_text options, rk_text description, rk_text path, rk_text mode,
            int continue_flag, std::string* resolved_path, rk_log* log) {
    try {
        return sharefs_checked(fs_type, options, description, path, mode, continue_flag,
                               resolved_path, log);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, kShareCaller);
        return RK_MSG_OUT_OF_MEMORY;
    }
}

int unsharefs(rk_text fs_type, rk_text path, rk_text client_name, rk_text mode,
              std::string* resolved_path, rk_log* log) {
    try {
        return unsharefs_checked(fs_type, path, client_name, mode, resolved_path, log);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, kUnshareCaller);
        return RK_MSG_OUT_OF_MEMORY;
    }
}

}  // namespace rkoss
