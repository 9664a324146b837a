// Walking a path one component at a time, as the resolvers of client paths do.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace rkoss::path_walk {

// The path's components (empty ones left out) put before or after those still to be walked.
inline void push_components(std::string_view path, std::deque<std::string>* pending, bool front) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > i) parts.emplace_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    pending->insert(front ? pending->begin() : pending->end(), parts.begin(), parts.end());
}

// A link's target, however long: 0, or the error number.
inline int read_link(const std::string& path, std::string* target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            *target = std::move(buffer);
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace rkoss::path_walk
