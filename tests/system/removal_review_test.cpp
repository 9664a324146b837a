// Removals run as root, tried with inputs that would lead them outside what the request owns:
// areas reached through links, names that leave their directory, other clients' areas. Each
// attempt either is refused before any command runs and with the server unchanged, or removes
// only what belongs to the request. A delete that fails at any of its commands leaves the server
// as it was, but for the steps that come before the failing one.
#include <rkoss/autoclient.h>
#include <rkoss/client.h>
#include <rkoss/client_delete.h>
#include <rkoss/clone_area.h>
#include <rkoss/install_library.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/message_codes.h>
#include <rkoss/oss_delete.h>
#include <rkoss/wrappers.h>
#include <sys/stat.h>
#include <testbed/fixture.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log_entries.h"
#include "system/client_add_support.h"
#include "system/client_delete_support.h"
#include "system/vorn_test_support.h"

namespace rkoss {
namespace {

using test::logged;
using lines = std::vector<std::string>;

const std::vector<std::string> kWatched = {"/export", "/etc", "/tftpboot"};
constexpr const char* kTool = "/usr/sadm/lib/wbem/config_tftp";

void shell(const std::string& commands) {
    const testbed::Result r = testbed::sh(commands);
    ASSERT_EQ(r.status, 0) << commands << "\n" << r.output;
}

std::string shares() {
    return testbed::sh("/usr/sbin/share").output;
}

class DeleteReview : public client_delete_test::Fixture {
  protected:
    void SetUp() override {
        client_delete_test::Fixture::SetUp();
        if (HasFatalFailure()) return;
        testbed::set_host("client3", "10.0.0.13");
        testbed::set_host("client10", "10.0.0.20");
    }

    // client10 as client add leaves it: its root and swap, shared now and at boot.
    static void make_neighbour() {
        testbed::write_file("/export/root/client10/etc/vfstab", "keep\n");
        testbed::write_file("/export/swap/client10", std::string(512, '\0'), 0600);
        shell("/usr/sbin/share -F nfs -o rw=client10,root=client10 /export/root/client10");
        testbed::write_file("/etc/dfs/dfstab",
                            "share -F nfs -o rw=client10,root=client10 /export/root/client10\n");
    }

    void request(const char* host, const char* root, const char* swap = nullptr,
                 const char* dump = nullptr) {
        rkossclntfree(&client_);
        rkossclntinit(&client_);
        client_.host_name = host;
        if (root) client_.root = root;
        if (swap) client_.swap = swap;
        if (dump) client_.dump = dump;
        client_.oss.platform = "kel4u";
        rk_log_delete(&log_);
        rk_log_init(&log_);
    }

