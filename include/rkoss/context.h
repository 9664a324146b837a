// The management context of one operation and the process-wide verbose flag.
#pragma once

#include <rkoss/api.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

#include <cstdio>
#include <optional>
#include <string>

namespace rkoss {

struct rk_mgmt_context {
    std::optional<std::string> host;  // the server's own host name
    rk_log log;
};

RKOSS_API rk_mgmt_context* rk_mgmt_context_init(rk_mgmt_context* context);
RKOSS_API void rk_mgmt_context_free(rk_mgmt_context* context);
// The host name, or null when there is none (or no context).
RKOSS_API const char* rk_mgmt_context_gethost(const rk_mgmt_context* context);
RKOSS_API rk_log* rk_mgmt_context_getlog(rk_mgmt_context* context);
RKOSS_API void rk_mgmt_context_sethost(rk_mgmt_context* context, rk_text name);
RKOSS_API void rk_mgmt_context_setlogname(rk_mgmt_context* context, rk_text base);
RKOSS_API void rk_mgmt_context_setlograwfp(rk_mgmt_context* context, std::FILE* stream);
RKOSS_API int rk_mgmt_context_geterror(const rk_mgmt_context* context);

// Reads the server's host name into the context; 0, or 1 with 11581 logged.
RKOSS_API int set_sysinfo_hostname(rk_mgmt_context* context);

RKOSS_API int rkoss_verbose();
RKOSS_API void rkoss_set_verbose(int value);

}  // namespace rkoss
