// The reading of one process's records from the process table: whatever the stat and cmdline
// records hold, the short name and the argument list stay within what the platform shows, the
// argument list is one line of blank-joined words, and only a defunct process shows its name
// in place of its arguments.
//
// Input: two bytes giving the length of the stat record (little-endian, taken modulo what is
// left), the stat record, then the cmdline record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/proc_table.h"

using namespace rkoss::platform;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t rest = size - 2;
    const std::size_t stat_size = (static_cast<std::size_t>(data[0]) | data[1] << 8) % (rest + 1);
    const std::string stat(reinterpret_cast<const char*>(data + 2), stat_size);
    const std::string cmdline(reinterpret_cast<const char*>(data + 2 + stat_size),
                              rest - stat_size);

    process_info p;
    const bool read = process_from_records(stat, cmdline, &p);
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    const bool readable = open != std::string::npos && close != std::string::npos && close > open &&
                          close + 2 < stat.size();
    check(read == readable);
    if (!read) return 0;
    check(p.name.size() <= kProcessNameMax);
    check(stat.compare(open + 1, p.name.size(), p.name) == 0);
    check(p.defunct == (stat[close + 2] == 'Z' || stat[close + 2] == 'X'));
    if (p.args_from_name) {
        check(p.defunct && p.args == p.name);
        return 0;
    }
    check(p.args.size() <= kProcessArgsMax);
    check(p.args.find('\0') == std::string::npos);
    // The start of the argument list, its separators shown as blanks.
    for (std::size_t i = 0; i < p.args.size(); ++i)
        check(p.args[i] == (cmdline[i] == '\0' ? ' ' : cmdline[i]));
    return 0;
}
