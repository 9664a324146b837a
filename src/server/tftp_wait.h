// The wait for the TFTP service after inetd was told to read its configuration again.
#pragma once

#include <netinet/in.h>

#include <chrono>

namespace rkoss {

// True as soon as the service at the address answers a read request; while its port is still
// refused or silent it is asked again, until the limit has passed (then false).
bool wait_for_tftp_answer(const sockaddr_in& to, std::chrono::milliseconds limit);

}  // namespace rkoss
