// A small runner for the few shell commands of the table routines (copies, init-default edits).
#pragma once

#include <rkoss/text.h>

#include <string>

namespace rkoss::systables {

// Whether a value may be placed on a command line as it is: not null, no NUL byte, and none of
// the shell's special characters.
bool shell_safe(rk_text value);

// Runs the line with /bin/sh -c, reading what it prints into output (may be null).
// Returns the wait status, or -1 when the shell cannot be started.
int run_shell(const std::string& line, std::string* output);

// The exit status of a wait status; 128 + the signal for a command ended by a signal.
int exit_status(int wait_status);

}  // namespace rkoss::systables
