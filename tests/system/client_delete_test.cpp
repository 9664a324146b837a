// Client delete on the simulated server: a client made by hand the way client add leaves it
// (boot-configuration entry, shares now and in dfstab, root tree, swap file, boot links) is
// removed with everything made for it, and requests that would remove something else are
// refused before anything changes.
#include <rkoss/client.h>
#include <rkoss/client_delete.h>
#include <rkoss/client_root.h>
#include <rkoss/install_library.h>
#include <rkoss/message_codes.h>
#include <sys/stat.h>
#include <testbed/fixture.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "log_entries.h"
#include "system/client_delete_support.h"
#include "system/vorn_test_support.h"

namespace rkoss {
namespace {

using test::logged;
using test::Logged;
using lines = std::vector<std::string>;

constexpr const char* kRoot = "/export/root/client1";
constexpr const char* kSwap = "/export/swap/client1";
constexpr const char* kBoot = "/tftpboot/inetboot.kel4u.Tembrel_10";
// client1 is 10.0.0.11.
constexpr const char* kLink = "/tftpboot/0A00000B";
// The name is the address written as eight hex digits: 10 is 0A, 0 is 00, 0 is 00 and 11 is 0B.
// This second link adds the platform in capitals after a dot.
constexpr const char* kPlatformLink = "/tftpboot/0A00000B.KEL4U";
constexpr const char* kTool = "/usr/sadm/lib/wbem/config_tftp";
// This path lies outside the trees in kWatched, so a snapshot comparison does not see it and a
// test has to check it by name.
constexpr const char* kToolRecord = "/var/sadm/system/config_tftp/client1";
// Trees that are compared before and after a request. Changes elsewhere, for example in /var, /tmp
// or /export2, do not show up in that comparison.
const std::vector<std::string> kWatched = {"/export", "/etc", "/tftpboot"};

// Runs setup commands that have to succeed. The fatal assertion returns from this helper only, so
// the calling test carries on with the failure recorded.
void shell(const std::string& commands) {
    const testbed::Result r = testbed::sh(commands);
    ASSERT_EQ(r.status, 0) << commands << "\n" << r.output;
}

// Gives the shares that are active now, as opposed to the lines kept in dfstab. A search for
// client1 in this text needs a trailing space, because /export/root/client10 begins with the same
// characters.
std::string shares() {
    return testbed::sh("/usr/sbin/share").output;
}

// Uses lstat, so a link is judged by itself and not by its target. A path that cannot be examined
// gives 0, which differs from the nonzero modes the tests expect.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each test starts from a request for client1 with the standard root and swap and no dump set
// here. client_ and log_ are inherited and are changed by every run, so a test that runs more than
// once resets the log in between.
class ClientDelete : public client_delete_test::Fixture {
  protected:
    void SetUp() override {
        client_delete_test::Fixture::SetUp();
        // A fatal failure in the inherited SetUp only leaves that function. Without this check the
        // request would be filled in on a server that was not set up.
        if (HasFatalFailure()) return;
        client_.host_name = "client1";
        client_.root = kRoot;
        client_.swap = kSwap;
    }

