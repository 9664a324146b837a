// Interface queries against the machine's own interfaces; the choice among several server
// interfaces is tested in the simulated server, whose network is configurable.
#include <gtest/gtest.h>
#include <rkoss/message_codes.h>
#include <rkoss/netif.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/netif_platform.h"

namespace rkoss {
namespace {

// The loopback is lo0 inside the simulated server and lo on a plain Linux machine.
std::string loopback_name(const std::vector<std::string>& names) {
    // The names are compared whole, and lo0 is preferred if both exist. Without either the result
    // is empty, which callers check before using it.
    for (const char* candidate : {"lo0", "lo"})
        if (std::find(names.begin(), names.end(), candidate) != names.end()) return candidate;
    return {};
}

// Lowers the descriptor limit so that no socket can be opened, for the life of the object.
class NoFreeDescriptors {
  public:
    // Only the soft limit drops to 0. Descriptors that are already open keep working, while
    // opening another fails with EMFILE.
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit none = saved_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_NOFILE, &none);
    }
    // The hard limit was left alone, so raising the soft one again needs no privilege. Doing it in
    // the destructor restores the limit also when a fatal assertion leaves the block early.
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

  private:
    struct rlimit saved_ {};
};

TEST(InterfacePlatform, ListsTheLoopbackWithItsAddressAndMask) {
    std::vector<std::string> names;
    ASSERT_EQ(platform::list_ipv4_interfaces(&names), 0);
    const std::string lo = loopback_name(names);
    ASSERT_FALSE(lo.empty()) << "no loopback among the configured interfaces";
    std::string address, netmask;
    EXPECT_EQ(platform::ipv4_interface_address(lo, &address), 0);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(platform::ipv4_interface_netmask(lo, &netmask), 0);
    EXPECT_EQ(netmask, "255.0.0.0");
    // The list holds just interfaces with an IPv4 address, so asking for the address of any listed
    // name must succeed.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.empty());
        EXPECT_LE(name.size(), platform::kInterfaceNameMax);
        EXPECT_EQ(platform::ipv4_interface_address(name, &address), 0);
    }
}

TEST(InterfacePlatform, UnknownOrOverlongNamesAreRefusedWithTheirError) {
    // The name of 16 characters has no room for its terminating null in the 16 bytes that Linux
    // gives an interface name. It has to be refused and not shortened, since a shortened name
    // could be that of another interface.
    for (const std::string& name : {std::string("nosuch9"), std::string(16, 'n'), std::string()}) {
        SCOPED_TRACE(name);
        std::string text = "unchanged";
        // errno is cleared first, so a value other than 0 afterwards comes from the refused call
        // and not from earlier work.
        errno = 0;
        // -2 means that the interface could not be queried, while -1 is kept for having no socket
        // at all. Callers can tell the two apart, and the output text stays as it was.
        EXPECT_EQ(platform::ipv4_interface_address(name, &text), -2);
        EXPECT_NE(errno, 0);
        EXPECT_EQ(platform::ipv4_interface_netmask(name, &text), -2);
        EXPECT_EQ(text, "unchanged");
    }
}

TEST(InterfacePlatform, NoSocketMeansMinusOne) {
    std::vector<std::string> names{"kept"};
    std::string text;
    {
        // The limit lasts for this block only, so the listing after it can show that the functions
        // recover once descriptors are available again.
        NoFreeDescriptors limit;
        EXPECT_EQ(platform::list_ipv4_interfaces(&names), -1);
        EXPECT_EQ(platform::ipv4_interface_address("lo", &text), -1);
        EXPECT_EQ(platform::ipv4_interface_netmask("lo", &text), -1);
    }
    // A failed listing leaves the caller's names in place and does not empty them first.
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_EQ(platform::list_ipv4_interfaces(&names), 0);
}

using args = std::vector<std::optional<std::string>>;

TEST(InterfaceQueries, UnreadableInterfaceIsLoggedWithTheSystemReason) {
    // The expected reason is taken from strerror, so the test does not depend on the wording of
    // the C library.
    const std::string reason = std::strerror(ENODEV);
    rk_log log;
    std::string netmask = "unchanged";
    EXPECT_EQ(get_net_if_ip_netmask("osserver", "nosuch9", &netmask, &log), 1);
    EXPECT_EQ(netmask, "unchanged");
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries.front().msgcode, RK_MSG_INTERFACE_MASK_UNREADABLE);
    EXPECT_EQ(log.entries.front().caller, "get_net_if_ip_netmask");
    // The arguments are the interface, the server and the reason, in this order, as the message
    // text needs them.
    EXPECT_EQ(log.entries.front().argv, (args{"nosuch9", "osserver", reason}));

    // A second log keeps the entry of the next call apart, so its size and first entry can be
    // checked alone.
    rk_log reach;
    std::optional<std::string> host, address;
    EXPECT_EQ(
        check_reachability("osserver", "client1", "10.0.0.11", "nosuch9", &host, &address, &reach),
        1);
    EXPECT_FALSE(host || address);
    ASSERT_EQ(reach.entries.size(), 1u);
    EXPECT_EQ(reach.entries.front().msgcode, RK_MSG_INTERFACE_ADDR_UNREADABLE);
    EXPECT_EQ(reach.entries.front().argv, (args{"nosuch9", "osserver", reason}));
}

TEST(InterfaceQueries, InterfaceOnAnotherNetworkIsQuietlyNoMatch) {
    std::vector<std::string> names;
    ASSERT_EQ(get_net_if_names(&names), 0);
    const std::string lo = loopback_name(names);
    ASSERT_FALSE(lo.empty());
    rk_log log;
    std::optional<std::string> host, address;
    for (const char* client : {"10.0.0.11", "128.0.0.1", "not-an-address", ""}) {
        SCOPED_TRACE(client);
        EXPECT_EQ(check_reachability("osserver", "client1", client, lo, &host, &address, &log), 1);
    }
    // The return value is 1 for no match and for an unreadable interface alike; only the log
    // separates them, so it has to stay empty here.
    EXPECT_TRUE(log.entries.empty());
    EXPECT_FALSE(host || address);
}

TEST(InterfaceQueries, UnlistableInterfacesAreLogged) {
    std::optional<std::string> address, host, name;
    rk_log log;
    {
        // Listing needs a socket, so the search fails before any interface is compared with the
        // client's address.
        NoFreeDescriptors limit;
        EXPECT_EQ(
            rk_get_best_net_if("osserver", "client1", "10.0.0.11", &address, &host, &name, &log),
            1);
    }
    EXPECT_FALSE(address || host || name);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries.front().msgcode, RK_MSG_INTERFACES_UNLISTABLE);
    EXPECT_EQ(log.entries.front().caller, "rk_get_best_net_if");
    EXPECT_EQ(log.entries.front().argv, (args{"osserver", std::strerror(EMFILE)}));
}

}  // namespace
}  // namespace rkoss
