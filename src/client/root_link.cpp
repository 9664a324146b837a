/*
 * Looks after the symbolic link below RK_DEFAULT_CLIENT_ROOT that leads to a client root kept
 * elsewhere: it tests whether the link's place is free, creates the link and removes it. These
 * operations share one path rule, rk_get_clnt_root_link, and return 0 without touching the disk
 * when rk_is_std_clnt_root accepts the root.
 */
#include <rkoss/client.h>
#include <rkoss/message_codes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "client/error_text.h"

namespace rkoss {

// Builds the path only, without looking at the disk. Null means a null host name or no memory, and
// the callers here log either as an internal error.
std::optional<std::string> rk_get_clnt_root_link(rk_text host_name) {
    if (host_name.is_null()) return std::nullopt;
    try {
        std::string link(RK_DEFAULT_CLIENT_ROOT);
        link += '/';
        link += host_name.view();
        return link;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

int clnt_root_link_exists(const rk_oss_client* client, rk_log* log) {
    if (!client) return 0;
    if (rk_is_std_clnt_root(client->root, client->host_name)) return 0;
    const std::optional<std::string> link = rk_get_clnt_root_link(client->host_name);
    if (!link) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "clnt_root_link_exists");
        return 1;
    }
    struct stat st {};
    // stat would follow a dangling link and report ENOENT for a place that is taken, so lstat is
    // needed.
    if (::lstat(link->c_str(), &st) != 0 && errno == ENOENT) return 0;
    // A link (dangling or not), a file, a directory, or a place that cannot be examined.
    rk_log_fmtf(log, RK_MSG_ROOT_LINK_EXISTS, "clnt_root_link_exists", client->host_name, *link);
    return 1;
}

int create_clnt_root_link(const rk_oss_client* client, rk_log* log) {
    if (!client) return 0;
    if (rk_is_std_clnt_root(client->root, client->host_name)) return 0;
    const std::optional<std::string> link = rk_get_clnt_root_link(client->host_name);
    if (!link) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "create_clnt_root_link");
        return 1;
    }
    const std::string target(rk_text(client->root).view());
    // symlink never replaces an existing entry, so a place taken since an earlier
    // clnt_root_link_exists ends in EEXIST. The target need not exist yet.
    if (::symlink(target.c_str(), link->c_str()) == 0) return 0;
    // Saved at once, because later calls may change errno.
    const int error = errno;
    if (error == EEXIST) {
        rk_log_fmtf(log, RK_MSG_ROOT_LINK_EXISTS, "create_clnt_root_link", client->host_name,
                    *link);
    } else {
        rk_log_fmtf(log, RK_MSG_ROOT_LINK_CREATE_FAILED, "create_clnt_root_link", client->host_name,
                    target, *link, system_error_text(error));
    }
    return 1;
}

int rk_remove_clnt_root_link(rk_text root, rk_text host_name, rk_log* log) {
    if (rk_is_std_clnt_root(root, host_name)) return 0;
    const std::optional<std::string> link = rk_get_clnt_root_link(host_name);
    if (!link) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "rk_remove_clnt_root_link");
        return 1;
    }
    // Only a link goes: a file or directory at the link's place is somebody's data.
    struct stat st {};
    // Holds the reason for the single message at the end. When no call failed but the entry is not
    // a link, a number is chosen for it: EISDIR for a directory, EEXIST for anything else. A link
    // that is already gone counts as removed.
    int error = 0;
    if (::lstat(link->c_str(), &st) != 0) {
        if (errno == ENOENT) return 0;
        error = errno;
    } else if (!S_ISLNK(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    } else if (::unlink(link->c_str()) == 0 || errno == ENOENT) {
        return 0;
    } else {
        error = errno;
    }
    rk_log_fmtf(log, RK_MSG_ROOT_LINK_REMOVE_FAILED, "rk_remove_clnt_root_link", root, *link,
                system_error_text(error));
    return 1;
}

}  // namespace rkoss
