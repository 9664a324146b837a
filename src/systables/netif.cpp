#include <arpa/inet.h>
#include <netinet/in.h>
#include <rkoss/host_mount.h>
#include <rkoss/message_codes.h>
#include <rkoss/netif.h>
#include <rkoss/validation.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/netif_platform.h"

namespace rkoss {

namespace {

// Uses the pointer strerror_r returns, not the buffer: the GNU form may return a fixed string and
// leave the buffer unwritten.
std::string system_error_text(int error) {
    char buffer[256];
    return std::string(::strerror_r(error, buffer, sizeof buffer));
}

std::optional<in_addr_t> dotted_to_address(rk_text text) {
    if (text.is_null()) return std::nullopt;
    const std::optional<std::uint32_t> value = rk_dotted_address_value(text);
    if (!value) return std::nullopt;
    return htonl(*value);
}

// The host database's name for an interface address, or null.
std::optional<std::string> host_name_of(const std::string& address) {
    std::string name;
    if (get_host_from_ip_address(address, &name) != 0 || name.empty()) return std::nullopt;
    return name;
}

}  // namespace

int get_net_if_names(std::vector<std::string>* names) {
    return platform::list_ipv4_interfaces(names);
}

int get_net_if_ip_addr(rk_text interface_name, std::string* address) {
    return platform::ipv4_interface_address(interface_name.view(), address);
}

int get_net_if_ip_netmask(rk_text server_name, rk_text interface_name, std::string* netmask,
                          rk_log* log) {
    if (platform::ipv4_interface_netmask(interface_name.view(), netmask) == 0) return 0;
    // Saved at once, since building the log arguments may overwrite errno.
    const int error = errno;
    rk_log_fmtf(log, RK_MSG_INTERFACE_MASK_UNREADABLE, "get_net_if_ip_netmask", interface_name,
                server_name, system_error_text(error));
    return 1;
}

// Returns 2 for a match and 1 for everything else. Being on another subnet is not logged here, so
// a caller can go on to the next interface quietly.
int check_reachability(rk_text server_name, rk_text client_host, rk_text client_address,
                       rk_text interface_name, std::optional<std::string>* interface_host,
                       std::optional<std::string>* interface_address, rk_log* log) {
    (void)client_host;  // the client is known by its address here
    std::string address;
    if (get_net_if_ip_addr(interface_name, &address) != 0) {
        const int error = errno;
        rk_log_fmtf(log, RK_MSG_INTERFACE_ADDR_UNREADABLE, "check_reachability", interface_name,
                    server_name, system_error_text(error));
        return 1;
    }
    std::string netmask;
    if (get_net_if_ip_netmask(server_name, interface_name, &netmask, log) != 0) return 1;

    // No packet is sent: the client is reached when its address lies in the interface's subnet.
    const std::optional<in_addr_t> own = dotted_to_address(address);
    const std::optional<in_addr_t> mask = dotted_to_address(netmask);
    const std::optional<in_addr_t> client = dotted_to_address(client_address);
    if (!own || !mask || !client || (*own & *mask) != (*client & *mask)) return 1;

    std::optional<std::string> name = host_name_of(address);
    if (!name) {
        rk_log_fmtf(log, RK_MSG_INTERFACE_NO_HOSTNAME, "check_reachability", interface_name,
                    address, server_name);
        return 1;
    }
    // Set only once every check has passed, so a return of 1 leaves the caller's values alone.
    if (interface_host) *interface_host = std::move(name);
    if (interface_address) *interface_address = std::move(address);
    return 2;
}

// The first interface that passes wins, in the order the platform lists them; no later one is
// compared with it. The three outputs may be null and are written only on success.
int rk_get_best_net_if(rk_text server_name, rk_text client_host, rk_text client_address,
                       std::optional<std::string>* interface_address,
                       std::optional<std::string>* interface_host,
                       std::optional<std::string>* interface_name, rk_log* log) {
    try {
        std::vector<std::string> names;
        const int listed = get_net_if_names(&names);
        // This result gets the internal error message without an errno text; other failures are
        // reported with errno.
        if (listed == -3) {
            rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "rk_get_best_net_if");
            return 1;
        }
        if (listed != 0) {
            const int error = errno;
            rk_log_fmtf(log, RK_MSG_INTERFACES_UNLISTABLE, "rk_get_best_net_if", server_name,
                        system_error_text(error));
            return 1;
        }
        for (const std::string& name : names) {
            // Skipped before the subnet test, so it is never chosen, even for a client address
            // inside its subnet.
            if (name == RK_LOOPBACK_INTERFACE) continue;
            std::optional<std::string> host;
            std::optional<std::string> address;
            if (check_reachability(server_name, client_host, client_address, name, &host, &address,
                                   log) != 2)
                continue;
            if (interface_address) *interface_address = std::move(address);
            if (interface_host) *interface_host = std::move(host);
            if (interface_name) *interface_name = name;
            return 0;
        }
        rk_log_fmtf(log, RK_MSG_NO_INTERFACE_ON_NET, "rk_get_best_net_if", client_host,
                    client_address, server_name);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "rk_get_best_net_if");
    }
    return 1;
}

// The client's root_server serves as the server name in messages during the search and is then
// replaced by the chosen interface's host name. A failed search returns before any field is
// changed.
int rk_get_best_server_netif(rk_oss_client* client, rk_log* log) {
    if (!client) return 1;
    std::optional<std::string> address;
    std::optional<std::string> host;
    std::optional<std::string> name;
    if (rk_get_best_net_if(client->root_server, client->host_name, client->ip_address, &address,
                           &host, &name, log) != 0)
        return 1;
    try {
        // The host name goes into two fields, so it is copied first. The copy may allocate; made
        // before the assignments, it leaves the client unchanged if memory runs out here.
        std::optional<std::string> second = host;
        client->boot_server_ip = std::move(address);
        client->root_server = std::move(host);
        client->boot_server = std::move(second);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "rk_get_best_server_netif");
        return 1;
    }
    return 0;
}

}  // namespace rkoss
