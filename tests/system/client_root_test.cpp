// Clone areas filled from an installed OS service's package sources, and client roots copied
// from a clone area, on the simulated server with the platform's pkgadd and the library's own
// tree copy.
#include <rkoss/client.h>
#include <rkoss/client_add.h>
#include <rkoss/client_delete.h>
#include <rkoss/client_root.h>
#include <rkoss/clone_area.h>
#include <rkoss/install_library.h>
#include <rkoss/message_codes.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <testbed/fixture.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "log_entries.h"
#include "system/client_add_support.h"
#include "system/vorn_test_support.h"

namespace rkoss {
namespace {

using test::logged;
using lines = std::vector<std::string>;

// The clone area that belongs to the spec sparc.kel4u.Tembrel_10: release and platform are its
// last two parts. Tests that use another spec take the path from the client's root instead.
constexpr const char* kClone = "/export/root/clone/Tembrel_10/kel4u";

// ASSERT_EQ needs a function that returns nothing, and it leaves only this helper. The calling
// test is marked as failed but goes on.
void shell(const std::string& commands) {
    const testbed::Result r = testbed::sh(commands);
    ASSERT_EQ(r.status, 0) << commands << "\n" << r.output;
}

// Uses lstat, so a link is described itself and not what it leads to. For a path that does not
// exist the fields stay zero.
struct stat status_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// The administration files in /tmp.
std::string admin_files() {
    // grep ends with a failure status when nothing matches; "|| true" turns that into a plain
    // empty result. Otherwise there is one line for each file.
    return testbed::sh("ls /tmp | grep '^admin\\.' || true").output;
}

// The journal with the administration file's unique name made readable.
lines commands() {
    // For example, "-a /tmp/admin.a1B2c3" becomes "-a /tmp/admin.XXXXXX", so whole command lines
    // can be compared although the name differs from run to run.
    lines out;
    for (const std::string& line : testbed::journal_lines())
        out.push_back(std::regex_replace(line, std::regex("/tmp/admin\\.[A-Za-z0-9]{6}"),
                                         "/tmp/admin.XXXXXX"));
    return out;
}

// What a failed tree copy logs as its operation.
std::string copy_text(const std::string& source, const std::string& target) {
    return "copy " + source + " to " + target;
}

// Tests call install() with the spec they need and then fill(), which builds the clone area from
// the package sources that install() obtained. SetUp installs nothing, because the releases differ
// between the tests.
class CloneArea : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        rk_log_init(&log_);
        rkossclntinit(&client_);
    }
    void TearDown() override {
        // info_ is set only after the install library was opened, so it tells whether there is
        // something to close. The closing call takes the log, which is why the log is deleted
        // last.
        if (info_) rk_vorn_free(&log_);
        rkossclntfree(&client_);
        rk_log_delete(&log_);
    }

    // Installs the service and asks the install library for its package sources.
    void install(const std::string& spec, const std::string& medium_options = "") {
        vorn_test::make_medium("/cdrom/m", medium_options);
        vorn_test::install_service("/cdrom/m", {spec});
        ASSERT_EQ(rk_vorn_init(&log_), 0);
        ASSERT_EQ(rk_parse_platform_spec(&client_.oss, spec), 0);
        // The fields point into the strings of client_.oss and own nothing, so those strings must
        // stay as they are while s is in use.
        sw_service s{};
        s.os_name = client_.oss.os_name->data();
        s.version = client_.oss.version->data();
        s.isa = client_.oss.isa->data();
        s.platform = client_.oss.platform->data();
        sw_error_info* error = nullptr;
        info_ = rk_get_createroot_info(&s, &error);
        ASSERT_NE(info_, nullptr);
        std::optional<std::string> clone = get_client_clone_path(&client_);
        ASSERT_TRUE(clone);
        // Here the client's root is the clone area itself: it is the directory that
        // create_clone_area fills.
        client_.root = *clone;
        testbed::make_dir(*clone, 0755);
        // From here on the journal holds only what the build runs, so the tests can compare it as
        // a whole.
        testbed::clear_journal();
    }

