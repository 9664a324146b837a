// A diskless client's identity and configuration on the simulated server: settings completed
// by config_sysid, then the root (copied from the clone area of an installed service) configured
// by rkossclntmod.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rkoss/client_config.h>
#include <rkoss/client_root_files.h>
#include <rkoss/message_codes.h>
#include <rkoss/sysid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "log_entries.h"
#include "system/vorn_test_support.h"
#include "testbed/fixture.h"

namespace rkoss {
namespace {

using test::logged;
using test::Logged;

constexpr const char* kMedium = "/tmp/media";
// The single client root of these tests: client_of fills it, and file, root_file and the expected
// log entries build on it. It has no trailing slash, so what is appended must bring its own.
constexpr const char* kRoot = "/export/root/client1";
// The value the settings file offers as the default root password. The tests expect it in sysidcfg
// exactly as it stands here, whereas a plain password set in a request is replaced by its
// encrypted form.
constexpr const char* kDefaultPassword = "abNANd1rDfiNc";

// The three parts that pick a service and its directories. With "10", "sparc" and "kel4u",
// client_of copies /export/root/clone/Tembrel_10/kel4u and mounts
// /export/exec/Tembrel_10_sparc.all/usr: the platform selects the clone area, the isa selects the
// /usr.
struct Service {
    const char* version;
    const char* isa;
    const char* platform;
};

// Type, permission bits and owner of a path in one comparable string: "f0600 0:0" is a regular
// file with mode 0600, owned by user 0 and group 0. It asks lstat, so a symbolic link shows as 'l'
// and is not mistaken for the file it points to. A failing lstat gives "missing", whatever the
// cause.
std::string mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    // The longest text is one letter, four octal digits, a space, two ids of up to ten digits with
    // a colon between them and the final null: 28 bytes, so nothing is cut off.
    char text[32];
    std::snprintf(text, sizeof text, "%c%04o %u:%u",
                  S_ISREG(st.st_mode)    ? 'f'
                  : S_ISDIR(st.st_mode)  ? 'd'
                  : S_ISFIFO(st.st_mode) ? 'p'
                  : S_ISLNK(st.st_mode)  ? 'l'
                                         : '?',
                  static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_gid));
    return text;
}

// Content of a file in the client root. The path must begin with a slash because it is appended to
// kRoot directly; root_file below takes it without one.
std::string file(const std::string& relative) {
    return testbed::read_file(kRoot + relative);
}
std::string root_file(const std::string& relative) {
    return std::string(kRoot) + "/" + relative;
}

