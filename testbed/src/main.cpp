// The testbed program. One binary plays every part, chosen by the name it runs under:
// "testbed run" starts a sandbox, "sh" is the journaling shell inside one, "testbed-ctl"
// the control tool, and under any other path inside a sandbox it is a faulted program.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "common.h"
#include "sandbox.h"
#include "tool.h"

namespace testbed {

int run_main(int argc, char** argv) {
    RunOptions opts = parse_run_options(argc, argv);
    return run_sandbox(opts);
}

}  // namespace testbed

int main(int argc, char** argv) {
    using namespace testbed;
    auto exe = read_link("/proc/self/exe");
    if (exe && *exe != kToolPath && path_exists(kFaultDir) && !starts_with(*exe, kRootView))
        return shim_main(argc, argv, exe->c_str());
    std::string self = basename_of(argc > 0 ? argv[0] : "testbed");
    if (self == "sh") return shell_main(argc, argv);
    if (self == "testbed-ctl") return ctl_main(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return run_main(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0) return ctl_main(argc - 1, argv + 1);
    std::cerr << "usage: testbed run [OPTIONS] -- COMMAND [ARG...]\n"
                 "       testbed ctl ...   (the same as testbed-ctl inside a sandbox)\n";
    return 2;
}
