// The whole client add on a simulated server (rkossdcadd): a client that can boot, and a failing
// share step that takes back everything the add made without a message of its own.
#include <rkoss/client_add.h>
#include <rkoss/message_codes.h>

#include <algorithm>

#include "system/client_add_support.h"

namespace rkoss {
namespace {

using client_add_test::codes;
using client_add_test::install;
using client_add_test::kServerTrees;

using WholeAdd = client_add_test::Server;

TEST_F(WholeAdd, ClientCanBoot) {
    install({client_add_test::kSpec});
    load_family();
    client.dump = "/export/dump/client1";
    ASSERT_EQ(rkossdcadd(&client, &context), 0) << ::testing::PrintToString(codes(log()));
    EXPECT_EQ(client.client_type, RK_CLIENT_DISKLESS);
    EXPECT_EQ(client.boot_file, "inetboot.kel4u.Tembrel_10");
    EXPECT_EQ(client.dump_mode, RK_DUMP_OWN_FILE);
    EXPECT_EQ(client.dump_size, 24);
    EXPECT_EQ(client.sysid.path, "/export/root/client1/etc/sysidcfg");
    EXPECT_TRUE(testbed::exists("/export/root/client1/etc/sysidcfg"));
    EXPECT_TRUE(testbed::exists("/export/dump/client1"));
    const std::string shares = testbed::sh("/usr/sbin/share").output;
    for (const char* path : {"/export/root/client1", "/export/swap/client1", "/export/dump/client1",
                             "/export/exec/Tembrel_10_sparc.all/usr"})
        EXPECT_NE(shares.find(path), std::string::npos) << path << "\n" << shares;
    EXPECT_NE(testbed::read_file("/etc/bootparams").find("client1\troot="), std::string::npos);
    for (const char* daemon : {"mountd", "nfsd", "in.rarpd", "rpc.bootparamd"})
        EXPECT_FALSE(testbed::find_processes(daemon).empty()) << daemon;
}

TEST_F(WholeAdd, FailingShareTakesBackEverythingWithoutMessagesOfItsOwn) {
    install({client_add_test::kSpec});
    load_family();
    client.root = "/export2/client1";
    const testbed::Tree before =
        testbed::tree_snapshot({"/export", "/export2", "/etc", "/tftpboot"});
    testbed::Fault f;
    f.program = "/usr/sbin/share";
    f.args = "/export/swap/client1$";
    f.output = {"share_nfs: /export/swap/client1: No such file or directory"};
    testbed::add_fault(f);
    EXPECT_EQ(rkossdcadd(&client, &context), 1);
    // The share's own failure and the registration's summary, and nothing of the rollback.
    ASSERT_FALSE(log().entries.empty());
    EXPECT_EQ(log().entries.front().msgcode, RK_MSG_CLIENT_SHARE_FAILED);
    EXPECT_EQ(log().entries.front().argv.at(0), "/export/swap/client1\n");
    for (const rk_log_entry& e : log().entries) EXPECT_NE(e.caller, "rkossdcadd") << e.msgcode;
    // Root, its link, swap, boot links, boot entry and the shares made are gone; only what all
    // clients share stays, and the boot-configuration tool's tables it made, empty again.
    std::vector<std::string> left;
    for (const std::string& line : testbed::tree_diff(
             before, testbed::tree_snapshot({"/export", "/export2", "/etc", "/tftpboot"})))
        if (!line.starts_with("added /tftpboot") &&
            line.find("/export/root:") == std::string::npos &&
            !line.starts_with("added /etc/ethers") && !line.starts_with("added /etc/bootparams"))
            left.push_back(line);
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(testbed::read_file("/etc/dfs/dfstab").find("client1"), std::string::npos);
    const std::vector<std::string> journal = testbed::journal_lines();
    EXPECT_TRUE(std::any_of(journal.begin(), journal.end(), [](const std::string& l) {
        return l.find("config_tftp delete client1") != std::string::npos;
    }));
}

TEST_F(WholeAdd, RollbackGoesOnPastARemovalThatFailsAndLogsIt) {
    install({client_add_test::kSpec});
    load_family();
    testbed::Fault copy;
    copy.program = "cp";
    copy.args = "inetboot";
    testbed::add_fault(copy);
    testbed::Fault rm;
    rm.program = "rm";
    rm.args = "^-rf /export/root/client1$";
    rm.output = {"rm: cannot remove '/export/root/client1': Device or resource busy"};
    testbed::add_fault(rm);
    EXPECT_EQ(rkossdcadd(&client, &context), 1);
    // What could not be removed is the newest entry, after the failing step's own.
    const std::vector<int> logged = codes(log());
    ASSERT_GE(logged.size(), 2u) << ::testing::PrintToString(logged);
    EXPECT_EQ(logged[0], RK_MSG_FILE_OPERATION_FAILED) << ::testing::PrintToString(logged);
    EXPECT_NE(std::find(logged.begin(), logged.end(), RK_MSG_BOOTFILE_COPY_FAILED), logged.end());
    EXPECT_EQ(log().entries.front().argv.at(0), "/usr/bin/rm -rf /export/root/client1");
    // It is a warning; the failing step's entry before it stays the operation's error.
    EXPECT_EQ(log().entries.front().severity, RK_SEVERITY_WARNING);
    EXPECT_EQ(log().entries.at(1).severity, RK_SEVERITY_INFO);
    EXPECT_EQ(rk_log_cause(&log()), &log().entries.at(1));
    // The rest went all the same.
    EXPECT_TRUE(testbed::exists("/export/root/client1"));
    EXPECT_FALSE(testbed::exists("/export/swap/client1"));
    EXPECT_FALSE(testbed::exists("/tftpboot/0A00000B"));
}

}  // namespace
}  // namespace rkoss