    // client1 as client add leaves it, with root at root, and client10 beside it.
    static void make_client(const std::string& root = kRoot) {
        // Only the root moves with the parameter. The swap file, the boot links and client10 stay
        // at their standard places, and a test that passes another root makes the link at kRoot
        // itself.
        testbed::write_file(root + "/etc/vfstab", "swap - /tmp tmpfs - yes -\n");
        testbed::write_file(root + "/etc/shadow", "root:x:::::::\n", 0400);
        testbed::make_dir(root + "/var/tmp", 01777);
        // The target is relative to the directory of the link, so it leads from var to etc inside
        // the same root.
        testbed::make_symlink("../etc/vfstab", root + "/var/vfstab");
        testbed::write_file(kSwap, std::string(4096, '\0'), 0600);
        // client10 has client1 as a prefix. Any step that matched names by their beginning would
        // take this root, its share or its dfstab line along.
        testbed::write_file("/export/root/client10/etc/vfstab", "keep\n");
        testbed::write_file(kBoot, "boot program", 0666);
        testbed::make_symlink("inetboot.kel4u.Tembrel_10", kLink);
        testbed::make_symlink("inetboot.kel4u.Tembrel_10", kPlatformLink);
        shell(std::string(kTool) + " add client1 02:00:0a:00:00:0b kel4u");
        // The active share of client10 also names client1 in its options here. A share therefore
        // has to be withdrawn by its path; picking it by the host in the options would hit the
        // wrong one.
        for (const std::string& path :
             {root, std::string(kSwap), std::string("/export/root/client10")})
            shell("/usr/sbin/share -F nfs -o rw=client1,root=client1 " + path);
        // The comment line and the client10 line have to survive each edit. The two client1 lines
        // end right after the path, which lets tests search for the path plus a newline.
        testbed::write_file(
            "/etc/dfs/dfstab",
            "# shares\n"
            "share -F nfs -o rw=client1,root=client1 " +
                root +
                "\n"
                "share -F nfs -o rw=client1,root=client1 " +
                kSwap +
                "\n"
                "share -F nfs -o rw=client10,root=client10 /export/root/client10\n");
        // Done last, so that the journal afterwards holds what the delete ran and not the tool and
        // share commands used above.
        testbed::clear_journal();
    }

    // Takes the code of the last log entry, or 0 when there is none, so a refusal that logged
    // nothing shows up as a mismatch and not as an access to an empty list.
    int first_code() const { return log_.entries.empty() ? 0 : log_.entries.back().msgcode; }
};

// Works by comparing whole tree snapshots. What should go is listed as ignored and checked by
// name, and any other difference fails the test without having to be foreseen.
TEST_F(ClientDelete, EverythingMadeForTheClientGoesAndNothingElse) {
    vorn_test::make_medium("/cdrom/m");
    // The service is installed with --clone so that a clone area exists beside the client roots;
    // its survival is checked after the delete.
    vorn_test::install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"}, "--clone");
    make_client();
    // An x86 client's links in /rplboot, beside the shared programs.
    testbed::write_file("/rplboot/glue.com", "shared");
    // These names carry the address in dotted form, unlike the hex names in /tftpboot. All three
    // links lead to the shared glue.com, so a removal that followed them would take the shared
    // program.
    for (const char* name : {"10.0.0.11.hw.com", "10.0.0.11.glue.com", "10.0.0.11.inetboot"})
        testbed::make_symlink("glue.com", std::string("/rplboot/") + name);
    testbed::clear_journal();
    const std::vector<std::string> watched = {"/export", "/etc", "/tftpboot", "/rplboot"};
    const testbed::Tree before = testbed::tree_snapshot(watched);
    ASSERT_EQ(run(), 0) << testing::PrintToString(logged(log_));
    EXPECT_EQ(logged(log_), std::vector<Logged>{});
    // The address ends up in the caller's client. It is the same value that the names 0A00000B and
    // 10.0.0.11.hw.com are built from.
    EXPECT_EQ(client_.ip_address, "10.0.0.11");
    // The comparison covers the order as well. The root is unshared before its tree is removed,
    // and the rm runs with its error output joined to its normal output. The swap file has no
    // command of its own in the journal, only its unshare.
    EXPECT_EQ(testbed::journal_lines(), (lines{std::string(kTool) + " delete client1",
                                               "/usr/sbin/unshare /export/root/client1",
                                               "(/usr/bin/rm -rf /export/root/client1) 2>&1",
                                               "/usr/sbin/unshare /export/swap/client1"}));

    // The only differences: the client's tree, swap, links, dfstab lines and tool record.
    // The clone area, the service and the shared boot programs are part of what stays.
    std::vector<std::string> ignored = {kRoot,
                                        kSwap,
                                        kLink,
                                        kPlatformLink,
                                        "/rplboot/10.0.0.11.hw.com",
                                        "/rplboot/10.0.0.11.glue.com",
                                        "/rplboot/10.0.0.11.inetboot",
                                        "/etc/dfs/dfstab",
                                        "/etc/dfs/sharetab",
                                        "/etc/ethers",
                                        "/etc/bootparams"};
    // The ignored paths are those that the delete has to change. Being ignored means that nothing
    // is proved about them here, so the checks below look at the links, the tables and the shares
    // one by one.
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(watched), ignored), lines{});
    EXPECT_EQ(testbed::sh("ls /rplboot").output, "glue.com\n");
    EXPECT_TRUE(testbed::exists("/export/root/clone/Tembrel_10/kel4u/etc/default/init"));
    for (const char* gone : {kRoot, kSwap, kLink, kPlatformLink, kToolRecord})
        EXPECT_FALSE(testbed::exists(gone)) << gone;
    EXPECT_EQ(testbed::read_file(kBoot), "boot program");
    // The whole text is compared, so the comment and the client10 line must be kept exactly and no
    // blank line may be left where the two client1 lines were.
    EXPECT_EQ(testbed::read_file("/etc/dfs/dfstab"),
              "# shares\n"
              "share -F nfs -o rw=client10,root=client10 /export/root/client10\n");
    const std::string now = shares();
    // The trailing space ends the path. Without it the share of /export/root/client10, which has
    // to stay, would match too.
    EXPECT_EQ(now.find("/export/root/client1 "), std::string::npos) << now;
    EXPECT_EQ(now.find(kSwap), std::string::npos) << now;
    EXPECT_NE(now.find("/export/root/client10"), std::string::npos) << now;
    // The newline keeps a longer name that starts with client1 from matching.
    EXPECT_EQ(testbed::read_file("/etc/ethers").find("client1\n"), std::string::npos);

