// Whether an RPC service has registered with this server's port mapper: the sign that a
// started daemon serves, since some detach before they register (and never do without a port
// mapper).
#pragma once

#include <chrono>

namespace rkoss {

inline constexpr unsigned long RK_BOOTPARAM_PROGRAM = 100026;
inline constexpr unsigned long RK_MOUNT_PROGRAM = 100005;
inline constexpr unsigned long RK_NFS_PROGRAM = 100003;

// Asks the port mapper on the loopback address (version 2, GETPORT, UDP) for the program's
// port: true when it names one. Any version of the program counts.
bool rpc_registered(unsigned long program, std::chrono::milliseconds answer_wait);

// Asks again at short intervals until the program is registered or the limit has passed.
bool wait_for_rpc_registration(unsigned long program, std::chrono::milliseconds limit);

}  // namespace rkoss
