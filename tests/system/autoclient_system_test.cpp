// Autoclient support on the simulated server: the autoclient package installed once into an OS
// service with its install tool, failed installs reported from the package tool's log, cached
// mounts in a client root's mount table switched on and off, and the disk profile and install
// scripts placed in the root's autoinstall directory.
#include <gtest/gtest.h>
#include <rkoss/autoclient.h>
#include <rkoss/message_codes.h>
#include <testbed/fixture.h>

#include <string>
#include <vector>

#include "log_entries.h"
#include "system/server_test_support.h"
#include "system/vorn_test_support.h"

namespace rkoss {
namespace {

using server_test::platform_ctl;
using test::logged;
using test::Logged;
using lines = std::vector<std::string>;

// Passed as the caller to setup_autoclient_service, do_ac_pkgadd and do_pkgadd_failure, whose log
// entries must carry it. The chart, profile and script functions take no such argument and log
// their own names instead.
constexpr const char* kCaller = "check_server_status";
// Where the service's /usr/sbin/install.d lies on the server. Both cosinstall, copied by a
// command, and ac_rules, unpacked by the package tool, must end up here.
constexpr const char* kInstallDir = "/export/exec/Tembrel_10_sparc.all/usr/sbin/install.d";
// Compared with the journal character by character. The star also matches numbered instances such
// as KELWacdmn.2, and since the output is discarded, grep's exit status alone tells whether the
// package is there for this architecture.
constexpr const char* kInstalledCheck =
    "grep ARCH=sparc /export/Tembrel_10/var/sadm/pkg/KELWacdmn*/pkginfo > /dev/null 2>&1";
// The client root the chart, profile and script tests work in. Expected paths are built by
// appending to it, so it has no trailing slash.
constexpr const char* kRoot = "/export/root/client1";

// Files left in /tmp by the package install: none, once it is over.
std::string tmp_leftovers() {
    // grep exits with 1 when nothing matches, which is the good case here, so "|| true" keeps the
    // command from counting as failed. The anchored prefixes cover the administration file, the
    // package tool's log and the work files of the mount table filter; other files in /tmp don't
    // disturb the result.
    return testbed::sh("ls /tmp | grep -E '^(pkgadmin|pkgadd|awk|vfstab)\\.' || true").output;
}

// Gives each test an installed sparc service of version 10 and an autoclient package below
// /util/sparc that is not yet installed into it.
class AutoclientService : public testbed::Test {
  protected:
    // The order matters: the service is installed from the medium made just before, and the
    // journal is cleared last, so that the exact journal comparisons in the tests see none of the
    // commands run here.
    void SetUp() override {
        testbed::Test::SetUp();
        vorn_test::make_medium("/cdrom/m");
        vorn_test::install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"});
        platform_ctl("autoclient sparc");
        testbed::clear_journal();
    }
    // Entries pile up over the calls of one test, so a test that compares the whole log after a
    // second failure has to clear it in between.
    rk_log log;
};

// A first set-up runs four commands: the installed check, pkgadd, a look for cosinstall and its
// copy. A second one runs just the two checks, because both now succeed.
TEST_F(AutoclientService, SetUpTwiceInstallsThePackageAndTheToolOnce) {
    EXPECT_EQ(setup_autoclient_service(kCaller, "sparc", "10", &log), 0);
    EXPECT_TRUE(log.entries.empty());
    // A copy, since the journal is cleared before the second set-up.
    const lines first = testbed::journal_lines();
    // ASSERT rather than EXPECT, because the lines below index entries 0 to 3 and would read past
    // the end of a shorter journal.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], kInstalledCheck);
    // Only the text around the temporary names can be compared, as their endings are not fixed.
    // The root given with -R is the service's own, so the package is recorded there and not on the
    // server.
    EXPECT_TRUE(first[1].starts_with("/usr/sbin/pkgadd -S -R /export/Tembrel_10 -a /tmp/pkgadmin."))
        << first[1];
    // Standard input is /dev/null, so a question from pkgadd can't hang the caller, and its output
    // is appended to the log file that a failure report quotes.
    EXPECT_NE(first[1].find(" -d /util/sparc KELWacdmn < /dev/null >> /tmp/pkgadd."),
              std::string::npos)
        << first[1];
    // The package and cosinstall are checked separately: a service that has one but lacks the
    // other still gets what it lacks.
    EXPECT_EQ(first[2], std::string("/usr/bin/ls ") + kInstallDir + "/cosinstall >/dev/null 2>&1");
    EXPECT_EQ(first[3], std::string("/usr/bin/cp -p /util/sparc/cosinstall ") + kInstallDir);
    EXPECT_EQ(testbed::read_file(std::string(kInstallDir) + "/cosinstall"),
              testbed::read_file("/util/sparc/cosinstall"));
    // This is the file the installed check greps, so its presence is what lets the second set-up
    // skip pkgadd.
    EXPECT_TRUE(testbed::exists("/export/Tembrel_10/var/sadm/pkg/KELWacdmn/pkginfo"));
    EXPECT_EQ(testbed::read_file(std::string(kInstallDir) + "/ac_rules"),
              testbed::read_file("/util/sparc/KELWacdmn/reloc/usr/sbin/install.d/ac_rules"))
        << "installed below the service's /usr through its base directory";
    EXPECT_EQ(tmp_leftovers(), "");

    // The second set-up finds both and installs nothing again.
    testbed::clear_journal();
    // Taken after the first set-up, so that the comparison below shows changes made by the second
    // one alone.
    const testbed::Tree before = testbed::tree_snapshot({"/export"});
    EXPECT_EQ(setup_autoclient_service(kCaller, "sparc", "10", &log), 0);
    EXPECT_EQ(testbed::journal_lines(),
              (lines{kInstalledCheck,
                     std::string("/usr/bin/ls ") + kInstallDir + "/cosinstall >/dev/null 2>&1"}));
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export"})), lines{});
    // The administration file says instance=unique, so a repeated pkgadd would not fail but add a
    // second, numbered instance. Its absence shows that the check held the tool back.
    EXPECT_FALSE(testbed::exists("/export/Tembrel_10/var/sadm/pkg/KELWacdmn.2"));
    EXPECT_TRUE(log.entries.empty());
}

// Covers three failures: no package directory gives 1 before the tool runs, a failing tool gives
// its own exit status with its output as the reason, and an unreadable log leaves just the status
// to report.
TEST_F(AutoclientService, MissingPackageAndFailedInstallsAreReported) {
    platform_ctl("autoclient sparc remove");
    EXPECT_EQ(setup_autoclient_service(kCaller, "sparc", "10", &log), 1);
    EXPECT_EQ(
        logged(log),
        (std::vector<Logged>{{RK_MSG_PACKAGE_DIR_MISSING, kCaller, {"/util/sparc/KELWacdmn"}}}));
    // The package directory is looked at after the installed check and before pkgadd, so the check
    // is the one command in the journal.
    EXPECT_EQ(testbed::journal_lines(), (lines{kInstalledCheck}));

    // The package tool fails: its log is the reason, cut after RK_AC_PKGADD_LOG_MAX bytes.
    platform_ctl("autoclient sparc");
    // The first output fits and is logged whole with its newline. The second, 4000 times "x", is
    // over the limit, so exactly RK_AC_PKGADD_LOG_MAX of them remain, followed by five dots that
    // mark the cut.
    const struct {
        std::vector<std::string> output;
        std::string expected;
    } cases[] = {
        {{"pkgadd: ERROR: no space"}, "pkgadd: ERROR: no space\n"},
        {{std::string(4000, 'x')}, std::string(RK_AC_PKGADD_LOG_MAX, 'x') + "....."},
    };
    // Each round sets a fault good for one run, so the output of the first case can't reappear in
    // the second.
    for (const auto& c : cases) {
        log.entries.clear();
        testbed::Fault f;
        f.program = "/usr/sbin/pkgadd";
        f.status = 4;
        f.output = c.output;
        f.times = 1;
        testbed::add_fault(f);
        // The result is the status set in the fault, 4, and not a general 1.
        EXPECT_EQ(do_ac_pkgadd(kCaller, "sparc", "10", "/util/sparc", "KELWacdmn", &log), 4);
        EXPECT_EQ(
            logged(log),
            (std::vector<Logged>{{RK_MSG_AC_PKGADD_FAILED, kCaller, {"/util/sparc", c.expected}}}));
        EXPECT_EQ(tmp_leftovers(), "");
    }
    log.entries.clear();
    // Called directly with a log path that does not exist. The message then differs from the one
    // above and carries the status as text, "7", in place of the output.
    do_pkgadd_failure(kCaller, "/util/sparc", 7, "/tmp/no-such-log", &log);
    EXPECT_EQ(
        logged(log),
        (std::vector<Logged>{{RK_MSG_AC_PKGADD_LOG_UNREADABLE, kCaller, {"/util/sparc", "7"}}}));
}

// First pins the exact text of the administration file, then shows that pkgadd is not started when
// that file can't be written.
TEST_F(AutoclientService, NoAdministrationFileNoPackageTool) {
    // The argument becomes the basedir line, which is how files of the package land below the
    // service's /usr. On success the file exists and belongs to the caller, who has to remove it.
    const std::optional<std::string> admin = make_admin_file("/usr_sparc.all");
    ASSERT_TRUE(admin);
    EXPECT_TRUE(admin->starts_with("/tmp/pkgadmin.")) << *admin;
    // The nocheck settings keep pkgadd from stopping over conditions nobody is there to answer
    // for. Lack of space is the exception: space=quit ends the installation.
    EXPECT_EQ(testbed::read_file(*admin),
              "mail=\ninstance=unique\npartial=nocheck\nrunlevel=nocheck\nidepend=nocheck\n"
              "rdepend=nocheck\nspace=quit\nsetuid=nocheck\nconflict=nocheck\naction=nocheck\n"
              "basedir=/usr_sparc.all\n");
    testbed::remove_path(*admin);

    // With /tmp full the administration file can't be written. The failure is logged as a file
    // operation, and the journal below holds the installed check but no pkgadd.
    testbed::fill_filesystem("/tmp");
    EXPECT_EQ(do_ac_pkgadd(kCaller, "sparc", "10", "/util/sparc", "KELWacdmn", &log), 1);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries.front().msgcode, RK_MSG_FILE_OPERATION_FAILED);
    EXPECT_EQ(testbed::journal_lines(), (lines{kInstalledCheck}));
    testbed::release_filesystem("/tmp");
    EXPECT_FALSE(testbed::exists("/export/Tembrel_10/var/sadm/pkg/KELWacdmn"));
}

// Needs no installed service: the functions tested here work on files in a client root, so a mount
// table and an etc/fs directory are enough.
class Autoclient : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        testbed::write_file(std::string(kRoot) + "/etc/vfstab", kTable, 0644);
        testbed::make_dir(std::string(kRoot) + "/etc/fs");
        testbed::clear_journal();
    }
    // One line for each case the filter must tell apart: "/", "/usr" and "/usr/glarn" get the
    // extra option, while the comment line, "/proc" and "/home" must come through unchanged.
    // Fields are separated by tabs, and the mount options are the seventh.
    static constexpr const char* kTable =
        "#device\tdevice\tmount\tFS\tfsck\tmount\tmount\n"
        "/proc\t-\t/proc\tproc\t-\tno\t-\n"
        "osserver:/export/root/client1\t-\t/\tnfs\t-\tno\trw\n"
        "osserver:/export/exec/Tembrel_10_sparc.all/usr\t-\t/usr\tnfs\t-\tno\tro\n"
        "osserver:/export/exec/Tembrel_10_sparc.all/usr/glarn\t-\t/usr/glarn\tnfs\t-\tno\tro\n"
        "osserver:/export/home\t-\t/home\tnfs\t-\tyes\trw\n";
    rk_log log;
};

