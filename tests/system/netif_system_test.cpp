// The server interface that faces a client, on simulated servers with different networks.
// The default server: lo0, net0 10.0.0.1/24 (osserver), net1 192.168.5.1/24 (osserver-b).
#include <gtest/gtest.h>
#include <rkoss/client.h>
#include <rkoss/message_codes.h>
#include <rkoss/netif.h>
#include <testbed/testbed.h>

#include <optional>
#include <string>
#include <vector>

namespace rkoss {
namespace {

using args = std::vector<std::optional<std::string>>;

// Holds only the code and arguments, without a function name. The defaulted comparison lets whole
// vectors of entries be compared in one check.
struct Logged {
    int code;
    args arguments;
    bool operator==(const Logged&) const = default;
};

// Oldest entry first, the order in which they were logged.
std::vector<Logged> logged(const rk_log& log) {
    std::vector<Logged> out;
    // The log puts its newest entry at the front, so it is walked from the back.
    for (auto it = log.entries.rbegin(); it != log.entries.rend(); ++it)
        out.push_back({it->msgcode, it->argv});
    return out;
}

// Void because of the fatal assertion inside, which ends this function but not the test that
// called it.
void network(const std::string& commands) {
    const testbed::Result r = testbed::sh(commands);
    ASSERT_EQ(r.status, 0) << commands << "\n" << r.output;
}

struct Choice {
    // Neither 0 nor 1, the two results the tests expect, so a value that was not set cannot pass
    // for either.
    int result = -1;
    // Empty until the call fills them, which lets a test see that a failed choice set none.
    std::optional<std::string> address, host, name;
    rk_log log;
};

// Asks on behalf of the server name osserver in each test. That name goes into the messages; the
// host returned belongs to the chosen address and can be another one.
Choice choose(const char* client_host, const char* client_address) {
    Choice c;
    c.result = rk_get_best_net_if("osserver", client_host, client_address, &c.address, &c.host,
                                  &c.name, &c.log);
    return c;
}

class ServerNetwork : public ::testing::Test {
  protected:
    // The tests change interface addresses, which must not happen on a real machine. A fatal
    // failure in SetUp makes gtest skip the test body.
    void SetUp() override { ASSERT_TRUE(testbed::inside()) << "runs inside the simulated server"; }
};

TEST_F(ServerNetwork, ListsEveryInterfaceAndAliasInOrder) {
    network("ip addr add 10.0.0.2/24 dev net0 label net0:1");
    std::vector<std::string> names;
    ASSERT_EQ(get_net_if_names(&names), 0);
    // The alias net0:1 stands right after its interface and before net1, although it was added
    // last.
    EXPECT_EQ(names, (std::vector<std::string>{"lo0", "net0", "net0:1", "net1"}));
    std::string address;
    EXPECT_EQ(get_net_if_ip_addr("net0:1", &address), 0);
    EXPECT_EQ(address, "10.0.0.2");
    std::string netmask;
    rk_log log;
    EXPECT_EQ(get_net_if_ip_netmask("osserver", "net1", &netmask, &log), 0);
    EXPECT_EQ(netmask, "255.255.255.0");
}

TEST_F(ServerNetwork, ClientOnEachNetworkGetsItsInterface) {
    struct Case {
        const char* host;
        const char* address;
        const char* server_address;
        const char* server_host;
        const char* interface;
    } cases[] = {
        {"client1", "10.0.0.11", "10.0.0.1", "osserver", "net0"},
        {"client3", "192.168.5.13", "192.168.5.1", "osserver-b", "net1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        Choice got = choose(c.host, c.address);
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.address, c.server_address);
        EXPECT_EQ(got.host, c.server_host);
        EXPECT_EQ(got.name, c.interface);
        EXPECT_TRUE(got.log.entries.empty());
    }
}

TEST_F(ServerNetwork, OnlyLoopbackReachesNoClient) {
    network("ip addr flush dev net0 && ip addr flush dev net1");
    Choice got = choose("client1", "127.0.0.5");  // even one on the loopback's own network
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(
        logged(got.log),
        (std::vector<Logged>{{RK_MSG_NO_INTERFACE_ON_NET, {"client1", "127.0.0.5", "osserver"}}}));
    EXPECT_FALSE(got.address || got.host || got.name);
}

TEST_F(ServerNetwork, FirstListedOfTwoOnTheClientsSubnetWins) {
    // net0 comes first although its address is the higher one.
    network(
        "ip addr flush dev net0 && ip addr add 10.0.0.9/24 dev net0 && "
        "ip addr flush dev net1 && ip addr add 10.0.0.3/24 dev net1");
    // Both addresses need a host name, because an interface without one is passed over and the
    // order would then prove nothing.
    testbed::set_host("osserver-a", "10.0.0.9");
    testbed::set_host("osserver-c", "10.0.0.3");
    Choice got = choose("client1", "10.0.0.11");
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.name, "net0");
    EXPECT_EQ(got.address, "10.0.0.9");
    EXPECT_EQ(got.host, "osserver-a");
}

TEST_F(ServerNetwork, LogicalInterfaceIsChosenOnItsOwn) {
    network("ip addr add 172.16.4.1/24 dev net1 label net1:1");
    testbed::set_host("osserver-d", "172.16.4.1");
    Choice got = choose("client9", "172.16.4.20");
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.name, "net1:1");
    EXPECT_EQ(got.address, "172.16.4.1");
    EXPECT_EQ(got.host, "osserver-d");
}