    int first_code() const { return log_.entries.empty() ? 0 : log_.entries.front().msgcode; }
};

// Areas whose real place lies outside the client's, through a link in the path or at its end,
// and spellings that name a server area; each is refused before the boot tool or any share
// command runs.
TEST_F(DeleteReview, AreasLeadingOutsideTheClientAreRefusedBeforeAnythingRuns) {
    vorn_test::make_medium("/cdrom/m");
    vorn_test::install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"}, "--clone");
    make_neighbour();
    testbed::make_dir("/export/root", 0755);
    testbed::make_dir("/export/swap", 0755);
    testbed::make_dir("/export/dump", 0755);
    testbed::make_symlink("/", "/export/root/client3");
    testbed::make_symlink("/etc", "/export/root/etclink");
    testbed::make_symlink("/etc", "/export/swap/etclink");
    testbed::make_symlink("/etc", "/export/dump/etclink");
    testbed::make_symlink("/export/Tembrel_10", "/export/root/svclink");
    testbed::make_symlink("/export/root/clone", "/export/root/clonelink");
    testbed::make_symlink("/export", "/export/root/exportlink");
    // client10 is a client of the boot-configuration tool: its areas are in the boot parameters.
    shell(std::string(kTool) + " add client10 02:00:0a:00:00:14 kel4u");
    ASSERT_NE(testbed::read_file("/etc/bootparams").find("root="), std::string::npos);
    testbed::clear_journal();

    const std::vector<client_delete_test::refused_request> cases = {
        // The root is a link to "/".
        {"client3", "/export/root/client3", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client3", "/export/root/client3/", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        // A link inside the root's path.
        {"client3", "/export/root/etclink/default", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client3", "/export/root/svclink", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client3", "/export/root/clonelink/Tembrel_10", nullptr, nullptr,
         RK_MSG_ROOT_PATH_INVALID},
        {"client3", "/export/root/exportlink/root", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        // Repeated and trailing "/" still name the server's areas.
        {"client3", "//export//root//", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client3", "/export/./root", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client3", "///", nullptr, nullptr, RK_MSG_ROOT_PATH_TOO_SHORT},
        {"client3", "/tftpboot/", nullptr, nullptr, RK_MSG_ROOT_PATH_TOO_SHORT},
        {"client3", "/export/root/client3~/..", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        // Shell words in the root.
        {"client3", "/export/root/c3;rm", nullptr, nullptr, RK_MSG_VALUE_REFUSED},
        {"client3", "/export/root/*", nullptr, nullptr, RK_MSG_VALUE_REFUSED},
        {"client3", "/export/root/c\n3", nullptr, nullptr, RK_MSG_VALUE_REFUSED},
        // Swap and dump files reached through a link in their directory.
        {"client10", "/export/root/client10", "/export/swap/etclink/shadow", nullptr,
         RK_MSG_SWAP_PATH_EMPTY},
        {"client10", "/export/root/client10", nullptr, "/export/dump/etclink/passwd",
         RK_MSG_DUMP_PATH_EMPTY},
        {"client10", "/export/root/client10", "/export/root/etclink/shadow", nullptr,
         RK_MSG_SWAP_PATH_EMPTY},
        {"client10", "/export/root/client10", "//etc//shadow", nullptr, RK_MSG_SWAP_PATH_EMPTY},
        // Another client's areas, or a tree that holds one.
        {"client3", "/export/root/client10", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client3", "/export/root/client10/etc", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client3", "/export/root/c3", "/export/swap/client10", nullptr, RK_MSG_SWAP_PATH_EMPTY},
        {"client3", "/export/root/c3", nullptr, "/export/swap/client10", RK_MSG_DUMP_PATH_EMPTY},
        // A host name that is no name.
        {"../client3", "/export/root/client3", nullptr, nullptr, RK_MSG_INVALID_CLIENT_HOST},
        {"", "/export/root/client3", nullptr, nullptr, RK_MSG_INVALID_CLIENT_HOST},
    };
    const testbed::Tree before = testbed::tree_snapshot(kWatched);
    const std::string shared_before = shares();
    client_delete_test::expect_each_refused(cases);
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kWatched)), lines{});
    EXPECT_EQ(shares(), shared_before);
    EXPECT_TRUE(testbed::exists("/etc/shadow"));
}

// Areas that are links themselves, of a host the server has no records of: the links lead to
// another client's root and swap and to a server file, and the delete is refused with nothing
// changed and nothing withdrawn.
TEST_F(DeleteReview, AreasThatAreLinksOfAnUnknownClientAreRefused) {
    make_neighbour();
    const std::string shadow = testbed::read_file("/etc/shadow");
    testbed::make_symlink("/export/root/client10", "/export/root/client3");
    testbed::make_symlink("/etc/shadow", "/export/swap/client3");
    testbed::make_symlink("/export/swap/client10", "/export/dump/client3");
    testbed::clear_journal();
    const testbed::Tree before = testbed::tree_snapshot(kWatched);
    const std::string shared_before = shares();

    const std::vector<client_delete_test::refused_request> cases = {
        {"client3", "/export/root/client3", nullptr, nullptr, RK_MSG_ROOT_PATH_INVALID},
        {"client3", "/export/root/c3", "/export/swap/client3", nullptr, RK_MSG_SWAP_PATH_EMPTY},
        {"client3", "/export/root/c3", nullptr, "/export/dump/client3", RK_MSG_DUMP_PATH_EMPTY},
    };
    client_delete_test::expect_each_refused(cases);
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kWatched)), lines{});
    EXPECT_EQ(shares(), shared_before);
    EXPECT_EQ(testbed::read_file("/etc/dfs/dfstab"),
              "share -F nfs -o rw=client10,root=client10 /export/root/client10\n");
    EXPECT_EQ(testbed::read_file("/etc/shadow"), shadow);
}

