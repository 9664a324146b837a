// What the NFS server serves, asked over NFS from this server (libnfs): whether a path is in
// the mount service's export list, and whether it mounts and a file of it can be read.
#pragma once

#include <string>

namespace rkosscmd {

struct nfs_answer {
    bool served = false;
    std::string detail;  // what was seen, or why it failed
};

// Asks the server at `address` for its export list, then mounts `path` from it and reads
// `file` (a path inside the export). Changes nothing.
nfs_answer nfs_serves(const std::string& address, const std::string& path, const std::string& file);

}  // namespace rkosscmd
