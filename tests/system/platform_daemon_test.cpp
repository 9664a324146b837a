// The simulated server's NFS and boot daemons as a process-table scan sees
// them: started the way the library starts them, disabled, failing to
// start, or left defunct.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform_test_support.h"

using namespace platform_test;

namespace {

// Starts, stops, disables and breaks the daemons through shell commands, then checks the outcome
// against /proc. processes() reads the whole process table and live() narrows it to running
// entries started under a given path, while kDaemons supplies the command lines and the arguments
// expected to show. The tests act on state shared by the machine, namely running daemons and
// program files. Several of them count exactly one live daemon, so they need to begin with none
// left running by another test.
struct Process {
    pid_t pid = 0;
    std::string comm;
    char state = '?';
    std::vector<std::string> args;
};

std::vector<Process> processes() {
    std::vector<Process> table;
    DIR* dir = ::opendir("/proc");
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string base = std::string("/proc/") + e->d_name;
        std::string stat = read_file(base + "/stat");
        // The name may itself hold spaces or parentheses, so it runs from the first opening to the
        // last closing one: "42 (rpld) S 1" gives the name "rpld" and the state 'S'.
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        Process p;
        p.pid = std::stoi(e->d_name);
        p.comm = stat.substr(open + 1, close - open - 1);
        p.state = stat[close + 2];
        std::string cmdline = read_file(base + "/cmdline");
        size_t start = 0;
        // Each argument in cmdline ends with a NUL, so "rpld", NUL, "-a", NUL yields two entries.
        // A defunct process has an empty cmdline and ends up with no arguments.
        for (size_t nul; (nul = cmdline.find('\0', start)) != std::string::npos; start = nul + 1)
            p.args.push_back(cmdline.substr(start, nul - start));
        table.push_back(p);
    }
    if (dir) ::closedir(dir);
    return table;
}

// Matches the first argument exactly, so a daemon is found under the path it was started by, not
// its short name. Defunct entries are left out, which lets callers treat an ended but uncollected
// process as gone.
std::vector<Process> live(const std::string& program) {
    std::vector<Process> found;
    for (auto& p : processes())
        if (p.state != 'Z' && !p.args.empty() && p.args[0] == program) found.push_back(p);
    return found;
}

struct Daemon {
    const char* path;
    const char* name;
    std::vector<std::string> args;  // as the library starts it
    // What Debian's daemon behind the platform's name is given besides: rarpd the boot
    // directory whose files it checks, bootparamd the server's address as the router.
    std::vector<std::string> added = {};
    // Set for daemons that hold sockets of their own: they still get the pipe check but skip the
    // exact descriptor list.
    bool real = false;
};

const Daemon kDaemons[] = {
    {"/usr/lib/nfs/mountd", "mountd", {}},
    {"/usr/lib/nfs/nfsd", "nfsd", {"-a", "16"}},
    {"/usr/sbin/in.rarpd", "in.rarpd", {"-a"}, {"-b", "/tftpboot"}, true},
    {"/usr/sbin/rpc.bootparamd", "rpc.bootparamd", {}, {"-r", "10.0.0.1"}, true},
    {"/usr/sbin/rpld", "rpld", {"-a"}},
};

// Joins with single spaces and no quoting, so the arguments must hold nothing the shell would
// split or expand. The added arguments stay out because the caller never types them: in.rarpd is
// started as "/usr/sbin/in.rarpd -a".
std::string command_of(const Daemon& d) {
    std::string command = d.path;
    for (const auto& a : d.args) command += " " + a;
    return command;
}

TEST(Daemons, NoneRunsAtStart) {
    for (const auto& d : kDaemons) EXPECT_TRUE(live(d.path).empty()) << d.path;
}

TEST(Daemons, StartDetachesAndShowsTheArgumentsAsStarted) {
    for (const auto& d : kDaemons) {
        SCOPED_TRACE(d.path);
        // The library reads the command's output to its end: the daemon
        // must leave nothing open on the pipe.
        Result r = run(command_of(d));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "");
        auto found = live(d.path);
        // Must stop the test on a mismatch, since found[0] is read below.
        ASSERT_EQ(found.size(), 1u);
        std::vector<std::string> expected{d.path};
        expected.insert(expected.end(), d.args.begin(), d.args.end());
        // Order matters in the comparison: in.rarpd must show its path, then -a, then -b
        // /tftpboot.
        expected.insert(expected.end(), d.added.begin(), d.added.end());
        EXPECT_EQ(found[0].args, expected);
        // Linux cuts this name to 15 characters; the longest here, rpc.bootparamd, has 14 and
        // survives whole.
        EXPECT_EQ(found[0].comm, d.name);
        const std::string fd_dir = "/proc/" + std::to_string(found[0].pid) + "/fd";
        // grep -c prints 0 but exits with failure when nothing matches, so the output is compared
        // and not the status.
        EXPECT_EQ(run("ls -l " + fd_dir + " | grep -c pipe:").output, "0\n");
        // Debian's daemons keep their sockets; the simulated ones hold nothing else.
        if (d.real) continue;
        EXPECT_EQ(run("ls " + fd_dir).output, "0\n1\n2\n");
        EXPECT_EQ(run("readlink " + fd_dir + "/1").output, "/dev/null\n");
    }
}

