// Boot services on the simulated server: the daemons a client boots from started where they are
// missing, the TFTP line of inetd.conf switched on, inetd told, and the probe answered by the
// server's real TFTP service; the DHCP server packages of the server's architecture.
#include <gtest/gtest.h>
#include <rkoss/boot_services.h>
#include <rkoss/client.h>
#include <rkoss/context.h>
#include <rkoss/host_mount.h>
#include <rkoss/message_codes.h>
#include <rkoss/sharing.h>
#include <signal.h>
#include <testbed/fixture.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log_entries.h"
#include "system/server_test_support.h"

namespace rkoss {
namespace {

using server_test::platform_ctl;
using test::logged;
using test::Logged;
using lines = std::vector<std::string>;

// The journal holds command lines as they were run, so these constants are compared byte for byte,
// doubled slash and redirections included. The double slash still leads to /tftpboot/xx, the path
// the tests look at afterwards.
constexpr const char* kProbeWrite =
    "(/bin/echo junk> //tftpboot/xx; chmod 0666 //tftpboot/xx) > /dev/null 2>&1";
constexpr const char* kProbeRemove = "/bin/rm //tftpboot/xx";
constexpr const char* kInetconv = "/usr/sbin/inetconv > /dev/null 2>&1";
// The two forms of the line differ by the leading # alone; the size check in the first test relies
// on that.
constexpr const char* kTftpLineOff =
    "#tftp\tdgram\tudp\twait\troot\t/usr/sbin/in.tftpd\tin.tftpd -s /tftpboot";
constexpr const char* kTftpLineOn =
    "tftp\tdgram\tudp\twait\troot\t/usr/sbin/in.tftpd\tin.tftpd -s /tftpboot";

// A defunct inetd is passed over, since it can serve nothing. 0 stands for no inetd, which is why
// callers assert a pid above 0 before they compare pids.
pid_t inetd_pid() {
    for (const testbed::Process& p : testbed::processes())
        if (p.name == "inetd" && p.state != 'Z') return p.pid;
    return 0;
}

// Matches whole lines. The newline put before the text lets its first line match too, and the one
// before the wanted line keeps "tftp..." from being found inside "#tftp...". A last line without a
// closing newline does not match.
bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Stricter than the process table: a defunct process still has an entry there but does not count
// here. Tests that leave a defunct daemon depend on the difference.
bool running(const std::string& program) {
    for (const testbed::Process& p : testbed::find_processes(program))
        if (p.state != 'Z') return true;
    return false;
}

// Gives each test its own management context for the host osserver, whose log collects what the
// calls report. The journal of commands is kept by the testbed, so a test that looks at a second
// call clears both in between.
class BootServices : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        rk_mgmt_context_init(&context);
        rk_mgmt_context_sethost(&context, "osserver");
    }
    void TearDown() override { rk_mgmt_context_free(&context); }

    // Any isa other than "sparc" gets the platform i86pc, so "i386" and "i86pc" give clients that
    // differ in isa alone.
    static rk_oss_client client(const std::string& isa, int type = RK_CLIENT_DISKLESS) {
        rk_oss_client c;
        rkossclntinit(&c);
        c.oss.os_name = "Tembrel";
        c.oss.version = "10";
        c.oss.isa = isa;
        c.oss.platform = isa == "sparc" ? "kel4u" : "i86pc";
        c.host_name = "client1";
        c.ip_address = "10.0.0.11";
        c.client_type = type;
        return c;
    }
    // Every daemon and the TFTP line on, as a server that has clients already.
    void services_running() {
        platform_ctl("daemon in.rarpd start -a");
        platform_ctl("daemon rpc.bootparamd start");
        platform_ctl("daemon mountd start");
        platform_ctl("daemon nfsd start -a 16");
        // Starting the daemons by hand leaves the TFTP line commented out; this first check
        // switches it on. Log and journal are cleared after it, so that a test sees just the
        // commands of its own calls.
        const rk_oss_client sparc = client("sparc");
        ASSERT_EQ(check_server_status(&sparc, &context), 0);
        context.log.entries.clear();
        testbed::clear_journal();
    }
    rk_mgmt_context context;
};

