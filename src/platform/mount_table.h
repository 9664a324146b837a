// The platform's table of mounted file systems (/etc/mnttab), as the library asks it which kind
// of file system a path lies on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rkoss::platform {

// One line per mounted file system: special, mount point, type, options, time, tab-separated.
inline constexpr const char* kMountTableFile = "/etc/mnttab";

// The type of the file system that holds the absolute path: that of the entry whose mount point
// is the path itself or its nearest ancestor, the later entry when two have the same mount
// point. Null when the table cannot be read or no entry covers the path.
std::optional<std::string> file_system_type(std::string_view path,
                                            const char* table = kMountTableFile);

// Every mount point of the table, in table order (trailing "/" dropped). Null when the table
// cannot be read.
std::optional<std::vector<std::string>> mount_points(const char* table = kMountTableFile);

// How many entries have exactly this mount point (a trailing "/" aside); 0 also when the table
// cannot be read.
int mounts_at(std::string_view mount_point, const char* table = kMountTableFile);

}  // namespace rkoss::platform
