// The NFS shares that register a diskless client on the server.
#include <limits.h>
#include <rkoss/client_registration.h>
#include <rkoss/host_mount.h>
#include <rkoss/message_codes.h>
#include <rkoss/sharing.h>
#include <sys/stat.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mount_table.h"

namespace rkoss {

namespace {

constexpr const char* kSummaryCaller = "set_server_info";
constexpr const char* kDnsNameService = "DNS";

// The client's name as the share options give it.
std::string option_host_name(const rk_oss_client& client) {
    std::string host(rk_text(client.host_name).view().substr(0, RK_SHARE_HOST_MAX));
    if (host.find('.') != std::string::npos || client.sysid.name_service != kDnsNameService)
        return host;
    const std::string_view domain = rk_text(client.sysid.domain_name).view();
    if (!domain.empty()) {
        std::string qualified = host + "." + std::string(domain);
        qualified.resize(std::min(qualified.size(), RK_SHARE_HOST_MAX));
        return qualified;
    }
    std::string official;
    if (get_host_from_ip_address(client.ip_address, &official) == 0 && !official.empty())
        return official;
    return host;
}

bool present(const std::optional<std::string>& path) {
    return path && !path->empty();
}

// Shares the directory now and at boot; a failure lands in the list and is counted.
void share(const std::string& path, const std::string& options, std::string* failures, int* failed,
           rk_log* log) {
    std::string resolved;
    if (sharefs(nullptr, options, nullptr, path, nullptr, 1, &resolved, log) != 0) {
        collect_errors(path, failures);
        ++*failed;
    }
}

// match_share_opts against the caller's listing, or against a fresh one when there is none.
int shared_as_wanted(const std::string& path, const rk_share_index* current, rk_log* log) {
    if (!current) return match_share_opts(path, RK_SHARED_TREE_OPTIONS, log);
    char resolved[PATH_MAX];
    const std::string real =
        !path.empty() && path.size() < PATH_MAX && ::realpath(path.c_str(), resolved) ? resolved
                                                                                      : path;
    const auto found = current->find(real);
    if (found == current->end() || found->second.empty() || found->second == RK_SHARED_TREE_OPTIONS)
        return 1;
    rk_log_fmtf(log, RK_MSG_SHARE_OPTIONS_DIFFER, "match_share_opts", real, found->second,
                RK_SHARED_TREE_OPTIONS);
    return 0;
}

// A shared tree: left alone, listed and counted when it is shared with other options already.
void share_tree(const std::string& path, const rk_share_index* current, std::string* failures,
                int* failed, rk_log* log) {
    if (!shared_as_wanted(path, current, log)) {
        collect_errors(path, failures);
        ++*failed;
        return;
    }
    share(path, RK_SHARED_TREE_OPTIONS, failures, failed, log);
}

// The window-system tree below /usr, when it is a ufs file system of its own.
void share_glarn(const std::string& usr, const rk_share_index* current, std::string* failures,
                 int* failed, rk_log* log) {
    const std::string glarn = usr + RK_GLARN_DIR;
    struct stat usr_st {
    }, glarn_st{};
    if (::stat(glarn.c_str(), &glarn_st) != 0 || ::stat(usr.c_str(), &usr_st) != 0) return;
    if (glarn_st.st_dev == usr_st.st_dev) return;
    char real[PATH_MAX];
    if (!::realpath(glarn.c_str(), real) || platform::file_system_type(real) != "ufs") return;
    // Shared with other options, it stays as it is; only another failure reports it.
    if (!shared_as_wanted(glarn, current, log)) {
        collect_errors(glarn, failures);
        return;
    }
    share(glarn, RK_SHARED_TREE_OPTIONS, failures, failed, log);
}

int register_client(const rk_oss_client& client, const rk_share_index* current, rk_log* log) {
    const std::string host = option_host_name(client);
    const std::string options = "rw=" + host + ",root=" + host;
    std::string failures;
    int failed = 0;
    for (const auto* area : {&client.root, &client.swap, &client.dump})
        if (present(*area)) share(**area, options, &failures, &failed, log);
    if (present(client.usr_path)) {
        if (!shared_as_wanted(*client.usr_path, current, log)) {
            collect_errors(*client.usr_path, &failures);
            ++failed;
        } else {
            share(*client.usr_path, RK_SHARED_TREE_OPTIONS, &failures, &failed, log);
            share_glarn(*client.usr_path, current, &failures, &failed, log);
        }
    }
    for (const auto* tree : {&client.kvm_path, &client.share_path})
        if (present(*tree)) share_tree(**tree, current, &failures, &failed, log);
    if (failed == 0) return 0;
    rk_log_fmtf(log, RK_MSG_CLIENT_SHARE_FAILED, kSummaryCaller, failures);
    return 1;
}

int setup_checked(const rk_oss_client* client, rk_mgmt_context* context,
                  const rk_share_index* current) {
    rk_log* log = rk_mgmt_context_getlog(context);
    try {
        if (!client) {
            rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, kSummaryCaller);
            return 1;
        }
        return register_client(*client, current, log);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, kSummaryCaller);
        return 1;
    }
}

}  // namespace

int setup_server_info(const rk_oss_client* client, rk_mgmt_context* context) {
    return setup_checked(client, context, nullptr);
}

int setup_server_info_listed(const rk_oss_client* client, rk_mgmt_context* context,
                             const rk_share_index& current) {
    return setup_checked(client, context, &current);
}

rk_share_index rk_index_shares(const std::vector<sharefs_ent>& list) {
    rk_share_index index;
    index.reserve(list.size());
    // The first entry of a path with options decides, as for match_share_opts.
    for (const sharefs_ent& e : list) {
        auto [at, fresh] = index.try_emplace(e.path, e.options);
        if (!fresh && at->second.empty()) at->second = e.options;
    }
    return index;
}

int match_share_opts(rk_text path, rk_text wanted_options, rk_log* log) {
    try {
        std::string real(path.view());
        char resolved[PATH_MAX];
        if (!real.empty() && real.size() < PATH_MAX && ::realpath(real.c_str(), resolved))
            real = resolved;
        // The list is only a look: a listing that cannot be had lets the share go ahead, and
        // its complaint is not this check's.
        rk_log scratch;
        rk_share_index shares;
        rk_find_shares({real}, &shares, &scratch);
        const auto entry = shares.find(real);
        if (entry == shares.end() || entry->second.empty() ||
            entry->second == wanted_options.view())
            return 1;
        rk_log_fmtf(log, RK_MSG_SHARE_OPTIONS_DIFFER, "match_share_opts", real, entry->second,
                    wanted_options);
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

void collect_errors(rk_text path, std::string* failures) {
    if (!failures || path.view().empty()) return;
    failures->append(path.view()).push_back('\n');
}

}  // namespace rkoss
