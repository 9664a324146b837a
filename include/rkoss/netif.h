// The server's network interfaces and the choice of the one that faces a client.
#pragma once

#include <rkoss/api.h>
#include <rkoss/client.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

#include <optional>
#include <string>
#include <vector>

namespace rkoss {

// The platform's name of the loopback interface, never chosen for a client.
inline constexpr const char* RK_LOOPBACK_INTERFACE = "lo0";

// The configured IPv4 interfaces in the platform's order, each logical interface an entry of its
// own. 0; -1 no socket could be opened; -2 the platform refused the request (errno kept); -3
// memory ran out.
RKOSS_API int get_net_if_names(std::vector<std::string>* names);

// An interface's address as dotted text. 0; -1 no socket; -2 the platform refused (errno kept).
RKOSS_API int get_net_if_ip_addr(rk_text interface_name, std::string* address);

// An interface's netmask as dotted text: 0, or 1 after logging 11589. The server name only
// appears in the message.
RKOSS_API int get_net_if_ip_netmask(rk_text server_name, rk_text interface_name,
                                    std::string* netmask, rk_log* log);

// 2 when the client's address lies in the interface's subnet and the interface's address has a
// host name (both handed back), 1 otherwise (failures logged).
RKOSS_API int check_reachability(rk_text server_name, rk_text client_host, rk_text client_address,
                                 rk_text interface_name, std::optional<std::string>* interface_host,
                                 std::optional<std::string>* interface_address, rk_log* log);

// The first interface, in the platform's order and passing over the loopback, that lies on the
// client's network: 0 with its address, host name and name; 1 after logging.
RKOSS_API int rk_get_best_net_if(rk_text server_name, rk_text client_host, rk_text client_address,
                                 std::optional<std::string>* interface_address,
                                 std::optional<std::string>* interface_host,
                                 std::optional<std::string>* interface_name, rk_log* log);

// Makes the client's server names and server address those of the interface that faces it;
// the record is unchanged on failure. 0 or 1.
RKOSS_API int rk_get_best_server_netif(rk_oss_client* client, rk_log* log);

}  // namespace rkoss