// The delete of client1 fails at each command it runs in turn; the server keeps everything but
// what the steps before the failure took: the boot tool's entry and the withdrawn shares come
// first, the root, the swap file and the boot links only after the root's removal.
TEST_F(DeleteReview, EachFailingCommandLeavesWhatTheLaterStepsWouldRemove) {
    const auto make_client1 = [] {
        testbed::write_file("/export/root/client1/etc/vfstab", "swap - /tmp tmpfs - yes -\n");
        testbed::write_file("/export/swap/client1", std::string(512, '\0'), 0600);
        testbed::write_file("/tftpboot/inetboot.kel4u.Tembrel_10", "boot program", 0644);
        testbed::make_symlink("inetboot.kel4u.Tembrel_10", "/tftpboot/0A00000B");
        testbed::make_symlink("inetboot.kel4u.Tembrel_10", "/tftpboot/0A00000B.KEL4U");
        shell(std::string(kTool) + " add client1 02:00:0a:00:00:0b kel4u");
        shell("/usr/sbin/share -F nfs -o rw=client1,root=client1 /export/root/client1");
        shell("/usr/sbin/share -F nfs -o rw=client1,root=client1 /export/swap/client1");
        testbed::write_file("/etc/dfs/dfstab",
                            "share -F nfs -o rw=client1,root=client1 /export/root/client1\n"
                            "share -F nfs -o rw=client1,root=client1 /export/swap/client1\n"
                            "share -F nfs -o rw=client10,root=client10 /export/root/client10\n");
        testbed::clear_journal();
    };
    const auto undo_client1 = [] {
        testbed::clear_faults();
        testbed::sh(std::string(kTool) +
                    " delete client1; /usr/sbin/unshare /export/root/client1;"
                    " /usr/sbin/unshare /export/swap/client1;"
                    " rm -rf /export/root/client1 /export/swap/client1"
                    " /tftpboot/0A00000B /tftpboot/0A00000B.KEL4U");
    };
    make_neighbour();
    const std::string dfstab10 = testbed::read_file("/etc/dfs/dfstab");

    // The commands of a delete that succeeds are the fault points.
    make_client1();
    request("client1", "/export/root/client1", "/export/swap/client1");
    ASSERT_EQ(run(), 0) << testing::PrintToString(logged(log_));
    const lines points = testbed::journal_lines();
    ASSERT_EQ(points.size(), 4u) << testing::PrintToString(points);
    undo_client1();

    // What a failure at each point may have changed: the tool's record and the share tables
    // (already in effect before the root goes), and when the delete goes on, the client's areas.
    const lines early = {"/etc/dfs", "/var/sadm/system/config_tftp", "/etc/bootparams",
                         "/etc/ethers"};
    for (const std::string& point : points) {
        SCOPED_TRACE(point);
        testbed::write_file("/etc/dfs/dfstab", dfstab10);
        make_client1();
        const testbed::Tree before = testbed::tree_snapshot(kWatched);
        const std::string program =
            point.starts_with("(") ? "rm" : point.substr(0, point.find(' '));
        testbed::add_fault(
            {.program = program, .args = "client1", .output = {"faulted"}, .to_stderr = true});
        request("client1", "/export/root/client1", "/export/swap/client1");
        const int result = run();
        testbed::clear_faults();
        const lines changed = testbed::tree_diff(before, testbed::tree_snapshot(kWatched), early);
        if (program == "rm") {
            // The root stays, and with it the swap file and the boot links.
            EXPECT_EQ(result, 1);
            EXPECT_EQ(changed, lines{});
            EXPECT_TRUE(testbed::exists("/export/root/client1/etc/vfstab"));
        } else {
            // The boot tool's and the unshare's results do not stop the delete.
            EXPECT_EQ(result, 0) << testing::PrintToString(logged(log_));
            for (const std::string& line : changed)
                EXPECT_TRUE(line.starts_with("removed /export/root/client1") ||
                            line.starts_with("removed /export/swap/client1 (") ||
                            line.starts_with("removed /tftpboot/0A00000B"))
                    << line;
        }
        // client10 keeps its share and its line, whatever failed.
        EXPECT_NE(shares().find("/export/root/client10"), std::string::npos);
        EXPECT_NE(testbed::read_file("/etc/dfs/dfstab").find("/export/root/client10"),
                  std::string::npos);
        undo_client1();
    }
}

