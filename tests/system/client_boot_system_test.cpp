// Clients added by the library boot from the simulated server as a diskless client does:
// RARP, TFTP, the boot parameters, NFS. A delete, a broken table or a withdrawn share stops the
// boot at its step.
#include <gtest/gtest.h>
#include <rkoss/client_delete.h>
#include <rkoss/wrappers.h>
#include <testbed/testbed.h>

#include <string>

#include "system/client_add_support.h"
#include "system/rkosscmd_support.h"
#include "system/vorn_test_support.h"

namespace {

using client_add_test::JavaServer;

struct Boot {
    int status;
    std::string output;
    bool passed(const std::string& step) const {
        return output.find("\n" + step + " ") != std::string::npos &&
               line(step).find(" ok ") != std::string::npos;
    }
    // The first line of the step.
    std::string line(const std::string& step) const {
        const std::string text = "\n" + output;
        const auto at = text.find("\n" + step + " ");
        if (at == std::string::npos) return {};
        return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }
    // The step that failed, or "" when none did.
    std::string failed_step() const {
        const auto at = output.find(" failed ");
        if (at == std::string::npos) return {};
        const auto start = output.rfind('\n', at);
        const std::string line = output.substr(start == std::string::npos ? 0 : start + 1);
        return line.substr(0, line.find(' '));
    }
};

Boot boot(const std::string& host, const std::string& ether) {
    const testbed::Result r =
        testbed::sh("testbed-ctl client boot " + host + " --ether " + ether + " --arch kel4u 2>&1");
    return {r.status, r.output};
}

std::string exports() {
    return testbed::sh("showmount -e 127.0.0.1 2>&1").output;
}

class ClientBoot : public JavaServer {
  protected:
    int add_client(const char* host, const char* address, const char* ether) {
        rkoss::rk_diskless_client dc;
        valid(&dc);
        dc.hostName = host;
        dc.ipAddress = address;
        dc.ethernetAddress = ether;
        const int result = add(&dc);
        rkoss::rk_diskless_client_free(&dc);
        return result;
    }
};

TEST_F(ClientBoot, AddedClientsBootUntilDeleted) {
    ASSERT_EQ(add_client("client1", "10.0.0.11", "8:0:20:a:b:c"), 0)
        << testing::PrintToString(client_add_test::logged(log()));
    Boot first = boot("client1", "8:0:20:a:b:c");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.line("rarp").find("10.0.0.11 from 10.0.0.1"), std::string::npos)
        << first.output;
    EXPECT_NE(first.line("tftp").find("0A00000B"), std::string::npos) << first.output;
    EXPECT_NE(first.line("whoami").find("client1, domain testbed.example, router 10.0.0.1"),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.line("getfile").find("root osserver:/export/root/client1"), std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("swap osserver:/export/swap/client1"), std::string::npos)
        << first.output;
    // The zone the add chose reaches the client through its first-boot configuration.
    EXPECT_NE(first.line("read").find("sysidcfg timezone=US/Eastern"), std::string::npos)
        << first.output;
    for (const char* step : {"mount", "write", "usr"}) EXPECT_TRUE(first.passed(step)) << step;

    // A changed time zone is what the client reads at its next boot.
    {
        rkoss::rk_diskless_client dc;
        valid(&dc);
        dc.timeZone = "US/Pacific";
        rkoss::rk_mgmt_context_free(&context);
        rkoss::rk_mgmt_context_init(&context);
        rkoss::rk_mgmt_context_sethost(&context, "osserver");
        ASSERT_EQ(rkoss::rkossdcmodify_jni(&dc, &context), 0)
            << testing::PrintToString(client_add_test::logged(log()));
        rkoss::rk_diskless_client_free(&dc);
    }
    Boot modified = boot("client1", "8:0:20:a:b:c");
    ASSERT_EQ(modified.status, 0) << modified.output;
    EXPECT_NE(modified.line("read").find("TZ=US/Pacific"), std::string::npos) << modified.output;

