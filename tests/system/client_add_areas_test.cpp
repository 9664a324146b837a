// The areas of a new client on a simulated server (rkossclntadd): root, swap and dump files with
// their sizes and free space, boot files and links of SPARC and x86 clients, the root link, the
// shared-root count and the mount points in the shared /usr, and what a failing step leaves.
#include <rkoss/boot_files.h>
#include <rkoss/client_add.h>
#include <rkoss/message_codes.h>
#include <rkoss/netcomputer.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>

#include "system/client_add_support.h"

namespace rkoss {
namespace {

using client_add_test::args;
using client_add_test::codes;
using client_add_test::install;
using client_add_test::kServerTrees;
using client_add_test::Logged;
using client_add_test::logged;

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

class AddAreas : public client_add_test::Server {
  protected:
    // The checks of the add and the boot program's name, as rkossdcadd runs them first.
    void prepare() {
        ASSERT_EQ(verify_clnt_data(&client, &context), 0) << ::testing::PrintToString(codes(log()));
        ASSERT_EQ(verify_installed_service(&client, &log()), 0)
            << ::testing::PrintToString(codes(log()));
        ASSERT_EQ(verify_dc_paths(&client, &context), 0) << ::testing::PrintToString(codes(log()));
        client.boot_file = make_boot_name(client.oss.version, client.oss.os_name, client.oss.isa,
                                          client.oss.platform);
        client.client_type = RK_CLIENT_DISKLESS;
        client.create_root = 1;
        testbed::clear_journal();
    }

    // The root's need in kilobytes, as the add computes it.
    std::uint64_t root_need() {
        sw_service request{};
        request.os_name = client.oss.os_name->data();
        request.version = client.oss.version->data();
        request.isa = client.oss.isa->data();
        request.platform = client.oss.platform->data();
        sw_error_info* error = nullptr;
        const sw_createroot_info* info = rk_get_createroot_info(&request, &error);
        return info ? static_cast<std::uint64_t>(info->root_kbytes) * 115 / 100 : 0;
    }

