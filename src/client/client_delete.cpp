#include <regex.h>
#include <rkoss/boot_files.h>
#include <rkoss/client.h>
#include <rkoss/client_delete.h>
#include <rkoss/client_root.h>
#include <rkoss/command_runner.h>
#include <rkoss/host_mount.h>
#include <rkoss/message_codes.h>
#include <rkoss/sharing.h>
#include <rkoss/table_engine.h>
#include <rkoss/validation.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "client/error_text.h"
#include "platform/command_line.h"

namespace rkoss {

namespace {

constexpr const char* kDeleteCaller = "rkossdcdel";
constexpr const char* kVerifyCaller = "verify_clnt_del_data";
constexpr const char* kRemovableCaller = "is_removable_root";
constexpr const char* kUnshareCaller = "unshare_client_dirs";
constexpr const char* kShareTableCaller = "rm_clnt_shares";
// The caller name of an address that cannot be found, as the Java side knows it.
constexpr const char* kAddressCaller = "rkossdcdel_jni";
constexpr const char* kUnshareFormat = "%s %s";

void drop_trailing_slashes(std::optional<std::string>* path) {
    if (!*path) return;
    while ((*path)->size() > 1 && (*path)->back() == '/') (*path)->pop_back();
}

std::optional<std::string> real_path(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

// The path the given one resolves to, also for a path that no longer exists (its parent
// resolved); null when neither resolves.
std::optional<std::string> resolved_path(const std::string& path) {
    if (std::optional<std::string> real = real_path(path)) return real;
    std::string placed;
    if (rk_placed_path(path, &placed) != 0) return std::nullopt;
    return placed;
}

// The root must pass the rule for a client area and stay clear of every OS service's area and
// every mounted file system, as client add demands of a new root.
int refuse_protected_root(const std::string& root, rk_log* log) {
    if (!rk_is_acceptable_clnt_root(root)) {
        rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, kVerifyCaller, root);
        return 1;
    }
    return rk_refuse_clnt_area_placement(root, RK_MSG_ROOT_PATH_INVALID, nullptr, kVerifyCaller,
                                         log);
}

// A swap or dump path: the path rules with the area's codes, and the rule for a client area.
int refuse_area_file(const std::optional<std::string>& path, int empty_code, int relative_code,
                     int shallow_code, rk_log* log) {
    if (!path) return 0;
    if (verify_clnt_path(*path, empty_code, relative_code, shallow_code, 0, log)) return 1;
    if (!rk_is_acceptable_clnt_area(*path)) {
        rk_log_fmtf(log, empty_code, kVerifyCaller, *path);
        return 1;
    }
    return rk_refuse_clnt_area_placement(*path, empty_code, nullptr, kVerifyCaller, log);
}

// Whether a boot-time share names the path or where it leads.
bool shared_at_boot(const std::string& path) {
    const std::optional<std::string> real = resolved_path(path);
    std::ifstream table(RK_DFSTAB);
    for (std::string line; std::getline(table, line);) {
        std::istringstream words(line);
        for (std::string word; words >> word;)
            if (word == path || (real && word == *real)) return true;
    }
    return false;
}

// The root link may only be removed when it is one.
int refuse_root_link(const rk_oss_client& c, rk_log* log) {
    if (rk_is_std_clnt_root(c.root, c.host_name)) return 0;
    const std::optional<std::string> link = rk_get_clnt_root_link(c.host_name);
    if (!link) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kVerifyCaller);
        return 1;
    }
    struct stat st {};
    if (::lstat(link->c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return 0;
    rk_log_fmtf(log, RK_MSG_ROOT_LINK_REMOVE_FAILED, kVerifyCaller, c.root, *link,
                system_error_text(S_ISDIR(st.st_mode) ? EISDIR : EEXIST));
    return 1;
}

int verify_checked(rk_oss_client* c, rk_log* log, bool by_records = true) {
    if (!rk_valid(RK_FIELD_CLIENT_HOST, c->host_name, nullptr, log)) return 1;
    if (!c->ip_address || c->ip_address->empty()) {
        std::string address;
        if (get_ip_address(*c->host_name, &address) != 0 || address.empty() ||
            !rk_sysid_valid_host_ip_addr(address)) {
            rk_log_fmtf(log, RK_MSG_CLIENT_UNRESOLVED, kAddressCaller, c->host_name);
            return 1;
        }
        c->ip_address = std::move(address);
    } else if (!rk_sysid_valid_host_ip_addr(*c->ip_address)) {
        rk_log_fmtf(log, RK_MSG_CLIENT_UNRESOLVED, kAddressCaller, c->host_name);
        return 1;
    }

    drop_trailing_slashes(&c->root);
    drop_trailing_slashes(&c->swap);
    drop_trailing_slashes(&c->dump);
    if (verify_clnt_path(c->root, RK_MSG_ROOT_PATH_INVALID, RK_MSG_ROOT_PATH_RELATIVE,
                         RK_MSG_ROOT_PATH_TOO_SHORT, 0, log))
        return 1;
    if (refuse_area_file(c->swap, RK_MSG_SWAP_PATH_EMPTY, RK_MSG_SWAP_PATH_RELATIVE,
                         RK_MSG_SWAP_PATH_TOO_SHORT, log) ||
        refuse_area_file(c->dump, RK_MSG_DUMP_PATH_EMPTY, RK_MSG_DUMP_PATH_RELATIVE,
                         RK_MSG_DUMP_PATH_TOO_SHORT, log))
        return 1;
    if (refuse_shell_value(*c->root, "root", kVerifyCaller, log) ||
        (c->swap && refuse_shell_value(*c->swap, "swap", kVerifyCaller, log)) ||
        (c->dump && refuse_shell_value(*c->dump, "dump", kVerifyCaller, log)))
        return 1;
    if (refuse_protected_root(*c->root, log)) return 1;
    const std::pair<const std::optional<std::string>*, int> areas[] = {
        {&c->root, RK_MSG_ROOT_PATH_INVALID},
        {&c->swap, RK_MSG_SWAP_PATH_EMPTY},
        {&c->dump, RK_MSG_DUMP_PATH_EMPTY}};
    for (const auto& [area, code] : areas) {
        if (*area && rk_is_other_clients_area(*c->host_name, **area)) {
            rk_log_fmtf(log, code, kVerifyCaller, **area);
            return 1;
        }
    }
    if (refuse_root_link(*c, log)) return 1;
    // Only what the server's records give the client goes: a path that exists, or is shared at
    // boot, and that neither its boot parameter entry nor a share for it names is someone
    // else's (a boot program, a service's file), whatever the rules above let pass.
    for (const auto& [area, code] : areas) {
        if (!by_records || !*area || rk_is_recorded_clnt_area(*c->host_name, **area)) continue;
        struct stat st {};
        if (::lstat((*area)->c_str(), &st) == 0 || errno != ENOENT || shared_at_boot(**area)) {
            rk_log_fmtf(log, code, kVerifyCaller, **area);
            return 1;
        }
    }
    return 0;
}

// Withdraws the share of an area now and at boot, by the given path and by the real path that
// sharing recorded.
// An area that is itself a link was never shared as itself: the share tool would follow it and
// withdraw the share of what it leads to (another client's root), so only the boot-time lines
// that name the link go.
void withdraw_shares(const std::string& path, rk_log* log) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        rm_clnt_share(path, log);
        return;
    }
    unshare_client_dir(path, log);
    rm_clnt_share(path, log);
    const std::optional<std::string> real = resolved_path(path);
    if (!real || *real == path) return;
    // Unshared only when it is shared, so that a plain server logs no failed unshare twice.
    if (!get_sharefs_ent(*real, log).empty()) unshare_client_dir(*real, log);
    rm_clnt_share(*real, log);
}

