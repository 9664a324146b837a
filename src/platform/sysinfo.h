// The platform's system information call, as the library needs it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace rkoss::platform {

// The node's host name; null with errno set when the system cannot report it.
std::optional<std::string> host_name();

// Replaces the system source of the host name while a test simulates a
// platform on which the call fails or reports a long name; empty restores it.
void set_host_name_source(std::function<std::optional<std::string>()> source);

// The file in which the platform states its release and architecture name ("release 5.10",
// "architecture sparc", one per line), as its system information call reports them. A Linux
// host has no such call: the simulated server writes the file (platform-ctl sysinfo).
inline constexpr const char* kSystemInfoFile = "/etc/sysinfo";

// The release ("5.10") and the instruction set architecture ("sparc", "i386") of the system:
// from kSystemInfoFile, else from the kernel's own names. Null when neither can be read.
std::optional<std::string> system_release();
std::optional<std::string> system_architecture();

}  // namespace rkoss::platform

namespace rkoss::platform {

// The server's secure-RPC domain name (at most 256 bytes): 0, or an error number. An empty
// domain, or the text "(none)" that some systems report for an unset one, gives ENOENT.
int secure_rpc_domain(std::string* domain);

}  // namespace rkoss::platform