    // A second client of the same service boots beside the first; neither mounts the other's
    // root.
    testbed::set_host("client2", "10.0.0.12");
    ASSERT_EQ(add_client("client2", "10.0.0.12", "8:0:20:a:b:d"), 0)
        << testing::PrintToString(client_add_test::logged(log()));
    Boot second = boot("client2", "8:0:20:a:b:d");
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.line("mount").find("/export/root/client2"), std::string::npos)
        << second.output;
    // Another host's root is refused to it.
    const std::string bootparams = testbed::read_file("/etc/bootparams");
    ASSERT_EQ(testbed::sh("sed -i '/^client2/s|/export/root/client2|/export/root/client1|' "
                          "/etc/bootparams")
                  .status,
              0);
    const Boot foreign = boot("client2", "8:0:20:a:b:d");
    EXPECT_EQ(foreign.failed_step(), "mount") << foreign.output;
    EXPECT_NE(foreign.line("mount").find("/export/root/client1"), std::string::npos)
        << foreign.output;
    testbed::write_file("/etc/bootparams", bootparams, 0644);
    const Boot both = boot("client1", "8:0:20:a:b:c");
    EXPECT_EQ(both.status, 0) << both.output;

    // After the delete nothing answers the client and its root is no longer exported.
    {
        load_family();
        rkoss::rk_oss_client gone;
        rkoss::rkossclntinit(&gone);
        gone.host_name = "client1";
        gone.root = "/export/root/client1";
        gone.swap = "/export/swap/client1";
        gone.oss.platform = "kel4u";
        rkoss::rk_log log;
        rkoss::rk_log_init(&log);
        EXPECT_EQ(rkoss::rkossdcdel(&gone, &log), 0)
            << testing::PrintToString(client_add_test::logged(log));
        rkoss::rk_log_delete(&log);
        rkoss::rkossclntfree(&gone);
    }
    Boot deleted = boot("client1", "8:0:20:a:b:c");
    EXPECT_NE(deleted.status, 0);
    EXPECT_EQ(deleted.failed_step(), "rarp") << deleted.output;
    EXPECT_EQ(exports().find("/export/root/client1 "), std::string::npos) << exports();
    EXPECT_EQ(boot("client2", "8:0:20:a:b:d").status, 0) << "the other client still boots";
}

