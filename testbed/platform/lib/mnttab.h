// The platform's table of mounted file systems, /etc/mnttab: one line per
// mount, tab-separated: special, mount point, type, options, mount time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testbed::platform {

struct MountEntry {
    std::string special;
    std::string mount_point;
    std::string fstype;
    std::string options;
    std::string time;
};

std::vector<MountEntry> read_mnttab(const std::string& path);
void write_mnttab(const std::string& path, const std::vector<MountEntry>& entries);
std::string format_mount_entry(const MountEntry& entry);

// The entry of the file system that holds the path: the one with the
// longest mount point that is the path or one of its ancestors; the latest
// such entry when several share a mount point.
std::optional<MountEntry> mount_entry_of(const std::vector<MountEntry>& entries,
                                         const std::string& resolved_path);

// The "dev=" option text for a mount point, as the platform writes it.
std::string device_option(const std::string& mount_point);

}  // namespace testbed::platform
