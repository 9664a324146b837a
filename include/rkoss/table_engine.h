// The table file engine: rows of line-oriented system tables (hosts, vfstab, dfstab ...),
// read and rewritten one row at a time, under a lock shared by every process that uses it.
//
// Results of the file operations: 0 success; a positive system error number when a system
// call failed; or a negated system error number for the engine's own outcomes (-2 no matching
// line, -7 rebuilt line too long, -12 out of memory or a line that cannot be split, -17 entry
// exists or conflicts, -22 bad argument, -26 file locked, DB_NOT_REGULAR_FILE).
//
// What callers may rely on beyond a literal reading of the line buffers:
// - The file operations read whole physical lines of any length; no line arrives in pieces (only
//   get_db_line, the reader of an open stream, reads at most size - 1 bytes). A line ending in
//   backslash-newline is joined with the next one for matching only.
// - Every line a change does not touch is written back byte for byte, continued lines, CRs and
//   NUL bytes included; only the replaced or removed line changes (and an added one appears).
// - A line with more fields than a row holds (DB_MAX_COLUMNS) is never cut: it is a split
//   failure wherever rows are read. list_db and replace_db_entry return -12 when they reach it,
//   get_db_entry returns -1 (not found) and remove_db_entry -2 (no match), and the file stays
//   unchanged. Lines after the first matching one are not split, and a rewrite keeps them raw.
// - A table that is no regular file (a FIFO, a device, a directory, also as the end of a chain
//   of links) is refused with DB_NOT_REGULAR_FILE before the lock is taken or anything is
//   opened, read or created. Tables are opened without blocking and checked again once open.
// - The lock: a directory in DB_LOCK_DIR, "/tmp/.<last component>.as_lock", which other programs
//   on the server respect as well. A directory that cannot be made for any reason but its
//   existence (a read-only or full /tmp, a name too long) fails the call at once with that
//   reason as a positive error number; only a lock held by another process gives -26, after
//   the wait. A writer that is killed while it holds the lock leaves the directory behind, and
//   every operation on a table of that last component then fails with -26 until an
//   administrator removes it (db_lock_path() names it, for the log). The lock directories live
//   in /tmp, which the platform keeps on a tmpfs (in memory): making and removing one costs a
//   few microseconds there. Where /tmp lies on a disk instead, each change also pays the disk's
//   cost of creating and freeing a directory, which can be most of the time of a small table.
// - Every failure is reported before the rename that puts the new copy in place, and leaves
//   the table unchanged: the directory is opened for its flush before the rename. Once the
//   rename is done the result is 0 (a failing flush of the directory cannot undo the change).
// - The copy is unnamed (O_TMPFILE) where the file system allows it, so a killed writer leaves
//   nothing. Elsewhere the copy is made only once the lock is held, under the table's one copy
//   name "." + the target's last component + ".as_new" in the target's directory, and each
//   writer, holding the lock, first removes a copy a killed writer left under that name. So at
//   most one such copy is ever left per table. replace_db, which takes no lock, names its copy
//   with tempfile().
// - The copy takes the old file's mode, owner and group; a link stays a link and its target is
//   rewritten.
#pragma once

#include <rkoss/api.h>
#include <rkoss/text.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rkoss {

// Flags of replace_db_entry; they may be combined.
inline constexpr int DB_ADD = 1;             // no line matches the key: add the row
inline constexpr int DB_REPLACE = 2;         // a line matches the key fully: replace it
inline constexpr int DB_BEFORE_PLUS = 4;     // add before the first "+" or "-" line
inline constexpr int DB_IGNORE_PARTIAL = 8;  // a partly matching line counts as not matching

// Bits of the match_entry result: 1 full match, 3 partial, 2 first key text missed, 0 no key.
inline constexpr int DB_MATCH_FOUND = 1;
inline constexpr int DB_MATCH_MISSED = 2;

// Modes of lock_db. Readers and writers exclude each other alike.
inline constexpr int DB_LOCK_READ = 1;
inline constexpr int DB_LOCK_WRITE = 2;

// A rebuilt line, with its newline and terminator, must fit in this many bytes.
inline constexpr std::size_t DB_LINE_MAX = 2048;
// Highest number of columns in one row: positions are 16-bit. A line with more fields is not
// cut: its split fails (see parse_db_buffer).
inline constexpr std::size_t DB_MAX_COLUMNS = 65535;