TEST_F(BootServices, SparcClientOnAFreshServerStartsEveryServiceAndTftpAnswers) {
    // The starting state is asserted first: with the line already on, or no inetd running, the
    // later comparisons would prove nothing about switching it on.
    const std::string conf_before = testbed::read_file(RK_INETD_CONF);
    ASSERT_TRUE(has_line(conf_before, kTftpLineOff));
    const pid_t inetd = inetd_pid();
    ASSERT_GT(inetd, 0);

    const rk_oss_client sparc = client("sparc");
    EXPECT_EQ(check_server_status(&sparc, &context), 0);
    // The order matters as much as the commands. The daemons come first, then the probe file is
    // written, inetconv runs while it is there, and its removal comes last, so one write and one
    // removal enclose the whole TFTP check.
    EXPECT_EQ(testbed::journal_lines(),
              (lines{"/usr/sbin/in.rarpd -a", "/usr/sbin/rpc.bootparamd", "/usr/lib/nfs/mountd",
                     "/usr/lib/nfs/nfsd -a 16", kProbeWrite, kInetconv, kProbeRemove}));
    EXPECT_TRUE(logged(context.log).empty()) << logged(context.log).size();
    for (const char* daemon : {"in.rarpd", "rpc.bootparamd", "mountd", "nfsd"})
        EXPECT_TRUE(running(daemon)) << daemon;
    EXPECT_FALSE(running("rpld"));

    // Only the first line naming in.tftpd changed; inetd was told, not ended.
    const std::string conf_after = testbed::read_file(RK_INETD_CONF);
    EXPECT_TRUE(has_line(conf_after, kTftpLineOn));
    EXPECT_FALSE(has_line(conf_after, kTftpLineOff));
    // Exactly one byte fewer: the # is gone and nothing else was added or dropped.
    EXPECT_EQ(conf_after.size() + 1, conf_before.size());
    EXPECT_EQ(inetd_pid(), inetd);
    EXPECT_FALSE(testbed::exists("/tftpboot/xx"));
    // in.tftpd runs with -s /tftpboot and takes that directory as its root, so a requested name
    // that itself begins with /tftpboot needs a tftpboot entry inside it.
    EXPECT_TRUE(testbed::exists("/tftpboot/tftpboot"));

    // Again, with everything running: the probe alone, answered.
    testbed::clear_journal();
    EXPECT_EQ(check_server_status(&sparc, &context), 0);
    EXPECT_EQ(testbed::journal_lines(), (lines{kProbeWrite, kProbeRemove}));
    EXPECT_TRUE(context.log.entries.empty());
    // The same answer is expected for no host, an address and a name; a null host is a valid
    // argument here.
    EXPECT_EQ(tftpd_responds(nullptr, &context.log), 1);
    EXPECT_EQ(tftpd_responds("10.0.0.1", &context.log), 1) << "the server's own address";
    EXPECT_EQ(tftpd_responds("osserver", &context.log), 1) << "by name";
}

TEST_F(BootServices, DisabledDaemonsAreRenamedBackAndStarted) {
    for (const char* daemon : {"in.rarpd", "rpc.bootparamd", "mountd", "nfsd"})
        platform_ctl(std::string("daemon ") + daemon + " disable");
    // inetd starts in.tftpd on demand, so it is set aside by a plain rename here instead of
    // through the daemon control used for the other four.
    testbed::sh("mv /usr/sbin/in.tftpd /usr/sbin/in.tftpd-");
    const rk_oss_client sparc = client("sparc");
    EXPECT_EQ(check_server_status(&sparc, &context), 0);
    for (const char* path : {"/usr/sbin/in.rarpd", "/usr/sbin/rpc.bootparamd",
                             "/usr/lib/nfs/mountd", "/usr/lib/nfs/nfsd", "/usr/sbin/in.tftpd"}) {
        // Both names are checked: a copy back to the proper name would pass the first check and
        // leave the one ending in "-" behind.
        EXPECT_TRUE(testbed::exists(path)) << path;
        EXPECT_FALSE(testbed::exists(std::string(path) + "-")) << path;
    }
    EXPECT_TRUE(running("in.rarpd"));
    EXPECT_TRUE(context.log.entries.empty());
}

