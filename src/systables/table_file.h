// The table engine's file-level pieces shared by its source files: reading a table whole, one
// locked edit of it, and walking its logical lines.
#pragma once

#include <fcntl.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/table_rewrite.h"

namespace rkoss::table_file {

// One logical line of a table held in memory: its raw bytes, and its text with every
// backslash-newline continuation joined. Unchanged lines are written back from the raw bytes,
// so they come back byte for byte.
class line_walker {
  public:
    explicit line_walker(std::string_view data) : data_(data) {}

    bool next() {
        if (pos_ >= data_.size()) return false;
        start_ = pos_;
        joined_ = false;
        std::size_t end = physical_end(pos_);
        std::string_view piece = data_.substr(pos_, end - pos_);
        if (!continued(piece)) {
            text_ = piece;
            pos_ = end;
            return true;
        }
        scratch_.clear();
        while (continued(piece)) {
            scratch_.append(piece.substr(0, piece.size() - 2));
            pos_ = end;
            if (pos_ >= data_.size()) break;
            end = physical_end(pos_);
            piece = data_.substr(pos_, end - pos_);
            if (!continued(piece)) {
                scratch_.append(piece);
                pos_ = end;
                break;
            }
        }
        text_ = scratch_;
        joined_ = true;
        return true;
    }

    std::size_t start() const { return start_; }
    std::size_t end() const { return pos_; }
    std::string_view text() const { return text_; }

  private:
    static bool continued(std::string_view piece) {
        return piece.size() >= 2 && piece[piece.size() - 1] == '\n' &&
               piece[piece.size() - 2] == '\\';
    }
    std::size_t physical_end(std::size_t from) const {
        std::size_t nl = data_.find('\n', from);
        return nl == std::string_view::npos ? data_.size() : nl + 1;
    }

    std::string_view data_;
    std::size_t pos_ = 0;
    std::size_t start_ = 0;
    std::string_view text_;
    std::string scratch_;
    bool joined_ = false;
};

// Whether any line of the text is continued with a backslash-newline.
inline bool has_continuation(std::string_view data) {
    for (std::size_t at = 0; at < data.size(); ++at) {
        const void* p = std::memchr(data.data() + at, '\\', data.size() - at);
        if (!p) return false;
        at = static_cast<std::size_t>(static_cast<const char*>(p) - data.data());
        if (at + 1 < data.size() && data[at + 1] == '\n') return true;
    }
    return false;
}

// Opens the table (without blocking, a regular file only) and reads it whole. A missing file
// reads as empty when missing_ok is set. 0, DB_NOT_REGULAR_FILE, or the error number.
inline int read_table(const std::string& path, int flags, bool missing_ok,
                      systables::file_bytes* data) {
    systables::fd_holder fd;
    if (int err = systables::open_table(path, flags, &fd)) {
        if (err == ENOENT && missing_ok) {
            *data = {};
            return 0;
        }
        return err;
    }
    return systables::read_all(fd.get(), data);
}

// A regular table read whole under a shared lock, for the routines that only look.
inline int read_table_shared(const std::string& path, systables::file_bytes* data) {
    if (int err = systables::refuse_irregular(path)) return err;
    systables::lock_holder lock;
    if (int err = lock.take(path, DB_LOCK_READ)) return err;
    return read_table(path, O_RDONLY, false, data);
}

// One edit of a table under its write lock: the copy is prepared, the lock taken, the copy
// opened and the table read, then edit writes the new table into the copy. The copy is put in
// the table's place only when edit returns 0; kNoChange leaves the table as it is and counts as
// success.
constexpr int kNoChange = INT_MIN;

template <typename Edit>
int locked_edit(const std::string& path, bool missing_ok, const Edit& edit) {
    systables::rewrite copy;
    if (int err = copy.prepare(path, systables::copy_naming::under_lock)) return err;
    systables::lock_holder lock;
    if (int err = lock.take(path, DB_LOCK_WRITE)) return err;
    if (int err = copy.open_copy()) return err;
    systables::file_bytes data;
    if (int err = read_table(path, O_RDWR, missing_ok, &data)) return err;
    const int err = edit(data.view(), copy.fd());
    if (err == kNoChange) return 0;
    if (err != 0) return err;
    return copy.publish();
}

}  // namespace rkoss::table_file
