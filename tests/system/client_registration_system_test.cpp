// Registration of a diskless client on the simulated server: the shares of its private areas and
// of the OS service's trees, the host name in the share options, and the one summary of every
// path that failed.
#include <gtest/gtest.h>
#include <rkoss/client.h>
#include <rkoss/client_registration.h>
#include <rkoss/context.h>
#include <rkoss/message_codes.h>
#include <rkoss/sharing.h>
#include <testbed/fixture.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "log_entries.h"
#include "system/server_test_support.h"

namespace rkoss {
namespace {

using server_test::current_shares;
using server_test::platform_ctl;
using server_test::share_by_hand;
using test::logged;
using test::Logged;
using lines = std::vector<std::string>;

// Lets the tests list expected shares in any order before comparing them with current_shares().
lines sorted(lines l) {
    std::sort(l.begin(), l.end());
    return l;
}

// These are plain character pointers, which + cannot join, so the expected texts below wrap one
// operand in std::string.
constexpr const char* kRoot = "/export/root/client1";
constexpr const char* kSwap = "/export/swap/client1";
constexpr const char* kDump = "/export/dump/client1";
constexpr const char* kUsr = "/export/exec/Tembrel_10_sparc.all/usr";
constexpr const char* kKvm = "/export/exec/kvm/Tembrel_10_sparc.kel4u/usr/kvm";
constexpr const char* kShare = "/export/share/Tembrel_10";

// A server with all six directories present and a client that names each of them. A test then
// takes away a directory, changes a field or shares a path by hand to reach the case it is about.
class Registration : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        for (const char* dir : {kRoot, kSwap, kDump, kUsr, kKvm, kShare}) testbed::make_dir(dir);
        platform_ctl("daemon mountd start");
        platform_ctl("daemon nfsd start -a 16");
        rk_mgmt_context_init(&context);
        rk_mgmt_context_sethost(&context, "osserver");
        rkossclntinit(&client);
        client.host_name = "client1";
        client.ip_address = "10.0.0.11";
        // With NIS the host name goes into the share options unqualified, which is why the tests
        // expect plain client1 there.
        client.sysid.name_service = "NIS";
        client.root = kRoot;
        client.swap = kSwap;
        client.dump = kDump;
        client.usr_path = kUsr;
        client.kvm_path = kKvm;
        client.share_path = kShare;
        // Cleared last, so the journal holds only what the test itself causes.
        testbed::clear_journal();
    }
    void TearDown() override { rk_mgmt_context_free(&context); }
    rk_mgmt_context context;
    rk_oss_client client;
};

TEST_F(Registration, SharesThePrivateAreasToTheClientAndTheTreesReadOnly) {
    EXPECT_EQ(setup_server_info(&client, &context), 0);
    EXPECT_TRUE(context.log.entries.empty());
    // The three private areas name the client in both options: rw= limits writing to it, and root=
    // lets its root user act as root there. The operating system trees are shared ro, with no host
    // named.
    const std::string own = " rw=client1,root=client1";
    EXPECT_EQ(current_shares(), sorted({std::string(kDump) + own, kKvm + std::string(" ro"),
                                        std::string(kRoot) + own, kShare + std::string(" ro"),
                                        std::string(kSwap) + own, kUsr + std::string(" ro")}));
    const std::string dfstab = testbed::read_file(RK_DFSTAB);
    // Unlike the sorted list above, this pins the order in which the paths are handled: root,
    // swap, dump, then usr, kvm and share.
    EXPECT_EQ(dfstab, std::string("share -F nfs -o rw=client1,root=client1 ") + kRoot + "\n" +
                          "share -F nfs -o rw=client1,root=client1 " + kSwap + "\n" +
                          "share -F nfs -o rw=client1,root=client1 " + kDump + "\n" +
                          "share -F nfs -o ro " + kUsr + "\n" + "share -F nfs -o ro " + kKvm +
                          "\n" + "share -F nfs -o ro " + kShare + "\n");

    // A client without separate kvm and share trees, and without a dump area, passes over them
    // silently.
    rk_oss_client second = client;
    // The copy keeps usr_path, so the second registration also meets a tree that is already shared
    // read-only, and must accept it without a message.
    second.host_name = "client2";
    second.root = "/export/root/client2";
    testbed::make_dir("/export/root/client2");
    // An unset field and an empty one both mean that there is no such area; the four fields here
    // cover both forms.
    second.swap.reset();
    second.dump = "";
    second.kvm_path = "";
    second.share_path.reset();
    EXPECT_EQ(setup_server_info(&second, &context), 0);
    EXPECT_TRUE(context.log.entries.empty());
}