// The x86 boot script as the client's boot loader expects it, kept beside this test.
std::string expected_bootrc() {
    const std::string here = __FILE__;
    std::ifstream in(testbed::machine_path(here.substr(0, here.rfind('/')) + "/data/bootrc"),
                     std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps one request and one context for the whole flow: client_of describes the client and makes
// its root, config_sysid completes the request's settings in place, and rkossclntmod writes them
// into the root. The order matters because the second function reads what the first left in
// client_.sysid.
class ClientConfig : public testbed::Test {
  protected:
    // Installs both releases for both architectures with clone areas, so that client_of has a root
    // to copy for each of them. TZ is removed from the environment because config_sysid takes a
    // missing time zone from it, which would make the expected US/Eastern depend on who runs the
    // tests.
    void SetUp() override {
        testbed::Test::SetUp();
        vorn_test::make_medium(kMedium, "--isa sparc:kel4u --isa i386");
        // The second call adds release 2.6 to the medium at the same path; the install below takes
        // services of both releases from it.
        vorn_test::make_medium(kMedium, "--version 2.6 --isa sparc:kel4u --isa i386");
        vorn_test::install_service(kMedium,
                                   {"sparc.kel4u.Tembrel_10", "i386.i86pc.Tembrel_10",
                                    "sparc.kel4u.Tembrel_2.6", "i386.i86pc.Tembrel_2.6"},
                                   "--clone");
        // Mode 0600 is required: config_sysid refuses a settings file that others than root may
        // read, as the end of SettingsDefaultsAndRefusals shows.
        testbed::write_file(RK_SETTINGS_FILE,
                            std::string("# default root password of new clients\n") +
                                RK_SETTING_DEFAULT_ROOT_PASSWORD + "=" + kDefaultPassword + "\n",
                            0600);
        ::unsetenv("TZ");
        rk_mgmt_context_init(&context_);
        rk_mgmt_context_sethost(&context_, "osserver");
        rkossclntinit(&client_);
        // Forgets the commands of the installation, so that the journal assertions see what the
        // tested code ran.
        testbed::clear_journal();
    }
    void TearDown() override {
        rkossclntfree(&client_);
        rk_mgmt_context_free(&context_);
    }

    // A client of the service whose root is a copy of the service's clone area.
    void client_of(const Service& s) {
        // The directory name of the service, for example "Tembrel_10" for version "10".
        const std::string product = std::string("Tembrel_") + s.version;
        // The -a keeps modes and owners, which the check of /usr as d0775 0:3 relies on. kRoot
        // must not exist yet: cp would otherwise put the copy in a subdirectory of it, which is
        // why a test that makes a second client removes the root first.
        vorn_test::must(std::string("cp -a /export/root/clone/") + product + "/" + s.platform +
                        " " + kRoot);
        // The boot-configuration tool knows the client, as after client add's first steps.
        vorn_test::must(
            std::string("/usr/sadm/lib/wbem/config_tftp add client1 02:00:0a:00:00:0b ") +
            s.platform);
        // The copy and the config_tftp call above are preparation and must not show up in the
        // journals the tests compare.
        testbed::clear_journal();
        client_.oss.os_name = "Tembrel";
        client_.oss.version = s.version;
        client_.oss.isa = s.isa;
        client_.oss.platform = s.platform;
        client_.host_name = "client1";
        client_.ip_address = "10.0.0.11";
        client_.root = kRoot;
        client_.swap = "/export/swap/client1";
        client_.root_server = "osserver";
        client_.boot_server = "osserver";
        client_.boot_server_ip = "10.0.0.1";
        client_.usr_path = "/export/exec/" + product + "_" + s.isa + ".all/usr";
        // A test that expects a mount for /usr/kvm sets this path after client_of;
        // ClientFacingTheSecondNetwork does.
        client_.kvm_path = "";
    }

    // The two steps in their required order. When the settings are refused, nothing is written to
    // the root. Tests that look at the settings between the steps, or change them there, call the
    // two functions themselves.
    int configure() {
        if (config_sysid(&client_, &context_) != 0) return 1;
        return rkossclntmod(&client_, &context_);
    }

    std::vector<Logged> log() const { return logged(context_.log); }

    rk_mgmt_context context_;
    rk_oss_client client_;
};

// Release 10 on sparc with nothing set beyond what client_of gives, so each setting checked here
// is a default. The first half checks what config_sysid filled in, the second what rkossclntmod
// made of it.
TEST_F(ClientConfig, SparcClientOfRelease10) {
    client_of({"10", "sparc", "kel4u"});
    const std::string clone = "/export/root/clone/Tembrel_10/kel4u";
    ASSERT_EQ(config_sysid(&client_, &context_), 0) << testing::PrintToString(log());
    // The service has no xterms: the terminal falls back, and the check's entry stays.
    EXPECT_EQ(log(), (std::vector<Logged>{{RK_MSG_INVALID_TERMINAL, "rk_valid", {"xterms"}}}));
    const rk_sysidcfg& s = client_.sysid;
    EXPECT_EQ(s.path, std::string(kRoot) + "/etc/sysidcfg");
    EXPECT_EQ(s.name_service, "none");
    EXPECT_EQ(s.network_interface, "primary");
    EXPECT_EQ(s.protocol_ipv6, "no");
    EXPECT_EQ(s.security_policy, "none");
    EXPECT_EQ(s.netmask, "255.255.255.0");
    EXPECT_EQ(s.system_locale, "C");
    EXPECT_EQ(s.root_password, kDefaultPassword);
    EXPECT_EQ(s.timezone, "US/Eastern");
    EXPECT_EQ(s.timeserver, "10.0.0.1");  // no name service: the address
    EXPECT_EQ(s.terminal, "kel");
    EXPECT_EQ(s.hostname, "client1");
    EXPECT_EQ(s.ip_address, "10.0.0.11");

    ASSERT_EQ(rkossclntmod(&client_, &context_), 0) << testing::PrintToString(log());
    // Still the one entry about the terminal: writing the files added none.
    EXPECT_EQ(log().size(), 1u) << testing::PrintToString(log());
    // Without a name service the switch file is the clone's nsswitch.files. The 2.6 tests expect
    // nsswitch.nis and nsswitch.nisplus for the other services.
    EXPECT_EQ(file("/etc/nsswitch.conf"), testbed::read_file(clone + "/etc/nsswitch.files"));
    // The clone's own lines stay and four are appended: the root, the swap file mounted by NFS at
    // /dev/swap, the use of that mount as swap, and the read-only /usr. The fields are separated
    // by tabs and "-" marks an unused one, so the comparison covers each column.
    EXPECT_EQ(file("/etc/vfstab"),
              testbed::read_file(clone + "/etc/vfstab") +
                  "osserver:/export/root/client1\t-\t/\tnfs\t-\t-\trw\n"
                  "osserver:/export/swap/client1\t-\t/dev/swap\tnfs\t-\t-\t-\n"
                  "/dev/swap\t-\t-\tswap\t-\t-\t-\n"
                  "osserver:/export/exec/Tembrel_10_sparc.all/usr\t-\t/usr\tnfs\t-\t-\tro\n");
    EXPECT_EQ(mode_of(std::string(kRoot) + "/usr"), "d0775 0:3");  // as in the clone area
    // The table names the server's two addresses but not the client itself; for release 2.6 a line
    // for client1 is expected as well.
    EXPECT_EQ(file("/etc/inet/hosts"),
              "#\n# Internet host table\n#\n"
              "127.0.0.1\tlocalhost\n"
              "10.0.0.1\tosserver\n"
              "192.168.5.1\tosserver-b\tmailhost\n");
    EXPECT_EQ(mode_of(std::string(kRoot) + "/reconfigure"), "f0644 0:0");
    EXPECT_EQ(file("/reconfigure"), "");
    EXPECT_EQ(file("/etc/system"),
              testbed::read_file(clone + "/etc/system") + "set path_to_inst_bootstrap = 1\n");
    // The whole text is compared, so the order of the keywords and the blank after the closing
    // brace count too. Host name, address and netmask stand inside the braces of the interface,
    // not on lines of their own.
    EXPECT_EQ(file("/etc/sysidcfg"),
              "name_service=none\n"
              "network_interface=primary { protocol_ipv6=no hostname=client1 "
              "ip_address=10.0.0.11 netmask=255.255.255.0 } \n"
              "root_password=abNANd1rDfiNc\n"
              "system_locale=C\n"
              "timezone=US/Eastern\n"
              "timeserver=10.0.0.1\n"
              "terminal=kel\n"
              "security_policy=none\n");
    // Readable by root alone, since the file holds the root password.
    EXPECT_EQ(mode_of(std::string(kRoot) + "/etc/sysidcfg"), "f0600 0:0");
    // These belong to x86 clients and must not appear in a sparc root.
    for (const char* x86 : {"/etc/bootrc", "/etc/initpipe", "/etc/.KDMUNCONFIGURED"})
        EXPECT_FALSE(testbed::exists(kRoot + std::string(x86))) << x86;
    // Two commands are all that runs. The other files are made by the process itself, so a new
    // command in the configuration has to be added here.
    EXPECT_EQ(
        testbed::journal_lines(),
        (std::vector<std::string>{
            "cp /export/root/client1/etc/nsswitch.files /export/root/client1/etc/nsswitch.conf",
            "/usr/sadm/lib/wbem/config_tftp modify client1"}));
}

// An x86 client with a zone and a plain password of its own. It gets the files a sparc client does
// not, and its default terminal is one the service has, so the log stays empty.
TEST_F(ClientConfig, X86ClientOfRelease10) {
    client_of({"10", "i386", "i86pc"});
    const std::string clone = "/export/root/clone/Tembrel_10/i86pc";
    client_.sysid.timezone = "Europe/Berlin";
    client_.sysid.root_password = "Pl41n-S3cret";
    ASSERT_EQ(configure(), 0) << testing::PrintToString(log());
    EXPECT_TRUE(log().empty()) << testing::PrintToString(log());
    EXPECT_EQ(client_.sysid.terminal, "AT386");
    EXPECT_EQ(file("/etc/bootrc"), expected_bootrc());
    EXPECT_EQ(rk_bootrc_lines().size(), 91u);
    EXPECT_EQ(mode_of(std::string(kRoot) + "/etc/bootrc"), "f0644 0:0");
    EXPECT_EQ(mode_of(std::string(kRoot) + "/etc/initpipe"), "p0600 0:0");
    EXPECT_EQ(mode_of(std::string(kRoot) + "/etc/.KDMUNCONFIGURED"), "f0644 0:0");
    // Compares with the clone to show that the configuration changed this file in the client's
    // copy; the content of the change is not checked.
    EXPECT_NE(file("/kernel/misc/sysinit"), testbed::read_file(clone + "/kernel/misc/sysinit"));
    const std::string sysidcfg = file("/etc/sysidcfg");
    EXPECT_NE(sysidcfg.find("\ntimezone=Europe/Berlin\n"), std::string::npos);
    EXPECT_NE(sysidcfg.find("\nterminal=AT386\n"), std::string::npos);
    // The expected value is taken from the request after configure, because config_sysid has
    // replaced the plain password there with its encrypted form.
    EXPECT_NE(sysidcfg.find("\nroot_password=" + *client_.sysid.root_password + "\n"),
              std::string::npos);
    EXPECT_EQ(mode_of(std::string(kRoot) + "/etc/sysidcfg"), "f0600 0:0");

    // A second configuration keeps the boot script that is there.
    testbed::write_file(std::string(kRoot) + "/etc/bootrc", "# the client's own\n");
    // The boot script is created when it is missing and otherwise left alone, so changes made in
    // the client's root survive a repeated configuration.
    ASSERT_EQ(rkossclntmod(&client_, &context_), 0);
    EXPECT_EQ(file("/etc/bootrc"), "# the client's own\n");
}

TEST_F(ClientConfig, X86ClientOfRelease2_7GetsNoKdmMarker) {
    // A 2.7 client is a 2.x client configured with a complete sysidcfg.
    vorn_test::make_medium(kMedium, "--version 2.7 --isa i386");
    // Neither SetUp's medium nor its services include 2.7, so the clone area that client_of copies
    // has to be installed first.
    vorn_test::install_service(kMedium, {"i386.i86pc.Tembrel_2.7"}, "--clone");
    client_of({"2.7", "i386", "i86pc"});
    // Both settings are given on purpose, to show that config_sysid clears what this release does
    // not take instead of passing it on. Left null, they would prove nothing.
    client_.sysid.protocol_ipv6 = "yes";
    client_.sysid.security_policy = "kerberos";
    ASSERT_EQ(config_sysid(&client_, &context_), 0) << testing::PrintToString(log());
    EXPECT_EQ(client_.sysid.protocol_ipv6, std::nullopt);
    EXPECT_EQ(client_.sysid.security_policy, std::nullopt);
    EXPECT_EQ(client_.sysid.root_password, kDefaultPassword);
    ASSERT_EQ(rkossclntmod(&client_, &context_), 0) << testing::PrintToString(log());
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/etc/.KDMUNCONFIGURED"));
    EXPECT_TRUE(testbed::exists(std::string(kRoot) + "/etc/bootrc"));
    EXPECT_EQ(file("/etc/sysidcfg").find("security_policy"), std::string::npos);
}

// Release 2.6 gets its identity from many separate files, where release 10 has it in sysidcfg. The
// test follows each value of the request to the files that carry it.
TEST_F(ClientConfig, X86ClientOfRelease2_6GetsTheOlderFiles) {
    client_of({"2.6", "i386", "i86pc"});
    const std::string clone = "/export/root/clone/Tembrel_2.6/i86pc";
    client_.sysid.timezone = "US/Pacific";
    ASSERT_EQ(config_sysid(&client_, &context_), 0) << testing::PrintToString(log());
    // For this release config_sysid leaves the password null; the default from the settings file
    // is put in when rkossclntmod writes sysidcfg, as the comparison further down shows.
    EXPECT_EQ(client_.sysid.root_password, std::nullopt);
    ASSERT_EQ(rkossclntmod(&client_, &context_), 0) << testing::PrintToString(log());
    // The clone's table is extended, not replaced: first the server's addresses, then the client
    // with the alias loghost, which makes the client its own log host.
    EXPECT_EQ(file("/etc/inet/hosts"), testbed::read_file(clone + "/etc/inet/hosts") +
                                           "10.0.0.1\tosserver\n192.168.5.1\tosserver-b\tmailhost\n"
                                           "10.0.0.11\tclient1\tloghost\n");
    EXPECT_EQ(file("/etc/nodename"), "client1\n");
    for (const char* t : {"ticlts", "ticots", "ticotsord"})
        EXPECT_EQ(file(std::string("/etc/net/") + t + "/hosts"), "client1 client1\n") << t;
    EXPECT_EQ(file("/etc/inet/netmasks"),
              testbed::read_file(clone + "/etc/inet/netmasks") + "10.0.0.0 255.255.255.0\n");
    EXPECT_EQ(file("/etc/defaultdomain"), "testbed.example\n");
    EXPECT_EQ(file("/etc/nsswitch.conf"), testbed::read_file(clone + "/etc/nsswitch.files"));
    // The password is the one setting left for sysidcfg here; the rest went into the older files.
    EXPECT_EQ(file("/etc/sysidcfg"), std::string("root_password=") + kDefaultPassword + "\n");
    EXPECT_EQ(mode_of(std::string(kRoot) + "/etc/sysidcfg"), "f0600 0:0");
    const std::string init = file("/etc/default/init");
    // The two blanks before the line end are part of the text written, so the search includes
    // them.
    EXPECT_NE(init.find("TZ=US/Pacific  \n"), std::string::npos);
    EXPECT_NE(init.find("LANG=C  \n"), std::string::npos);
    // The lines are told apart by position, and the last one is the client's terminal, here the
    // x86 default.
    EXPECT_EQ(file("/etc/.sysIDtool.state"),
              "1\t# System previously configured?\n"
              "1\t# Bootparams succeeded?\n"
              "1\t# System is on a network?\n"
              "1\t# Autobinder succeeded?\n"
              "1\t# Network has subnets?\n"
              "0\t# root password prompted for?\n"
              "1\t# locale and term prompted for?\n"
              "AT386\n");
    // A start script that does its work once: it writes the client's name into a hostname file for
    // each interface except lo0, sets the clock from the server's address and removes itself in
    // its last line. The two rtc lines are for x86; the sparc test checks that they are missing.
    EXPECT_EQ(file("/etc/rc2.d/S31client.conf"),
              "#!/bin/sh\n\n"
              "IF=`/usr/sbin/ifconfig -au | awk -F':' '/flags/ {print $1}'`\n\n"
              "for i in $IF; do\n    if [ \"$i\" = \"lo0\" ]; then\n        continue\n    fi\n"
              "    echo client1 > /etc/hostname.${i}\ndone\n"
              "rdate 10.0.0.1 >/dev/null 2>&1\n"
              "/usr/sbin/rtc -z US/Pacific >/dev/null 2>&1\n"
              "/usr/sbin/rtc -c >/dev/null 2>&1\n"
              "rm -f /etc/rc2.d/S31client.conf\n");
    EXPECT_EQ(file("/etc/bootrc"), expected_bootrc());
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/etc/.KDMUNCONFIGURED"));
}

// A caller may hand over the complete sysidcfg text. Then it is written unchanged, and neither the
// defaults nor the older files are made from single settings.
TEST_F(ClientConfig, Release2_6WithCallersTextIsWrittenAsItIs) {
    client_of({"2.6", "sparc", "kel4u"});
    client_.sysid.text = "name_service=none\nroot_password=abNANd1rDfiNc\n";
    client_.sysid.terminal = "vt100";
    ASSERT_EQ(config_sysid(&client_, &context_), 0) << testing::PrintToString(log());
    EXPECT_EQ(client_.sysid.terminal, "vt100");
    // With a text given, config_sysid fills in no time zone; the default would have nowhere to go.
    EXPECT_EQ(client_.sysid.timezone, std::nullopt);
    ASSERT_EQ(rkossclntmod(&client_, &context_), 0) << testing::PrintToString(log());
    EXPECT_EQ(file("/etc/sysidcfg"), *client_.sysid.text);
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/etc/.sysIDtool.state"));
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/etc/rc2.d/S31client.conf"));
}

TEST_F(ClientConfig, SparcRelease2_6WithNisAndNoPasswordSetting) {
    client_of({"2.6", "sparc", "kel4u"});
    // Without the settings file there is no default password, and as the request has none either,
    // no sysidcfg is written at all.
    testbed::remove_path(RK_SETTINGS_FILE);
    // This directory makes the server itself look like a member of the NIS domain testbed.example.
    // server_namesrv decides by it, as the last two checks of this test show.
    testbed::make_dir("/var/yp/binding/testbed.example");
    client_.sysid.terminal = "vt100";
    client_.sysid.timeserver = "osserver";
    ASSERT_EQ(config_sysid(&client_, &context_), 0) << testing::PrintToString(log());
    // The request names no name service; the older files take the server's own.
    client_.sysid.name_service.reset();
    // Set after config_sysid has run, because that function refuses a name server in a request
    // without a name service.
    client_.sysid.name_server = "osserver";
    ASSERT_EQ(rkossclntmod(&client_, &context_), 0) << testing::PrintToString(log());
    EXPECT_EQ(file("/etc/nsswitch.conf"),
              testbed::read_file("/export/root/clone/Tembrel_2.6/kel4u/etc/nsswitch.nis"));
    EXPECT_EQ(file("/var/yp/aliases"), "testbed.example testbed.example\nypservers ypservers\n");
    EXPECT_EQ(mode_of(std::string(kRoot) + "/var/yp/binding/testbed.example"), "d0755 0:0");
    // The server list of the NIS binding comes from the request's name server.
    EXPECT_EQ(file("/var/yp/binding/testbed.example/ypservers"), "osserver\n");
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/etc/sysidcfg"));
    const std::string state = file("/etc/.sysIDtool.state");
    EXPECT_TRUE(state.ends_with("\nvt100\n")) << state;
    const std::string script = file("/etc/rc2.d/S31client.conf");
    EXPECT_NE(script.find("rdate 10.0.0.1 >/dev/null"), std::string::npos);
    EXPECT_EQ(script.find("rtc"), std::string::npos);
    // The answer depends on the domain asked for: the same server counts as a NIS server for its
    // own domain and as none for another.
    EXPECT_EQ(server_namesrv("testbed.example"), RK_NAMESRV_NIS);
    EXPECT_EQ(server_namesrv("other.example"), RK_NAMESRV_NONE);
}

// The client reaches the server through its second address, so every mount must name osserver-b
// and the host table must let the client resolve that name.
TEST_F(ClientConfig, ClientFacingTheSecondNetwork) {
    client_of({"10", "sparc", "kel4u"});
    client_.ip_address = "192.168.5.13";
    client_.root_server = "osserver-b";
    client_.boot_server = "osserver-b";
    client_.boot_server_ip = "192.168.5.1";
    client_.sysid.terminal = "vt100";
    // With a kvm path there is one more mount. It has to follow /usr in vfstab, because its mount
    // point /usr/kvm lies inside that file system.
    client_.kvm_path = "/export/exec/kvm/Tembrel_10_sparc.kel4u/usr/kvm";
    ASSERT_EQ(configure(), 0) << testing::PrintToString(log());
    EXPECT_TRUE(
        file("/etc/vfstab")
            .ends_with("osserver-b:/export/exec/Tembrel_10_sparc.all/usr\t-\t/usr\tnfs\t-\t-\tro\n"
                       "osserver-b:/export/exec/kvm/Tembrel_10_sparc.kel4u/usr/kvm\t-\t/usr/"
                       "kvm\tnfs\t-\t-\tro\n"));
    EXPECT_TRUE(file("/etc/inet/hosts")
                    .ends_with("10.0.0.1\tosserver\n192.168.5.1\tosserver-b\tmailhost\n"));
    EXPECT_NE(file("/etc/vfstab").find("osserver-b:/export/root/client1\t-\t/\tnfs"),
              std::string::npos);

    // When the address's name is another one, the client's name of the server is added first.
    std::string hosts = testbed::read_file("/etc/inet/hosts");
    // The 22 characters replaced are the address (11), the tab (1) and "osserver-b" (10). The rest
    // of the line, with the alias mailhost, stays.
    hosts.replace(hosts.find("192.168.5.1\tosserver-b"), 22, "192.168.5.1\tgw");
    testbed::write_file("/etc/inet/hosts", hosts);
    // Called directly, since this is the step that writes the host table; the whole configuration
    // would also append to vfstab again.
    ASSERT_EQ(get_all_server_names(&client_, &context_), 0);
    EXPECT_TRUE(file("/etc/inet/hosts")
                    .ends_with("10.0.0.1\tosserver\n192.168.5.1\tgw\tosserver-b mailhost\n"));
}

// Two things change an alias list: loghost is dropped, because the server's log host is not the
// client's, and the name the client uses for its server is put in front on the line of the boot
// server's address, unless it is already the name or an alias there. No root is needed, since the
// function works on its arguments.
TEST_F(ClientConfig, AliasesForTheClient) {
    client_.root_server = "srv-b";
    client_.boot_server_ip = "192.168.5.1";
    const struct {
        const char* address;
        const char* name;
        std::vector<std::string> aliases;
        std::optional<std::vector<std::string>> rebuilt;
    } cases[] = {
        {"10.0.0.1", "srv", {}, std::nullopt},
        {"10.0.0.1", "srv", {"loghost", "mailhost"}, std::vector<std::string>{"mailhost"}},
        {"192.168.5.1", "srv-b", {"loghost", "mailhost"}, std::vector<std::string>{"mailhost"}},
        {"192.168.5.1",
         "gw",
         {"loghost", "mailhost"},
         std::vector<std::string>{"srv-b", "mailhost"}},
        {"192.168.5.1", "gw", {"mailhost", "srv-b"}, std::nullopt},
        {"192.168.5.1", "gw", {}, std::vector<std::string>{"srv-b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.name);
        // A fresh variable for each case, so that no list from the case before can pass for the
        // answer.
        std::optional<std::vector<std::string>> out;
        EXPECT_EQ(rebuild_aliases(&client_, c.address, c.name, &c.aliases, &out, &context_.log), 0);
        EXPECT_EQ(out, c.rebuilt);
    }
}

// First, requests with one bad setting each, which must fail with exactly the entries listed; then
// the values config_sysid derives when the request is good; at the end, failures that come from
// the server's own state. Later parts change the host table, the domain and the settings file, so
// their order matters.
TEST_F(ClientConfig, SettingsDefaultsAndRefusals) {
    client_of({"10", "sparc", "kel4u"});
    const rk_oss_client base = client_;
    struct Case {
        const char* what;
        std::function<void(rk_oss_client*)> change;
        // The complete log, not just the newest entry. The base request has no terminal, and the
        // default one would log an entry for "xterms" here, so these lists also show that the
        // other refusals come before the terminal is chosen.
        std::vector<Logged> entries;
    } cases[] = {
        {"a name server without a name service",
         [](rk_oss_client* c) { c->sysid.name_server_ip[0] = "10.0.0.5"; },
         {{RK_MSG_NAME_SERVICE_MISSING, "verify_nameservice", {}}}},
        {"a name service without a server",
         [](rk_oss_client* c) { c->sysid.name_service = "NIS"; },
         {{RK_MSG_NAME_SERVER_MISSING, "verify_nameservice", {}}}},
        {"a name server that does not resolve",
         [](rk_oss_client* c) {
             c->sysid.name_service = "NIS";
             // Not in the simulated server's host table, so the lookup of the name fails.
             c->sysid.name_server = "ns1";
         },
         {{RK_MSG_NAME_SERVER_UNRESOLVED, "verify_nameservice", {"ns1"}}}},
        {"a name server address without a name",
         [](rk_oss_client* c) {
             c->sysid.name_service = "NIS";
             c->sysid.name_server_ip[0] = "10.9.9.9";
         },
         {{RK_MSG_NAME_SERVER_NO_NAME, "verify_nameservice", {"10.9.9.9"}}}},
        {"an unknown name service",
         [](rk_oss_client* c) {
             c->sysid.name_service = "LDAP";
             // This server resolves, so the refusal can only be about the service's name.
             c->sysid.name_server = "osserver";
         },
         {{RK_MSG_INVALID_NAME_SERVICE, "rk_valid", {"LDAP"}}}},
        {"a time server that does not resolve",
         [](rk_oss_client* c) { c->sysid.timeserver = "timehost"; },
         {{RK_MSG_TIME_SERVER_UNRESOLVED, "config_sysid", {"timehost"}}}},
        {"a time server with shell syntax after an address",
         [](rk_oss_client* c) { c->sysid.timeserver = "10.0.0.1 ; reboot"; },
         {{RK_MSG_INVALID_TIME_SERVER, "rk_valid", {"10.0.0.1 ; reboot"}}}},
        {"a zone the service lacks",
         [](rk_oss_client* c) { c->sysid.timezone = "Mars/Base"; },
         {{RK_MSG_INVALID_TIMEZONE, "rk_valid", {"Mars/Base"}}}},
        {"a terminal the service lacks",
         [](rk_oss_client* c) { c->sysid.terminal = "xterms"; },
         {{RK_MSG_INVALID_TERMINAL, "rk_valid", {"xterms"}}}},
        {"a bad client name",
         [](rk_oss_client* c) { c->host_name = "client 1"; },
         {{RK_MSG_INVALID_CLIENT_HOST, "rk_valid", {"client 1"}}}},
        {"a locale the service lacks",
         [](rk_oss_client* c) { c->sysid.system_locale = "xx"; },
         {{RK_MSG_INVALID_LOCALE, "rk_valid_locale", {"xx"}}}},
        {"no service",
         [](rk_oss_client* c) { c->oss.isa.reset(); },
         {{RK_MSG_INTERNAL_ERROR, "config_sysid", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log lives in the context, so a new one is needed for the comparison with this case
        // alone.
        rk_mgmt_context_free(&context_);
        rk_mgmt_context_init(&context_);
        client_ = base;
        c.change(&client_);
        // The terminal case differs from the default in its result, not in its entry: "xterms"
        // named by the request fails the call, while "xterms" tried as the default logs the same
        // entry, falls back to "kel" and returns 0.
        EXPECT_EQ(config_sysid(&client_, &context_), 1);
        EXPECT_EQ(log(), c.entries);
    }
    // Refused requests run no command.
    EXPECT_TRUE(testbed::journal_lines().empty());

    // With a name service the time server keeps its name; the name server's address and the
    // server's domain are filled in.
    rk_mgmt_context_free(&context_);
    rk_mgmt_context_init(&context_);
    // Must come after the cases above, one of which needs "timehost" to be unknown.
    testbed::set_host("timehost", "10.0.0.50");
    client_ = base;
    client_.sysid.name_service = "NIS";
    client_.sysid.name_server = "osserver";
    client_.sysid.timeserver = "timehost";
    // A terminal the service has, which keeps the fallback's entry out of the log that is expected
    // to be empty below.
    client_.sysid.terminal = "vt100";
    client_.sysid.system_locale = "C";
    ::setenv("TZ", "Europe/London", 1);
    EXPECT_EQ(config_sysid(&client_, &context_), 0) << testing::PrintToString(log());
    ::unsetenv("TZ");
    EXPECT_EQ(client_.sysid.timeserver, "timehost");
    EXPECT_EQ(client_.sysid.name_server_ip[0], "10.0.0.1");
    EXPECT_EQ(client_.sysid.domain_name, "testbed.example");
    // Taken from TZ, since the request names no zone; with TZ unset the default was US/Eastern.
    EXPECT_EQ(client_.sysid.timezone, "Europe/London");
    EXPECT_TRUE(log().empty()) << testing::PrintToString(log());
    // Without one it becomes the address.
    client_ = base;
    client_.sysid.timeserver = "timehost";
    EXPECT_EQ(config_sysid(&client_, &context_), 0);
    EXPECT_EQ(client_.sysid.timeserver, "10.0.0.50");

    // A server without a secure-RPC domain cannot give a name service its domain.
    ASSERT_EQ(::setdomainname("", 0), 0);
    rk_mgmt_context_free(&context_);
    rk_mgmt_context_init(&context_);
    client_ = base;
    // The service is what makes the domain necessary. The requests without one are completed
    // without asking for it.
    client_.sysid.name_service = "NIS";
    client_.sysid.name_server = "osserver";
    EXPECT_EQ(config_sysid(&client_, &context_), 1);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0].code, RK_MSG_DOMAIN_UNREADABLE);

    // A settings file that others may read is refused, and the password is not in the entry.
    testbed::write_file(
        RK_SETTINGS_FILE,
        std::string(RK_SETTING_DEFAULT_ROOT_PASSWORD) + "=" + kDefaultPassword + "\n", 0644);
    rk_mgmt_context_free(&context_);
    rk_mgmt_context_init(&context_);
    client_ = base;
    // Again to avoid the entry of the terminal fallback, so that the log holds the settings file's
    // refusal alone.
    client_.sysid.terminal = "vt100";
    EXPECT_EQ(config_sysid(&client_, &context_), 1);
    EXPECT_EQ(log(), (std::vector<Logged>{{RK_MSG_FILE_ACCESS_FAILED,
                                           "config_sysid",
                                           {std::string(RK_SETTINGS_FILE) +
                                            ": others than root may read or change it"}}}));
}

// The device tree bootstrap line goes into etc/system when the root has no path_to_inst; a root
// without etc/system gets one.
TEST_F(ClientConfig, DeviceTreeBootstrapAlsoWithoutASystemFile) {
    struct Case {
        const char* name;
        std::optional<std::string> system;  // null: no etc/system
        bool path_to_inst;
        std::string expected;
    };
    const std::string line = RK_PATH_TO_INST_BOOTSTRAP;
    const Case cases[] = {
        {"no etc/system", std::nullopt, false, line},
        {"etc/system", "* kept\n", false, "* kept\n" + line},
        {"path_to_inst present", "* kept\n", true, "* kept\n"},
    };
    client_of({"10", "sparc", "kel4u"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testbed::remove_path(root_file("etc/system"));
        testbed::remove_path(root_file("etc/path_to_inst"));
        if (c.system) testbed::write_file(root_file("etc/system"), *c.system, 0644);
        if (c.path_to_inst) testbed::write_file(root_file("etc/path_to_inst"), "", 0444);
        setup_path_to_inst(&client_);
        ASSERT_TRUE(testbed::exists(root_file("etc/system")));
        EXPECT_EQ(file("/etc/system"), c.expected);
        if (!c.system) {
            EXPECT_EQ(mode_of(root_file("etc/system")), "f0644 0:0");
        }
    }
}

// The files the sandbox wrote that hold the text.
std::vector<std::string> files_holding(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& path : testbed::changed_files())
        if (testbed::exists(path) && testbed::read_file(path).find(text) != std::string::npos)
            out.push_back(path);
    return out;
}

TEST_F(ClientConfig, PlainPasswordIsNowhere) {
    const char* kPlain = "Pl41n-S3cret";
    for (const Service& s : {Service{"10", "i386", "i86pc"}, Service{"2.6", "sparc", "kel4u"}}) {
        SCOPED_TRACE(s.version);
        testbed::remove_path(kRoot);
        rkossclntfree(&client_);
        rkossclntinit(&client_);
        client_of(s);
        client_.sysid.root_password = kPlain;
        ASSERT_EQ(configure(), 0) << testing::PrintToString(log());
        ASSERT_TRUE(client_.sysid.root_password);
        const std::string encrypted = *client_.sysid.root_password;
        EXPECT_EQ(encrypted.size(), RK_ENCRYPTED_PASSWORD_LENGTH);
        EXPECT_NE(file("/etc/sysidcfg").find("root_password=" + encrypted + "\n"),
                  std::string::npos);
        // Every file the server's configuration (or anything else in this sandbox) wrote.
        EXPECT_EQ(files_holding(kPlain), std::vector<std::string>{});
        for (const std::string& line : testbed::journal_lines())
            EXPECT_EQ(line.find(kPlain), std::string::npos) << line;
        for (const rk_log_entry& e : context_.log.entries)
            for (const auto& a : e.argv) EXPECT_EQ(a.value_or("").find(kPlain), std::string::npos);
    }
}

// A client can put links into its own root, and the server follows paths there as root. Each link
// must therefore be resolved as the client would see it, with the client's root as "/".
TEST_F(ClientConfig, LinksInTheRootNeverLeadToServerFiles) {
    client_of({"10", "i386", "i86pc"});
    testbed::write_file("/etc/server-secret", "server secret\n", 0600);
    const std::string root = kRoot;
    // The same path exists on both sides with different content, so the checks can tell which of
    // the two files a link was taken to mean.
    testbed::write_file(root + "/etc/server-secret", "the client's own\n", 0600);
    // Each file the configuration reads or writes, made a link to the server's file.
    for (const char* name : {"/etc/vfstab", "/etc/inet/hosts", "/etc/system", "/etc/bootrc",
                             "/kernel/misc/sysinit", "/etc/initpipe"}) {
        testbed::remove_path(root + name);
        testbed::make_symlink("/etc/server-secret", root + name);
    }
    testbed::remove_path(root + "/etc/sysidcfg");
    // Seen from the server, four steps up from /export/root/client1/etc reach "/" and the fifth
    // stays there, so this leads to the server's file. Seen from the client, the climb ends at its
    // own root.
    testbed::make_symlink("../../../../../etc/server-secret", root + "/etc/sysidcfg");
    client_.sysid.terminal = "vt100";
    ASSERT_EQ(configure(), 0) << testing::PrintToString(log());
    EXPECT_EQ(testbed::read_file("/etc/server-secret"), "server secret\n");
    EXPECT_EQ(mode_of("/etc/server-secret"), "f0600 0:0");
    // Looks for the server's text anywhere in the client root, in case a link was read and its
    // content copied. Pipes and devices are skipped, because opening /etc/initpipe for reading
    // would wait for a writer.
    EXPECT_EQ(testbed::sh(std::string("grep -rlaF -D skip 'server secret' ") + kRoot).output, "");
    // The links led to the client's own file, which now holds what was written last.
    EXPECT_TRUE(file("/etc/server-secret").ends_with("terminal=vt100\nsecurity_policy=none\n"));
    // mode_of does not follow links, so the 'p' shows that the link itself gave way to the named
    // pipe.
    EXPECT_EQ(mode_of(root + "/etc/initpipe"), "p0600 0:0");

    // A source that leads out of the root is not there for the client: the copy fails.
    testbed::remove_path(root + "/etc/nsswitch.files");
    testbed::make_symlink("/etc/nsswitch.conf", root + "/etc/nsswitch.files");
    // Removes the file the link would reach inside the root. The link now leads nowhere for the
    // client, whatever the server has under that path.
    testbed::remove_path(root + "/etc/nsswitch.conf");
    testbed::clear_journal();
    EXPECT_EQ(rkossclntmod(&client_, &context_), 1);
    EXPECT_FALSE(testbed::exists(root + "/etc/nsswitch.conf"));
}

// Two ways for a write to break off: a file size limit during the boot script and a full file
// system during sysidcfg. In both, the file being written must be gone afterwards and the log must
// name it.
TEST_F(ClientConfig, WritesThatFailLeaveNoPartialFile) {
    client_of({"10", "i386", "i86pc"});
    client_.sysid.terminal = "vt100";
    ASSERT_EQ(config_sysid(&client_, &context_), 0) << testing::PrintToString(log());
    // The boot script is cut short by a file size limit.
    std::signal(SIGXFSZ, SIG_IGN);
    // The signal is ignored above because its default action ends the process; ignored, the write
    // fails with an error the code can report.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Lowering the soft limit alone lets the old value be restored below. 2000 bytes cut the boot
    // script short, while the files written before it still fit.
    small.rlim_cur = 2000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_EQ(rkossclntmod(&client_, &context_), 1);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(log(), (std::vector<Logged>{{RK_MSG_FILE_ACCESS_FAILED,
                                           "rkossclntmod",
                                           {root_file("etc/bootrc") + ": File too large"}}}));
    EXPECT_FALSE(testbed::exists(root_file("etc/bootrc")));
    // sysidcfg comes after the boot script and was not reached.
    EXPECT_FALSE(testbed::exists(root_file("etc/sysidcfg")));

    // A full file system while sysidcfg is written.
    rk_mgmt_context_free(&context_);
    rk_mgmt_context_init(&context_);
    // 65,537 bytes, far more than the 4096 left free on the next line. That space is enough for
    // the earlier writes, the boot script among them, so the failure falls on sysidcfg.
    client_.sysid.text = std::string(64 * 1024, '#') + "\n";
    testbed::fill_filesystem(kRoot, 4096);
    EXPECT_EQ(rkossclntmod(&client_, &context_), 1);
    EXPECT_EQ(log(), (std::vector<Logged>{{RK_MSG_SYSIDCFG_WRITE_INCOMPLETE,
                                           "rkossclntmod",
                                           {std::string(kRoot) + "/etc/sysidcfg"}}}));
    EXPECT_FALSE(testbed::exists(root_file("etc/sysidcfg")));
    EXPECT_EQ(file("/etc/bootrc"), expected_bootrc());
    testbed::release_filesystem(kRoot);
}

}  // namespace
}  // namespace rkoss

namespace rkoss {
namespace {

// A sparc client of release 2.6 with its settings completed but its root still untouched. The
// tests change client_.sysid and call the step that writes the older files directly, without the
// rest of rkossclntmod.
class OlderRelease : public ClientConfig {
  protected:
    void SetUp() override {
        ClientConfig::SetUp();
        client_of({"2.6", "sparc", "kel4u"});
        client_.sysid.terminal = "vt100";
        ASSERT_EQ(config_sysid(&client_, &context_), 0) << testing::PrintToString(log());
        // The root as copied, to prove later that a refused call wrote nothing.
        before_ = testbed::tree_snapshot({kRoot});
        testbed::clear_journal();
    }
    // The address decides the network number in the client's netmasks file; the settings come from
    // client_.sysid as the test left them.
    int run(const char* server_address = "10.0.0.1") {
        return config_sysid_2_6(kRoot, "sparc", "2.6", server_address, &client_.sysid,
                                &context_.log);
    }
    testbed::Tree before_;
};

// These values would end up in a start script run by a shell or in files read line by line, where
// a ";" starts another command and a newline another entry. They must be refused before the first
// write, so that no half-configured root is left.
TEST_F(OlderRelease, ValuesTheFilesOrTheScriptCannotTakeAreRefusedFirst) {
    const rk_sysidcfg base = client_.sysid;
    struct Case {
        std::function<void(rk_sysidcfg*)> change;
        // The refused value and the name of its setting. For root_password the value is logged as
        // an empty text, so that no password gets into the log.
        std::vector<std::optional<std::string>> arguments;
    } cases[] = {
        {[](rk_sysidcfg* s) { s->timeserver = "10.0.0.1 ; reboot"; },
         {"10.0.0.1 ; reboot", "timeserver"}},
        {[](rk_sysidcfg* s) { s->timeserver = "$(reboot)"; }, {"$(reboot)", "timeserver"}},
        {[](rk_sysidcfg* s) { s->hostname = "client1;reboot"; }, {"client1;reboot", "hostname"}},
        {[](rk_sysidcfg* s) { s->timezone = "US/Pacific`reboot`"; },
         {"US/Pacific`reboot`", "timezone"}},
        {[](rk_sysidcfg* s) { s->ip_address = "10.0.0.11\n10.0.0.99"; },
         {"10.0.0.11\n10.0.0.99", "ip_address"}},
        {[](rk_sysidcfg* s) { s->root_password = "abNANd1rDfiNc\nx"; }, {"", "root_password"}},
    };
    for (const Case& c : cases) {
        rk_mgmt_context_free(&context_);
        rk_mgmt_context_init(&context_);
        client_.sysid = base;
        c.change(&client_.sysid);
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(log(),
                  (std::vector<Logged>{{RK_MSG_VALUE_REFUSED, "config_sysid_2_6", c.arguments}}));
        // Compared after every case, so a write made by one of them cannot be hidden by a later
        // one.
        EXPECT_EQ(testbed::tree_diff(before_, testbed::tree_snapshot({kRoot})),
                  std::vector<std::string>{});
    }
    EXPECT_TRUE(testbed::journal_lines().empty());
}

TEST_F(OlderRelease, NetworkNumbers) {
    const struct {
        const char* server;
        std::optional<std::string> line;  // null: the configuration fails
    } cases[] = {
        {"10.0.0.1", "10.0.0.0 255.255.255.0\n"},
        {"172.16.4.1", "172.16.0.0 255.255.255.0\n"},
        {"192.168.5.1", "192.168.5.0 255.255.255.0\n"},
        {"224.0.0.1", std::nullopt},  // no host address
        {"240.0.0.1", std::nullopt},
    };
    const std::string netmasks = file("/etc/inet/netmasks");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        // Each successful run appends a line, so the original text is put back first.
        testbed::write_file(std::string(kRoot) + "/etc/inet/netmasks", netmasks);
        EXPECT_EQ(run(c.server), c.line ? 0 : 1);
        // A failing case must leave the file as it was, hence the empty text in place of a null
        // line.
        EXPECT_EQ(file("/etc/inet/netmasks"), netmasks + c.line.value_or(""));
    }
    // Without a netmask of its own the server interface's is taken; an address of class E has
    // none, and a client of it is not configured.
    client_.sysid.netmask.reset();
    client_.boot_server_ip = "240.0.0.1";
    client_.sysid.text.reset();
    // The successful runs above left a script behind. It is removed so that its absence at the end
    // says something about this call.
    testbed::remove_path(std::string(kRoot) + "/etc/rc2.d/S31client.conf");
    EXPECT_EQ(rkossclntmod(&client_, &context_), 1);
    // rkossclntmod adds a summary that identifies the client and its service.
    EXPECT_EQ(log().back(), (Logged{RK_MSG_OLD_RELEASE_CONFIG_FAILED,
                                    "rkossclntmod",
                                    {"client1", "sparc", "kel4u", "Tembrel", "2.6"}}));
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/etc/rc2.d/S31client.conf"));
}

TEST_F(OlderRelease, NameServiceFailures) {
    // NIS+ without the server's cold-start file fails at its copy.
    client_.sysid.name_service = "NIS+";
    EXPECT_EQ(run(), 1);
    // The journal keeps the newline that ends this command line. The source is the server's file,
    // the target its counterpart in the client root.
    EXPECT_EQ(testbed::journal_lines().back(),
              "cp /var/nis/NIS_COLD_START /export/root/client1/var/nis/NIS_COLD_START\n");
    // The state file is written after the name service's files, so a failure there keeps it from
    // appearing.
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/etc/.sysIDtool.state"));
    // A NIS domain made of dots names no directory.
    client_.sysid.name_service = "NIS";
    client_.sysid.domain_name = "...";
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(log().back(),
              (Logged{RK_MSG_VALUE_REFUSED, "config_sysid_2_6", {"...", "domain_name"}}));
    // Refused before the binding directory is made.
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/var/yp/binding"));
    // The server's NIS+ directory decides for a request without a name service.
    testbed::write_file("/var/nis/NIS_COLD_START", "testbed.example.\n");
    EXPECT_EQ(server_namesrv("testbed.example"), RK_NAMESRV_NISPLUS);
    // The domain is compared without regard to case or to a final dot.
    EXPECT_EQ(server_namesrv("TESTBED.example."), RK_NAMESRV_NISPLUS);
    EXPECT_EQ(server_namesrv("other.example"), RK_NAMESRV_NONE);
    // With both fields null the server's own service and domain are used. The cold-start file
    // exists by now, so the copy that failed at the start of this test succeeds.
    client_.sysid.name_service.reset();
    client_.sysid.domain_name.reset();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(file("/var/nis/NIS_COLD_START"), "testbed.example.\n");
    EXPECT_EQ(file("/etc/nsswitch.conf"),
              testbed::read_file("/export/root/clone/Tembrel_2.6/kel4u/etc/nsswitch.nisplus"));
}

// A write that the file system cuts off after part of it went to disk: a new file is removed,
// an appended one is cut back to what it held, and the files written before stay whole. The
// file system is looked at before it is released, which would drop whatever was written to it.
TEST_F(OlderRelease, WriteCutHalfWayLeavesNoPartialFile) {
    // Room for the small files written first, and far less than the large value needs: part of
    // the large file reaches the disk before the write fails.
    constexpr std::uint64_t kFree = 64 * 1024;
    const std::string large(256 * 1024, 'x');
    const std::string sysidcfg = root_file("etc/sysidcfg");
    const std::string state = root_file("etc/.sysIDtool.state");
    const struct {
        const char* what;
        std::function<void(rk_sysidcfg*)> change;
        std::optional<std::string> sysidcfg_before;  // null: no sysidcfg before the run
        std::optional<std::string> sysidcfg_after;   // null: none after the run
    } cases[] = {
        {"new file", [&](rk_sysidcfg* s) { s->terminal = large; }, std::nullopt,
         std::string("root_password=") + kDefaultPassword + "\n"},
        {"appended file", [&](rk_sysidcfg* s) { s->root_password = large; },
         std::string("# kept\n"), std::string("# kept\n")},
        {"appended file made by the write", [&](rk_sysidcfg* s) { s->root_password = large; },
         std::nullopt, std::nullopt},
    };
    const rk_sysidcfg base = client_.sysid;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client_.sysid = base;
        c.change(&client_.sysid);
        testbed::remove_path(sysidcfg);
        if (c.sysidcfg_before) testbed::write_file(sysidcfg, *c.sysidcfg_before, 0600);
        testbed::fill_filesystem(kRoot, kFree);
        EXPECT_EQ(run(), 1);
        if (c.sysidcfg_after)
            EXPECT_EQ(file("/etc/sysidcfg"), *c.sysidcfg_after);
        else
            EXPECT_FALSE(testbed::exists(sysidcfg));
        EXPECT_FALSE(testbed::exists(state));
        EXPECT_FALSE(testbed::exists(root_file("etc/rc2.d/S31client.conf")));
        EXPECT_EQ(file("/etc/nodename"), "client1\n") << "a file written before stays whole";
        testbed::release_filesystem(kRoot);
    }
}

TEST_F(OlderRelease, FullFileSystemLeavesNoPartialFile) {
    testbed::fill_filesystem(kRoot, 0);
    EXPECT_EQ(run(), 1);
    // Space is given back before the checks, which look at what the failed run left.
    testbed::release_filesystem(kRoot);
    // The files written before the failure stay; the one that failed is gone.
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/etc/sysidcfg"));
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/etc/.sysIDtool.state"));
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/etc/rc2.d/S31client.conf"));
}

}  // namespace
}  // namespace rkoss

namespace rkoss {
namespace {

// A root that is the server's own directory would have the server's files rewritten as a client's.
// All three functions that write into a root must recognise such paths, however they are spelled.
TEST_F(ClientConfig, RootsOfTheServersOwnAreasAreRefused) {
    client_of({"10", "i386", "i86pc"});
    ASSERT_EQ(config_sysid(&client_, &context_), 0) << testing::PrintToString(log());
    const testbed::Tree before = testbed::tree_snapshot({"/etc", "/export", "/tftpboot"});
    // "//" and "/etc/.." are other spellings of "/". The clone area is listed because new clients
    // are copied from it, so a change there would spread to them.
    for (const char* root : {"/", "//", "/export", "/etc/..", "/export/root/clone/Tembrel_10"}) {
        SCOPED_TRACE(root);
        rk_mgmt_context_free(&context_);
        rk_mgmt_context_init(&context_);
        client_.root = root;
        EXPECT_EQ(rkossclntmod(&client_, &context_), 1);
        EXPECT_EQ(log(), (std::vector<Logged>{{RK_MSG_ROOT_PATH_INVALID, "rkossclntmod", {root}}}));
        // Called without a log, so the refusal has to work when there is nowhere to report it.
        EXPECT_EQ(config_sysid_2_6(root, "i386", "2.6", "10.0.0.1", &client_.sysid, nullptr), 1);
        // Returns 0 for these roots; that it changed no password file is shown by the snapshot
        // comparison after the loop.
        EXPECT_EQ(update_rootpw("n3w", root), 0);
    }
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/etc", "/export", "/tftpboot"})),
              std::vector<std::string>{});
    EXPECT_TRUE(testbed::journal_lines().empty());
}

}  // namespace
}  // namespace rkoss
