// The local port mapper, asked the way an RPC client asks it (kept apart from the NFS
// client library, whose RPC declarations clash with those of libtirpc).
#pragma once

namespace testbed::platform {

// Whether the program and version are registered for UDP with the port mapper on this server.
bool rpc_registered(unsigned long program, unsigned long version);

}  // namespace testbed::platform
