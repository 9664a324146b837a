// rkosscmd interface: the server's host name on the network of a client.
#include <rkoss/frame.h>
#include <rkoss/netif.h>

#include <cstdio>

#include "commands.h"
#include "context_holder.h"
#include "output.h"

namespace rkosscmd {

// The frame and the choice of the provider's wrapper rk_get_best_net_if_jni, which takes its
// texts as Java strings: without the install library, with the generic failure code; without a
// client address or host the server's own name is the answer.
int interface_show(const invocation& call) {
    using namespace rkoss;
    const std::optional<std::string> address = call.value("--address");
    const std::optional<std::string> host = call.value("--host");
    if (address.has_value() != host.has_value())
        return usage_error("interface needs both --address and --host, or neither", call.command);
    context_holder context;
    operation_output out(call, context.get());
    std::optional<std::string> chosen, chosen_address, chosen_interface;
    int result = context.read_host_name();
    if (result == 0) {
        rk_frame_steps steps;
        steps.load_install_library = false;
        result = rk_run_operation(context.get(), steps, [&] {
            std::optional<std::string> server = call.value("--server");
            if (!server) server = rk_mgmt_context_gethost(context.get());
            if (!address) {
                chosen = server;
                return 0;
            }
            return rk_get_best_net_if(server, host, address, &chosen_address, &chosen,
                                      &chosen_interface, rk_mgmt_context_getlog(context.get()));
        });
    }
    return out.finish(
        result,
        [&](nlohmann::json& doc) {
            doc["record"] = {{"serverName", text_json(chosen)},
                             {"interface", text_json(chosen_interface)},
                             {"address", text_json(chosen_address)}};
        },
        [&] {
            if (result == 0) std::printf("%s\n", chosen.value_or("").c_str());
        });
}

}  // namespace rkosscmd
