// OS service delete on the simulated server: the whole service and its clone areas gone with
// nothing else under /export touched, one ISA of two taken out, refusals while clients use the
// service, a failing share-table filter, and descriptor exhaustion at the empty-directory step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rkoss/clone_area_removal.h>
#include <rkoss/install_library.h>
#include <rkoss/oss_delete.h>
#include <rkoss/service_removal.h>
#include <rkoss/wrappers.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "system/oss_delete_support.h"
#include "system/vorn_test_support.h"
#include "testbed/fixture.h"

using namespace vorn_test;
using namespace oss_delete_test;

namespace rkoss {
namespace {

using strings = std::vector<std::string>;

// Directory with one description file per product. It ends in a slash, so a test appends the
// product name directly, as in kDescriptions + "Tembrel_10". Two ISAs of one product share that
// file.
constexpr const char* kDescriptions = "/var/sadm/system/admin/services/";

// Gives each test its own management context and drives the delete through del(). The result is
// then read from three places: the log in ctx through codes(), entry() and dump(), the testbed's
// journal of commands run, and snapshots of the file tree taken before and after.
class OssDelete : public testbed::Test {
  protected:
    // The testbed comes up before the context and goes down after it, so the context never
    // outlives the server it was set up on. If the host name cannot be set, the fatal assertion
    // keeps the test body from running, but TearDown still runs.
    void SetUp() override {
        testbed::Test::SetUp();
        rk_mgmt_context_init(&ctx);
        ASSERT_EQ(set_sysinfo_hostname(&ctx), 0);
    }
    void TearDown() override {
        rk_mgmt_context_free(&ctx);
        testbed::Test::TearDown();
    }

    // Deletes the service of the platform spec through the delete wrapper, with a fresh log.
    int del(const std::string& spec) {
        // A test may delete more than once, and without this the codes of the second call would
        // follow those of the first. A pointer obtained from entry() must not be used after the
        // next del().
        rk_log_delete(&ctx.log);
        rk_log_init(&ctx.log);
        rk_oss record;
        // The parse is not checked here, so an incomplete spec such as sparc.all reaches the
        // wrapper and the refusal under test is the wrapper's own.
        rk_parse_platform_spec(&record, spec);
        return rkossdel_jni(&record, &ctx);
    }
    // Codes in the order logged.
    std::vector<int> codes() const { return codes_of(ctx.log); }
    // The log keeps its newest entry at the front, hence the reverse walk. It follows that
    // entries.front() is the entry logged last, which the tests rely on when they look at a single
    // entry.
    static std::vector<int> codes_of(const rk_log& log) {
        std::vector<int> out;
        for (auto it = log.entries.rbegin(); it != log.entries.rend(); ++it)
            out.push_back(it->msgcode);
        return out;
    }
    // Walks from the newest entry, so when a code was logged several times the last one is
    // returned. Gives nullptr when the code is absent; callers assert on that before reading the
    // arguments.
    static const rk_log_entry* entry(const rk_log& log, int code) {
        for (const rk_log_entry& e : log.entries)
            if (e.msgcode == code) return &e;
        return nullptr;
    }
    // Text for failure messages, one line per entry in the order logged: code, caller, then each
    // argument in brackets. An argument without a value prints as (null), which keeps it apart
    // from an empty string.
    std::string dump() const {
        std::string out;
        for (auto it = ctx.log.entries.rbegin(); it != ctx.log.entries.rend(); ++it) {
            out += std::to_string(it->msgcode) + " " + it->caller;
            for (const auto& a : it->argv) out += " [" + a.value_or("(null)") + "]";
            out += "\n";
        }
        return out;
    }

    rk_mgmt_context ctx;
};

// Two products stand side by side, so that a removal matching too widely shows up as damage to
// Tembrel_9, its client, its share or its boot file.
TEST_F(OssDelete, TheWholeServiceGoesWithItsCloneAreasAndNothingElseChanges) {
    make_medium("/cdrom/m", "--kvm");
    make_medium("/cdrom/m", "--version 9");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10"}, "--clone");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_9"}, "--clone");
    make_client("client9", "Tembrel_9", "kel4u");
    make_patching_copies("Tembrel_10", {"sparc"}, {"kel4u", "kel4v"});
    // These lines follow the one make_client wrote for client9. Two belong to the service and one
    // does not, so the table must shrink from four lines to two with their order kept.
    share_read_only("/export/exec/Tembrel_10_sparc.all/usr");
    share_read_only("/export/exec/kvm/Tembrel_10_sparc.kel4u/usr/kvm");
    share_read_only("/export/exec/Tembrel_9_sparc.all/usr");
    // A share table of the administrator's own mode and owner.
    must("chmod 0640 /etc/dfs/dfstab && chown 1:1 /etc/dfs/dfstab");
    testbed::write_file("/tftpboot/inetboot.kel4u.Tembrel_10", "boot");
    // The version is joined with a dot here and with an underscore in the file above; both
    // spellings must be recognised as boot files of Tembrel_10.
    testbed::write_file("/tftpboot/inetboot.kel4v.Tembrel.10", "boot");
    testbed::write_file("/tftpboot/inetboot.kel4u.Tembrel_9", "boot");
    // The link leads back to its own directory. The directory itself stays in this test because
    // the boot file of Tembrel_9 remains in it.
    testbed::make_symlink(".", "/tftpboot/tftpboot");
    // Taken after the last fixture under /export, so a later difference can come from the delete
    // alone. The share table lies outside /export and gets its own snapshot, for its mode and
    // owner.
    const testbed::Tree before = testbed::tree_snapshot({"/export"});
    const testbed::Tree table_before = testbed::tree_snapshot({"/etc/dfs/dfstab"});