// With DNS, a name without a dot gets the configured domain: client1 and lab.example give
// client1.lab.example. A name that has a dot stays as it is. The service name is compared exactly,
// so lower-case dns leaves the name bare.
TEST_F(Registration, TheHostNameInTheOptionsIsQualifiedOnlyForDnsClientsWithoutADot) {
    testbed::set_host("c77.testbed.example", "10.0.0.77");
    const struct {
        const char* host;
        const char* ip;
        const char* name_service;
        const char* domain;
        const char* expected;
    } cases[] = {
        {"client1", "10.0.0.11", "DNS", "lab.example", "client1.lab.example"},
        {"client1.other", "10.0.0.11", "DNS", "lab.example", "client1.other"},
        {"client1", "10.0.0.11", "NIS", "lab.example", "client1"},
        {"client1", "10.0.0.11", "dns", "lab.example", "client1"},
        {"c77", "10.0.0.77", "DNS", nullptr, "c77.testbed.example"},
        {"c99", "10.0.0.99", "DNS", nullptr, "c99"},
        {"c99", "10.0.0.99", "DNS", "", "c99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + std::string(" ") + c.name_service);
        rk_oss_client x;
        rkossclntinit(&x);
        x.host_name = c.host;
        x.ip_address = c.ip;
        x.sysid.name_service = c.name_service;
        // A null domain leaves the field unset, which is a different input from the empty string
        // in the last case; both leave c99 unqualified.
        if (c.domain) x.sysid.domain_name = c.domain;
        // Each case shares the same root again with other options and must succeed. Private areas
        // therefore take the new options, while the read-only trees are refused when theirs
        // differ.
        x.root = kRoot;
        EXPECT_EQ(setup_server_info(&x, &context), 0);
        EXPECT_EQ(get_sharefs_ent(kRoot, &context.log),
                  std::string("rw=") + c.expected + ",root=" + c.expected);
        EXPECT_TRUE(context.log.entries.empty());
    }
}

// One failure does not stop the others: every path is tried, each failure is logged by itself, and
// the summary comes last.
TEST_F(Registration, EveryFailedPathIsListedInOneSummary) {
    for (const char* dir : {kRoot, kSwap, kDump}) testbed::remove_path(dir);
    EXPECT_EQ(setup_server_info(&client, &context), 1);
    const std::vector<Logged> got = logged(context.log);
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i].code, RK_MSG_SHARE_FAILED);
    // The summary has a single argument holding the failed paths in the order they were tried,
    // each ended by a newline.
    EXPECT_EQ(got[3], (Logged{RK_MSG_CLIENT_SHARE_FAILED,
                              "set_server_info",
                              {std::string(kRoot) + "\n" + kSwap + "\n" + kDump + "\n"}}));
    // The trees were tried all the same and stay shared.
    EXPECT_EQ(current_shares(), sorted({kKvm + std::string(" ro"), kShare + std::string(" ro"),
                                        kUsr + std::string(" ro")}));
}

