// The diskless clients this server serves, as its tables show them: the boot parameter table
// (/etc/bootparams) names them and their areas, the ethers table their Ethernet addresses, the
// host table their addresses, dfstab the shares of their areas, the boot directories their
// links, and the mount table in each root the OS service whose /usr the client mounts.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace rkosscmd {

struct client_area {
    std::string what;  // "root", "swap", "dump"
    std::string path;  // on the server that holds it
    std::optional<std::string> server;
    bool present = false;
    std::uint64_t bytes = 0;  // the space it takes
};

// The service of a /usr a client mounts, "/export/exec/<OS>_<version>_<isa>.all/usr"; none for
// another path.
struct usr_service {
    std::string os_name, version, isa;
};
std::optional<usr_service> service_of_usr(const std::string& usr);

// An address as the boot file names spell it: eight upper-case hexadecimal digits; empty for
// no dotted address.
std::string hex_address(const std::string& address);

struct served_client {
    std::string host;
    std::optional<std::string> address;
    std::optional<std::string> ether;
    std::optional<std::string> bootparams;  // its line of the boot parameter table
    std::optional<std::string> ethers;      // its line of the ethers table
    std::vector<client_area> areas;
    std::vector<std::string> shares;      // the dfstab lines of its areas
    std::vector<std::string> boot_links;  // "/tftpboot/0A00000B -> inetboot.sun4u..."
    std::optional<std::string> usr;       // the /usr its root mounts
    std::optional<std::string> service;   // "sparc.kel4u.Tembrel_10" (platform when known)
    std::optional<std::string> os_name, version, isa, platform;
    std::vector<std::string> missing;  // what a client that boots needs and lacks
    std::string state;                 // "ready" or "incomplete"

    const client_area* area(const std::string& what) const;
};

// The host names in the boot parameter table, in its order.
std::vector<std::string> served_hosts();

// What the server holds of the client. With sizes, the space of each area is measured (a walk
// of the root).
served_client read_served_client(const std::string& host, bool sizes);

// Whether the server knows the client at all: a boot parameter line, an ethers line, or a root
// or swap at the given paths.
bool client_is_known(const std::string& host, const std::string& root, const std::string& swap);

// The client's identification settings from its root (etc/sysidcfg, etc/default/init), the root
// password left out.
nlohmann::json identification_json(const std::string& root);

nlohmann::json served_client_json(const served_client& client, bool detail);

}  // namespace rkosscmd