class ServiceReview : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        rk_mgmt_context_init(&ctx_);
        ASSERT_EQ(set_sysinfo_hostname(&ctx_), 0);
    }
    void TearDown() override {
        rk_mgmt_context_free(&ctx_);
        testbed::Test::TearDown();
    }
    int del(const std::string& spec) {
        rk_log_delete(&ctx_.log);
        rk_log_init(&ctx_.log);
        rk_oss record;
        rk_parse_platform_spec(&record, spec);
        return rkossdel_jni(&record, &ctx_);
    }
    bool logged_code(int code) const {
        for (const rk_log_entry& e : ctx_.log.entries)
            if (e.msgcode == code) return true;
        return false;
    }
    rk_mgmt_context ctx_;
};

// Directories of the service that are links to the server's own trees: the patch directory of
// the service's package database, its template directory and its clone directory. The delete
// removes what lies in the service's own places and nothing of where the links lead.
TEST_F(ServiceReview, LinksInTheServiceTreesKeepTheRemovalsInside) {
    vorn_test::make_medium("/cdrom/m", "--isa sparc:kel4u --isa i386 --patch KELWcsu=100001-01");
    vorn_test::install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10", "i386.i86pc.Tembrel_10"},
                               "--clone");
    // A patch on the sparc /usr package alone: the sparc delete removes its directory.
    vorn_test::must(
        "sed -i 's/^PATCHLIST=.*/PATCHLIST=100001-01 100009-01/' "
        "/export/Tembrel_10/var/sadm/pkg/KELWcsu/pkginfo");
    testbed::write_file("/export/Tembrel_10/var/sadm/patch/100009-01/patchinfo",
                        "PATCHID=100009-01\nPACKAGES=KELWcsu\n");
    ASSERT_TRUE(testbed::exists("/export/root/templates/Tembrel_10/KELWcsr_10.0_sparc.all"));
    ASSERT_TRUE(testbed::exists("/export/root/clone/Tembrel_10/kel4u"));
    vorn_test::must(
        "mkdir -p /var/sadm /var/tmpl /var/clone"
        " && mv /export/Tembrel_10/var/sadm/patch /var/sadm/patch"
        " && ln -s /var/sadm/patch /export/Tembrel_10/var/sadm/patch"
        " && mv /export/root/templates/Tembrel_10 /var/tmpl/Tembrel_10"
        " && ln -s /var/tmpl/Tembrel_10 /export/root/templates/Tembrel_10"
        " && mv /export/root/clone/Tembrel_10 /var/clone/Tembrel_10"
        " && ln -s /var/clone/Tembrel_10 /export/root/clone/Tembrel_10");
    const std::vector<std::string> outside = {"/var/sadm/patch", "/var/tmpl", "/var/clone"};
    const testbed::Tree before = testbed::tree_snapshot(outside);

    // The service's files go; the clone directory, a link, is refused.
    EXPECT_EQ(del("sparc.all.Tembrel_10"), 1);
    EXPECT_TRUE(logged_code(RK_MSG_ROOT_PATH_INVALID));
    EXPECT_FALSE(testbed::exists("/export/exec/Tembrel_10_sparc.all"));
    EXPECT_TRUE(testbed::exists("/var/sadm/patch/100009-01/patchinfo"));
    EXPECT_TRUE(testbed::exists("/var/tmpl/Tembrel_10/KELWcsr_10.0_sparc.all"));
    EXPECT_TRUE(testbed::exists("/var/clone/Tembrel_10/kel4u"));
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(outside)), lines{});
    // No removal names the places the links lead to.
    for (const std::string& line : testbed::journal_lines())
        if (line.find("/rm") != std::string::npos) {
            EXPECT_EQ(line.find("/var/"), std::string::npos) << line;
        }
}

