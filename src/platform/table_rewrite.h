// Shared machinery of every table rewrite: descriptors, reading a whole table, and the
// replacement of a file by a complete new copy (same directory, old mode and owner, flushed
// before and after the rename).
#pragma once

#include <rkoss/text.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace rkoss::systables {

// Owns one descriptor.
class fd_holder {
  public:
    fd_holder() noexcept = default;
    explicit fd_holder(int fd) noexcept : fd_(fd) {}
    fd_holder(fd_holder&& o) noexcept : fd_(o.release()) {}
    fd_holder& operator=(fd_holder&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    fd_holder(const fd_holder&) = delete;
    fd_holder& operator=(const fd_holder&) = delete;
    ~fd_holder() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept;
    // Closes the descriptor and reports a failing close as its error number (0 otherwise).
    int close() noexcept;

  private:
    int fd_ = -1;
};

// Holds a table lock from lock_db until it goes out of scope.
class lock_holder {
  public:
    lock_holder() noexcept = default;
    lock_holder(const lock_holder&) = delete;
    lock_holder& operator=(const lock_holder&) = delete;
    ~lock_holder();
    // 0 when the lock of the path was obtained; -ETXTBSY (-26) when another process held it
    // throughout the wait; or the error number that kept the lock directory from being made.
    int take(const std::string& path, int mode);

  private:
    int handle_ = -1;
};

// A usable path from a caller's text: 0, or EINVAL for null, empty or NUL-holding text.
int to_path(rk_text text, std::string* out);

// The directory that holds a path: the text before its last "/", "/" for a file in the root,
// and "." for a bare name.
std::string directory_of(const std::string& path);

// The bytes of a file, read whole.
struct file_bytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::string_view view() const noexcept { return {data.get() ? data.get() : "", size}; }
};

// Reads everything from the descriptor's current position: 0 or the error number.
int read_all(int fd, file_bytes* out);

// Writes the pieces in order, all of them: 0 or the error number.
int write_all(int fd, std::initializer_list<std::string_view> pieces);

// Opens a table for reading (flags O_RDONLY or O_RDWR) without blocking on a FIFO or a device,
// and refuses anything but a regular file: 0, DB_NOT_REGULAR_FILE, or the error number.
int open_table(const std::string& path, int flags, fd_holder* out);

// Whether the path (links followed) names something other than a regular file: then
// DB_NOT_REGULAR_FILE; 0 for a regular file, a missing one, or one that cannot be examined (the
// open that follows reports why). Reads nothing and opens nothing, so it never blocks.
int refuse_irregular(const std::string& path);

// How the named copy is made where the file system has no unnamed temporary files.
enum class copy_naming {
    // Only the holder of the table's lock writes: the copy gets the one name of the table's
    // copies, "." + the target's last component + ".as_new", and a copy left under that name by
    // a writer that was killed is removed first.
    under_lock,
    // No lock is held: a fresh name from tempfile() (the three-letter counter and six unique
    // characters).
    unique,
};

// A complete new copy of a file, written beside it and then put in its place. Until publish()
// succeeds, destroying it leaves no trace: the copy is unnamed where the file system allows
// it, or removed again.
class rewrite {
  public:
    rewrite() = default;
    rewrite(const rewrite&) = delete;
    rewrite& operator=(const rewrite&) = delete;
    ~rewrite() { discard(); }

    // Resolves the path's links to the target and refuses a target that exists but is no
    // regular file (DB_NOT_REGULAR_FILE) before anything is made. Opens the target's directory
    // (its flush after the rename can then no longer fail on the open), and makes the unnamed
    // copy there where the file system allows it. 0 or the error number.
    int prepare(const std::string& path, copy_naming naming, bool keep_attributes = true);
    // Makes the copy ready for writing: where no unnamed copy could be made, creates the named
    // one (under_lock: the caller holds the table's lock now), and gives it the target's mode,
    // owner and group when keep_attributes was set and the target exists. 0 or the error number.
    int open_copy();

    int fd() const noexcept { return fd_.get(); }
    const std::string& target() const noexcept { return target_; }
    // Whether the target existed when the copy was prepared.
    bool target_exists() const noexcept { return target_exists_; }

    // Flushes the copy to disk, renames it over the target and flushes the directory.
    // 0 or the error number. Every failure happens before the rename and leaves the target
    // unchanged; once the rename is done the result is 0.
    int publish();
    // Drops the copy.
    void discard() noexcept;

    // The name every copy of the target gets while the table's lock is held.
    static std::string locked_copy_name(const std::string& dir, const std::string& target);

  private:
    int name_anonymous_copy();
    int copy_attributes();

    fd_holder fd_;
    fd_holder dir_fd_;
    std::string target_;
    std::string dir_;
    std::string temp_path_;  // the copy's name; empty while it is unnamed
    copy_naming naming_ = copy_naming::under_lock;
    bool keep_attributes_ = true;
    bool target_exists_ = false;
    struct stat target_stat_ {};
};

// Unique characters for temporary names.
std::string unique_suffix(std::size_t length);

}  // namespace rkoss::systables
