/*
 * Answers questions about mounted file systems from a table file with one mount per line and
 * tab-separated fields. The second field is the mount point and the third the type; lines without
 * the needed fields are skipped. Fields are views into the current line, so whatever outlives it
 * is copied.
 */
#include "platform/mount_table.h"

#include <fstream>
#include <new>

namespace rkoss::platform {

namespace {

// Whether the mount point is the path or one of its ancestors, compared by whole components.
bool covers(std::string_view mount_point, std::string_view path) {
    // The root needs its own case: the test below would look for a "/" at index 1, where "/usr"
    // has "u".
    if (mount_point == "/") return !path.empty() && path.front() == '/';
    if (!path.starts_with(mount_point)) return false;
    // "/export" covers "/export" and "/export/exec" but not "/exports".
    return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

// The n-th tab-separated field of the line (from 0), or null.
std::optional<std::string_view> field(std::string_view line, int n) {
    for (; n > 0; --n) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return std::nullopt;
        line.remove_prefix(tab + 1);
    }
    // On the last field find gives npos, and substr then takes the rest of the line.
    return line.substr(0, line.find('\t'));
}

}  // namespace

// The longest covering mount point wins: with "/" and "/export" mounted, "/export/exec" gets the
// type of "/export" (7 characters against 1). Paths are compared as text; links are not resolved.
std::optional<std::string> file_system_type(std::string_view path, const char* table) {
    try {
        std::ifstream in(table);
        if (!in) return std::nullopt;
        std::optional<std::string> type;
        std::size_t best = 0;
        std::string line;
        while (std::getline(in, line)) {
            std::optional<std::string_view> mount_point = field(line, 1);
            const std::optional<std::string_view> fs_type = field(line, 2);
            if (!mount_point || !fs_type || mount_point->empty()) continue;
            // A trailing "/" would make covers fail for paths below the mount point. The root
            // keeps its only character.
            while (mount_point->size() > 1 && mount_point->back() == '/')
                mount_point->remove_suffix(1);
            if (!covers(*mount_point, path)) continue;
            // ">=": a later mount on the same point hides the earlier one.
            if (!type || mount_point->size() >= best) {
                best = mount_point->size();
                type = std::string(*fs_type);
            }
        }
        return type;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::string>> mount_points(const char* table) {
    try {
        std::ifstream in(table);
        if (!in) return std::nullopt;
        std::vector<std::string> points;
        std::string line;
        while (std::getline(in, line)) {
            std::optional<std::string_view> mount_point = field(line, 1);
            if (!mount_point || mount_point->empty()) continue;
            while (mount_point->size() > 1 && mount_point->back() == '/')
                mount_point->remove_suffix(1);
            points.emplace_back(*mount_point);
        }
        // A read error gives no value, so that a partial list is not taken for the whole table.
        if (in.bad()) return std::nullopt;
        return points;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// More than 1 means mounts stacked on the same point. 0 also stands for a table that could not be
// read.
int mounts_at(std::string_view mount_point, const char* table) {
    while (mount_point.size() > 1 && mount_point.back() == '/') mount_point.remove_suffix(1);
    const std::optional<std::vector<std::string>> points = mount_points(table);
    if (!points) return 0;
    int count = 0;
    for (const std::string& point : *points)
        if (point == mount_point) ++count;
    return count;
}

}  // namespace rkoss::platform