    // A second delete finds the root gone, removes nothing more and succeeds.
    testbed::clear_journal();
    const testbed::Tree after = testbed::tree_snapshot(kWatched);
    // The old log is released before it is initialised again, so the second run starts with an
    // empty one.
    rk_log_delete(&log_);
    rk_log_init(&log_);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(testbed::tree_diff(after, testbed::tree_snapshot(kWatched)), lines{});
    // Other commands may run again on a second delete. What must not appear is a recursive removal
    // for a root that is no longer there.
    for (const std::string& line : testbed::journal_lines())
        EXPECT_EQ(line.find("rm -rf"), std::string::npos) << line;
}

TEST_F(ClientDelete, RootAlreadyGoneStillRemovesSwapAndLinks) {
    make_client();
    testbed::remove_path(kRoot);
    // The answer comes as a value; the log only carries the code, without an entry.
    int absent = 0;
    // The return value says whether the root may be removed, and absent says whether it is
    // missing. A missing root is no refusal, so the result is 0 with absent set to 1.
    EXPECT_EQ(is_removable_root(kRoot, &log_, &absent), 0);
    EXPECT_EQ(absent, 1);
    EXPECT_EQ(rk_log_get_msgcode(&log_), RK_MSG_ROOT_STAT_FAILED);
    EXPECT_TRUE(log_.entries.empty());
    // absent still holds 1 from the call above. Getting 0 shows that the function also writes it
    // for a root that exists.
    EXPECT_EQ(is_removable_root("/export/root/client10", &log_, &absent), 0);
    EXPECT_EQ(absent, 0);
    // The missing root must not end the run early, since the swap file, the links and the dfstab
    // line are still there to be removed.
    EXPECT_EQ(run(), 0);
    for (const std::string& line : testbed::journal_lines())
        EXPECT_EQ(line.find("rm -rf"), std::string::npos) << line;
    for (const char* gone : {kSwap, kLink, kPlatformLink}) EXPECT_FALSE(testbed::exists(gone));
    // The dfstab line ends with the root path, so adding the newline finds client1 but not
    // client10.
    EXPECT_EQ(testbed::read_file("/etc/dfs/dfstab").find(kRoot + std::string("\n")),
              std::string::npos);
}

