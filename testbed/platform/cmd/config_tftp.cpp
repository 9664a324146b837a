// config_tftp: the server's boot configuration of a diskless client.
//   add HOST ETHER PLATFORM   record the client; enter it in /etc/ethers (for
//                             in.rarpd) and /etc/bootparams (for rpc.bootparamd)
//   modify HOST               take the client's root, swap and dump from its
//                             configured root and rewrite its boot parameters
//   delete HOST               remove all of it
// The record of each client is a file of NAME=VALUE lines named after it.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform_paths.h"
#include "table_file.h"
#include "text.h"

using namespace testbed::platform;

namespace {

int usage() {
    std::fprintf(stderr,
                 "Usage: config_tftp add host ethernet_address platform\n"
                 "       config_tftp modify host\n"
                 "       config_tftp delete host\n");
    return 2;
}

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool valid_host(const std::string& host) {
    if (host.empty() || host.size() > 255 || !std::isalnum(static_cast<unsigned char>(host[0])))
        return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
            return false;
    return true;
}

// Six colon-separated hexadecimal bytes, written the way /etc/ethers has them.
std::optional<std::string> canonical_ether(const std::string& text) {
    auto parts = split_fields(text, ':');
    if (parts.size() != 6) return std::nullopt;
    std::vector<std::string> out;
    for (auto& p : parts) {
        if (p.empty() || p.size() > 2) return std::nullopt;
        for (char c : p)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        unsigned value = static_cast<unsigned>(std::stoul(p, nullptr, 16));
        char hex[4];
        std::snprintf(hex, sizeof hex, "%x", value);
        out.push_back(hex);
    }
    return join(out, ":");
}

std::optional<std::string> address_of(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
                sizeof text);
    ::freeaddrinfo(found);
    return std::string(text);
}

std::string server_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

std::string domain_name() {
    char name[256] = {};
    if (::getdomainname(name, sizeof name - 1) != 0) return "";
    std::string domain = name;
    return domain == "(none)" ? "" : domain;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

using Record = std::map<std::string, std::string>;

std::string record_path(const std::string& host) {
    return std::string(kConfigTftpRecords) + "/" + host;
}

std::optional<Record> read_record(const std::string& host) {
    if (!exists(record_path(host))) return std::nullopt;
    Record r;
    for (const auto& line : read_lines(record_path(host))) {
        auto eq = line.find('=');
        if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return r;
}

void write_record(const Record& r) {
    std::vector<std::string> lines;
    for (const auto& [k, v] : r) lines.push_back(k + "=" + v);
    write_lines(record_path(r.at("host")), lines);
}

// Whether word `column` of the line (words end at blanks and tabs) equals the value; looked at
// in place, so a table costs one pass however long it is.
bool field_equals(const std::string& line, size_t column, const std::string& value) {
    size_t at = 0;
    for (size_t i = 0;; ++i) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos) return false;
        size_t end = line.find_first_of(" \t", at);
        if (end == std::string::npos) end = line.size();
        if (i == column) return line.compare(at, end - at, value) == 0;
        at = end;
    }
}

// A field of a table's lines and the value that marks a line as the client's.
struct Mark {
    size_t column;
    std::string value;
};

// Rewrites a table in one pass without the lines any mark names (comments stay), then appends
// the new line (when given).
void replace_line(const std::string& table, const std::vector<Mark>& marks,
                  const std::optional<std::string>& line) {
    TableLock lock(table);
    std::vector<std::string> kept;
    for (auto& l : read_lines(table)) {
        bool marked = false;
        if (!l.empty() && l[0] != '#')
            for (const auto& m : marks) marked = marked || field_equals(l, m.column, m.value);
        if (!marked) kept.push_back(std::move(l));
    }
    if (line) kept.push_back(*line);
    write_lines(table, kept);
}

// Where the client's areas live: its configured mount table when the root
// has one, else the server's default locations.
void locate_areas(Record& r) {
    const std::string& host = r["host"];
    std::string server = server_name();
    std::string root = "/export/root/" + host;
    r["root"] = server + ":" + root;
    r["swap"] = server + ":/export/swap/" + host;
    r.erase("dump");
    for (const auto& line : read_lines(root + "/etc/vfstab")) {
        auto w = split_words(line);
        if (w.size() < 4 || line[0] == '#' || w[3] != "nfs") continue;
        if (w[2] == "/") r["root"] = w[0];
        if (w[2] == "/dev/swap") r["swap"] = w[0];
        if (w[2] == "/dev/dump") r["dump"] = w[0];
    }
    if (!r.count("dump") && exists("/export/dump/" + host))
        r["dump"] = server + ":/export/dump/" + host;
}

void write_bootparams(const Record& r) {
    std::string line = r.at("host") + "\troot=" + r.at("root") + " swap=" + r.at("swap");
    if (r.count("dump")) line += " dump=" + r.at("dump");
    if (std::string domain = domain_name(); !domain.empty()) line += " domain=" + domain;
    replace_line(kBootparams, {{0, r.at("host")}}, line);
}

int add(const std::string& host, const std::string& ether_text, const std::string& platform) {
    auto ether = canonical_ether(ether_text);
    if (!ether) throw Error(ether_text + ": invalid Ethernet address");
    if (!valid_host(platform)) throw Error(platform + ": invalid platform name");
    auto address = address_of(host);
    if (!address) throw Error(host + ": unknown host");
    auto parsed = parse_ipv4(*address);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", parsed ? *parsed : 0U);
    make_dirs(kConfigTftpRecords);
    Record r{{"host", host},
             {"ether", *ether},
             {"platform", platform},
             {"address", *address},
             {"bootfile", hex}};
    locate_areas(r);
    // A client keeps one Ethernet address; a replaced card replaces the line.
    replace_line(kEthers, {{1, host}, {0, *ether}}, *ether + "\t" + host);
    write_bootparams(r);
    write_record(r);
    return 0;
}

int modify(const std::string& host) {
    auto r = read_record(host);
    if (!r) throw Error(host + ": no such client");
    locate_areas(*r);
    write_bootparams(*r);
    write_record(*r);
    return 0;
}

int remove(const std::string& host) {
    // Stray lines of an unknown client go as well; the caller still hears
    // that there was no such client.
    bool known = read_record(host).has_value();
    replace_line(kEthers, {{1, host}}, std::nullopt);
    replace_line(kBootparams, {{0, host}}, std::nullopt);
    if (!known) throw Error(host + ": no such client");
    if (::unlink(record_path(host).c_str()) != 0)
        throw Error(record_path(host) + ": " + system_error_text(errno));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string action = argv[1], host = argv[2];
    if (!valid_host(host)) {
        std::fprintf(stderr, "config_tftp: %s: invalid host name\n", host.c_str());
        return 1;
    }
    try {
        if (action == "add" && argc == 5) return add(host, argv[3], argv[4]);
        if (action == "modify" && argc == 3) return modify(host);
        if (action == "delete" && argc == 3) return remove(host);
        return usage();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "config_tftp: %s\n", e.what());
        return 1;
    }
}
