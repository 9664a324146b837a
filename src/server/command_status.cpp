/*
 * Turns a refused line into -1, otherwise decodes the finished command's wait status.
 */
#include "server/command_status.h"

#include "platform/command_line.h"

namespace rkoss {

int run_for_status(const std::optional<std::string>& line, std::string* output) {
    if (!line) return -1;
    return command_exit_status(run_command_line(*line, output));
}

}  // namespace rkoss