TEST_F(ClientDelete, RootElsewhereGoesWithItsLink) {
    testbed::make_dir("/export2", 0755);
    make_client("/export2/client1");
    testbed::make_symlink("/export2/client1", kRoot);
    // The trailing slash is part of the test: the delete strips it and leaves the shortened path
    // in the caller's client.
    client_.root = "/export2/client1/";
    ASSERT_EQ(run(), 0) << testing::PrintToString(logged(log_));
    EXPECT_EQ(client_.root, "/export2/client1");
    EXPECT_FALSE(testbed::exists("/export2/client1"));
    EXPECT_FALSE(testbed::exists(kRoot));
    // Only the client's directory goes. Its parent has to remain with the mode it was given.
    EXPECT_EQ(mode_of("/export2"), 0755u);
    EXPECT_EQ(testbed::read_file("/etc/dfs/dfstab").find("/export2/client1"), std::string::npos);
}

// The real root is in /export2, so the delete expects a link at the standard place. A directory or
// file found there may belong to something else, and the whole request has to stop before the
// first command.
TEST_F(ClientDelete, NoLinkAtTheStandardRootStopsTheDelete) {
    testbed::make_dir("/export2", 0755);
    make_client("/export2/client1");
    client_.root = "/export2/client1";
    for (bool directory : {true, false}) {
        SCOPED_TRACE(directory ? "a directory" : "a file");
        // Clears what the previous pass left, because the second pass needs a plain file where the
        // first one made a directory.
        testbed::remove_path(kRoot);
        if (directory)
            testbed::write_file(std::string(kRoot) + "/etc/vfstab", "another root\n");
        else
            testbed::write_file(kRoot, "data\n");
        // Taken after this pass has placed its obstacle, so that the obstacle itself counts as
        // something that must not change.
        const testbed::Tree before = testbed::tree_snapshot(kWatched);
        testbed::clear_journal();
        rk_log_delete(&log_);
        rk_log_init(&log_);
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(first_code(), RK_MSG_ROOT_LINK_REMOVE_FAILED);
        EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kWatched)), lines{});
        // An empty journal shows that the check comes before the boot tool, the unshare and the
        // rm, not merely before the removal.
        EXPECT_EQ(testbed::journal_lines(), lines{});
        // The link routine itself never removes what is not a link either.
        rk_log log;
        rk_log_init(&log);
        EXPECT_EQ(rk_remove_clnt_root_link("/export2/client1", "client1", &log), 1);
        EXPECT_TRUE(testbed::exists(kRoot));
        rk_log_delete(&log);
    }
}

