// The checks of a client add request on a simulated server: defaults and normalisation of the
// areas, refused paths, the installed service and its clone area, the client's server.
#include <rkoss/client_add.h>
#include <rkoss/message_codes.h>

#include "messages.h"
#include "system/client_add_support.h"

namespace rkoss {
namespace {

using client_add_test::args;
using client_add_test::codes;
using client_add_test::install;
using client_add_test::Logged;
using client_add_test::logged;

// The fixture's base holds the client, the context and its log, and every case in a test works on
// those same objects. A loop therefore has to reset the log and each field it varies before the
// next check, or one case's result leaks into the next.
class AddChecks : public client_add_test::Server {
  protected:
    // The three checks in the add's order; the first failure ends them.
    int verify() {
        if (verify_clnt_data(&client, &context)) return 1;
        // This check takes the log alone, while the other two take the whole context. The tests
        // read all their results through log().
        if (verify_installed_service(&client, &log())) return 1;
        return verify_dc_paths(&client, &context);
    }
};

// Runs all three checks once on a request without areas, then repeats only verify_dc_paths for
// each case. The repeats rely on the identity and service the first run accepted, so the ASSERT on
// verify() has to come first.
TEST_F(AddChecks, DefaultsAndNormalisedPaths) {
    install({client_add_test::kSpec});
    load_family();
    ASSERT_EQ(verify(), 0) << ::testing::PrintToString(codes(log()));
    // With no root or swap given, the last path component is the client's host name, as the
    // client9 case further down also shows.
    EXPECT_EQ(client.root, "/export/root/client1");
    EXPECT_EQ(client.swap, "/export/swap/client1");
    EXPECT_EQ(client.swap_size, 24);
    EXPECT_EQ(client.dump_mode, RK_DUMP_TO_SWAP);
    EXPECT_EQ(client.dump, std::nullopt);
    // The server interface on the client's network names the server for the client.
    EXPECT_EQ(client.boot_server, "osserver");
    EXPECT_EQ(client.root_server, "osserver");
    EXPECT_EQ(client.boot_server_ip, "10.0.0.1");
    EXPECT_TRUE(log().entries.empty());

    // A null root, swap or dump means the field was not given, and a null want_dump means it must
    // stay unset. In the second case the dump "/export/swap/c1//" is the same file as the swap
    // once trailing slashes go, so the mode becomes RK_DUMP_TO_SWAP and the dump text is left as
    // written. In the third, swap size -5 is replaced by 24, and dump size 0 then takes that 24.
    // In the fourth, usable values pass through unchanged.
    struct Case {
        const char *root, *swap, *dump;
        int swap_size, dump_size;
        const char *want_root, *want_swap, *want_dump;
        int want_mode, want_swap_size, want_dump_size;
    } cases[] = {
        {"/export/root/client1///", nullptr, nullptr, 0, 0, "/export/root/client1",
         "/export/swap/client1", nullptr, RK_DUMP_TO_SWAP, 24, 0},
        {nullptr, "/export/swap/c1/", "/export/swap/c1//", 10, 0, "/export/root/client1",
         "/export/swap/c1", "/export/swap/c1//", RK_DUMP_TO_SWAP, 10, 0},
        {nullptr, nullptr, "/export/dump/client1/", -5, 0, "/export/root/client1",
         "/export/swap/client1", "/export/dump/client1", RK_DUMP_OWN_FILE, 24, 24},
        {"/export2/roots/client1", "/export2/swap", "/export2/dump", 100, 7,
         "/export2/roots/client1", "/export2/swap", "/export2/dump", RK_DUMP_OWN_FILE, 100, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want_root + std::string(" ") + c.want_swap);
        rk_log_init(&log());
        // The null test is needed because building a std::string from a null pointer is undefined.
        client.root = c.root ? std::optional<std::string>(c.root) : std::nullopt;
        client.swap = c.swap ? std::optional<std::string>(c.swap) : std::nullopt;
        client.dump = c.dump ? std::optional<std::string>(c.dump) : std::nullopt;
        client.swap_size = c.swap_size;
        client.dump_size = c.dump_size;
        // Starts from the mode the first two cases do not expect, so a check that left the mode
        // alone would fail them.
        client.dump_mode = RK_DUMP_OWN_FILE;
        ASSERT_EQ(verify_dc_paths(&client, &context), 0) << ::testing::PrintToString(codes(log()));
        EXPECT_EQ(client.root, c.want_root);
        EXPECT_EQ(client.swap, c.want_swap);
        // Compared as optionals, so an unset dump and an empty string count as different results.
        EXPECT_EQ(client.dump,
                  c.want_dump ? std::optional<std::string>(c.want_dump) : std::nullopt);
        EXPECT_EQ(client.dump_mode, c.want_mode);
        EXPECT_EQ(client.swap_size, c.want_swap_size);
        EXPECT_EQ(client.dump_size, c.want_dump_size);
    }
}

// Each case gives at most one area, so the code logged can only come from that path or from the
// host's default root. verify_dc_paths is called directly, with no service installed and without
// the two checks before it.
TEST_F(AddChecks, RefusedAreasChangeAndRunNothing) {
    // Occupies client9's standard root. That gives 11360 when no root is passed, and 11565 when
    // the root is given elsewhere.
    testbed::make_dir("/export/root/client9");
    testbed::make_dir("/export/swap");
    // One existing file serves two cases: as a swap it gives 11368, as a dump 11376.
    testbed::write_file("/export/swap/taken", "");
    // Nothing here creates the target, so an existence test that follows links would report these
    // three paths as free. The cases expect 11204, not the code for a path that exists.
    testbed::make_symlink("/export2/gone", "/export/root/dangling");
    testbed::make_symlink("/export2/gone", "/export/swap/dangling");
    testbed::make_symlink("/export2/gone", "/export/dump/dangling");
    struct Case {
        const char* host;
        const char *root, *swap, *dump;
        Logged want;
    } cases[] = {
        // Existence is looked at before the form: /export itself is taken.
        {"client1", "/export", nullptr, nullptr, {11360, {"/export"}}},
        {"client1", "/clients", nullptr, nullptr, {11366, {"/clients"}}},
        {"client1", "export/root", nullptr, nullptr, {11364, {"export/root"}}},
        {"client1", "", nullptr, nullptr, {11362, {""}}},
        {"client9", nullptr, nullptr, nullptr, {11360, {"/export/root/client9"}}},
        {"client1", "/export/root/dangling", nullptr, nullptr, {11204, {"/export/root/dangling"}}},
        {"client1",
         "/export/root/cl ient1",
         nullptr,
         nullptr,
         {11202, {"/export/root/cl ient1", "root"}}},
        {"client1", "/export/root/c;1", nullptr, nullptr, {11202, {"/export/root/c;1", "root"}}},
        // Roots that client delete would refuse to remove are never made.
        {"client1", "/usr/client1", nullptr, nullptr, {11362, {"/usr/client1"}}},
        {"client1", "/export/root/clone/x", nullptr, nullptr, {11362, {"/export/root/clone/x"}}},
        {"client1",
         "/export/root/a/../../../etc",
         nullptr,
         nullptr,
         {11362, {"/export/root/a/../../../etc"}}},
        // A client whose root lies elsewhere must find its standard place free.
        {"client9",
         "/export2/client9",
         nullptr,
         nullptr,
         {11565, {"client9", "/export/root/client9"}}},
        {"client1", nullptr, "/export/swap/taken", nullptr, {11368, {"/export/swap/taken"}}},
        {"client1", nullptr, "/export/swap/dangling", nullptr, {11204, {"/export/swap/dangling"}}},
        {"client1", nullptr, "swap/c1", nullptr, {11372, {"swap/c1"}}},
        {"client1", nullptr, "/swap", nullptr, {11374, {"/swap"}}},
        {"client1", nullptr, "/export/swap/a|b", nullptr, {11202, {"/export/swap/a|b", "swap"}}},
        {"client1", nullptr, nullptr, "/export/dump/dangling", {11204, {"/export/dump/dangling"}}},
        {"client1", nullptr, nullptr, "/export/swap/taken", {11376, {"/export/swap/taken"}}},
        // A swap or dump path the area rule refuses is not empty: 11202 names the field.
        {"client1", nullptr, "/etc/swapfile", nullptr, {11202, {"/etc/swapfile", "swap"}}},
        {"client1",
         nullptr,
         nullptr,
         "/var/crash/client1",
         {11202, {"/var/crash/client1", "dump"}}},
        {"client1", nullptr, nullptr, "dump", {11380, {"dump"}}},
        {"client1", nullptr, nullptr, "/dump", {11382, {"/dump"}}},
        {"client1", nullptr, nullptr, "/export/dump/$x", {11202, {"/export/dump/$x", "dump"}}},
    };
    // Taken after the setup above, so the directories, file and links made there belong to the
    // baseline and do not show up in the final comparison.
    const testbed::Tree before = testbed::tree_snapshot(client_add_test::kServerTrees);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root ? c.root : "-") + " " + (c.swap ? c.swap : "-") + " " +
                     (c.dump ? c.dump : "-"));
        rk_log_init(&log());
        client.host_name = c.host;
        client.root = c.root ? std::optional<std::string>(c.root) : std::nullopt;
        client.swap = c.swap ? std::optional<std::string>(c.swap) : std::nullopt;
        client.dump = c.dump ? std::optional<std::string>(c.dump) : std::nullopt;
        EXPECT_EQ(verify_dc_paths(&client, &context), 1);
        // Comparing with a one-element list also proves that the check stops at its first refusal
        // and logs nothing more.
        EXPECT_EQ(logged(log()), std::vector<Logged>{c.want});
        // What the administrator reads names what was logged, and calls no given path empty.
        ASSERT_EQ(log().entries.size(), 1u);
        // front() is defined only on a log with entries, which is why the size is asserted and not
        // merely expected.
        const std::string text = rkosscmd::render_message(log().entries.front());
        // An unset or empty argument is searched for as "", which is found in any text, so the
        // case with root "" passes this loop.
        for (const std::optional<std::string>& arg : log().entries.front().argv)
            EXPECT_NE(text.find(arg.value_or("")), std::string::npos) << text;
        // Picks the one path the case gave. It stays empty for root "" and for client9 without
        // areas, and those skip the next test. For "/usr/client1" the rendered 11362 must not say
        // that the path is empty.
        const std::string value = c.dump ? c.dump : c.swap ? c.swap : c.root ? c.root : "";
        if (!value.empty()) {
            EXPECT_EQ(text.find("is empty."), std::string::npos) << text;
        }
    }
    EXPECT_TRUE(testbed::journal_lines().empty());
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(client_add_test::kServerTrees)),
              std::vector<std::string>{});
}