TEST(Daemons, EndOnTerminationSignal) {
    ASSERT_EQ(must("/usr/lib/nfs/nfsd -a 16"), "");
    auto found = live("/usr/lib/nfs/nfsd");
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(::kill(found[0].pid, SIGTERM), 0);
    // The signal is handled asynchronously, so this polls up to 200 times at 10 ms, about two
    // seconds, and leaves early once the daemon is gone.
    for (int i = 0; i < 200 && !live("/usr/lib/nfs/nfsd").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(live("/usr/lib/nfs/nfsd").empty());
}

TEST(Daemons, WrongArgumentsAreRefusedWithUsage) {
    // Covers a missing argument, a count that is no number, an unknown option and operands given
    // to daemons that take none.
    const char* commands[] = {"/usr/sbin/in.rarpd",           "/usr/sbin/rpld",
                              "/usr/lib/nfs/nfsd -a sixteen", "/usr/lib/nfs/nfsd -z",
                              "/usr/lib/nfs/mountd extra",    "/usr/sbin/rpc.bootparamd -a"};
    for (const char* command : commands) {
        Result r = run(command);
        EXPECT_NE(r.status, 0) << command;
        // Leaving out the first letter accepts both "Usage" and "usage".
        EXPECT_NE(r.output.find("sage"), std::string::npos) << command << ": " << r.output;
    }
    for (const auto& d : kDaemons) EXPECT_TRUE(live(d.path).empty()) << d.path;
}

TEST(Daemons, DisabledFormComesBackByRename) {
    const std::string ctl = "/usr/local/sbin/platform-ctl daemon ";
    ASSERT_EQ(must("/usr/sbin/in.rarpd -a"), "");
    ASSERT_EQ(must(ctl + "in.rarpd disable"), "");
    EXPECT_TRUE(live("/usr/sbin/in.rarpd").empty()) << "disabling stops it";
    EXPECT_FALSE(exists("/usr/sbin/in.rarpd"));
    EXPECT_TRUE(exists("/usr/sbin/in.rarpd-"));
    // A disabled daemon must report a failing status; the same query succeeds once it runs again
    // below.
    EXPECT_NE(run(ctl + "in.rarpd status").status, 0);

    // The library renames the disabled program back before starting it.
    ASSERT_EQ(::rename("/usr/sbin/in.rarpd-", "/usr/sbin/in.rarpd"), 0);
    EXPECT_EQ(must("/usr/sbin/in.rarpd -a"), "");
    EXPECT_EQ(live("/usr/sbin/in.rarpd").size(), 1u);
    Result status = run(ctl + "in.rarpd status");
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.output.find("running"), std::string::npos) << status.output;

    ASSERT_EQ(must(ctl + "rpld remove"), "");
    EXPECT_FALSE(exists("/usr/sbin/rpld"));
    EXPECT_NE(run("/usr/sbin/rpld -a").status, 0);
}

TEST(Daemons, StartFailureAsked) {
    const std::string ctl = "/usr/local/sbin/platform-ctl daemon ";
    ASSERT_EQ(must(ctl + "rpc.bootparamd fail 3 'rpc.bootparamd: no bootparams map'"), "");
    Result r = run("/usr/sbin/rpc.bootparamd");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "rpc.bootparamd: no bootparams map\n");
    EXPECT_TRUE(live("/usr/sbin/rpc.bootparamd").empty());

    // Without a code and message the failure falls back to status 1 and some text of its own,
    // whose wording is left open.
    ASSERT_EQ(must(ctl + "mountd fail"), "");
    r = run("/usr/lib/nfs/mountd");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output, "");

    ASSERT_EQ(must(ctl + "rpc.bootparamd nofail"), "");
    EXPECT_EQ(must("/usr/sbin/rpc.bootparamd"), "");
    EXPECT_EQ(live("/usr/sbin/rpc.bootparamd").size(), 1u);
}

TEST(Daemons, DefunctProcessStaysInTheTable) {
    for (const char* name : {"nfsd", "in.rarpd", "rpld"}) {
        SCOPED_TRACE(name);
        Result r = run(std::string("/usr/local/sbin/platform-ctl daemon ") + name + " defunct");
        ASSERT_EQ(r.status, 0) << r.output;
        // The command prints the process id; stoi reads the leading digits and ignores the newline
        // after them.
        pid_t pid = std::stoi(r.output);
        bool found = false;
        for (const auto& p : processes()) {
            if (p.pid != pid) continue;
            found = true;
            EXPECT_EQ(p.state, 'Z');
            EXPECT_EQ(p.comm, name);
        }
        // Without this flag a missing process would pass, as the checks inside the loop would
        // never run.
        EXPECT_TRUE(found);
        // Still there a little later: nobody collects it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(exists("/proc/" + std::to_string(pid)));
    }
    // A defunct daemon does not stop a live one from starting beside it.
    EXPECT_EQ(must("/usr/lib/nfs/nfsd -a 16"), "");
    // The table may now hold two nfsd entries, but live() skips the defunct one.
    EXPECT_EQ(live("/usr/lib/nfs/nfsd").size(), 1u);
}

}  // namespace