// The delete of one ISA of a two-ISA service, with each program it runs failing in turn (every
// call of it): whatever the delete then reports, it changes nothing that the successful delete
// leaves as it was, and nothing differently (a failing filter must not empty a table, a failing
// query must not widen a removal).
TEST_F(ServiceReview, EachFailingProgramChangesNoMoreThanTheDelete) {
    vorn_test::make_medium("/cdrom/m",
                           "--kvm --isa sparc:kel4u,kel4v --isa i386 --patch KELWcsu=100001-01");
    vorn_test::install_service(
        "/cdrom/m", {"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10", "i386.i86pc.Tembrel_10"},
        "--clone");
    vorn_test::must(
        "/usr/sbin/share -F nfs -o ro /export/exec/Tembrel_10_sparc.all/usr"
        " && /usr/sbin/share -F nfs -o ro /export/exec/Tembrel_10_i386.all/usr"
        " && printf 'share -F nfs -o ro /export/exec/Tembrel_10_sparc.all/usr\\n"
        "share -F nfs -o ro /export/exec/Tembrel_10_i386.all/usr\\n"
        "share -F nfs -o rw=c,root=c /export/root/c\\n' >> /etc/dfs/dfstab");
    // The client of that line runs the x86 service, which stays; a missing root would count
    // as a user of every service.
    vorn_test::must(
        "mkdir -p /export/root/c && cd /export/root/clone/Tembrel_10/i86pc && "
        "find . -depth -print | cpio -pdmu /export/root/c 2>/dev/null");
    testbed::write_file("/tftpboot/inetboot.kel4u.Tembrel_10", "boot");
    testbed::write_file("/tftpboot/inetboot.kel4u.Tembrel_9", "boot");
    const std::vector<std::string> watched = {"/export", "/etc", "/var/sadm", "/tftpboot"};
    const std::string saved = "/tmp/review-saved";
    const std::string copy =
        "mkdir -p " + saved + " && cp -a /export /etc /var/sadm /tftpboot " + saved + "/";
    const std::string restore = "rm -rf /export /var/sadm /tftpboot && cp -a " + saved +
                                "/export " + saved + "/tftpboot / && cp -a " + saved +
                                "/sadm /var/ && cp -a " + saved + "/etc/. /etc/";
    vorn_test::must(copy);
    const testbed::Tree before = testbed::tree_snapshot(watched);
    testbed::clear_journal();
    ASSERT_EQ(del("sparc.all.Tembrel_10"), 0);
    // The package tool's own log differs by its time stamps.
    const lines ignored = {"/export/Tembrel_10/var/sadm/install/logs"};
    const lines allowed = testbed::tree_diff(before, testbed::tree_snapshot(watched), ignored);
    ASSERT_FALSE(allowed.empty());
    // A file the delete edits in several steps may come out with only some of them: what counts
    // is that it is one the delete changes.
    const auto allowed_change = [&](const std::string& change) {
        if (std::find(allowed.begin(), allowed.end(), change) != allowed.end()) return true;
        if (!change.starts_with("changed ")) return false;
        const std::string head = change.substr(0, change.find(": ") + 2);
        return std::any_of(allowed.begin(), allowed.end(),
                           [&](const std::string& a) { return a.starts_with(head); });
    };
    std::vector<std::string> programs;
    for (std::string line : testbed::journal_lines()) {
        // The first word of the line, without a subshell's "(", names the program.
        line = line.substr(line.find_first_not_of("( "));
        const std::string word = line.substr(0, line.find(' '));
        const std::string name = word.substr(word.rfind('/') + 1);
        if (std::find(programs.begin(), programs.end(), name) == programs.end())
            programs.push_back(name);
    }
    ASSERT_GE(programs.size(), 4u) << testing::PrintToString(programs);

    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        vorn_test::must(restore);
        ASSERT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(watched)), lines{});
        testbed::add_fault(
            {.program = program, .args = "", .output = {"faulted"}, .to_stderr = true});
        del("sparc.all.Tembrel_10");
        testbed::clear_faults();
        for (const std::string& change :
             testbed::tree_diff(before, testbed::tree_snapshot(watched), ignored))
            EXPECT_TRUE(allowed_change(change)) << change;
        EXPECT_NE(testbed::read_file("/etc/dfs/dfstab").find("/export/root/c\n"),
                  std::string::npos);
    }
}

