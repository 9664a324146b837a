// The native add entry's half of OS service add: the request is completed here and installed
// by the OS service command in a child process, whose log comes back as a record stream.
#include <rkoss/clone_area_build.h>
#include <rkoss/log_stream.h>
#include <rkoss/message_codes.h>
#include <rkoss/oss_add.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>

#include "osservice/oss_add_steps.h"
#include "platform/command_line.h"
#include "server/condition_wait.h"

namespace rkoss {

namespace {

// How long the bridge waits for what a killed command left running (a mount or unmount it had
// started) before it ends it.
constexpr std::chrono::seconds kGroupWait{30};

bool group_gone(pid_t group) {
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

// Waits until no process of the child's group is left, ending the stragglers after the wait.
void wait_for_group(pid_t group) {
    if (group <= 0 || wait_until(kGroupWait, [&] { return group_gone(group); })) return;
    ::kill(-group, SIGKILL);
    wait_until(std::chrono::seconds(5), [&] { return group_gone(group); });
}

std::vector<oss_add::made_thing> made_of(const child_run& run) {
    std::vector<oss_add::made_thing> made;
    for (const std::vector<std::string>& args : run.control) {
        oss_add::made_kind kind;
        if (args.size() == 3 && oss_add::kind_of(args[1], &kind) && args[2].starts_with('/'))
            made.push_back({kind, args[2]});
    }
    return made;
}

// Whether the child's log (the newest entries) reports the clone area built and it is complete.
bool reports_installed(const rk_log* log, std::size_t added, const rk_oss& service) {
    const std::string area = rk_clonepath(service.os_name, service.version, service.platform);
    const auto end = log->entries.begin() + static_cast<long>(std::min(added, log->entries.size()));
    const bool logged = std::any_of(log->entries.begin(), end, [&](const rk_log_entry& e) {
        return e.msgcode == RK_MSG_CLONE_CREATED && e.argv.size() == 1 && e.argv[0] == area;
    });
    return logged &&
           rk_clone_area_complete(service.os_name, service.version, service.platform) != 0;
}

}  // namespace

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
    const std::size_t before = log->entries.size();
    child_run run;
    run.control_code = RK_MSG_OSS_ADD_MAKES;
    int rc = rkoss_exec_child(*line, log, &run);
    const std::size_t added = log->entries.size() - std::min(before, log->entries.size());
    const int status = run.wait_status;
    const bool abnormal = status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1;
    // A command that says it succeeded has also said so of the service's clone area.
    if (rc == 0 && !reports_installed(log, added, *service)) {
        rk_log_fmtf(log, RK_MSG_CLONE_CREATE_FAILED, caller,
                    rk_clonepath(service->os_name, service->version, service->platform));
        rc = 1;
    }
    if (abnormal || (rc != 0 && status == 0)) {
        // What it had started may still be running; what it made is taken back after that.
        if (run.pid > 0) wait_for_group(run.pid);
        oss_add::take_back(made_of(run), log);
    }
    if (service->media_host && *service->media_host != host)
        rk_release_stale_media_mounts(service, log);
    if (rc != 0) rk_log_set_severity(log, RK_SEVERITY_ERROR);
    return rc;
}

}  // namespace rkoss
