// OS service add whose command is killed at every phase of its run: after each of its records,
// right after it started each of its commands (which then run on as orphans), and at each
// package the install family adds. Whatever the point, the server is left as it was: the tree
// of /export, /var/sadm and /etc compares equal, no mount of the medium or of a clone's package
// database remains, and what was there before (another release's service and clone area) is
// untouched, and so is the client it serves (the share table in /etc shows its shares). The add
// that is finally let run to its end then succeeds on the same server.
#include <gtest/gtest.h>
#include <rkoss/message_codes.h>
#include <rkoss/oss.h>
#include <rkoss/wrappers.h>
#include <stdlib.h>
#include <testbed/fixture.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "log_entries.h"
#include "vorn_test_support.h"

namespace rkoss {
namespace {

using test::logged;
using test::Logged;

constexpr const char* kRemoteHost = "mediahost";
constexpr const char* kRemotePath = "/export/tembrel10";
const std::vector<std::string> kRoots = {"/export", "/var/sadm", "/etc", "/tftpboot"};

std::multiset<std::string> mount_points() {
    std::multiset<std::string> out;
    std::istringstream table(testbed::read_file("/etc/mnttab"));
    std::string line;
    while (std::getline(table, line)) {
        const std::size_t a = line.find('\t');
        const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b != std::string::npos) out.insert(line.substr(a + 1, b - a - 1));
    }
    return out;
}

class OssAddKill : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        // The server already serves another release, with its clone area.
        vorn_test::make_medium("/export/media/tembrel26", "--version 2.6");
        vorn_test::install_service("/export/media/tembrel26", {"sparc.kel4u.Tembrel_2.6"},
                                   "--clone");
        // ... and a client of it, whose root is shared now and at boot.
        vorn_test::must(
            "mkdir -p /export/root/client9 && cd /export/root/clone/Tembrel_2.6/kel4u && "
            "find . -depth -print | cpio -pdmu /export/root/client9 2>/dev/null && "
            "/usr/sbin/share -F nfs -o rw=client9,root=client9 /export/root/client9 && "
            "echo 'share -F nfs -o rw=client9,root=client9 /export/root/client9' >> "
            "/etc/dfs/dfstab");
        vorn_test::must(std::string("platform-ctl remote ") + kRemoteHost + " " + kRemotePath);
        vorn_test::make_medium(std::string("/var/lib/testbed/remote/") + kRemoteHost + kRemotePath,
                               "--kvm --share");
        testbed::set_host(kRemoteHost, "10.0.0.50");
        ::setenv("LD_PRELOAD", OSS_ADD_KILL_PRELOAD, 1);
    }
    void TearDown() override {
        ::unsetenv("RKOSS_KILL_AT");
        ::unsetenv("LD_PRELOAD");
    }

    struct outcome {
        int result;
        bool killed;
        std::vector<Logged> log;
    };
    outcome add() {
        rk_oss service;
        rk_oss_init(&service);
        rk_parse_platform_spec(&service, "sparc.kel4u.Tembrel_10");
        rk_parse_media_path(&service, std::string(kRemoteHost) + ":" + kRemotePath);
        rk_mgmt_context context;
        rk_mgmt_context_init(&context);
        rk_mgmt_context_sethost(&context, "osserver");
        outcome o;
        o.result = rkossadd_jni(&service, &context);
        o.log = logged(*rk_mgmt_context_getlog(&context));
        o.killed = std::any_of(o.log.begin(), o.log.end(),
                               [](const Logged& l) { return l.code == RK_MSG_CHILD_SIGNALLED; });
        rk_mgmt_context_free(&context);
        rk_oss_free(&service, 1);
        return o;
    }

    // Kills the command at each point of the kind in turn until a run goes through; returns
    // the number of points tried, and adds up what was left and what was wrongly removed.
    int campaign(const std::string& kind) {
        const testbed::Tree before = testbed::tree_snapshot(kRoots);
        const std::multiset<std::string> mounts = mount_points();
        int tried = 0;
        for (int n = 1; n <= 300; ++n) {
            SCOPED_TRACE(kind + " " + std::to_string(n));
            ::setenv("RKOSS_KILL_AT", (kind + " " + std::to_string(n)).c_str(), 1);
            const outcome o = add();
            if (!o.killed) {
                EXPECT_EQ(o.result, 0) << ::testing::PrintToString(o.log);
                EXPECT_TRUE(testbed::exists("/export/root/clone/Tembrel_10/kel4u/var"));
                break;
            }
            ++tried;
            EXPECT_EQ(o.result, 1);
            for (const std::string& d : testbed::tree_diff(before, testbed::tree_snapshot(kRoots)))
                (d.starts_with("removed") ? wrong_removals : leftovers).push_back(d);
            const std::multiset<std::string> now = mount_points();
            for (const std::string& m : now)
                if (now.count(m) > mounts.count(m)) leftovers.push_back("mounted " + m);
            for (const std::string& m : mounts)
                if (now.count(m) < mounts.count(m)) wrong_removals.push_back("unmounted " + m);
            EXPECT_FALSE(testbed::exists("/tmp/os_service_mnt"));
            if (!leftovers.empty() || !wrong_removals.empty()) break;
        }
        ::unsetenv("RKOSS_KILL_AT");
        std::cout << "kill campaign (" << kind << "): phases tried " << tried << ", leftovers "
                  << leftovers.size() << ", wrong removals " << wrong_removals.size() << "\n";
        return tried;
    }
    std::vector<std::string> leftovers, wrong_removals;
};

TEST_F(OssAddKill, KilledAfterEveryRecordLeavesNothing) {
    EXPECT_GE(campaign("record"), 4);
    EXPECT_EQ(leftovers, std::vector<std::string>{});
    EXPECT_EQ(wrong_removals, std::vector<std::string>{});
}

TEST_F(OssAddKill, KilledWhileEachCommandRunsLeavesNothing) {
    EXPECT_GE(campaign("command"), 3);
    EXPECT_EQ(leftovers, std::vector<std::string>{});
    EXPECT_EQ(wrong_removals, std::vector<std::string>{});
}

TEST_F(OssAddKill, KilledDuringTheInstallationLeavesNothing) {
    EXPECT_GE(campaign("package"), 2);
    EXPECT_EQ(leftovers, std::vector<std::string>{});
    EXPECT_EQ(wrong_removals, std::vector<std::string>{});
}

}  // namespace
}  // namespace rkoss