// An address or Ethernet address of another client (in the host table, the Ethernet table or
// the boot parameters) is refused before anything changes; the client's own are not.
TEST_F(AddChecks, AddressesOfAnotherClientAreRefused) {
    install({client_add_test::kSpec});
    load_family();
    testbed::set_host("client2", "10.0.0.12");
    testbed::set_host("client3", "10.0.0.13");
    // Enters client2's Ethernet address by running the real command. If it failed, the two
    // Ethernet cases would have nothing to collide with, so the test stops here.
    ASSERT_EQ(
        testbed::sh("/usr/sadm/lib/wbem/config_tftp add client2 02:00:0a:00:00:0c kel4u").status,
        0);
    // client3 is known to the boot parameters only.
    testbed::write_file("/etc/bootparams", testbed::read_file("/etc/bootparams") +
                                               "client3\troot=osserver:/export/root/client3 "
                                               "swap=osserver:/export/swap/client3\n");
    // Has to follow the setup, so that the journal compared at the end holds only what the checks
    // ran.
    testbed::clear_journal();
    const testbed::Tree before = testbed::tree_snapshot(client_add_test::kServerTrees);
    // An empty want means the request is accepted. 2:0:A:0:0:C and 02:00:0a:00:00:0c are equal
    // once leading zeros and letter case are ignored, and the log must still quote the address as
    // the request wrote it.
    struct Case {
        const char *host, *ip, *ether;
        std::vector<Logged> want;
    } cases[] = {
        {"client1", "10.0.0.12", "8:0:20:a:b:c", {{11202, {"10.0.0.12", "ipAddress"}}}},
        {"client1", "10.0.0.13", "8:0:20:a:b:c", {{11202, {"10.0.0.13", "ipAddress"}}}},
        // The same Ethernet address, however it is written.
        {"client1", "10.0.0.11", "2:0:A:0:0:C", {{11202, {"2:0:A:0:0:C", "ethernetAddress"}}}},
        {"client1",
         "10.0.0.11",
         "02:00:0a:00:00:0c",
         {{11202, {"02:00:0a:00:00:0c", "ethernetAddress"}}}},
        // The same client again: its own addresses are no other client's.
        {"client2", "10.0.0.12", "2:0:a:0:0:c", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.ip + " " + c.ether);
        rk_log_delete(&log());
        rk_log_init(&log());
        // Frees and initialises the client again, so no value that the previous case set or
        // derived survives into this one.
        rkossclntfree(&client);
        rkossclntinit(&client);
        request(&client, c.host, c.ip, client_add_test::kSpec);
        // request() takes no Ethernet address, so the case's own is set after it.
        client.ethernet_address = c.ether;
        EXPECT_EQ(verify_clnt_data(&client, &context), c.want.empty() ? 0 : 1);
        EXPECT_EQ(logged(log()), c.want);
    }
    EXPECT_EQ(testbed::journal_lines(), std::vector<std::string>{});
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(client_add_test::kServerTrees)),
              std::vector<std::string>{});
}