// The result for a table (or the end of its chain of links) that exists but is no regular file:
// a FIFO, a device, a directory, a socket. Such a file is refused before the lock is taken and
// before anything is opened, read or created: a FIFO would hang the caller with the lock held,
// /dev/zero would be read until memory runs out, and a link to /dev/null would have the device
// replaced by a regular file. The negated "operation not supported" number.
inline constexpr int DB_NOT_REGULAR_FILE = -EOPNOTSUPP;

// Lock directories: "%s/.%s.as_lock" of DB_LOCK_DIR and the last component of the path.
inline constexpr const char* DB_LOCK_DIR = "/tmp";
inline constexpr const char* DB_LOCK_SUFFIX = ".as_lock";
// The wait for a busy lock gives up after this many one-second rounds.
inline constexpr int DB_LOCK_ATTEMPTS = 5;
// Symbolic links followed by trav_link before it reports a loop.
inline constexpr int DB_MAX_LINKS = 40;

// One field of a row.
struct column {
    std::uint16_t index = 0;  // position of the field in the line, from 0
    std::uint16_t first = 0;  // lowest field position a key column is compared with
    std::uint16_t last = 0;   // highest such position
    // Key text; null: not part of the key. In a row read from a file: the field's text.
    std::optional<std::string> match;
    // Text written at index when a line is rebuilt; null writes only the separators.
    std::optional<std::string> value;
    std::uint16_t ignore_case = 0;  // 1: the key is compared without regard to case
    std::uint16_t matched = 0;      // set to 1 by matching when this key column found its field
};

// One row: columns in ascending index order (equal indexes keep the order they were added in).
struct col_list {
    std::list<column> columns;
    // Characters that end a field; a rebuilt line gets only the first one between fields.
    std::string separators;
    // Text that starts a trailing comment; null (or empty): no comment.
    std::optional<std::string> comment_delim;
    // The comment's text after the delimiter, without the newline.
    std::optional<std::string> comment;
};

// A row owned by the caller, or none.
using col_list_holder = std::optional<col_list>;

// Row building. -1 when memory runs out (nothing changes then).
RKOSS_API int new_col_list(col_list_holder* out, rk_text separators, rk_text comment_delim,
                           rk_text comment);
RKOSS_API void free_col_list(col_list_holder* row);
// Inserts a column after every column whose index is lower than or equal to its own.
// -1 also when the row is null or already holds DB_MAX_COLUMNS columns.
RKOSS_API int new_column(col_list* row, std::uint16_t index, std::uint16_t first,
                         std::uint16_t last, rk_text match, rk_text value,
                         std::uint16_t ignore_case);
RKOSS_API column* find_column(col_list* row, std::uint16_t index);
RKOSS_API const column* find_column(const col_list* row, std::uint16_t index);
// Removes the first column with that index: 0, or -1 when there is none.
RKOSS_API int free_column(col_list* row, std::uint16_t index);

// Reads one logical line of at most size - 1 bytes: a line ending in backslash-newline is
// joined with the next one (both characters vanish); a longer physical line arrives in pieces.
// False at end of file with nothing read.
RKOSS_API bool get_db_line(std::string* buffer, std::size_t size, std::FILE* file);

// The next field of a string, like strtok: a non-null string starts a scan, null continues the
// last one of this thread. Leading blanks, tabs, CR, LF, FF and VT are skipped; the field runs up
// to the first character of the separator set, which is overwritten by a terminator.
RKOSS_API char* gettok(char* string, const char* separators);

// Splits a line into a row: field k becomes column k with match = its text. Returns the number of
// fields, 0 (and no row) for an empty line, or -12 (and no row) when memory runs out or the line
// holds more than DB_MAX_COLUMNS fields.
RKOSS_API int parse_db_buffer(std::string_view line, rk_text separators, rk_text comment_delim,
                              col_list_holder* out);

// Rebuilds a line from a row: 0, or -1 when it does not fit in size bytes with its terminator.
RKOSS_API int construct_db_buffer(std::string* buffer, std::size_t size, const col_list& row);

// Compares a key row with a candidate row: DB_MATCH_FOUND and DB_MATCH_MISSED bits.
RKOSS_API int match_entry(col_list* key, const col_list& candidate);

// Finds the first line matching the key: its columns and comment replace the key's, and line
// receives it as read (continuations joined, newline kept). 0 found, -1 not found, -26 locked,
// or the system error number of the failed open.
RKOSS_API int get_db_entry(rk_text path, col_list* key, std::string* line);