// Roots, swap and dump paths that would take something else along, and requests that cannot
// be checked: nothing runs and nothing changes.
TEST_F(ClientDelete, RefusedRequestsChangeNothing) {
    vorn_test::make_medium("/cdrom/m");
    vorn_test::install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"});
    make_client();
    testbed::make_dir("/export/root/client1/mnt", 0755);
    testbed::make_dir("/export/root/client2", 0755);
    testbed::make_dir("/export/root/client2/proc", 0755);
    testbed::make_dir("/export/swap/client1dir", 0755);
    // This mount makes the otherwise valid root of client1 unfit for removal: a recursive rm would
    // go on into /export/exec through it.
    shell("/usr/sbin/mount -F lofs /export/exec /export/root/client1/mnt");
    // Later rows use the root of client2 with a bad swap or dump path. They expect the swap or
    // dump code although this mount lies below that root.
    shell("/usr/sbin/mount -F lofs /export/exec /export/root/client2/proc");
    testbed::clear_journal();

    // The columns are host, root, swap, dump and the expected code, with a null for a value that
    // is left out. Paths with dots matter by where they lead: /export/root/../../usr is /usr, and
    // /export/swap/../../etc/shadow is /etc/shadow.
    const std::vector<client_delete_test::refused_request> cases = {
        {"client1", "/export/root", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client1", "/export/root/", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client1", "/export/swap", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client1", "/export/Tembrel_10", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client1", "/export/Tembrel_10/var/sadm", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client1", "/usr/lib", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client1", "/export/root/../../usr", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client1", "/export/root/clone/Tembrel_10", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        // A mounted file system below the root, or at it.
        {"client1", kRoot, nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client2", "/export/root/client2/proc", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client1", nullptr, nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client1", "", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client1", "export/root/client1", nullptr, nullptr, RK_MSG_ROOT_PATH_RELATIVE},
        {"client1", "/client1", nullptr, nullptr, RK_MSG_ROOT_PATH_TOO_SHORT},
        {"client1", "/export/root/client1&", nullptr, nullptr, RK_MSG_VALUE_REFUSED},
        {"client1", "/export/root/client 1", nullptr, nullptr, RK_MSG_VALUE_REFUSED},
        {"client2", "/export/root/client2", "/etc/shadow", nullptr, RK_MSG_SWAP_PATH_EMPTY},
        {"client2", "/export/root/client2", "/export/swap/../../etc/shadow", nullptr,
         RK_MSG_SWAP_PATH_EMPTY},
        {"client2", "/export/root/client2", "/export/swap", nullptr, RK_MSG_SWAP_PATH_EMPTY},
        {"client2", "/export/root/client2", "swap/client1", nullptr, RK_MSG_SWAP_PATH_RELATIVE},
        {"client2", "/export/root/client2", "/swap", nullptr, RK_MSG_SWAP_PATH_TOO_SHORT},
        {"client2", "/export/root/client2", "/export/swap/client1;", nullptr, RK_MSG_VALUE_REFUSED},
        {"client2", "/export/root/client2", nullptr, "/etc/passwd", RK_MSG_DUMP_PATH_EMPTY},
        {"client2", "/export/root/client2", nullptr, "dump", RK_MSG_DUMP_PATH_RELATIVE},
        {"client2", "/export/root/client2", nullptr, "/dump", RK_MSG_DUMP_PATH_TOO_SHORT},
        {"client2", "/export/root/client2", nullptr, "/export/dump/$x", RK_MSG_VALUE_REFUSED},
        {"nosuchhost", "/export/root/nosuchhost", nullptr, nullptr, RK_MSG_CLIENT_UNRESOLVED},
        {"client1;", "/export/root/client2", nullptr, nullptr, RK_MSG_INVALID_CLIENT_HOST},
    };
    // One snapshot covers the whole batch, so a change made by any of the requests is found at the
    // end. Active shares are covered as well, since the sharetab lies in /etc.
    const testbed::Tree before = testbed::tree_snapshot(kWatched);
    client_delete_test::expect_each_refused(cases);
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kWatched)), lines{});
}

// The protected tree is checked where the share is already withdrawn, as before; the root
// stays.
TEST_F(ClientDelete, RootInTheProtectedTreeStays) {
    testbed::write_file("/x/y/export/exec/kvm/zz/file", "kept\n");
    // The host name has to resolve, or the request would be refused for that reason and never
    // reach the check this test is about.
    testbed::set_host("client9", "10.0.0.99");
    client_.host_name = "client9";
    client_.root = "/x/y/export/exec/kvm/zz";
    // SetUp filled in the swap file of client1, which has no part in a request for client9.
    client_.swap.reset();
    EXPECT_EQ(run(), 1);
    ASSERT_FALSE(log_.entries.empty());
    // Looks at the first entry, so later steps may add entries of their own.
    EXPECT_EQ(log_.entries.front().msgcode, RK_MSG_ROOT_PATH_INVALID);
    EXPECT_EQ(testbed::read_file("/x/y/export/exec/kvm/zz/file"), "kept\n");
    for (const std::string& line : testbed::journal_lines())
        EXPECT_EQ(line.find("rm -rf"), std::string::npos) << line;
}

