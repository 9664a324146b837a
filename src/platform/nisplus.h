// The platform's NIS+ directory lookup, as the older-release client configuration asks it
// whether the server itself uses NIS+.
#pragma once

#include <string_view>

namespace rkoss::platform {

inline constexpr const char* kNisColdStartFile = "/var/nis/NIS_COLD_START";

// Whether the NIS+ directory (a fully qualified name ending in ".") is served to this server.
// This machine has no NIS+ client library: the server's NIS+ binding is its cold-start file,
// which names the directories it reaches, one fully qualified name per line, and the lookup
// succeeds for a name found there (letters compared without regard to case).
bool nisplus_directory_found(std::string_view directory,
                             const char* cold_start = kNisColdStartFile);

}  // namespace rkoss::platform
