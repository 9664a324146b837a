// Option lists of share and mount ("a,b=c,..."), checked against what each
// file system type accepts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testbed::platform {

struct Option {
    std::string name;
    std::optional<std::string> value;
};

std::vector<Option> parse_options(const std::string& text);

// The first option the NFS share command does not accept, or nullopt.
std::optional<std::string> invalid_share_option(const std::string& options);

// The first option that a mount of the type does not accept, or nullopt.
// Types without a table accept nothing beyond "ro" and "rw".
std::optional<std::string> invalid_mount_option(const std::string& fstype,
                                                const std::string& options);

bool has_option(const std::string& options, const std::string& name);

}  // namespace testbed::platform