TEST_F(ClientDelete, SwapOrDumpThatIsNoFileIsLeft) {
    make_client();
    testbed::make_dir("/export/dump/client1/keep", 0755);
    // The boot parameters name the client's dump area once it exists.
    shell(std::string(kTool) + " modify client1");
    testbed::clear_journal();
    client_.dump = "/export/dump/client1";
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(testbed::exists(kSwap));
    EXPECT_TRUE(testbed::exists("/export/dump/client1/keep"));
    const std::vector<Logged> all = logged(log_);
    EXPECT_NE(std::find(all.begin(), all.end(),
                        Logged{RK_MSG_FILE_OPERATION_FAILED,
                               "rkossdcdel",
                               {"unlink(\"/export/dump/client1\")",
                                "not a regular file or symbolic link; left in place"}}),
              all.end())
        << testing::PrintToString(all);

    // A swap path that is a link: the link goes, what it leads to stays.
    testbed::write_file("/export/swap/real", "data");
    testbed::make_symlink("real", kSwap);
    shell(std::string(kTool) + " add client1 02:00:0a:00:00:0b kel4u");
    rk_log_delete(&log_);
    rk_log_init(&log_);
    client_.dump.reset();
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(testbed::exists(kSwap));
    EXPECT_EQ(testbed::read_file("/export/swap/real"), "data");
}

TEST_F(ClientDelete, RemovalThatLeavesTheRootFails) {
    make_client();
    // The fault stands in for the real rm. The pattern is anchored at both ends, so only the
    // removal of exactly this root is caught, and the tree stays because nothing is removed.
    testbed::Fault f;
    f.program = "rm";
    f.args = "^-rf /export/root/client1$";
    f.output = {"rm: cannot remove '/export/root/client1/var': Device busy"};
    testbed::add_fault(f);
    EXPECT_EQ(run(), 1);
    const std::string command = "/usr/bin/rm -rf /export/root/client1";
    const std::vector<Logged> all = logged(log_);
    // Has to be fatal: the next check counts back two entries from the end, which would be out of
    // range in a shorter log.
    ASSERT_GE(all.size(), 2u) << testing::PrintToString(all);
    // The inner step logs what rm printed, then the caller adds its own entry, with File exists as
    // the reason because the root is still there.
    EXPECT_EQ(all[all.size() - 2],
              (Logged{RK_MSG_FILE_OPERATION_FAILED,
                      "do_remove",
                      {command, "rm: cannot remove '/export/root/client1/var': Device busy"}}));
    EXPECT_EQ(all.back(),
              (Logged{RK_MSG_FILE_OPERATION_FAILED, "rkossdcdel", {command, "File exists"}}));
    EXPECT_TRUE(testbed::exists(kRoot));
}

