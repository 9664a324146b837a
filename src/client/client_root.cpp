#include <dirent.h>
#include <rkoss/client.h>
#include <rkoss/client_root.h>
#include <rkoss/command_runner.h>
#include <rkoss/message_codes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "client/error_text.h"
#include "client/quiet_command.h"
#include "platform/command_line.h"

namespace rkoss {

namespace {

constexpr const char* kCreateRootCaller = "create_clnt_root";
constexpr const char* kRemoveCaller = "do_remove";
constexpr const char* kRootCopyPhase = "root copy";
// The client roots' parent directory is closed to everybody but root.
constexpr mode_t kRootParentMode = 0700;
// do_remove keeps this much of the first output line.
constexpr std::size_t kRemoveLineMax = 1023;

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Returns 1 and leaves out untouched when the parent would be "/" or there is no slash:
// "/export/root/c1/" gives "/export/root", "/c1" gives 1.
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

int rk_placed_path(rk_text path, std::string* out) {
    std::string p(path.view());
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const std::size_t slash = p.rfind('/');
    if (p.empty() || p.front() != '/' || p == "/") return 1;
    const std::string parent = slash == 0 ? std::string("/") : p.substr(0, slash);
    char real[PATH_MAX];
    if (parent.size() >= PATH_MAX || !::realpath(parent.c_str(), real)) return 1;
    std::string placed = real;
    if (placed != "/") placed += '/';
    placed += p.substr(slash + 1);
    if (out) *out = std::move(placed);
    return 0;
}

int rk_placed_within(rk_text path, rk_text tree) {
    std::string placed;
    char real_tree[PATH_MAX];
    const std::string t(tree.view());
    if (rk_placed_path(path, &placed) != 0 || t.size() >= PATH_MAX ||
        !::realpath(t.c_str(), real_tree))
        return 0;
    const std::string_view base = real_tree;
    if (base == "/") return 1;
    return placed == base || (placed.starts_with(base) && placed.size() > base.size() &&
                              placed[base.size()] == '/')
               ? 1
               : 0;
}

// 1 means empty, 0 not empty, -1 unknown. The two expected entries are "." and "..", so a third
// one settles the answer without reading on.
int is_empty_dir(rk_text path) {
    const std::string p(path.view());
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(p.c_str()), ::closedir);
    if (!dir) return -1;
    int entries = 0;
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        (void)e;
        if (++entries > 2) return 0;
    }
    // A read error part way leaves the count unknown.
    if (errno != 0) return -1;
    return entries == 2 ? 1 : 0;
}

// Returns 0 or an errno value. A directory that already exists is accepted and given the owner and
// group, but its mode is not set.
int mkdir_chown(rk_text base, rk_text relative, mode_t mode, uid_t owner, gid_t group) {
    try {
        std::string path(base.view());
        path += relative.view();
        bool made = false;
        if (::mkdir(path.c_str(), mode) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            return errno;
        } else if (!is_directory(path)) {
            return ENOTDIR;
        }
        // The umask cuts the mode given to mkdir: 0775 under 022 gives 0755. The chmod sets it in
        // full.
        if (made && ::chmod(path.c_str(), mode) != 0) {
            // Saved before rmdir, which may overwrite errno.
            const int error = errno;
            ::rmdir(path.c_str());
            return error;
        }
        if (::chown(path.c_str(), owner, group) != 0) {
            const int error = errno;
            if (made) ::rmdir(path.c_str());
            return error;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int create_clnt_root(const rk_oss_client* client, rk_log* log) {
    return create_clnt_root(client, log, {});
}

int create_clnt_root(const rk_oss_client* client, rk_log* log,
                     const std::function<void(const rk_progress&)>& progress) {
    if (!client) return 1;
    try {
        if (!rk_is_acceptable_clnt_root(client->root)) {
            rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, kCreateRootCaller, client->root);
            return 1;
        }
        const std::optional<std::string> source = get_client_clone_path(client);
        if (!source) {
            rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kCreateRootCaller);
            return 1;
        }
        if (refuse_shell_value(*client->root, "root", kCreateRootCaller, log) ||
            refuse_shell_value(*source, "clone area", kCreateRootCaller, log))
            return 1;
        const std::string root = *client->root;
        std::string parent;
        const bool has_parent = get_parent_directory(root, &parent) == 0;
        // Only a parent the copy itself makes is closed; an existing one (/export2, or a
        // parent such as /usr or /var of a root an older release put there) keeps its mode.
        const bool close_parent =
            has_parent && (parent == RK_DEFAULT_CLIENT_ROOT || !is_directory(parent));

        const int status =
            run_tree_copy(*source, root, kCreateRootCaller, log, progress, kRootCopyPhase);
        if (status != 0) return status;
        if (close_parent) ::chmod(parent.c_str(), kRootParentMode);
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kCreateRootCaller);
        return 1;
    }
}

// The return value tells whether the command could be started and its output read, not whether it
// succeeded; that is in exit_status, which stays -1 when no status was obtained. Output is logged
// as a failed operation even when the command ends with 0.
int do_remove(rk_text command, rk_log* log, int* exit_status) {
    if (exit_status) *exit_status = -1;
    try {
        // The parentheses make the redirection cover the whole command: in "a; b 2>&1" only the
        // errors of b would be caught.
        std::string line("(");
        line += command.view();
        line += ") 2>&1";
        shell_command removal;
        if (command.is_null() || command.view().find('\0') != std::string_view::npos ||
            !removal.start(line, "r")) {
            const int error = command.is_null() ? EINVAL : errno;
            rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, kRemoveCaller, command,
                        system_error_text(error));
            return 1;
        }
        std::string first;
        const bool printed = removal.read_piece(&first, kRemoveLineMax);
        // The rest is read too: a command whose reader went away dies of a broken pipe half way.
        removal.drain();
        const int status = removal.finish();
        if (exit_status) *exit_status = command_exit_status(status);
        if (printed) {
            if (!first.empty() && first.back() == '\n') first.pop_back();
            rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, kRemoveCaller, command, first);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kRemoveCaller);
        return 1;
    }
}

}  // namespace rkoss