    // Only the shared things may stay after a failed add.
    void expect_only_shared_left(const testbed::Tree& before) {
        std::vector<std::string> left;
        for (const std::string& line :
             testbed::tree_diff(before, testbed::tree_snapshot(kServerTrees)))
            if (line.find("/tftpboot") == std::string::npos && line !=
                                                                   "changed /export/root: "
                                                                   "d 0755 0:0 -> d 0700 0:0")
                left.push_back(line);
        EXPECT_EQ(left, std::vector<std::string>{});
    }
};

TEST_F(AddAreas, SparcClientGetsRootSwapBootLinksAndNoDump) {
    install({client_add_test::kSpec});
    load_family();
    prepare();
    ASSERT_EQ(rkossclntadd(&client, &context), 0) << ::testing::PrintToString(codes(log()));
    EXPECT_TRUE(testbed::exists("/export/root/client1/etc"));
    EXPECT_EQ(file_size("/export/swap/client1"), 24u * 1024 * 1024);
    EXPECT_FALSE(testbed::exists("/export/dump/client1"));
    const std::vector<std::string> journal = testbed::journal_lines();
    EXPECT_TRUE(contains(journal, "mkfile 24576k /export/swap/client1"));
    EXPECT_TRUE(contains(journal, "config_tftp add client1 8:0:20:a:b:c kel4u"));
    // 10.0.0.11 is 0A00000B.
    EXPECT_EQ(testbed::read_file("/tftpboot/0A00000B.KEL4U"),
              testbed::read_file("/tftpboot/inetboot.kel4u.Tembrel_10"));
    EXPECT_EQ(testbed::sh("readlink /tftpboot/0A00000B").output, "inetboot.kel4u.Tembrel_10\n");
    EXPECT_FALSE(testbed::exists("/rplboot/10.0.0.11.inetboot"));
    EXPECT_FALSE(testbed::exists("/export/root/client1/.ref_count"));
}

TEST_F(AddAreas, X86ClientGetsRplbootLinksAndNoTftpLinks) {
    rk_oss_free(&client.oss, 1);
    rk_parse_platform_spec(&client.oss, "i386.i86pc.Tembrel_10");
    install({"i386.i86pc.Tembrel_10"}, "--isa i386");
    load_family();
    prepare();
    ASSERT_EQ(rkossclntadd(&client, &context), 0) << ::testing::PrintToString(codes(log()));
    EXPECT_EQ(testbed::sh("readlink /rplboot/10.0.0.11.inetboot").output,
              "inetboot.i86pc.Tembrel_10\n");
    EXPECT_EQ(testbed::sh("readlink /rplboot/10.0.0.11.glue.com").output, "./gluecode.com\n");
    // Release 10 boots without the SMC program.
    EXPECT_FALSE(testbed::exists("/rplboot/10.0.0.11.hw.com"));
    EXPECT_FALSE(testbed::exists("/tftpboot/0A00000B"));
}

TEST_F(AddAreas, SwapSizesAreCheckedInSixtyFourBits) {
    install({client_add_test::kSpec});
    load_family();
    prepare();
    const testbed::Tree before = testbed::tree_snapshot(kServerTrees);
    for (int size : {1000, 4194304, -1}) {
        SCOPED_TRACE(size);
        rk_log_init(&log());
        client.swap_size = size;
        EXPECT_EQ(rkossclntadd(&client, &context), 1);
        EXPECT_EQ(logged(log()),
                  (std::vector<Logged>{{11202, {std::to_string(size), "swapsize"}}}));
    }
    EXPECT_TRUE(testbed::journal_lines().empty());
    expect_only_shared_left(before);

    rk_log_init(&log());
    client.swap_size = 999;
    ASSERT_EQ(rkossclntadd(&client, &context), 0) << ::testing::PrintToString(codes(log()));
    EXPECT_EQ(file_size("/export/swap/client1"), 999u * 1024 * 1024);
}

TEST_F(AddAreas, AreasOnOneFileSystemDrawOnOneFigure) {
    install({client_add_test::kSpec});
    load_family();
    client.dump = "/export/dump/client1";
    client.dump_size = 2;
    prepare();
    const std::uint64_t root = root_need(), swap = 24 * 1024, dump = 2 * 1024;
    const std::uint64_t need = root + swap + dump;
    // Free space comes in pages: the most that is still short of the three areas together.
    const std::uint64_t short_kbytes = (need - 1) / 4 * 4;
    testbed::fill_filesystem("/export", short_kbytes * 1024);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs("/export", &vfs), 0);
    const std::uint64_t free_kbytes = vfs.f_bavail * vfs.f_frsize / 1024;
    ASSERT_LT(free_kbytes, need);
    ASSERT_GE(free_kbytes, root + swap);
    const testbed::Tree before = testbed::tree_snapshot(kServerTrees);
    EXPECT_EQ(rkossclntadd(&client, &context), 1);
    EXPECT_EQ(
        logged(log()),
        (std::vector<Logged>{{11222,
                              {"dump", "osserver", "client1", "/export/dump/client1",
                               std::to_string(dump), std::to_string(free_kbytes - root - swap)}}}));
    EXPECT_TRUE(testbed::journal_lines().empty());
    expect_only_shared_left(before);

