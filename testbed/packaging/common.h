// What pkgadd, pkgrm and pkginfo share: the root option, instance patterns and
// the package tools' log in a root.
#pragma once

#include <fnmatch.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "../vorn/engine/files.h"
#include "../vorn/engine/package.h"

namespace packaging {

// The root directory of a -R option: "" for the machine's own root.
inline std::optional<std::string> root_option(const std::string& value) {
    if (value.empty() || value == "/") return std::string();
    if (value[0] != '/') return std::nullopt;
    std::string root = value;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// Whether an instance name or pattern selects an instance. "KELWcsu.*" stands
// for every instance of KELWcsu, the first one (named KELWcsu) included.
inline bool instance_matches(const std::string& pattern, const std::string& instance) {
    if (pattern == instance || ::fnmatch(pattern.c_str(), instance.c_str(), 0) == 0) return true;
    return pattern.size() > 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
           pattern.compare(0, pattern.size() - 2, instance) == 0;
}

// Installed instances that a name or pattern selects.
inline std::vector<vorn::InstalledPackage> select_instances(const vorn::PackageDb& db,
                                                            const std::string& pattern) {
    std::vector<vorn::InstalledPackage> out;
    for (auto& p : db.installed())
        if (instance_matches(pattern, p.instance)) out.push_back(std::move(p));
    return out;
}

// Appends one line to <root>/var/sadm/install/logs/<name>. A root without a
// package database gets none for the sake of a log line; a root whose log
// cannot be written loses only the line.
inline void append_log(const std::string& root, const std::string& name, const std::string& line) {
    if (!vorn::is_directory(root + "/var/sadm/install")) return;
    std::string dir = root + "/var/sadm/install/logs";
    try {
        vorn::make_directories(dir, 0755);
    } catch (...) {
        return;
    }
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "a");
    if (!f) return;
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(f, "%s %s\n", stamp, line.c_str());
    std::fclose(f);
}

// An administration file named on the command line: a path, or a name in the
// root's admin directory.
inline std::string admin_path(const std::string& root, const std::string& name) {
    if (name.find('/') != std::string::npos || vorn::stat_path(name)) return name;
    return root + "/var/sadm/install/admin/" + name;
}

// The defaults when no administration file is given: the root's
// var/sadm/install/admin/default, else the platform's own defaults.
inline vorn::Admin default_admin(const std::string& root) {
    std::string path = root + "/var/sadm/install/admin/default";
    if (vorn::stat_path(path)) return vorn::read_admin(path);
    vorn::Admin a;
    a.settings = {{"mail", ""},        {"instance", "unique"}, {"partial", "ask"},
                  {"runlevel", "ask"}, {"idepend", "ask"},     {"rdepend", "ask"},
                  {"space", "ask"},    {"setuid", "ask"},      {"conflict", "ask"},
                  {"action", "ask"},   {"basedir", "default"}};
    return a;
}

}  // namespace packaging