TEST_F(BootServices, X86ClientsTakeTheRemoteProgramLoadDaemonAndLeaveInetdAlone) {
    for (const char* isa : {"i386", "i86pc"}) {
        SCOPED_TRACE(isa);
        // The daemons started for "i386" still run when "i86pc" comes round. Stopping rpld makes
        // each round start it again, and comparing just the last command keeps the check the same
        // for both rounds.
        platform_ctl("daemon rpld stop");
        const std::string conf = testbed::read_file(RK_INETD_CONF);
        testbed::clear_journal();
        const rk_oss_client x86 = client(isa);
        EXPECT_EQ(check_server_status(&x86, &context), 0);
        const lines commands = testbed::journal_lines();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), "/usr/sbin/rpld -a");
        EXPECT_EQ(testbed::read_file(RK_INETD_CONF), conf);
        EXPECT_TRUE(running("rpld"));
        EXPECT_TRUE(context.log.entries.empty());
    }
}

TEST_F(BootServices, DefunctReverseAddressDaemonCountsAsRunningButDefunctRpldIsRestarted) {
    platform_ctl("daemon in.rarpd defunct");
    platform_ctl("daemon rpld defunct");
    const rk_oss_client x86 = client("i386");
    EXPECT_EQ(check_server_status(&x86, &context), 0);
    const lines commands = testbed::journal_lines();
    // in.rarpd is absent from the list because its defunct entry was enough, while rpld is started
    // in spite of its own. The two checks below confirm it: running() ignores defunct processes,
    // so in.rarpd is still down and rpld is up.
    EXPECT_EQ(commands, (lines{"/usr/sbin/rpc.bootparamd", "/usr/lib/nfs/mountd",
                               "/usr/lib/nfs/nfsd -a 16", "/usr/sbin/rpld -a"}));
    EXPECT_FALSE(running("in.rarpd"));
    EXPECT_TRUE(running("rpld"));
}

TEST_F(BootServices, DaemonsThatCannotStartFailTheCheckWith11206) {
    const struct {
        const char* daemon;
        const char* path;
        const char* isa;
        const char* caller;
        const char* reason;
    } cases[] = {
        {"in.rarpd", RK_RARPD_PATH, "sparc", "enable_EZ_booting",
         "the command \"/usr/sbin/in.rarpd -a\" failed"},
        {"rpc.bootparamd", RK_BOOTPARAMD_PATH, "sparc", "enable_EZ_booting",
         "the command \"/usr/sbin/rpc.bootparamd\" failed"},
        {"rpld", RK_RPLD_PATH, "i86pc", "enable_diskless_booting",
         "the command \"/usr/sbin/rpld -a\" failed"},
    };
    // With the NFS daemons up beforehand, the daemon under test is the one start in each case that
    // has to fail.
    platform_ctl("daemon mountd start");
    platform_ctl("daemon nfsd start -a 16");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.daemon);
        // Without this the fault set for in.rarpd in the first case would still hold in the
        // second, where in.rarpd has to run.
        testbed::clear_faults();
        // The others run; the one that cannot start is stopped first, and gone from the process
        // table (a defunct one would count as running).
        for (const char* other : {"in.rarpd", "rpc.bootparamd"})
            if (std::string(other) != c.daemon)
                platform_ctl(std::string("daemon ") + other + " start" +
                             (std::string(other) == "in.rarpd" ? " -a" : ""));
        platform_ctl(std::string("daemon ") + c.daemon + " stop");
        testbed::fail_daemon(c.path, 1, {std::string(c.daemon) + ": cannot start"});
        context.log.entries.clear();
        const rk_oss_client x = client(c.isa);
        EXPECT_EQ(check_server_status(&x, &context), 1);
        const std::vector<Logged> got = logged(context.log);
        ASSERT_FALSE(got.empty());
        // logged() lists the oldest entry first, so the last one is the failure that ended the
        // check. The caller differs by case: rpld is reported from enable_diskless_booting, the
        // other two from enable_EZ_booting.
        EXPECT_EQ(got.back(), (Logged{RK_MSG_DAEMON_START_FAILED, c.caller, {c.path, c.reason}}));
    }
}

