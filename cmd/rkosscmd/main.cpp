// rkosscmd: the OS service command. The native add entry of the library starts it as
// "rkosscmd osservice add HOST 'MEDIA' 'PLATFORM' 'LOCALES' 'CLUSTERS'" and reads its log back
// as a record stream; an administrator runs it by hand.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace rkosscmd {

const std::vector<subcommand>& subcommands() {
    static const std::vector<subcommand> list = {
        {"osservice", "add", "HOST MEDIA PLATFORM LOCALES CLUSTERS",
         "install an OS service from MEDIA ([host:]path) for PLATFORM "
         "(isa.platform.os_version), with comma lists of locales and metaclusters",
         osservice_add},
    };
    return list;
}

int usage_error(const std::string& text, const subcommand* command) {
    std::fprintf(stderr, "rkosscmd: %s\n", text.c_str());
    if (command)
        std::fprintf(stderr, "usage: rkosscmd %s %s %s\n", command->noun, command->verb,
                     command->usage);
    else
        std::fprintf(stderr, "Run 'rkosscmd --help' for the list of subcommands.\n");
    return kExitUsage;
}

namespace {

void print_help(std::FILE* out) {
    std::fprintf(out, "usage: rkosscmd NOUN VERB [ARGUMENTS]\n\nSubcommands:\n");
    for (const subcommand& c : subcommands())
        std::fprintf(out, "  %s %s %s\n      %s\n", c.noun, c.verb, c.usage, c.summary);
    std::fprintf(out,
                 "\nExit status: 0 success, 1 the operation failed (its messages say why), 2 "
                 "usage error.\n");
}

bool is_help(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

}  // namespace

}  // namespace rkosscmd

int main(int argc, char** argv) {
    using namespace rkosscmd;
    if (argc >= 2 && is_help(argv[1])) {
        print_help(stdout);
        return kExitOk;
    }
    if (argc < 3) return usage_error("a subcommand is missing");
    for (const subcommand& c : subcommands()) {
        if (std::strcmp(argv[1], c.noun) != 0 || std::strcmp(argv[2], c.verb) != 0) continue;
        if (argc >= 4 && is_help(argv[3])) {
            std::printf("usage: rkosscmd %s %s %s\n  %s\n", c.noun, c.verb, c.usage, c.summary);
            return kExitOk;
        }
        return c.run(std::vector<std::string>(argv + 3, argv + argc));
    }
    return usage_error(std::string("unknown subcommand '") + argv[1] + " " + argv[2] + "'");
}