    // With room for all three, all three are made.
    testbed::fill_filesystem("/export", (need + 4) * 1024);
    rk_log_init(&log());
    ASSERT_EQ(rkossclntadd(&client, &context), 0) << ::testing::PrintToString(codes(log()));
    EXPECT_EQ(file_size("/export/dump/client1"), 2u * 1024 * 1024);
}

TEST_F(AddAreas, SwapElsewhereIsMeasuredOnItsOwnFileSystem) {
    install({client_add_test::kSpec});
    load_family();
    client.swap = "/export2/swap/client1";
    prepare();
    testbed::fill_filesystem("/export2", 1024 * 1024);
    const testbed::Tree before = testbed::tree_snapshot(kServerTrees);
    EXPECT_EQ(rkossclntadd(&client, &context), 1);
    EXPECT_EQ(
        logged(log()),
        (std::vector<Logged>{
            {11222, {"swap", "osserver", "client1", "/export2/swap/client1", "24576", "1024"}}}));
    expect_only_shared_left(before);

    // Without a dump file no dump space is looked at: a full dump file system does not matter.
    testbed::release_filesystem("/export2");
    testbed::fill_filesystem("/export/dump");
    rk_log_init(&log());
    ASSERT_EQ(rkossclntadd(&client, &context), 0) << ::testing::PrintToString(codes(log()));
    EXPECT_TRUE(testbed::exists("/export2/swap/client1"));
}

TEST_F(AddAreas, FailingMkfileRemovesTheNewRoot) {
    install({client_add_test::kSpec});
    load_family();
    prepare();
    const testbed::Tree before = testbed::tree_snapshot(kServerTrees);
    testbed::Fault f;
    f.program = "mkfile";
    f.output = {"mkfile: No space left on device"};
    testbed::add_fault(f);
    EXPECT_EQ(rkossclntadd(&client, &context), 1);
    ASSERT_FALSE(log().entries.empty());
    EXPECT_EQ(log().entries.front().msgcode, 11252);
    EXPECT_EQ(log().entries.front().argv.at(0), "mkfile 24576k /export/swap/client1");
    // The root and the swap directory the add made are gone again, nothing else logged.
    EXPECT_EQ(log().entries.size(), 1u);
    EXPECT_FALSE(testbed::exists("/export/root/client1"));
    expect_only_shared_left(before);
}

// A swap or dump file that appears at its path after the checks is not the add's: the add fails
// with 11204, mkfile never writes it, and the rollback leaves it as it was.
TEST_F(AddAreas, AFileThatAppearsAtAnAreaPathAfterTheChecksStays) {
    install({client_add_test::kSpec});
    load_family();
    for (const char* step : {"swap file", "dump file"}) {
        SCOPED_TRACE(step);
        rkossclntfree(&client);
        rkossclntinit(&client);
        request(&client, "client1", "10.0.0.11", client_add_test::kSpec);
        client.dump = "/export/dump/client1";
        client.swap_size = 1;
        client.dump_size = 1;
        rk_log_delete(&log());
        rk_log_init(&log());
        const std::string path =
            std::string(step) == "swap file" ? "/export/swap/client1" : "/export/dump/client1";
        rk_add_observer observer;
        observer.before = [&](const rk_add_step_info& info) {
            if (info.name == step) testbed::write_file(path, "someone else's", 0640);
        };
        testbed::clear_journal();
        EXPECT_EQ(rk_dcadd_observed(&client, &context, &observer), 1);
        ASSERT_FALSE(log().entries.empty());
        EXPECT_EQ(log().entries.front().msgcode, RK_MSG_PATH_EXISTS)
            << ::testing::PrintToString(codes(log()));
        EXPECT_EQ(log().entries.front().argv.at(0), path);
        EXPECT_EQ(testbed::read_file(path), "someone else's");
        EXPECT_FALSE(testbed::exists("/export/root/client1"));
        EXPECT_FALSE(contains(testbed::journal_lines(), "mkfile 1024k " + path));
        testbed::remove_path(path);
    }
}

// The rollback judges a swap file where it leads when it removes it: a directory on its way that
// became a link to /etc since the swap file was made does not make it remove a server file.
TEST_F(AddAreas, RollbackRemovesNoFileWhereALinkNowLeads) {
    install({client_add_test::kSpec});
    load_family();
    client.dump = "/export/dump/client1";
    client.swap_size = 1;
    client.dump_size = 1;
    testbed::write_file("/etc/client1", "a server file");
    testbed::Fault f;
    f.program = "mkfile";
    f.args = "/export/dump/client1$";
    testbed::add_fault(f);
    rk_add_observer observer;
    observer.before = [](const rk_add_step_info& info) {
        if (info.name != "dump file") return;
        ASSERT_EQ(
            testbed::sh("mv /export/swap /export/swap.moved && ln -s /etc /export/swap").status, 0);
    };
    EXPECT_EQ(rk_dcadd_observed(&client, &context, &observer), 1);
    EXPECT_EQ(testbed::read_file("/etc/client1"), "a server file");
    EXPECT_TRUE(testbed::exists("/export/swap.moved/client1"));
    EXPECT_FALSE(testbed::exists("/export/root/client1"));
    EXPECT_FALSE(testbed::exists("/export/dump/client1"));
}

TEST_F(AddAreas, RootElsewhereGetsItsLinkAndLosesItOnAFailure) {
    install({client_add_test::kSpec});
    load_family();
    client.root = "/export2/roots/client1";
    prepare();
    const testbed::Tree before = testbed::tree_snapshot({"/export", "/export2", "/etc"});
    testbed::Fault f;
    f.program = "mkfile";
    testbed::add_fault(f);
    EXPECT_EQ(rkossclntadd(&client, &context), 1);
    // The directories made to hold the root go with it.
    EXPECT_FALSE(testbed::exists("/export2"));
    testbed::clear_faults();
    rk_log_init(&log());
    ASSERT_EQ(rkossclntadd(&client, &context), 0) << ::testing::PrintToString(codes(log()));
    EXPECT_EQ(testbed::sh("readlink /export/root/client1").output, "/export2/roots/client1\n");
    (void)before;
}

TEST_F(AddAreas, WhatWasThereBeforeStays) {
    install({client_add_test::kSpec});
    load_family();
    prepare();
    // An entry of the boot-configuration tool and links at the client's boot names that another
    // client left, and a failure after both steps.
    ASSERT_EQ(testbed::sh("/usr/sadm/lib/wbem/config_tftp add client1 8:0:20:1:1:1 kel4u").status,
              0);
    testbed::make_dir("/tftpboot");
    testbed::make_symlink("inetboot.kel4v.Tembrel_10", "/tftpboot/0A00000B");
    testbed::make_symlink("inetboot.kel4v.Tembrel_10", "/tftpboot/0A00000B.KEL4U");
    client.root = "/export2/client1";
    testbed::make_dir("/export/root/client1");  // the root link step fails: 11565
    client.client_type = RK_CLIENT_QUORLET;
    std::vector<std::string> trees = client_add_test::server_trees_and_var();
    trees.push_back("/export2");
    const testbed::Tree before = testbed::tree_snapshot(trees);
    testbed::clear_journal();
    EXPECT_EQ(rkossclntadd(&client, &context), 1);
    ASSERT_FALSE(log().entries.empty());
    EXPECT_EQ(log().entries.front().msgcode, 11565);
    EXPECT_TRUE(contains(testbed::journal_lines(), "config_tftp add client1"));
    EXPECT_FALSE(contains(testbed::journal_lines(), "config_tftp delete"));
    std::vector<std::string> left;
    for (const std::string& line : testbed::tree_diff(before, testbed::tree_snapshot(trees)))
        left.push_back(line);
    // The tool's entry, which its add rewrote with the new Ethernet address, is back as it was
    // (tables and record); the shared boot program stays; the links are the other client's again.
    for (const std::string& line : left)
        EXPECT_TRUE(line.find("/tftpboot/inetboot.kel4u.Tembrel_10") != std::string::npos ||
                    line.find("/tftpboot/tftpboot ") != std::string::npos ||
                    line.find("/export/root:") != std::string::npos)
            << line;
    EXPECT_EQ(testbed::sh("readlink /tftpboot/0A00000B").output, "inetboot.kel4v.Tembrel_10\n");
    EXPECT_FALSE(testbed::exists("/export2/client1/.ref_count"));
}

TEST_F(AddAreas, KvmTreeGetsItsMountPointInTheSharedUsr) {
    rk_oss_free(&client.oss, 1);
    rk_parse_platform_spec(&client.oss, "sparc.kel4u.Tembrel_2.6");
    install({"sparc.kel4u.Tembrel_2.6"}, "--version 2.6 --kvm");
    load_family();
    prepare();
    ASSERT_EQ(rkossclntadd(&client, &context), 0) << ::testing::PrintToString(codes(log()));
    ASSERT_TRUE(client.kvm_path && !client.kvm_path->empty());
    EXPECT_TRUE(testbed::exists(*client.usr_path + "/kvm"));
}

TEST_F(AddAreas, SharedRootIsCounted) {
    install({client_add_test::kSpec});
    load_family();
    prepare();
    client.client_type = RK_CLIENT_QUORLET;
    ASSERT_EQ(rkossclntadd(&client, &context), 0) << ::testing::PrintToString(codes(log()));
    EXPECT_EQ(testbed::read_file("/export/root/client1/.ref_count"), "1\n");
}

}  // namespace
}  // namespace rkoss

