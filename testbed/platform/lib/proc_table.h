// The sandbox's process table as /proc shows it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testbed::platform {

struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
    std::string comm;               // short command name
    std::vector<std::string> args;  // empty for zombies and kernel threads
};

std::vector<ProcessInfo> list_processes();

// Live processes whose program (first argument) is the path, or whose
// program file name is the name, when `path` has no slash.
std::vector<ProcessInfo> find_program(const std::vector<ProcessInfo>& table,
                                      const std::string& path_or_name);

// Sends the signal to each process and waits (up to about two seconds)
// until they are gone. Returns false when one is still there.
bool stop_processes(const std::vector<ProcessInfo>& processes, int signal_number);

}  // namespace testbed::platform