    ASSERT_EQ(del("sparc.all.Tembrel_10"), 0) << dump();

    // Serves twice: each path must be gone, and the same paths are excused in the tree comparison
    // below. The clone areas and their .copyof trees need no entries of their own, since they lie
    // below the last path.
    const strings service = {"/export/Tembrel_10",
                             "/export/.copyofTembrel_10",
                             "/export/exec/Tembrel_10_sparc.all",
                             "/export/exec/.copyofTembrel_10_sparc.all",
                             "/export/exec/kvm/Tembrel_10_sparc.kel4u",
                             "/export/exec/kvm/Tembrel_10_sparc.kel4v",
                             "/export/root/templates/Tembrel_10",
                             "/export/share/Tembrel_10",
                             "/export/share/.copyofTembrel_10",
                             "/export/root/clone/Tembrel_10"};
    for (const std::string& path : service) EXPECT_FALSE(testbed::exists(path)) << path;
    // Only this service had kvm trees: their directory is left empty and goes too.
    EXPECT_FALSE(testbed::exists("/export/exec/kvm"));
    strings gone = service;
    gone.push_back("/export/exec/kvm");
    // Everything else under /export, the other product's service and client root among it.
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export"}), gone), strings{});

    EXPECT_FALSE(testbed::exists(std::string(kDescriptions) + "Tembrel_10"));
    EXPECT_TRUE(testbed::exists(std::string(kDescriptions) + "Tembrel_9"));
    // Compared as a whole, so a lost, reordered or altered foreign line fails as surely as a
    // leftover one.
    EXPECT_EQ(testbed::read_file("/etc/dfs/dfstab"),
              "share -F nfs -o rw=client9,root=client9 /export/root/client9\n"
              "share -F nfs -o ro /export/exec/Tembrel_9_sparc.all/usr\n");
    const testbed::TreeEntry table =
        testbed::tree_snapshot({"/etc/dfs/dfstab"}).at("/etc/dfs/dfstab");
    const testbed::TreeEntry& old_table = table_before.at("/etc/dfs/dfstab");
    // The table's content has changed, and a rewrite through a new file could easily end with
    // default mode and owner. The 0640 and 1:1 set above must survive it.
    EXPECT_EQ(table.mode, old_table.mode);
    EXPECT_EQ(table.uid, old_table.uid);
    EXPECT_EQ(table.gid, old_table.gid);
    // The boot-time table and the shares in force now are separate things. This asks the running
    // server, where the service's two shares must be withdrawn and that of Tembrel_9 must still
    // stand.
    const std::string shared = must("/usr/sbin/share");
    EXPECT_FALSE(mentions(shared, "Tembrel_10")) << shared;
    EXPECT_TRUE(mentions(shared, "Tembrel_9_sparc.all")) << shared;
    EXPECT_FALSE(testbed::exists("/tftpboot/inetboot.kel4u.Tembrel_10"));
    EXPECT_FALSE(testbed::exists("/tftpboot/inetboot.kel4v.Tembrel.10"));
    EXPECT_TRUE(testbed::exists("/tftpboot/inetboot.kel4u.Tembrel_9"));

    // The order is part of the expectation: three pairs of 11326 and 11328 come before the eight
    // 11314 entries, and 11312 closes the run. A step that is moved, skipped or repeated changes
    // this list.
    const std::vector<int> expected = {11388, 11310, 11326, 11328, 11326, 11328, 11326,
                                       11328, 11314, 11314, 11314, 11314, 11314, 11314,
                                       11314, 11314, 11316, 11322, 11322, 11332, 11312};
    EXPECT_EQ(codes(), expected) << dump();
    // Whole command lines are compared. Each platform's clone area and each patching copy has an
    // rm of its own, while the product directory goes by rmdir, which refuses a directory that
    // still holds something.
    const strings journal = testbed::journal_lines();
    for (const char* line : {"(/usr/bin/rm -rf /export/root/clone/Tembrel_10/kel4u) 2>&1",
                             "(/usr/bin/rm -rf /export/root/clone/Tembrel_10/.copyofkel4v) 2>&1",
                             "(/usr/bin/rmdir /export/root/clone/Tembrel_10) 2>&1"})
        EXPECT_NE(std::find(journal.begin(), journal.end(), line), journal.end()) << line;
    // The closing parenthesis makes this match the parent directory alone; without it the
    // permitted rmdir of /export/root/clone/Tembrel_10 would match too.
    for (const std::string& line : journal)
        EXPECT_FALSE(mentions(line, "rmdir /export/root/clone)")) << line;
}

