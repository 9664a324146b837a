// Line-oriented state files of the simulated platform (share table, mount
// table, tool records): read under a lock, rewritten through a temporary file
// in the same directory and renamed into place, so a reader never sees half
// a table and two commands never lose each other's change.
#pragma once

#include <string>
#include <vector>

namespace testbed::platform {

// Holds an exclusive advisory lock on the directory that contains a table.
// The lock is on the directory rather than the file because the file itself
// is replaced on every write.
class TableLock {
  public:
    explicit TableLock(const std::string& table_path);
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

  private:
    int fd_ = -1;
};

// Lines of the file without their newlines; a missing file reads as empty.
// Throws std::runtime_error when the file exists but cannot be read.
std::vector<std::string> read_lines(const std::string& path);

// Replaces the file with the lines, each ending in a newline. The new file
// keeps the old one's mode (or gets `mode` when there was none).
// Throws std::runtime_error with the system's reason on failure.
void write_lines(const std::string& path, const std::vector<std::string>& lines,
                 unsigned mode = 0644);

// Makes the directory and its missing parents.
void make_dirs(const std::string& path, unsigned mode = 0755);

}  // namespace testbed::platform
