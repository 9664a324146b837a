// rkosscmd client probe on a client that the command added: every check passes and nothing
// changes; then each part of the boot broken by hand is reported by its own check, with what to
// do, and nothing else fails.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "system/rkosscmd_support.h"

namespace {

using namespace rkosscmd_test;

// One row of the table in EachBrokenPartIsReported. The row owns both directions: mends has to
// bring the server back to a state in which every check passes, because the next row starts from
// it.
struct damage {
    const char* what;
    const char* breaks;  // shell commands run by the test itself
    const char* mends;
    std::set<std::string> failing;  // the checks that must fail, and only these
    bool end_tftpd = false;         // a TFTP server that inetd started serves on until it is idle
};

// Ends the TFTP servers inetd started, by their process ids, and waits until they are gone.
void end_tftp_servers() {
    for (const testbed::Process& p : testbed::find_processes("in.tftpd")) ::kill(p.pid, SIGTERM);
    // The wait is bounded: 200 rounds of 10000 microseconds are about 2 seconds, after which the
    // function returns whatever is still running.
    for (int i = 0; i < 200 && !testbed::find_processes("in.tftpd").empty(); ++i) ::usleep(10000);
}

class RkosscmdProbe : public Server {
  protected:
    // The order matters: the client can only be added once its service is installed, and the
    // journal is cleared last so that a test sees none of the setup's commands. A fatal failure
    // here makes GoogleTest skip the test body.
    void SetUp() override {
        Server::SetUp();
        install_service();
        const run_result add = rkosscmd("client add " + client1_options());
        ASSERT_EQ(add.status, 0) << describe(add);
        testbed::clear_journal();
    }

    // The probe of one client as JSON: the names of the checks that failed, each with a remedy.
    std::set<std::string> failing_checks(const run_result& r) {
        // Besides collecting names, this checks that the document agrees with itself, so each
        // caller gets those checks for free. It uses EXPECT throughout, since the fatal ASSERT
        // macros cannot be used in a function that returns a value.
        std::set<std::string> failed;
        const nlohmann::json doc = r.json();
        EXPECT_EQ(schema_errors(r.out), "") << r.out;
        // Callers must probe exactly one client. With several, the result of the document and that
        // of its first entry could differ, and the comparisons below would no longer hold.
        EXPECT_EQ(doc.at("clients").size(), 1u);
        const nlohmann::json& part = doc.at("clients").at(0);
        EXPECT_FALSE(part.at("checks").empty());
        for (const auto& c : part.at("checks")) {
            // A passed check must carry a null remedy, and a failed one a text that is not empty.
            if (c.at("passed")) {
                EXPECT_TRUE(c.at("remedy").is_null()) << c;
                continue;
            }
            failed.insert(c.at("check"));
            EXPECT_FALSE(c.at("remedy").get<std::string>().empty()) << c;
        }
        // The exit status follows from the checks: 0 when the set stayed empty, 1 as soon as one
        // check failed, however many there are.
        EXPECT_EQ(r.status, failed.empty() ? 0 : 1) << describe(r);
        EXPECT_EQ(doc.at("result"), failed.empty() ? "success" : "failure");
        EXPECT_EQ(part.at("result"), doc.at("result"));
        return failed;
    }
};

TEST_F(RkosscmdProbe, HealthyClientPassesAndNothingChanges) {
    // Taken before both probes, the readable and the JSON one, so the comparison at the end covers
    // the two together.
    const testbed::Tree before = testbed::tree_snapshot(kServerTrees);
    const run_result text = rkosscmd("client probe client1");
    ASSERT_EQ(text.status, 0) << describe(text);
    const std::vector<std::string> lines = text.out_lines();
    // One line for each check, so this number has to change when a check is added to or removed
    // from the probe of such a client.
    EXPECT_EQ(lines.size(), 15u) << text.out;
    for (const std::string& l : lines) EXPECT_EQ(l.rfind("ok      ", 0), 0u) << l;
    EXPECT_NE(text.out.find("ok      TFTP server answers: read request for 0A00000B to 10.0.0.1"),
              std::string::npos)
        << text.out;
    // The live services answer what the tables say.
    EXPECT_NE(
        text.out.find("ok      boot parameter service answers: WHOAMI client1 (domain "
                      "testbed.example, router 10.0.0.1); root osserver:/export/root/client1; "
                      "swap osserver:/export/swap/client1"),
        std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("ok      NFS serves the root: 127.0.0.1:/export/root/client1 exported "
                            "and mounted"),
              std::string::npos)
        << text.out;

    const run_result json = rkosscmd("client probe client1 --json");
    EXPECT_EQ(failing_checks(json), std::set<std::string>{});
    const nlohmann::json record = json.json().at("clients").at(0).at("record");
    EXPECT_EQ(record.at("ipAddress"), "10.0.0.11");
    EXPECT_EQ(record.at("bootFileName"), "0A00000B");
    EXPECT_EQ(record.at("bootProgram"), "inetboot.kel4u.Tembrel_10");
    EXPECT_EQ(record.at("swap"), "/export/swap/client1");

    // /etc/mnttab is left out of the comparison: the NFS check reports the root as mounted, and
    // the system keeps its mounts in that table.
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kServerTrees), {"/etc/mnttab"}),
              std::vector<std::string>{});
    // Only the share listing ran.
    for (const std::string& line : testbed::journal_lines()) EXPECT_EQ(line, "/usr/sbin/share");
}

