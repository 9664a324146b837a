// The platform's IPv4 interface queries, as the interface choice needs them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rkoss::platform {

// Longest interface name the platform accepts (its request records hold 16 bytes).
inline constexpr std::size_t kInterfaceNameMax = 15;

// The configured IPv4 interfaces in the platform's order; each logical interface (net0:1) is an
// entry of its own. 0; -1 no socket could be opened; -2 the platform refused the request (errno
// kept); -3 memory ran out.
int list_ipv4_interfaces(std::vector<std::string>* names);

// The interface's address or netmask as dotted-decimal text. 0; -1 no socket could be opened;
// -2 the platform refused the request (errno kept; a name too long for the platform is refused
// the same way).
int ipv4_interface_address(std::string_view name, std::string* text);
int ipv4_interface_netmask(std::string_view name, std::string* text);

}  // namespace rkoss::platform