    // Needs install() first, since info_ is null until then.
    int fill() { return create_clone_area(&client_, info_->package_sources, &log_); }

    rk_log log_;
    rk_oss_client client_;
    sw_createroot_info* info_ = nullptr;
};

TEST_F(CloneArea, Release10GetsItsPackagesAndReleaseFiles) {
    install("sparc.kel4u.Tembrel_10");
    // Naming a metacluster makes the build write the CLUSTER file from this name instead of
    // copying the service's file.
    client_.oss.clusters = std::vector<std::string>{"KELWCXreq"};
    const testbed::Tree server_database = testbed::tree_snapshot({"/var/sadm/install"});
    // This mask would turn a mode of 0775 into 0700 when a directory is made, so the modes checked
    // further down show that they are set regardless of the mask. It is put back before the first
    // assertion that could leave the test.
    const mode_t old_mask = ::umask(077);
    const int result = fill();
    ::umask(old_mask);
    ASSERT_EQ(result, 0) << testing::PrintToString(logged(log_));

    const std::string area = kClone;
    const std::string templates = "/export/root/templates/Tembrel_10/";
    const std::string service = "/export/Tembrel_10/var/sadm/system/admin/";
    const std::string admin = area + "/var/sadm/system/admin/";
    // The order matters: both packages first, then the /usr entry, then the release files.
    // installf is run without a root option, so the area's database is mounted over the server's
    // for that one command and unmounted right after it.
    EXPECT_EQ(commands(),
              (lines{"/usr/sbin/pkgadd -S -n -R " + area + " -a /tmp/admin.XXXXXX -d " + templates +
                         "KELWcsr_10.0_sparc.all all",
                     "/usr/sbin/pkgadd -S -n -R " + area + " -a /tmp/admin.XXXXXX -d " + templates +
                         "KELWcar_10.0_sparc.kel4u all",
                     "mount -f lofs " + area + "/var/sadm/install /var/sadm/install",
                     "installf KELWcsr /usr d 0775 root sys", "umount /var/sadm/install",
                     "set -f ; /bin/cp " + service + ".clustertoc " + admin +
                         ".clustertoc >> /dev/null 2>&1",
                     "set -f ; /bin/cp " + service + "INST_RELEASE " + admin +
                         "INST_RELEASE >> /dev/null 2>&1"}));
    EXPECT_TRUE(testbed::exists(area + "/var/sadm/pkg/KELWcsr/pkginfo"));
    EXPECT_TRUE(testbed::exists(area + "/var/sadm/pkg/KELWcar/pkginfo"));
    EXPECT_EQ(testbed::read_file(admin + ".clustertoc"),
              testbed::read_file(service + ".clustertoc"));
    EXPECT_EQ(testbed::read_file(admin + "INST_RELEASE"),
              testbed::read_file(service + "INST_RELEASE"));
    // No command in the list above makes this file; the build writes it itself.
    EXPECT_EQ(testbed::read_file(admin + "CLUSTER"), "CLUSTER=KELWCXreq\n");
    // The newlines on both sides make sure that a whole line of the database matches and not a
    // part of one.
    EXPECT_NE(testbed::read_file(area + "/var/sadm/install/contents")
                  .find("\n/usr d none 0775 root sys KELWcsr\n"),
              std::string::npos);
    // The server's own database is neither changed nor left covered.
    EXPECT_EQ(testbed::tree_diff(server_database, testbed::tree_snapshot({"/var/sadm/install"})),
              lines{});
    EXPECT_EQ(testbed::read_file("/etc/mnttab").find("/var/sadm/install"), std::string::npos);
    // Directories the packages do not own keep the mode they were made with, umask or not.
    for (const char* directory : {"/var/sadm/softinfo", "/var/sadm/install_data"}) {
        const struct stat st = status_of(area + directory);
        // The mask 07777 takes in the set-id and sticky bits, so none of these may be set either.
        EXPECT_EQ(st.st_mode & 07777, 0775u) << directory;
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 3u);
    }
    // The administration file is gone after a successful build as well.
    EXPECT_EQ(admin_files(), "");
}