TEST_F(RkosscmdProbe, EachBrokenPartIsReported) {
    // One damage can fail several checks. Without the link 0A00000B, the link check fails and so
    // does the TFTP read, which asks for that very name; a wrong 0A00000B.KEL4U fails only its own
    // link check. Killing the port mapper leaves rpc.bootparamd running, so "rpc.bootparamd runs"
    // is not listed there, only the checks that need an answer. Commands are joined with && so
    // that the status of the last one speaks for all before it.
    const std::vector<damage> cases = {
        {"missing boot link",
         "rm /tftpboot/0A00000B",
         "ln -s inetboot.kel4u.Tembrel_10 /tftpboot/0A00000B",
         {"boot link /tftpboot/0A00000B", "TFTP server answers"}},
        {"link to another boot program",
         "cp /tftpboot/inetboot.kel4u.Tembrel_10 /tftpboot/inetboot.other && "
         "ln -sf inetboot.other /tftpboot/0A00000B.KEL4U",
         "ln -sf inetboot.kel4u.Tembrel_10 /tftpboot/0A00000B.KEL4U",
         {"boot link /tftpboot/0A00000B.KEL4U"}},
        {"stopped in.rarpd",
         "platform-ctl daemon in.rarpd stop",
         "platform-ctl daemon in.rarpd start -a",
         {"in.rarpd runs"}},
        {"stopped rpc.bootparamd",
         "platform-ctl daemon rpc.bootparamd stop",
         "platform-ctl daemon rpc.bootparamd start",
         {"rpc.bootparamd runs", "boot parameter service answers"}},
        {"boot parameter service without the port mapper",
         "kill $(pidof rpcbind)",
         // A new port mapper knows nothing of the services registered with the old one.
         "/usr/sbin/rpcbind && for d in rpc.bootparamd mountd nfsd; do "
         "platform-ctl daemon $d stop; done && platform-ctl daemon rpc.bootparamd start && "
         "platform-ctl daemon mountd start && platform-ctl daemon nfsd start -a 16",
         {"boot parameter service answers", "NFS serves the root"}},
        {"TFTP line switched off",
         "sed -i 's/^tftp/#tftp/' /etc/inet/inetd.conf && platform-ctl inetd reload",
         "sed -i 's/^#tftp/tftp/' /etc/inet/inetd.conf && platform-ctl inetd reload",
         {"TFTP server answers"},
         true},
        {"root not shared",
         "unshare /export/root/client1",
         "share -F nfs -o rw=client1,root=client1 /export/root/client1",
         {"root shared rw", "NFS serves the root"}},
        {"/usr shared read-write",
         "share -F nfs -o rw /export/exec/Tembrel_10_sparc.all/usr",
         "share -F nfs -o ro /export/exec/Tembrel_10_sparc.all/usr",
         {"/usr shared ro"}},
        {"swap shared read-only to the client",
         "share -F nfs -o ro=client1 /export/swap/client1",
         "share -F nfs -o rw=client1,root=client1 /export/swap/client1",
         {"swap shared rw"}},
        {"sysidcfg missing",
         "mv /export/root/client1/etc/sysidcfg /tmp/sysidcfg",
         "mv /tmp/sysidcfg /export/root/client1/etc/sysidcfg",
         {"client root holds etc/sysidcfg"}},
        {"no boot parameters",
         "cp /etc/bootparams /tmp/bp && : > /etc/bootparams",
         "cp /tmp/bp /etc/bootparams",
         {"boot parameters", "swap shared rw", "boot parameter service answers"}},
        {"host unknown",
         "cp /etc/inet/hosts /tmp/h && sed -i '/client1/d' /etc/inet/hosts",
         "cp /tmp/h /etc/inet/hosts",
         {"host resolves", "boot links", "TFTP server answers", "boot parameter service answers"}},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.what);
        // Proves that the previous row was mended. Without it, leftover damage would show up as a
        // confusing extra failure of this row; being fatal, it ends the test at the first row that
        // cannot start healthy.
        ASSERT_EQ(failing_checks(rkosscmd("client probe client1 --json --timeout 1")),
                  std::set<std::string>{})
            << "not healthy before the damage";
        const testbed::Result broken = testbed::sh(d.breaks);
        ASSERT_EQ(broken.status, 0) << broken.output;
        // Has to come after the reload in breaks: inetd then no longer starts TFTP servers, so
        // none takes the place of those ended here. A server left running would go on answering,
        // and the check would pass despite the damage.
        if (d.end_tftpd) end_tftp_servers();
        // Taken after the damage, so the comparison shows what the probe changed and not what the
        // row broke.
        const testbed::Tree before = testbed::tree_snapshot(kServerTrees);
        // Sets are compared as a whole: a check that should have failed but passed is an error,
        // and so is one that failed without being listed.
        EXPECT_EQ(failing_checks(rkosscmd("client probe client1 --json --timeout 1")), d.failing);
        EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kServerTrees), {"/etc/mnttab"}),
                  std::vector<std::string>{});
        // Reached even when the expectations above failed, since EXPECT does not leave the test;
        // the following rows therefore still get a mended server.
        const testbed::Result mended = testbed::sh(d.mends);
        ASSERT_EQ(mended.status, 0) << mended.output;
    }
}