// The existing options decide. Equal ones let the share run again, which is how the path gets into
// the boot table; different ones are kept, and the registration fails.
TEST_F(Registration, ATreeSharedReadOnlyIsSharedAgainButOneSharedWithOtherOptionsIsLeftAlone) {
    // Sharing by hand affects the running system only. The line in the table checked below comes
    // from the registration.
    share_by_hand("ro", kUsr);
    EXPECT_EQ(setup_server_info(&client, &context), 0);
    EXPECT_NE(testbed::read_file(RK_DFSTAB).find(std::string("share -F nfs -o ro ") + kUsr + "\n"),
              std::string::npos);

    context.log.entries.clear();
    // The first registration shared both trees ro, so these calls replace its options with
    // conflicting ones.
    share_by_hand("rw", kShare);
    share_by_hand("ro,nosuid", kKvm);
    // Taken after the first registration, so the table already has the lines of all six paths. The
    // second run must leave the text identical, with nothing added twice.
    const std::string dfstab = testbed::read_file(RK_DFSTAB);
    testbed::clear_journal();
    EXPECT_EQ(setup_server_info(&client, &context), 1);
    // A mismatch entry holds the path, the options found and the options wanted. No share was
    // attempted, so there is no RK_MSG_SHARE_FAILED, yet both paths still appear in the summary.
    EXPECT_EQ(logged(context.log),
              (std::vector<Logged>{
                  {RK_MSG_SHARE_OPTIONS_DIFFER, "match_share_opts", {kKvm, "ro,nosuid", "ro"}},
                  {RK_MSG_SHARE_OPTIONS_DIFFER, "match_share_opts", {kShare, "rw", "ro"}},
                  {RK_MSG_CLIENT_SHARE_FAILED,
                   "set_server_info",
                   {std::string(kKvm) + "\n" + kShare + "\n"}},
              }));
    const lines shares = current_shares();
    EXPECT_NE(std::find(shares.begin(), shares.end(), kShare + std::string(" rw")), shares.end());
    EXPECT_NE(std::find(shares.begin(), shares.end(), kKvm + std::string(" ro,nosuid")),
              shares.end());
    EXPECT_EQ(testbed::read_file(RK_DFSTAB), dfstab) << "the same lines written again";
    // The journal was cleared after the sharing by hand, so any line naming the share tree would
    // come from the registration.
    for (const std::string& line : testbed::journal_lines())
        EXPECT_EQ(line.find(kShare), std::string::npos) << line;
}

TEST_F(Registration, TheWindowSystemTreeIsSharedOfItsOwnOnlyWhenItIsAUfsFileSystemOfItsOwn) {
    const std::string glarn = std::string(kUsr) + "/glarn";
    const std::string glarn_line = "share -F nfs -o ro " + glarn + "\n";
    // For now a plain directory inside /usr, which the share of /usr already covers.
    testbed::make_dir(glarn);
    EXPECT_EQ(setup_server_info(&client, &context), 0);
    EXPECT_EQ(testbed::read_file(RK_DFSTAB).find(glarn), std::string::npos)
        << "same file system as /usr";

    platform_ctl("device /dev/dsk/c0t1d0s6 ufs");
    // An NFS share does not reach into another file system mounted below it. Once glarn is a mount
    // of its own, it needs its own share line.
    ASSERT_EQ(testbed::sh("/usr/sbin/mount -F ufs -o ro /dev/dsk/c0t1d0s6 " + glarn).status, 0);
    EXPECT_EQ(setup_server_info(&client, &context), 0);
    EXPECT_NE(testbed::read_file(RK_DFSTAB).find(glarn_line), std::string::npos);
    EXPECT_TRUE(context.log.entries.empty());

    // Shared with other options, it is kept and listed, without counting as a failure of its
    // own; here /usr fails beside it, refused for the shared sub-directory.
    testbed::sh("/usr/sbin/unshare -F nfs " + std::string(kUsr));
    // With /usr unshared and its sub-directory shared, the platform refuses to share the parent,
    // so this run meets two separate problems at once.
    share_by_hand("rw", glarn);
    EXPECT_EQ(setup_server_info(&client, &context), 1);
    const std::vector<Logged> got = logged(context.log);
    // The refusal, the undo of a share that was never made, the mismatch, the summary.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].code, RK_MSG_SUBDIR_SHARE_CONFLICT);
    EXPECT_EQ(got[1].code, RK_MSG_COMMAND_FAILED);
    EXPECT_EQ(got[2],
              (Logged{RK_MSG_SHARE_OPTIONS_DIFFER, "match_share_opts", {glarn, "rw", "ro"}}));
    // Both paths are in the summary, /usr for the refused share and glarn for its differing
    // options.
    EXPECT_EQ(got[3], (Logged{RK_MSG_CLIENT_SHARE_FAILED,
                              "set_server_info",
                              {std::string(kUsr) + "\n" + glarn + "\n"}}));
    EXPECT_EQ(get_sharefs_ent(glarn, &context.log), "rw");
}