// The description file without the lines of one ISA: its paths, its spooled packages and its
// platform group.
std::string without_isa(const std::string& description, const std::string& isa) {
    std::string out;
    // Holds from a PLATFORM_GROUP line of the ISA up to the next PLATFORM_GROUP line or the end of
    // the text, so the lines belonging to that group are dropped with it.
    bool group = false;
    for (const std::string& line : lines_of(description)) {
        if (line.starts_with("PLATFORM_GROUP="))
            group = line.starts_with("PLATFORM_GROUP=" + isa + ":");
        // On a line without an equals sign find gives npos, and npos + 1 wraps to 0. The key is
        // then empty and matches none of the names below, so such a line is dropped only inside
        // the ISA's group.
        const std::string key = line.substr(0, line.find('=') + 1);
        // The dot after the ISA keeps a longer name from matching. For sparc, the value
        // sparc.all:/etc/x is dropped while sparcv9.all:/etc/x stays; the colon in the group test
        // above does the same.
        const bool ours = (key == "USR_PATH=" || key == "KVM_PATH=" || key == "SPOOLED_ROOT=" ||
                           key == "ROOT=") &&
                          line.substr(key.size()).starts_with(isa + ".");
        // Each kept line gets a newline, so the result equals the file on disk only if that file
        // ends in one.
        if (!group && !ours) out += line + "\n";
    }
    return out;
}