// A daemon that starts (its command exits 0) but never registers with the port mapper serves
// nothing: without rpcbind the start is a failure, with the reason.
TEST_F(BootServices, StartedRpcDaemonsThatNeverRegisterFailWith11206) {
    for (const testbed::Process& p : testbed::find_processes("rpcbind"))
        ASSERT_EQ(::kill(p.pid, SIGTERM), 0);
    // SIGTERM is only a request, and the process ends some time after kill returns. The loop waits
    // up to 200 times 5 ms, about one second, and the assertion after it catches an rpcbind that
    // is still there.
    for (int i = 0; i < 200 && running("rpcbind"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(running("rpcbind"));
    // With in.rarpd already up, rpc.bootparamd is the start that fails, which the path in the
    // first argument confirms.
    platform_ctl("daemon in.rarpd start -a");

    EXPECT_EQ(enable_EZ_booting(&context.log), 1);
    std::vector<Logged> got = logged(context.log);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().code, RK_MSG_DAEMON_START_FAILED);
    EXPECT_EQ(got.back().arguments.at(0), std::string(RK_BOOTPARAMD_PATH));
    EXPECT_NE(got.back().arguments.at(1).value_or("").find("port mapper"), std::string::npos)
        << got.back();

    // The NFS server cannot even start without it.
    context.log.entries.clear();
    // Unlike enable_EZ_booting, which returns 1 on failure, this function returns the message code
    // itself.
    EXPECT_EQ(enable_nfs_file_serving(&context.log), RK_MSG_DAEMON_START_FAILED);
    got = logged(context.log);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().code, RK_MSG_DAEMON_START_FAILED);

    // With the port mapper back, the same starts serve.
    ASSERT_EQ(testbed::sh("/usr/sbin/rpcbind").status, 0);
    // Daemons left from the failed starts could pass for running ones and be skipped. Stopped
    // first, they are started afresh and can register with the new port mapper, which knows
    // nothing of earlier registrations.
    platform_ctl("daemon rpc.bootparamd stop");
    platform_ctl("daemon mountd stop");
    platform_ctl("daemon nfsd stop");
    context.log.entries.clear();
    EXPECT_EQ(enable_EZ_booting(&context.log), 0) << testing::PrintToString(logged(context.log));
    EXPECT_EQ(enable_nfs_file_serving(&context.log), 0)
        << testing::PrintToString(logged(context.log));
    // Asks the port mapper itself, since a live process alone would not show that its program was
    // registered.
    const std::string registered = testbed::sh("rpcinfo -p").output;
    for (const char* program : {"100026", "100005", "100003"})
        EXPECT_NE(registered.find(program), std::string::npos) << program << "\n" << registered;
}