TEST_F(CloneArea, WithoutMetaclusterTheServicesClusterFileIsCopied) {
    // No cluster is set in the client, so the service's own CLUSTER file has to supply the text.
    install("sparc.kel4u.Tembrel_10");
    ASSERT_EQ(fill(), 0) << testing::PrintToString(logged(log_));
    EXPECT_EQ(testbed::read_file(std::string(kClone) + "/var/sadm/system/admin/CLUSTER"),
              testbed::read_file("/export/Tembrel_10/var/sadm/system/admin/CLUSTER"));
}

// The two failures differ in weight. Without the mount only the /usr entry is left out and the
// build still succeeds; a failed unmount leaves the server's database covered, so the build has to
// report it.
TEST_F(CloneArea, FailedMountRecordsNothingAndFailedUnmountFailsTheBuild) {
    install("sparc.kel4u.Tembrel_10");
    testbed::Fault mount;
    mount.program = "mount";
    mount.output = {"mount: /var/sadm/install: busy"};
    const std::string id = testbed::add_fault(mount);
    EXPECT_EQ(fill(), 0) << testing::PrintToString(logged(log_));
    // Without the mount, installf would write into the server's own database, so it must not run
    // at all.
    for (const std::string& line : commands())
        EXPECT_EQ(line.find("installf"), std::string::npos) << line;
    // The mount has to work again in the second half, or the build would never get to the unmount.
    testbed::remove_fault(id);

    // The first build filled the area, so the second one gets a new, empty directory.
    testbed::remove_path(kClone);
    testbed::make_dir(kClone, 0755);
    rk_log_delete(&log_);
    rk_log_init(&log_);
    testbed::Fault umount;
    umount.program = "umount";
    umount.output = {"umount: /var/sadm/install: busy"};
    testbed::add_fault(umount);
    EXPECT_EQ(fill(), RK_MSG_COMMAND_FAILED);
    EXPECT_EQ(admin_files(), "");
    // The fault has to be lifted first, since it would hit the unmount below too.
    testbed::clear_faults();
    // Removes the mount that the failed build left behind, which would otherwise keep covering the
    // server's database.
    shell("/usr/sbin/umount /var/sadm/install");
}

// A failure of the first package empties the area again, while a failure of a later one leaves
// what is already installed.
TEST_F(CloneArea, FailedPackageInstallationsLeaveWhatTheyMust) {
    install("sparc.kel4u.Tembrel_10");
    const std::string area = kClone;
    testbed::Fault first;
    first.program = "pkgadd";
    first.output = {"pkgadd: ERROR: no space"};
    // Only one call is made to fail.
    first.times = 1;
    testbed::add_fault(first);
    EXPECT_EQ(fill(), RK_MSG_COMMAND_FAILED);
    EXPECT_EQ(is_empty_dir(area), 1) << testbed::sh("find " + area).output;
    EXPECT_EQ(admin_files(), "");
    // The build stops at the failed pkgadd: neither the second package nor the mount is tried.
    EXPECT_EQ(commands().size(), 1u);

    testbed::clear_faults();
    testbed::Fault second;
    second.program = "pkgadd";
    // Limits the fault to the command that names this package, so KELWcsr goes in normally before
    // the failure.
    second.args = "KELWcar";
    second.output = {"pkgadd: ERROR: no space"};
    testbed::add_fault(second);
    EXPECT_EQ(fill(), RK_MSG_COMMAND_FAILED);
    for (const char* directory : RK_CLONE_DIRECTORIES)
        EXPECT_TRUE(testbed::exists(area + directory)) << directory;
    EXPECT_TRUE(testbed::exists(area + "/var/sadm/pkg/KELWcsr/pkginfo"));
    // The failed package has left no entry of its own in the area.
    EXPECT_FALSE(testbed::exists(area + "/var/sadm/pkg/KELWcar"));
    EXPECT_EQ(admin_files(), "");
}

