// Messages of the library as people read them: the catalogue text of the code with the
// arguments in place.
#pragma once

#include <rkoss/log.h>

#include <string>
#include <string_view>

namespace rkosscmd {

// A value of a .properties file as java.util.Properties reads it (escapes resolved).
std::string properties_value(std::string_view raw);
// The catalogue's pattern for the code (escapes resolved), or an empty text for an unknown code.
std::string message_pattern(int code);
// The entry's text: {N} replaced by argument N, '' by a single quote; an unknown code shows
// its arguments after the code.
std::string render_message(const rkoss::rk_log_entry& entry);
// "error", "info" or "warning".
std::string severity_name(int severity);
// One line for a terminal: "SEVERITY CODE: TEXT".
std::string message_line(const rkoss::rk_log_entry& entry, int severity);

}  // namespace rkosscmd
