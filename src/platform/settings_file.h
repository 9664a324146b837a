// The library's own settings file: settings of the server that an administrator chooses and
// that must not lie in the code (the default root password of new clients).
//
// Format: one "name=value" per line; blank lines and lines beginning with "#" are ignored;
// a name given twice takes the last value. The file must be a regular file (not a link) owned
// by root that nobody else may read or write (mode 0600 or 0400), because it holds secrets.
#pragma once

#include <string>
#include <string_view>

namespace rkoss::platform {

inline constexpr const char* kSettingsFile = "/etc/rkoss/settings";

// Outcomes of read_setting.
inline constexpr int kSettingFound = 0;
inline constexpr int kSettingAbsent = 1;   // no file, or no line for the name
inline constexpr int kSettingRefused = 2;  // the file is unsafe or unreadable (reason set)

// Reads the value of one setting. The value is never written anywhere by this routine.
int read_setting(std::string_view name, std::string* value, std::string* reason,
                 const char* file = kSettingsFile);

}  // namespace rkoss::platform
