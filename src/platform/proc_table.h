// The platform's process table, as the daemon checks read it: per process its id, short command
// name, the start of its argument list and whether it is defunct.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace rkoss::platform {

// The platform reports at most this much of a process's names.
inline constexpr std::size_t kProcessNameMax = 16;
inline constexpr std::size_t kProcessArgsMax = 80;

// Where the table is read.
inline constexpr const char* kProcessTableDir = "/proc";

struct process_info {
    pid_t pid = 0;
    std::string name;  // short command name, at most kProcessNameMax characters
    // The argument list joined by blanks, program path first, as the process was started; at
    // most kProcessArgsMax characters. A process that kept no argument list (a defunct one on
    // Linux) shows its short name here instead, with args_from_name set.
    std::string args;
    bool args_from_name = false;
    bool defunct = false;
};

// One process from the text of its stat record and the raw bytes of its cmdline record, as the
// table reads them; false when the stat record cannot be read (the table passes it over).
bool process_from_records(const std::string& stat, std::string cmdline, process_info* process);

// One pass over the process table.
class process_table {
  public:
    process_table() = default;
    ~process_table();
    process_table(const process_table&) = delete;
    process_table& operator=(const process_table&) = delete;

    // false (errno kept) when the table cannot be opened.
    bool open();
    // The next process; false at the end. Processes that end while they are read, or whose
    // record cannot be read, are passed over.
    bool next(process_info* process);

  private:
    DIR* dir_ = nullptr;
};

}  // namespace rkoss::platform
