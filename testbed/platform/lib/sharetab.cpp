/*
 * Converts between the lines of the share table and ShareEntry records, leaving the file access to
 * read_lines and write_lines. Comments and lines with fewer than four fields are dropped on
 * reading, so they do not survive a read followed by a write.
 */
#include "sharetab.h"

#include "table_file.h"
#include "text.h"

namespace testbed::platform {

std::vector<ShareEntry> read_sharetab(const std::string& path) {
    std::vector<ShareEntry> entries;
    for (const auto& line : read_lines(path)) {
        if (line.empty() || line[0] == '#') continue;
        auto fields = split_fields(line, '\t');
        if (fields.size() < 4) continue;
        // A line without a description gets an empty one, and fields after the fifth are cut off.
        fields.resize(5);
        entries.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    return entries;
}

void write_sharetab(const std::string& path, const std::vector<ShareEntry>& entries) {
    std::vector<std::string> lines;
    for (const auto& e : entries)
        lines.push_back(e.path + "\t" + e.resource + "\t" + e.fstype + "\t" + e.options + "\t" +
                        e.description);
    write_lines(path, lines, 0444);
}

}  // namespace testbed::platform