// Switching on must be repeatable, and switching off must bring back the first table byte for
// byte.
TEST_F(Autoclient, CachedMountsOnTwiceAndOffAgain) {
    const std::string table = std::string(kRoot) + "/etc/vfstab";
    const std::string cached =
        "#device\tdevice\tmount\tFS\tfsck\tmount\tmount\n"
        "/proc\t-\t/proc\tproc\t-\tno\t-\n"
        "osserver:/export/root/client1\t-\t/\tnfs\t-\tno\trw,disconnectable\n"
        "osserver:/export/exec/Tembrel_10_sparc.all/usr\t-\t/usr\tnfs\t-\tno\tro,disconnectable\n"
        "osserver:/export/exec/Tembrel_10_sparc.all/usr/glarn\t-\t/usr/glarn\tnfs\t-\tno\tro,"
        "disconnectable\n"
        "osserver:/export/home\t-\t/home\tnfs\t-\tyes\trw\n";
    // The second round starts from a table that already has the option. "rw,disconnectable" must
    // stay as it is and not grow to "rw,disconnectable,disconnectable".
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(enable_chart(kRoot, &log), 0);
        EXPECT_EQ(testbed::read_file(table), cached) << "round " << round;
    }
    // The table is replaced by a new file moved over it, so its mode has to be carried over; a
    // temporary file's own, narrower mode would show here.
    EXPECT_EQ(testbed::sh("stat -c %a " + table).output, "644\n");
    EXPECT_TRUE(testbed::exists(std::string(kRoot) + "/etc/fs/cachefs"));
    EXPECT_EQ(testbed::sh("stat -c %a " + std::string(kRoot) + "/etc/fs/cachefs").output, "775\n");

    EXPECT_EQ(disable_chart(kRoot, &log), 0);
    EXPECT_EQ(testbed::read_file(table), kTable);
    // The cachefs directory goes along with the option: enable_chart makes it and disable_chart
    // removes it.
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/etc/fs/cachefs"));
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(tmp_leftovers(), "");

    // Options after the word go with it.
    testbed::write_file(table, "server:/r\t-\t/\tnfs\t-\tno\trw,disconnectable,intr\n");
    EXPECT_EQ(disable_chart(kRoot, &log), 0);
    EXPECT_EQ(testbed::read_file(table), "server:/r\t-\t/\tnfs\t-\tno\trw\n");
}