// Autoclient edits and removals below a client root given as the server's own tree (its
// /etc/vfstab, its /.autoinstall, its cache directory): each is refused before anything is read,
// written or run.
TEST_F(DeleteReview, AutoclientRootsThatAreTheServersOwnAreRefused) {
    const std::string table = "/dev/dsk/c0t0d0s0\t/dev/rdsk/c0t0d0s0\t/\tufs\t1\tno\t-\n";
    testbed::write_file("/etc/vfstab", table);
    testbed::write_file("/export/root/client1/etc/vfstab", table);
    testbed::write_file("/profiles/p", "install_type initial_install\n");
    testbed::write_file("/Scripts/pre.sh", "#!/bin/sh\n", 0755);
    testbed::make_dir("/.autoinstall", 0755);
    testbed::write_file("/.autoinstall/profile", "the server's\n");
    testbed::clear_journal();
    const std::vector<std::string> watched = {"/export", "/etc", "/tftpboot", "/.autoinstall"};
    const testbed::Tree before = testbed::tree_snapshot(watched);
    for (const char* root : {"/", "//", "/export", "/export/root", "/etc", "/export/root/../..",
                             "/export/root/client1/../../..", "/usr/lib", "/export/exec/x"}) {
        SCOPED_TRACE(root);
        const auto calls = {
            +[](rk_text r, rk_log* l) { return enable_chart(r, l); },
            +[](rk_text r, rk_log* l) { return disable_chart(r, l); },
            +[](rk_text r, rk_log* l) {
                return set_ac_disk_config(nullptr, r, "profiles", "p", l);
            },
            +[](rk_text r, rk_log* l) {
                return setup_ac_install_scripts(nullptr, r, "pre.sh", "", l);
            },
        };
        for (auto call : calls) {
            rk_log l;
            rk_log_init(&l);
            EXPECT_EQ(call(root, &l), 1);
            ASSERT_EQ(l.entries.size(), 1u);
            EXPECT_EQ(l.entries.front().msgcode, RK_MSG_VALUE_REFUSED);
            rk_log_delete(&l);
        }
    }
    EXPECT_EQ(testbed::journal_lines(), lines{});
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(watched)), lines{});
}

// Client add makes no area that client delete would refuse to remove: a root, swap or dump file
// whose directory is a link into the server's /etc is refused before anything runs.
class AddReview : public client_add_test::Server {};

TEST_F(AddReview, AreasThroughALinkedDirectoryAreNeverMade) {
    client_add_test::install({client_add_test::kSpec});
    testbed::set_host("ns1", "10.0.0.5");
    for (const char* area : {"root", "swap", "dump"})
        testbed::make_symlink("/etc", std::string("/export/") + area + "/etclink");
    testbed::clear_journal();
    const testbed::Tree before = testbed::tree_snapshot(client_add_test::kServerTrees);
    using field = std::optional<std::string> rk_diskless_client::*;
    const struct {
        field member;
        const char* value;
        int code;
    } cases[] = {
        {&rk_diskless_client::root, "/export/root/etclink/client1", RK_MSG_ROOT_PATH_INVALID},
        {&rk_diskless_client::swap, "/export/swap/etclink/client1", RK_MSG_VALUE_REFUSED},
        {&rk_diskless_client::dump, "/export/dump/etclink/client1", RK_MSG_VALUE_REFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        rk_diskless_client dc;
        rk_diskless_client_init(&dc);
        dc.hostName = "client1";
        dc.ipAddress = "10.0.0.11";
        dc.ethernetAddress = "8:0:20:a:b:c";
        dc.os = client_add_test::kSpec;
        dc.nameService = "NIS";
        dc.nameServer = "ns1";
        dc.nameServerIpAddress = "10.0.0.5";
        dc.domain = "testbed.example";
        dc.timeZone = "US/Eastern";
        dc.locale = "C";
        dc.netmask = "255.255.255.0";
        dc.securityPolicy = "none";
        dc.*c.member = c.value;
        rk_mgmt_context_free(&context);
        rk_mgmt_context_init(&context);
        rk_mgmt_context_sethost(&context, "osserver");
        EXPECT_EQ(rkossdcadd_jni(&dc, &context), 1);
        ASSERT_FALSE(context.log.entries.empty());
        EXPECT_EQ(context.log.entries.front().msgcode, c.code)
            << testing::PrintToString(client_add_test::codes(context.log));
        rk_diskless_client_free(&dc);
    }
    EXPECT_EQ(testbed::journal_lines(), lines{});
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(client_add_test::kServerTrees)),
              lines{});
}

