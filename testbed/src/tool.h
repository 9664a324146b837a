// Entry points of the testbed program's roles.
#pragma once

namespace testbed {

int run_main(int argc, char** argv);                       // testbed run ...
int shell_main(int argc, char** argv);                     // the journaling /bin/sh
int shim_main(int argc, char** argv, const char* target);  // a program under a fault
int ctl_main(int argc, char** argv);                       // testbed-ctl ...

}  // namespace testbed

#include <string>
#include <vector>

namespace testbed {
// One line per fault: id, program, status, hits, pattern, times, bound paths.
std::vector<std::string> fault_list();
}  // namespace testbed
