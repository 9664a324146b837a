// The client's root password, read from a file or from the terminal without echo; never from
// the command line.
#pragma once

#include <optional>
#include <string>

#include "commands.h"

namespace rkosscmd {

// Reads the password that --password-file or --password-prompt asks for (none when neither is
// given). kExitOk, or kExitUsage after saying why on standard error. confirm: the terminal asks
// twice.
int read_password(const invocation& call, const std::string& host, bool confirm,
                  std::optional<std::string>* out);

// The whole content of a file named on the command line ("-": standard input): kExitOk, or
// kExitUsage after saying why.
int read_named_file(const invocation& call, const std::string& option, std::string* out);

}  // namespace rkosscmd