// The clone area build makes, chowns and later takes back its directories below the area, and
// installs packages with the area as root: an area that is the server's own tree is refused
// before anything is made or run.
TEST_F(DeleteReview, CloneAreasOutsideTheCloneBaseAreRefused) {
    testbed::make_dir("/export/root/clone", 0755);
    testbed::clear_journal();
    // The whole of /usr would take long to read: its own entry tells whether it was chowned.
    const std::vector<std::string> watched = {"/export", "/etc", "/var/sadm"};
    const testbed::Tree before = testbed::tree_snapshot(watched);
    const auto owner_and_mode = [](const char* path) {
        struct stat st {};
        return ::lstat(path, &st) == 0
                   ? std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                         std::to_string(st.st_mode)
                   : std::string("absent");
    };
    const std::string var_before = owner_and_mode("/var"), usr_before = owner_and_mode("/usr");
    ASSERT_EQ(rk_parse_platform_spec(&client_.oss, "sparc.kel4u.Tembrel_10"), 0);
    for (const char* area : {"/", "//", "/export/root/clone/", "/export/root/clone/../../..",
                             "/export/root/client1", "/var/tmp/area"}) {
        SCOPED_TRACE(area);
        client_.root = area;
        rk_log_delete(&log_);
        rk_log_init(&log_);
        EXPECT_NE(create_clone_area(&client_, nullptr, &log_), 0);
        EXPECT_EQ(first_code(), RK_MSG_ROOT_PATH_INVALID) << testing::PrintToString(logged(log_));
    }
    EXPECT_EQ(testbed::journal_lines(), lines{});
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(watched)), lines{});
    EXPECT_EQ(owner_and_mode("/var"), var_before);
    EXPECT_EQ(owner_and_mode("/usr"), usr_before);
}

// A service whose name is the start of another's (Tembrel 1 and Tembrel 10): deleting the shorter
// one leaves every file, share and boot program of the longer one.
TEST_F(ServiceReview, AServiceWhoseNameStartsAnotherLeavesTheOther) {
    vorn_test::make_medium("/cdrom/m", "--kvm");
    vorn_test::make_medium("/cdrom/m", "--kvm --version 1");
    vorn_test::install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10", "sparc.kel4u.Tembrel_1"},
                               "--clone");
    ASSERT_TRUE(testbed::exists("/export/exec/kvm/Tembrel_10_sparc.kel4u"));
    ASSERT_TRUE(testbed::exists("/export/exec/kvm/Tembrel_1_sparc.kel4u"));
    for (const char* product : {"Tembrel_10", "Tembrel_1"}) {
        const std::string usr = std::string("/export/exec/") + product + "_sparc.all/usr";
        vorn_test::must("/usr/sbin/share -F nfs -o ro " + usr + " && echo 'share -F nfs -o ro " +
                        usr + "' >> /etc/dfs/dfstab");
        testbed::write_file(std::string("/tftpboot/inetboot.kel4u.") + product, "boot");
    }
    const std::vector<std::string> watched = {"/export", "/etc", "/var/sadm", "/tftpboot"};
    const testbed::Tree before = testbed::tree_snapshot(watched);

    ASSERT_EQ(del("sparc.all.Tembrel_1"), 0);
    EXPECT_FALSE(testbed::exists("/export/Tembrel_1"));
    for (const std::string& change : testbed::tree_diff(before, testbed::tree_snapshot(watched))) {
        if (change.starts_with("changed ")) continue;
        EXPECT_EQ(change.find("Tembrel_10"), std::string::npos) << change;
    }
    EXPECT_NE(testbed::read_file("/etc/dfs/dfstab").find("Tembrel_10_sparc.all/usr"),
              std::string::npos);
    EXPECT_NE(testbed::sh("/usr/sbin/share").output.find("/export/exec/Tembrel_10_sparc.all/usr"),
              std::string::npos);
    EXPECT_TRUE(testbed::exists("/export/root/clone/Tembrel_10/kel4u"));
    EXPECT_TRUE(testbed::exists("/tftpboot/inetboot.kel4u.Tembrel_10"));
}

}  // namespace
}  // namespace rkoss
