// The platform's boot and file service daemons that the simulated server
// provides, and the switches a test uses to make one misbehave.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testbed::platform {

struct DaemonInfo {
    const char* name;  // program file name, as the process table shows it
    const char* path;  // where the platform keeps the program
};

const std::vector<DaemonInfo>& known_daemons();
const DaemonInfo* find_daemon(const std::string& name_or_path);

// A start failure a test asked for: exit status and the lines to print.
struct StartFailure {
    int status = 1;
    std::vector<std::string> lines;
};

// Runs a program with /dev/null as its standard streams and no other descriptors, and waits
// for it (a daemon returns once it has put itself in the background): its exit status, 128 + the
// signal that ended it, or -1 when it cannot be started.
int run_detached(const std::vector<std::string>& argv);

std::string failure_file(const std::string& name);
std::optional<StartFailure> start_failure(const std::string& name);

}  // namespace testbed::platform
