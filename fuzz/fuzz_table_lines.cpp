// The table reader, field parser and line rebuild: no input crashes them, the reader never hands
// out more than its buffer holds, and a line parsed and rebuilt from its own fields parses back
// to the same fields and comment.
//
// Input: one byte that picks the separators, delimiter and reader buffer; the rest is a file.
#include <rkoss/table_engine.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace rkoss;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

struct table_kind {
    const char* separators;
    const char* delim;
};

// The separator sets and delimiters the system's tables use.
constexpr table_kind kKinds[] = {{"\t ", "#"}, {" \t", "#"}, {" \t", nullptr}, {"\t ", nullptr}};
constexpr std::size_t kSizes[] = {DB_LINE_MAX, 2, 3, 16, 64};

std::vector<std::string> fields_of(const col_list& row) {
    std::vector<std::string> out;
    for (const column& c : row.columns) out.push_back(*c.match);
    return out;
}

void round_trip(const std::string& line, const table_kind& kind) {
    col_list_holder parsed;
    const int count = parse_db_buffer(line, kind.separators, kind.delim, &parsed);
    check(count >= 0);
    if (line.empty()) {
        check(!parsed && count == 0);
        return;
    }
    check(parsed.has_value());
    check(parsed->columns.size() == static_cast<std::size_t>(count));

    // The parsed row as a key matches itself fully, or not at all when it has no fields.
    col_list key = *parsed;
    check(match_entry(&key, *parsed) == (count > 0 ? DB_MATCH_FOUND : 0));

    // Rebuild from the row's own fields and comment.
    col_list_holder row;
    check(new_col_list(&row, kind.separators, kind.delim, parsed->comment) == 0);
    for (const column& c : parsed->columns)
        check(new_column(&*row, c.index, c.index, c.index, c.match, c.match, 0) == 0);
    std::string rebuilt;
    if (construct_db_buffer(&rebuilt, DB_LINE_MAX, *row) != 0) return;
    check(rebuilt.size() < DB_LINE_MAX && !rebuilt.empty() && rebuilt.back() == '\n');

    col_list_holder again;
    check(parse_db_buffer(rebuilt, kind.separators, kind.delim, &again) == count);
    check(again && fields_of(*again) == fields_of(*parsed));
    // A comment that no longer fits is left out; one that fits comes back as it was.
    const bool comment_written =
        parsed->comment && rebuilt.find('\t' + std::string(kind.delim ? kind.delim : "") +
                                        *parsed->comment) != std::string::npos;
    if (comment_written) check(again->comment == parsed->comment);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const table_kind& kind = kKinds[data[0] % std::size(kKinds)];
    const std::size_t buffer = kSizes[(data[0] / std::size(kKinds)) % std::size(kSizes)];
    std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::FILE* f = ::fmemopen(content.empty() ? nullptr : content.data(), content.size(), "r");
    if (!f) return 0;
    std::string line;
    std::size_t total = 0;
    while (get_db_line(&line, buffer, f)) {
        // Empty only when a file ends right after a backslash-newline.
        check(line.size() <= buffer - 1);
        total += line.size();
        check(total <= content.size());
        round_trip(line, kind);
    }
    std::fclose(f);

    // The whole input as one line, however long.
    round_trip(content, kind);
    return 0;
}
