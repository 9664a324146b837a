// Helpers of the system tests of the server's network services: the platform's control command,
// shares made by hand, and the current shares.
#pragma once

#include <testbed/testbed.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace server_test {

// Runs platform-ctl with the arguments (not recorded in the journal); throws when it fails.
inline std::string platform_ctl(const std::string& arguments) {
    const testbed::Result r = testbed::sh("/usr/local/sbin/platform-ctl " + arguments);
    if (r.status != 0) throw testbed::Error("platform-ctl " + arguments + ": " + r.output);
    return r.output;
}

// A share made as an administrator would make it (not recorded in the journal).
inline void share_by_hand(const std::string& options, const std::string& path) {
    const testbed::Result r = testbed::sh("/usr/sbin/share -F nfs -o " + options + " " + path);
    if (r.status != 0 || !r.output.empty()) throw testbed::Error("share " + path + ": " + r.output);
}

// The current shares as "path options", sorted.
inline std::vector<std::string> current_shares() {
    std::vector<std::string> out;
    const std::string listing = testbed::sh("/usr/sbin/share").output;
    std::size_t pos = 0;
    while (pos < listing.size()) {
        std::size_t end = listing.find('\n', pos);
        if (end == std::string::npos) end = listing.size();
        char resource[512], path[512], options[512];
        if (std::sscanf(listing.substr(pos, end - pos).c_str(), "%511s %511s %511s", resource, path,
                        options) == 3)
            out.push_back(std::string(path) + " " + options);
        pos = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace server_test
