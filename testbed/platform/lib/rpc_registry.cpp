/*
 * Asks the port mapper over loopback for a program's UDP port and takes port 0 as unregistered.
 */
#include "rpc_registry.h"

#include <netinet/in.h>
#include <rpc/pmap_clnt.h>

namespace testbed::platform {

bool rpc_registered(unsigned long program, unsigned long version) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::pmap_getport(&to, program, version, IPPROTO_UDP) != 0;
}

}  // namespace testbed::platform
