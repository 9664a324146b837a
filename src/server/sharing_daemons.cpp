// Bringing up the NFS server daemons that every share needs.
#include <rkoss/command_runner.h>
#include <rkoss/context.h>
#include <rkoss/message_codes.h>
#include <rkoss/sharing.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <thread>

#include "server/condition_wait.h"
#include "server/rpc_registration.h"

namespace rkoss {

namespace {

struct nfs_daemon {
    const char* name;
    const char* path;
    const char* argument;
    unsigned long program;  // the RPC service it registers
};

constexpr nfs_daemon kNfsDaemons[] = {
    {"mountd", RK_MOUNTD_PATH, nullptr, RK_MOUNT_PROGRAM},
    {"nfsd", RK_NFSD_PATH, RK_NFSD_ARGUMENT, RK_NFS_PROGRAM},
};

// 0 when the daemon runs or was started (started set), else 11206 (logged).
int bring_up(const nfs_daemon& daemon, bool* started, rk_log* log) {
    static constexpr const char* caller = "enable_nfs_file_serving";
    // A daemon switched off by renaming comes back under its own name; when there is no
    // switched-off program the rename fails, which is the usual case.
    const std::string disabled = std::string(daemon.path) + "-";
    std::rename(disabled.c_str(), daemon.path);

    if (rkoss_verbose()) rk_log_fmtf(log, RK_MSG_DAEMON_CHECKING, caller, daemon.path);
    // An unreadable process table or a defunct daemon gives no sign that starting another
    // would help: only a daemon known to be absent is started.
    if (check_daemon(daemon.name) != RK_DAEMON_NOT_RUNNING) return 0;
    if (rkoss_verbose()) rk_log_fmtf(log, RK_MSG_DAEMON_NOT_RUNNING, caller, daemon.path);
    if (start_daemon(daemon.path, daemon.argument, log) != 0) {
        // start_daemon has logged the command's output; the reason names the command.
        std::string command = daemon.path;
        if (daemon.argument) command.append(" ").append(daemon.argument);
        rk_log_fmtf(log, RK_MSG_DAEMON_START_FAILED, caller, daemon.path,
                    "the command \"" + command + "\" failed");
        return RK_MSG_DAEMON_START_FAILED;
    }
    *started = true;
    if (rkoss_verbose()) rk_log_fmtf(log, RK_MSG_DAEMON_STARTED, caller, daemon.path);
    return 0;
}

}  // namespace

int enable_nfs_file_serving(rk_log* log) {
    try {
        bool started = false;
        for (const nfs_daemon& daemon : kNfsDaemons) {
            const int result = bring_up(daemon, &started, log);
            if (result != 0) return result;
        }
        // A client that mounts at once would find the daemons not yet registered: give them
        // up to RK_NFS_START_WAIT seconds to appear in the process table.
        if (!started) return 0;
        using clock = std::chrono::steady_clock;
        const clock::time_point deadline = clock::now() + std::chrono::seconds(RK_NFS_START_WAIT);
        wait_until(std::chrono::seconds(RK_NFS_START_WAIT), [] {
            for (const nfs_daemon& daemon : kNfsDaemons)
                if (check_daemon(daemon.name) == RK_DAEMON_NOT_RUNNING) return false;
            return true;
        });
        // A daemon in the process table still serves nothing until its service is registered.
        for (const nfs_daemon& daemon : kNfsDaemons) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (wait_for_rpc_registration(daemon.program,
                                          std::max(left, std::chrono::milliseconds(0))))
                continue;
            rk_log_fmtf(log, RK_MSG_DAEMON_START_FAILED, "enable_nfs_file_serving", daemon.path,
                        std::string("it started but its service did not register with the "
                                    "port mapper (is rpcbind running?)"));
            return RK_MSG_DAEMON_START_FAILED;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, "enable_nfs_file_serving");
        return RK_MSG_DAEMON_START_FAILED;
    }
}

}  // namespace rkoss