// Goes through a missing table, a table that is a link and a failing move. In each the call
// returns 1, logs one entry and leaves etc/vfstab as it found it.
TEST_F(Autoclient, AFilterThatFailsLeavesTheTableAsItWas) {
    testbed::remove_path(std::string(kRoot) + "/etc/vfstab");
    EXPECT_EQ(enable_chart(kRoot, &log), 1);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(logged(log)[0].code, RK_MSG_FILE_OPERATION_FAILED);
    // Just the tool's name is compared here. The mv case below shows that the argument after it
    // holds the tool's own message.
    EXPECT_EQ(logged(log)[0].arguments[0], "awk");
    // A failed filter must not leave an empty or partial table where there was none.
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/etc/vfstab"));

    // A table the client made a link to a server file is not read.
    testbed::write_file("/etc/server-table", "secret\t-\t/\tnfs\t-\tno\trw\n", 0600);
    testbed::make_symlink("/etc/server-table", std::string(kRoot) + "/etc/vfstab");
    log.entries.clear();
    EXPECT_EQ(enable_chart(kRoot, &log), 1);
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{{RK_MSG_FILE_ACCESS_FAILED,
                                    "enable_chart",
                                    {std::string(kRoot) + "/etc/vfstab: a symbolic link"}}}));
    // The link itself must survive too: replacing it with a regular file would also have changed
    // the client's root.
    EXPECT_EQ(testbed::sh("readlink " + std::string(kRoot) + "/etc/vfstab").output,
              "/etc/server-table\n");
    EXPECT_EQ(testbed::read_file("/etc/server-table"), "secret\t-\t/\tnfs\t-\tno\trw\n");
    // The link goes first, since writing to the path while it is there could change the server
    // file behind it.
    testbed::remove_path(std::string(kRoot) + "/etc/vfstab");

    // The new table cannot be moved into place.
    testbed::write_file(std::string(kRoot) + "/etc/vfstab", kTable, 0644);
    log.entries.clear();
    // The table has no option to take out, yet disable_chart still filters it and moves the result
    // into place, so the fault on mv is reached.
    testbed::Fault f;
    f.program = "mv";
    f.output = {"mv: cannot move"};
    testbed::add_fault(f);
    EXPECT_EQ(disable_chart(kRoot, &log), 1);
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{
                  {RK_MSG_FILE_OPERATION_FAILED, "disable_chart", {"mv", "mv: cannot move"}}}));
    EXPECT_EQ(testbed::read_file(std::string(kRoot) + "/etc/vfstab"), kTable);
    // The filtered copy that could not be moved has been deleted as well.
    EXPECT_EQ(tmp_leftovers(), "");
}

