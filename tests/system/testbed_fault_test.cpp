// Injected faults: failing programs, full file systems, stale table locks, daemons that
// cannot start.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "testbed/fixture.h"

namespace {

using Faults = testbed::Test;

// Result of one command line. `status` is an exit code, 128 plus the signal number, or -1 if no
// shell could be started; `output` holds stdout and stderr in the order they arrived.
struct Out {
    int status;
    std::string output;
};

// Runs a command line the way the library's command runner does.
Out run(const std::string& cmd) {
    // The -1 stays in place when popen fails, so a caller that expects a real exit status fails
    // instead of passing by accident.
    Out o{-1, ""};
    // `set -f` turns off globbing, so a `*` reaches the program as typed. The parentheses make
    // `2>&1` cover the whole command line, while a redirection inside `cmd` still wins for its own
    // command.
    FILE* p = ::popen(("(set -f ; " + cmd + ") 2>&1").c_str(), "r");
    if (!p) return o;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.output.append(buf, n);
    // Reading runs to end of file before pclose waits, so a command with much output cannot block
    // on a full pipe while this process waits for it.
    int st = ::pclose(p);
    // Death by signal is mapped as a shell does it: signal 9 gives 137.
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return o;
}

TEST_F(Faults, ProgramFailsHoweverItIsCalled) {
    testbed::Fault f;
    f.program = "mkdir";
    f.status = 3;
    f.output = {"mkdir: injected", "second line"};
    std::string id = testbed::add_fault(f);
    // Bare name, both absolute paths and `exec` inside a compound line must all reach the same
    // fault. Each call counts as one hit, hence the 4 below.
    for (const char* call : {"mkdir /tmp/a", "/bin/mkdir /tmp/a", "/usr/bin/mkdir /tmp/a",
                             "cd /tmp && exec mkdir a"}) {
        Out o = run(call);
        EXPECT_EQ(o.status, 3) << call;
        EXPECT_EQ(o.output, "mkdir: injected\nsecond line\n") << call;
    }
    EXPECT_FALSE(testbed::exists("/tmp/a"));
    EXPECT_EQ(testbed::fault_hits(id), 4);
    testbed::remove_fault(id);
    // This also depends on the faulted calls having created nothing, since the real mkdir fails on
    // an existing directory.
    EXPECT_EQ(run("mkdir /tmp/a").status, 0);
    EXPECT_TRUE(testbed::exists("/tmp/a"));
}

TEST_F(Faults, ArgumentPatternChoosesTheCalls) {
    testbed::write_file("/tmp/keep/a", "a\n");
    testbed::write_file("/tmp/gone/b", "b\n");
    testbed::Fault f;
    f.program = "rm";
    // The pattern is matched against the arguments joined by single spaces, without the program
    // name. `-rf /tmp/gone` does not match, so that call reaches the real rm.
    f.args = "^-rf /tmp/keep$";
    f.output = {"rm: cannot remove '/tmp/keep': Device busy"};
    testbed::add_fault(f);
    Out kept = run("/usr/bin/rm -rf /tmp/keep");
    // No status was set on the fault, so this checks that the default is 1.
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.output, "rm: cannot remove '/tmp/keep': Device busy\n");
    EXPECT_TRUE(testbed::exists("/tmp/keep/a"));
    Out gone = run("rm -rf /tmp/gone");
    EXPECT_EQ(gone.status, 0) << gone.output;
    EXPECT_FALSE(testbed::exists("/tmp/gone"));
}

TEST_F(Faults, LimitedTimesThenTheRealProgram) {
    testbed::Fault f;
    f.program = "/usr/bin/cp";
    f.times = 1;
    f.to_stderr = true;
    f.output = {"cp: write error"};
    std::string id = testbed::add_fault(f);
    testbed::write_file("/tmp/src", "data\n");
    // The command's own redirection discards stderr, so the empty output below shows that
    // `to_stderr` kept the message off stdout.
    Out first = run("cp /tmp/src /tmp/dst 2>/dev/null");
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.output, "");
    EXPECT_FALSE(testbed::exists("/tmp/dst"));
    EXPECT_EQ(run("cp /tmp/src /tmp/dst").status, 0);
    EXPECT_EQ(testbed::read_file("/tmp/dst"), "data\n");
    // The second copy went to the real program once the limit of 1 was used up, and is not counted
    // as a hit.
    EXPECT_EQ(testbed::fault_hits(id), 1);
}