// The first delete must take the narrow road, since i386 still uses the shared trees. The second
// finds no other ISA and must clear what the first one left.
TEST_F(OssDelete, OneIsaOfTwoLeavesWhatTheOtherNeedsAndTheLastTakesTheRest) {
    make_medium("/cdrom/m", "--kvm --isa sparc:kel4u,kel4v --isa i386 --patch KELWcsu=100001-01");
    install_service("/cdrom/m",
                    {"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10", "i386.i86pc.Tembrel_10"},
                    "--clone");
    // A patch installed later on the sparc /usr package alone.
    must(
        "sed -i 's/^PATCHLIST=.*/PATCHLIST=100001-01 100009-01/' "
        "/export/Tembrel_10/var/sadm/pkg/KELWcsu/pkginfo");
    // Only the sparc package lists 100009-01, so its record has no user once that package is gone.
    // 100001-01 is still needed by the i386 package and must stay.
    testbed::write_file("/export/Tembrel_10/var/sadm/patch/100009-01/patchinfo",
                        "PATCHID=100009-01\nPACKAGES=KELWcsu\n");
    make_patching_copies("Tembrel_10", {"sparc", "i386"}, {"kel4u", "kel4v", "i86pc"});
    share_read_only("/export/exec/Tembrel_10_sparc.all/usr");
    share_read_only("/export/exec/Tembrel_10_i386.all/usr");
    testbed::write_file("/tftpboot/inetboot.kel4u.Tembrel_10", "boot");
    // Once the sparc boot file is gone this link is all that remains, and /tftpboot is still
    // expected to go: a link to the directory itself does not count as content.
    testbed::make_symlink(".", "/tftpboot/tftpboot");
    testbed::write_file("/rplboot/inetboot.i86pc.Tembrel_10", "boot");
    // These two names carry no service. They stay while the i386 boot file is there, but must not
    // keep /rplboot alive after the last delete.
    testbed::write_file("/rplboot/gluecode.com", "x");
    testbed::write_file("/rplboot/smc.com", "x");
    // Read before the delete, because the expected file is worked out from it with without_isa().
    const std::string description = testbed::read_file(std::string(kDescriptions) + "Tembrel_10");

    ASSERT_EQ(del("sparc.all.Tembrel_10"), 0) << dump();

    // Paths of both kinds lie inside trees the ISAs share, such as /export/Tembrel_10 and its
    // .copyof. There the sparc parts must be picked out one by one.
    for (const char* gone :
         {"/export/Tembrel_10/usr_sparc.all", "/export/Tembrel_10/usr.kvm_sparc.kel4u",
          "/export/Tembrel_10/usr.kvm_sparc.kel4v", "/export/.copyofTembrel_10/usr_sparc.all",
          "/export/exec/Tembrel_10_sparc.all", "/export/exec/.copyofTembrel_10_sparc.all",
          "/export/exec/kvm/Tembrel_10_sparc.kel4u", "/export/exec/kvm/Tembrel_10_sparc.kel4v",
          "/export/root/clone/Tembrel_10/kel4u", "/export/root/clone/Tembrel_10/kel4v",
          "/export/root/clone/Tembrel_10/.copyofkel4u",
          "/export/root/clone/Tembrel_10/.copyofkel4v",
          "/export/root/templates/Tembrel_10/KELWcsr_10.0_sparc.all",
          "/export/root/templates/Tembrel_10/KELWcar_10.0_sparc.kel4u",
          "/export/Tembrel_10/var/sadm/patch/100009-01", "/tftpboot"})
        EXPECT_FALSE(testbed::exists(gone)) << gone;
    for (const char* kept :
         {"/export/Tembrel_10/usr_i386.all", "/export/Tembrel_10/usr.kvm_i386.i86pc",
          "/export/.copyofTembrel_10/usr_i386.all", "/export/exec/Tembrel_10_i386.all/usr",
          "/export/exec/.copyofTembrel_10_i386.all", "/export/exec/kvm/Tembrel_10_i386.i86pc",
          "/export/root/clone/Tembrel_10/i86pc", "/export/root/clone/Tembrel_10/.copyofi86pc",
          "/export/root/templates/Tembrel_10/KELWcsr_10.0_i386.all",
          "/export/Tembrel_10/var/sadm/patch/100001-01", "/export/share/.copyofTembrel_10",
          "/rplboot/inetboot.i86pc.Tembrel_10"})
        EXPECT_TRUE(testbed::exists(kept)) << kept;
    EXPECT_EQ(testbed::read_file(std::string(kDescriptions) + "Tembrel_10"),
              without_isa(description, "sparc"));
    EXPECT_EQ(testbed::read_file("/etc/dfs/dfstab"),
              "share -F nfs -o ro /export/exec/Tembrel_10_i386.all/usr\n");
    // Both ISAs have a KELWcsu in the same package database. Sparc was installed first and holds
    // the plain instance name, i386 holds KELWcsu.2, so exactly the first must be missing.
    EXPECT_NE(testbed::sh("/usr/bin/pkginfo -q -R /export/Tembrel_10 KELWcsu").status, 0);
    EXPECT_EQ(testbed::sh("/usr/bin/pkginfo -q -R /export/Tembrel_10 KELWcsu.2").status, 0);
    int pkgrm = 0;
    // Without -R pkgrm would work on the server's own packages instead of the service's. The count
    // afterwards makes sure the loop had commands to look at and did not pass on an empty set.
    for (const std::string& line : testbed::journal_lines()) {
        if (!mentions(line, "/usr/sbin/pkgrm")) continue;
        ++pkgrm;
        EXPECT_TRUE(mentions(line, " -R /export/Tembrel_10 ")) << line;
    }
    EXPECT_GT(pkgrm, 0);
    const std::vector<int> logged = codes();
    // 11316 belongs to the removal of a whole service, as the first test's list shows, and 11334
    // is absent from that list. Together they tell which road was taken.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), 11316), 0) << dump();
    EXPECT_GT(std::count(logged.begin(), logged.end(), 11334), 0) << dump();

    // The last ISA takes the full road, and with it every directory left empty.
    ASSERT_EQ(del("i386.all.Tembrel_10"), 0) << dump();
    // Compared with an empty tree, whatever still exists is reported as added. The one line
    // expected means /export itself is left with nothing below it.
    EXPECT_EQ(testbed::tree_diff({}, testbed::tree_snapshot({"/export"})),
              strings{"added /export (d 0755 0:0)"});
    EXPECT_FALSE(testbed::exists(std::string(kDescriptions) + "Tembrel_10"));
    EXPECT_FALSE(testbed::exists("/rplboot"));
    EXPECT_EQ(testbed::read_file("/etc/dfs/dfstab"), "");
}

