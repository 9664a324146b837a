// The platform's table of current shares, /etc/dfs/sharetab: one line per
// shared path, tab-separated: path, resource, type, options, description.
#pragma once

#include <string>
#include <vector>

namespace testbed::platform {

struct ShareEntry {
    std::string path;
    std::string resource;
    std::string fstype;
    std::string options;
    std::string description;
};

std::vector<ShareEntry> read_sharetab(const std::string& path);
void write_sharetab(const std::string& path, const std::vector<ShareEntry>& entries);

}  // namespace testbed::platform
