/*
 * Keeps what one operation carries along: an optional host name and an embedded message log, whose
 * address is handed out so that other code can record into it. Log settings are passed straight on
 * to the rk_log functions. The host name comes from the caller or from the system, and a failed
 * system lookup is reported in the context's own log.
 */
#include <rkoss/context.h>

#include "platform/sysinfo.h"

namespace rkoss {

namespace {
int verbose_flag = 0;
// The system reports host names into a buffer of 257 bytes.
constexpr std::size_t kHostNameMax = 256;
}  // namespace

// Works in place on an existing object: the host is reset, not constructed, so raw memory must not
// be passed in.
rk_mgmt_context* rk_mgmt_context_init(rk_mgmt_context* context) {
    if (!context) return context;
    context->host.reset();
    rk_log_init(&context->log);
    return context;
}

void rk_mgmt_context_free(rk_mgmt_context* context) {
    if (!context) return;
    context->host.reset();
    rk_log_delete(&context->log);
}

// The returned pointer refers to text held by the context, so it goes stale once the host is set
// again or the context is freed.
const char* rk_mgmt_context_gethost(const rk_mgmt_context* context) {
    if (!context || !context->host) return nullptr;
    return context->host->c_str();
}

rk_log* rk_mgmt_context_getlog(rk_mgmt_context* context) {
    return context ? &context->log : nullptr;
}

void rk_mgmt_context_sethost(rk_mgmt_context* context, rk_text name) {
    if (!context) return;
    context->host = name.copy();
}

void rk_mgmt_context_setlogname(rk_mgmt_context* context, rk_text base) {
    if (context) rk_log_setname(&context->log, base);
}

void rk_mgmt_context_setlograwfp(rk_mgmt_context* context, std::FILE* stream) {
    if (context) rk_log_setrawfp(&context->log, stream);
}

// A null context gives 0, whereas a freshly initialised one gives -1, the start value from
// rk_log_init.
int rk_mgmt_context_geterror(const rk_mgmt_context* context) {
    return context ? rk_log_get_msgcode(&context->log) : 0;
}

int set_sysinfo_hostname(rk_mgmt_context* context) {
    if (!context) return 1;
    std::optional<std::string> name = platform::host_name();
    // A name of 256 characters is still accepted, one of 257 is not. On refusal the host set
    // earlier stays in place.
    if (name && !name->empty() && name->size() <= kHostNameMax) {
        rk_mgmt_context_sethost(context, *name);
        return 0;
    }
    rk_log_fmtf(&context->log, RK_MSG_HOSTNAME_UNREADABLE, "OsServerNative:set_sysinfo_hostname");
    rk_log_set_severity(&context->log, RK_SEVERITY_ERROR);
    return 1;
}

int rkoss_verbose() { return verbose_flag; }

void rkoss_set_verbose(int value) { verbose_flag = value; }

}  // namespace rkoss