// The name sparc is a prefix of sparcv9, so a comparison that stops at the end of the shorter name
// would take the second ISA's trees, shares and packages as well.
TEST_F(OssDelete, OnlyTheWholeIsaMatchesAndOnlyTemplatesBelowTheTemplateDirectoryGo) {
    make_medium("/cdrom/m", "--kvm --isa sparc:kel4u --isa sparcv9:kel4v");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10", "sparcv9.kel4v.Tembrel_10"}, "--clone");
    share_read_only("/export/exec/Tembrel_10_sparc.all/usr");
    share_read_only("/export/exec/Tembrel_10_sparcv9.all/usr");
    share_read_only("/export/exec/kvm/Tembrel_10_sparcv9.kel4v/usr/kvm");
    const std::string description = std::string(kDescriptions) + "Tembrel_10";
    // A spooled package whose template path leads out of the template directory.
    must(
        "sed -i "
        "'0,/^PLATFORM_GROUP=/s||SPOOLED_ROOT=sparc.all:/etc/"
        "KELWodd_1.0_sparc.all\\nROOT=sparc.all:"
        "KELWodd,Odd,1.0\\nPLATFORM_GROUP=|' " +
        description);
    // sed succeeds even when its pattern matches nothing, so the edit is confirmed here. Its range
    // from 0 ends at the first PLATFORM_GROUP line, which places the new lines once, ahead of the
    // first group.
    ASSERT_TRUE(mentions(testbed::read_file(description),
                         "SPOOLED_ROOT=sparc.all:/etc/KELWodd_1.0_sparc.all\n"));
    // A real package at the outside path, so that following the description blindly would leave a
    // visible loss.
    testbed::write_file("/etc/KELWodd_1.0_sparc.all/KELWodd/pkginfo", "PKG=KELWodd\n");
    const std::string v9 = testbed::read_file(description);

    ASSERT_EQ(del("sparc.all.Tembrel_10"), 0) << dump();

    for (const char* kept :
         {"/export/exec/Tembrel_10_sparcv9.all/usr", "/export/exec/kvm/Tembrel_10_sparcv9.kel4v",
          "/export/Tembrel_10/usr_sparcv9.all", "/export/Tembrel_10/usr.kvm_sparcv9.kel4v",
          "/export/root/clone/Tembrel_10/kel4v",
          "/export/root/templates/Tembrel_10/KELWcsr_10.0_sparcv9.all",
          "/etc/KELWodd_1.0_sparc.all/KELWodd/pkginfo"})
        EXPECT_TRUE(testbed::exists(kept)) << kept;
    for (const char* gone :
         {"/export/exec/Tembrel_10_sparc.all", "/export/exec/kvm/Tembrel_10_sparc.kel4u",
          "/export/root/clone/Tembrel_10/kel4u",
          "/export/root/templates/Tembrel_10/KELWcsr_10.0_sparc.all"})
        EXPECT_FALSE(testbed::exists(gone)) << gone;
    EXPECT_EQ(testbed::sh("/usr/bin/pkginfo -q -R /export/Tembrel_10 KELWcsu.2").status, 0);
    EXPECT_NE(testbed::sh("/usr/bin/pkginfo -q -R /export/Tembrel_10 KELWcsu").status, 0);
    const std::string left = testbed::read_file(description);
    // The trailing newline demands the complete line, so a line cut short at its end is not taken
    // for a kept one.
    for (const std::string& line : lines_of(v9))
        if (mentions(line, "sparcv9") || mentions(line, "kel4v")) {
            EXPECT_TRUE(mentions(left, line + "\n")) << line;
        }
    EXPECT_EQ(testbed::read_file("/etc/dfs/dfstab"),
              "share -F nfs -o ro /export/exec/Tembrel_10_sparcv9.all/usr\n"
              "share -F nfs -o ro /export/exec/kvm/Tembrel_10_sparcv9.kel4v/usr/kvm\n");
    // The outside path is refused and logged, yet the delete as a whole returned 0: one bad
    // template entry does not stop the rest of the removal.
    const rk_log_entry* refused = entry(ctx.log, 11202);
    ASSERT_NE(refused, nullptr) << dump();
    EXPECT_EQ(refused->argv,
              (std::vector<std::optional<std::string>>{"/etc/KELWodd_1.0_sparc.all", "template"}));
    for (const std::string& line : testbed::journal_lines())
        EXPECT_FALSE(mentions(line, "/rm ") && mentions(line, "/etc/KELWodd")) << line;
}

// The release has a three-part version and boot files called boot rather than inetboot. The spec
// says all, so both kel4c and kel4m have to be found without being named in the request.
TEST_F(OssDelete, EveryListedPlatformOfAnOlderReleaseLosesItsCloneArea) {
    make_medium("/cdrom/m", "--version 4.1.4");
    make_medium("/cdrom/m", "--isa i386");
    install_service("/cdrom/m", {"kel4.kel4c.Tembrel_4.1.4", "kel4.kel4m.Tembrel_4.1.4"},
                    "--clone");
    install_service("/cdrom/m", {"i386.i86pc.Tembrel_10"}, "--clone");
    make_patching_copies("Tembrel_4.1.4", {"kel4"}, {"kel4c", "kel4m"});
    testbed::write_file("/tftpboot/boot.kel4c.Tembrel.4.1.4", "boot");
    testbed::write_file("/tftpboot/boot.kel4m.Tembrel.4.1.4", "boot");
    const testbed::Tree before = testbed::tree_snapshot({"/export"});

    ASSERT_EQ(del("kel4.all.Tembrel_4.1.4"), 0) << dump();

    const strings service = {"/export/Tembrel_4.1.4",
                             "/export/.copyofTembrel_4.1.4",
                             "/export/exec/Tembrel_4.1.4_kel4.all",
                             "/export/exec/.copyofTembrel_4.1.4_kel4.all",
                             "/export/exec/kvm",
                             "/export/root/templates/Tembrel_4.1.4",
                             "/export/share/Tembrel_4.1.4",
                             "/export/share/.copyofTembrel_4.1.4",
                             "/export/root/clone/Tembrel_4.1.4"};
    for (const std::string& path : service) EXPECT_FALSE(testbed::exists(path)) << path;
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export"}), service), strings{});
    EXPECT_TRUE(testbed::exists("/export/root/clone/Tembrel_10/i86pc"));
    // No boot file of another service was put there, so the emptied directory goes as well.
    EXPECT_FALSE(testbed::exists("/tftpboot"));
}

