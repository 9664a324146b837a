#include <fcntl.h>
#include <rkoss/table_engine.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "platform/table_rewrite.h"
#include "systables/table_file.h"

namespace rkoss {

using systables::fd_holder;
using table_file::has_continuation;
using table_file::kNoChange;
using table_file::line_walker;
using table_file::locked_edit;
using table_file::read_table;
using table_file::read_table_shared;

namespace {

// Characters skipped before every field, whatever the separators.
constexpr std::string_view kFieldSpace = " \t\r\n\f\v";

// The field scan shared by gettok, parse_db_buffer and the file operations.
struct field_scanner {
    std::string_view text;
    std::string_view separators;
    std::size_t pos = 0;
    // The separator that ended the last field, or npos at the end of the text.
    std::size_t ended_at = std::string_view::npos;

    bool next(std::string_view* field) {
        pos = text.find_first_not_of(kFieldSpace, pos);
        if (pos == std::string_view::npos) {
            pos = text.size();
            return false;
        }
        std::size_t end =
            separators.empty() ? std::string_view::npos : text.find_first_of(separators, pos);
        if (end == std::string_view::npos) {
            *field = text.substr(pos);
            pos = text.size();
            ended_at = std::string_view::npos;
        } else {
            *field = text.substr(pos, end - pos);
            pos = end + 1;
            ended_at = end;
        }
        return true;
    }
};

// The part of a line that holds fields, and its comment.
struct line_parts {
    std::string_view fields;
    std::optional<std::string_view> comment;
};

line_parts split_comment(std::string_view line, std::string_view delim) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    line_parts parts{line, std::nullopt};
    if (!delim.empty()) {
        std::size_t at = line.find(delim);
        if (at != std::string_view::npos) {
            parts.fields = line.substr(0, at);
            parts.comment = line.substr(at + delim.size());
        }
    }
    return parts;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool key_equal(const column& key, std::string_view text) {
    return key.ignore_case == 1 ? ascii_iequal(*key.match, text) : *key.match == text;
}

// The fields of one line, split without copying; reused from line to line.
class line_fields {
  public:
    // Splits the line's field part; at most `limit` fields are kept.
    void split(std::string_view text, std::string_view separators, std::size_t limit) {
        fields_.clear();
        field_scanner scan{text, separators};
        std::string_view f;
        while (fields_.size() < limit && scan.next(&f)) fields_.push_back(f);
    }
    std::size_t size() const { return fields_.size(); }
    std::string_view operator[](std::size_t i) const { return fields_[i]; }

