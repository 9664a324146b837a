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

// The server's whole export list from the share table (one read of the export-id table, each
// client name resolved once), as its start reads it. Shares the server cannot serve are left
// out: a path that is no directory, or one on a file system that gives no file handles (the
// sandbox's overlay root).
void write_exports_file(const std::vector<ShareEntry>& shares);

// The running server's process id, or 0.
int nfs_server_pid();

// Starts the server when it does not run (it detaches), with a message bus of the sandbox's
// own for its export manager; false when it could not be started.
bool start_nfs_server();
void stop_nfs_server();

// After share (the table as written, and the share made) and unshare: a running server exports
// or withdraws that one path through its export manager, which returns once the change is
// live, so the cost does not grow with the number of shares. Without the export manager the
// whole list is written and read again (hang-up signal), and the call waits (bounded) until
// the change shows in the export list. Nothing when no server runs.
void nfs_export_share(const std::vector<ShareEntry>& shares, const ShareEntry& share);
void nfs_withdraw_share(const std::vector<ShareEntry>& shares, const std::string& path);

}  // namespace testbed::platform