// With a null first argument the names resolve below /profiles and /Scripts. Copies go to the
// root's .autoinstall directory, where the profile keeps its name and is reached through a link
// called "profile", while the scripts get fixed names.
TEST_F(Autoclient, DiskProfileAndInstallScripts) {
    const std::string dir = std::string(kRoot) + "/.autoinstall";
    testbed::write_file("/profiles/ac_small", "install_type initial_install\n");
    testbed::write_file("/profiles/profile", "install_type upgrade\n");
    testbed::write_file("/Scripts/pre.sh", "echo pre\n", 0755);
    testbed::write_file("/Scripts/post.sh", "echo post\n", 0755);

    EXPECT_EQ(set_ac_disk_config(nullptr, kRoot, "profiles", "ac_small", &log), 0);
    EXPECT_EQ(testbed::read_file(dir + "/ac_small"), "install_type initial_install\n");
    // The link target is relative, so it still resolves when the client mounts this root as its
    // own "/".
    EXPECT_EQ(testbed::sh("readlink " + dir + "/profile").output, "ac_small\n");
    // A profile named "profile" is the file itself, not a link to itself.
    EXPECT_EQ(set_ac_disk_config(nullptr, kRoot, "profiles", "profile", &log), 0);
    EXPECT_EQ(testbed::read_file(dir + "/profile"), "install_type upgrade\n");
    // The earlier call left "profile" as a link to ac_small, so the copy has to replace the link
    // and not write through it. Status 1 from test -L means the path is not a link.
    EXPECT_EQ(testbed::sh("test -L " + dir + "/profile").status, 1);
    EXPECT_EQ(set_ac_disk_config(nullptr, kRoot, "profiles", "missing", &log), 1);
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{
                  {RK_MSG_FILE_ACCESS_FAILED, "set_ac_disk_config", {"/profiles/missing"}}}));

    log.entries.clear();
    testbed::clear_journal();
    // An empty name means that no such script is wanted: the call succeeds and runs no command.
    EXPECT_EQ(setup_ac_install_scripts(nullptr, kRoot, "", "", &log), 0);
    EXPECT_TRUE(testbed::journal().empty());
    EXPECT_EQ(setup_ac_install_scripts(nullptr, kRoot, "pre.sh", "post.sh", &log), 0);
    // "set -f" turns off the shell's file name expansion for the copy, and 2>&1 puts cp's
    // complaints into the output that is read back.
    EXPECT_EQ(testbed::journal_lines(), (lines{std::string("set -f ; cp /Scripts/pre.sh ") + kRoot +
                                                   "/.autoinstall/preinstall 2>&1",
                                               std::string("set -f ; cp /Scripts/post.sh ") +
                                                   kRoot + "/.autoinstall/postinstall 2>&1"}));
    EXPECT_EQ(testbed::read_file(dir + "/preinstall"), "echo pre\n");
    EXPECT_EQ(testbed::read_file(dir + "/postinstall"), "echo post\n");
    // Links the client left in its root lead no copy out of it.
    testbed::write_file("/etc/server-file", "the server's own\n");
    testbed::remove_path(dir + "/preinstall");
    testbed::make_symlink("/etc/server-file", dir + "/preinstall");
    testbed::make_symlink("/etc/server-file", dir + "/ac_small");
    // preinstall and ac_small are now links to a server file. Both calls succeed, and the checks
    // below find regular contents in the client's directory and the server file untouched.
    EXPECT_EQ(setup_ac_install_scripts(nullptr, kRoot, "pre.sh", "", &log), 0);
    EXPECT_EQ(set_ac_disk_config(nullptr, kRoot, "profiles", "ac_small", &log), 0);
    EXPECT_EQ(testbed::read_file("/etc/server-file"), "the server's own\n");
    EXPECT_EQ(testbed::read_file(dir + "/preinstall"), "echo pre\n");
    EXPECT_EQ(testbed::read_file(dir + "/ac_small"), "install_type initial_install\n");
    testbed::remove_path(dir);
    // Now the directory itself is the link. Replacing a single file no longer helps, as all names
    // below it would lie in /etc, so both calls must refuse and name the directory.
    testbed::make_symlink("/etc", dir);
    EXPECT_EQ(setup_ac_install_scripts(nullptr, kRoot, "pre.sh", "", &log), 1);
    EXPECT_EQ(set_ac_disk_config(nullptr, kRoot, "profiles", "ac_small", &log), 1);
    EXPECT_FALSE(testbed::exists("/etc/preinstall"));
    EXPECT_FALSE(testbed::exists("/etc/ac_small"));
    // Exactly two entries, oldest first: the log was last cleared before the script calls, and the
    // successful ones in between added nothing.
    EXPECT_EQ(logged(log), (std::vector<Logged>{
                               {RK_MSG_FILE_ACCESS_FAILED, "setup_ac_install_scripts", {dir}},
                               {RK_MSG_FILE_ACCESS_FAILED, "set_ac_disk_config", {dir}},
                           }));
    // Takes the link away so that the next call fails for its missing script and not for the
    // directory.
    testbed::remove_path(dir);

    log.entries.clear();
    // The empty preinstall name is skipped, so the failure comes from postinstall. The message
    // holds the name as given, not its path below /Scripts.
    EXPECT_EQ(setup_ac_install_scripts(nullptr, kRoot, "", "nothing.sh", &log), 1);
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{
                  {RK_MSG_AC_SCRIPT_COPY_FAILED, "setup_ac_install_scripts", {"nothing.sh"}}}));
}

