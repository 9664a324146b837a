// File-system helpers of the replacement install library. Every failure
// throws vorn::Failure (kind 2, or kind 1 for a full file system).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn {

// The directory that stands for the server's "/" (VORN_ROOT; empty on a real
// server and inside the simulated one). Every path the family is given or
// writes is taken below it.
std::string root_prefix();
// The path on this machine of a path on the server.
std::string host_path(const std::string& server_path);
// The server's view of a path on this machine (the prefix taken off).
std::string server_path(const std::string& host_path);

std::string path_join(const std::string& a, const std::string& b);
std::string parent_of(const std::string& path);
std::string base_of(const std::string& path);

std::optional<struct stat> lstat_path(const std::string& path);
std::optional<struct stat> stat_path(const std::string& path);
bool is_directory(const std::string& path);

// A missing file (or a missing directory on its path) reads as nullopt.
std::optional<std::string> read_file_if_exists(const std::string& path);
std::string read_file(const std::string& path);
// Writes through a temporary file in the same directory and a rename.
void write_file_atomic(const std::string& path, const std::string& content, mode_t mode);

// Names in a directory, sorted; a missing directory reads as nullopt.
std::optional<std::vector<std::string>> list_directory(const std::string& path);

// One entry below a directory, found by scan_tree.
struct TreeEntry {
    std::string rel;  // relative path
    struct stat st;
    std::string target;  // for symbolic links
};
// Every entry below dir, parents before their children, names sorted.
std::vector<TreeEntry> scan_tree(const std::string& dir);

// The file system that holds path, or would hold it once made.
struct FsInfo {
    dev_t device = 0;
    std::string mount_point;  // on this machine
    long long available_kb = 0;
    unsigned long block = 4096;
    bool readonly = false;
};
FsInfo fs_info(const std::string& path);
// Kilobytes that an entry takes on a file system with the given block size.
long long kbytes_on_disk(const struct stat& st, unsigned long block);

// Copies the data of a regular file into a new file (which must not exist)
// and returns the byte sum used as the contents checksum. A failed copy
// leaves no file behind.
unsigned long copy_file(const std::string& source, const std::string& target, mode_t mode);
// The checksum of an existing file.
unsigned long file_checksum(const std::string& path);

// Removes a file, link or whole directory tree; a missing path is fine.
void remove_tree(const std::string& path);
// Makes a directory and its missing parents; returns those it made, top first.
std::vector<std::string> make_directories(const std::string& path, mode_t mode);

std::string octal_mode(mode_t mode);
std::string owner_name(uid_t uid);
std::string group_name(gid_t gid);
uid_t owner_id(const std::string& name);
gid_t group_id(const std::string& name);

}  // namespace vorn
