// Building the clone area of an installed service and platform, the way the
// management library does it after an installation (a root made from the
// service's spooled packages and release files). Used by the test helper
// install-service, so tests can prepare servers without the library.
#pragma once

#include <string>

namespace vorn {

struct CloneRequest {
    std::string os, version, isa, platform;
    std::string metacluster;  // for the clone's CLUSTER line; empty: the service's
};

// Returns the clone area's path (as the server sees it); throws vorn::Failure.
std::string build_clone_area(const CloneRequest& request);

}  // namespace vorn
