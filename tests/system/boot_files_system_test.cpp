// Network boot files on the simulated server: boot programs copied from installed OS services
// into /tftpboot and /rplboot, the clients' links to them, the boot-configuration tool, and the
// serial stamped into an installed x86 kernel module.
#include <gtest/gtest.h>
#include <rkoss/boot_files.h>
#include <rkoss/message_codes.h>
#include <rkoss/validation.h>
#include <sys/stat.h>
#include <testbed/fixture.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "log_entries.h"
#include "system/vorn_test_support.h"

namespace rkoss {
namespace {

using test::logged;
using test::Logged;
using lines = std::vector<std::string>;

// Plays the adding and removing of network clients and checks three results: the commands run, the
// entries in the boot directories and the log. The usual path is to install a service, build a
// client record and pass it to a netboot function, which makes the boot directory, copies the boot
// program if it is not there yet and then makes the client's links. Programs are shared between
// clients while links belong to one address, so removal takes the links and leaves the programs.
// Tests that add links directly have to make the directory first.
constexpr const char* kSparcUsr = "/export/exec/Tembrel_10_sparc.all/usr";
// The name is built from platform, OS name and version, so clients that agree in these share one
// file. It is both the program's name in /tftpboot and the target of the clients' links.
constexpr const char* kSparcBoot = "inetboot.kel4u.Tembrel_10";
constexpr const char* kSparcSource =
    "/export/exec/Tembrel_10_sparc.all/usr/platform/kel4u/lib/fs/nfs/inetboot";

// What is at a path without following a link: "link TARGET", "file MODE", "dir MODE" or "".
std::string entry(const std::string& path) {
    // lstat describes the link itself, so a link that leads nowhere is still reported, which
    // several tests rely on.
    struct stat st {};
    // Any failure counts as absent, a missing parent directory included.
    if (::lstat(path.c_str(), &st) != 0) return "";
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        // readlink writes no terminating null byte, so the string is built from the returned
        // length. A failure gives "link " with no target, which matches no expectation.
        return "link " + std::string(target, n < 0 ? 0 : static_cast<std::size_t>(n));
    }
    char mode[8];
    // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky, so an
    // unexpected special bit shows up too: a plain file reads "0644", a set-user-ID one "4644".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string(S_ISDIR(st.st_mode) ? "dir " : "file ") + mode;
}

// Runs preparation commands that must succeed. An ASSERT inside a helper leaves the helper and not
// the test that called it, and it requires the helper to return void.
void shell(const std::string& commands) {
    const testbed::Result r = testbed::sh(commands);
    ASSERT_EQ(r.status, 0) << commands << "\n" << r.output;
}

// Starts with no service and no boot directories of its own making; a test calls install when it
// needs programs to copy. Records from client() can name a service that is not installed, which
// the tests of missing programs and unusable directories make use of.
class BootFiles : public testbed::Test {
  protected:
    // A Tembrel 10 service for SPARC (kel4u, kel4v) or x86 (i86pc) of the given release.
    void install(const std::string& spec, const std::string& medium_options = "") {
        // The options must describe the same release and architecture as the spec:
        // "i386.i86pc.Tembrel_2.6" goes with "--version 2.6 --isa i386".
        vorn_test::make_medium("/cdrom/m", medium_options);
        vorn_test::install_service("/cdrom/m", {spec});
        testbed::clear_journal();
    }
    // Fills in a complete, acceptable record, so that a test can spoil a single field. For version
    // 10 and sparc, usr_path becomes /export/exec/Tembrel_10_sparc.all/usr. The boot file name
    // comes from the library's own make_boot_name.
    static rk_oss_client client(const std::string& ip, const std::string& version,
                                const std::string& isa, const std::string& platform) {
        rk_oss_client c;
        rkossclntinit(&c);
        c.oss.os_name = "Tembrel";
        c.oss.version = version;
        c.oss.isa = isa;
        c.oss.platform = platform;
        c.host_name = "client1";
        c.ethernet_address = "8:0:20:1:2:3";
        c.ip_address = ip;
        c.usr_path = "/export/exec/Tembrel_" + version + "_" + isa + ".all/usr";
        c.boot_file = make_boot_name(version, "Tembrel", isa, platform);
        return c;
    }
    static std::vector<std::string> commands() { return testbed::journal_lines(); }
    rk_log log;
};

// The copy and the mode change form one shell line and one journal entry; because of "&&" the
// chmod does not run after a failed copy.
std::string copy_line(const std::string& source, const std::string& target) {
    return "cp " + source + " " + target + " && chmod 0644 " + target;
}

TEST_F(BootFiles, SparcClientsShareOneBootProgram) {
    install("sparc.kel4u.Tembrel_10");
    const rk_oss_client first = client("10.0.0.17", "10", "sparc", "kel4u");
    EXPECT_EQ(netboot_sparc(&first, &log), 0);
    // The copy is the one journal line, so the directory, its self-link and the client's links are
    // made without running commands.
    EXPECT_EQ(commands(), lines{copy_line(kSparcSource, "/tftpboot/inetboot.kel4u.Tembrel_10")});
    EXPECT_EQ(entry("/tftpboot"), "dir 0755");
    // A link to "." lets a path that repeats the directory name work: /tftpboot/tftpboot/x is the
    // same file as /tftpboot/x.
    EXPECT_EQ(entry("/tftpboot/tftpboot"), "link .");
    EXPECT_EQ(entry("/tftpboot/inetboot.kel4u.Tembrel_10"), "file 0644");
    EXPECT_EQ(testbed::read_file("/tftpboot/inetboot.kel4u.Tembrel_10"),
              testbed::read_file(kSparcSource));
    // Each byte of the address becomes two hexadecimal digits: 10, 0, 0, 17 gives 0A, 00, 00, 11.
    // A second link adds the platform in capitals.
    EXPECT_EQ(entry("/tftpboot/0A000011"), std::string("link ") + kSparcBoot);
    EXPECT_EQ(entry("/tftpboot/0A000011.KEL4U"), std::string("link ") + kSparcBoot);

    // The second client of the platform and release copies nothing.
    testbed::clear_journal();
    const rk_oss_client second = client("10.0.0.18", "10", "sparc", "kel4u");
    EXPECT_EQ(netboot_sparc(&second, &log), 0);
    // The program is already in place under the shared name, so there are new links, here for 18 =
    // 12 in hexadecimal, and no copy.
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(entry("/tftpboot/0A000012.KEL4U"), std::string("link ") + kSparcBoot);
    EXPECT_TRUE(log.entries.empty());

    // Deleting the first client takes its two links only.
    EXPECT_EQ(delete_tftpboot_dir_client("10.0.0.17", "kel4u"), 0);
    EXPECT_EQ(entry("/tftpboot/0A000011"), "");
    EXPECT_EQ(entry("/tftpboot/0A000011.KEL4U"), "");
    EXPECT_EQ(entry("/tftpboot/0A000012"), std::string("link ") + kSparcBoot);
    EXPECT_EQ(entry("/tftpboot/inetboot.kel4u.Tembrel_10"), "file 0644");
    // The journal was last cleared before the second client was added, so this also shows that
    // removal with a known platform runs no command.
    EXPECT_TRUE(commands().empty());
}

TEST_F(BootFiles, LinksAreNamedByTheAddressInHexadecimal) {
    const struct {
        const char* ip;
        const char* hex;
    } cases[] = {
        {"192.168.1.2", "C0A80102"},
        {"10.0.0.17", "0A000011"},
        {"0.0.0.1", "00000001"},
        {"255.255.255.254", "FFFFFFFE"},
    };
    // add_tftpboot_dir_client is called directly here and not through netboot_sparc, so the
    // directory has to be made beforehand.
    ASSERT_EQ(make_tftpboot_dir(&log), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        ASSERT_EQ(add_tftpboot_dir_client("inetboot.kel4v.Tembrel_10", c.ip, "kel4v", &log), 0);
        EXPECT_EQ(entry(std::string("/tftpboot/") + c.hex), "link inetboot.kel4v.Tembrel_10");
        EXPECT_EQ(entry(std::string("/tftpboot/") + c.hex + ".KEL4V"),
                  "link inetboot.kel4v.Tembrel_10");
    }
    // Too few parts, a part above 255, text after the address, an empty string and no value at
    // all. Each is refused, and the message repeats the value as it came, with a missing one
    // staying null.
    for (const std::optional<std::string>& ip :
         {std::optional<std::string>("10.0.0"), std::optional<std::string>("10.0.0.256"),
          std::optional<std::string>("10.0.0.17/x"), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        rk_log refused;
        EXPECT_EQ(add_tftpboot_dir_client(kSparcBoot, ip, "kel4u", &refused), 1);
        EXPECT_EQ(logged(refused),
                  (std::vector<Logged>{
                      {RK_MSG_VALUE_REFUSED, "add_tftpboot_dir_client", {ip, "ip_address"}}}));
        // Removal with such an address removes nothing.
        EXPECT_EQ(delete_tftpboot_dir_client(ip, nullptr), 0);
    }
    // The self-link and two links of each address.
    EXPECT_EQ(testbed::sh("ls /tftpboot | wc -l").output, "9\n");

    // A client's old links are replaced, whatever they led to.
    testbed::make_symlink("inetboot.kel4u.Tembrel_9", "/tftpboot/0A000011");
    // The name already exists, and a symbolic link cannot be made over an existing entry, so the
    // old link has to be removed first.
    ASSERT_EQ(add_tftpboot_dir_client(kSparcBoot, "10.0.0.17", "kel4u", &log), 0);
    EXPECT_EQ(entry("/tftpboot/0A000011"), std::string("link ") + kSparcBoot);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_TRUE(commands().empty());
}

TEST_F(BootFiles, DeletingWithoutPlatformRemovesEveryNameOfTheAddress) {
    for (const char* name : {"0A000011", "0A000011.KEL4U", "0A000011.KEL4V", "0A000012",
                             "0A0000110", "inetboot.kel4u.Tembrel_10"})
        testbed::write_file(std::string("/tftpboot/") + name, "x");
    // Without a platform the suffix is unknown, so a wildcard after the eight digits takes every
    // name that begins with them, 0A0000110 included. This is done by a shell command, unlike
    // removal with a known platform.
    EXPECT_EQ(cleanup_tftpboot_dir("10.0.0.17", nullptr), 0);
    EXPECT_EQ(commands(), lines{"/usr/bin/rm -f /tftpboot/0A000011*"});
    EXPECT_EQ(testbed::sh("ls /tftpboot").output, "0A000012\ninetboot.kel4u.Tembrel_10\n");
}

// Every case spoils one field of a good client. The refusal comes from install_bootfile, which
// runs after the directory is made, so that much is left behind.
TEST_F(BootFiles, RefusedValuesMakeAndRunNothing) {
    install("sparc.kel4u.Tembrel_10");
    struct Case {
        const char* what;
        std::optional<std::string> platform, boot_file, usr_path;
        Logged refusal;
    };
    const Case cases[] = {
        {"no boot file",
         "kel4u",
         std::nullopt,
         kSparcUsr,
         {RK_MSG_VALUE_REFUSED, "install_bootfile", {std::nullopt, "boot_file"}}},
        {"boot file outside the directory",
         "kel4u",
         "../etc/inetboot",
         kSparcUsr,
         {RK_MSG_VALUE_REFUSED, "install_bootfile", {"../etc/inetboot", "boot_file"}}},
        {"platform with a blank",
         "kel4u x",
         kSparcBoot,
         kSparcUsr,
         {RK_MSG_VALUE_REFUSED, "install_bootfile", {"kel4u x", "platform"}}},
        {"/usr path with a command",
         "kel4u",
         kSparcBoot,
         "/export;reboot",
         {RK_MSG_VALUE_REFUSED, "install_bootfile", {"/export;reboot", "usr_path"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the listing at the end of a round could show what an earlier round had
        // made.
        testbed::remove_path("/tftpboot");
        rk_oss_client r = client("10.0.0.17", "10", "sparc", "kel4u");
        r.oss.platform = c.platform;
        r.boot_file = c.boot_file;
        r.usr_path = c.usr_path;
        rk_log l;
        EXPECT_EQ(netboot_sparc(&r, &l), 1);
        // The whole log is compared, so a second message after the refusal would fail the case:
        // the work stops at the first bad value.
        EXPECT_EQ(logged(l), std::vector<Logged>{c.refusal});
        EXPECT_TRUE(commands().empty());
        // Only the directory and its self-link, made before the values are looked at.
        EXPECT_EQ(testbed::sh("ls -A /tftpboot").output, "tftpboot\n");
    }
}

// A missing program does not fail the client add: the result is 0, the log names the source path,
// and the links are made although their target does not exist yet.
TEST_F(BootFiles, MissingBootProgramIsANoticeAndTheClientGetsItsLinks) {
    install("sparc.kel4u.Tembrel_10");
    // The service has no kel4v programs.
    const rk_oss_client c = client("10.0.0.17", "10", "sparc", "kel4v");
    EXPECT_EQ(netboot_sparc(&c, &log), 0);
    const std::string source = std::string(kSparcUsr) + "/platform/kel4v/lib/fs/nfs/inetboot";
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{{RK_MSG_BOOTFILE_MISSING, "install_bootfile", {source}}}));
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(entry("/tftpboot/0A000011.KEL4V"), "link inetboot.kel4v.Tembrel_10");
    // The links above therefore lead nowhere until a program of that name is put into /tftpboot.
    EXPECT_EQ(entry("/tftpboot/inetboot.kel4v.Tembrel_10"), "");
}

// In contrast to a missing program, a copy that fails ends the add with 1, before any link is
// made.
TEST_F(BootFiles, FailedCopyLeavesNoProgramAndNoLinks) {
    install("sparc.kel4u.Tembrel_10");
    testbed::Fault f;
    f.program = "cp";
    f.status = 1;
    f.output = {"cp: cannot create regular file: Permission denied"};
    testbed::add_fault(f);
    const rk_oss_client c = client("10.0.0.17", "10", "sparc", "kel4u");
    EXPECT_EQ(netboot_sparc(&c, &log), 1);
    const std::string target = "/tftpboot/inetboot.kel4u.Tembrel_10";
    const std::string line = copy_line(kSparcSource, target);
    EXPECT_EQ(commands(), lines{line});
    // Two entries for one failure: first the command with its output, which is framed by newlines,
    // then the boot file message with source and target.
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{
                  {RK_MSG_COMMAND_FAILED,
                   "install_bootfile",
                   {line, "\ncp: cannot create regular file: Permission denied\n"}},
                  {RK_MSG_BOOTFILE_COPY_FAILED, "install_bootfile", {kSparcSource, target}}}));
    EXPECT_EQ(entry(target), "");
    EXPECT_EQ(entry("/tftpboot/0A000011"), "");
}

TEST_F(BootFiles, CopyCutShortByAFullFileSystemIsRemoved) {
    // A boot program larger than the boot directory's file system.
    const std::string usr = "/export/exec/Tembrel_10_sparc.all/usr";
    // 256 KiB of content against a limit of 64 KiB, so the copy starts, fills the file system and
    // breaks off.
    testbed::write_file(usr + "/platform/kel4u/lib/fs/nfs/inetboot", std::string(256 * 1024, 'b'));
    // Made before the limit is set, because the limit applies to an existing directory. The
    // netboot call then finds the directory in place.
    testbed::make_dir("/tftpboot");
    testbed::limit_filesystem("/tftpboot", 64 * 1024);
    const rk_oss_client c = client("10.0.0.17", "10", "sparc", "kel4u");
    EXPECT_EQ(netboot_sparc(&c, &log), 1);
    ASSERT_FALSE(log.entries.empty());
    // The log keeps the newest entry first, so front() is the last message logged, the one about
    // the boot file.
    EXPECT_EQ(log.entries.front().msgcode, RK_MSG_BOOTFILE_COPY_FAILED);
    // A program that is already present is not copied again, so a cut-off file left here would be
    // taken for a complete one by every later client of the platform.
    EXPECT_EQ(entry("/tftpboot/inetboot.kel4u.Tembrel_10"), "");
    EXPECT_EQ(entry("/tftpboot/0A000011"), "");

    // With room again, the next client add copies the whole program.
    testbed::release_filesystem("/tftpboot");
    rk_log again;
    EXPECT_EQ(netboot_sparc(&c, &again), 0);
    EXPECT_EQ(testbed::read_file("/tftpboot/inetboot.kel4u.Tembrel_10").size(), 256u * 1024);
}

// Two obstacles, each tried on both boot directories: first the directory cannot be created, then
// something is there but its mode cannot be set. No service is needed, since neither call gets as
// far as a copy.
TEST_F(BootFiles, BootDirectoriesThatCannotBeMadeOrSet) {
    // A root file system that takes no new directory.
    shell("/usr/bin/mount -o remount,bind,ro /");
    const rk_oss_client sparc = client("10.0.0.17", "10", "sparc", "kel4u");
    const rk_oss_client x86 = client("10.0.0.17", "10", "i386", "i86pc");
    rk_log made;
    EXPECT_EQ(netboot_sparc(&sparc, &made), 1);
    EXPECT_EQ(netboot_x86hw(&x86, &made), 1);
    // The root must be writable again before the links below can be made.
    shell("/usr/bin/mount -o remount,bind,rw /");
    EXPECT_EQ(logged(made),
              (std::vector<Logged>{{RK_MSG_MKDIR_FAILED, "make_tftpboot_dir", {"/tftpboot"}},
                                   {RK_MSG_MKDIR_FAILED, "netboot_x86hw", {"/rplboot"}}}));

    // Links that lead nowhere stand where the directories belong.
    testbed::make_symlink("/export/gone", "/tftpboot");
    testbed::make_symlink("/export/gone", "/rplboot");
    // chmod follows a link, so a link to a missing path fails with "No such file or directory"
    // although the name itself exists.
    EXPECT_EQ(netboot_sparc(&sparc, &log), 1);
    EXPECT_EQ(netboot_x86hw(&x86, &log), 1);
    EXPECT_EQ(logged(log), (std::vector<Logged>{{RK_MSG_BOOTDIR_CHMOD_FAILED,
                                                 "netboot_sparc",
                                                 {"/tftpboot", "No such file or directory"}},
                                                {RK_MSG_BOOTDIR_CHMOD_FAILED,
                                                 "netboot_x86hw",
                                                 {"/rplboot", "No such file or directory"}}}));
    EXPECT_TRUE(commands().empty());
}

TEST_F(BootFiles, LinksThatCannotBeMadeOrReplaced) {
    testbed::make_dir("/tftpboot");
    testbed::make_dir("/rplboot");
    // The read-only file systems are mounted over the directories, which therefore have to exist
    // first.
    shell(
        "/usr/bin/mount -t tmpfs -o ro tmpfs /tftpboot && /usr/bin/mount -t tmpfs -o ro tmpfs "
        "/rplboot");
    // The mode change fails here and is logged under the name netboot_sparc even though
    // make_tftpboot_dir was called directly. A failed mkdir is logged as make_tftpboot_dir.
    EXPECT_EQ(make_tftpboot_dir(&log), 1);
    EXPECT_EQ(add_tftpboot_dir_client(kSparcBoot, "10.0.0.17", "kel4u", &log), 1);
    // For /rplboot the failure is reported at the removal of an old link, before a new one is
    // tried. The single entry shows that the work stops at the first name.
    EXPECT_EQ(add_rplboot_dir_client("inetboot.i86pc.Tembrel_10", "10.0.0.17", "10", &log), 1);
    EXPECT_EQ(
        logged(log),
        (std::vector<Logged>{
            {RK_MSG_BOOTDIR_CHMOD_FAILED, "netboot_sparc", {"/tftpboot", "Read-only file system"}},
            {RK_MSG_SYMLINK_FAILED, "add_tftpboot_dir_client", {"/tftpboot/0A000011", kSparcBoot}},
            {RK_MSG_BOOTLINK_REMOVE_FAILED,
             "add_rplboot_dir_client",
             {"/rplboot/10.0.0.17.glue.com"}}}));

    // A directory with files in it at a link's name stays.
    shell("/usr/bin/umount /rplboot");
    testbed::write_file("/rplboot/10.0.0.17.glue.com/keep", "x");
    rk_log busy;
    // Old entries at a link's name are normally replaced, but a directory that is not empty is
    // kept: the call fails and the file inside survives.
    EXPECT_EQ(add_rplboot_dir_client("inetboot.i86pc.Tembrel_10", "10.0.0.17", "10", &busy), 1);
    EXPECT_EQ(logged(busy), (std::vector<Logged>{{RK_MSG_BOOTLINK_REMOVE_FAILED,
                                                  "add_rplboot_dir_client",
                                                  {"/rplboot/10.0.0.17.glue.com"}}}));
    EXPECT_EQ(testbed::read_file("/rplboot/10.0.0.17.glue.com/keep"), "x");
    EXPECT_TRUE(commands().empty());
}

// A 2.6 client needs three programs and three links. The link hw.com leads to smc.com, which the
// test of release 10 below shows is neither copied nor linked for the newer release.
TEST_F(BootFiles, X86ClientOfAnOlderReleaseBootsThroughTheSmcProgram) {
    install("i386.i86pc.Tembrel_2.6", "--version 2.6 --isa i386");
    const rk_oss_client c = client("10.0.0.17", "2.6", "i386", "i86pc");
    ASSERT_EQ(c.boot_file, "inetboot.i86pc.Tembrel_2.6");
    EXPECT_EQ(netboot_x86hw(&c, &log), 0);
    // x86 programs come from the same platform directory layout as the SPARC one, below the
    // client's own usr_path.
    const std::string nfs = *c.usr_path + "/platform/i86pc/lib/fs/nfs/";
    EXPECT_EQ(commands(), (lines{copy_line(nfs + "inetboot", "/rplboot/inetboot.i86pc.Tembrel_2.6"),
                                 copy_line(nfs + "gluecode.com", "/rplboot/gluecode.com"),
                                 copy_line(nfs + "smc.com", "/rplboot/smc.com")}));
    EXPECT_EQ(entry("/rplboot"), "dir 0755");
    for (const char* program : {"inetboot.i86pc.Tembrel_2.6", "gluecode.com", "smc.com"})
        EXPECT_EQ(entry(std::string("/rplboot/") + program), "file 0644") << program;
    EXPECT_EQ(testbed::read_file("/rplboot/smc.com"), testbed::read_file(nfs + "smc.com"));
    // Names in /rplboot start with the address in dotted form, not in hexadecimal. Two targets are
    // written with "./" and the inetboot one without, and the comparison is exact.
    EXPECT_EQ(entry("/rplboot/10.0.0.17.hw.com"), "link ./smc.com");
    EXPECT_EQ(entry("/rplboot/10.0.0.17.glue.com"), "link ./gluecode.com");
    EXPECT_EQ(entry("/rplboot/10.0.0.17.inetboot"), "link inetboot.i86pc.Tembrel_2.6");
    EXPECT_TRUE(log.entries.empty());

    // The three programs remain, since other clients may have links to them.
    EXPECT_EQ(delete_rplboot_dir_client("10.0.0.17"), 0);
    EXPECT_EQ(testbed::sh("ls /rplboot").output,
              "gluecode.com\ninetboot.i86pc.Tembrel_2.6\nsmc.com\n");
}

TEST_F(BootFiles, X86ClientOfTheCurrentReleaseGetsTwoLinks) {
    install("i386.i86pc.Tembrel_10", "--isa i386");
    // Whatever stands at a link's name is replaced by the link; the SMC link is not made.
    testbed::write_file("/rplboot/10.0.0.17.glue.com", "stale\n");
    testbed::make_symlink("./smc.com", "/rplboot/10.0.0.17.hw.com");
    const rk_oss_client c = client("10.0.0.17", "10", "i386", "i86pc");
    EXPECT_EQ(netboot_x86hw(&c, &log), 0);
    const std::string nfs = *c.usr_path + "/platform/i86pc/lib/fs/nfs/";
    // Two copies in this order, with no third line for smc.com, which the next check confirms on
    // disk.
    EXPECT_EQ(commands(), (lines{copy_line(nfs + "inetboot", "/rplboot/inetboot.i86pc.Tembrel_10"),
                                 copy_line(nfs + "gluecode.com", "/rplboot/gluecode.com")}));
    EXPECT_EQ(entry("/rplboot/smc.com"), "");
    EXPECT_EQ(entry("/rplboot/10.0.0.17.glue.com"), "link ./gluecode.com");
    EXPECT_EQ(entry("/rplboot/10.0.0.17.inetboot"), "link inetboot.i86pc.Tembrel_10");
    EXPECT_TRUE(log.entries.empty());

    // Removal takes all three names, the SMC link a client of an older release would have
    // left too, and runs nothing.
    testbed::clear_journal();
    EXPECT_EQ(cleanup_rplboot_dir("10.0.0.17"), 0);
    // The full listing shows that the planted hw.com link is gone as well, although netboot_x86hw
    // makes none for this release.
    EXPECT_EQ(testbed::sh("ls /rplboot").output, "gluecode.com\ninetboot.i86pc.Tembrel_10\n");
    EXPECT_TRUE(commands().empty());
}

// Follows one client through add, modify and delete. The add passes host name, Ethernet address
// and platform in that order, while the other two pass the host name alone.
TEST_F(BootFiles, BootConfigurationToolFollowsTheClient) {
    const std::string tool = RK_CONFIG_TFTP;
    const rk_oss_client c = client("10.0.0.11", "10", "sparc", "kel4u");
    netboot_config_tftp(&c, &log);
    EXPECT_EQ(commands(), lines{tool + " add client1 8:0:20:1:2:3 kel4u"});
    // The simulated tool keeps a file named after the host, so its presence and later absence show
    // that the commands had their effect and were not merely recorded.
    EXPECT_TRUE(testbed::exists("/var/sadm/system/config_tftp/client1"));
    EXPECT_TRUE(log.entries.empty());

    testbed::clear_journal();
    netboot_config_tftp_modify("client1", &log);
    netboot_config_tftp_delete("client1", &log);
    EXPECT_EQ(commands(), (lines{tool + " modify client1", tool + " delete client1"}));
    EXPECT_FALSE(testbed::exists("/var/sadm/system/config_tftp/client1"));
}

TEST_F(BootFiles, BootConfigurationToolFailureIsLoggedAndValuesAreChecked) {
    const std::string tool = RK_CONFIG_TFTP;
    testbed::Fault f;
    f.program = tool;
    f.status = 1;
    f.output = {"config_tftp: no such client"};
    testbed::add_fault(f);
    // The call's result is read from the log. The entry carries the command line and the tool's
    // output between newlines, under the shared caller name RK_CONFIG_TFTP_CALLER.
    netboot_config_tftp_delete("client1", &log);
    EXPECT_EQ(
        logged(log),
        (std::vector<Logged>{{RK_MSG_COMMAND_FAILED,
                              RK_CONFIG_TFTP_CALLER,
                              {tool + " delete client1", "\nconfig_tftp: no such client\n"}}}));

    // Drops the line of the failed delete, so the empty journal at the end speaks for the two
    // refused calls.
    testbed::clear_journal();
    rk_oss_client c = client("10.0.0.11", "10", "sparc", "kel4u");
    c.ethernet_address = "8:0:20:1:2:3;reboot";
    rk_log refused;
    netboot_config_tftp(&c, &refused);
    // The blank would split the value into two words, and the tool would see "-f" as an argument
    // of its own.
    netboot_config_tftp_modify("client1 -f", &refused);
    EXPECT_EQ(logged(refused),
              (std::vector<Logged>{
                  {RK_MSG_VALUE_REFUSED,
                   RK_CONFIG_TFTP_CALLER,
                   {"8:0:20:1:2:3;reboot", "ethernet_address"}},
                  {RK_MSG_VALUE_REFUSED, RK_CONFIG_TFTP_CALLER, {"client1 -f", "host_name"}}}));
    EXPECT_TRUE(commands().empty());
}

// Every value of the tool's three command lines: shell syntax, "~" and "#" anywhere in it, and
// for the host name and the platform a "/" (the tool names files after them).
TEST_F(BootFiles, BootConfigurationToolValuesThatWouldChangeItsCommandRunNothing) {
    // Selects which of the three tool functions a case calls. For modify and remove the Ethernet
    // address and platform are null, because those functions take the host name alone.
    enum Action { add, modify, remove };
    struct Case {
        Action action;
        const char* host;
        const char* ether;
        const char* platform;
        const char* refused;  // the value's name in the message
        const char* value;
    };
    const char* host = "client1";
    const char* ether = "8:0:20:1:2:3";
    const char* platform = "kel4u";
    // At the start of a word "~" expands to a home directory and "#" begins a comment that drops
    // the rest of the line. An empty host name would let the Ethernet address slip into its place.
    // "../../../../etc/evil", taken from /var/sadm/system/config_tftp, climbs four levels to "/"
    // and ends at /etc/evil.
    const Case cases[] = {
        {add, "~root/client1", ether, platform, "host_name", "~root/client1"},
        {add, "#client1", ether, platform, "host_name", "#client1"},
        {add, "client#1", ether, platform, "host_name", "client#1"},
        {add, "../../../../etc/evil", ether, platform, "host_name", "../../../../etc/evil"},
        {add, "..", ether, platform, "host_name", ".."},
        {add, "", ether, platform, "host_name", ""},
        {add, host, "~8:0:20:1:2:3", platform, "ethernet_address", "~8:0:20:1:2:3"},
        {add, host, "#8:0:20:1:2:3", platform, "ethernet_address", "#8:0:20:1:2:3"},
        {add, host, "8:0:20:1:2:3#", platform, "ethernet_address", "8:0:20:1:2:3#"},
        {add, host, ether, "~root/kel4u", "platform", "~root/kel4u"},
        {add, host, ether, "#kel4u", "platform", "#kel4u"},
        {add, host, ether, "../kel4u", "platform", "../kel4u"},
        {add, host, ether, "kel4u/x", "platform", "kel4u/x"},
        {modify, "~root/client1", nullptr, nullptr, "host_name", "~root/client1"},
        {modify, "#client1", nullptr, nullptr, "host_name", "#client1"},
        {modify, "a/b", nullptr, nullptr, "host_name", "a/b"},
        {remove, "~root/client1", nullptr, nullptr, "host_name", "~root/client1"},
        {remove, "#client1", nullptr, nullptr, "host_name", "#client1"},
        {remove, "../../../../etc/evil", nullptr, nullptr, "host_name", "../../../../etc/evil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.refused) + " " + c.value);
        rk_log refused;
        if (c.action == add) {
            // All three values are overwritten from the case, and two of them are the good ones,
            // so the refusal can be traced to the third.
            rk_oss_client r = client("10.0.0.11", "10", "sparc", "kel4u");
            r.host_name = c.host;
            r.ethernet_address = c.ether;
            r.oss.platform = c.platform;
            netboot_config_tftp(&r, &refused);
        } else if (c.action == modify) {
            netboot_config_tftp_modify(c.host, &refused);
        } else {
            netboot_config_tftp_delete(c.host, &refused);
        }
        EXPECT_EQ(logged(refused),
                  (std::vector<Logged>{
                      {RK_MSG_VALUE_REFUSED, RK_CONFIG_TFTP_CALLER, {c.value, c.refused}}}));
    }
    EXPECT_TRUE(commands().empty());
    // The tool creates this directory when it records a client, so its absence confirms on disk
    // that the tool did not run.
    EXPECT_FALSE(testbed::exists("/var/sadm/system/config_tftp"));
}

// The links are named after the address as the address validator reads it: leading zeros are
// decimal, so an address that passed validation gets its links.
TEST_F(BootFiles, AddressWithLeadingZerosIsReadAsTheValidatorReadsIt) {
    // Read as octal, as some address parsers do, 017 would be 15 and the link 0A00000F. Read as
    // decimal it is 17 and the link 0A000011. In the same way 010 must give 0A and not 08.
    const struct {
        const char* ip;
        const char* hex;
    } cases[] = {
        {"10.0.0.017", "0A000011"},
        {"010.000.000.017", "0A000011"},
        {"192.168.001.010", "C0A8010A"},
    };
    ASSERT_EQ(make_tftpboot_dir(&log), 0);
    testbed::make_dir("/rplboot");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        ASSERT_EQ(rk_sysid_valid_host_ip_addr(c.ip), 1);
        ASSERT_EQ(add_tftpboot_dir_client(kSparcBoot, c.ip, "kel4u", &log), 0);
        EXPECT_EQ(entry(std::string("/tftpboot/") + c.hex), std::string("link ") + kSparcBoot);
        EXPECT_EQ(entry(std::string("/tftpboot/") + c.hex + ".KEL4U"),
                  std::string("link ") + kSparcBoot);
        ASSERT_EQ(add_rplboot_dir_client(kSparcBoot, c.ip, "10", &log), 0);
        // In /rplboot the address is used as written, so the zeros stay in the name:
        // 10.0.0.017.inetboot. The link name in /tftpboot is the same for either spelling.
        EXPECT_EQ(entry(std::string("/rplboot/") + c.ip + ".inetboot"),
                  std::string("link ") + kSparcBoot);

        EXPECT_EQ(delete_tftpboot_dir_client(c.ip, "kel4u"), 0);
        EXPECT_EQ(delete_rplboot_dir_client(c.ip), 0);
        // The first two cases share the name 0A000011, so a link left by one would still be there
        // for the other. The self-link belongs to the directory and stays.
        EXPECT_EQ(testbed::sh("ls -A /tftpboot").output, "tftpboot\n");
        EXPECT_EQ(testbed::sh("ls -A /rplboot").output, "");
    }
    EXPECT_EQ(cleanup_tftpboot_dir("10.0.0.017", nullptr), 0);
    // The one line in the whole journal: adding and removing links in the loop ran no commands.
    // Nothing matches the pattern any more, and rm -f accepts that.
    EXPECT_EQ(commands(), lines{"/usr/bin/rm -f /tftpboot/0A000011*"});
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(BootFiles, SerialIsStampedIntoTheInstalledKernelModule) {
    vorn_test::make_medium("/cdrom/m", "--isa i386");
    // The clone option provides a client root in which the kernel module lies outside the service
    // itself; that copy is the one stamped.
    vorn_test::install_service("/cdrom/m", {"i386.i86pc.Tembrel_10"}, "--clone");
    const std::string module =
        "/export/root/clone/Tembrel_10/i86pc/" + std::string(RK_SERIAL_MODULE);
    struct stat before {};
    ASSERT_EQ(::stat(module.c_str(), &before), 0);
    // The old content has to be read before the stamp, since setser changes the file in place.
    const std::string old = testbed::read_file(module);

    const long serial = setser(module);
    // A negative result would mean that no serial was set, and the comparisons below would have
    // nothing to show. The limit itself is already out of range.
    ASSERT_GE(serial, 0);
    EXPECT_LT(serial, static_cast<long>(RK_SERIAL_LIMIT));
    struct stat after {};
    ASSERT_EQ(::stat(module.c_str(), &after), 0);
    // Writing to a file moves its modification time, so setser has to put the old one back, down
    // to the nanoseconds.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    const std::string stamped = testbed::read_file(module);
    // Stops the test if the lengths differ, since the loop below uses one index for both contents.
    ASSERT_EQ(stamped.size(), old.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < old.size(); ++i) changed += old[i] != stamped[i];
    EXPECT_GE(changed, 1u);
    // At most eight bytes may differ. Fewer is possible, because a new byte can happen to equal
    // the old one in its place.
    EXPECT_LE(changed, 8u);
    // The length is passed explicitly, so the search uses exactly these four bytes. The first
    // place where they occur in the old content fixes the range that may change.
    const std::size_t at = old.find(std::string("\x9A\x41\xD4\x38", 4));
    ASSERT_NE(at, std::string::npos);
    // Everything up to and including the four bytes must be as before, and so must everything from
    // at + 12 on. If the bytes stand at 100, the range 104 to 111 is the one that may change.
    EXPECT_EQ(stamped.substr(0, at + 4), old.substr(0, at + 4));
    EXPECT_EQ(stamped.substr(at + 12), old.substr(at + 12));
}

}  // namespace
}  // namespace rkoss
