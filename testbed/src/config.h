// The simulated server's identity: host name, secure-RPC domain, interfaces and host table.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testbed {

struct Interface {
    std::string name;                  // net0, or net0:1 for a logical interface on net0
    std::string address;               // dotted decimal
    int prefix = 24;                   // netmask length
    std::vector<std::string> names;    // host names for the address, the first is canonical
    std::optional<std::string> ether;  // hardware address of a physical interface
    bool logical() const { return name.find(':') != std::string::npos; }
    std::string device() const { return name.substr(0, name.find(':')); }
};

struct Host {
    std::string name;
    std::string address;
    std::vector<std::string> aliases;
};

struct Config {
    std::string hostname;
    std::string domain;
    std::vector<Interface> interfaces;
    std::vector<Host> hosts;
};

// The built-in server: osserver on 10.0.0.1/24 and osserver-b on 192.168.5.1/24.
Config default_config();

// Reads configuration lines into cfg; "source" names the origin in error messages.
// An "interface" line in a file replaces the built-in interfaces (the first time), a
// "host" line in a file replaces the built-in hosts likewise.
void parse_config(Config& cfg, const std::string& text, const std::string& source);

// Command-line forms: NAME=ADDR/PREFIX[,HOSTNAME...] and NAME=ADDR[,ALIAS...].
Interface parse_interface_option(const std::string& spec);
Host parse_host_option(const std::string& spec);

// Checks names, addresses, prefixes and that every logical interface has its device.
void validate(const Config& cfg);

std::string render_config(const Config& cfg);
std::string render_hosts(const Config& cfg);
std::string render_netmasks(const Config& cfg);

// Hardware address of a physical interface: the configured one or 02:00 and its address.
std::string ether_of(const Interface& itf);
std::string netmask_of(int prefix);
std::string network_of(const std::string& address, int prefix);

}  // namespace testbed
