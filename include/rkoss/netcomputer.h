// Network-computer clients: the count of clients that share a root, the server's netmask on a
// client's network, and the clients' DHCP entries kept by the network-computer setup tool.
#pragma once

#include <rkoss/api.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

#include <optional>
#include <string>

namespace rkoss {

// The count file inside a shared root.
inline constexpr const char* RK_QUORLET_REF_COUNT = ".ref_count";
inline constexpr unsigned RK_QUORLET_REF_COUNT_MODE = 0700;

// The network-computer setup tool.
inline constexpr const char* RK_QLSETUP_TOOL = "/opt/KELWqlse/bin/admqlsetup";

// The number of clients that use the shared root: the leading decimal number of its count file,
// 0 when the file is missing or unreadable. Read under a lock of the whole file.
RKOSS_API int get_quorlet_reference_count(rk_text shared_root);

// Writes the count ("N\n", a new file with mode 0700) under the file's lock; a count below 1
// removes the file. 0, or 1 when the file cannot be opened, locked or written; a failure
// leaves the file as it was. Nothing is logged.
RKOSS_API int set_quorlet_reference_count(rk_text shared_root, int count);

// Add or take away one client, reading and writing under one lock, so that clients added at the
// same time are all counted. A count that drops below 1 removes the file. 0 or 1 as above.
RKOSS_API int increase_quorlet_reference_count(rk_text shared_root);
RKOSS_API int decrease_quorlet_reference_count(rk_text shared_root);

// The dotted netmask of the server interface whose address is the given one; without such an
// interface (or when the interfaces cannot be listed) the netmask of the address's class, and
// null for an address of class E or one that is not an address (read as rk_dotted_address_value
// reads it). A refused netmask query is
// reported on the error output.
RKOSS_API std::optional<std::string> get_servers_netmask(rk_text server_address);

// The DHCP entry of a network computer, through the setup tool: "TOOL ACTION FIRST THIRD
// ADDRESS NETWORK", where NETWORK is the client address masked with the server's netmask. The
// first and third texts pass through unchanged; the fourth is not used. 0, or 1 after logging
// 11200 (tool missing), 11202 (a value that cannot go on the command line: the value and its
// position "1" first text, "2" client address, "3" third text, "5" server address; or the
// action) or 11252 (the tool failed: the command line and its exit status). Mends callers see:
// a failed tool is one 11252 entry: the command line with the tool's output when it printed
// any (as every failed command is logged), else with its exit status;
// a value holding "~" or "#" anywhere, or an empty one, is refused with 11202 like any other
// shell syntax; the client address (and the netmask) are read as rk_dotted_address_value reads
// them, so "192.168.010.17" lies in 192.168.10.0 as the address validator means it; the tool
// takes no input (the command runner gives it /dev/null), and its command line, as run and as
// logged, is exactly the line above.
RKOSS_API int create_quorlet_dhcp_entry(rk_text first, rk_text client_address, rk_text third,
                                        rk_text fourth, rk_text server_address, rk_log* log);
RKOSS_API int remove_quorlet_dhcp_entry(rk_text first, rk_text client_address, rk_text third,
                                        rk_text fourth, rk_text server_address, rk_log* log);
RKOSS_API int modify_quorlet_dhcp_entry(rk_text first, rk_text client_address, rk_text third,
                                        rk_text fourth, rk_text server_address, rk_log* log);
// The action is "add", "del" or "mod".
RKOSS_API int update_quorlet_dhcp_entry(rk_text action, rk_text first, rk_text client_address,
                                        rk_text third, rk_text fourth, rk_text server_address,
                                        rk_log* log);

}  // namespace rkoss
