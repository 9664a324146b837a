// Small helpers shared by the testbed's runner, shell wrapper, fault shim and control tool.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testbed/testbed.h"
#include "testbed/text.h"

namespace testbed {

// Where a sandbox keeps its own state, inside the sandbox.
inline constexpr const char* kStateDir = "/run/testbed";
inline constexpr const char* kJournal = "/run/testbed/journal";
inline constexpr const char* kFaultDir = "/run/testbed/faults";
inline constexpr const char* kFsDir = "/run/testbed/fs";
inline constexpr const char* kToolPath = "/run/testbed/bin/testbed";
inline constexpr const char* kRealShell = "/run/testbed/realsh";
inline constexpr const char* kRootView = "/run/testbed/root";
inline constexpr const char* kConfigCopy = "/run/testbed/config";
// Where the folders of the machine's /tmp that a run needs are seen inside (the server's own
// /tmp is empty): the machine's /tmp/X is /run/testbed/outside/tmp/X.
inline constexpr const char* kOutsideView = "/run/testbed/outside";
// What the sandbox wrote, read-only: the upper layer of the root (root/) and of each other disk
// file system (by its mount point).
inline constexpr const char* kChangesView = "/run/testbed/changes";
// Set in the environment of shells that the testbed itself starts, so the journal leaves them out.
inline constexpr const char* kQuietVar = "TESTBED_QUIET";
// Set in the environment of everything that runs inside a sandbox.
inline constexpr const char* kInsideVar = "TESTBED";

// Throws Error with the text and the current errno's message.
[[noreturn]] void fail_errno(const std::string& what);
[[noreturn]] void fail(const std::string& what);

// Owns a file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    ~Fd();
    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

std::string read_file(const std::string& path);
std::optional<std::string> read_file_if_exists(const std::string& path);
// Writes through a temporary file in the same directory and a rename.
void write_file_atomic(const std::string& path, std::string_view content, mode_t mode = 0644);
void write_all(int fd, std::string_view data);
void make_dirs(const std::string& path, mode_t mode = 0755);
bool path_exists(const std::string& path);
std::string dirname_of(const std::string& path);
std::string basename_of(const std::string& path);
std::optional<std::string> real_path(const std::string& path);
std::optional<std::string> read_link(const std::string& path);
// The names in a directory other than "." and "..", in directory order; throws when the
// directory cannot be read.
std::vector<std::string> list_dir(const std::string& path);

inline std::vector<std::string> split(std::string_view text, char sep) {
    return text::split_fields(text, sep);
}
inline std::vector<std::string> split_words(std::string_view text) {
    return text::split_words(text);
}
using text::trim;
bool starts_with(std::string_view text, std::string_view prefix);

// One-line escaping used by the journal and the fault registry: backslash, newline, tab
// and other control bytes become backslash sequences, so every record is one line.
std::string escape(std::string_view text);
std::string unescape(std::string_view text);

// Sizes such as 64k, 2m, 1g or a plain byte count.
std::uint64_t parse_size(const std::string& text);
int parse_int(const std::string& text, const char* what);
mode_t parse_mode(const std::string& text);

}  // namespace testbed