TEST_F(Faults, PipelineSeesTheFaultedStage) {
    testbed::Fault f;
    f.program = "cpio";
    f.status = 2;
    f.output = {"cpio: out of space"};
    testbed::add_fault(f);
    testbed::write_file("/tmp/tree/f", "x\n");
    // A shell pipeline returns the status of its last stage, so the 2 from cpio becomes the status
    // of the whole line.
    Out o = run("cd /tmp/tree && find . -depth -print | cpio -pdm /tmp/copy");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.output, "cpio: out of space\n");
    auto j = testbed::journal();
    ASSERT_EQ(j.size(), 1u);
    // `unwrapped()` has to give back the bare command, without the `set -f` and `2>&1` wrapping
    // that `run` adds.
    EXPECT_EQ(j[0].unwrapped(), "cd /tmp/tree && find . -depth -print | cpio -pdm /tmp/copy");
    EXPECT_EQ(j[0].status(), 2);
}

TEST_F(Faults, LongOutputIntoAnotherFaultedProgram) {
    testbed::Fault talker;
    talker.program = "cat";
    talker.status = 0;
    // 3000 lines of 99 characters plus a newline make 300,000 bytes, so the writer must block
    // until wc drains the pipe.
    talker.output.assign(3000, std::string(99, 'x'));  // more than a pipe holds
    testbed::add_fault(talker);
    testbed::Fault reader;
    reader.program = "wc";
    reader.args = "^--never$";  // the real wc runs, after looking at the faults
    testbed::add_fault(reader);
    Out o = run("cat /etc/hostname | wc -l");
    EXPECT_EQ(o.status, 0);
    // A full count proves that checking wc's arguments against the faults consumed none of its
    // standard input.
    EXPECT_EQ(o.output, "3000\n");
}

TEST_F(Faults, MissingPlatformProgramExistsOnlyWhileFaulted) {
    testbed::Fault f;
    f.program = "/usr/sbin/tbmissing";
    f.status = 5;
    std::string id = testbed::add_fault(f);
    EXPECT_EQ(run("/usr/sbin/tbmissing -a").status, 5);
    testbed::remove_fault(id);
    EXPECT_FALSE(testbed::exists("/usr/sbin/tbmissing"));
    // 127 is the shell's status for a command that was not found.
    EXPECT_EQ(run("/usr/sbin/tbmissing -a").status, 127);
}

TEST_F(Faults, RefusesWhatCannotBeFaulted) {
    testbed::Fault f;
    f.program = "no-such-program-anywhere";
    EXPECT_THROW(testbed::add_fault(f), testbed::Error);
    f.program = "rm";
    f.args = "(";
    EXPECT_THROW(testbed::add_fault(f), testbed::Error);
    // The bad pattern is cleared so that the relative path is the sole reason left for a refusal.
    f.args.clear();
    f.program = "relative/rm";
    EXPECT_THROW(testbed::add_fault(f), testbed::Error);
    // The refused faults must leave nothing behind: rm still runs normally.
    EXPECT_EQ(run("rm -f /tmp/nothing").status, 0);
}

TEST_F(Faults, ControlToolAddsAndClearsFaults) {
    auto add = testbed::sh("testbed-ctl fault add grep --args 'ARCH=' --status 1 --output nope");
    ASSERT_EQ(add.status, 0) << add.output;
    EXPECT_EQ(add.output, "f1\n");
    Out o = run("grep ARCH=sparc /etc/hostname");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, "nope\n");
    EXPECT_EQ(run("grep osserver /etc/hostname").output, "osserver\n");
    EXPECT_EQ(testbed::sh("testbed-ctl fault hits f1").output, "1\n");
    EXPECT_EQ(testbed::sh("testbed-ctl fault clear && testbed-ctl fault list").output, "");
    EXPECT_EQ(run("grep ARCH=sparc /etc/hostname").output, "");
}

