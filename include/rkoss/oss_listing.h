// Listing the OS services this server can serve, or those on an install medium.
#pragma once

#include <rkoss/api.h>
#include <rkoss/context.h>
#include <rkoss/log.h>
#include <rkoss/oss.h>
#include <rkoss/vorn.h>

#include <optional>
#include <string>
#include <vector>

namespace rkoss {

inline constexpr int RK_OSSLS_MEDIA = 0;      // services available on a medium
inline constexpr int RK_OSSLS_INSTALLED = 1;  // services installed on this server

// Installed services that have a clone area. On failure the outs are untouched.
RKOSS_API int rkossls_diskless(std::vector<rk_oss>* out, int* count, rk_mgmt_context* context);
// Services available on the medium in the directory.
RKOSS_API int rkossls_media(std::vector<rk_oss>* out, int* count, const char* media,
                            rk_mgmt_context* context);
RKOSS_API int rkossls_internal(std::vector<rk_oss>* out, int* count, int mode, const char* media,
                               rk_log* log);

RKOSS_API int rk_oss_add_platformlist(rk_oss* record, sw_string_list* platforms, rk_log* log);
RKOSS_API int rk_oss_add_localelist(rk_oss* record, const sw_locale* chain, rk_log* log);
RKOSS_API int rk_oss_add_clusterlist(rk_oss* record, const sw_metacluster* chain, rk_log* log);

// Keeps only the records whose clone area exists.
RKOSS_API int rkossls_clones(std::vector<rk_oss>* records, int* count, rk_log* log);
// The text forms of the records, one "isa.platform.os_version" line each.
RKOSS_API std::optional<std::string> svc_to_string(const std::vector<rk_oss>& records, int count);
RKOSS_API int cln_exists(const char* os_name, const char* version, const char* platform);

}  // namespace rkoss
