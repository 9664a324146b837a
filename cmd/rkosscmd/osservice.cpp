// rkosscmd osservice ...: OS service operations.
#include <rkoss/context.h>
#include <rkoss/frame.h>
#include <rkoss/oss.h>
#include <rkoss/oss_add.h>
#include <unistd.h>

#include <cstdio>

#include "commands.h"
#include "messages.h"

namespace rkosscmd {

namespace {

const subcommand* find(const char* noun, const char* verb) {
    for (const subcommand& c : subcommands())
        if (std::string(c.noun) == noun && std::string(c.verb) == verb) return &c;
    return nullptr;
}

void print_entry(const rkoss::rk_log_entry& entry, void*) {
    std::fprintf(stdout, "%s\n", message_line(entry).c_str());
    std::fflush(stdout);
}

}  // namespace

int osservice_add(const std::vector<std::string>& args) {
    using namespace rkoss;
    const subcommand* self = find("osservice", "add");
    if (args.size() != 5) return usage_error("osservice add takes five arguments", self);
    rk_oss service;
    rk_oss_init(&service);
    if (!args[1].empty()) rk_parse_media_path(&service, args[1]);
    if (!args[2].empty()) rk_parse_platform_spec(&service, args[2]);
    if (!args[3].empty()) rk_parse_locale_list(&service, args[3]);
    if (!args[4].empty()) rk_parse_cluster_list(&service, args[4]);

    rk_mgmt_context context;
    rk_mgmt_context_init(&context);
    rk_mgmt_context_sethost(&context, args[0]);
    // Started by the library, the log goes back as a record stream; in a terminal each message
    // is shown as it happens.
    if (::isatty(STDOUT_FILENO))
        rk_log_setlistener(rk_mgmt_context_getlog(&context), print_entry, nullptr);
    else
        rk_mgmt_context_setlograwfp(&context, stdout);
    rk_frame_steps steps;
    const int rc =
        rk_run_operation(&context, steps, [&] { return rkossadd(&service, 1, &context); });
    rk_mgmt_context_free(&context);
    rk_oss_free(&service, 1);
    return rc == 0 ? kExitOk : kExitFailed;
}

}  // namespace rkosscmd