// Several clients at once: each is probed on its own (its own lines, its own entry of the
// document with its own checks and record), and the exit status is that of the worst.
TEST_F(RkosscmdProbe, SeveralClientsEachReportedOnItsOwn) {
    const run_result add = rkosscmd(
        "client add client2 --address 10.0.0.12 --ether 8:0:20:a:b:d --os " + std::string(kSpec));
    ASSERT_EQ(add.status, 0) << describe(add);
    ASSERT_EQ(testbed::sh("rm /tftpboot/0A00000C").status, 0);

    // failing_checks() cannot be used here, as it insists on a single client; the schema and the
    // results are checked by hand instead.
    const run_result json = rkosscmd("client probe client1 client2 --timeout 1 --json");
    EXPECT_EQ(json.status, 1) << describe(json);
    EXPECT_EQ(schema_errors(json.out), "") << json.out;
    const nlohmann::json doc = json.json();
    EXPECT_EQ(doc.at("result"), "failure");
    // Fatal, because the loop below indexes both entries.
    ASSERT_EQ(doc.at("clients").size(), 2u) << json.out;
    struct expected {
        const char* host;
        const char* address;
        int status;
        std::set<std::string> failing;
    };
    const expected parts[] = {
        {"client1", "10.0.0.11", 0, {}},
        {"client2", "10.0.0.12", 1, {"boot link /tftpboot/0A00000C", "TFTP server answers"}},
    };
    // The entries must come in the order of the command line, client1 at index 0 and client2 at
    // index 1.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(parts[i].host);
        const nlohmann::json& part = doc["clients"][i];
        EXPECT_EQ(part.at("hostName"), parts[i].host);
        EXPECT_EQ(part.at("status"), parts[i].status);
        // The record is required of the failing client too, so a broken link must not suppress it.
        EXPECT_EQ(part.at("record").at("ipAddress"), parts[i].address);
        std::set<std::string> failed;
        for (const auto& c : part.at("checks"))
            if (!c.at("passed")) failed.insert(c.at("check"));
        EXPECT_EQ(failed, parts[i].failing);
    }

    // Readable: a heading per client, its checks below it; the failed client named on stderr.
    const run_result text = rkosscmd("client probe client1 client2 --timeout 1");
    EXPECT_EQ(text.status, 1) << describe(text);
    const std::vector<std::string> lines = text.out_lines();
    // Gives the index of the first line that equals h as a whole, or the number of lines when
    // there is none. The two assertions after it rely on this: a missing heading yields an index
    // equal to lines.size().
    const auto heading = [&](const std::string& h) {
        return std::find(lines.begin(), lines.end(), h) - lines.begin();
    };
    const auto first = heading("client1:"), second = heading("client2:");
    ASSERT_EQ(first, 0) << text.out;
    ASSERT_LT(second, static_cast<long>(lines.size())) << text.out;
    for (long i = 1; i < second - 1; ++i) EXPECT_EQ(lines[i].rfind("ok      ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[second - 1], "");
    // The search starts at the heading of client2, so the same text in client1's part would not
    // satisfy it.
    EXPECT_NE(text.out.find("FAILED  boot link /tftpboot/0A00000C: /tftpboot/0A00000C is missing",
                            text.out.find("client2:")),
              std::string::npos)
        << text.out;
    // Compared in full: the healthy client must not be mentioned on stderr.
    EXPECT_EQ(text.err, "rkosscmd: client probe client2 failed\n");

    // The healthy one alone succeeds.
    EXPECT_EQ(rkosscmd("client probe client1 --timeout 1").status, 0);
}

// An x86 client boots through the remote program load service: its links in /rplboot and rpld
// are looked at instead of /tftpboot and TFTP.
class RkosscmdProbeX86 : public Server {};

TEST_F(RkosscmdProbeX86, LinksInRplbootAndRpld) {
    // The suite derives from Server and not from RkosscmdProbe, whose setup has already added a
    // client1. Here the medium, the service and client1 are all made by the test itself, for i386.
    vorn_test::make_medium(kMedium, "--isa i386");
    vorn_test::install_service(kMedium, {"i386.i86pc.Tembrel_10"}, "--clone");
    const run_result add = rkosscmd(
        "client add --host client1 --address 10.0.0.11 --ether 8:0:20:a:b:c "
        "--os i386.i86pc.Tembrel_10");
    ASSERT_EQ(add.status, 0) << describe(add);
    const run_result healthy = rkosscmd("client probe client1 --json");
    ASSERT_EQ(healthy.status, 0) << describe(healthy);
    std::set<std::string> checks;
    const nlohmann::json healthy_doc = healthy.json().at("clients").at(0);
    for (const auto& c : healthy_doc.at("checks")) checks.insert(c.at("check"));
    // Links in /rplboot are named after the dotted address, not the hexadecimal form used in
    // /tftpboot.
    for (const char* name : {"boot link /rplboot/10.0.0.11.glue.com",
                             "boot link /rplboot/10.0.0.11.inetboot", "rpld runs"})
        EXPECT_TRUE(checks.count(name)) << name;
    // The TFTP check must be absent from the list, not merely passed.
    EXPECT_FALSE(checks.count("TFTP server answers"));
    EXPECT_EQ(healthy_doc.at("record").at("bootProgram"), "inetboot.i86pc.Tembrel_10");

    // Two parts are broken at once, and && makes status 0 mean that both steps worked. Nothing is
    // mended afterwards, as no later probe in this test needs a healthy client.
    ASSERT_EQ(testbed::sh("rm /rplboot/10.0.0.11.glue.com && platform-ctl daemon rpld stop").status,
              0);
    const run_result broken = rkosscmd("client probe client1 --json");
    EXPECT_EQ(broken.status, 1) << describe(broken);
    std::set<std::string> failed;
    const nlohmann::json broken_doc = broken.json().at("clients").at(0);
    for (const auto& c : broken_doc.at("checks"))
        if (!c.at("passed")) failed.insert(c.at("check"));
    // The inetboot link was left alone, so its check must not appear here although its neighbour's
    // does.
    EXPECT_EQ(failed,
              (std::set<std::string>{"boot link /rplboot/10.0.0.11.glue.com", "rpld runs"}));
}

// With the sparc and the x86 service of one release installed, an x86 client is looked at in
// /rplboot, the platform of its own ISA, without being told its service.
TEST_F(RkosscmdProbeX86, OwnServiceFoundBesideTheOtherIsaOfTheRelease) {
    // The medium has to carry both ISAs, since the next line installs a service of each from it.
    vorn_test::make_medium(kMedium, "--isa sparc:kel4u --isa i386");
    vorn_test::install_service(kMedium, {kSpec, "i386.i86pc.Tembrel_10"}, "--clone");
    const run_result add = rkosscmd(
        "client add --host client1 --address 10.0.0.11 --ether 8:0:20:a:b:c "
        "--os i386.i86pc.Tembrel_10");
    ASSERT_EQ(add.status, 0) << describe(add);
    const run_result probe = rkosscmd("client probe client1 --json");
    EXPECT_EQ(probe.status, 0) << describe(probe);
    std::set<std::string> checks;
    const nlohmann::json doc = probe.json().at("clients").at(0);
    for (const auto& c : doc.at("checks")) checks.insert(c.at("check"));
    // Both expectations are needed: the first alone would also hold for a probe that looked in
    // both directories. 0A00000B is the name this same address has in /tftpboot, where a sparc
    // client's link is expected.
    EXPECT_TRUE(checks.count("boot link /rplboot/10.0.0.11.inetboot")) << probe.out;
    EXPECT_FALSE(checks.count("boot link /tftpboot/0A00000B")) << probe.out;
    // The boot program in the record confirms the choice: its name carries i86pc, the platform of
    // the x86 service.
    EXPECT_EQ(doc.at("record").at("bootProgram"), "inetboot.i86pc.Tembrel_10");
}

}  // namespace