TEST_F(OssDelete, ClientsUsingTheServiceRefuseItWithNothingChanged) {
    make_medium("/cdrom/m");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"}, "--clone");
    make_client("client1", "Tembrel_10", "kel4u");
    // Found only through its share line: its root lies elsewhere.
    make_client("client2", "Tembrel_10", "kel4u", "/export2/client2");
    // Covers the places a delete would change: the trees, the share table, the description files
    // and the boot files.
    const strings roots = {"/export", "/export2", "/etc", "/var/sadm", "/tftpboot"};
    const testbed::Tree before = testbed::tree_snapshot(roots);
    // The empty journal expected at the end then speaks for the two refusals alone.
    testbed::clear_journal();

    EXPECT_EQ(del("sparc.all.Tembrel_10"), 1);
    ASSERT_EQ(codes(), std::vector<int>{11308}) << dump();
    const rk_log_entry& e = ctx.log.entries.front();
    // The clients come as one argument, joined by a comma and a space. client2, known through its
    // share line, stands before client1, and the comparison fixes that order.
    EXPECT_EQ(e.argv, (std::vector<std::optional<std::string>>{"Tembrel", "10", "sparc",
                                                               "client2, client1"}));
    EXPECT_EQ(ctx.log.severity, RK_SEVERITY_ERROR);

    // The clone area removal on its own refuses as well.
    rk_log log;
    // A log of its own, so the entry left by del() is not counted with this call's.
    rk_vorn_init(&log);
    rk_oss record;
    rk_parse_platform_spec(&record, "sparc.all.Tembrel_10");
    // The spec says all and names no platform, so the list is filled by hand for the direct call.
    record.platforms = strings{"kel4u"};
    EXPECT_EQ(rkossclndel(&record, &log), 1);
    EXPECT_EQ(codes_of(log), std::vector<int>{11308});
    rk_vorn_free(&log);

    EXPECT_EQ(testbed::journal_lines(), strings{});
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(roots)), strings{});
}

// The old client's fstab points at Tembrel_4.1.4, not at the service being deleted. It blocks the
// delete all the same: what cannot be read cannot rule the client out.
TEST_F(OssDelete, AClientWithoutAPackageDatabaseCountsAsAUser) {
    make_medium("/cdrom/m");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"}, "--clone");
    make_old_client("oldclient");
    const testbed::Tree before = testbed::tree_snapshot({"/export", "/etc"});

    EXPECT_EQ(del("sparc.all.Tembrel_10"), 1);
    ASSERT_EQ(codes(), std::vector<int>{11308}) << dump();
    EXPECT_EQ(ctx.log.entries.front().argv.at(3), "oldclient");
    EXPECT_EQ(testbed::journal_lines(), strings{});
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export", "/etc"})), strings{});
}

// Clients that cannot be examined could run the service: each counts as a user.
TEST_F(OssDelete, ClientsThatCannotBeExaminedCountAsUsers) {
    make_medium("/cdrom/m");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"}, "--clone");
    struct user_case {
        const char* what;
        void (*make)();
    };
    const user_case cases[] = {
        {"a root link that dangles",
         [] { testbed::make_symlink("/export2/gone", "/export/root/linked"); }},
        {"a share-table client whose root is missing",
         [] {
             must(
                 "echo 'share -F nfs -o rw=ghost,root=ghost /export/root/ghost' >> "
                 "/etc/dfs/dfstab");
         }},
    };
    for (const user_case& c : cases) {
        SCOPED_TRACE(c.what);
        must("cp -a /etc/dfs/dfstab /tmp/dfstab.saved");
        c.make();
        const strings roots = {"/export", "/etc", "/var/sadm", "/tftpboot"};
        const testbed::Tree before = testbed::tree_snapshot(roots);
        testbed::clear_journal();
        EXPECT_EQ(del("sparc.all.Tembrel_10"), 1);
        EXPECT_EQ(codes(), std::vector<int>{11308}) << dump();
        EXPECT_EQ(testbed::journal_lines(), strings{});
        EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(roots)), strings{});
        testbed::remove_path("/export/root/linked");
        must("cp -a /tmp/dfstab.saved /etc/dfs/dfstab");
    }
}

// The delete withdraws every share of the service that client add makes: the ISA's usr tree,
// the window system's tree in it, the kvm trees and the release's shared data; and it removes
// the clone areas' patching marker.
TEST_F(OssDelete, SharesOfTheServiceAndThePatchingMarkerGo) {
    make_medium("/cdrom/m", "--kvm --share");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"}, "--clone");
    testbed::make_dir("/export/exec/Tembrel_10_sparc.all/usr/glarn");
    for (const char* path :
         {"/export/exec/Tembrel_10_sparc.all/usr",
          "/export/exec/kvm/Tembrel_10_sparc.kel4u/usr/kvm", "/export/share/Tembrel_10"})
        share_read_only(path);
    // Below a shared tree the server shares nothing more now: the window system's tree is
    // shared at boot only.
    must(
        "echo 'share -F nfs -o ro /export/exec/Tembrel_10_sparc.all/usr/glarn' >> "
        "/etc/dfs/dfstab");
    testbed::write_file("/export/root/.copyofTembrel_10", "");

    ASSERT_EQ(del("sparc.all.Tembrel_10"), 0) << dump();
    const std::string shared = must("/usr/sbin/share");
    EXPECT_FALSE(mentions(shared, "Tembrel_10")) << shared;
    EXPECT_FALSE(mentions(testbed::read_file("/etc/dfs/dfstab"), "Tembrel_10"))
        << testbed::read_file("/etc/dfs/dfstab");
    EXPECT_FALSE(testbed::exists("/export/root/.copyofTembrel_10"));
}