// Each case passes one bad value among good ones. The call must return 1, log that value with the
// name of its role, and run no command and change no file.
TEST_F(Autoclient, NamesThatLeaveTheirDirectoryOrReachTheShellAreRefusedBeforeAnythingRuns) {
    testbed::write_file("/profiles/ac_small", "install_type initial_install\n");
    testbed::write_file("/Scripts/pre.sh", "echo pre\n");
    // Made before the snapshot, so it is part of both trees and doesn't show up as a difference.
    testbed::make_symlink("/", "/export/root/slash");
    const testbed::Tree before = testbed::tree_snapshot({"/export", "/etc", "/tftpboot", "/util"});

    // value and name are the two arguments expected in the log entry: the refused text unchanged,
    // then which argument it was.
    struct refusal {
        const char* what;
        std::function<int(rk_log*)> call;
        std::string value;
        const char* name;
    };
    // Kept in a variable because it serves as both the input and the expected value of two cases.
    // Their lambdas hold it by reference, so it must outlive the loop.
    const std::string up = "../../../../etc/shadow";
    const refusal cases[] = {
        {"profile leaving the profile directory",
         [&](rk_log* l) { return set_ac_disk_config(nullptr, kRoot, "profiles", up, l); }, up,
         "profile"},
        {"profile below a directory",
         [](rk_log* l) { return set_ac_disk_config(nullptr, kRoot, "profiles", "sub/p", l); },
         "sub/p", "profile"},
        {"profile with a blank",
         [](rk_log* l) { return set_ac_disk_config(nullptr, kRoot, "profiles", "a b", l); }, "a b",
         "profile"},
        {"root with a command",
         [](rk_log* l) { return set_ac_disk_config(nullptr, "/r;reboot", "profiles", "p", l); },
         "/r;reboot", "root"},
        {"directory with a quote",
         [](rk_log* l) { return set_ac_disk_config(nullptr, kRoot, "pro'files", "p", l); },
         "pro'files", "directory"},
        {"preinstall leaving /Scripts",
         [&](rk_log* l) { return setup_ac_install_scripts(nullptr, kRoot, up, "", l); }, up,
         "preinstall"},
        {"postinstall below a directory",
         [](rk_log* l) { return setup_ac_install_scripts(nullptr, kRoot, "pre.sh", "a/b", l); },
         "a/b", "postinstall"},
        {"postinstall with a pipe",
         [](rk_log* l) { return setup_ac_install_scripts(nullptr, kRoot, "", "x|y", l); }, "x|y",
         "postinstall"},
        {"script root with a newline",
         [](rk_log* l) { return setup_ac_install_scripts(nullptr, "/r\nx", "pre.sh", "", l); },
         "/r\nx", "root"},
        {"chart root with a dollar",
         [](rk_log* l) { return enable_chart("/export/root/$HOME", l); }, "/export/root/$HOME",
         "root"},
        {"chart root with a star", [](rk_log* l) { return disable_chart("/export/root/*", l); },
         "/export/root/*", "root"},
        {"architecture with a blank",
         [](rk_log* l) { return setup_autoclient_service(kCaller, "sparc x", "10", l); }, "sparc x",
         "architecture"},
        {"version with a semicolon",
         [](rk_log* l) { return setup_autoclient_service(kCaller, "sparc", "10;id", l); }, "10;id",
         "version"},
        // An architecture or version is one directory's name: the package tool's root
        // /export/Tembrel_<version> and source /util/<architecture> never lie elsewhere.
        {"version leaving the service area",
         [](rk_log* l) {
             // Put into /export/Tembrel_<version>, this would resolve to /tmp/evil: the first ".."
             // leaves Tembrel_10, the second leaves /export, and the third stays at "/".
             return setup_autoclient_service(kCaller, "sparc", "10/../../../tmp/evil", l);
         },
         "10/../../../tmp/evil", "version"},
        {"version of dots",
         [](rk_log* l) {
             // Calls do_ac_pkgadd directly, as it has to check its values itself and can't count
             // on setup_autoclient_service having done so.
             return do_ac_pkgadd(kCaller, "sparc", "..", "/util/sparc", "KELWacdmn", l);
         },
         "..", "version"},
        {"architecture leaving /util",
         [](rk_log* l) { return setup_autoclient_service(kCaller, "../tmp", "10", l); }, "../tmp",
         "architecture"},
        {"architecture of dots",
         [](rk_log* l) { return do_ac_pkgadd(kCaller, ".", "10", "/util/sparc", "KELWacdmn", l); },
         ".", "architecture"},
        {"chart root that is a link to the server's root",
         [](rk_log* l) { return enable_chart("/export/root/slash", l); }, "/export/root/slash",
         "root"},
        {"package leaving the directory",
         [](rk_log* l) { return do_ac_pkgadd(kCaller, "sparc", "10", "/util/sparc", "../x", l); },
         "../x", "package"},
        {"package directory with a backquote",
         [](rk_log* l) {
             // Backquotes run a command even inside double quotes, so quoting the directory in the
             // command line would not be enough.
             return do_ac_pkgadd(kCaller, "sparc", "10", "/util/`id`", "KELWacdmn", l);
         },
         "/util/`id`", "directory"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh log for each case, so that the count of one entry holds without clearing.
        rk_log l;
        EXPECT_EQ(c.call(&l), 1);
        // A failed ASSERT leaves the whole test, not just this round, so later cases and the final
        // tree comparison are then not reached.
        ASSERT_EQ(l.entries.size(), 1u);
        const Logged got = logged(l)[0];
        EXPECT_EQ(got.code, RK_MSG_VALUE_REFUSED);
        EXPECT_EQ(got.arguments, (std::vector<std::optional<std::string>>{c.value, c.name}));
    }
    // Not even the installed check has run, so the values are checked ahead of the first command,
    // not just ahead of pkgadd.
    EXPECT_TRUE(testbed::journal().empty());
    EXPECT_EQ(testbed::tree_diff(before,
                                 testbed::tree_snapshot({"/export", "/etc", "/tftpboot", "/util"})),
              lines{});
}

}  // namespace
}  // namespace rkoss
