// Host and mount rows, lookups, init-default edits and copies on a simulated server: the real
// /etc/hosts link, the resolver answering from the server's host table, the platform's grep,
// echo, mv and cp run through the shell, and a table file system that fills up.
#include <gtest/gtest.h>
#include <rkoss/host_mount.h>
#include <rkoss/line_edit.h>
#include <rkoss/table_engine.h>
#include <sys/stat.h>
#include <testbed/testbed.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace rkoss {
namespace {

class TablesOnServer : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so the machine's own /etc is not
    // edited outside the simulated server. Clearing the journal lets a test check just the
    // commands it caused.
    void SetUp() override {
        ASSERT_TRUE(testbed::inside()) << "runs inside the simulated server";
        testbed::clear_journal();
    }
};

// Renaming a new file over /etc/hosts would replace the link and leave /etc/inet/hosts stale.
// lstat therefore looks at the link itself, and stat at the table behind it.
TEST_F(TablesOnServer, HostsRowGoesThroughTheLinkAndTheResolverSeesIt) {
    struct stat st {};
    ASSERT_EQ(::lstat("/etc/hosts", &st), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode)) << "the server's /etc/hosts is a link to /etc/inet/hosts";
    struct stat before {};
    ASSERT_EQ(::stat("/etc/inet/hosts", &before), 0);

    // The first alias repeats the host name; the row expected below holds client7 just once.
    const std::vector<std::string> aliases = {"client7", "loghost7"};
    ASSERT_EQ(set_hosts("/etc/hosts", "192.0.2.77", "client7", aliases), 0);
    ASSERT_EQ(::lstat("/etc/hosts", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const std::string table = testbed::read_file("/etc/inet/hosts");
    EXPECT_NE(table.find("192.0.2.77\tclient7\tloghost7\n"), std::string::npos) << table;
    struct stat after {};
    ASSERT_EQ(::stat("/etc/inet/hosts", &after), 0);
    // Mode, owner and group must survive the edit, or programs that could read the table before
    // might lose access.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);

    // Name and alias both lead to the address, while the reverse lookup gives the first name of
    // the row. An unknown name or address returns 1.
    std::string address, host;
    EXPECT_EQ(get_ip_address("client7", &address), 0);
    EXPECT_EQ(address, "192.0.2.77");
    EXPECT_EQ(get_ip_address("loghost7", &address), 0);
    EXPECT_EQ(get_host_from_ip_address("192.0.2.77", &host), 0);
    EXPECT_EQ(host, "client7");
    EXPECT_EQ(get_ip_address("client-unknown", &address), 1);
    EXPECT_EQ(get_host_from_ip_address("192.0.2.254", &host), 1);
    // Table edits run no command.
    EXPECT_TRUE(testbed::journal_lines().empty());
}

TEST_F(TablesOnServer, HostAddedByTheTestbedIsFoundByName) {
    testbed::set_host("client9", "10.0.0.99", {"c9"});
    std::string address;
    EXPECT_EQ(get_ip_address("c9", &address), 0);
    EXPECT_EQ(address, "10.0.0.99");
}

// A leading zero is decimal in both directions, as the address validator reads it; the C
// library's own reading would take 017 for octal 15.
TEST_F(TablesOnServer, LeadingZerosOfAnAddressAreDecimalInBothLookups) {
    // Both hosts exist so that an octal reading of 017 would find octal15 and show up as a wrong
    // answer, not merely as a failed lookup.
    testbed::set_host("decimal17", "10.0.0.17");
    testbed::set_host("octal15", "10.0.0.15");
    std::string host, address;
    EXPECT_EQ(get_host_from_ip_address("10.0.0.017", &host), 0);
    EXPECT_EQ(host, "decimal17");
    EXPECT_EQ(get_ip_address("10.0.0.017", &address), 0);
    EXPECT_EQ(address, "10.0.0.17");
    // Refused in turn: a part above 255, three parts instead of four, a hexadecimal part, and the
    // all-zero address.
    for (const char* refused : {"10.0.0.256", "10.0.17", "0x0a.0.0.17", "0.0.0.0"})
        EXPECT_EQ(get_host_from_ip_address(refused, &host), 1) << refused;
    EXPECT_EQ(get_ip_address("10.0.17", &address), 1);
}

TEST_F(TablesOnServer, LockLeftBehindKeepsTheTableUntilRemoved) {
    const std::string before = "#device\tdevice\tmount\n/proc\t-\t/proc\tproc\t-\tno\t-\n";
    testbed::write_file("/etc/vfstab", before);
    EXPECT_EQ(testbed::leave_stale_lock("/etc/vfstab"), "/tmp/.vfstab.as_lock");
    std::string device = "OSServer:/export/root/client1";
    // With the lock file present the add returns -26 and changes nothing. The same call succeeds
    // once the lock is gone, which shows the lock alone was in the way.
    EXPECT_EQ(mntadd("/etc/vfstab", &device, "-", "/", "nfs", "-", "yes", "rw"), -26);
    EXPECT_EQ(testbed::read_file("/etc/vfstab"), before);
    testbed::remove_lock("/etc/vfstab");
    EXPECT_EQ(mntadd("/etc/vfstab", &device, "-", "/", "nfs", "-", "yes", "rw"), 0);
    // The host part of the device is written in lower case: OSServer becomes osserver, while the
    // path stays as given.
    EXPECT_EQ(testbed::read_file("/etc/vfstab"),
              before + "osserver:/export/root/client1\t-\t/\tnfs\t-\tyes\trw\n");
    EXPECT_FALSE(testbed::exists("/tmp/.vfstab.as_lock"));
}

TEST_F(TablesOnServer, FullFileSystemLeavesTheTableAsItWas) {
    const std::string dir = "/export/root/client1/etc";
    testbed::make_dir(dir);
    std::string content = "# hosts of client1\n";
    for (int i = 0; i < 200; ++i) content += "10.9.0." + std::to_string(i) + "\tpeer\n";
    testbed::write_file(dir + "/hosts", content);
    testbed::fill_filesystem(dir, 0);
    // The error comes back as the positive errno value. EXPECT, not ASSERT, is used from here on
    // so that the file system is released even when a check fails.
    EXPECT_EQ(set_hosts(dir + "/hosts", "10.9.1.1", "client1"), ENOSPC);
    EXPECT_EQ(testbed::read_file(dir + "/hosts"), content);
    // ls -A also lists dot files, so a temporary file left beside the table would be seen.
    EXPECT_EQ(testbed::sh("ls -A " + dir).output, "hosts\n");
    testbed::release_filesystem(dir);
}

TEST_F(TablesOnServer, InitDefaultsEditedThroughTheShell) {
    const std::string root = "/export/root/client2";
    testbed::write_file(root + "/etc/default/init", "# init\nTZ=GMT\nCMASK=022\n", 0644);
    // The old TZ line is filtered out and the new one appended, so TZ moves from before CMASK to
    // the end. The two blanks after the value come from the quoted echo text and are part of the
    // expected file.
    ASSERT_EQ(modify_timezone("client2", root, "US/Pacific"), 0);
    EXPECT_EQ(testbed::read_file(root + "/etc/default/init"),
              "# init\nCMASK=022\nTZ=US/Pacific  \n");
    const std::vector<std::string> lines = testbed::journal_lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    // rfind with position 0 tests for a prefix. The ending of the temporary name is not fixed
    // here, so the line is checked in pieces: grep into the temporary file, echo onto it, then mv.
    EXPECT_EQ(line.rfind("/bin/grep -v '^TZ=' " + root + "/etc/default/init > /tmp/.timezone.", 0),
              0u)
        << line;
    EXPECT_NE(line.find("; /bin/echo \"TZ=US/Pacific  \" >> /tmp/.timezone."), std::string::npos);
    EXPECT_NE(line.find("; /bin/mv /tmp/.timezone."), std::string::npos);
    // grep -c prints 0 when nothing matches, which means the temporary file is gone.
    EXPECT_EQ(testbed::sh("ls -A /tmp | grep -c '^.timezone.'").output, "0\n");
}

// The edit is built in a temporary file and moved into place last, so a failing mv leaves the old
// content whole; the temporary file must still be removed.
TEST_F(TablesOnServer, FailedMoveOfInitDefaultsIsReported) {
    const std::string root = "/export/root/client3";
    testbed::write_file(root + "/etc/default/init", "LANG=C\n", 0644);
    testbed::Fault fault;
    fault.program = "mv";
    fault.output = {"mv: cannot move"};
    testbed::add_fault(fault);
    EXPECT_EQ(modify_locale("client3", root, "fr_FR.UTF-8"), 1);
    EXPECT_EQ(testbed::read_file(root + "/etc/default/init"), "LANG=C\n");
    EXPECT_EQ(testbed::sh("ls -A /tmp | grep -c '^.locale.'").output, "0\n");
}

// The empty journal shows that the values are refused before a shell sees them. The edit returns 1
// for this, the copies -1; copytree also refuses a path that is not absolute.
TEST_F(TablesOnServer, RefusedValuesRunNoCommand) {
    const std::string root = "/export/root/client4";
    testbed::write_file(root + "/etc/default/init", "TZ=GMT\n");
    EXPECT_EQ(modify_timezone("client4", root, "GMT;reboot"), 1);
    EXPECT_EQ(copyfile("/export/x;reboot", "/etc/passwd"), -1);
    EXPECT_EQ(copytree("relative", "/etc"), -1);
    EXPECT_TRUE(testbed::journal_lines().empty());
}

TEST_F(TablesOnServer, CopiesRunCpThroughTheShell) {
    testbed::write_file("/export/src/boot.file", "boot\n");
    // The destination comes first, the reverse of the cp command line it turns into. In that line
    // "set -f" keeps the shell from expanding wildcards in the paths.
    EXPECT_EQ(copyfile("/tftpboot/new/boot.copy", "/export/src/boot.file"), 0);
    EXPECT_EQ(testbed::read_file("/tftpboot/new/boot.copy"), "boot\n");
    EXPECT_EQ(
        testbed::journal_lines(),
        std::vector<std::string>{"set -f ; cp /export/src/boot.file /tftpboot/new/boot.copy"});

    // The status of a failing cp is handed back as it is, here 3, which keeps it apart from the -1
    // of a refused path.
    testbed::Fault fault;
    fault.program = "cp";
    fault.status = 3;
    testbed::add_fault(fault);
    EXPECT_EQ(copyfile("/tftpboot/new/other", "/export/src/boot.file"), 3);
    EXPECT_FALSE(testbed::exists("/tftpboot/new/other"));
}

}  // namespace
}  // namespace rkoss