TEST_F(Faults, DaemonThatCannotStart) {
    // A stand-in daemon: a program of its own path, already running.
    testbed::write_file("/usr/lib/tbtest/tbdaemond", testbed::read_file("/usr/bin/sleep"), 0755);
    // The redirection matters: a background process holding the popen pipe would keep `run`
    // reading until the sleep ended.
    ASSERT_EQ(run("/usr/lib/tbtest/tbdaemond 300 > /dev/null 2>&1 &").status, 0);
    // The shell returns before the background child has necessarily executed the program, so poll
    // for up to five seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (testbed::find_processes("tbdaemond").empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(testbed::find_processes("tbdaemond").size(), 1u);
    testbed::fail_daemon("/usr/lib/tbtest/tbdaemond", 1, {"tbdaemond: cannot bind"});
    // Processes that were running must be dead by now, though a zombie not yet reaped may still be
    // listed. An empty list passes too.
    for (const auto& p : testbed::find_processes("tbdaemond")) EXPECT_EQ(p.state, 'Z');
    Out start = run("/usr/lib/tbtest/tbdaemond 300");
    EXPECT_EQ(start.status, 1);
    EXPECT_EQ(start.output, "tbdaemond: cannot bind\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(testbed::find_processes("tbdaemond").empty());
}

std::uint64_t free_bytes(const std::string& path) {
    struct statvfs v;
    ::statvfs(path.c_str(), &v);
    // `f_bavail` counts blocks of `f_frsize` bytes. Widening before the multiplication avoids
    // overflow where these fields are 32 bits.
    return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
}

TEST_F(Faults, SmallFileSystemKeepsItsContentAndRunsOut) {
    testbed::write_file("/export/exec/old", "old\n");
    testbed::limit_filesystem("/export", 256 * 1024);
    EXPECT_EQ(testbed::read_file("/export/exec/old"), "old\n");
    // An upper bound, not equality, because the existing content takes up part of the 256 KiB.
    EXPECT_LE(free_bytes("/export"), 256u * 1024);
    // 512 blocks of 1024 bytes are twice the limit, so dd must run out of space.
    Out big = run("dd if=/dev/zero of=/export/big bs=1024 count=512");
    EXPECT_NE(big.status, 0);
    EXPECT_NE(big.output.find("No space left on device"), std::string::npos) << big.output;
    testbed::release_filesystem("/export");
    EXPECT_EQ(testbed::read_file("/export/exec/old"), "old\n");
    // What was written under the limit is gone after the release, while the earlier content is
    // still there.
    EXPECT_FALSE(testbed::exists("/export/big"));
}

TEST_F(Faults, FilledFileSystemLeavesWhatWasAsked) {
    testbed::write_file("/export/root/a", std::string(10000, 'a'));
    testbed::fill_filesystem("/export/root", 16 * 1024);
    EXPECT_EQ(free_bytes("/export/root"), 16u * 1024);
    EXPECT_EQ(run("dd if=/dev/zero of=/export/root/ok bs=1024 count=8 2>/dev/null").status, 0);
    // Of the 16 KiB left free, the previous dd used 8, so 32 KiB cannot fit.
    EXPECT_NE(run("dd if=/dev/zero of=/export/root/no bs=1024 count=32 2>/dev/null").status, 0);
    testbed::fill_filesystem("/export/root");
    EXPECT_EQ(free_bytes("/export/root"), 0u);
    // Creating an empty file still succeeds with no free blocks; the first data byte is what
    // fails.
    int fd = ::open("/export/root/more", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
    EXPECT_EQ(testbed::sh("testbed-ctl fs release /export/root").status, 0);
    EXPECT_GT(free_bytes("/export/root"), 1024u * 1024);
}

TEST_F(Faults, StaleTableLock) {
    // The lock name comes from the table's base name: `/etc/dfs/dfstab` gives `.dfstab.as_lock` in
    // `/tmp`. The lock is a directory, as the `test -d` below confirms.
    EXPECT_EQ(testbed::leave_stale_lock("/etc/dfs/dfstab"), "/tmp/.dfstab.as_lock");
    EXPECT_EQ(testbed::sh("test -d /tmp/.dfstab.as_lock && echo held").output, "held\n");
    EXPECT_EQ(testbed::sh("testbed-ctl lock stale /etc/hosts").output, "/tmp/.hosts.as_lock\n");
    testbed::remove_lock("/etc/dfs/dfstab");
    EXPECT_FALSE(testbed::exists("/tmp/.dfstab.as_lock"));
    EXPECT_TRUE(testbed::exists("/tmp/.hosts.as_lock"));
}

}  // namespace
