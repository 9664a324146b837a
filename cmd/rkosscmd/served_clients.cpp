/*
 * Gathers what this host's tables, directories and client roots say about a diskless client, and
 * turns it into JSON. read_served_client() does the main work in a fixed order: the table lines
 * give the areas, the root area leads to the /usr and its service, and the address leads to the
 * boot links. What was not found on the way is collected as missing, and that list alone decides
 * the state. The tables are read afresh at each call and nothing is cached, so two calls may see
 * different contents.
 */
#include "served_clients.h"

#include <rkoss/boot_files.h>
#include <rkoss/client_modify.h>
#include <rkoss/host_mount.h>
#include <rkoss/oss.h>
#include <rkoss/sharing.h>
#include <rkoss/validation.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "output.h"

namespace rkosscmd {

namespace {

constexpr const char* kBootparams = "/etc/bootparams";
constexpr const char* kEthers = "/etc/ethers";

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Lines come back unchanged, leading blanks included, without blank lines and those whose first
// visible character is #. A table that cannot be opened gives no lines, the same as an empty one.
std::vector<std::string> table_lines(const char* path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        out.push_back(line);
    }
    return out;
}

// The line of a table whose field (0 or 1) is the host.
std::optional<std::string> line_of(const char* table, std::size_t field, const std::string& host) {
    // The first match wins and the name is compared exactly, with no alias or domain handling. A
    // returned line is sure to have more than `field` words, which callers may rely on.
    for (const std::string& line : table_lines(table)) {
        const std::vector<std::string> w = words_of(line);
        if (w.size() > field && w[field] == host) return line;
    }
    return std::nullopt;
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The space a tree takes, in bytes of allocated blocks; links are not followed.
std::uint64_t space_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    // st_blocks counts units of 512 bytes whatever the block size of the file system. The top
    // entry is added here because the walk below yields only what lies under it.
    std::uint64_t total = static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (!S_ISDIR(st.st_mode)) return total;
    std::error_code error;
    // An error while stepping ends the walk, and the sum so far is returned.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        struct stat entry {};
        if (::lstat(it->path().c_str(), &entry) == 0)
            total += static_cast<std::uint64_t>(entry.st_blocks) * 512;
    }
    return total;
}

// "SERVER:PATH" or "PATH".
client_area area_from(const std::string& what, const std::string& value) {
    client_area a;
    a.what = what;
    // "srv:/export/root/c1" gives server srv and path /export/root/c1. A value that begins with a
    // slash is a path as a whole, even with a colon further on.
    const std::size_t colon = value.find(':');
    if (colon != std::string::npos && value[0] != '/') {
        a.server = value.substr(0, colon);
        a.path = value.substr(colon + 1);
    } else {
        a.path = value;
    }
    return a;
}

std::string link_text(const std::filesystem::path& link) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    return link.string() + (error ? std::string() : " -> " + target.string());
}

}  // namespace

// The pointer leads into areas, so it holds only until that vector is changed. With two areas of
// one name the first is found.
const client_area* served_client::area(const std::string& what) const {
    for (const client_area& a : areas)
        if (a.what == what) return &a;
    return nullptr;
}

std::vector<std::string> served_hosts() {
    std::vector<std::string> hosts;
    for (const std::string& line : table_lines(kBootparams)) {
        const std::vector<std::string> w = words_of(line);
        // An entry named * is a wildcard and stands for no single host.
        if (!w.empty() && w[0] != "*") hosts.push_back(w[0]);
    }
    return hosts;
}

bool client_is_known(const std::string& host, const std::string& root, const std::string& swap) {
    return line_of(kBootparams, 0, host) || line_of(kEthers, 1, host) || exists(root) ||
           exists(swap);
}

