// Runs a command inside a fresh simulated server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config.h"

namespace testbed {

struct RunOptions {
    Config config;
    std::vector<std::string> layers;  // lowest first; each later one lies above the earlier ones
    std::optional<std::string> keep;  // directory that receives the upper layer
    bool keep_requested = false;
    bool boot = true;  // run the layers' start-up scripts
    bool timing = false;
    bool list_outside = false;  // a command that only lists GoogleTest cases needs no sandbox
    std::vector<std::string> mirrors;  // host paths under /tmp that stay visible
    std::vector<std::string> command;
};

// Parses the options of "testbed run"; exits with a usage message on errors.
RunOptions parse_run_options(int argc, char** argv);

// Returns the exit status of the command (128 + signal when it was killed).
int run_sandbox(RunOptions& opts);

}  // namespace testbed
