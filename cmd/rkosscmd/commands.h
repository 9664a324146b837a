// The subcommands of rkosscmd: one table, one handler per subcommand.
#pragma once

#include <string>
#include <vector>

namespace rkosscmd {

// Exit statuses of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the operation failed and logged why
inline constexpr int kExitUsage = 2;   // the command line was wrong; nothing ran

struct subcommand {
    const char* noun;
    const char* verb;
    const char* usage;  // the arguments after "rkosscmd NOUN VERB"
    const char* summary;
    int (*run)(const std::vector<std::string>& args);
};

// Every subcommand, in the order --help lists them.
const std::vector<subcommand>& subcommands();

// Prints "rkosscmd: TEXT" and the usage hint on standard error; returns kExitUsage.
int usage_error(const std::string& text, const subcommand* command = nullptr);

int osservice_add(const std::vector<std::string>& args);

}  // namespace rkosscmd