TEST_F(ServerNetwork, InterfaceWithoutHostNameIsPassedOver) {
    network(
        "ip addr flush dev net0 && ip addr add 10.0.0.7/24 dev net0 && "
        "ip addr add 10.0.0.8/24 dev net0 label net0:1");
    testbed::set_host("osserver-e", "10.0.0.8");
    Choice got = choose("client1", "10.0.0.11");
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.name, "net0:1");
    EXPECT_EQ(got.address, "10.0.0.8");
    EXPECT_EQ(got.host, "osserver-e");
    // The skipped interface is logged even though the choice succeeds, so entries in the log do
    // not mean failure.
    EXPECT_EQ(
        logged(got.log),
        (std::vector<Logged>{{RK_MSG_INTERFACE_NO_HOSTNAME, {"net0", "10.0.0.7", "osserver"}}}));
}

TEST_F(ServerNetwork, ClientOnNoServerNetwork) {
    Choice got = choose("client9", "172.16.0.5");
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(
        logged(got.log),
        (std::vector<Logged>{{RK_MSG_NO_INTERFACE_ON_NET, {"client9", "172.16.0.5", "osserver"}}}));
}

TEST_F(ServerNetwork, TheInterfacesOwnNetmaskDecides) {
    Choice before = choose("client7", "192.168.6.5");
    EXPECT_EQ(before.result, 1);
    network("ip addr flush dev net1 && ip addr add 192.168.5.1/16 dev net1");
    Choice after = choose("client7", "192.168.6.5");
    EXPECT_EQ(after.result, 0);
    EXPECT_EQ(after.name, "net1");
    EXPECT_EQ(after.host, "osserver-b");
}

TEST_F(ServerNetwork, BestInterfaceReplacesTheThreeServerFields) {
    rk_oss_client client;
    // Initialises the record before its fields are set; rkossclntfree at the end is its
    // counterpart.
    rkossclntinit(&client);
    client.host_name = "client3";
    client.ip_address = "192.168.5.13";
    client.root_server = "osserver";
    client.boot_server = "osserver";
    rk_log log;
    EXPECT_EQ(rk_get_best_server_netif(&client, &log), 0);
    // Both names change from osserver to the host name of the interface facing the client, and the
    // address is filled in with them.
    EXPECT_EQ(client.root_server, "osserver-b");
    EXPECT_EQ(client.boot_server, "osserver-b");
    EXPECT_EQ(client.boot_server_ip, "192.168.5.1");
    EXPECT_TRUE(log.entries.empty());

    // A failed choice leaves the record as it was.
    client.ip_address = "172.16.0.5";
    EXPECT_EQ(rk_get_best_server_netif(&client, &log), 1);
    EXPECT_EQ(client.root_server, "osserver-b");
    EXPECT_EQ(client.boot_server, "osserver-b");
    EXPECT_EQ(client.boot_server_ip, "192.168.5.1");
    // The message names osserver-b because the first call stored that name in the record, and the
    // second call starts from it.
    EXPECT_EQ(logged(log), (std::vector<Logged>{{RK_MSG_NO_INTERFACE_ON_NET,
                                                 {"client3", "172.16.0.5", "osserver-b"}}}));
    rkossclntfree(&client);
}

}  // namespace
}  // namespace rkoss
