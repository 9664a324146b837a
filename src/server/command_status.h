// Commands whose exit status is all the caller looks at.
#pragma once

#include <optional>
#include <string>

namespace rkoss {

// Runs a line built by command_line through the shell and waits: its exit status (128 + the
// signal for one ended by a signal), or -1 when there is no line (it was refused) or the shell
// cannot be started. Its output goes to output when given, else it is dropped.
int run_for_status(const std::optional<std::string>& line, std::string* output = nullptr);

}  // namespace rkoss
