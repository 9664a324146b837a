// The whole client add on a simulated server (rkossdcadd): a client that can boot, and a failing
// share step that takes back everything the add made without a message of its own.
#include <rkoss/client_add.h>
#include <rkoss/message_codes.h>
#include <rkoss/sharing.h>

#include <algorithm>

#include "system/client_add_support.h"

namespace rkoss {
namespace {

using client_add_test::codes;
using client_add_test::install;
using client_add_test::kServerTrees;
using client_add_test::logged;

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

// What a failed add may leave of what it made: the shared boot directory and programs, the mode
// of the directory of the roots, and the boot-configuration tool's tables it made, empty again.
std::vector<std::string> left_after(const testbed::Tree& before,
                                    const std::vector<std::string>& roots) {
    std::vector<std::string> left;
    for (const std::string& line : testbed::tree_diff(before, testbed::tree_snapshot(roots)))
        if (!line.starts_with("added /tftpboot") &&
            line.find("/export/root:") == std::string::npos &&
            !line.starts_with("added /etc/ethers") && !line.starts_with("added /etc/bootparams") &&
            !line.starts_with("added /var/sadm/system/config_tftp (d"))
            left.push_back(line);
    return left;
}

TEST_F(WholeAdd, FailingBootToolFailsTheAddWithItsOutputAndTakesItBack) {
    install({client_add_test::kSpec});
    load_family();
    const std::string tool = "/usr/sadm/lib/wbem/config_tftp add client1 8:0:20:a:b:c kel4u";
    struct failure {
        std::vector<std::string> output;
        int status;
        std::string logged;
    };
    for (const failure& f :
         {failure{
              {"config_tftp: client1: unknown host"}, 1, "\nconfig_tftp: client1: unknown host\n"},
          failure{{}, 3, "exit status 3"}}) {
        SCOPED_TRACE(f.logged);
        rk_log_init(&log());
        rkossclntfree(&client);
        rkossclntinit(&client);
        request(&client, "client1", "10.0.0.11", client_add_test::kSpec);
        const std::vector<std::string> trees = client_add_test::server_trees_and_var();
        const testbed::Tree before = testbed::tree_snapshot(trees);
        testbed::Fault fault;
        fault.program = "config_tftp";
        fault.args = "^add ";
        fault.output = f.output;
        fault.status = f.status;
        const std::string id = testbed::add_fault(fault);
        EXPECT_EQ(rkossdcadd(&client, &context), 1);
        testbed::remove_fault(id);
        const auto tool_entry =
            std::find_if(log().entries.begin(), log().entries.end(), [](const rk_log_entry& e) {
                return e.msgcode == RK_MSG_COMMAND_FAILED && e.caller == "config_tftp";
            });
        ASSERT_NE(tool_entry, log().entries.end()) << ::testing::PrintToString(logged(log()));
        EXPECT_EQ(tool_entry->argv, (std::vector<std::optional<std::string>>{tool, f.logged}));
        EXPECT_FALSE(testbed::exists("/export/root/client1"));
        EXPECT_EQ(left_after(before, trees), std::vector<std::string>{});
    }
}

TEST_F(WholeAdd, SharedUsrThatFailsToBeSharedAgainIsPutBackAsItWas) {
    install({client_add_test::kSpec});
    load_family();
    // Another client mounts the service's /usr: shared read-only now and at boot, beside a
    // comment and a share of something else.
    const std::string usr = "/export/exec/Tembrel_10_sparc.all/usr";
    testbed::write_file("/etc/dfs/dfstab", "# shares\nshare -F nfs -o ro " + usr +
                                               "\nshare -F nfs -o rw /export/home\n");
    testbed::make_dir("/export/home");
    ASSERT_EQ(testbed::sh("/usr/sbin/share -F nfs -o ro " + usr).status, 0);
    const std::string table = testbed::read_file("/etc/dfs/dfstab");
    const std::vector<std::string> trees = client_add_test::server_trees_and_var();
    const testbed::Tree before = testbed::tree_snapshot(trees);
    testbed::Fault fault;
    fault.program = "/usr/sbin/share";
    fault.args = "-o ro " + usr + "$";
    fault.output = {"share_nfs: " + usr + ": Device busy"};
    fault.times = 1;
    testbed::add_fault(fault);
    EXPECT_EQ(rkossdcadd(&client, &context), 1);
    testbed::clear_faults();
    // Shared now as it was, and its boot line back in its place: no "#share" line.
    EXPECT_EQ(testbed::read_file("/etc/dfs/dfstab"), table);
    const std::string shares = testbed::sh("/usr/sbin/share").output;
    std::vector<sharefs_ent> listed;
    ASSERT_EQ(get_sharefs_ents(&listed, &log()), 0);
    EXPECT_NE(std::find(listed.begin(), listed.end(), sharefs_ent{usr, "ro"}), listed.end())
        << shares;
    EXPECT_EQ(shares.find("client1"), std::string::npos) << shares;
    EXPECT_EQ(left_after(before, trees), std::vector<std::string>{});
}

TEST_F(WholeAdd, SharedUsrIsJudgedByItsOwnListingLine) {
    install({client_add_test::kSpec});
    load_family();
    const std::string usr = "/export/exec/Tembrel_10_sparc.all/usr";
    // Shared with other options, the tree is left alone and the add fails.
    ASSERT_EQ(testbed::sh("/usr/sbin/share -F nfs -o rw " + usr).status, 0);
    EXPECT_EQ(rkossdcadd(&client, &context), 1);
    EXPECT_TRUE(std::any_of(log().entries.begin(), log().entries.end(), [&](const rk_log_entry& e) {
        return e.msgcode == RK_MSG_SHARE_OPTIONS_DIFFER &&
               e.argv == std::vector<std::optional<std::string>>{usr, "rw", "ro"};
    })) << ::testing::PrintToString(logged(log()));
    std::vector<sharefs_ent> listed;
    ASSERT_EQ(get_sharefs_ents(&listed, &log()), 0);
    EXPECT_EQ(listed, (std::vector<sharefs_ent>{{usr, "rw"}}));
    // A directory whose path only begins with the tree's is another directory.
    ASSERT_EQ(testbed::sh("/usr/sbin/unshare -F nfs " + usr).status, 0);
    testbed::make_dir(usr + "local");
    ASSERT_EQ(testbed::sh("/usr/sbin/share -F nfs -o rw " + usr + "local").status, 0);
    rkossclntfree(&client);
    rkossclntinit(&client);
    request(&client, "client1", "10.0.0.11", client_add_test::kSpec);
    rk_log_init(&log());
    EXPECT_EQ(rkossdcadd(&client, &context), 0) << ::testing::PrintToString(logged(log()));
}

TEST_F(WholeAdd, RollbackGoesOnPastTheFirstRemovalItWalks) {
    install({client_add_test::kSpec});
    load_family();
    // The boot programs' copy fails; the first thing taken back after the links is the boot
    // entry, and its removal fails: root and swap, walked after it, still go.
    testbed::Fault copy;
    copy.program = "cp";
    copy.args = "inetboot";
    testbed::add_fault(copy);
    testbed::Fault tool;
    tool.program = "config_tftp";
    tool.args = "^delete client1$";
    tool.output = {"config_tftp: /etc/bootparams: Read-only file system"};
    testbed::add_fault(tool);
    EXPECT_EQ(rkossdcadd(&client, &context), 1);
    EXPECT_TRUE(std::any_of(log().entries.begin(), log().entries.end(), [](const rk_log_entry& e) {
        return e.msgcode == RK_MSG_COMMAND_FAILED && e.caller == "config_tftp" &&
               e.argv.at(0) == "/usr/sadm/lib/wbem/config_tftp delete client1";
    })) << ::testing::PrintToString(codes(log()));
    EXPECT_FALSE(testbed::exists("/export/root/client1"));
    EXPECT_FALSE(testbed::exists("/export/swap/client1"));
    EXPECT_FALSE(testbed::exists("/tftpboot/0A00000B"));
}

TEST_F(WholeAdd, RootThatAppearsBeforeItIsMadeIsNeverTakenAsTheAdds) {
    install({client_add_test::kSpec});
    load_family();
    rk_add_observer observer;
    observer.before = [](const rk_add_step_info& step) {
        if (step.name == "root directory")
            testbed::write_file("/export/root/client1/etc/keep", "another's\n");
    };
    EXPECT_EQ(rk_dcadd_observed(&client, &context, &observer), 1);
    ASSERT_FALSE(log().entries.empty());
    EXPECT_EQ(log().entries.front().msgcode, RK_MSG_PATH_EXISTS);
    EXPECT_EQ(testbed::read_file("/export/root/client1/etc/keep"), "another's\n");
}

}  // namespace
}  // namespace rkoss
