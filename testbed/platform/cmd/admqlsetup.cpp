// admqlsetup: registers network computers with the DHCP service.
//   admqlsetup {add|del|mod} NAME CONFIG ADDRESS NETWORK
// Each registered client is one line of the tool's client table:
// address, name, configuration and network number, tab-separated.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform_paths.h"
#include "table_file.h"
#include "text.h"

using namespace testbed::platform;

namespace {

int usage() {
    std::fprintf(stderr, "Usage: admqlsetup add|del|mod name config address network\n");
    return 2;
}

}  // namespace

// The arguments are checked first, so bad input never reaches the table. After that the whole
// table is rewritten, with lines for other addresses kept as they are.
int main(int argc, char** argv) {
    if (argc != 6) return usage();
    std::string action = argv[1], name = argv[2], config = argv[3], address = argv[4],
                network = argv[5];
    if (action != "add" && action != "del" && action != "mod") return usage();
    auto a = parse_ipv4(address);
    auto n = parse_ipv4(network);
    if (!a) {
        std::fprintf(stderr, "admqlsetup: %s: invalid client address\n", address.c_str());
        return 1;
    }
    if (!n || (*n & ~*a) != 0) {
        std::fprintf(stderr, "admqlsetup: %s: invalid network number for %s\n", network.c_str(),
                     address.c_str());
        return 1;
    }
    if (name.empty() || config.empty()) return usage();
    try {
        make_dirs("/var/opt/KELWqlse");
        // Taken before the read and held until the block ends, so the read and the write back act
        // as one step.
        TableLock lock(kQlsetupTable);
        std::vector<std::string> kept;
        bool found = false;
        for (const auto& line : read_lines(kQlsetupTable)) {
            auto f = split_fields(line, '\t');
            // The address alone identifies a client; for del and mod, the name and configuration
            // given are not compared.
            if (!f.empty() && f[0] == format_ipv4(*a)) {
                found = true;
                continue;
            }
            kept.push_back(line);
        }
        if (action == "add" && found) {
            std::fprintf(stderr, "admqlsetup: %s: client already registered\n", address.c_str());
            return 1;
        }
        if (action != "add" && !found) {
            std::fprintf(stderr, "admqlsetup: %s: client not registered\n", address.c_str());
            return 1;
        }
        // For mod the old line was left out above, so the new one replaces it at the end of the
        // table.
        if (action != "del")
            kept.push_back(format_ipv4(*a) + "\t" + name + "\t" + config + "\t" + format_ipv4(*n));
        write_lines(kQlsetupTable, kept);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "admqlsetup: %s\n", e.what());
        return 1;
    }
}