// Removes a swap or dump file: only a regular file or a link, never what else stands there.
void remove_area_file(const std::string& path, rk_log* log) {
    const std::string operation = "unlink(\"" + path + "\")";
    // Judged again where it leads now: a link put in its way since the checks is not followed.
    if (!rk_is_acceptable_clnt_area(path)) {
        rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, kDeleteCaller, operation,
                    "the path no longer leads to a client area; left in place");
        return;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, kDeleteCaller, operation,
                        system_error_text(errno));
        return;
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, kDeleteCaller, operation,
                    "not a regular file or symbolic link; left in place");
        return;
    }
    if (::unlink(path.c_str()) != 0)
        rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, kDeleteCaller, operation,
                    system_error_text(errno));
}

int remove_root(const std::string& root, rk_log* log) {
    int absent = 0;
    if (is_removable_root(root, log, &absent)) return 1;
    if (absent) return 0;
    // Judged again right before the removal, where the root leads now.
    if (!rk_is_acceptable_clnt_root(root)) {
        rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, kDeleteCaller, root);
        return 1;
    }
    const std::optional<std::string> command = command_line(RK_REMOVE_TREE_FORMAT, root);
    if (!command) {
        refuse_shell_value(root, "root", kDeleteCaller, log);
        return 1;
    }
    if (do_remove(*command, log)) return 1;
    // The removal's own status says little (rm -rf of a busy tree goes on and fails late):
    // what counts is whether the root is gone.
    struct stat st {};
    const int error = ::lstat(root.c_str(), &st) == 0 ? EEXIST : errno;
    if (error == ENOENT || error == ENOTDIR) return 0;
    rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, kDeleteCaller, *command,
                system_error_text(error));
    return 1;
}

