/*
 * Screens values for a shell command line, runs a line through popen while collecting its output,
 * and turns the wait status into an exit code.
 */
#include "systables/shell_command.h"

#include <rkoss/validation.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace rkoss::systables {

namespace {

struct pipe_closer {
    int* status;
    void operator()(std::FILE* f) const noexcept {
        int s = ::pclose(f);
        if (status) *status = s;
    }
};

}  // namespace

bool shell_safe(rk_text value) {
    if (value.is_null()) return false;
    if (value.view().find('\0') != std::string_view::npos) return false;
    return rk_has_shell_special(value) == 0;
}

int run_shell(const std::string& line, std::string* output) {
    if (output) output->clear();
    // Writes out pending stdio output first, so it comes ahead of what the command prints to the
    // same place.
    std::fflush(nullptr);
    int status = -1;
    {
        std::unique_ptr<std::FILE, pipe_closer> pipe(::popen(line.c_str(), "re"),
                                                     pipe_closer{&status});
        if (!pipe) return -1;
        char buf[4096];
        std::size_t n;
        // Reads on even without an output string, so the command is not stopped by a full or
        // closed pipe.
        while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0)
            if (output) output->append(buf, n);
    }
    // Set by now: leaving the block ran pclose, which waits for the command.
    return status;
}

int exit_status(int wait_status) {
    if (wait_status == -1) return -1;
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return wait_status;
}

}  // namespace rkoss::systables