// A removal whose steps left the service installed (its description could not be removed)
// is no success.
TEST_F(OssDelete, AServiceStillListedAfterTheRemovalFailsTheDelete) {
    make_medium("/cdrom/m");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"}, "--clone");
    testbed::Fault f;
    f.program = "rm";
    f.args = "^/var/sadm/system/admin/services/Tembrel_10$";
    f.status = 1;
    testbed::add_fault(f);
    EXPECT_EQ(del("sparc.all.Tembrel_10"), 1);
    ASSERT_FALSE(ctx.log.entries.empty());
    EXPECT_EQ(ctx.log.entries.front().msgcode, RK_MSG_OSS_STILL_INSTALLED) << dump();
    EXPECT_EQ(ctx.log.entries.front().argv,
              (std::vector<std::optional<std::string>>{"Tembrel", "10", "sparc"}));
}

TEST_F(OssDelete, AFailingShareTableFilterLeavesTheTableAsItWas) {
    make_medium("/cdrom/m");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"}, "--clone");
    share_read_only("/export/exec/Tembrel_10_sparc.all/usr");
    testbed::write_file("/export/other/x", "");
    share_read_only("/export/other");
    // The whole directory is taken, not just the table, so a temporary file left beside it would
    // show as a difference.
    const testbed::Tree before = testbed::tree_snapshot({"/etc/dfs"});
    // The filter writes part of the table and then fails.
    testbed::Fault f;
    // For grep, status 1 merely means no line was selected, while 2 is an error. The output given
    // here is just what a successful filter would leave, so the status is the sole sign that it
    // must not replace the table.
    f.program = "grep";
    f.args = "/etc/dfs/dfstab$";
    f.status = 2;
    f.output = {"share -F nfs -o ro /export/other"};
    const std::string id = testbed::add_fault(f);

    EXPECT_EQ(del("sparc.all.Tembrel_10"), 0) << dump();
    // Shows that the fault really struck; otherwise the checks below could pass or fail for
    // reasons that have nothing to do with it.
    EXPECT_GT(testbed::fault_hits(id), 0);
    const rk_log_entry* failed = entry(ctx.log, 11264);
    ASSERT_NE(failed, nullptr) << dump();
    EXPECT_EQ(failed->argv.at(1), "/etc/dfs/dfstab");
    // The share itself is withdrawn; the boot-time line stays, with every other one.
    EXPECT_EQ(
        testbed::tree_diff(before, testbed::tree_snapshot({"/etc/dfs"}), {"/etc/dfs/sharetab"}),
        strings{});
}

// Opens descriptors until none is left for the span of the object.
class exhausted_descriptors {
  public:
    // Lowers the limit first so that the loop fills it after at most 256 descriptors. Those
    // already open count towards it too, and the loop ends at the first open that fails.
    exhausted_descriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // Just the soft limit is lowered. The hard limit keeps its value, so the destructor can
        // raise the soft one again without privilege.
        rlimit low = saved_;
        low.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds_.push_back(fd);
    }
    // Gives back the descriptors and the old limit at the end of the scope, even if the code in it
    // throws.
    ~exhausted_descriptors() {
        for (int fd : fds_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

  private:
    rlimit saved_{};
    std::vector<int> fds_;
};

// A directory that cannot be opened looks much like one without entries. The test makes sure that
// a failed read is never taken for emptiness, which would lead to removal.
TEST_F(OssDelete, NoDescriptorLeftRemovesNoDirectoryItCannotRead) {
    testbed::make_dir("/export/root/clone/Tembrel_10");
    testbed::write_file("/export/root/clone/Tembrel_9/kel4u/etc/hosts", "x");
    testbed::write_file("/export/root/client1/etc/hosts", "x");
    const testbed::Tree before = testbed::tree_snapshot({"/export"});
    rk_oss record;
    rk_parse_platform_spec(&record, "sparc.all.Tembrel_10");
    record.platforms = strings{"kel4u"};
    rk_log empty_step, whole;
    // Results are carried out of the scope and checked afterwards, because taking a snapshot needs
    // descriptors. The start value -1 differs from both expected results, so a value left unset
    // would be noticed.
    int empty_result = -1, whole_result = -1;
    {
        exhausted_descriptors none_left;
        empty_result =
            remove_empty_clone_dirs("/export/root/clone/Tembrel_10", &record, &empty_step);
        whole_result = rkossclndel(&record, &whole);
    }
    // Leaving the directory in place is no failure here: the step returns 0 and logs nothing,
    // though it could not look inside.
    EXPECT_EQ(empty_result, 0);
    EXPECT_EQ(codes_of(empty_step), std::vector<int>{});
    // The clients cannot be told: the client area itself stands for them.
    EXPECT_EQ(whole_result, 1);
    ASSERT_EQ(codes_of(whole), std::vector<int>{11308});
    EXPECT_EQ(whole.entries.front().argv.at(3), "/export/root");
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export"})), strings{});

    // With descriptors to spare, the empty product directory goes and the rest stays.
    rk_log log;
    // The same call on the same tree now removes the directory, which shows that the missing
    // descriptors alone held it back before. The clone directory above it still holds Tembrel_9
    // and stays.
    EXPECT_EQ(remove_empty_clone_dirs("/export/root/clone/Tembrel_10", &record, &log), 0);
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export"})),
              strings{"removed /export/root/clone/Tembrel_10 (d 0755 0:0)"});
}

