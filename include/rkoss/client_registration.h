// Registration of a diskless client on the server: the NFS shares of the directories it mounts.
// Its own root, swap and dump areas are shared read-write with root access for the client
// alone; the OS service's /usr trees read-only for everybody.
#pragma once

#include <rkoss/api.h>
#include <rkoss/client.h>
#include <rkoss/context.h>
#include <rkoss/log.h>
#include <rkoss/sharing.h>
#include <rkoss/text.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace rkoss {

// Options of the client's private areas ("rw=%s,root=%s", the host name in both places) and of
// the shared trees.
inline constexpr const char* RK_PRIVATE_SHARE_FORMAT = "rw=%s,root=%s";
inline constexpr const char* RK_SHARED_TREE_OPTIONS = "ro";
// The window-system tree below the /usr tree, shared of its own when it is a ufs file system of
// its own.
inline constexpr const char* RK_GLARN_DIR = "/glarn";
// Host names in the share options are cut to this many characters.
inline constexpr std::size_t RK_SHARE_HOST_MAX = 256;

// Shares, now and at boot, the client's root, swap and dump paths (in this order, each when
// set) with "rw=HOST,root=HOST", and its /usr, /usr/kvm and /usr/share trees (and a /usr/glarn
// that is a ufs file system of its own) "ro". HOST is the client's host name; a name without a
// "." of a client whose name service is "DNS" is qualified with the client's domain, or else
// replaced by the name the host table gives for the client's address. A tree already shared
// with other options is left alone (11248) and counts as failed, except /usr/glarn, which is
// only listed then. Every directory is tried; when any failed, 11384 under "set_server_info"
// lists the failed paths, each followed by a newline. 0, or 1. Shares made stay in place when
// another fails.
RKOSS_API int setup_server_info(const rk_oss_client* client, rk_mgmt_context* context);

// The current shares by real path, as one listing gave them (the first entry of a path with
// options counts): the shared trees are checked against it instead of listing the shares again
// per tree.
using rk_share_index = std::unordered_map<std::string, std::string>;
RKOSS_API rk_share_index rk_index_shares(const std::vector<sharefs_ent>& list);
// The same for the given real paths alone, from one run of the share command: only the lines
// that name one of them are split. The command's exit status, or 11230 (logged) when it cannot
// be started; found then holds nothing.
RKOSS_API int rk_find_shares(const std::vector<std::string>& paths, rk_share_index* found,
                             rk_log* log);

// setup_server_info with the current shares listed by the caller just before (client add, which
// lists them anyway): the same shares and messages, one listing fewer per tree.
RKOSS_API int setup_server_info_listed(const rk_oss_client* client, rk_mgmt_context* context,
                                       const rk_share_index& current);

// 1 when the directory (its real path) is not shared now, or is shared with exactly these
// options; 0 after 11248 (path, current options, wanted options) when it is shared with others.
// Options are compared as whole texts. A share list that cannot be read counts as not shared.
RKOSS_API int match_share_opts(rk_text path, rk_text wanted_options, rk_log* log);

// Appends the path and a newline to the failure list; a null or empty path adds nothing.
RKOSS_API void collect_errors(rk_text path, std::string* failures);

}  // namespace rkoss
