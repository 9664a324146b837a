// The native add entry's half of OS service add: the request is completed here and installed
// by the OS service command in a child process, whose log comes back as a record stream.
#include <rkoss/log_stream.h>
#include <rkoss/message_codes.h>
#include <rkoss/oss_add.h>

#include <new>

#include "platform/command_line.h"

namespace rkoss {

int rkossadd_cli(rk_oss* service, rk_mgmt_context* context) {
    constexpr const char* caller = "rkossadd_cli";
    rk_log* log = rk_mgmt_context_getlog(context);
    const char* host = rk_mgmt_context_gethost(context);
    if (!host || !service) return 1;
    if (verify_oss_add_data(service, context) != 0) return 1;
    std::optional<std::string> values[4];
    try {
        if (rk_oss_getmediapath(service, &values[0]) != 0 ||
            rk_oss_getplatform(service, &values[1]) != 0 ||
            rk_ossarray_to_list(service->locales, &values[2]) != 0 ||
            rk_ossarray_to_list(service->clusters, &values[3]) != 0)
            throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
        return 1;
    }
    static constexpr const char* kFields[] = {"mediaPath", "platform", "locales", "clusters"};
    for (int i = 0; i < 4; ++i) {
        if (!values[i]) values[i] = "";
        if (refuse_shell_value(*values[i], kFields[i], caller, log) != 0) return 1;
    }
    const std::optional<std::string> line = command_line(
        "%s %s %s '%s' '%s' '%s' '%s'", shell_syntax{RK_OSS_COMMAND}, shell_syntax{"osservice add"},
        host, *values[0], *values[1], *values[2], *values[3]);
    // The command line is never cut: one that does not fit is refused whole.
    if (!line || line->size() + 5 >= RK_OSS_COMMAND_LINE_MAX) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, line ? *line : std::string(host),
                    "OsService");
        return 1;
    }
    const int rc = rkoss_exec(*line, log);
    if (service->media_host && *service->media_host != host)
        rk_release_stale_media_mounts(service, log);
    if (rc != 0) rk_log_set_severity(log, RK_SEVERITY_ERROR);
    return rc;
}

}  // namespace rkoss