  private:
    std::vector<std::string_view> fields_;
};

// The outcome of a match: every key column with a value must find an equal candidate among
// the columns it may stand in. `found(k)` tells whether key column k does.
template <typename Found>
int match_key_columns(col_list* key, const Found& found) {
    int result = 0;
    for (column& k : key->columns) {
        if (!k.match) continue;
        if (!found(k)) return result | DB_MATCH_MISSED;
        k.matched = 1;
        result |= DB_MATCH_FOUND;
    }
    return result;
}

// match_entry against a line's fields: field k is the candidate column of index k.
int match_fields(col_list* key, const line_fields& fields) {
    return match_key_columns(key, [&](const column& k) {
        for (std::size_t i = k.first; i <= k.last && i < fields.size(); ++i)
            if (key_equal(k, fields[i])) return true;
        return false;
    });
}

// How many leading fields a match can look at.
std::size_t fields_needed(const col_list& key) {
    std::size_t need = 1;  // one field tells whether a line has any
    for (const column& k : key.columns)
        if (k.match && static_cast<std::size_t>(k.last) + 1 > need) need = k.last + 1u;
    return need;
}

// Whether a line holds more fields than a row can: the split of such a line fails rather than
// lose its end. Only a line longer than DB_MAX_COLUMNS bytes can, so others are not counted.
bool too_many_fields(std::string_view text, std::string_view delim, std::string_view separators) {
    if (text.size() <= DB_MAX_COLUMNS) return false;
    field_scanner scan{split_comment(text, delim).fields, separators};
    std::string_view f;
    std::size_t count = 0;
    while (scan.next(&f))
        if (++count > DB_MAX_COLUMNS) return true;
    return false;
}

// The start of the first line that begins in data[from, to) and holds more fields than a row
// can, or npos. Only a line longer than DB_MAX_COLUMNS bytes can, and they are found a window
// at a time: short lines cost no more than the search for the last newline of each window.
std::size_t first_overlong_line(std::string_view data, std::size_t from, std::size_t to,
                                std::string_view delim, std::string_view separators) {
    constexpr std::size_t window = DB_MAX_COLUMNS + 1;
    auto check = [&](std::size_t start) {  // the line at start; returns where the next begins
        const std::size_t nl = data.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? data.size() : nl + 1;
        return std::pair{too_many_fields(data.substr(start, end - start), delim, separators), end};
    };
    std::size_t start = from;
    while (start < to) {
        const std::size_t span = std::min(window, to - start);
        const void* at = ::memrchr(data.data() + start, '\n', span);
        const std::size_t last =
            at ? static_cast<std::size_t>(static_cast<const char*>(at) - data.data()) + 1 : start;
        if (span == window && at) {
            // Every line that begins before that newline ends by it: shorter than a window.
            start = last;
            continue;
        }
        if (last >= to) break;
        // The line at last is the only one left that may be long: a full window without a
        // newline, or the one that runs on past the end of the range.
        auto [overlong, next] = check(last);
        if (overlong) return last;
        start = next;
    }
    return std::string_view::npos;
}

// Where the first line that matches a key lies in a table.
struct row_search {
    static constexpr std::size_t npos = std::string_view::npos;
    std::size_t start = npos;  // the matching line's raw bytes: [start, end)
    std::size_t end = npos;
    std::string text;              // its logical text (continuations joined)
    bool conflict = false;         // stopped at a partial match
    bool split_failed = false;     // stopped at a line with more fields than a row holds
    std::size_t hold_from = npos;  // the first "+" or "-" line before it, when asked for