TEST_F(BootServices, TftpThatDoesNotAnswerIsReportedWithTheHostButDoesNotFail) {
    // Line switched on now, but no inetd to serve it.
    platform_ctl("inetd stop");
    // The result is 0 although nothing answers: a silent TFTP service is reported in the log but
    // does not stop the client's setup.
    EXPECT_EQ(enable_diskless_booting("sparc", "osserver", &context.log), 0);
    EXPECT_TRUE(has_line(testbed::read_file(RK_INETD_CONF), kTftpLineOn));
    EXPECT_EQ(logged(context.log),
              (std::vector<Logged>{{RK_MSG_TFTP_SILENT_AFTER_ENABLE,
                                    "enable_diskless_booting",
                                    {RK_INETD_CONF, "in.tftpd", "inetd", "osserver"}}}));
    const lines commands = testbed::journal_lines();
    // The last three are compared because the starts of other daemons come before them on this
    // fresh server.
    EXPECT_EQ(lines(commands.end() - 3, commands.end()),
              (lines{kProbeWrite, kInetconv, kProbeRemove}));

    // Line already on: the probe alone, and the other code.
    context.log.entries.clear();
    testbed::clear_journal();
    // inetconv is missing from the journal this time because the file needed no change, and the
    // message code tells the two situations apart.
    EXPECT_EQ(enable_diskless_booting("sparc", "osserver", &context.log), 0);
    EXPECT_EQ(testbed::journal_lines(), (lines{kProbeWrite, kProbeRemove}));
    EXPECT_EQ(logged(context.log),
              (std::vector<Logged>{{RK_MSG_TFTP_SILENT,
                                    "enable_diskless_booting",
                                    {RK_INETD_CONF, "in.tftpd", "inetd", "osserver"}}}));
    EXPECT_EQ(tftpd_responds(nullptr, &context.log), 0);
}

TEST_F(BootServices, InetdConfWithoutTheTftpLineFailsWith11254) {
    testbed::write_file(
        RK_INETD_CONF,
        "# no boot file service\ntelnet stream tcp nowait root /usr/sbin/in.telnetd in.telnetd\n");
    const std::string conf = testbed::read_file(RK_INETD_CONF);
    // Started beforehand so that the journal can be expected to stay empty: what would show up
    // there is a probe or inetconv, and neither may run once the line was not found.
    platform_ctl("daemon mountd start");
    platform_ctl("daemon nfsd start -a 16");
    testbed::clear_journal();
    EXPECT_EQ(enable_diskless_booting("sparc", "osserver", &context.log), 1);
    EXPECT_EQ(logged(context.log),
              (std::vector<Logged>{{RK_MSG_TFTP_ENABLE_FAILED,
                                    "enable_diskless_booting",
                                    {"in.tftpd", RK_INETD_CONF, "No such file or directory"}}}));
    EXPECT_TRUE(testbed::journal().empty());
    // A failed switch leaves the file byte for byte as it was.
    EXPECT_EQ(testbed::read_file(RK_INETD_CONF), conf);
}