// Failed lookups do not stop the reading: each leaves its field unset, and the later steps that
// need that field are skipped.
served_client read_served_client(const std::string& host, bool sizes) {
    served_client c;
    c.host = host;
    std::string address;
    if (rkoss::get_ip_address(host, &address) == 0 && !address.empty()) c.address = address;
    c.bootparams = line_of(kBootparams, 0, host);
    c.ethers = line_of(kEthers, 1, host);
    // Index 0 is sure to exist, since line_of() matched the host as the second word.
    if (c.ethers) c.ether = words_of(*c.ethers)[0];
    if (c.bootparams)
        for (const std::string& w : words_of(*c.bootparams)) {
            // "root=srv:/export/root/c1" is split at its first equals sign; words without one,
            // such as the host name, are passed over.
            const std::size_t eq = w.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = w.substr(0, eq);
            if (key == "root" || key == "swap" || key == "dump")
                c.areas.push_back(area_from(key, w.substr(eq + 1)));
        }
    // Without a root entry the default place is assumed, so that a root area exists from here on.
    // The dereference of area("root") further down depends on this.
    if (!c.area("root"))
        c.areas.insert(c.areas.begin(),
                       area_from("root", std::string(rkoss::RK_DEFAULT_CLIENT_ROOT) + "/" + host));
    for (client_area& a : c.areas) {
        a.present = exists(a.path);
        if (a.present && sizes) a.bytes = space_of(a.path);
    }
    const std::string root = c.area("root")->path;

    std::optional<std::string> usr;
    if (rkoss::get_vfstab_usr(root, &usr) == 0 && usr) {
        c.usr = usr;
        // A /usr outside the expected naming is still kept in usr, but gives no service.
        if (const std::optional<usr_service> u = service_of_usr(*usr)) {
            c.isa = u->isa;
            c.os_name = u->os_name;
            c.version = u->version;
        }
    }
    // The shares of its areas.
    for (const std::string& line : table_lines(rkoss::RK_DFSTAB)) {
        // The shared path is taken to be the last word of the line, so "share -F nfs
        // /export/root/c1" belongs to the area with exactly that path.
        const std::vector<std::string> w = words_of(line);
        if (w.empty()) continue;
        for (const client_area& a : c.areas)
            if (w.back() == a.path) c.shares.push_back(line);
    }
    // Its boot links: HEX and HEX.PLATFORM in /tftpboot, ADDRESS.* in /rplboot.
    if (c.address) {
        const std::string hex = hex_address(*c.address);
        std::error_code error;
        // With the error code given, a directory that cannot be opened makes the loop run zero
        // times instead of throwing.
        for (const auto& e : std::filesystem::directory_iterator(rkoss::RK_TFTPBOOT_DIR, error)) {
            const std::string name = e.path().filename().string();
            // An empty hex would match the start of every name, so it must be ruled out first.
            if (hex.empty() || name.compare(0, hex.size(), hex) != 0) continue;
            // After the eight digits the name must end or go on with a dot.
            if (name.size() > hex.size() && name[hex.size()] != '.') continue;
            c.boot_links.push_back(link_text(e.path()));
            // The first link with a suffix sets the platform: 0A00000B.SUN4U gives "sun4u". Later
            // ones are still listed as links but do not change it.
            if (name.size() > hex.size() + 1 && !c.platform) {
                std::string platform = name.substr(hex.size() + 1);
                for (char& ch : platform)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                c.platform = platform;
            }
        }
        for (const auto& e : std::filesystem::directory_iterator(rkoss::RK_RPLBOOT_DIR, error)) {
            const std::string name = e.path().filename().string();
            if (name.compare(0, c.address->size() + 1, *c.address + ".") == 0)
                c.boot_links.push_back(link_text(e.path()));
        }
    }
    // An unknown platform is written as "all"; OS name, version and instruction set have no such
    // substitute, so without them the service stays unset.
    if (c.os_name && c.version && c.isa)
        c.service = *c.isa + "." + c.platform.value_or("all") + "." + *c.os_name + "_" + *c.version;

    if (!c.bootparams) c.missing.push_back("boot parameters");
    if (!c.ethers) c.missing.push_back("ethers entry");
    if (!c.address) c.missing.push_back("address");
    for (const client_area& a : c.areas)
        if (!a.present) c.missing.push_back(a.what + " " + a.path);
    if (c.boot_links.empty()) c.missing.push_back("boot links");
    bool root_shared = false;
    // Each kept share line matched on its last word, so back() is never called on an empty list
    // here.
    for (const std::string& s : c.shares) root_shared = root_shared || words_of(s).back() == root;
    if (!root_shared) c.missing.push_back("share of the root");
    c.state = c.missing.empty() ? "ready" : "incomplete";
    return c;
}

