// Commands and daemons on the simulated server: which command lines run, what a failing command
// leaves in the log, and how the server's daemons are found and started.
#include <gtest/gtest.h>
#include <rkoss/command_runner.h>
#include <rkoss/context.h>
#include <rkoss/message_codes.h>
#include <signal.h>
#include <sys/wait.h>
#include <testbed/fixture.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log_entries.h"

namespace rkoss {
namespace {

using test::logged;
using test::Logged;
using lines = std::vector<std::string>;

std::string platform_ctl(const std::string& arguments) {
    const testbed::Result r = testbed::sh("/usr/local/sbin/platform-ctl " + arguments);
    if (r.status != 0) throw testbed::Error("platform-ctl " + arguments + ": " + r.output);
    return r.output;
}

pid_t defunct_daemon(const std::string& name) {
    return std::stoi(platform_ctl("daemon " + name + " defunct"));
}

// The one live process of a program, by its path.
pid_t live_pid(const std::string& program) {
    pid_t found = 0;
    for (const testbed::Process& p : testbed::find_processes(program))
        if (p.state != 'Z') found = p.pid;
    return found;
}

// A process that only looks like a daemon by its argument list: the program is sleep.
class look_alike {
  public:
    explicit look_alike(const std::vector<std::string>& argv) : pid_(::fork()) {
        if (pid_ == 0) {
            std::vector<char*> list;
            for (const std::string& a : argv) list.push_back(const_cast<char*>(a.c_str()));
            list.push_back(nullptr);
            ::execv("/bin/sleep", list.data());
            ::_exit(127);
        }
        // Ready once the new program shows in the table with its argument list: the kernel
        // renames the process before the new argument list can be read, and a loaded machine
        // may take a while.
        for (int i = 0; i < 5000; ++i) {
            bool started = false;
            for (const testbed::Process& p : testbed::processes())
                started = started || (p.pid == pid_ && p.name == "sleep" && p.argv == argv);
            if (started) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~look_alike() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    look_alike(const look_alike&) = delete;
    look_alike& operator=(const look_alike&) = delete;

  private:
    pid_t pid_;
};

using ServerCommands = testbed::Test;

TEST_F(ServerCommands, CommandRunsInASubshellWithoutFileNameExpansion) {
    rk_log log;
    EXPECT_EQ(do_systemcmd("/bin/mkdir -p /export/root", "caller_name", &log), 0);
    const std::vector<testbed::Command> journal = testbed::journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].line, "(set -f ; /bin/mkdir -p /export/root) 2>&1");
    EXPECT_EQ(journal[0].status(), 0);
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(ServerCommands, FailingCommandLogsWhatItPrinted) {
    testbed::make_dir("/export/root/client1");
    testbed::Fault fault;
    fault.program = "rm";
    fault.args = "^-rf /export/root/";
    fault.status = 1;
    fault.output = {"rm: cannot remove '/export/root/client1': Device busy"};
    fault.to_stderr = true;
    testbed::add_fault(fault);

    rk_log log;
    int exit_status = 0;
    EXPECT_EQ(do_systemcmd("/bin/rm -rf /export/root/client1", "rkossdcdel", &log, &exit_status),
              RK_MSG_COMMAND_FAILED);
    EXPECT_EQ(exit_status, 1);
    EXPECT_EQ(
        logged(log),
        (std::vector<Logged>{{RK_MSG_COMMAND_FAILED,
                              "rkossdcdel",
                              {"/bin/rm -rf /export/root/client1",
                               "\nrm: cannot remove '/export/root/client1': Device busy\n"}}}));
    EXPECT_TRUE(testbed::exists("/export/root/client1"));
    EXPECT_EQ(testbed::journal_lines(), lines{"/bin/rm -rf /export/root/client1"});
}

// The platform's commands that the engines name without a path answer, not Linux's
// like-named ones, even for a caller whose PATH does not hold /usr/sbin first.
TEST_F(ServerCommands, CommandsNamedWithoutAPathAreThePlatformsOwn) {
    const char* saved = std::getenv("PATH");
    const std::string caller_path = saved ? saved : "";
    ::setenv("PATH", "/usr/bin:/bin", 1);
    rkoss_set_verbose(1);
    rk_log log;
    const std::string line = "for c in mount umount installf awk mv cp ; do command -v $c ; done";
    const int result = do_systemcmd(line, "caller", &log);
    rkoss_set_verbose(0);
    ::setenv("PATH", caller_path.c_str(), 1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(logged(log), (std::vector<Logged>{{RK_MSG_COMMAND_FAILED,
                                                 "caller",
                                                 {line,
                                                  "\n/usr/sbin/mount\n/usr/sbin/umount\n"
                                                  "/usr/sbin/installf\n/usr/bin/awk\n"
                                                  "/usr/bin/mv\n/usr/bin/cp\n"}}}));
}

// A path or argument word with "~" or "#" anywhere is refused like any other shell syntax.
TEST_F(ServerCommands, DaemonValuesWithTildeOrHashRunNothing) {
    struct Case {
        const char* path;
        const char* argument;
        const char* refused;
    };
    const Case cases[] = {
        {"~root/nfsd", nullptr, "path"},
        {"#/usr/lib/nfs/nfsd", nullptr, "path"},
        {"/usr/lib/nfs/nfsd#", "-a 16", "path"},
        {"/usr/lib/nfs/nfsd", "~root", "argument"},
        {"/usr/lib/nfs/nfsd", "#-a 16", "argument"},
        {"/usr/lib/nfs/nfsd", "-a #16", "argument"},
        {"/usr/lib/nfs/nfsd", "-a 1~6", "argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + (c.argument ? c.argument : "-"));
        rk_log log;
        EXPECT_EQ(start_daemon(c.path, c.argument, &log), 1);
        const std::optional<std::string> value = std::string(c.refused) == "path"
                                                     ? std::optional<std::string>(c.path)
                                                     : std::optional<std::string>(c.argument);
        EXPECT_EQ(
            logged(log),
            (std::vector<Logged>{{RK_MSG_VALUE_REFUSED, "start_daemon", {value, c.refused}}}));
    }
    EXPECT_TRUE(testbed::journal().empty());
    EXPECT_EQ(live_pid("/usr/lib/nfs/nfsd"), 0);
}

TEST_F(ServerCommands, DaemonsStartAsTheServerExpectsThem) {
    struct Case {
        const char* path;
        const char* name;
        const char* argument;
        const char* started;  // the command line that runs
    };
    const Case cases[] = {
        {"/usr/lib/nfs/mountd", "mountd", nullptr, "/usr/lib/nfs/mountd"},
        {"/usr/lib/nfs/nfsd", "nfsd", "-a 16", "/usr/lib/nfs/nfsd -a 16"},
        // Reverse-address and program-load daemons always serve every interface.
        {"/usr/sbin/in.rarpd", "in.rarpd", "net0 0", "/usr/sbin/in.rarpd -a"},
        {"/usr/sbin/rpld", "rpld", "net0", "/usr/sbin/rpld -a"},
        {"/usr/sbin/rpc.bootparamd", "rpc.bootparamd", nullptr, "/usr/sbin/rpc.bootparamd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(check_daemon(c.name), RK_DAEMON_NOT_RUNNING);
        testbed::clear_journal();
        rk_log log;
        EXPECT_EQ(start_daemon(c.path, c.argument, &log), 0);
        EXPECT_TRUE(log.entries.empty());
        EXPECT_EQ(testbed::journal_lines(), lines{c.started});
        int pid = 0;
        EXPECT_EQ(check_daemon(c.name, &pid), RK_DAEMON_RUNNING);
        EXPECT_EQ(pid, live_pid(c.path));
    }
    EXPECT_EQ(check_rarpd(nullptr), RK_DAEMON_RUNNING);
}

TEST_F(ServerCommands, DaemonThatCannotStartIsLoggedAsItsCommand) {
    testbed::fail_daemon("mountd", 1, {"mountd: cannot bind"});
    rk_log log;
    EXPECT_EQ(start_daemon("/usr/lib/nfs/mountd", nullptr, &log), 1);
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{{RK_MSG_COMMAND_FAILED,
                                    "start_daemon",
                                    {"/usr/lib/nfs/mountd", "\nmountd: cannot bind\n"}}}));
    EXPECT_EQ(check_daemon("mountd"), RK_DAEMON_NOT_RUNNING);
}

TEST_F(ServerCommands, DefunctDaemonCountsOnlyWithoutALiveOne) {
    // The defunct one first in the table, then the other way round.
    const pid_t defunct_nfsd = defunct_daemon("nfsd");
    int pid = 0;
    EXPECT_EQ(check_daemon("nfsd", &pid), RK_DAEMON_DEFUNCT);
    EXPECT_EQ(pid, defunct_nfsd);
    platform_ctl("daemon nfsd start -a 16");
    EXPECT_EQ(check_daemon("nfsd", &pid), RK_DAEMON_RUNNING);
    EXPECT_EQ(pid, live_pid("/usr/lib/nfs/nfsd"));

    platform_ctl("daemon mountd start");
    const pid_t live_mountd = live_pid("/usr/lib/nfs/mountd");
    const pid_t defunct_mountd = defunct_daemon("mountd");
    ASSERT_GT(defunct_mountd, live_mountd);
    EXPECT_EQ(check_daemon("mountd", &pid), RK_DAEMON_RUNNING);
    EXPECT_EQ(pid, live_mountd);
}

TEST_F(ServerCommands, DaemonIsKnownByTheFileNameOfItsProgram) {
    // Started from its disabled form, the program name is longer than the daemon's name.
    platform_ctl("daemon mountd disable");
    platform_ctl("daemon mountd start");
    int pid = 0;
    EXPECT_EQ(check_daemon("mountd", &pid), RK_DAEMON_RUNNING);
    EXPECT_EQ(pid, live_pid("/usr/lib/nfs/mountd-"));

    // A process whose arguments start with the bare name is not the daemon.
    const look_alike bare({"nfsd", "-a", "16"});
    EXPECT_EQ(check_daemon("nfsd"), RK_DAEMON_NOT_RUNNING);
    EXPECT_EQ(check_daemon("fsd"), RK_DAEMON_NOT_RUNNING);
}

TEST_F(ServerCommands, ReverseAddressDaemonByInterface) {
    {
        // The short name decides, not the argument list.
        const look_alike other({"/usr/sbin/in.rarpd", "60"});
        EXPECT_EQ(check_rarpd(nullptr), RK_DAEMON_NOT_RUNNING);
        EXPECT_EQ(check_daemon("in.rarpd"), RK_DAEMON_RUNNING);
    }
    struct Case {
        const char* started;  // platform-ctl arguments, or null for no daemon
        const char* filter;
        int state;
    };
    const Case cases[] = {
        {nullptr, nullptr, RK_DAEMON_NOT_RUNNING},
        {nullptr, "net0", RK_DAEMON_NOT_RUNNING},
        {"start -a", nullptr, RK_DAEMON_RUNNING},
        {"start -a", "net1", RK_DAEMON_RUNNING},
        {"start net0 0", nullptr, RK_DAEMON_RUNNING},
        {"start net0 0", "net0", RK_DAEMON_RUNNING},
        {"start net0 0", "net1", RK_DAEMON_NOT_RUNNING},
        {"defunct", nullptr, RK_DAEMON_DEFUNCT},
        {"defunct", "net1", RK_DAEMON_DEFUNCT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.started ? c.started : "none") + " / " +
                     (c.filter ? c.filter : "no filter"));
        platform_ctl("daemon in.rarpd stop");
        if (c.started) platform_ctl(std::string("daemon in.rarpd ") + c.started);
        EXPECT_EQ(check_rarpd(c.filter), c.state);
    }
}

}  // namespace
}  // namespace rkoss