int delete_checked(rk_oss_client* c, rk_log* log, bool by_records) {
    if (verify_checked(c, log, by_records)) return 1;
    netboot_config_tftp_delete(c->host_name, log);

    const std::string root = *c->root;
    if (rk_remove_clnt_root_link(root, c->host_name, log)) return 1;
    withdraw_shares(root, log);
    if (remove_root(root, log)) return 1;

    for (const std::optional<std::string>* area : {&c->swap, &c->dump}) {
        if (!*area) continue;
        withdraw_shares(**area, log);
        remove_area_file(**area, log);
    }
    cleanup_rplboot_dir(c->ip_address);
    cleanup_tftpboot_dir(c->ip_address, c->oss.platform);
    return 0;
}

}  // namespace

int verify_clnt_del_data(rk_oss_client* client, rk_log* log) {
    if (!client) return 1;
    try {
        return verify_checked(client, log);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kVerifyCaller);
        return 1;
    }
}

int is_removable_root(rk_text path_text, rk_log* log, int* absent) {
    if (absent) *absent = 0;
    try {
        const std::string path(path_text.view());
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR) {
                rk_log_set_msgcode(log, RK_MSG_ROOT_STAT_FAILED);
                if (absent) *absent = 1;
                return 0;
            }
            rk_log_fmtf(log, RK_MSG_ROOT_STAT_FAILED, kRemovableCaller, path,
                        system_error_text(error));
            return 1;
        }
        std::string parent;
        if (get_parent_directory(path, &parent) != 0) {
            rk_log_fmtf(log, RK_MSG_ROOT_NO_PARENT, kRemovableCaller, path);
            return 1;
        }
        if (::access(path.c_str(), R_OK | W_OK) != 0) {
            rk_log_fmtf(log, RK_MSG_ROOT_NO_ACCESS, kRemovableCaller, path,
                        system_error_text(errno));
            return 1;
        }
        if (::access(parent.c_str(), R_OK | W_OK) != 0) {
            rk_log_fmtf(log, RK_MSG_ROOT_PARENT_NO_ACCESS, kRemovableCaller, parent,
                        system_error_text(errno));
            return 1;
        }
        regex_t pattern;
        if (::regcomp(&pattern, RK_PROTECTED_ROOT_PATTERN, REG_NOSUB) != 0) {
            rk_log_fmtf(log, RK_MSG_REGEX_INVALID, kRemovableCaller, RK_PROTECTED_ROOT_PATTERN);
            return 1;
        }
        const bool protected_tree = ::regexec(&pattern, path.c_str(), 0, nullptr, 0) == 0;
        ::regfree(&pattern);
        if (protected_tree) {
            rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, kRemovableCaller, path);
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kRemovableCaller);
        return 1;
    }
}

int unshare_client_dir(rk_text path, rk_log* log) {
    try {
        return do_systemcmd(command_line(kUnshareFormat, shell_syntax{RK_UNSHARE_CMD}, path),
                            kUnshareCaller, log) == 0
                   ? 0
                   : 1;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kUnshareCaller);
        return 1;
    }
}

int rm_clnt_share(rk_text path_text, rk_log* log) {
    const std::string_view path = path_text.view();
    if (path.empty()) return 0;
    const auto names_path = [path](std::string_view line) {
        constexpr std::string_view blanks = " \t";
        std::size_t start = line.find_first_not_of(blanks);
        while (start != std::string_view::npos) {
            std::size_t end = line.find_first_of(blanks, start);
            if (end == std::string_view::npos) end = line.size();
            if (line.substr(start, end - start) == path) return true;
            start = line.find_first_not_of(blanks, end);
        }
        return false;
    };
    const int result = remove_db_lines(RK_DFSTAB, names_path);
    if (result == 0 || result == ENOENT) return 0;
    report_db_error(result, kShareTableCaller, path, RK_DFSTAB, log);
    return 1;
}

int rkossdcdel(rk_oss_client* client, rk_log* log) {
    if (!client) return 1;
    try {
        return delete_checked(client, log, true);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kDeleteCaller);
        return 1;
    }
}

int rk_remove_made_client(rk_oss_client* client, rk_log* log) {
    if (!client) return 1;
    try {
        return delete_checked(client, log, false);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kDeleteCaller);
        return 1;
    }
}

}  // namespace rkoss
