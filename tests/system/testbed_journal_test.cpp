// The journal of command lines started through the shell.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testbed/fixture.h"

namespace {

using Journal = testbed::Test;

// Reads the output to its end before pclose, so a command that writes more than the pipe holds
// cannot block while pclose waits for it. The result is the raw wait status, still to be taken
// apart with the W macros, or -1 when popen fails.
int popen_status(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (out) out->append(buf, n);
    return ::pclose(p);
}

TEST_F(Journal, RecordsPopenAndSystemInOrderWithStatus) {
    // The wrapper "(set -f ; ...) 2>&1" stays in line, while unwrapped() gives the command within
    // it.
    popen_status("(set -f ; echo one) 2>&1");
    ASSERT_NE(std::system("exit 3"), -1);
    popen_status("(set -f ; /bin/cp /nonexistent /tmp/x) 2>&1");
    auto j = testbed::journal();
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0].line, "(set -f ; echo one) 2>&1");
    EXPECT_EQ(j[0].unwrapped(), "echo one");
    EXPECT_EQ(j[0].status(), 0);
    EXPECT_EQ(j[1].line, "exit 3");
    EXPECT_EQ(j[1].unwrapped(), "exit 3");
    // status() is the decoded exit code; the raw wait status of exit 3 would be 768.
    EXPECT_EQ(j[1].status(), 3);
    EXPECT_EQ(j[2].unwrapped(), "/bin/cp /nonexistent /tmp/x");
    EXPECT_EQ(j[2].status(), 1);
    for (const auto& c : j) {
        EXPECT_TRUE(c.finished);
        EXPECT_EQ(c.parent, ::getpid());
    }
    EXPECT_EQ(testbed::journal_lines(),
              (std::vector<std::string>{"echo one", "exit 3", "/bin/cp /nonexistent /tmp/x"}));
}

TEST_F(Journal, LeavesOutShellsStartedByCommandsAndByTheTest) {
    // The inner shell exits 4 and the outer one goes on to exit 5, so a single entry with status 5
    // shows that the nested shell left no record.
    popen_status("sh -c 'sh -c \"exit 4\"; exit 5'");
    testbed::sh("echo quiet");
    auto lines = testbed::journal_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "sh -c 'sh -c \"exit 4\"; exit 5'");
    EXPECT_EQ(testbed::journal()[0].status(), 5);
}

TEST_F(Journal, KeepsLinesExactlyAsGiven) {
    // The string holds a backslash and a t for printf, but a real tab and a real newline further
    // on.
    const std::string odd = "printf 'a\\tb\\n' ; echo \"x\ty\"\necho back\\slash";
    popen_status(odd);
    auto j = testbed::journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].line, odd);
}

TEST_F(Journal, ShowsRunningAndSignalledCommands) {
    // The shell blocks in read until the test writes a line, which keeps it running while the
    // journal is looked at. $$ is the shell itself, so it ends by the signal.
    FILE* p = ::popen("read x; kill -TERM $$", "w");
    ASSERT_NE(p, nullptr);
    // popen returns once the shell is started; its record follows a moment later.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto running = testbed::journal();
    while (running.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        running = testbed::journal();
    }
    ASSERT_EQ(running.size(), 1u);
    EXPECT_FALSE(running[0].finished);
    // The text waits in the stdio buffer until pclose flushes it, closes the pipe and waits for
    // the shell.
    std::fputs("go\n", p);
    int st = ::pclose(p);
    EXPECT_TRUE(WIFSIGNALED(st));
    auto j = testbed::journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_TRUE(j[0].finished);
    EXPECT_EQ(j[0].signal, SIGTERM);
    EXPECT_EQ(j[0].status(), 128 + SIGTERM);
}

TEST_F(Journal, ClearStartsAfresh) {
    popen_status("true");
    testbed::clear_journal();
    EXPECT_TRUE(testbed::journal().empty());
    popen_status("false");
    ASSERT_EQ(testbed::journal_lines(), std::vector<std::string>{"false"});
}

TEST_F(Journal, ControlToolListsTheJournal) {
    popen_status("(set -f ; exit 2) 2>&1");
    popen_status("echo 'two\tcols'");
    auto r = testbed::sh("testbed-ctl journal list");
    EXPECT_EQ(r.status, 0);
    // A tab parts status and command, so the tab inside the second command is written as a
    // backslash and a t.
    EXPECT_EQ(r.output, "2\texit 2\n0\techo 'two\\tcols'\n");
    EXPECT_EQ(testbed::sh("testbed-ctl journal clear && testbed-ctl journal commands").output, "");
}

}  // namespace