// Each piece of what the add made, taken away, stops the boot at the step that needs it, and
// put back lets it boot again.
TEST_F(ClientBoot, EachMissingPieceStopsTheBootAtItsStep) {
    ASSERT_EQ(add_client("client1", "10.0.0.11", "8:0:20:a:b:c"), 0)
        << testing::PrintToString(client_add_test::logged(log()));
    ASSERT_EQ(boot("client1", "8:0:20:a:b:c").status, 0);
    const std::string link = testbed::sh("readlink /tftpboot/0A00000B").output;
    ASSERT_FALSE(link.empty());
    const std::string ethers = testbed::read_file("/etc/ethers");
    const std::string bootparams = testbed::read_file("/etc/bootparams");
    const std::string share =
        testbed::sh("share | awk '$2 == \"/export/root/client1\" {print $3}'").output;
    ASSERT_FALSE(share.empty());
    struct Case {
        const char* what;
        const char* take;  // shell command that breaks it
        const char* step;  // where the boot stops
    };
    const Case cases[] = {
        // The boot file service needs the plain name; the address service takes either.
        {"hex link", "rm /tftpboot/0A00000B", "tftp"},
        {"both boot links", "rm /tftpboot/0A00000B*", "rarp"},
        {"ethers row", "sed -i '/client1/d' /etc/ethers", "rarp"},
        {"boot parameters", "sed -i '/^client1/d' /etc/bootparams", "whoami"},
        {"root share", "unshare /export/root/client1", "mount"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(testbed::sh(c.take).status, 0);
        Boot broken = boot("client1", "8:0:20:a:b:c");
        EXPECT_NE(broken.status, 0);
        EXPECT_EQ(broken.failed_step(), c.step) << broken.output;
        // Back as the add left it.
        testbed::sh("rm -f /tftpboot/0A00000B /tftpboot/0A00000B.KEL4U");
        testbed::make_symlink(link.substr(0, link.size() - 1), "/tftpboot/0A00000B");
        testbed::make_symlink(link.substr(0, link.size() - 1), "/tftpboot/0A00000B.KEL4U");
        testbed::write_file("/etc/ethers", ethers, 0644);
        testbed::write_file("/etc/bootparams", bootparams, 0644);
        testbed::sh("share -F nfs -o " + share.substr(0, share.size() - 1) +
                    " /export/root/client1");
        Boot again = boot("client1", "8:0:20:a:b:c");
        EXPECT_EQ(again.status, 0) << again.output;
    }
}

// A client of an older release, and an x86 client, whose booter comes by RPL (not simulated):
// from its address on, its boot goes as a sparc client's does.
TEST_F(ClientBoot, OlderReleaseAndX86ClientsBoot) {
    vorn_test::make_medium("/cdrom/tembrel26", "--version 2.6");
    vorn_test::install_service("/cdrom/tembrel26", {"sparc.kel4u.Tembrel_2.6"}, "--clone");
    vorn_test::make_medium("/cdrom/tembrel10x86", "--isa i386");
    vorn_test::install_service("/cdrom/tembrel10x86", {"i386.i86pc.Tembrel_10"}, "--clone");
    testbed::set_host("client2", "10.0.0.12");
    const struct {
        const char* host;
        const char* address;
        const char* ether;
        const char* os;
        const char* arch;
        const char* first_step;  // the first step after the address
    } cases[] = {
        {"client1", "10.0.0.11", "8:0:20:a:b:c", "sparc.kel4u.Tembrel_2.6", "kel4u", "tftp"},
        {"client2", "10.0.0.12", "8:0:20:a:b:d", "i386.i86pc.Tembrel_10", "i86pc", "address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.os);
        rkoss::rk_diskless_client dc;
        valid(&dc);
        dc.hostName = c.host;
        dc.ipAddress = c.address;
        dc.ethernetAddress = c.ether;
        dc.os = c.os;
        ASSERT_EQ(add(&dc), 0) << testing::PrintToString(client_add_test::logged(log()));
        rkoss::rk_diskless_client_free(&dc);
        const testbed::Result r =
            testbed::sh(std::string("testbed-ctl client boot ") + c.host + " --ether " + c.ether +
                        " --arch " + c.arch + " 2>&1");
        const Boot b{r.status, r.output};
        EXPECT_EQ(b.status, 0) << b.output;
        EXPECT_TRUE(b.passed(c.first_step)) << b.output;
        EXPECT_NE(b.line("mount").find(std::string("/export/root/") + c.host), std::string::npos)
            << b.output;
        EXPECT_TRUE(b.passed("usr")) << b.output;
    }
}

// An add whose boot-configuration tool fails is no added client: it reports failure with the
// tool's words, and the client gets no address from the server, whatever the tool printed.
TEST_F(ClientBoot, ClientWhoseBootToolFailsIsNotAddedAndDoesNotBoot) {
    const struct {
        std::vector<std::string> output;
        int status;
    } cases[] = {
        {{"config_tftp: /etc/ethers: No space left on device"}, 1},
        {{}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        testbed::Fault fault;
        fault.program = "/usr/sadm/lib/wbem/config_tftp";
        fault.args = "^add ";
        fault.output = c.output;
        fault.status = c.status;
        const std::string id = testbed::add_fault(fault);
        EXPECT_EQ(add_client("client1", "10.0.0.11", "8:0:20:a:b:c"), 1);
        EXPECT_EQ(testbed::fault_hits(id), 1);
        testbed::remove_fault(id);
        const auto entries = client_add_test::logged(log());
        const std::string said =
            c.output.empty() ? "exit status " + std::to_string(c.status) : c.output.front();
        EXPECT_NE(testing::PrintToString(entries).find(said), std::string::npos)
            << testing::PrintToString(entries);
        const Boot b = boot("client1", "8:0:20:a:b:c");
        EXPECT_NE(b.status, 0) << b.output;
        EXPECT_EQ(b.failed_step(), "rarp") << b.output;
        EXPECT_FALSE(testbed::exists("/export/root/client1"));
    }
    // The same request with a working tool boots: the failure was the tool's alone.
    ASSERT_EQ(add_client("client1", "10.0.0.11", "8:0:20:a:b:c"), 0)
        << testing::PrintToString(client_add_test::logged(log()));
    const Boot b = boot("client1", "8:0:20:a:b:c");
    EXPECT_EQ(b.status, 0) << b.output;
    EXPECT_TRUE(b.passed("usr")) << b.output;
}

using rkosscmd_test::rkosscmd;

class CommandClientBoot : public rkosscmd_test::Server {};

TEST_F(CommandClientBoot, ClientAddedByTheCommandBoots) {
    install_service();
    const rkosscmd_test::run_result added =
        rkosscmd("client add " + rkosscmd_test::client1_options());
    ASSERT_EQ(added.status, 0) << rkosscmd_test::describe(added);
    Boot b = boot("client1", "8:0:20:a:b:c");
    EXPECT_EQ(b.status, 0) << b.output;
    EXPECT_TRUE(b.passed("usr")) << b.output;
}

}  // namespace