namespace rkoss {
namespace {

// The clone area of a platform installed without one, as OS service add has rkossclntadd make it.
class AddCloneArea : public client_add_test::Server {
  protected:
    void SetUp() override {
        Server::SetUp();
        client_add_test::install({"sparc.kel4u.Tembrel_10"}, "", false);
        load_family();
        rk_oss_free(&client.oss, 1);
        rk_parse_platform_spec(&client.oss, "sparc.kel4u.Tembrel_10");
        client.oss.clusters = std::vector<std::string>{"KELWCXall"};
        client.root = "/export/root/clone/Tembrel_10/kel4u";
        client.create_root = 0;
        client.client_type = RK_CLIENT_AC;
    }
};

TEST_F(AddCloneArea, IsMadeAndFilled) {
    ASSERT_EQ(rkossclntadd(&client, &context), 0) << ::testing::PrintToString(codes(log()));
    EXPECT_TRUE(testbed::exists("/export/root/clone/Tembrel_10/kel4u/var/sadm/install/contents"));
    // No swap, no boot files: a clone area is no client.
    EXPECT_FALSE(testbed::exists("/export/swap"));
    EXPECT_FALSE(testbed::exists("/tftpboot"));
}

TEST_F(AddCloneArea, FailureRemovesExactlyThePartlyFilledArea) {
    testbed::make_dir("/export/root/keep");
    const testbed::Tree before = testbed::tree_snapshot(client_add_test::kServerTrees);
    testbed::Fault f;
    f.program = "pkgadd";
    f.output = {"pkgadd: ERROR: cannot install"};
    testbed::add_fault(f);
    EXPECT_EQ(rkossclntadd(&client, &context), 1);
    ASSERT_FALSE(log().entries.empty());
    EXPECT_EQ(log().entries.front().msgcode, 11252);
    // Only the clone area and the directories made to hold it went; nothing ran client delete.
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(client_add_test::kServerTrees)),
              std::vector<std::string>{});
    for (const std::string& line : testbed::journal_lines())
        EXPECT_EQ(line.find("config_tftp"), std::string::npos) << line;
}

}  // namespace
}  // namespace rkoss

namespace rkoss {
namespace {

using FsInfo = client_add_test::Server;

TEST_F(FsInfo, MeasuresTheWholePathOrItsNearestExistingAncestor) {
    testbed::fill_filesystem("/export2", 1024 * 1024);
    // Far longer than a fixed path buffer, and not there yet: measured where it would lie.
    const std::string a = "/export2/" + std::string(200, 'a'), b = a + "/" + std::string(200, 'b');
    const std::string deep = b + "/" + std::string(200, 'c');
    struct statvfs status {};
    ASSERT_EQ(fsinfo(deep, &status), 0);
    EXPECT_EQ(status.f_bavail * status.f_frsize, 1024u * 1024);
    testbed::make_dir(b);
    ASSERT_EQ(fsinfo(deep, &status), 0);
    EXPECT_EQ(status.f_bavail * status.f_frsize, 1024u * 1024);
    EXPECT_EQ(fsinfo(nullptr, &status), -1);
    EXPECT_EQ(fsinfo("", &status), -1);
}

}  // namespace
}  // namespace rkoss