// When /usr is refused for its options, the tree mounted below it is not looked at either,
// although as a ufs mount it would otherwise be shared. The log therefore names /usr alone.
TEST_F(Registration, AUsrTreeSharedReadWriteIsLeftAloneAndFailsTheRegistration) {
    share_by_hand("rw", kUsr);
    const std::string glarn = std::string(kUsr) + "/glarn";
    testbed::make_dir(glarn);
    platform_ctl("device /dev/dsk/c0t1d0s6 ufs");
    ASSERT_EQ(testbed::sh("/usr/sbin/mount -F ufs -o ro /dev/dsk/c0t1d0s6 " + glarn).status, 0);
    // Drops the share and mount commands of the preparation, which name /usr and would fail the
    // search below.
    testbed::clear_journal();
    EXPECT_EQ(setup_server_info(&client, &context), 1);
    EXPECT_EQ(logged(context.log),
              (std::vector<Logged>{
                  {RK_MSG_SHARE_OPTIONS_DIFFER, "match_share_opts", {kUsr, "rw", "ro"}},
                  {RK_MSG_CLIENT_SHARE_FAILED, "set_server_info", {std::string(kUsr) + "\n"}},
              }));
    EXPECT_EQ(get_sharefs_ent(kUsr, &context.log), "rw");
    // Neither /usr nor the window-system tree below it was shared or written at boot.
    for (const std::string& line : testbed::journal_lines())
        EXPECT_EQ(line.find(kUsr), std::string::npos) << line;
    EXPECT_EQ(testbed::read_file(RK_DFSTAB).find(kUsr), std::string::npos);
}

TEST_F(Registration, FailureListAndOptionCheck) {
    std::string list;
    // Each path is appended with a newline, while empty and null paths are passed over: the four
    // calls give two lines.
    collect_errors("/a", &list);
    collect_errors("", &list);
    collect_errors(nullptr, &list);
    collect_errors("/b", &list);
    EXPECT_EQ(list, "/a\n/b\n");

    rk_log log;
    // A result of 1 means that the share may go ahead, because the path is not shared or has the
    // same options. A result of 0 means that it is shared otherwise, and this is logged.
    EXPECT_EQ(match_share_opts(kUsr, "ro", &log), 1) << "not shared";
    share_by_hand("ro", kUsr);
    testbed::make_symlink(kUsr, "/export/usr-link");
    EXPECT_EQ(match_share_opts("/export/usr-link", "ro", &log), 1) << "by its real path";
    // The options must match as a whole; ro is not accepted as a part of ro,nosuid.
    EXPECT_EQ(match_share_opts(kUsr, "ro,nosuid", &log), 0);
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{
                  {RK_MSG_SHARE_OPTIONS_DIFFER, "match_share_opts", {kUsr, "ro", "ro,nosuid"}}}));
    // A share list that cannot be had lets the share go ahead.
    log.entries.clear();
    testbed::Fault f;
    f.program = RK_SHARE_CMD;
    f.status = 1;
    f.output = {"share: cannot list"};
    testbed::add_fault(f);
    // /usr is shared ro, so asking for rw would give 0 if the list could be read. The 1 therefore
    // comes from the failed listing, which is not logged either.
    EXPECT_EQ(match_share_opts(kUsr, "rw", &log), 1);
    EXPECT_TRUE(log.entries.empty());
}

}  // namespace
}  // namespace rkoss
