/*
 * Path handling on plain text, plus strict parsing of numbers and IPv4 addresses. The ancestor
 * tests compare characters only, so both paths should first go through normalize_path or
 * resolve_path. Of the path functions, resolve_path is the one that looks at the file system for
 * links.
 */
#include "text.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace testbed::platform {

std::string normalize_path(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        std::string base = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
        absolute = base + "/" + absolute;
    }
    std::vector<std::string> parts;
    for (auto& word : split_words(absolute, "/")) {
        if (word == ".") continue;
        if (word == "..") {
            // A ".." at the root is ignored, so "/../a" becomes "/a", while "/a/b/../c" becomes
            // "/a/c".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(word);
    }
    std::string normalized(1, '/');
    normalized.append(join(parts, "/"));
    return normalized;
}

std::string resolve_path(const std::string& path) {
    char buffer[PATH_MAX];
    // realpath fails when a component is missing; the fallback then leaves links in the existing
    // part unresolved.
    if (::realpath(path.c_str(), buffer)) return buffer;
    return normalize_path(path);
}

bool is_proper_ancestor(const std::string& ancestor, const std::string& path) {
    if (ancestor == path) return false;
    // The root already ends in the slash that the general test below looks for after the prefix.
    // That test makes "/usr" an ancestor of "/usr/lib" but not of "/usrlocal".
    if (ancestor == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > ancestor.size() && path.compare(0, ancestor.size(), ancestor) == 0 &&
           path[ancestor.size()] == '/';
}

bool path_within(const std::string& path, const std::string& prefix) {
    return path == prefix || is_proper_ancestor(prefix, path);
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<unsigned long long> parse_number(std::string_view text) {
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop cannot
    // overflow.
    if (text.empty() || text.size() > 19) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

std::optional<unsigned> parse_ipv4(const std::string& text) {
    auto parts = split_fields(text, '.');
    if (parts.size() != 4) return std::nullopt;
    unsigned address = 0;
    for (auto& part : parts) {
        auto n = parse_number(part);
        if (!n || *n > 255 || part.size() > 3) return std::nullopt;
        address = (address << 8) | static_cast<unsigned>(*n);
    }
    return address;
}

std::string format_ipv4(unsigned address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::string system_error_text(int error) {
    return std::strerror(error);
}

}  // namespace testbed::platform