TEST_F(BootServices, HangUpGoesOnlyToInetdNotToAProgramNamingItsFiles) {
    // An administrator's pager on inetd.conf, older in the process table than inetd itself.
    platform_ctl("inetd stop");
    // exec makes the shell become tail, so the process is named tail while its arguments name
    // inetd.conf. setsid detaches it from the test's session.
    testbed::sh("setsid sh -c 'exec tail -f /etc/inet/inetd.conf' </dev/null >/dev/null 2>&1 &");
    pid_t pager = 0;
    for (int i = 0; i < 200 && pager == 0; ++i) {
        for (const testbed::Process& p : testbed::processes())
            if (p.name == "tail") pager = p.pid;
        if (pager == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(pager, 0);
    platform_ctl("inetd start");
    const pid_t inetd = inetd_pid();
    // The higher pid shows that inetd was started after the pager, so a search that took the first
    // process mentioning inetd would meet the pager first.
    ASSERT_GT(inetd, pager);

    EXPECT_EQ(enable_diskless_booting("sparc", "osserver", &context.log), 0);
    // An empty log also shows that the right process was told: an inetd that had not reread its
    // file would have left the probe unanswered and logged.
    EXPECT_TRUE(context.log.entries.empty()) << "the probe was answered";
    // Signal 0 delivers nothing and just tests that the process exists. An unhandled hang-up ends
    // a process, so a pager that survives did not get one.
    EXPECT_EQ(::kill(pager, 0), 0) << "the pager still runs";
    EXPECT_EQ(inetd_pid(), inetd);
    ::kill(pager, SIGTERM);
}

TEST_F(BootServices, AProbeFileThatWasThereStaysAsItWas) {
    services_running();
    // Mode 0600 is chosen because the probe's own write would set 0666, so the mode gives away a
    // rewrite as surely as the content does.
    testbed::write_file("/tftpboot/xx", "an administrator's file\n", 0600);
    EXPECT_EQ(tftpd_responds(nullptr, &context.log), 1);
    EXPECT_EQ(testbed::read_file("/tftpboot/xx"), "an administrator's file\n");
    EXPECT_TRUE(testbed::journal().empty()) << "neither written nor removed";
    EXPECT_EQ(testbed::sh("stat -c %a /tftpboot/xx").output, "600\n");
}

TEST_F(BootServices, AutoclientSetupOnlyForAutoclients) {
    services_running();
    const rk_oss_client diskless = client("sparc", RK_CLIENT_DISKLESS);
    // The baseline for a diskless client: the check passes with the probe alone and asks for no
    // autoclient package.
    EXPECT_EQ(check_server_status(&diskless, &context), 0);
    EXPECT_EQ(testbed::journal_lines(), (lines{kProbeWrite, kProbeRemove}));

    // An autoclient of a service without the autoclient package fails on the package.
    testbed::clear_journal();
    const rk_oss_client ac = client("sparc", RK_CLIENT_AC);
    EXPECT_EQ(check_server_status(&ac, &context), 1);
    EXPECT_EQ(logged(context.log),
              (std::vector<Logged>{
                  {RK_MSG_PACKAGE_DIR_MISSING, "check_server_status", {"/util/sparc/KELWacdmn"}}}));
}

TEST_F(BootServices, DhcpServerPackagesOfTheServersArchitecture) {
    // Makes a package look installed by writing just its name and architecture; nothing else of
    // the package exists.
    const auto pkginfo = [](const char* package, const char* arch) {
        testbed::write_file(std::string("/var/sadm/pkg/") + package + "/pkginfo",
                            std::string("PKG=") + package + "\nARCH=" + arch + "\n");
    };
    // A package of the wrong architecture is reported like one that is absent: in the third case
    // both are sparc on an i386 server, and the log names KELWdhcsr alone. Release 5.5.1 has a
    // message code of its own.
    const struct {
        const char* release;
        const char* architecture;
        const char* dhcsr_arch;  // null: not installed
        const char* dhcsu_arch;
        int result;
        std::vector<Logged> log;
    } cases[] = {
        {"5.10", "sparc", "sparc", "sparc", 0, {}},
        {"5.10",
         "sparc",
         "sparc",
         nullptr,
         1,
         {{RK_MSG_DHCP_PACKAGE_MISSING, "enable_dhcp_bootp", {"KELWdhcsu"}}}},
        {"5.10",
         "i386",
         "sparc",
         "sparc",
         1,
         {{RK_MSG_DHCP_PACKAGE_MISSING, "enable_dhcp_bootp", {"KELWdhcsr"}}}},
        {"5.5.1",
         "sparc",
         nullptr,
         "sparc",
         1,
         {{RK_MSG_DHCP_PACKAGE_MISSING_551, "enable_dhcp_bootp", {"KELWdhcsr"}}}},
        {"5.5.1", "i386", "i386", "i386", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.release) + " " + c.architecture);
        // Packages stay on the server between cases. The second case needs KELWdhcsu absent, and
        // the first one installed it.
        testbed::remove_path("/var/sadm/pkg/KELWdhcsr");
        testbed::remove_path("/var/sadm/pkg/KELWdhcsu");
        if (c.dhcsr_arch) pkginfo("KELWdhcsr", c.dhcsr_arch);
        if (c.dhcsu_arch) pkginfo("KELWdhcsu", c.dhcsu_arch);
        platform_ctl(std::string("sysinfo release ") + c.release + " architecture " +
                     c.architecture);
        // A new log for each case, so that an expected empty log is not spoiled by the entries of
        // the case before.
        rk_log log;
        EXPECT_EQ(enable_dhcp_bootp(&log), c.result);
        EXPECT_EQ(logged(log), c.log);
    }
}

}  // namespace
}  // namespace rkoss