    bool found() const { return start != npos; }
};

// The first key column that compares text; null when there is none.
const column* first_key_text(const col_list& key) {
    for (const column& c : key.columns)
        if (c.match) return &c;
    return nullptr;
}

// Walks the table line by line as the engine defines lines. partial_conflicts: a partial match
// stops the search; before_plus: note the first inclusion line.
row_search search_rows(std::string_view data, col_list* key, bool partial_conflicts,
                       bool before_plus) {
    row_search r;
    const std::string_view delim =
        key->comment_delim ? std::string_view(*key->comment_delim) : std::string_view();
    const std::size_t need = fields_needed(*key);
    line_fields fields;

    // Judges one line: true when the search ends with it.
    auto judge = [&](std::string_view text, std::size_t start, std::size_t end) {
        if (too_many_fields(text, delim, key->separators)) {
            r.split_failed = true;
            return true;
        }
        line_parts parts = split_comment(text, delim);
        fields.split(parts.fields, key->separators, need);
        if (fields.size() == 0) return false;
        int m = match_fields(key, fields);
        if (m == DB_MATCH_FOUND) {
            r.start = start;
            r.end = end;
            r.text.assign(text);
            return true;
        }
        if (m == (DB_MATCH_FOUND | DB_MATCH_MISSED) && partial_conflicts) {
            r.conflict = true;
            return true;
        }
        return false;
    };

    // A line can match, even in part, only when it holds the first key text, and fully only
    // when it holds every key text. Where lines are plain (no continuations), only the lines
    // that contain such a text, compared exactly, need a closer look: the first one where a
    // partial match ends the search, else the longest (the rarest, as a rule: a path rather
    // than the "share" that begins every share line).
    const column* first = first_key_text(*key);
    if (!first) return r;  // a key without texts never matches
    const column* probe = first;
    if (!partial_conflicts)
        for (const column& c : key->columns)
            if (c.match && c.ignore_case != 1 &&
                (probe->ignore_case == 1 || c.match->size() > probe->match->size()))
                probe = &c;
    if (!before_plus && probe->ignore_case != 1 && !probe->match->empty() &&
        !has_continuation(data)) {
        const std::string_view needle(*probe->match);
        auto line_end = [&](std::size_t from) {
            std::size_t nl = data.find('\n', from);
            return nl == std::string_view::npos ? data.size() : nl + 1;
        };
        // Lines passed over unjudged still end the search when they cannot be split.
        auto passed_over = [&](std::size_t from, std::size_t to) {
            if (first_overlong_line(data, from, to, delim, key->separators) ==
                std::string_view::npos)
                return false;
            r.split_failed = true;
            return true;
        };
        std::size_t from = 0;
        while (from < data.size()) {
            const void* at =
                ::memmem(data.data() + from, data.size() - from, needle.data(), needle.size());
            if (!at) break;
            const std::size_t hit =
                static_cast<std::size_t>(static_cast<const char*>(at) - data.data());
            std::size_t nl = hit == 0 ? std::string_view::npos : data.rfind('\n', hit - 1);
            const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
            const std::size_t end = line_end(hit);
            if (passed_over(from, start)) return r;
            if (judge(data.substr(start, end - start), start, end)) return r;
            from = end;
        }
        passed_over(from, data.size());
        return r;
    }

    line_walker walk(data);
    while (walk.next()) {
        std::string_view text = walk.text();
        if (before_plus && r.hold_from == std::string_view::npos && !text.empty() &&
            (text[0] == '+' || text[0] == '-'))
            r.hold_from = walk.start();
        if (judge(text, walk.start(), walk.end())) return r;
    }
    return r;
}

// A value or comment that would break the one-row-one-line shape of the table.
bool breaks_line(const std::optional<std::string>& text) {
    return text && text->find_first_of(std::string_view("\n\0", 2)) != std::string::npos;
}

bool row_is_writable(const col_list& row) {
    if (breaks_line(row.comment) || breaks_line(row.comment_delim)) return false;
    for (const column& c : row.columns)
        if (breaks_line(c.value)) return false;
    return true;
}

}  // namespace

// ---- Row building ----------------------------------------------------------------------------

int new_col_list(col_list_holder* out, rk_text separators, rk_text comment_delim, rk_text comment) {
    if (!out) return -1;
    try {
        col_list row;
        row.separators = std::string(separators.view());
        row.comment_delim = comment_delim.copy();
        row.comment = comment.copy();
        *out = std::move(row);
        return 0;
    } catch (const std::bad_alloc&) {
        out->reset();
        return -1;
    }
}

void free_col_list(col_list_holder* row) {
    if (row) row->reset();
}

int new_column(col_list* row, std::uint16_t index, std::uint16_t first, std::uint16_t last,
               rk_text match, rk_text value, std::uint16_t ignore_case) {
    if (!row || row->columns.size() >= DB_MAX_COLUMNS) return -1;
    try {
        column c;
        c.index = index;
        c.first = first;
        c.last = last;
        c.match = match.copy();
        c.value = value.copy();
        c.ignore_case = ignore_case;
        c.matched = 0;
        // After every column whose index is lower than or equal to the new one.
        auto at = row->columns.end();
        while (at != row->columns.begin()) {
            auto before = std::prev(at);
            if (before->index <= index) break;
            at = before;
        }
        row->columns.insert(at, std::move(c));
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

column* find_column(col_list* row, std::uint16_t index) {
    if (!row) return nullptr;
    for (column& c : row->columns)
        if (c.index == index) return &c;
    return nullptr;
}

const column* find_column(const col_list* row, std::uint16_t index) {
    return find_column(const_cast<col_list*>(row), index);
}

int free_column(col_list* row, std::uint16_t index) {
    if (!row) return -1;
    for (auto it = row->columns.begin(); it != row->columns.end(); ++it) {
        if (it->index == index) {
            row->columns.erase(it);
            return 0;
        }
    }
    return -1;
}

// ---- Lines -----------------------------------------------------------------------------------

namespace {

// fgets into the end of the buffer: at most max bytes, up to and including a newline.
// Returns the number of bytes read.
std::size_t read_piece(std::string* buffer, std::size_t max, std::FILE* file) {
    std::size_t got = 0;
    while (got < max) {
        int c = std::getc(file);
        if (c == EOF) break;
        buffer->push_back(static_cast<char>(c));
        ++got;
        if (c == '\n') break;
    }
    return got;
}

}  // namespace

bool get_db_line(std::string* buffer, std::size_t size, std::FILE* file) {
    if (!buffer || !file || size < 2) return false;
    buffer->clear();
    std::size_t piece = read_piece(buffer, size - 1, file);
    if (piece == 0) return false;
    // Joined only on a real backslash-newline: a piece cut at the buffer's end that happens to
    // end in a backslash is not a continuation, and none of its bytes may be lost.
    while (piece >= 2 && buffer->back() == '\n' && (*buffer)[buffer->size() - 2] == '\\') {
        buffer->resize(buffer->size() - 2);
        std::size_t room = size - 1 - buffer->size();
        if (room == 0) break;
        piece = read_piece(buffer, room, file);
        if (piece == 0) break;
    }
    return true;
}

char* gettok(char* string, const char* separators) {
    thread_local char* cursor = nullptr;
    if (string) cursor = string;
    if (!cursor) return nullptr;
    field_scanner scan{std::string_view(cursor), separators ? separators : ""};
    std::string_view field;
    if (!scan.next(&field)) {
        cursor = nullptr;
        return nullptr;
    }
    char* start = cursor + (field.data() - scan.text.data());
    if (scan.ended_at != std::string_view::npos) {
        cursor[scan.ended_at] = '\0';
        cursor += scan.ended_at + 1;
    } else {
        cursor = nullptr;
    }
    return start;
}

int parse_db_buffer(std::string_view line, rk_text separators, rk_text comment_delim,
                    col_list_holder* out) {
    if (out) out->reset();
    if (line.empty()) return 0;
    try {
        col_list row;
        row.separators = std::string(separators.view());
        row.comment_delim = comment_delim.copy();
        line_parts parts = split_comment(line, comment_delim.view());
        if (parts.comment) row.comment = std::string(*parts.comment);
        field_scanner scan{parts.fields, row.separators};
        std::string_view field;
        int count = 0;
        while (scan.next(&field)) {
            // The end of a line is never dropped: a line a row cannot hold fails to split.
            if (row.columns.size() >= DB_MAX_COLUMNS) {
                if (out) out->reset();
                return -ENOMEM;
            }
            column c;
            c.index = c.first = c.last = static_cast<std::uint16_t>(count);
            c.match = std::string(field);
            row.columns.push_back(std::move(c));
            ++count;
        }
        if (out) *out = std::move(row);
        return count;
    } catch (const std::bad_alloc&) {
        if (out) out->reset();
        return -ENOMEM;
    }
}

int construct_db_buffer(std::string* buffer, std::size_t size, const col_list& row) {
    if (!buffer || size == 0) return -1;
    buffer->clear();
    // Room for the text: the newline and the terminator must still fit.
    const std::size_t limit = size - 1;
    const std::string_view sep =
        row.separators.empty() ? std::string_view() : std::string_view(row.separators).substr(0, 1);
    std::size_t position = 0;
    for (const column& c : row.columns) {
        while (position < c.index) {
            if (buffer->size() + sep.size() >= limit) return -1;
            buffer->append(sep);
            ++position;
        }
        if (c.value) {
            if (buffer->size() + c.value->size() >= limit) return -1;
            buffer->append(*c.value);
        }
    }
    if (row.comment) {
        const std::size_t delim = row.comment_delim ? row.comment_delim->size() : 0;
        if (buffer->size() + 1 + delim + row.comment->size() + 1 <= limit) {
            buffer->push_back('\t');
            if (row.comment_delim) buffer->append(*row.comment_delim);
            buffer->append(*row.comment);
        }
    }
    if (buffer->size() + 1 > limit) return -1;
    buffer->push_back('\n');
    return 0;
}

int match_entry(col_list* key, const col_list& candidate) {
    if (!key) return 0;
    return match_key_columns(key, [&](const column& k) {
        for (const column& c : candidate.columns)
            if (c.index >= k.first && c.index <= k.last && c.match && key_equal(k, *c.match))
                return true;
        return false;
    });
}

// ---- Files -----------------------------------------------------------------------------------

int get_db_entry(rk_text path_text, col_list* key, std::string* line) {
    if (!key) return -1;
    std::string path;
    if (int err = systables::to_path(path_text, &path)) return err;
    try {
        systables::file_bytes data;
        if (int err = read_table_shared(path, &data)) return err;
        // A line that cannot be split ends the search as not found.
        row_search found = search_rows(data.view(), key, false, false);
        if (!found.found()) return -1;
        col_list_holder row;
        if (parse_db_buffer(found.text, key->separators, key->comment_delim, &row) < 0 || !row)
            return -1;
        key->columns = std::move(row->columns);
        key->comment = std::move(row->comment);
        if (line) *line = std::move(found.text);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int replace_db_entry(rk_text path_text, col_list* row, int flags) {
    if (!row) return -EINVAL;
    std::string path;
    if (int err = systables::to_path(path_text, &path)) return err;
    if (!row_is_writable(*row)) return -EINVAL;
    try {
        return locked_edit(path, true, [&](std::string_view all, int out) {
            const row_search found =
                search_rows(all, row, !(flags & DB_IGNORE_PARTIAL), (flags & DB_BEFORE_PLUS) != 0);
            if (found.split_failed) return -ENOMEM;
            if (found.conflict || (found.found() && !(flags & DB_REPLACE))) return -EEXIST;
            constexpr std::size_t npos = std::string_view::npos;
            std::string rebuilt;
            if (found.start != npos) {
                if (construct_db_buffer(&rebuilt, DB_LINE_MAX, *row) != 0) return -E2BIG;
                // A line replaced by the very same bytes leaves the table as it is.
                if (all.substr(found.start, found.end - found.start) == rebuilt) return kNoChange;
                return systables::write_all(
                    out, {all.substr(0, found.start), rebuilt, all.substr(found.end)});
            }
            if (!(flags & DB_ADD)) return -ENOENT;
            if (construct_db_buffer(&rebuilt, DB_LINE_MAX, *row) != 0) return -E2BIG;
            if (found.hold_from != npos) {
                if (int err = systables::write_all(out, {all.substr(0, found.hold_from), rebuilt}))
                    return err;
                return systables::write_all(out, {all.substr(found.hold_from)}) != 0 ? EIO : 0;
            }
            // A last line without its newline gets one, so the new row stays a row.
            const bool open_end = !all.empty() && all.back() != '\n';
            return systables::write_all(out,
                                        {all, open_end ? std::string_view("\n") : "", rebuilt});
        });
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

int remove_db_entry(rk_text path_text, col_list* key) {
    if (!key) return -EINVAL;
    std::string path;
    if (int err = systables::to_path(path_text, &path)) return err;
    try {
        return locked_edit(path, false, [&](std::string_view all, int out) {
            // A line that cannot be split ends the search as no match.
            const row_search found = search_rows(all, key, false, false);
            if (!found.found()) return -ENOENT;
            return systables::write_all(out, {all.substr(0, found.start), all.substr(found.end)});
        });
    } catch (const std::bad_alloc&) {
        return -ENOENT;
    }
}

int list_db(rk_text path_text, rk_text separators, rk_text comment_delim,
            const list_db_callback& callback) {
    std::string path;
    if (int err = systables::to_path(path_text, &path)) return err;
    try {
        systables::file_bytes data;
        if (int err = read_table_shared(path, &data)) return err;
        line_walker walk(data.view());
        while (walk.next()) {
            col_list_holder row;
            int fields = parse_db_buffer(walk.text(), separators, comment_delim, &row);
            if (fields < 0) return -ENOMEM;
            if (fields == 0) continue;
            if (callback.func) {
                int r = callback.func(fields, &*row, callback.arg);
                if (r != 0) return r;
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

int replace_db(rk_text path_text, rk_text text) {
    std::string path;
    if (int err = systables::to_path(path_text, &path)) return err;
    try {
        systables::rewrite copy;
        if (int err = copy.prepare(path, systables::copy_naming::unique)) return err;
        {
            fd_holder check;
            if (int err = systables::open_table(path, O_RDWR, &check); err && err != ENOENT)
                return err;
        }
        if (int err = copy.open_copy()) return err;
        if (int err = systables::write_all(copy.fd(), {text.view(), "\n"})) return err;
        return copy.publish();
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int read_db(rk_text path_text, std::string* line) {
    std::string path;
    if (int err = systables::to_path(path_text, &path)) return err;
    try {
        if (int err = systables::refuse_irregular(path)) return err;
        systables::file_bytes data;
        if (int err = read_table(path, O_RDONLY, false, &data)) return err;
        const std::string_view all = data.view();
        if (line) line->assign(all.substr(0, all.find('\n')));
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

}  // namespace rkoss
