// The simulated server's boot-configuration tool and the optional
// network-computer setup tool.
#include <gtest/gtest.h>

#include <string>

#include "platform_test_support.h"

using namespace platform_test;

namespace {

// Runs two command line tools of the simulated server as a shell user would and checks the tables
// they keep. The boot-configuration tests add, modify and delete clients, then read the ethers
// table, the boot parameters and a record per client. The setup tool's tests install it through
// platform-ctl first, since it is absent by default, and then follow its client table. Successful
// commands must exit 0 and print nothing; refused ones must fail with a message and leave the
// tables as they were.
constexpr const char* kConfigTftp = "/usr/sadm/lib/wbem/config_tftp";
constexpr const char* kQlsetup = "/opt/KELWqlse/bin/admqlsetup";

class ConfigTftp : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clients' names resolve through the server's host table.
        std::string hosts = read_file("/etc/hosts");
        write_file("/etc/hosts", hosts + "10.0.0.77\tbootc1\n10.0.0.78\tbootc2\n");
    }
};

TEST_F(ConfigTftp, AddRecordsEthersAndBootParameters) {
    EXPECT_EQ(must(std::string(kConfigTftp) + " add bootc1 8:0:20:A:B:0C kel4u"), "");
    EXPECT_EQ(must(std::string(kConfigTftp) + " add bootc2 8:0:20:1:2:3 kel4u"), "");
    // The whole file is compared, so the table must hold no other entries when the test starts.
    // Addresses are stored in lower case without leading zeros: A:B:0C becomes a:b:c.
    EXPECT_EQ(read_file("/etc/ethers"), "8:0:20:a:b:c\tbootc1\n8:0:20:1:2:3\tbootc2\n");
    auto params = lines_of(read_file("/etc/bootparams"));
    ASSERT_EQ(params.size(), 2u);
    // rfind with position 0 matches only at the start of the line, so further parameters may
    // follow the swap entry.
    EXPECT_EQ(params[0].rfind("bootc1\troot=osserver:/export/root/bootc1 "
                              "swap=osserver:/export/swap/bootc1",
                              0),
              0u)
        << params[0];
    std::string record = read_file("/var/sadm/system/config_tftp/bootc1");
    EXPECT_NE(record.find("address=10.0.0.77\n"), std::string::npos) << record;
    EXPECT_NE(record.find("bootfile=0A00004D\n"), std::string::npos) << record;
    EXPECT_NE(record.find("platform=kel4u\n"), std::string::npos) << record;

    // Adding again (a new network card) replaces the client's lines.
    EXPECT_EQ(must(std::string(kConfigTftp) + " add bootc1 8:0:20:a:b:d kel4u"), "");
    // The replaced client moves to the end, so bootc2 now comes first.
    EXPECT_EQ(read_file("/etc/ethers"), "8:0:20:1:2:3\tbootc2\n8:0:20:a:b:d\tbootc1\n");
    EXPECT_EQ(lines_of(read_file("/etc/bootparams")).size(), 2u);
}

TEST_F(ConfigTftp, ModifyTakesTheAreasFromTheConfiguredRoot) {
    ASSERT_EQ(must(std::string(kConfigTftp) + " add bootc1 8:0:20:a:b:c kel4u"), "");
    // The client's root is a link into another tree, so the tool has to follow it to find the
    // vfstab.
    ASSERT_EQ(run("mkdir -p /export/root /export2/bootc1/etc && "
                  "ln -s /export2/bootc1 /export/root/bootc1")
                  .status,
              0);
    // The rows mounted on / and /dev/swap supply the expected areas, host name included; the last
    // row has /dev/swap as its device, not its mount point.
    write_file("/export2/bootc1/etc/vfstab",
               "#device\tdevice\tmount\n"
               "osserver-b:/export2/bootc1\t-\t/\tnfs\t-\t-\trw\n"
               "osserver-b:/export2/swap/bootc1\t-\t/dev/swap\tnfs\t-\t-\t-\n"
               "/dev/swap\t-\t-\tswap\t-\t-\t-\n");
    EXPECT_EQ(must(std::string(kConfigTftp) + " modify bootc1"), "");
    auto params = lines_of(read_file("/etc/bootparams"));
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].rfind("bootc1\troot=osserver-b:/export2/bootc1 "
                              "swap=osserver-b:/export2/swap/bootc1",
                              0),
              0u)
        << params[0];
}

