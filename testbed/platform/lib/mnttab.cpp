/*
 * Turns the mount table into entries and back, and finds the entry that holds a path. A caller
 * that changes the table reads all entries, edits the vector and writes it back whole, so lines
 * the reader skips do not survive a rewrite. No function here takes a lock; that is left to the
 * caller.
 */
#include "mnttab.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>

#include "table_file.h"
#include "text.h"

namespace testbed::platform {

std::vector<MountEntry> read_mnttab(const std::string& path) {
    std::vector<MountEntry> entries;
    for (const auto& line : read_lines(path)) {
        if (line.empty() || line[0] == '#') continue;
        auto fields = split_fields(line, '\t');
        if (fields.size() < 3) continue;
        // Options and time may be missing: a line with three fields gets two empty strings, and
        // fields past the fifth are dropped.
        fields.resize(5);
        entries.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    return entries;
}

std::string format_mount_entry(const MountEntry& e) {
    return e.special + "\t" + e.mount_point + "\t" + e.fstype + "\t" + e.options + "\t" + e.time;
}

void write_mnttab(const std::string& path, const std::vector<MountEntry>& entries) {
    std::vector<std::string> lines;
    for (const auto& e : entries) lines.push_back(format_mount_entry(e));
    write_lines(path, lines, 0444);
}

std::optional<MountEntry> mount_entry_of(const std::vector<MountEntry>& entries,
                                         const std::string& resolved_path) {
    const MountEntry* best = nullptr;
    for (const auto& e : entries) {
        if (!path_within(resolved_path, e.mount_point)) continue;
        // With > in place of >=, an older mount hidden under a newer one at the same point would
        // win.
        if (!best || e.mount_point.size() >= best->mount_point.size()) best = &e;
    }
    if (!best) return std::nullopt;
    return *best;
}

std::string device_option(const std::string& mount_point) {
    struct stat st {};
    if (::stat(mount_point.c_str(), &st) != 0) return "dev=0";
    // The platform packs the major number above 18 bits of minor number.
    unsigned long long packed =
        (static_cast<unsigned long long>(major(st.st_dev)) << 18) | (minor(st.st_dev) & 0x3ffff);
    char text[32];
    // For major 1 and minor 2, packed is 0x40000 | 2 and the text is dev=40002. The mask above
    // keeps a large minor number out of the major bits.
    std::snprintf(text, sizeof text, "dev=%llx", packed);
    return text;
}

}  // namespace testbed::platform
