// Commands of the client engines whose output goes to /dev/null (the tree copies, the release
// file copies): their failure would leave no trace in the log but its status.
#pragma once

#include <rkoss/command_runner.h>
#include <rkoss/log.h>
#include <rkoss/message_codes.h>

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

}  // namespace rkoss