// Adds or replaces the row (which is also the key) as the flags say. A matching line that the
// rebuilt row would replace by the same bytes is left in place and the table is not rewritten
// (0): sharing a tree again that other clients mount rewrites nothing.
RKOSS_API int replace_db_entry(rk_text path, col_list* row, int flags);

// Removes the first line that matches the key fully; 2 for a missing file, -2 for no match.
RKOSS_API int remove_db_entry(rk_text path, col_list* key);

// Called for every line with at least one field; a non-zero result stops the walk.
// The row is released after the call.
struct list_db_callback {
    std::function<int(int fields, col_list* row, void* arg)> func;
    void* arg = nullptr;
};
RKOSS_API int list_db(rk_text path, rk_text separators, rk_text comment_delim,
                      const list_db_callback& callback);

// Removes, under the write lock, every line for which drop returns true (it is given each
// logical line, continuations joined, without its newline) and keeps the others byte for byte
// and in order, through a copy beside the file with its mode and owner. Nothing is rewritten
// when no line is dropped. removed, when given, receives the number of lines dropped. 0, 2 for
// a missing file, or the results above.
RKOSS_API int remove_db_lines(rk_text path, const std::function<bool(std::string_view line)>& drop,
                              int* removed = nullptr);

// One logical line of a table as walk_db_lines hands it over.
struct db_line {
    std::size_t number = 0;  // its place among the table's logical lines, from 0
    std::string_view raw;    // its bytes as they stand in the file, newline included
    std::string_view text;   // continuations joined, without the newline
};

// Reads the table once, under its read lock, and hands every logical line to the visitor in
// order (empty and comment lines too); a non-zero visitor result stops the walk and is
// returned. The views live only during the call. 0, 2 for a missing file, -26, or the other
// results of list_db. It is the one reader for callers that look up many things in one table:
// one read, and no copy or split of a line the visitor does not ask for.
// With needles, only the lines that hold one of them (as plain text) are handed over, with their
// numbers as in the whole table: each needle is looked for in the whole table at once, so a long
// table costs little more than its read.
RKOSS_API int walk_db_lines(rk_text path, const std::function<int(const db_line& line)>& visit,
                            const std::vector<std::string_view>& needles = {});

// A line put back by restore_db_lines: its raw bytes (newline included) and the place it is to
// take among the logical lines of the result.
struct db_saved_line {
    std::size_t number = 0;
    std::string raw;
    bool operator==(const db_saved_line&) const = default;
};

// Puts lines of a table back as they were: under the write lock, drops every line for which
// drop returns true (given the text, continuations joined, without its newline), then inserts
// the saved lines at their places in ascending order (a place beyond the end appends), through
// a copy beside the file with its mode and owner. When the table changed in nothing else since
// the lines were read, it is afterwards byte for byte what it was. Nothing is rewritten when
// the result equals the table; a missing table is made only when there are lines to put back.
// 0, or the results of remove_db_lines.
RKOSS_API int restore_db_lines(rk_text path, const std::function<bool(std::string_view line)>& drop,
                               const std::vector<db_saved_line>& lines);

// Replaces the whole file by the text and a newline (no lock).
RKOSS_API int replace_db(rk_text path, rk_text text);
// Reads the first line of the file without its newline (no lock); an empty file gives "".
RKOSS_API int read_db(rk_text path, std::string* line);

// Support routines.
// 1 when the lock of the path is held (handle set), -1 when it was not obtained (handle -1):
// errno is then ETXTBSY when another process held it throughout the wait, or the reason the
// lock directory could not be made, reported at once.
RKOSS_API int lock_db(rk_text path, int mode, int* handle);
// 0, or -1 when the handle holds no lock.
RKOSS_API int unlock_db(int* handle);
// The lock directory of a path: what an administrator removes when a killed writer left it.
RKOSS_API std::string db_lock_path(rk_text path);
// Replaces the path by the end of its chain of symbolic links: 0, or -1 with errno set (ELOOP
// for a chain longer than DB_MAX_LINKS).
RKOSS_API int trav_link(std::string* path);
// A new path in the directory that does not exist yet: "/", the three-letter counter, and six
// unique characters. Null when no such name can be made.
RKOSS_API std::optional<std::string> tempfile(rk_text directory);
// Cuts the path at its last "/"; a path without "/" becomes empty.
RKOSS_API void remove_component(std::string* path);
// The text after the last "/", or the whole text.
RKOSS_API std::string basename(rk_text path);

}  // namespace rkoss
