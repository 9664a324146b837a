/*
 * Builds, checks and renders the description of a sandbox's host name, domain, interfaces and
 * other hosts. parse_config changes a Config that already has content, such as the one from
 * default_config, while the option parsers return single entries made by the same helpers as the
 * file's lines. validate checks the rules that need the whole Config, such as duplicate names. The
 * render functions do not check again: they need addresses that have passed the parsers.
 * render_config writes the syntax that parse_config reads.
 */
#include "config.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cctype>
#include <cstdio>
#include <set>

#include "common.h"

namespace testbed {

Config default_config() {
    Config cfg;
    cfg.hostname = "osserver";
    cfg.domain = "testbed.example";
    cfg.interfaces.push_back({"net0", "10.0.0.1", 24, {"osserver"}, std::nullopt});
    cfg.interfaces.push_back(
        {"net1", "192.168.5.1", 24, {"osserver-b", "loghost", "mailhost"}, std::nullopt});
    cfg.hosts.push_back({"client1", "10.0.0.11", {}});
    cfg.hosts.push_back({"client2", "10.0.0.12", {}});
    cfg.hosts.push_back({"client3", "192.168.5.13", {}});
    return cfg;
}

namespace {

void parse_address(const std::string& text, std::string& address, int& prefix,
                   const std::string& where) {
    auto slash = text.find('/');
    // Without a slash, find gives npos, so substr takes the whole text and the prefix stays 24.
    address = text.substr(0, slash);
    prefix = 24;
    if (slash != std::string::npos) prefix = parse_int(text.substr(slash + 1), "netmask length");
    in_addr a;
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1) fail(where + ": bad address " + address);
    if (prefix < 1 || prefix > 32) fail(where + ": bad netmask length in " + text);
}

Interface make_interface(const std::vector<std::string>& words, const std::string& where) {
    if (words.size() < 2) fail(where + ": interface needs a name and an address");
    Interface itf;
    itf.name = words[0];
    parse_address(words[1], itf.address, itf.prefix, where);
    // Words after the address are host names for it; there may be none.
    itf.names.assign(words.begin() + 2, words.end());
    return itf;
}

Host make_host(const std::vector<std::string>& words, const std::string& where) {
    if (words.size() < 2) fail(where + ": host needs a name and an address");
    Host h;
    h.name = words[0];
    h.address = words[1];
    in_addr a;
    in6_addr a6;
    // A host may have an IPv4 or an IPv6 address, whereas parse_address accepts only IPv4 for
    // interfaces.
    if (::inet_pton(AF_INET, h.address.c_str(), &a) != 1 &&
        ::inet_pton(AF_INET6, h.address.c_str(), &a6) != 1)
        fail(where + ": bad address " + h.address);
    h.aliases.assign(words.begin() + 2, words.end());
    return h;
}

bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    // The cast is needed because isalnum is undefined for negative char values. A colon is not
    // accepted, which is why validate cuts off the suffix of a logical interface before calling
    // this.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'))
            return false;
    return true;
}

}  // namespace

// Applies the text line by line and throws at the first line it cannot read, naming source and
// line number. Changes from earlier lines stay in cfg at that point.
void parse_config(Config& cfg, const std::string& text, const std::string& source) {
    bool replaced_interfaces = false;
    bool replaced_hosts = false;
    int lineno = 0;
    for (const auto& raw : split(text, '\n')) {
        ++lineno;
        // A "#" starts a comment anywhere in a line; without one, npos makes substr keep the whole
        // line.
        std::string line = raw.substr(0, raw.find('#'));
        auto words = split_words(line);
        if (words.empty()) continue;
        std::string where = source + ":" + std::to_string(lineno);
        std::string key = words[0];
        std::vector<std::string> rest(words.begin() + 1, words.end());
        if (key == "hostname" && rest.size() == 1) {
            cfg.hostname = rest[0];
        } else if (key == "domain" && rest.size() == 1) {
            cfg.domain = rest[0];
        } else if (key == "interface") {
            // The first interface line discards the interfaces cfg came with and later ones add to
            // the new list. Hosts follow the same rule on their own, so a text with only host
            // lines keeps the existing interfaces. The flags are local, so a second call replaces
            // the lists again.
            if (!replaced_interfaces) cfg.interfaces.clear();
            replaced_interfaces = true;
            cfg.interfaces.push_back(make_interface(rest, where));
        } else if (key == "host") {
            if (!replaced_hosts) cfg.hosts.clear();
            replaced_hosts = true;
            cfg.hosts.push_back(make_host(rest, where));
        } else if (key == "ether" && rest.size() == 2) {
            bool found = false;
            // The search covers the interfaces known so far, so an ether line must come after the
            // interface line it refers to.
            for (auto& itf : cfg.interfaces)
                if (itf.name == rest[0]) {
                    itf.ether = rest[1];
                    found = true;
                }
            if (!found) fail(where + ": ether for unknown interface " + rest[0]);
        } else {
            fail(where + ": cannot read \"" + trim(line) + "\"");
        }
    }
}

Interface parse_interface_option(const std::string& spec) {
    auto eq = spec.find('=');
    if (eq == std::string::npos)
        fail("--if " + spec + ": expected NAME=ADDRESS/PREFIX[,HOSTNAME...]");
    std::vector<std::string> words{spec.substr(0, eq)};
    for (auto& part : split(spec.substr(eq + 1), ','))
        if (!part.empty()) words.push_back(part);
    return make_interface(words, "--if " + spec);
}

