// Tables edited and read line by line: lines dropped or put back by their text, and every line
// (or only those holding given texts) visited once from one read.
#include <rkoss/table_engine.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "platform/table_rewrite.h"
#include "systables/table_file.h"

namespace rkoss {

using table_file::has_continuation;
using table_file::kNoChange;
using table_file::line_walker;
using table_file::locked_edit;
using table_file::read_table_shared;

// Passes drop each logical line, joined and without its newline, so one yes removes all the
// physical lines of a continued row. Dropping and copying happen inside locked_edit, hence under
// the write lock, and a missing table is an error rather than an empty one.
int remove_db_lines(rk_text path_text, const std::function<bool(std::string_view line)>& drop,
                    int* removed) {
    if (removed) *removed = 0;
    if (!drop) return -EINVAL;
    std::string path;
    if (int err = systables::to_path(path_text, &path)) return err;
    try {
        int dropped = 0;
        const int err = locked_edit(path, false, [&](std::string_view all, int out) {
            std::string kept;
            line_walker walk(all);
            while (walk.next()) {
                std::string_view text = walk.text();
                if (text.ends_with('\n')) text.remove_suffix(1);
                if (drop(text)) {
                    ++dropped;
                    continue;
                }
                kept.append(all.substr(walk.start(), walk.end() - walk.start()));
            }
            // With nothing dropped, the table keeps its place and the call still succeeds.
            if (dropped == 0) return kNoChange;
            return systables::write_all(out, {kept});
        });
        // Stays 0 when the edit or the publishing of the copy fails, since the table then did not
        // lose the lines that were counted.
        if (err == 0 && removed) *removed = dropped;
        return err;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

// The needles only narrow the walk: a table with a continuation has every line visited whatever
// they are, so visit must still test the text itself. Visits run on the bytes in memory after
// read_table_shared has returned. The views in line must not be kept past the visit, as a joined
// text lives in a buffer the walker reuses.
int walk_db_lines(rk_text path_text, const std::function<int(const db_line& line)>& visit,
                  const std::vector<std::string_view>& needles) {
    if (!visit) return -EINVAL;
    std::string path;
    if (int err = systables::to_path(path_text, &path)) return err;
    try {
        systables::file_bytes data;
        if (int err = read_table_shared(path, &data)) return err;
        const std::string_view all = data.view();
        db_line line;
        if (!needles.empty() && !has_continuation(all)) {
            // Plain lines: the starts of the lines that hold a needle, in order.
            std::vector<std::size_t> starts;
            for (std::string_view needle : needles) {
                if (needle.empty()) continue;
                for (std::size_t hit = all.find(needle); hit != std::string_view::npos;
                     hit = all.find(needle, hit + 1)) {
                    // A hit at 0 has no newline before it, and hit - 1 would wrap round and make
                    // rfind search the whole table.
                    const std::size_t nl =
                        hit == 0 ? std::string_view::npos : all.rfind('\n', hit - 1);
                    starts.push_back(nl == std::string_view::npos ? 0 : nl + 1);
                    const std::size_t end = all.find('\n', hit);
                    if (end == std::string_view::npos) break;
                    // Moves on to the next line, so a needle repeated in one line gives one start.
                    // In "ab\ncd ab\n", "ab" hits at 0 and 6, giving starts 0 and 3.
                    hit = end;
                }
            }
            // Each needle made its own pass, so starts are out of order across needles, and a line
            // holding two of them is listed twice.
            std::sort(starts.begin(), starts.end());
            starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
            std::size_t counted_to = 0;
            for (const std::size_t start : starts) {
                // Skipped lines count too, so the number agrees with the full walk below. From
                // start 0 to start 3 above, one newline adds 1.
                line.number += static_cast<std::size_t>(
                    std::count(all.begin() + counted_to, all.begin() + start, '\n'));
                counted_to = start;
                const std::size_t nl = all.find('\n', start);
                const std::size_t end = nl == std::string_view::npos ? all.size() : nl + 1;
                line.raw = all.substr(start, end - start);
                line.text = line.raw;
                if (line.text.ends_with('\n')) line.text.remove_suffix(1);
                if (int r = visit(line)) return r;
            }
            return 0;
        }
        line_walker walk(all);
        for (; walk.next(); ++line.number) {
            line.raw = all.substr(walk.start(), walk.end() - walk.start());
            line.text = walk.text();
            if (line.text.ends_with('\n')) line.text.remove_suffix(1);
            if (int r = visit(line)) return r;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

int restore_db_lines(rk_text path_text, const std::function<bool(std::string_view line)>& drop,
                     const std::vector<db_saved_line>& lines) {
    if (!drop) return -EINVAL;
    std::string path;
    if (int err = systables::to_path(path_text, &path)) return err;
    for (const db_saved_line& l : lines)
        if (l.raw.empty()) return -EINVAL;
    try {
        // A missing table is accepted only when there are lines to put back, and is then built
        // from them alone.
        return locked_edit(path, !lines.empty(), [&](std::string_view all, int out) {
            std::string result;
            result.reserve(all.size());
            auto saved = lines.begin();
            std::size_t placed = 0;  // logical lines in the result so far
            // Only the front saved line is looked at, so lines must come in ascending number. With
            // A and C kept and B saved as number 1, B waits until A makes placed 1, then goes in
            // before C.
            auto put_saved = [&] {
                while (saved != lines.end() && saved->number <= placed) {
                    // A kept last line without its newline would run into the one put back.
                    if (!result.empty() && result.back() != '\n') result.push_back('\n');
                    result.append(saved->raw);
                    ++saved;
                    ++placed;
                }
            };
            line_walker walk(all);
            while (walk.next()) {
                std::string_view text = walk.text();
                if (text.ends_with('\n')) text.remove_suffix(1);
                if (drop(text)) continue;
                put_saved();
                result.append(all.substr(walk.start(), walk.end() - walk.start()));
                ++placed;
            }
            while (saved != lines.end()) {
                // Numbers past the end are closed up: jumping placed to the number lets put_saved
                // take at least this line, so the loop ends.
                placed = saved->number;
                put_saved();
            }
            if (result == all) return kNoChange;
            return systables::write_all(out, {result});
        });
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

}  // namespace rkoss
