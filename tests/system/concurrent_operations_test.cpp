// Operations that change the server, run at the same time by separate administrators' commands:
// the operation lock makes them take turns, so each boot daemon is started once and no table row
// of one add is lost to another.
#include <gtest/gtest.h>
#include <signal.h>
#include <testbed/fixture.h>
#include <testbed/testbed.h>

#include <iostream>
#include <string>
#include <vector>

#include "system/vorn_test_support.h"

namespace {

constexpr const char* kCommand = "/usr/sadm/lib/wbem/rkosscmd";
constexpr const char* kSpec = "sparc.kel4u.Tembrel_10";

struct client {
    const char* host;
    const char* address;
    const char* ether;
};
// The host name also names the /tmp/add.* and /tmp/status.* files of each add, so names must
// differ or parallel adds would overwrite each other's results.
constexpr client kClients[] = {{"client1", "10.0.0.11", "8:0:20:a:b:1"},
                               {"client2", "10.0.0.12", "8:0:20:a:b:2"},
                               {"client3", "192.168.5.13", "8:0:20:a:b:3"}};

// Zombies are left out: a killed daemon stays in the process table as 'Z' until its parent reaps
// it, and would otherwise look like a second copy.
int live(const std::string& program) {
    int n = 0;
    for (const testbed::Process& p : testbed::find_processes(program))
        if (p.state != 'Z') ++n;
    return n;
}

// Sends the signal without waiting for the exit; with no matching process it does nothing.
void stop(const std::string& program) {
    for (const testbed::Process& p : testbed::find_processes(program)) ::kill(p.pid, SIGKILL);
}

using ConcurrentOperations = testbed::Test;

TEST_F(ConcurrentOperations, ClientAddsTakeTurnsStartingEachDaemonOnceAndLosingNoRow) {
    vorn_test::make_medium("/export/media/tembrel");
    vorn_test::install_service("/export/media/tembrel", {kSpec}, "--clone");
    constexpr int kRuns = 5;
    // Totals over all runs, compared with 0 only at the end, so one bad run does not keep the
    // others from being counted.
    int duplicated = 0, lost = 0, failed = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        // Each run starts with no boot daemon, so every add would want to start them.
        for (const char* d : {"in.rarpd", "rpc.bootparamd"}) stop(d);
        // Each add runs in its own background subshell that writes its exit status to a file; the
        // closing "wait" holds the shell until all have ended, so the files are complete when read
        // below.
        std::string script;
        for (const client& c : kClients)
            script += std::string("(env -u TESTBED_QUIET ") + kCommand + " client add --host " +
                      c.host + " --address " + c.address + " --ether " + c.ether + " --os " +
                      kSpec + " </dev/null >/tmp/add." + c.host + " 2>&1; echo $? >/tmp/status." +
                      c.host + ") & ";
        script += "wait";
        testbed::sh(script);
        for (const client& c : kClients) {
            if (testbed::read_file(std::string("/tmp/status.") + c.host) != "0\n") {
                ++failed;
                ADD_FAILURE() << testbed::read_file(std::string("/tmp/add.") + c.host);
            }
            // A client missing from either table counts as one lost row, even when both rows are
            // gone.
            if (testbed::read_file("/etc/bootparams").find(std::string(c.host) + "\troot=") ==
                    std::string::npos ||
                testbed::read_file("/etc/ethers").find(c.host) == std::string::npos)
                ++lost;
        }
        // Counted per daemon and run: two live in.rarpd processes in one run add 1, not 2.
        for (const char* d : {"in.rarpd", "rpc.bootparamd"})
            if (live(d) > 1) ++duplicated;
        // Without the deletes, rows left from this run could hide a row lost in the next, which
        // adds the same names again.
        for (const client& c : kClients)
            testbed::sh(std::string("env -u TESTBED_QUIET ") + kCommand + " client delete --yes --host " +
                        c.host + " </dev/null >/dev/null 2>&1");
    }
    std::cout << "concurrent client adds: runs " << kRuns << " (" << std::size(kClients)
              << " adds each), duplicated daemons " << duplicated << ", lost rows " << lost
              << ", failed adds " << failed << "\n";
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(failed, 0);
}

}  // namespace