// Covers requests turned away before a command is run: nothing installed, a platform in place of
// all, a missing product, names unfit for a path or a shell command, and services that are not
// installed.
TEST_F(OssDelete, RefusedRequestsRunNothing) {
    // Nothing installed at all.
    EXPECT_EQ(del("sparc.all.Tembrel_10"), 1);
    EXPECT_EQ(codes(), std::vector<int>{11493}) << dump();

    make_medium("/cdrom/m");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"}, "--clone");
    const testbed::Tree before = testbed::tree_snapshot({"/export", "/etc", "/var/sadm"});
    testbed::clear_journal();
    struct Case {
        const char* spec;
        std::vector<int> codes;
    };
    // del() starts a fresh log for each case, so the codes are those of one request. The i386 case
    // must stay last, because the entry read after the loop is its 11306.
    for (const Case& c :
         {Case{"sparc.kel4u.Tembrel_10", {11415}}, Case{"sparc.all", {11461}},
          Case{"sparc.all.Tembrel_10/../../etc", {11202}}, Case{"sparc.all.Tem$brel_10", {11202}},
          Case{"sparc.all.Tembrel_9", {11495, 11306}},
          Case{"i386.all.Tembrel_10", {11495, 11306}}}) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(del(c.spec), 1);
        EXPECT_EQ(codes(), c.codes) << dump();
    }
    const rk_log_entry* listed = entry(ctx.log, 11306);
    ASSERT_NE(listed, nullptr);
    // The last argument lists what is installed, one tab-indented line per service, so the answer
    // to a wrong ISA shows the valid choice.
    EXPECT_EQ(listed->argv, (std::vector<std::optional<std::string>>{"Tembrel", "10", "i386",
                                                                     "\tTembrel 10 sparc\n"}));
    EXPECT_EQ(testbed::journal_lines(), strings{});
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export", "/etc", "/var/sadm"})),
              strings{});
}

// The removal has to cope with a server that has neither description directory: each missing piece
// is reported and the work goes on.
TEST_F(OssDelete, WithoutADescriptionDirectoryTheRemovalGoesOn) {
    // States the starting point. If the testbed ever created these directories, the codes below
    // would no longer be about their absence.
    ASSERT_FALSE(testbed::exists(RK_SOFTINFO_SERVICES_DIR));
    ASSERT_FALSE(testbed::exists(RK_SOFTINFO_DIR));
    testbed::make_dir("/export/Tembrel_10/var");
    rk_log log;
    remove_all_of_service("Tembrel", "10", "sparc", &log);
    // Eight 11314 entries stand beside eight rm commands, although a single one of the paths
    // exists: rm -rf is content with a missing path. The 11336 for the missing directory comes
    // last and is therefore at the front of the log.
    EXPECT_EQ(codes_of(log),
              (std::vector<int>{11314, 11314, 11314, 11314, 11314, 11314, 11314, 11314, 11336}));
    EXPECT_EQ(log.entries.front().argv,
              (std::vector<std::optional<std::string>>{"/var/sadm/softinfo"}));
    EXPECT_FALSE(testbed::exists("/export/Tembrel_10"));
    const strings journal = testbed::journal_lines();
    EXPECT_EQ(journal.size(), 8u);
    EXPECT_EQ(journal.front(), "/usr/bin/rm -rf /export/Tembrel_10 > /dev/null 2>&1");
    EXPECT_EQ(journal.back(), "/usr/bin/rm -rf /export/share/.copyofTembrel_10 > /dev/null 2>&1");

    rk_log edits;
    // Called directly, the clean-up reports the missing directory three times, where the full
    // removal above logged 11336 once.
    clean_up_softinfo("Tembrel", "10", "sparc", &edits);
    EXPECT_EQ(codes_of(edits), (std::vector<int>{11336, 11336, 11336}));
}

}  // namespace
}  // namespace rkoss
