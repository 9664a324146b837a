// Network-computer clients on the simulated server: the server's netmask on a client's network,
// the clients' DHCP entries through the setup tool, and the count of a shared root.
// The default server: lo0, net0 10.0.0.1/24 (osserver), net1 192.168.5.1/24 (osserver-b).
#include <gtest/gtest.h>
#include <rkoss/message_codes.h>
#include <rkoss/netcomputer.h>
#include <testbed/fixture.h>

#include <optional>
#include <string>
#include <vector>

#include "log_entries.h"

namespace rkoss {
namespace {

using test::logged;
using test::Logged;
using lines = std::vector<std::string>;

// The function returns void because ASSERT_EQ leaves it with a plain return. A failed command is
// reported but ends only this helper; the calling test goes on.
void shell(const std::string& commands) {
    const testbed::Result r = testbed::sh(commands);
    ASSERT_EQ(r.status, 0) << commands << "\n" << r.output;
}

// Adding, changing and removing an entry all log under this name, because the three calls go
// through the same update function.
constexpr const char* kCaller = "update_quorlet_dhcp_entry";
// The table kept by the setup tool, one line per client: address, name, configuration and network,
// separated by tabs.
constexpr const char* kClients = "/var/opt/KELWqlse/dhcp_clients";

class NetworkComputers : public testbed::Test {
  protected:
    // Not part of the setup, because one test needs the tool to be absent. The journal is cleared
    // so that installing it does not count as a command of the code under test.
    void install_tool() {
        shell("/usr/local/sbin/platform-ctl tool admqlsetup install");
        testbed::clear_journal();
    }
    rk_log log;
};

TEST_F(NetworkComputers, ServersNetmaskOfItsInterfaceOrOfTheAddressClass) {
    shell(
        "ip addr del 10.0.0.1/24 dev net0 && ip addr add 10.0.0.1/23 dev net0 && "
        "ip addr del 192.168.5.1/24 dev net1 && ip addr add 192.168.5.1/26 dev net1");
    struct Case {
        const char* address;
        std::optional<std::string> netmask;
    };
    const Case cases[] = {
        {"10.0.0.1", "255.255.254.0"},  {"192.168.5.1", "255.255.255.192"},
        {"10.9.9.9", "255.0.0.0"},      {"172.20.1.1", "255.255.0.0"},
        {"192.0.2.1", "255.255.255.0"}, {"224.0.0.9", "240.0.0.0"},
        {"240.0.0.1", std::nullopt},    {"127.0.0.1", "255.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(get_servers_netmask(c.address), c.netmask);
    }
}

TEST_F(NetworkComputers, LaterInterfaceWithTheAddressDecides) {
    // net0 and its logical interface net0:1 carry the same address with different netmasks.
    shell("ip addr add 10.0.0.1/16 dev net0 label net0:1");
    EXPECT_EQ(get_servers_netmask("10.0.0.1"), "255.255.0.0");
}

TEST_F(NetworkComputers, EntriesAreAddedChangedAndRemovedThroughTheTool) {
    install_tool();
    const std::string tool = RK_QLSETUP_TOOL;
    // The fourth argument shows up neither in the command nor in the client table, and the later
    // calls pass null for it.
    EXPECT_EQ(
        create_quorlet_dhcp_entry("ql1", "192.168.5.17", "cfgA", "unused", "192.168.5.1", &log), 0);
    EXPECT_EQ(testbed::journal_lines(), lines{tool + " add ql1 cfgA 192.168.5.17 192.168.5.0"});
    EXPECT_EQ(testbed::read_file(kClients), "192.168.5.17\tql1\tcfgA\t192.168.5.0\n");

    testbed::clear_journal();
    EXPECT_EQ(
        modify_quorlet_dhcp_entry("ql1", "192.168.5.17", "cfgB", nullptr, "192.168.5.1", &log), 0);
    EXPECT_EQ(testbed::journal_lines(), lines{tool + " mod ql1 cfgB 192.168.5.17 192.168.5.0"});
    EXPECT_EQ(testbed::read_file(kClients), "192.168.5.17\tql1\tcfgB\t192.168.5.0\n");

    // The server's interface netmask sets the client's network: 10.0.0.1/23 holds 10.0.1.77.
    shell("ip addr del 10.0.0.1/24 dev net0 && ip addr add 10.0.0.1/23 dev net0");
    EXPECT_EQ(create_quorlet_dhcp_entry("ql2", "10.0.1.77", "cfgA", nullptr, "10.0.0.1", &log), 0);
    // Without an interface of that address the class decides.
    EXPECT_EQ(create_quorlet_dhcp_entry("ql3", "172.20.9.9", "cfgA", nullptr, "172.20.1.1", &log),
              0);
    EXPECT_EQ(testbed::read_file(kClients),
              "192.168.5.17\tql1\tcfgB\t192.168.5.0\n"
              "10.0.1.77\tql2\tcfgA\t10.0.0.0\n"
              "172.20.9.9\tql3\tcfgA\t172.20.0.0\n");

    testbed::clear_journal();
    EXPECT_EQ(
        remove_quorlet_dhcp_entry("ql1", "192.168.5.17", "cfgB", nullptr, "192.168.5.1", &log), 0);
    EXPECT_EQ(testbed::journal_lines(), lines{tool + " del ql1 cfgB 192.168.5.17 192.168.5.0"});
    EXPECT_EQ(testbed::read_file(kClients),
              "10.0.1.77\tql2\tcfgA\t10.0.0.0\n172.20.9.9\tql3\tcfgA\t172.20.0.0\n");
    // One log served all the calls, so a successful call adds no entry.
    EXPECT_TRUE(log.entries.empty());
}

// The client address is read as the address validator reads it: leading zeros are decimal, so
// 192.168.010.17 lies in the network 192.168.10.0 (not 192.168.8.0, as an octal reading has it).
TEST_F(NetworkComputers, NetworkNumberReadsTheAddressAsTheValidatorDoes) {
    install_tool();
    EXPECT_EQ(
        create_quorlet_dhcp_entry("ql1", "192.168.010.17", "cfgA", nullptr, "192.168.5.1", &log),
        0);
    EXPECT_EQ(create_quorlet_dhcp_entry("ql2", "010.0.1.9", "cfgA", nullptr, "010.0.0.1", &log), 0);
    const std::string tool = RK_QLSETUP_TOOL;
    // The client address goes to the tool as it was typed, with its leading zeros. Just the
    // network number is written in plain decimal.
    EXPECT_EQ(testbed::journal_lines(), (lines{tool + " add ql1 cfgA 192.168.010.17 192.168.10.0",
                                               tool + " add ql2 cfgA 010.0.1.9 10.0.0.0"}));
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(NetworkComputers, MissingToolRunsNothing) {
    EXPECT_EQ(
        create_quorlet_dhcp_entry("ql1", "192.168.5.17", "cfgA", nullptr, "192.168.5.1", &log), 1);
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{{RK_MSG_QLSETUP_MISSING, kCaller, {RK_QLSETUP_TOOL}}}));
    // Finding out that the tool is absent must not itself run a command.
    EXPECT_TRUE(testbed::journal().empty());
}

// One entry per failure: the tool's words when it printed any, else its exit status.
TEST_F(NetworkComputers, FailedToolIsLoggedOnceWithItsOutputOrItsExitStatus) {
    install_tool();
    // Enters the address that the next call has to collide with, so the test stops if this fails.
    ASSERT_EQ(
        create_quorlet_dhcp_entry("ql1", "192.168.5.17", "cfgA", nullptr, "192.168.5.1", &log), 0);
    testbed::clear_journal();
    // The tool refuses an address it already has, with a message.
    EXPECT_EQ(
        create_quorlet_dhcp_entry("ql9", "192.168.5.17", "cfgA", nullptr, "192.168.5.1", &log), 1);
    const std::vector<testbed::Command> journal = testbed::journal();
    ASSERT_EQ(journal.size(), 1u);
    // The log entry holds the command line without the wrapping the journal may show around it,
    // hence the unwrapped form for the comparison.
    const std::string line = journal[0].unwrapped();
    const std::vector<Logged> entries = logged(log);
    ASSERT_EQ(entries.size(), 1u) << ::testing::PrintToString(entries);
    EXPECT_EQ(entries[0].code, RK_MSG_COMMAND_FAILED);
    EXPECT_EQ(entries[0].arguments[0], line);
    // The exact wording belongs to the tool, so the test asks only that the message names the
    // refused address.
    EXPECT_NE(entries[0].arguments[1].value_or("").find("192.168.5.17"), std::string::npos)
        << *entries[0].arguments[1];
    EXPECT_NE(journal[0].status(), 0);

    // A tool that fails silently leaves its exit status alone.
    testbed::Fault fault;
    // The tool is still installed, so this fails with its exit status and not as a missing tool.
    // The status is logged as the bare number "3".
    fault.program = RK_QLSETUP_TOOL;
    fault.status = 3;
    testbed::add_fault(fault);
    rk_log silent;
    EXPECT_EQ(
        remove_quorlet_dhcp_entry("ql1", "192.168.5.17", "cfgA", nullptr, "192.168.5.1", &silent),
        1);
    EXPECT_EQ(
        logged(silent),
        (std::vector<Logged>{
            {RK_MSG_COMMAND_FAILED,
             kCaller,
             {std::string(RK_QLSETUP_TOOL) + " del ql1 cfgA 192.168.5.17 192.168.5.0", "3"}}}));
    // Neither failure changed the client table: ql9 was not added and ql1 was not removed.
    EXPECT_EQ(testbed::read_file(kClients), "192.168.5.17\tql1\tcfgA\t192.168.5.0\n");
}

TEST_F(NetworkComputers, ValuesThatWouldChangeTheCommandRunNothing) {
    install_tool();
    // The second argument of the expected entry is the position of the refused value: 1 for the
    // name, 2 for the address, 3 for the configuration and 5 for the server. The values are
    // optional so that a missing one can be tested as well.
    struct Case {
        std::optional<std::string> first, address, third, server;
        Logged expected;
    };
    const std::string address = "192.168.5.17", server = "192.168.5.1";
    const Case cases[] = {
        {"ql1;reboot",
         address,
         "cfg",
         server,
         {RK_MSG_VALUE_REFUSED, kCaller, {"ql1;reboot", "1"}}},
        {"ql 1", address, "cfg", server, {RK_MSG_VALUE_REFUSED, kCaller, {"ql 1", "1"}}},
        {"", address, "cfg", server, {RK_MSG_VALUE_REFUSED, kCaller, {"", "1"}}},
        {std::nullopt,
         address,
         "cfg",
         server,
         {RK_MSG_VALUE_REFUSED, kCaller, {std::nullopt, "1"}}},
        {"ql1",
         "192.168.5.17|x",
         "cfg",
         server,
         {RK_MSG_VALUE_REFUSED, kCaller, {"192.168.5.17|x", "2"}}},
        {"ql1", "client-a", "cfg", server, {RK_MSG_VALUE_REFUSED, kCaller, {"client-a", "2"}}},
        {"ql1", address, "$(id)", server, {RK_MSG_VALUE_REFUSED, kCaller, {"$(id)", "3"}}},
        // A home directory or a comment where the shell sees the start of a word.
        {"~root/nc17",
         address,
         "cfg",
         server,
         {RK_MSG_VALUE_REFUSED, kCaller, {"~root/nc17", "1"}}},
        {"#nc17", address, "cfg", server, {RK_MSG_VALUE_REFUSED, kCaller, {"#nc17", "1"}}},
        {"nc#17", address, "cfg", server, {RK_MSG_VALUE_REFUSED, kCaller, {"nc#17", "1"}}},
        {"ql1",
         "~192.168.5.17",
         "cfg",
         server,
         {RK_MSG_VALUE_REFUSED, kCaller, {"~192.168.5.17", "2"}}},
        {"ql1",
         "#192.168.5.17",
         "cfg",
         server,
         {RK_MSG_VALUE_REFUSED, kCaller, {"#192.168.5.17", "2"}}},
        {"ql1", address, "~root/cfg", server, {RK_MSG_VALUE_REFUSED, kCaller, {"~root/cfg", "3"}}},
        {"ql1", address, "#cfg", server, {RK_MSG_VALUE_REFUSED, kCaller, {"#cfg", "3"}}},
        {"ql1", address, "cfg~", server, {RK_MSG_VALUE_REFUSED, kCaller, {"cfg~", "3"}}},
        {"ql1", address, "a>b", server, {RK_MSG_VALUE_REFUSED, kCaller, {"a>b", "3"}}},
        {"ql1", address, "cfg", "240.0.0.1", {RK_MSG_VALUE_REFUSED, kCaller, {"240.0.0.1", "5"}}},
        {"ql1", address, "cfg", std::nullopt, {RK_MSG_VALUE_REFUSED, kCaller, {std::nullopt, "5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        rk_log refused;
        EXPECT_EQ(
            create_quorlet_dhcp_entry(c.first, c.address, c.third, nullptr, c.server, &refused), 1);
        EXPECT_EQ(logged(refused), std::vector<Logged>{c.expected});
    }
    rk_log refused;
    // The action is tested on the shared update function, because the add, modify and remove calls
    // do not let the caller choose it. The entry names it "action" instead of giving a position.
    EXPECT_EQ(
        update_quorlet_dhcp_entry("add;reboot", "ql1", address, "cfg", nullptr, server, &refused),
        1);
    EXPECT_EQ(logged(refused),
              (std::vector<Logged>{{RK_MSG_VALUE_REFUSED, kCaller, {"add;reboot", "action"}}}));
    // The tool is installed here, so an empty journal means that the values were refused before it
    // was started.
    EXPECT_TRUE(testbed::journal().empty());
    EXPECT_FALSE(testbed::exists(kClients));
}

TEST_F(NetworkComputers, SharedRootCountsItsClients) {
    const std::string root = "/export/root/qlroot";
    testbed::make_dir(root);
    // No count file exists yet, so the first call starts from zero and writes 1; the second makes
    // it 2.
    EXPECT_EQ(increase_quorlet_reference_count(root), 0);
    EXPECT_EQ(increase_quorlet_reference_count(root), 0);
    EXPECT_EQ(testbed::read_file(root + "/.ref_count"), "2\n");

    // A full file system takes no new count file, and none stays behind empty.
    const std::string full = "/export/root/qlfull";
    testbed::make_dir(full);
    testbed::fill_filesystem(full);
    EXPECT_EQ(increase_quorlet_reference_count(full), 1);
    EXPECT_FALSE(testbed::exists(full + "/.ref_count"));
    // A root without a count file reads as zero clients, so the failed increase leaves the count
    // as it was.
    EXPECT_EQ(get_quorlet_reference_count(full), 0);
    testbed::release_filesystem(full);
    // The count is kept by file access alone, without running a command.
    EXPECT_TRUE(testbed::journal().empty());
}

}  // namespace
}  // namespace rkoss