TEST_F(AddChecks, InstalledServiceAndItsCloneArea) {
    install({"sparc.kel4u.Tembrel_10"});
    // kel4v is installed, but without a clone area.
    vorn_test::install_service(client_add_test::kMedium, {"sparc.kel4v.Tembrel_10"});
    // The second medium supplies version 2.6 for kel4m only. Every part of sparc.kel4m.Tembrel_10
    // then exists in some service, but no single service has them all, which is what 11495
    // reports.
    vorn_test::make_medium("/cdrom/t26", "--version 2.6");
    vorn_test::install_service("/cdrom/t26", {"sparc.kel4m.Tembrel_2.6"}, "--clone");
    load_family();
    // Code 0 stands for acceptance with an empty log. Otherwise the code tells which part failed:
    // Tembrel_9 has a known name but not that version (11499), while for Vorn_10 the name itself
    // is unknown (11501). kel4v gets the same 11503 as the unknown kel9x.
    struct Case {
        const char* spec;
        Logged want;
    } cases[] = {
        {"sparc.kel4u.Tembrel_10", {0, {}}},
        {"i386.i86pc.Tembrel_10", {11497, {"i386"}}},
        {"sparc.kel4u.Tembrel_9", {11499, {"Tembrel", "9"}}},
        {"sparc.kel4u.Vorn_10", {11501, {"Vorn"}}},
        {"sparc.kel9x.Tembrel_10", {11503, {"kel9x"}}},
        {"sparc.kel4v.Tembrel_10", {11503, {"kel4v"}}},
        // Each part is installed, but not together.
        {"sparc.kel4m.Tembrel_10", {11495, {"sparc", "kel4m", "Tembrel", "10"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        rk_log_init(&log());
        // Releases the parts of the previous specification before the parser fills the same
        // structure again.
        rk_oss_free(&client.oss, 1);
        rk_parse_platform_spec(&client.oss, c.spec);
        EXPECT_EQ(verify_installed_service(&client, &log()), c.want.code ? 1 : 0);
        EXPECT_EQ(logged(log()), c.want.code ? std::vector<Logged>{c.want} : std::vector<Logged>{});
    }
}

// Every case must already fail in verify_clnt_data, so no service is installed. "sparc.kel4u" is
// refused with 11465 because it has no operating system part.
TEST_F(AddChecks, ClientAndServerIdentity) {
    struct Case {
        const char *spec, *host, *ip, *ether;
        int code;
    } cases[] = {
        {"sparc.kel4u", "client1", "10.0.0.11", "8:0:20:a:b:c", 11465},
        {"sparc.kel4u.Tembrel_10", "client1", "10.0.0.11", "8:0:20:a:b:zz", 11557},
        {"sparc.kel4u.Tembrel_10", "client1", "10.0.0.11", "8:0:20:a:b:c;", 11557},
        {"sparc.kel4u.Tembrel_10", "client1", "10.9.9.9", "8:0:20:a:b:c", 11587},
        {"sparc.kel4u.Tembrel_10", "client_1;", "10.0.0.11", "8:0:20:a:b:c", 11533},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.spec) + " " + c.ether);
        rk_log_init(&log());
        rkossclntfree(&client);
        rkossclntinit(&client);
        request(&client, c.host, c.ip, c.spec);
        client.ethernet_address = c.ether;
        EXPECT_EQ(verify_clnt_data(&client, &context), 1);
        ASSERT_FALSE(log().entries.empty());
        // The log keeps its newest entry first, so this compares the last message logged. Older
        // entries and the arguments are not looked at.
        EXPECT_EQ(log().entries.front().msgcode, c.code);
    }
    EXPECT_TRUE(testbed::journal_lines().empty());
}

}  // namespace
}  // namespace rkoss
