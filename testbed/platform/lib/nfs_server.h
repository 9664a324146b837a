// The NFS service of the simulated server: Debian's nfs-ganesha (user space, VFS back end)
// stands in for the platform's mountd and nfsd. What /etc/dfs/sharetab holds is what it
// exports: share and unshare rewrite its export list from the table and have a running
// server read it again, then wait until the change is live.
#pragma once

#include <string>
#include <vector>

#include "sharetab.h"

namespace testbed::platform {

inline constexpr const char* kNfsState = "/var/lib/testbed/nfs";
inline constexpr const char* kGaneshaProgram = "/usr/bin/ganesha.nfsd";

// Writes the running server's export list for the shares (one read of the export-id table, one
// write of each file; each client name resolved once). Shares the server cannot serve are left
// out: a path that is no directory, or one on a file system that gives no file handles (the
// sandbox's overlay root). Without a running server nothing is written: its start writes the
// list from the share table.
void write_nfs_exports(const std::vector<ShareEntry>& shares);
void write_exports_file(const std::vector<ShareEntry>& shares);

// The running server's process id, or 0.
int nfs_server_pid();

// Starts the server when it does not run (it detaches); false when it could not be started.
bool start_nfs_server();
void stop_nfs_server();

// After write_nfs_exports: has a running server read its exports again and waits (bounded)
// until `path` is exported (shared true) or no longer exported. Nothing when none runs.
void reload_nfs_server(const std::string& path, bool shared);

}  // namespace testbed::platform