TEST_F(CloneArea, FailedDirectoryTakesThePreparedOnesBack) {
    install("sparc.kel4u.Tembrel_10");
    // A clone area whose path leaves room for var/sadm/softinfo but not for
    // var/sadm/install_data below it.
    std::string area = "/export/root/clone/long";
    while (area.size() + 1 + 255 < 4075) area += "/" + std::string(255, 'd');
    // The start has 23 characters and the loop adds 15 parts of 256, which gives 3863; a slash and
    // 211 letters make 4075. With /var/sadm/softinfo the path has 4093 characters, with
    // /var/sadm/install_data 4097. Linux allows 4096 bytes, the closing zero included.
    area += "/" + std::string(4075 - area.size() - 1, 'e');
    ASSERT_EQ(area.size(), 4075u);
    shell("mkdir -p " + area);
    client_.root = area;
    // The result is the system's error number here, not one of the message codes that a failed
    // command gives.
    EXPECT_EQ(fill(), ENAMETOOLONG);
    EXPECT_EQ(is_empty_dir(area), 1);
    EXPECT_EQ(admin_files(), "");
    // The directories are prepared before the first package, so no command has run yet.
    EXPECT_EQ(commands(), lines{});
}

TEST_F(CloneArea, AdministrationFileHoldsTheSettingsUntilCleanup) {
    testbed::make_dir("/export/root/clone/x/p", 0755);
    ASSERT_EQ(setup_environment("/export/root/clone/x/p"), 0);
    const std::string name = admin_files();
    // The length of exactly one name with its newline, 13 characters; a second file would make the
    // text longer.
    ASSERT_EQ(name.size(), std::string("admin.XXXXXX\n").size()) << name;
    const std::string path = "/tmp/" + name.substr(0, name.size() - 1);
    // Readable and writable by its owner only.
    EXPECT_EQ(status_of(path).st_mode & 0777, 0600u);
    // pkgadd is run with -n and cannot ask questions, so this file has to answer them. Most checks
    // are turned off, but a lack of space ends the installation.
    EXPECT_EQ(testbed::read_file(path),
              "mail=\ninstance=unique\npartial=nocheck\nrunlevel=nocheck\nidepend=nocheck\n"
              "rdepend=nocheck\nspace=quit\nsetuid=nocheck\nconflict=nocheck\naction=nocheck\n"
              "basedir=/\n");
    cleanup("/export/root/clone/x/p");
    EXPECT_FALSE(testbed::exists(path));
    // cleanup clears what lies in the area but keeps the directory itself, which is still there
    // and empty.
    EXPECT_EQ(is_empty_dir("/export/root/clone/x/p"), 1);
}

