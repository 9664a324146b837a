// Sets up the sandbox's network interfaces over rtnetlink.
#pragma once

#include "config.h"

namespace testbed {

// Renames the loopback to lo0, creates the configured interfaces with their hardware
// addresses, addresses, netmasks and logical interface labels, and brings them all up.
// Runs in the sandbox's own network namespace.
void setup_network(const Config& cfg);

}  // namespace testbed