TEST_F(ConfigTftp, DeleteRemovesEverythingOfTheClient) {
    ASSERT_EQ(must(std::string(kConfigTftp) + " add bootc1 8:0:20:a:b:c kel4u"), "");
    ASSERT_EQ(must(std::string(kConfigTftp) + " add bootc2 8:0:20:1:2:3 kel4u"), "");
    EXPECT_EQ(must(std::string(kConfigTftp) + " delete bootc1"), "");
    EXPECT_EQ(read_file("/etc/ethers"), "8:0:20:1:2:3\tbootc2\n");
    EXPECT_EQ(lines_of(read_file("/etc/bootparams")).size(), 1u);
    EXPECT_FALSE(exists("/var/sadm/system/config_tftp/bootc1"));
    // A second delete is an error, not a silent success.
    Result again = run(std::string(kConfigTftp) + " delete bootc1");
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.output.find("no such client"), std::string::npos) << again.output;
}

TEST_F(ConfigTftp, RefusalsChangeNothing) {
    ASSERT_EQ(must(std::string(kConfigTftp) + " add bootc1 8:0:20:a:b:c kel4u"), "");
    // Taken after one client is added, so a refusal that emptied or rewrote a table would show.
    const std::string ethers = read_file("/etc/ethers"), params = read_file("/etc/bootparams");
    // In order: five address bytes, a byte that is not hexadecimal, a host without an address, no
    // platform, a client never added, no client, an unknown verb, and a name with a space that the
    // quotes keep as one argument.
    const char* arguments[] = {"add bootc2 8:0:20:a:b kel4u",
                               "add bootc2 8:0:20:a:b:zz kel4u",
                               "add unknownhost 8:0:20:a:b:c kel4u",
                               "add bootc2 8:0:20:a:b:c",
                               "modify bootc2",
                               "modify",
                               "rename bootc1",
                               "add 'bad name' x y"};
    for (const char* a : arguments) {
        Result r = run(std::string(kConfigTftp) + " " + a);
        EXPECT_NE(r.status, 0) << a;
        EXPECT_NE(r.output, "") << a;
        EXPECT_EQ(read_file("/etc/ethers"), ethers) << a;
        EXPECT_EQ(read_file("/etc/bootparams"), params) << a;
    }
}

TEST(Qlsetup, AbsentUntilInstalled) {
    EXPECT_FALSE(exists(kQlsetup));
    ASSERT_EQ(must("/usr/local/sbin/platform-ctl tool admqlsetup install"), "");
    EXPECT_EQ(::access(kQlsetup, X_OK), 0);
    ASSERT_EQ(must("/usr/local/sbin/platform-ctl tool admqlsetup remove"), "");
    EXPECT_FALSE(exists(kQlsetup));
}

TEST(Qlsetup, RegistersChangesAndRemovesClients) {
    ASSERT_EQ(must("/usr/local/sbin/platform-ctl tool admqlsetup install"), "");
    const std::string tool = kQlsetup;
    EXPECT_EQ(must(tool + " add ql1 cfgA 192.168.5.17 192.168.5.0"), "");
    EXPECT_EQ(must(tool + " add ql2 cfgA 192.168.5.18 192.168.5.0"), "");
    EXPECT_EQ(must(tool + " mod ql1 cfgB 192.168.5.17 192.168.5.0"), "");
    // Rows start with the address although the command takes the name first, and a modified client
    // moves to the end.
    EXPECT_EQ(read_file("/var/opt/KELWqlse/dhcp_clients"),
              "192.168.5.18\tql2\tcfgA\t192.168.5.0\n192.168.5.17\tql1\tcfgB\t192.168.5.0\n");
    EXPECT_EQ(must(tool + " del ql2 cfgA 192.168.5.18 192.168.5.0"), "");

    // Only ql1 is left here, which makes the first refused add a duplicate.
    const std::string table = read_file("/var/opt/KELWqlse/dhcp_clients");
    const char* refused[] = {
        "add ql1 cfgA 192.168.5.17 192.168.5.0", "del ql9 cfgA 192.168.5.99 192.168.5.0",
        "mod ql9 cfgA 192.168.5.99 192.168.5.0", "add ql3 cfgA 192.168.5.300 192.168.5.0",
        "add ql3 cfgA 192.168.5.19 192.168.6.0", "add ql3 cfgA",
        "set ql3 cfgA 192.168.5.19 192.168.5.0"};
    for (const char* a : refused) {
        Result r = run(tool + " " + a);
        EXPECT_NE(r.status, 0) << a;
        EXPECT_NE(r.output, "") << a;
        EXPECT_EQ(read_file("/var/opt/KELWqlse/dhcp_clients"), table) << a;
    }
}

}  // namespace