// For this release a package source is a whole tree to copy, not a package to add, and a chain of
// sources is copied one after the other.
TEST_F(CloneArea, OlderReleaseCopiesItsTreesAndNoReleaseFiles) {
    install("kel4.kel4c.Tembrel_4.1.4", "--version 4.1.4");
    testbed::write_file("/export/root/templates/extra/etc/motd", "second tree\n");
    ASSERT_NE(info_->package_sources, nullptr);
    // A copy of the name, which chain points to below; it has to live as long as the chain does.
    const std::string first = info_->package_sources->directory;
    sw_pkg_source extra{nullptr, const_cast<char*>("/export/root/templates/extra")};
    // The service's tree comes first and leads to the extra one, whose null link ends the chain.
    // The casts are needed because the fields are pointers to non-const characters.
    sw_pkg_source chain{&extra, const_cast<char*>(first.c_str())};
    const std::string area = *client_.root;
    std::vector<rk_progress> told;
    EXPECT_EQ(create_clone_area(&client_, &chain, &log_, nullptr,
                                [&](const rk_progress& p) { told.push_back(p); }),
              0)
        << testing::PrintToString(logged(log_));
    // The trees are copied by the library itself: no command runs.
    EXPECT_EQ(commands(), lines{});
    // Each tree's copy ends with a report: the second tree holds the one short file.
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told.back().phase, "clone area copy");
    // The count starts again for each tree: the last report gives the 12 bytes of "second tree"
    // and its newline, not the sum of both trees.
    EXPECT_EQ(told.back().done, std::string("second tree\n").size());
    EXPECT_TRUE(testbed::exists(area + "/etc/nsswitch.files"));
    EXPECT_EQ(testbed::read_file(area + "/etc/motd"), "second tree\n");
    EXPECT_FALSE(testbed::exists(area + "/var/sadm/softinfo/INST_RELEASE"));
    EXPECT_EQ(admin_files(), "");
}

TEST_F(CloneArea, OlderReleaseTreeThatCannotBeCopiedFailsTheBuild) {
    install("kel4.kel4c.Tembrel_4.1.4", "--version 4.1.4");
    const std::string first = info_->package_sources->directory;
    sw_pkg_source missing{nullptr, const_cast<char*>("/export/root/templates/missing")};
    // The good tree stands first, so the build has already copied something when it meets the
    // missing one.
    sw_pkg_source chain{&missing, const_cast<char*>(first.c_str())};
    const std::string area = *client_.root;
    EXPECT_EQ(create_clone_area(&client_, &chain, &log_), RK_MSG_COMMAND_FAILED);
    // The first argument names the copy as a whole, the second the step that failed, its path and
    // the system's reason.
    EXPECT_EQ(logged(log_),
              (std::vector<test::Logged>{
                  {RK_MSG_COMMAND_FAILED,
                   "create_clone_area",
                   {copy_text("/export/root/templates/missing", area),
                    "open /export/root/templates/missing: No such file or directory"}}}));
    // The first tree stays for the caller's cleanup.
    EXPECT_TRUE(testbed::exists(area + "/etc/nsswitch.files"));
    EXPECT_EQ(admin_files(), "");
}

TEST_F(CloneArea, RefusedValuesMakeNothing) {
    install("sparc.kel4u.Tembrel_10");
    // Taking in /tmp as well means that an administration file left behind would show up.
    const testbed::Tree before = testbed::tree_snapshot({"/export", "/tmp"});
    sw_pkg_source bad{nullptr, const_cast<char*>("/export/root/templates/x;rm -rf /")};
    EXPECT_EQ(create_clone_area(&client_, &bad, &log_), 1);
    // The name goes into the CLUSTER file as a line of text, so a newline inside it would add a
    // second line, "OS=other".
    client_.oss.clusters = std::vector<std::string>{"KELWCXreq\nOS=other"};
    EXPECT_EQ(fill(), 1);
    // One entry for each of the two refused calls.
    ASSERT_EQ(log_.entries.size(), 2u);
    for (const rk_log_entry& e : log_.entries) EXPECT_EQ(e.msgcode, RK_MSG_VALUE_REFUSED);
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export", "/tmp"})), lines{});
    EXPECT_EQ(commands(), lines{});
}

// Installs the service together with a filled clone area, so the tests start at the step that
// copies the area to a client root. The install library is not opened here; a test that needs it
// does that itself.
class ClientRoot : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        vorn_test::make_medium("/cdrom/m");
        vorn_test::install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"}, "--clone");
        rk_log_init(&log_);
        rkossclntinit(&client_);
        ASSERT_EQ(rk_parse_platform_spec(&client_.oss, "sparc.kel4u.Tembrel_10"), 0);
        testbed::clear_journal();
    }
    void TearDown() override {
        rkossclntfree(&client_);
        rk_log_delete(&log_);
    }
    // The source follows from the platform and release in client_.oss, so only the target has to
    // be given.
    int copy(const std::string& root) {
        client_.root = root;
        return create_clnt_root(&client_, &log_);
    }

    rk_log log_;
    rk_oss_client client_;
};

