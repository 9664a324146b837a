// Messages of the library as people read them: the catalogue text of the code with the
// arguments in place.
#pragma once

#include <rkoss/log.h>

#include <string>

namespace rkosscmd {

// The catalogue's pattern for the code, or an empty text for an unknown code.
std::string message_pattern(int code);
// The entry's text: {N} replaced by argument N, '' by a single quote; an unknown code shows
// its arguments after the code.
std::string render_message(const rkoss::rk_log_entry& entry);
// One line for a terminal: "rkosscmd: CODE: TEXT".
std::string message_line(const rkoss::rk_log_entry& entry);

}  // namespace rkosscmd