nlohmann::json identification_json(const std::string& root) {
    nlohmann::json settings = nlohmann::json::object();
    std::ifstream sysidcfg(root + "/etc/sysidcfg");
    for (std::string line; std::getline(sysidcfg, line);) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || line[0] == '#') continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        if (key.empty() || key == "root_password") continue;
        std::string value = line.substr(eq + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        settings[key] = value;
    }
    std::ifstream init(root + "/etc/default/init");
    for (std::string line; std::getline(init, line);)
        if (line.rfind("TZ=", 0) == 0) {
            std::string zone = line.substr(3);
            while (!zone.empty() && (zone.back() == ' ' || zone.back() == '\t')) zone.pop_back();
            // Written after the sysidcfg settings, so it replaces a key TZ from there; of several
            // TZ lines the last one counts.
            settings["TZ"] = zone;
        }
    return settings;
}

// The short form needs only the structure. With detail, the identification files are read from the
// root during this call, so they may be newer than the rest.
nlohmann::json served_client_json(const served_client& c, bool detail) {
    // An area the client does not have becomes null, so the key is present either way.
    auto area_path = [&](const char* what) {
        const client_area* a = c.area(what);
        return a ? nlohmann::json(a->path) : nlohmann::json(nullptr);
    };
    nlohmann::json j = {{"hostName", c.host},
                        {"ipAddress", text_json(c.address)},
                        {"ethernetAddress", text_json(c.ether)},
                        {"os", text_json(c.service)},
                        {"root", area_path("root")},
                        {"swap", area_path("swap")},
                        {"dump", area_path("dump")},
                        {"state", c.state}};
    if (!detail) return j;
    nlohmann::json areas = nlohmann::json::array();
    for (const client_area& a : c.areas)
        areas.push_back({{"area", a.what},
                         {"path", a.path},
                         {"server", text_json(a.server)},
                         {"present", a.present},
                         {"bytes", a.bytes}});
    j["areas"] = areas;
    j["bootParameters"] = text_json(c.bootparams);
    j["ethers"] = text_json(c.ethers);
    j["shares"] = c.shares;
    j["bootLinks"] = c.boot_links;
    j["usr"] = text_json(c.usr);
    j["missing"] = c.missing;
    j["settings"] =
        c.area("root") ? identification_json(c.area("root")->path) : nlohmann::json::object();
    return j;
}

// Split from the right, so the OS name may itself hold underscores:
// "/export/exec/Tembrel_10_sparc.all/usr" is cut to "Tembrel_10_sparc", then to sparc, 10 and
// Tembrel.
std::optional<usr_service> service_of_usr(const std::string& usr) {
    const std::string prefix = "/export/exec/";
    if (usr.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string tree = usr.substr(prefix.size());
    tree = tree.substr(0, tree.find('/'));
    const std::string all = ".all";
    // The length test comes first because the subtraction after it would wrap for a name shorter
    // than ".all".
    if (tree.size() <= all.size() || tree.compare(tree.size() - all.size(), all.size(), all) != 0)
        return std::nullopt;
    tree.erase(tree.size() - all.size());
    const std::size_t isa = tree.rfind('_');
    // Position 0 is refused because isa - 1 would wrap and the next search would cover the whole
    // name.
    if (isa == std::string::npos || isa == 0) return std::nullopt;
    const std::size_t version = tree.rfind('_', isa - 1);
    if (version == std::string::npos || version == 0) return std::nullopt;
    return usr_service{tree.substr(0, version), tree.substr(version + 1, isa - version - 1),
                       tree.substr(isa + 1)};
}

std::string hex_address(const std::string& address) {
    const std::optional<std::uint32_t> value = rkoss::rk_dotted_address_value(address);
    if (!value) return {};
    char text[9];
    std::snprintf(text, sizeof text, "%08X", *value);
    return text;
}

}  // namespace rkosscmd