TEST_F(ClientRoot, CopyKeepsModesOwnersLinksAndTimes) {
    // Opens the directory on purpose: the last check of this test expects 0700, which then must
    // come from the copy.
    shell("chmod 0755 /export/root");
    // Beside what the packages installed: every kind of entry a root may hold.
    const std::string clone = kClone;
    // The target of two links made below. It lies outside the clone area, so neither its text nor
    // its directory may turn up in the new root.
    testbed::write_file("/var/tmp/outside/secret", "not for clients\n", 0600);
    const testbed::Tree outside = testbed::tree_snapshot({"/var/tmp/outside"});
    // The times are set last, because making entries in dev would change the time of that
    // directory again. "touch -h" sets the time of the link itself, not of the file it leads to.
    shell("cd " + clone +
          " && mkdir -p dev var/spool && mknod dev/null c 1 3 && chmod 0666 dev/null"
          " && mknod dev/dsk b 7 9 && chown 0:3 dev/dsk && mkfifo -m 0620 etc/initpipe"
          " && ln etc/default/init etc/init.hard && ln -s ../etc/default/init var/init.link"
          " && ln -s /var/tmp/outside/secret var/outside && ln -s /var/tmp/outside var/out.dir"
          " && truncate -s 16M var/spool/sparse && echo data >> var/spool/sparse"
          " && printf 'read only\\n' > etc/readonly && chmod 0444 etc/readonly"
          " && chown 1:1 var/spool && chmod 4755 etc/readonly && chmod 1777 var/spool"
          " && touch -h -d '2001-02-03 04:05:06' var/outside"
          " && touch -d '2002-03-04 05:06:07' etc/readonly dev");
    ASSERT_EQ(copy("/export/root/client1"), 0) << testing::PrintToString(logged(log_));
    // The copy is the library's own: no command runs.
    EXPECT_EQ(commands(), lines{});
    // The same tree, entry for entry, under the new root.
    testbed::Tree expected;
    // Gives each entry its path under the new root:
    // /export/root/clone/Tembrel_10/kel4u/etc/default becomes /export/root/client1/etc/default,
    // with the entry unchanged.
    for (const auto& [path, entry] : testbed::tree_snapshot({kClone}))
        expected["/export/root/client1" + path.substr(clone.size())] = entry;
    EXPECT_EQ(testbed::tree_diff(expected, testbed::tree_snapshot({"/export/root/client1"})),
              lines{});
    // Two empty trees would also compare as equal, so this makes sure that there was something to
    // compare.
    EXPECT_GT(expected.size(), 20u);
    // The directory is the hard case: its time can be set only after its entries are in place. For
    // /var/outside it is the link's own time that counts.
    for (const std::string file : {"/etc/default/init", "/etc/readonly", "/dev", "/var/outside"}) {
        EXPECT_EQ(status_of(clone + file).st_mtime,
                  status_of("/export/root/client1" + file).st_mtime)
            << file;
    }
    const struct stat dsk = status_of("/export/root/client1/dev/dsk");
    EXPECT_TRUE(S_ISBLK(dsk.st_mode));
    EXPECT_EQ(dsk.st_rdev, makedev(7, 9));
    // The same inode number means that the two names are still one file and not two copies.
    EXPECT_EQ(status_of("/export/root/client1/etc/init.hard").st_ino,
              status_of("/export/root/client1/etc/default/init").st_ino);
    const struct stat sparse = status_of("/export/root/client1/var/spool/sparse");
    // The 16 MiB gap and the 5 bytes of "data" with its newline: 16777216 + 5 = 16777221.
    EXPECT_EQ(sparse.st_size, (16 << 20) + 5);
    // The size alone would be right with the gap written out as zeros too; the block count shows
    // that it still takes no more room than in the clone area.
    EXPECT_LE(sparse.st_blocks, status_of(clone + "/var/spool/sparse").st_blocks);
    // The links that lead out of the tree are copied as links; what they lead to stays as it was.
    EXPECT_TRUE(S_ISLNK(status_of("/export/root/client1/var/out.dir").st_mode));
    EXPECT_EQ(testbed::tree_diff(outside, testbed::tree_snapshot({"/var/tmp/outside"})), lines{});
    EXPECT_EQ(status_of("/export/root").st_mode & 07777, 0700u);
}

