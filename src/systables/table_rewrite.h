// Shared machinery of every table rewrite: descriptors, reading a whole table, and the
// replacement of a file by a complete new copy (same directory, old mode and owner, flushed
// before and after the rename).
#pragma once

#include <rkoss/text.h>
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
    // true when the lock of the path was obtained.
    bool take(const std::string& path, int mode);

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

// How a temporary copy is named where it cannot be created anonymously.
enum class temp_name_style {
    counter,  // "/" + the three-letter counter + six unique characters (tempfile)
    admtmp,   // "/admtmp_" + six unique characters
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

    // Resolves the path's links to the target, creates the copy in the target's directory and,
    // when keep_attributes is set and the target exists, gives it the target's mode, owner and
    // group. 0 or the error number.
    int prepare(const std::string& path, temp_name_style style, bool keep_attributes = true);

    int fd() const noexcept { return fd_.get(); }
    const std::string& target() const noexcept { return target_; }
    // Whether the target existed when the copy was prepared.
    bool target_exists() const noexcept { return target_exists_; }

    // Flushes the copy to disk, renames it over the target and flushes the directory.
    // 0 or the error number; on failure the copy is gone and the target unchanged.
    int publish();
    // Drops the copy.
    void discard() noexcept;

  private:
    int name_anonymous_copy();

    fd_holder fd_;
    std::string target_;
    std::string dir_;
    std::string temp_path_;  // the copy's name; empty while it is unnamed
    temp_name_style style_ = temp_name_style::counter;
    bool target_exists_ = false;
};

// Unique characters for temporary names.
std::string unique_suffix(std::size_t length);

}  // namespace rkoss::systables