Host parse_host_option(const std::string& spec) {
    auto eq = spec.find('=');
    if (eq == std::string::npos) fail("--host " + spec + ": expected NAME=ADDRESS[,ALIAS...]");
    std::vector<std::string> words{spec.substr(0, eq)};
    for (auto& part : split(spec.substr(eq + 1), ','))
        if (!part.empty()) words.push_back(part);
    return make_host(words, "--host " + spec);
}

// Throws at the first rule broken and changes nothing. Addresses are not looked at here, since the
// parsers have checked them.
void validate(const Config& cfg) {
    if (!valid_name(cfg.hostname) || cfg.hostname.size() > 64)
        fail("bad host name: " + cfg.hostname);
    if (!valid_name(cfg.domain) || cfg.domain.size() > 64) fail("bad domain name: " + cfg.domain);
    std::set<std::string> seen;
    std::set<std::string> devices;
    for (const auto& itf : cfg.interfaces) {
        // IFNAMSIZ counts the terminating NUL, so the longest name accepted is one character
        // shorter. The suffix of a logical interface counts too.
        if (itf.name.size() >= IFNAMSIZ) fail("interface name too long: " + itf.name);
        // Only the part before the colon is checked: "net0:1" is tested as "net0".
        if (!valid_name(itf.name.substr(0, itf.name.find(':'))))
            fail("bad interface name: " + itf.name);
        if (itf.device() == "lo" || itf.device() == "lo0")
            fail("the loopback lo0 is set up by the testbed itself: " + itf.name);
        if (!seen.insert(itf.name).second) fail("interface given twice: " + itf.name);
        if (!itf.logical()) devices.insert(itf.name);
        for (const auto& n : itf.names)
            if (!valid_name(n)) fail("bad host name " + n + " for " + itf.name);
        if (itf.ether) {
            unsigned b[6];
            char extra;
            // The final %c detects trailing text: six conversions mean the address ended after its
            // sixth part, seven mean something followed. A logical interface may not have a
            // hardware address of its own.
            if (itf.logical() || std::sscanf(itf.ether->c_str(), "%x:%x:%x:%x:%x:%x%c", &b[0],
                                             &b[1], &b[2], &b[3], &b[4], &b[5], &extra) != 6)
                fail("bad hardware address for " + itf.name + ": " + *itf.ether);
        }
    }
    // This needs a second pass because a logical interface may be listed before the device it
    // belongs to.
    for (const auto& itf : cfg.interfaces)
        if (itf.logical() && !devices.count(itf.device()))
            fail("logical interface " + itf.name + " needs the interface " + itf.device());
    for (const auto& h : cfg.hosts) {
        if (!valid_name(h.name)) fail("bad host name: " + h.name);
        for (const auto& a : h.aliases)
            if (!valid_name(a)) fail("bad alias " + a + " of " + h.name);
    }
}

std::string netmask_of(int prefix) {
    // A shift by 32 is undefined for a 32-bit value, so prefix 0 is handled apart. Prefix 24
    // shifts by 8 and gives 0xffffff00, or 255.255.255.0.
    uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
    in_addr a{htonl(mask)};
    char buf[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::string network_of(const std::string& address, int prefix) {
    in_addr a;
    ::inet_pton(AF_INET, address.c_str(), &a);
    uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
    a.s_addr = htonl(ntohl(a.s_addr) & mask);
    char buf[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::string ether_of(const Interface& itf) {
    if (itf.ether) return *itf.ether;
    in_addr a;
    ::inet_pton(AF_INET, itf.address.c_str(), &a);
    // s_addr is in network byte order, so b[0] is the first part of the dotted address on every
    // machine.
    auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
    char buf[32];
    // The leading 02 marks a locally administered unicast address, outside the ranges assigned to
    // vendors.
    std::snprintf(buf, sizeof buf, "02:00:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3]);
    return buf;
}

std::string render_config(const Config& cfg) {
    std::string out = "hostname " + cfg.hostname + "\ndomain " + cfg.domain + "\n";
    for (const auto& itf : cfg.interfaces) {
        out += "interface " + itf.name + " " + itf.address + "/" + std::to_string(itf.prefix);
        for (const auto& n : itf.names) out += " " + n;
        out += "\n";
    }
    // These lines come after all interface lines because parse_config looks up the name among
    // those already read. Derived addresses are written out too; logical interfaces are left out
    // because validate refuses an ether for them.
    for (const auto& itf : cfg.interfaces)
        if (!itf.logical()) out += "ether " + itf.name + " " + ether_of(itf) + "\n";
    for (const auto& h : cfg.hosts) {
        out += "host " + h.name + " " + h.address;
        for (const auto& a : h.aliases) out += " " + a;
        out += "\n";
    }
    return out;
}

std::string render_hosts(const Config& cfg) {
    std::string out = "#\n# Internet host table of " + cfg.hostname +
                      "\n#\n127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n";
    for (const auto& itf : cfg.interfaces) {
        // A host table line needs at least one name, so an interface without names is left out.
        if (itf.names.empty()) continue;
        out += itf.address + "\t";
        for (size_t i = 0; i < itf.names.size(); ++i) out += (i ? " " : "") + itf.names[i];
        out += "\n";
    }
    for (const auto& h : cfg.hosts) {
        out += h.address + "\t" + h.name;
        for (const auto& a : h.aliases) out += " " + a;
        out += "\n";
    }
    return out;
}

std::string render_netmasks(const Config& cfg) {
    std::string out = "#\n# Network masks of the networks the server is on\n#\n";
    std::set<std::string> seen;
    for (const auto& itf : cfg.interfaces) {
        std::string net = network_of(itf.address, itf.prefix);
        if (seen.insert(net).second) out += net + "\t" + netmask_of(itf.prefix) + "\n";
    }
    return out;
}

}  // namespace testbed