TEST_F(ClientRoot, CopyTellsItsProgress) {
    std::uint64_t bytes = 0;
    // Only regular files have bytes to copy, so directories, links and devices are left out of the
    // sum.
    for (const auto& [path, entry] : testbed::tree_snapshot({kClone}))
        if (entry.kind == 'f') bytes += entry.size;
    std::vector<rk_progress> told;
    client_.root = "/export/root/client1";
    ASSERT_EQ(create_clnt_root(&client_, &log_, [&](const rk_progress& p) { told.push_back(p); }),
              0);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().phase, "root copy");
    EXPECT_EQ(told.back().unit, "bytes");
    EXPECT_EQ(told.back().done, bytes);
    // The reports carry no total, so an observer learns the amount done but not the share.
    EXPECT_EQ(told.back().total, 0u);
}

using AddProgress = client_add_test::Server;

// A client add's observer hears how far the root copy has come, while that step runs.
TEST_F(AddProgress, ObserverHearsTheRootCopy) {
    client_add_test::install({client_add_test::kSpec});
    load_family();
    std::vector<rk_progress> told;
    std::string running;
    std::vector<std::string> told_during;
    rk_add_observer observer;
    // Called ahead of each step, so running holds the name of the current step whenever a progress
    // report arrives.
    observer.before = [&](const rk_add_step_info& step) { running = step.name; };
    observer.progress = [&](const rk_progress& p) {
        told.push_back(p);
        told_during.push_back(running);
    };
    ASSERT_EQ(rk_dcadd_observed(&client, &context, &observer), 0)
        << testing::PrintToString(client_add_test::codes(log()));
    // Without this, two empty lists would pass the next check, and back() needs at least one
    // element.
    ASSERT_FALSE(told.empty());
    // The expected list repeats the step's name once for each report, so a single report from
    // another step would fail the test.
    EXPECT_EQ(told_during, std::vector<std::string>(told.size(), "root contents"));
    EXPECT_EQ(told.back().phase, "root copy");
    EXPECT_GT(told.back().done, 0u);
}

TEST_F(ClientRoot, OnlyTheClientRootsOrANewParentIsClosed) {
    testbed::make_dir("/export2", 0755);
    ASSERT_EQ(copy("/export2/client1"), 0);
    // This directory was there before the copy and is not the standard place for client roots, so
    // its mode stays as it was.
    EXPECT_EQ(status_of("/export2").st_mode & 07777, 0755u);
    ASSERT_EQ(copy("/export3/new/client1"), 0);
    // The copy had to make this parent itself, so it is closed to all but its owner.
    EXPECT_EQ(status_of("/export3/new").st_mode & 07777, 0700u);
    EXPECT_TRUE(testbed::exists("/export3/new/client1/etc/default/init"));
}