TEST_F(ClientDelete, ShareTableKeepsItsModeAndOwner) {
    make_client();
    // A mode and owner that a newly created file would not get by default, so replacing the table
    // without carrying them over would be noticed.
    shell("chmod 0640 /etc/dfs/dfstab && chown 1:2 /etc/dfs/dfstab");
    EXPECT_EQ(rm_clnt_share(kRoot, &log_), 0);
    struct stat st {};
    ASSERT_EQ(::stat("/etc/dfs/dfstab", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1u);
    EXPECT_EQ(st.st_gid, 2u);
    EXPECT_EQ(testbed::read_file("/etc/dfs/dfstab"),
              "# shares\n"
              "share -F nfs -o rw=client1,root=client1 /export/swap/client1\n"
              "share -F nfs -o rw=client10,root=client10 /export/root/client10\n");
    // Nothing left in /tmp by the edit; a table that cannot be rewritten stays as it is.
    EXPECT_EQ(testbed::sh("ls -A /tmp | grep -c dfstab").output, "0\n");
    // Mounting the directory read-only over itself makes writing fail even for root, which file
    // permissions would not do.
    shell("/usr/sbin/mount -F lofs -o ro /etc/dfs /etc/dfs");
    const std::string kept = testbed::read_file("/etc/dfs/dfstab");
    EXPECT_EQ(rm_clnt_share(kSwap, &log_), 1);
    EXPECT_EQ(testbed::read_file("/etc/dfs/dfstab"), kept);
    ASSERT_FALSE(log_.entries.empty());
    EXPECT_EQ(log_.entries.back().msgcode, RK_MSG_TABLE_UPDATE_FAILED);
    // The entry carries rm_clnt_shares as its caller, which is not the name of the function called
    // above.
    EXPECT_EQ(log_.entries.back().caller, "rm_clnt_shares");
}

// The request names paths below /export, while the shares and the dfstab lines hold the real paths
// below /data/export. The delete has to resolve the link to find them.
TEST_F(ClientDelete, RootThroughALinkedExportLosesItsResolvedShare) {
    testbed::make_dir("/data", 0755);
    shell("mkdir -p /data/export/root /data/export/swap");
    testbed::make_symlink("/data/export", "/export");
    make_client();
    // Sharing records the real path.
    testbed::write_file("/etc/dfs/dfstab",
                        "share -F nfs -o rw=client1,root=client1 /data/export/root/client1\n"
                        "share -F nfs -o rw=client1,root=client1 /data/export/swap/client1\n");
    // Makes sure that sharing did record the real path; otherwise the check after the delete would
    // pass without proving anything.
    ASSERT_NE(shares().find("/data/export/root/client1"), std::string::npos);
    ASSERT_EQ(run(), 0) << testing::PrintToString(logged(log_));
    EXPECT_EQ(shares().find("/data/export/root/client1 "), std::string::npos) << shares();
    // The table was overwritten above with just the two client1 lines, so removing both by their
    // real paths leaves it empty.
    EXPECT_EQ(testbed::read_file("/etc/dfs/dfstab"), "");
    EXPECT_FALSE(testbed::exists("/data/export/root/client1"));

    // The real place of /export itself is no client root.
    testbed::clear_journal();
    const testbed::Tree before = testbed::tree_snapshot({"/data", "/etc", "/tftpboot"});
    // Both directories hold the roots of other clients. They are written without /export at the
    // start, so a check on the text alone would not recognise them.
    for (const char* root : {"/data/export", "/data/export/root"}) {
        rk_log_delete(&log_);
        rk_log_init(&log_);
        client_.root = root;
        EXPECT_EQ(run(), 1) << root;
        EXPECT_EQ(first_code(), RK_MSG_ROOT_PATH_INVALID) << root;
    }
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/data", "/etc", "/tftpboot"})),
              lines{});
    EXPECT_EQ(testbed::journal_lines(), lines{});
}

// The loop prints 20000 lines, about 209 kB, which is more than a pipe usually holds. The command
// can only finish if the reader goes on to the end, even though just the first line is kept for
// the log.
TEST_F(ClientDelete, RemovalReadsAllTheCommandPrints) {
    // The marker is made only when the loop before it was not cut short by a closed pipe.
    EXPECT_EQ(do_remove("i=0; while [ $i -lt 20000 ]; do echo line $i; i=$((i+1)); done && "
                        ": > /tmp/finished",
                        &log_),
              0);
    EXPECT_TRUE(testbed::exists("/tmp/finished"));
    // The command succeeded but printed something, which gives one log entry and still a result of
    // 0.
    ASSERT_EQ(log_.entries.size(), 1u);
    EXPECT_EQ(log_.entries.front().argv.at(1), "line 0");
}

}  // namespace
}  // namespace rkoss
