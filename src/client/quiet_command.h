// Commands of the client engines whose output goes to /dev/null (the release file copies): their
// failure would leave no trace in the log but its status; and the tree copies that took the
// place of such a command, whose failure is logged the way the command's was.
#pragma once

#include <rkoss/client_add.h>
#include <rkoss/command_runner.h>
#include <rkoss/log.h>
#include <rkoss/message_codes.h>
#include <rkoss/tree_copy.h>

#include <functional>
#include <optional>
#include <string>

namespace rkoss {

// do_systemcmd, plus 11252 with the command and "exit status N" when the command failed
// without printing anything (decided by what do_systemcmd itself logged, so the same with a log
// in record stream mode, which keeps no entries to count). A failure is always logged.
inline int run_quiet_command(const std::optional<std::string>& command, const char* caller,
                             rk_log* log) {
    int exit_status = -1;
    bool logged = false;
    const int status = do_systemcmd(command, caller, log, &exit_status, &logged);
    if (status != 0 && !logged)
        rk_log_fmtf(log, RK_MSG_COMMAND_FAILED, caller, command,
                    "exit status " + std::to_string(exit_status));
    return status;
}

// rk_copy_tree of source into target; a failure is logged as 11252 with "copy SOURCE to TARGET"
// and what stopped the copy, and 11252 returned, as for a failed copy command. progress, when
// set, hears the bytes copied in the phase given.
inline int run_tree_copy(const std::string& source, const std::string& target, const char* caller,
                         rk_log* log, const std::function<void(const rk_progress&)>& progress,
                         const char* phase) {
    rk_tree_copy_observer observer;
    if (progress)
        observer = [&](const rk_tree_copy_counts& counts) {
            rk_progress p;
            p.phase = phase;
            p.unit = "bytes";
            p.done = counts.bytes;
            progress(p);
        };
    rk_tree_copy_failure failure;
    if (rk_copy_tree(source, target, &observer, &failure) == 0) return 0;
    rk_log_fmtf(log, RK_MSG_COMMAND_FAILED, caller, "copy " + source + " to " + target,
                rk_tree_copy_failure_text(failure));
    return RK_MSG_COMMAND_FAILED;
}

}  // namespace rkoss