// A copy cut short by a full file system fails, and client delete (client add's rollback) then
// leaves the server as it was before.
TEST_F(ClientRoot, CopyIntoAFullFileSystemFailsAndDeleteTakesItBack) {
    const testbed::Tree before = testbed::tree_snapshot({"/export", "/etc"});
    testbed::fill_filesystem("/export/root", 16 * 1024);
    EXPECT_EQ(copy("/export/root/client1"), RK_MSG_COMMAND_FAILED);
    // One failure gives one entry, so the copy stops at the first step that finds no room.
    ASSERT_EQ(log_.entries.size(), 1u);
    const rk_log_entry& failure = log_.entries.front();
    EXPECT_EQ(failure.msgcode, RK_MSG_COMMAND_FAILED);
    EXPECT_EQ(failure.caller, "create_clnt_root");
    ASSERT_EQ(failure.argv.size(), 2u);
    EXPECT_EQ(failure.argv[0], copy_text(kClone, "/export/root/client1"));
    // Which step of the copy failed, where, and why.
    EXPECT_TRUE(std::regex_match(*failure.argv[1],
                                 std::regex("(write|close|mkdir|open|symlink|mknod) "
                                            "/export/root/client1/.*: No space left on device")))
        << *failure.argv[1];
    EXPECT_EQ(commands(), lines{});

    // The copy works without a host name, but the delete has to know which client it is to remove.
    client_.host_name = "client1";
    // The install library is opened just for the delete and closed right after it.
    ASSERT_EQ(rk_vorn_init(&log_), 0);
    EXPECT_EQ(rk_remove_made_client(&client_, &log_), 0) << testing::PrintToString(logged(log_));
    EXPECT_EQ(rk_vorn_free(&log_), 0);
    EXPECT_FALSE(testbed::exists("/export/root/client1"));
    testbed::Tree after = testbed::tree_snapshot({"/export", "/etc"});
    // The boot-configuration tool makes its (empty) tables when it first runs.
    EXPECT_EQ(testbed::tree_diff(before, after, {"/etc/mnttab", "/etc/ethers", "/etc/bootparams"}),
              lines{});
}

TEST_F(ClientRoot, MissingCloneAreaCopiesNothing) {
    // The working directory is what a copy without its source would take.
    testbed::write_file("/var/tmp/work/secret", "not for clients\n");
    ASSERT_EQ(::chdir("/var/tmp/work"), 0);
    // No clone area was made for this platform, so the source path leads nowhere.
    client_.oss.platform = "kel4v";
    EXPECT_EQ(copy("/export/root/client2"), RK_MSG_COMMAND_FAILED);
    // Not even an empty root is left behind.
    EXPECT_FALSE(testbed::exists("/export/root/client2"));
    ASSERT_EQ(log_.entries.size(), 1u);
    EXPECT_EQ(log_.entries.front().argv.at(1),
              "open /export/root/clone/Tembrel_10/kel4v: No such file or directory");
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(ClientRoot, RootsOfTheServerAreRefused) {
    // Gives the first of the refused roots something to lose: it is an existing directory of the
    // server with a file in it.
    testbed::write_file("/usr/rkoss-test/x/file", "server's own\n");
    const testbed::Tree before = testbed::tree_snapshot({"/export", "/etc", "/usr/rkoss-test"});
    for (const char* root :
         {"/usr/rkoss-test/x", "/export/root", "/", "relative/root", "/export/root/a b"}) {
        SCOPED_TRACE(root);
        // Each root gets a new log, so the count below is that of one call.
        rk_log_delete(&log_);
        rk_log_init(&log_);
        EXPECT_EQ(copy(root), 1);
        ASSERT_EQ(log_.entries.size(), 1u);
    }
    // The log was renewed in each round, so this entry belongs to the last root in the list, the
    // one with a space in it.
    EXPECT_EQ(log_.entries.front().msgcode, RK_MSG_VALUE_REFUSED);
    EXPECT_EQ(
        testbed::tree_diff(before, testbed::tree_snapshot({"/export", "/etc", "/usr/rkoss-test"})),
        lines{});
    EXPECT_EQ(commands(), lines{});
}

}  // namespace
}  // namespace rkoss
