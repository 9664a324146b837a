/*
 * Exercises the engine that reads and rewrites line-based tables such as hosts or vfstab, from
 * building and splitting rows up to whole-file changes. A row serves as key and as new content at
 * once: its match texts select a line, its values are what gets written. Case tables feed the
 * parameterised tests, and the make_row, key and val helpers turn their short column lists into
 * rows. File tests compare the table's bytes afterwards and often the directory listing and lock
 * path too, so a leftover temporary file or lock counts as a failure. The last groups cover
 * overlong rows, tables that are no regular file, error codes, and path and name helpers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rkoss/table_engine.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "unit/table_odd_files.h"
#include "unit/table_test_files.h"

namespace rkoss {
namespace {

using test::exists;
using test::expect_refused;
using test::list_dir;
using test::make_odd_table;
using test::odd_kind;
using test::odd_operation;
using test::odd_table;
using test::read_file;
using test::temp_dir;
using test::write_file;

// One column of a row in a case table.
struct col_def {
    // Where the value goes in a rebuilt line, counted from 0. It is independent of the positions
    // searched for the match text.
    std::uint16_t index;
    // first and last bound the field positions searched for the match text, both included: 1 to 3
    // finds "d" in "a b c d e", 1 to 2 does not find it in "a b c d".
    std::uint16_t first;
    std::uint16_t last;
    // Without a match text the column takes no part in selecting a line; it is only written.
    std::optional<std::string> match;
    // Without a value the column still holds its place in the line, as an empty field.
    std::optional<std::string> value;
    // Only the value 1 makes the comparison ignore case; the matching cases show that 2 still
    // compares exactly.
    std::uint16_t ignore_case = 0;
};

// Builds a row through the engine's own calls, so a column it refuses shows up as a test failure
// here rather than as an odd result later.
col_list make_row(const std::vector<col_def>& cols, const char* separators = "\t ",
                  const char* delim = "#", const char* comment = nullptr) {
    col_list_holder row;
    EXPECT_EQ(new_col_list(&row, separators, delim, comment), 0);
    for (const col_def& c : cols)
        EXPECT_EQ(new_column(&*row, c.index, c.first, c.last, c.match, c.value, c.ignore_case), 0);
    // The row is moved out of the holder. *row is not a plain local name, so without std::move the
    // return would copy it.
    return std::move(*row);
}

// A column keyed on its own position, written with the same text.
col_def key(std::uint16_t i, std::string text) {
    // Match and value are the same text, so a line found by this column has the same text in that
    // field after it is rewritten.
    return {i, i, i, text, text};
}
col_def val(std::uint16_t i, std::string text) {
    // Written at position i but never compared, so a row made of such columns alone has no key and
    // matches nothing.
    return {i, i, i, std::nullopt, text};
}

// Collects the match texts, because that is where the splitter puts the fields it reads; the
// values of a split row stay empty. A column without a match text shows as "<null>" instead of
// failing the access.
std::vector<std::string> texts_of(const col_list& row) {
    std::vector<std::string> out;
    for (const column& c : row.columns) out.push_back(c.match.value_or("<null>"));
    return out;
}

// ---- Rows ------------------------------------------------------------------------------------

TEST(TableRow, ColumnsStayInIndexOrderAndEqualIndexesKeepTheirOrder) {
    // Columns are added out of order and with indexes 0 and 2 used twice. A new column goes behind
    // those with the same index, so "a2" follows "a" and "d" follows "c".
    col_list row = make_row({val(2, "c"), val(0, "a"), val(2, "d"), val(1, "b"), val(0, "a2")});
    std::vector<std::string> values;
    for (const column& c : row.columns) values.push_back(*c.value);
    EXPECT_EQ(values, (std::vector<std::string>{"a", "a2", "b", "c", "d"}));
    for (const column& c : row.columns) EXPECT_EQ(c.matched, 0);
}

TEST(TableRow, FindAndFreeTheFirstColumnOfAnIndex) {
    col_list row = make_row({val(1, "x"), val(1, "y"), val(3, "z")});
    ASSERT_NE(find_column(&row, 1), nullptr);
    EXPECT_EQ(*find_column(&row, 1)->value, "x");
    EXPECT_EQ(find_column(&row, 2), nullptr);
    // Frees one column, not every column of that index: "y" is then the first one found at index
    // 1.
    EXPECT_EQ(free_column(&row, 1), 0);
    EXPECT_EQ(*find_column(&row, 1)->value, "y");
    // No column has index 2, so the call fails and the two remaining columns stay.
    EXPECT_EQ(free_column(&row, 2), -1);
    EXPECT_EQ(row.columns.size(), 2u);
}

TEST(TableRow, RowCopiesTheCallersTextsAndFreeingResetsIt) {
    std::string seps = "\t ", match = "k";
    col_list_holder row;
    ASSERT_EQ(new_col_list(&row, seps, "#", nullptr), 0);
    ASSERT_EQ(new_column(&*row, 0, 0, 0, match, nullptr, 0), 0);
    // The caller's strings are changed after the calls; the row must still hold the original
    // texts.
    seps[0] = 'X';
    match[0] = 'Y';
    EXPECT_EQ(row->separators, "\t ");
    EXPECT_EQ(*row->columns.front().match, "k");
    EXPECT_FALSE(row->columns.front().value.has_value());
    EXPECT_FALSE(row->comment.has_value());
    // Freeing empties the holder, so has_value tells afterwards that no row is left. A null holder
    // is accepted as well.
    free_col_list(&row);
    EXPECT_FALSE(row.has_value());
    free_col_list(nullptr);
    EXPECT_EQ(new_column(nullptr, 0, 0, 0, "a", "a", 0), -1);
}

TEST(TableRow, ARowHoldsAtMost65535Columns) {
    col_list row = make_row({});
    // The same index is used throughout, which shows that the limit is on the number of columns
    // and not on the index values.
    for (std::size_t i = 0; i < DB_MAX_COLUMNS; ++i)
        ASSERT_EQ(new_column(&row, 7, 7, 7, nullptr, nullptr, 0), 0);
    // The column beyond the limit is refused and the row keeps what it had.
    EXPECT_EQ(new_column(&row, 7, 7, 7, nullptr, nullptr, 0), -1);
    EXPECT_EQ(row.columns.size(), DB_MAX_COLUMNS);
}

// ---- Fields ----------------------------------------------------------------------------------

struct tok_case {
    const char* name;
    std::string line;
    const char* separators;
    std::vector<std::string> fields;
};

class GettokCases : public testing::TestWithParam<tok_case> {};

// Runs one line through gettok as a strtok-like loop: the first call gets the buffer, later ones
// get null and continue in it, until null comes back.
TEST_P(GettokCases, SplitsLikeTheTableReader) {
    const tok_case& c = GetParam();
    // gettok takes a writable buffer, so it works on a copy, which has to outlive the whole loop
    // because the returned pointers lead into it.
    std::string buf = c.line;
    std::vector<std::string> got;
    for (char* t = gettok(buf.data(), c.separators); t; t = gettok(nullptr, c.separators))
        got.push_back(t);
    EXPECT_EQ(got, c.fields);
}

// White space before a field is skipped whatever the separators are, so runs of blanks collapse,
// while "a::b" split at ":" gives "a", "" and "b". Blanks after a field belong to it unless they
// are separators: "a :b" gives "a " and "b". A separator at the very end adds no empty field. The
// last argument names the tests after their cases, so the names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, GettokCases,
    testing::Values(tok_case{"runs_of_whitespace_are_one", "  a \t\t b  c", "\t ", {"a", "b", "c"}},
                    tok_case{"newline_is_no_separator", "a b\n", "\t ", {"a", "b\n"}},
                    tok_case{"adjacent_separators_give_empty", "a::b", ":", {"a", "", "b"}},
                    tok_case{"blank_before_separator_stays", "a :b", ":", {"a ", "b"}},
                    tok_case{"leading_space_always_skipped", "a: \tb", ":", {"a", "b"}},
                    tok_case{"trailing_separator_ends", "a:", ":", {"a"}},
                    tok_case{"leading_empty_fields", "::b", ":", {"", "", "b"}},
                    tok_case{"cr_is_skipped_only_before_fields", "\r a\r\tb", "\t", {"a\r", "b"}},
                    tok_case{"no_separators_one_field", "  a b c", "", {"a b c"}},
                    tok_case{"only_space_no_field", " \t \n", "\t ", {}},
                    tok_case{"empty", "", "\t ", {}}),
    [](const auto& info) { return info.param.name; });

struct parse_case {
    const char* name;
    std::string line;
    const char* separators;
    const char* delim;
    // The number of fields. It is 0 both for a line without fields and for an empty string, which
    // is why has_row is kept separately.
    int count;
    std::vector<std::string> fields;
    std::optional<std::string> comment;
    // A comment or blank line gives a row without columns; an empty string gives no row at all.
    bool has_row = true;
};

class ParseCases : public testing::TestWithParam<parse_case> {};

TEST_P(ParseCases, FieldsAndComment) {
    const parse_case& c = GetParam();
    col_list_holder row;
    EXPECT_EQ(parse_db_buffer(c.line, c.separators, c.delim, &row), c.count);
    ASSERT_EQ(row.has_value(), c.has_row);
    // Nothing more to check without a row; the accesses below would read an empty holder.
    if (!row) return;
    EXPECT_EQ(texts_of(*row), c.fields);
    EXPECT_EQ(row->comment, c.comment);
    // Each field becomes a column whose index, first and last are its own position, so a split row
    // can be compared position by position with a key.
    std::uint16_t k = 0;
    for (const column& col : row->columns) {
        EXPECT_EQ(col.index, k);
        EXPECT_EQ(col.first, k);
        EXPECT_EQ(col.last, k);
        EXPECT_FALSE(col.value.has_value());
        ++k;
    }
}

// The comment starts after the first delimiter and keeps its leading blank: "a#b#c" gives the
// field "a" and the comment "b#c". Exactly one newline is dropped from the end, so "a\n\n" split
// at ":" keeps one in its field. The case with a NUL gives its length, 6, because the literal
// would otherwise end after "a".
INSTANTIATE_TEST_SUITE_P(
    Table, ParseCases,
    testing::Values(
        parse_case{"hosts_line",
                   "192.0.2.1\toldname  alias # note\n",
                   "\t ",
                   "#",
                   3,
                   {"192.0.2.1", "oldname", "alias"},
                   std::string(" note")},
        parse_case{"comment_alone",
                   "# only a comment\n",
                   "\t ",
                   "#",
                   0,
                   {},
                   std::string(" only a comment")},
        parse_case{"blank_line", "   \n", "\t ", "#", 0, {}, std::nullopt},
        parse_case{"empty_string_no_row", "", "\t ", "#", 0, {}, std::nullopt, false},
        parse_case{
            "first_delimiter_occurrence", "a#b#c\n", "\t ", "#", 1, {"a"}, std::string("b#c")},
        parse_case{
            "multi_char_delimiter", "a b // c\n", "\t ", "//", 2, {"a", "b"}, std::string(" c")},
        parse_case{
            "no_delimiter_keeps_hash", "a #b\n", "\t ", nullptr, 2, {"a", "#b"}, std::nullopt},
        parse_case{"only_one_newline_dropped", "a\n\n", ":", nullptr, 1, {"a\n"}, std::nullopt},
        parse_case{"nul_byte_inside_field",
                   std::string("a\0b c\n", 6),
                   "\t ",
                   "#",
                   2,
                   {std::string("a\0b", 3), "c"},
                   std::nullopt}),
    [](const auto& info) { return info.param.name; });

// ---- Rebuilding ------------------------------------------------------------------------------

struct build_case {
    const char* name;
    std::vector<col_def> cols;
    const char* separators;
    const char* comment;
    // The size of the line buffer, with room for a terminating byte: the longest line that fits,
    // newline included, is one byte shorter.
    std::size_t size;
    int result;
    std::string line;
};

class BuildCases : public testing::TestWithParam<build_case> {};

TEST_P(BuildCases, Line) {
    const build_case& c = GetParam();
    col_list row = make_row(c.cols, c.separators, "#", c.comment);
    std::string out;
    EXPECT_EQ(construct_db_buffer(&out, c.size, row), c.result);
    // The output is compared only on success; what a failed call leaves in it is not part of the
    // contract tested here.
    if (c.result == 0) {
        EXPECT_EQ(out, c.line);
    }
}

// Fields are joined with the first separator, once per step in index, so columns 0 and 2 give
// "a::c" and two columns sharing index 1 give ":xy". A comment is optional: with size 8, "abc", a
// tab, "#long" and the newline need 10 bytes, so it is dropped and the line still succeeds. Fields
// are not optional: index 9 needs nine separators, one letter and a newline, 11 bytes, and fails
// with size 10.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildCases,
    testing::Values(
        build_case{"fields_with_first_separator",
                   {val(0, "192.0.2.1"), val(1, "newname")},
                   "\t ",
                   nullptr,
                   DB_LINE_MAX,
                   0,
                   "192.0.2.1\tnewname\n"},
        build_case{"share_rows_use_a_blank",
                   {val(0, "share"), val(1, "-F")},
                   " \t",
                   nullptr,
                   DB_LINE_MAX,
                   0,
                   "share -F\n"},
        build_case{"comment_after_a_tab",
                   {val(0, "a"), val(1, "b")},
                   "\t ",
                   "x",
                   DB_LINE_MAX,
                   0,
                   "a\tb\t#x\n"},
        build_case{"gap_gives_empty_field",
                   {val(0, "a"), val(2, "c")},
                   ":",
                   nullptr,
                   DB_LINE_MAX,
                   0,
                   "a::c\n"},
        build_case{"valueless_last_column_leaves_separator",
                   {val(0, "a"), {1, 1, 1, std::nullopt, std::nullopt}},
                   "\t ",
                   nullptr,
                   DB_LINE_MAX,
                   0,
                   "a\t\n"},
        build_case{"shared_index_back_to_back",
                   {val(1, "x"), val(1, "y")},
                   ":",
                   nullptr,
                   DB_LINE_MAX,
                   0,
                   ":xy\n"},
        build_case{
            "comment_left_out_when_it_does_not_fit", {val(0, "abc")}, "\t", "long", 8, 0, "abc\n"},
        build_case{"exactly_fitting_line",
                   {val(0, std::string(2046, 'a'))},
                   "\t",
                   nullptr,
                   DB_LINE_MAX,
                   0,
                   std::string(2046, 'a') + "\n"},
        build_case{"one_byte_too_long",
                   {val(0, std::string(2047, 'a'))},
                   "\t",
                   nullptr,
                   DB_LINE_MAX,
                   -1,
                   ""},
        build_case{"separators_count_towards_limit", {val(9, "a")}, ":", nullptr, 10, -1, ""}),
    [](const auto& info) { return info.param.name; });

// ---- Matching --------------------------------------------------------------------------------

struct match_case {
    const char* name;
    std::vector<col_def> key;
    std::string line;
    // 1 means that the keyed columns matched, 3 that the first matched and a later one did not, 2
    // that the first one missed, and 0 that the row has no match texts.
    int result;
    std::vector<int> matched;  // matched flag of each key column, in order
};

class MatchCases : public testing::TestWithParam<match_case> {};

TEST_P(MatchCases, Outcome) {
    const match_case& c = GetParam();
    // Not const, because match_entry records its findings in the matched flags of the key's own
    // columns.
    col_list k = make_row(c.key);
    col_list_holder candidate;
    parse_db_buffer(c.line, "\t ", "#", &candidate);
    // Without a row there is nothing to dereference in the next call, so the test has to stop
    // here.
    ASSERT_TRUE(candidate);
    EXPECT_EQ(match_entry(&k, *candidate), c.result);
    std::vector<int> flags;
    for (const column& col : k.columns) flags.push_back(col.matched);
    EXPECT_EQ(flags, c.matched);
}

// Comparison stops at the first miss: keys "x" and "b" against "a b" give 2 with both flags 0,
// although "b" would have matched. Columns without a match text are passed over and keep flag 0,
// so a value at position 0 followed by the key "b" at position 1 still counts as a full match.
INSTANTIATE_TEST_SUITE_P(
    Table, MatchCases,
    testing::Values(
        match_case{"full", {key(0, "a"), key(1, "b")}, "a b c\n", 1, {1, 1}},
        match_case{"partial", {key(0, "a"), key(1, "x")}, "a b c\n", 3, {1, 0}},
        match_case{"first_missed_rest_unexamined", {key(0, "x"), key(1, "b")}, "a b\n", 2, {0, 0}},
        match_case{"no_key_texts", {val(0, "a")}, "a b\n", 0, {0}},
        match_case{
            "value_only_columns_passed_over", {val(0, "zz"), key(1, "b")}, "a b\n", 1, {0, 1}},
        match_case{"exact_by_default", {key(0, "A")}, "a\n", 2, {0}},
        match_case{"ignore_case", {{0, 0, 0, "HoSt", "h", 1}}, "host\n", 1, {1}},
        match_case{
            "ignore_case_other_values_are_exact", {{0, 0, 0, "HoSt", "h", 2}}, "host\n", 2, {0}},
        match_case{"range_of_positions", {{0, 1, 3, "d", "d"}}, "a b c d e\n", 1, {1}},
        match_case{"outside_range", {{0, 1, 2, "d", "d"}}, "a b c d\n", 2, {0}}),
    [](const auto& info) { return info.param.name; });

// ---- The line reader -------------------------------------------------------------------------

struct read_case {
    const char* name;
    std::string content;
    // Buffer size with one byte for the terminator, so size 4 hands out at most three characters
    // at a time.
    std::size_t size;
    std::vector<std::string> lines;
};

class LineReaderCases : public testing::TestWithParam<read_case> {};

TEST_P(LineReaderCases, LogicalLines) {
    const read_case& c = GetParam();
    std::string data = c.content;
    // Reads from the test's own string, which therefore has to stay alive until the stream is
    // closed.
    std::FILE* f = ::fmemopen(data.data(), data.size(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> got;
    std::string buf;
    while (get_db_line(&buf, c.size, f)) got.push_back(buf);
    std::fclose(f);
    EXPECT_EQ(got, c.lines);
}

// A backslash directly before a newline joins the next line on and both characters vanish: "a \",
// newline, "b" becomes "a b". The joined text shares one limit: with size 6, "ab" and "cdefg" come
// out as "abcde" and "fg". In "ab\cd" with size 4 the first piece merely happens to end in a
// backslash; no newline follows it, so it stays. A continuation at the end of the file yields what
// was read so far, without a newline.
INSTANTIATE_TEST_SUITE_P(
    Table, LineReaderCases,
    testing::Values(read_case{"plain", "a\nb\n", 2048, {"a\n", "b\n"}},
                    read_case{"continuation_joined", "a \\\nb\nc\n", 2048, {"a b\n", "c\n"}},
                    read_case{"double_continuation", "a\\\nb\\\nc\n", 2048, {"abc\n"}},
                    read_case{"pending_continuation_at_eof", "a\\\n", 2048, {"a"}},
                    read_case{"last_line_without_newline", "a\nb", 2048, {"a\n", "b"}},
                    read_case{"long_line_in_pieces", "abcdefgh\n", 4, {"abc", "def", "gh\n"}},
                    read_case{"cut_backslash_is_kept", "ab\\cd\n", 4, {"ab\\", "cd\n"}},
                    read_case{"continuation_fills_buffer", "ab\\\ncdefg\n", 6, {"abcde", "fg\n"}},
                    read_case{"crlf_kept", "a\r\nb\r\n", 2048, {"a\r\n", "b\r\n"}},
                    read_case{"empty_file", "", 2048, {}}),
    [](const auto& info) { return info.param.name; });

// ---- File operations -------------------------------------------------------------------------

struct replace_case {
    const char* name;
    std::optional<std::string> initial;  // null: the file does not exist
    std::vector<col_def> row;
    const char* comment;
    // DB_ADD permits a new line, DB_REPLACE permits changing a matching one. DB_IGNORE_PARTIAL
    // treats a partly matching line as no match, and DB_BEFORE_PLUS puts a new line ahead of the
    // first line starting with "+" or "-".
    int flags;
    // 0 on success, -2 when nothing matches and adding is not permitted, -17 when a match may not
    // be replaced or a partial match conflicts, -7 when the new line is too long, -22 for a
    // newline in a value.
    int result;
    std::optional<std::string> expected;  // null: no file afterwards
};

class ReplaceCases : public testing::TestWithParam<replace_case> {};

TEST_P(ReplaceCases, Result) {
    const replace_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("table");
    // Without initial content no file is made, so the engine meets a path that does not exist.
    if (c.initial) write_file(path, *c.initial);
    col_list row = make_row(c.row, "\t ", "#", c.comment);
    EXPECT_EQ(replace_db_entry(path, &row, c.flags), c.result);
    if (c.expected) {
        EXPECT_EQ(read_file(path), *c.expected);
    } else {
        EXPECT_FALSE(exists(path));
    }
    // Whatever the outcome, only the table itself is left in its directory.
    std::vector<std::string> left = list_dir(dir.path());
    // Counts the directory's entries, so a temporary copy left behind by a refused change is
    // noticed too.
    EXPECT_EQ(left.size(), c.expected ? 1u : 0u);
    EXPECT_FALSE(exists(db_lock_path(path)));
}

// Longer than a row's line may be; such a line must pass through a rewrite unchanged.
const std::string kLong(5000, 'x');
// Fills the line buffer by itself, so together with a key and a separator the rebuilt line cannot
// fit.
const std::string kNearlyFull(2047, 'y');

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceCases,
    testing::Values(
        replace_case{"replaced_line_loses_old_comment",
                     "192.0.2.1 oldname # note\n",
                     {key(0, "192.0.2.1"), val(1, "newname")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     0,
                     "192.0.2.1\tnewname\n"},
        replace_case{"row_comment_written",
                     std::string("a b\n"),
                     {key(0, "c"), val(1, "d")},
                     "x",
                     DB_ADD | DB_REPLACE,
                     0,
                     "a b\nc\td\t#x\n"},
        replace_case{"only_first_of_two_matches",
                     "1.1.1.1 a\n1.1.1.1 b\n",
                     {key(0, "1.1.1.1"), val(1, "c")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     0,
                     "1.1.1.1\tc\n1.1.1.1 b\n"},
        replace_case{"comments_and_blanks_keep_place",
                     "# head\n\n  \n1.1.1.1 a\n# tail\n",
                     {key(0, "1.1.1.1"), val(1, "z")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     0,
                     "# head\n\n  \n1.1.1.1\tz\n# tail\n"},
        replace_case{"key_without_texts_appends",
                     "x y\n",
                     {val(0, "x"), val(1, "y")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     0,
                     "x y\nx\ty\n"},
        replace_case{"partial_match_conflicts",
                     "a b\n",
                     {key(0, "a"), key(1, "c")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     -17,
                     "a b\n"},
        replace_case{"partial_match_ignored",
                     "a b\n",
                     {key(0, "a"), key(1, "c")},
                     nullptr,
                     DB_ADD | DB_REPLACE | DB_IGNORE_PARTIAL,
                     0,
                     "a b\na\tc\n"},
        replace_case{"later_key_column_alone_is_no_match",
                     "a b\n",
                     {key(0, "z"), key(1, "b")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     0,
                     "a b\nz\tb\n"},
        replace_case{"add_before_inclusion_lines",
                     "a\n+\nb\n",
                     {key(0, "c")},
                     nullptr,
                     DB_ADD | DB_REPLACE | DB_BEFORE_PLUS,
                     0,
                     "a\nc\n+\nb\n"},
        replace_case{"replace_after_inclusion_line",
                     "a\n+\nb\n",
                     {{0, 0, 0, std::string("b"), std::string("B")}},
                     nullptr,
                     DB_ADD | DB_REPLACE | DB_BEFORE_PLUS,
                     0,
                     "a\n+\nB\n"},
        replace_case{"minus_line_is_an_inclusion_point",
                     "a\n-x\n+y\n",
                     {key(0, "n")},
                     nullptr,
                     DB_ADD | DB_BEFORE_PLUS,
                     0,
                     "a\nn\n-x\n+y\n"},
        replace_case{
            "without_add_no_match", "a b\n", {key(0, "q")}, nullptr, DB_REPLACE, -2, "a b\n"},
        replace_case{
            "without_replace_match_exists", "a b\n", {key(0, "a")}, nullptr, DB_ADD, -17, "a b\n"},
        replace_case{"missing_file_created",
                     std::nullopt,
                     {key(0, "a"), val(1, "b")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     0,
                     "a\tb\n"},
        replace_case{"missing_file_without_add",
                     std::nullopt,
                     {key(0, "a")},
                     nullptr,
                     DB_REPLACE,
                     -2,
                     std::nullopt},
        replace_case{"rebuilt_line_too_long",
                     "a\n",
                     {key(0, "a"), val(1, kNearlyFull)},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     -7,
                     "a\n"},
        replace_case{"open_last_line_keeps_its_own_line",
                     "a b",
                     {key(0, "c")},
                     nullptr,
                     DB_ADD,
                     0,
                     "a b\nc\n"},
        replace_case{"odd_lines_come_back_unchanged",
                     std::string("n\0ul\n", 5) + "crlf line\r\n" + kLong + "\n1.1.1.1 x\n",
                     {key(0, "1.1.1.1"), val(1, "y")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     0,
                     std::string("n\0ul\n", 5) + "crlf line\r\n" + kLong + "\n1.1.1.1\ty\n"},
        replace_case{"continued_lines_kept_as_written",
                     "a \\\nb\n1.1.1.1 x\n",
                     {key(0, "1.1.1.1"), val(1, "y")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     0,
                     "a \\\nb\n1.1.1.1\ty\n"},
        replace_case{"continued_matching_line_replaced_whole",
                     "1.1.1.1 x \\\n y\nz\n",
                     {key(0, "1.1.1.1"), val(1, "q")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     0,
                     "1.1.1.1\tq\nz\n"},
        replace_case{"key_inside_a_long_line_is_not_a_row",
                     std::string(2047, 'w') + "1.1.1.1 y\n",
                     {key(0, "1.1.1.1"), val(1, "z")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     0,
                     std::string(2047, 'w') + "1.1.1.1 y\n1.1.1.1\tz\n"},
        replace_case{"crlf_line_matches_its_key",
                     "1.1.1.1 x\r\n",
                     {key(0, "1.1.1.1"), val(1, "y")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     0,
                     "1.1.1.1\ty\n"},
        replace_case{"keyed_on_a_later_field",
                     "d1 - /a nfs\nd2 - /b nfs # /b\n",
                     {val(0, "d3"), val(1, "-"), key(2, "/b"), val(3, "ufs")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     0,
                     "d1 - /a nfs\nd3\t-\t/b\tufs\n"},
        replace_case{"key_text_only_in_a_comment_or_inside_a_field",
                     "x /bb y\n# /b\nz /b\n",
                     {{1, 1, 1, std::string("/b"), std::string("/b")}},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     0,
                     "x /bb y\n# /b\n\t/b\n"},
        replace_case{"key_in_a_range_of_fields",
                     "a b c\nd e f\n",
                     {{0, 0, 2, std::string("f"), std::string("F")}},
                     nullptr,
                     DB_REPLACE,
                     0,
                     "a b c\nF\n"},
        replace_case{"key_without_case",
                     "192.0.2.1 Client1\n",
                     {val(0, "192.0.2.1"), {1, 1, 1, std::string("CLIENT1"), std::string("c1"), 1}},
                     nullptr,
                     DB_REPLACE,
                     0,
                     "192.0.2.1\tc1\n"},
        replace_case{"newline_in_value_refused",
                     "a\n",
                     {key(0, "b"), val(1, "x\n9.9.9.9 evil")},
                     nullptr,
                     DB_ADD | DB_REPLACE,
                     -22,
                     "a\n"},
        // A share line keyed on its path: the line whose path only begins with the key's path,
        // and the disabled line, are not it.
        replace_case{"share_line_of_the_whole_path",
                     "share -F nfs -o rw /export/a10\n#share -F nfs -o rw /export/a1\n"
                     "share -F nfs -o rw /export/a1\nshare -F nfs -o ro /b\n",
                     {key(0, "share"),
                      key(1, "-F"),
                      key(2, "nfs"),
                      val(3, "-o"),
                      val(4, "ro"),
                      {5, 1, 7, "/export/a1", "/export/a1"}},
                     nullptr,
                     DB_ADD | DB_REPLACE | DB_IGNORE_PARTIAL,
                     0,
                     "share -F nfs -o rw /export/a10\n#share -F nfs -o rw /export/a1\n"
                     "share\t-F\tnfs\t-o\tro\t/export/a1\nshare -F nfs -o ro /b\n"}),
    [](const auto& info) { return info.param.name; });

struct remove_case {
    const char* name;
    std::optional<std::string> initial;
    std::vector<col_def> key;
    // A missing file gives the positive ENOENT, a file without a matching line gives -2, so a
    // caller can tell the two apart.
    int result;
    std::optional<std::string> expected;
};

class RemoveCases : public testing::TestWithParam<remove_case> {};

TEST_P(RemoveCases, Result) {
    const remove_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("table");
    if (c.initial) write_file(path, *c.initial);
    // The engine takes the key by pointer, so it is a local row and not part of the const case.
    col_list k = make_row(c.key);
    EXPECT_EQ(remove_db_entry(path, &k), c.result);
    if (c.expected) {
        EXPECT_EQ(read_file(path), *c.expected);
    } else {
        EXPECT_FALSE(exists(path));
    }
    // After a removal only the table may be left; a missing table must not be created by trying to
    // remove from it.
    EXPECT_EQ(list_dir(dir.path()).size(), c.expected ? 1u : 0u);
}

// Only the first of two matching lines goes, and a partly matching one stays: the key "a", "2"
// leaves "a 1" alone. A continued line is removed with all its physical lines, since leaving its
// tail would turn that into a row of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoveCases,
    testing::Values(
        remove_case{
            "first_match_removed", "# c\na 1\nb 2\na 3\n", {key(0, "a")}, 0, "# c\nb 2\na 3\n"},
        remove_case{"no_match", "a 1\n", {key(0, "z")}, -2, "a 1\n"},
        remove_case{"partial_is_no_match", "a 1\n", {key(0, "a"), key(1, "2")}, -2, "a 1\n"},
        remove_case{"missing_file", std::nullopt, {key(0, "a")}, ENOENT, std::nullopt},
        remove_case{"last_line", "a 1\nb 2", {key(0, "b")}, 0, "a 1\n"},
        remove_case{"continued_line_removed_whole", "a \\\n 1\nb\n", {key(0, "a")}, 0, "b\n"}),
    [](const auto& info) { return info.param.name; });

class TableFiles : public testing::Test {
  protected:
    // gtest builds a new fixture object for each test, so no test sees tables left by another.
    temp_dir dir;
};

TEST_F(TableFiles, WalkHandsOverEveryLineRawAndJoined) {
    const std::string path = dir.file("ethers");
    // Five physical lines but four logical ones, since the third and fourth are joined by a
    // continuation, and the last has no newline.
    write_file(path, "# c\n\na \\\n 1\nb 2");
    std::vector<std::tuple<std::size_t, std::string, std::string>> seen;
    EXPECT_EQ(walk_db_lines(path,
                            [&](const db_line& l) {
                                // number counts logical lines from 0, so "b 2" is 3. raw keeps the
                                // bytes as they are in the file, while text has the continuation
                                // and the newline removed.
                                seen.emplace_back(l.number, l.raw, l.text);
                                return 0;
                            }),
              0);
    using line = std::tuple<std::size_t, std::string, std::string>;
    EXPECT_EQ(
        seen,
        (std::vector<line>{
            {0, "# c\n", "# c"}, {1, "\n", ""}, {2, "a \\\n 1\n", "a  1"}, {3, "b 2", "b 2"}}));
    int calls = 0;
    // A non-zero value from the callback ends the walk and becomes its result, so the third line
    // is never handed over.
    EXPECT_EQ(walk_db_lines(path, [&](const db_line&) { return ++calls == 2 ? 7 : 0; }), 7);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(walk_db_lines(dir.file("missing"), [](const db_line&) { return 0; }), ENOENT);
    // An empty callback is refused with a negative code, unlike the missing file above, which
    // gives a positive one.
    EXPECT_EQ(walk_db_lines(path, {}), -EINVAL);
    EXPECT_FALSE(exists(db_lock_path(path)));

    // With needles only the lines that hold one come, once each, numbered as in the table; a
    // table with continued lines is walked whole.
    const auto numbers = [](const std::string& table, const std::vector<std::string_view>& n) {
        std::vector<std::pair<std::size_t, std::string>> got;
        EXPECT_EQ(walk_db_lines(
                      table,
                      [&](const db_line& l) {
                          got.emplace_back(l.number, std::string(l.text));
                          return 0;
                      },
                      n),
                  0);
        return got;
    };
    const std::string plain = dir.file("bootparams");
    write_file(plain, "a 1\nb 2\n\nc b bb\nd\nlast b");
    using numbered = std::vector<std::pair<std::size_t, std::string>>;
    // "c b bb" holds the needle three times but comes once, and "zz" occurs nowhere and changes
    // nothing. The numbers 1, 3 and 5 count the skipped lines too.
    EXPECT_EQ(numbers(plain, {"b", "zz"}), (numbered{{1, "b 2"}, {3, "c b bb"}, {5, "last b"}}));
    // The lines come in table order, not in the order of the needles.
    EXPECT_EQ(numbers(plain, {"d", "1"}), (numbered{{0, "a 1"}, {4, "d"}}));
    // Only one line of this table contains "b", yet all four come because of the continued line. A
    // callback must therefore still check the lines it gets.
    EXPECT_EQ(numbers(path, {"b"}).size(), 4u);
}

TEST_F(TableFiles, ReplacingALineByTheSameBytesRewritesNothing) {
    const std::string path = dir.file("dfstab");
    write_file(path, "# x\nshare\t-F\tnfs\t-o\tro\t/u\n");
    // The inode number tells whether the table was replaced by a new file: a new file made while
    // the old one still exists cannot have the same number.
    const auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_ino;
    };
    const ino_t first = inode();
    // Rebuilds exactly the line in the file, tabs included. The path is looked for in fields 1 to
    // 7 because the number of options before it can vary, and is written as field 5.
    col_list same = make_row({key(0, "share"),
                              key(1, "-F"),
                              key(2, "nfs"),
                              val(3, "-o"),
                              val(4, "ro"),
                              {5, 1, 7, "/u", "/u"}});
    EXPECT_EQ(replace_db_entry(path, &same, DB_ADD | DB_REPLACE | DB_IGNORE_PARTIAL), 0);
    EXPECT_EQ(inode(), first);
    // Differs only in "rw", which is a value and not part of the key: the same line is found, but
    // its bytes change.
    col_list other = make_row({key(0, "share"),
                               key(1, "-F"),
                               key(2, "nfs"),
                               val(3, "-o"),
                               val(4, "rw"),
                               {5, 1, 7, "/u", "/u"}});
    EXPECT_EQ(replace_db_entry(path, &other, DB_ADD | DB_REPLACE | DB_IGNORE_PARTIAL), 0);
    // Shows that the inode check can fail at all; without this half the first one would prove
    // little.
    EXPECT_NE(inode(), first);
    EXPECT_EQ(read_file(path), "# x\nshare\t-F\tnfs\t-o\trw\t/u\n");
    EXPECT_EQ(list_dir(dir.path()).size(), 1u);
}

struct restore_case {
    const char* name;
    std::optional<std::string> initial;  // null: the file does not exist
    // Each saved line has its 0-based place in the finished table and its raw text, newline and
    // continuations included.
    std::vector<db_saved_line> lines;
    int result;
    std::optional<std::string> expected;
};

class RestoreCases : public testing::TestWithParam<restore_case> {};

// The lines dropped are those of host h, as a tool that rewrote them left them.
TEST_P(RestoreCases, Result) {
    const restore_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("bootparams");
    // A mode unlike the usual one for new files, so a rewrite that forgot to carry the mode over
    // would be noticed.
    if (c.initial) write_file(path, *c.initial, 0640);
    struct stat before {};
    // Also keeps the inode from before the change, for the comparison below.
    const bool existed = ::stat(path.c_str(), &before) == 0;
    // The blank is part of the prefix, so a host whose name merely begins with "h" would not be
    // dropped.
    const auto of_h = [](std::string_view line) { return line.starts_with("h "); };
    EXPECT_EQ(restore_db_lines(path, of_h, c.lines), c.result);
    if (c.expected) {
        EXPECT_EQ(read_file(path), *c.expected);
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        // Only a table that was there before has a mode to keep; one made by the call is not
        // checked for it.
        if (existed) {
            EXPECT_EQ(after.st_mode & 07777, 0640u);
        }
        // A table that ends as it began is not rewritten.
        if (existed && *c.initial == *c.expected) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
    } else {
        EXPECT_FALSE(exists(path));
    }
    EXPECT_EQ(list_dir(dir.path()).size(), c.expected ? 1u : 0u);
    EXPECT_FALSE(exists(db_lock_path(path)));
}

// Matching lines are dropped first, then the saved ones are put in by place. From "a 1", "b 2", "h
// new" the last line goes, and "h old" at place 1 lands between the other two. Places refer to the
// finished table: 0 and 2 around "a" and "b" give h 1, a, h 2, b. A place past the end appends,
// and a last line without a newline gets one first. An empty saved line is refused and the table
// stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Table, RestoreCases,
    testing::Values(
        restore_case{"rewritten_line_back_in_its_place",
                     "a 1\nb 2\nh new\n",
                     {{1, "h old\n"}},
                     0,
                     "a 1\nh old\nb 2\n"},
        restore_case{"several_lines_and_the_first_place",
                     "h x\na\nb\n",
                     {{0, "h 1\n"}, {2, "h 2\n"}},
                     0,
                     "h 1\na\nh 2\nb\n"},
        restore_case{
            "continued_line_comes_back_raw", "a\nh new\n", {{1, "h \\\n x\n"}}, 0, "a\nh \\\n x\n"},
        restore_case{"place_beyond_the_end_appends", "a", {{7, "h 1\n"}}, 0, "a\nh 1\n"},
        restore_case{"nothing_saved_only_drops", "a\nh new\nb\n", {}, 0, "a\nb\n"},
        restore_case{"unchanged_table_stays", "a\nh 1\nb\n", {{1, "h 1\n"}}, 0, "a\nh 1\nb\n"},
        restore_case{"missing_table_made_for_lines", std::nullopt, {{0, "h 1\n"}}, 0, "h 1\n"},
        restore_case{"missing_table_without_lines", std::nullopt, {}, ENOENT, std::nullopt},
        restore_case{"saved_line_must_not_be_empty", "a\n", {{0, ""}}, -EINVAL, "a\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(TableFiles, GetEntryHandsBackTheFoundLineAndItsFields) {
    const std::string path = dir.file("hosts");
    write_file(path, "# hosts\n10.0.0.1 alpha a1 # first\n10.0.0.2 \\\n beta\n");
    col_list k = make_row({key(0, "10.0.0.2")});
    std::string line;
    ASSERT_EQ(get_db_entry(path, &k, &line), 0);
    // The line comes back joined but with its newline. The two blanks are the one before the
    // backslash and the one that starts the next physical line.
    EXPECT_EQ(line, "10.0.0.2  beta\n");
    // The key row is overwritten with the fields of the line found, so it now has two columns
    // instead of one and is no longer the key that was passed in.
    EXPECT_EQ(texts_of(k), (std::vector<std::string>{"10.0.0.2", "beta"}));
    EXPECT_FALSE(k.comment.has_value());

    col_list first = make_row({key(0, "10.0.0.1")});
    ASSERT_EQ(get_db_entry(path, &first, &line), 0);
    EXPECT_EQ(texts_of(first), (std::vector<std::string>{"10.0.0.1", "alpha", "a1"}));
    // The comment comes back without its delimiter but with the blank that followed it.
    EXPECT_EQ(first.comment, " first");

    col_list none = make_row({key(0, "10.0.0.9")});
    // -1 says that the table was read and has no such line; a table that does not exist gives
    // ENOENT instead.
    EXPECT_EQ(get_db_entry(path, &none, &line), -1);
    EXPECT_EQ(get_db_entry(dir.file("missing"), &none, &line), ENOENT);
    EXPECT_FALSE(exists(db_lock_path(path)));
}

TEST_F(TableFiles, ListWalksRowsUntilTheCallbackStops) {
    const std::string path = dir.file("vfstab");
    write_file(path, "# comment\n\na 1 2\nb 3\nc\n");
    std::vector<std::string> seen;
    // n counts down the rows still to come, the current one included: 3, 2, 1 here, as the comment
    // and the blank line are not rows. arg is handed through untouched, so the callback can check
    // that it is the pointer given below.
    list_db_callback all{[&](int n, col_list* row, void* arg) {
                             EXPECT_EQ(arg, &seen);
                             seen.push_back(*row->columns.front().match + ":" + std::to_string(n));
                             return 0;
                         },
                         &seen};
    EXPECT_EQ(list_db(path, "\t ", "#", all), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"a:3", "b:2", "c:1"}));

    int calls = 0;
    // The second call returns 42, which ends the listing and becomes its result; the row "c" is
    // not visited.
    list_db_callback stop{[&](int, col_list*, void*) { return ++calls == 2 ? 42 : 0; }};
    EXPECT_EQ(list_db(path, "\t ", "#", stop), 42);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(list_db(dir.file("missing"), "\t ", "#", all), ENOENT);
}

TEST_F(TableFiles, WholeFileRoutines) {
    const std::string path = dir.file("boot");
    // The file does not exist yet: replace_db creates it and adds the newline that the text lacks.
    EXPECT_EQ(replace_db(path, "first line"), 0);
    EXPECT_EQ(read_file(path), "first line\n");
    write_file(path, "one\ntwo\n", 0640);
    // Both old lines go, since this call replaces the whole content and not one row. The mode set
    // above has to survive.
    EXPECT_EQ(replace_db(path, "three"), 0);
    EXPECT_EQ(read_file(path), "three\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A known starting text, so the check below cannot pass unless read_db really stored the line.
    std::string line = "untouched";
    EXPECT_EQ(read_db(path, &line), 0);
    EXPECT_EQ(line, "three");
    write_file(path, "");
    // An empty file is no error, but it clears the string; the earlier "three" must not be left in
    // it.
    EXPECT_EQ(read_db(path, &line), 0);
    EXPECT_EQ(line, "");
    EXPECT_EQ(read_db(dir.file("missing"), &line), ENOENT);
    EXPECT_EQ(list_dir(dir.path()).size(), 1u);
}

TEST_F(TableFiles, BadPathsAreRefusedBeforeAnythingIsTouched) {
    col_list row = make_row({key(0, "a")});
    EXPECT_EQ(replace_db_entry(nullptr, &row, DB_ADD), EINVAL);
    EXPECT_EQ(replace_db_entry("", &row, DB_ADD), EINVAL);
    // The length is given so that the NUL is part of the path. Taken as a C string it would be cut
    // to "/tmp/x", a different file.
    EXPECT_EQ(replace_db_entry(std::string("/tmp/x\0y", 8), &row, DB_ADD), EINVAL);
    // A missing row gives the negative code, whereas a bad path gives the positive EINVAL.
    EXPECT_EQ(replace_db_entry(dir.file("t"), nullptr, DB_ADD), -EINVAL);
    // DB_ADD may create the table, but not the directories leading to it.
    EXPECT_EQ(replace_db_entry(dir.path() + "/no/such/dir/t", &row, DB_ADD), ENOENT);
}

// ---- Rows longer than a row can hold ---------------------------------------------------------

// A line of n one-letter fields.
std::string fields_line(std::size_t n) {
    std::string line;
    // Enough for n letters and the n - 1 blanks between them.
    line.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) line.append(i ? " f" : "f");
    return line + "\n";
}

TEST(TableLongRows, ALineWithMoreFieldsThanARowFailsToSplitInsteadOfBeingCut) {
    col_list_holder row;
    // Exactly at the limit the line still splits; the call below with one field more fails as a
    // whole.
    EXPECT_EQ(parse_db_buffer(fields_line(DB_MAX_COLUMNS), "\t ", "#", &row),
              static_cast<int>(DB_MAX_COLUMNS));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->columns.size(), DB_MAX_COLUMNS);
    EXPECT_EQ(parse_db_buffer(fields_line(DB_MAX_COLUMNS + 1), "\t ", "#", &row), -ENOMEM);
    // The holder still had the row of the previous call; a failed split empties it, so no caller
    // can go on with old fields.
    EXPECT_FALSE(row);
    // Fields after the comment delimiter are no fields.
    EXPECT_EQ(parse_db_buffer("a #" + fields_line(DB_MAX_COLUMNS + 1), "\t ", "#", &row), 1);
}

TEST(TableLongRows, EveryRoutineThatReadsRowsTreatsSuchALineAsASplitFailure) {
    const std::string full = fields_line(DB_MAX_COLUMNS);
    // One field more than a row can hold. The tests below place this line before and after the
    // key's line.
    const std::string over = fields_line(DB_MAX_COLUMNS + 1);
    // A continued line anywhere makes the engine walk every line instead of looking for the
    // key's text: both ways of reading must agree.
    for (const std::string& tail : {std::string(), std::string("x \\\n y\n")}) {
        SCOPED_TRACE(tail.empty() ? "plain table" : "table with a continued line");
        temp_dir dir;
        const std::string path = dir.file("hosts");
        auto row_of = [](const char* address, const char* name) {
            return make_row({key(0, address), val(1, name)});
        };

        // Before the key's line: the search stops there, whatever the routine.
        const std::string before = "1.1.1.1 a\n" + over + "2.2.2.2 b\n" + tail;
        write_file(path, before);
        col_list r = row_of("2.2.2.2", "c");
        EXPECT_EQ(replace_db_entry(path, &r, DB_ADD | DB_REPLACE), -ENOMEM);
        col_list added = row_of("3.3.3.3", "c");
        // An address that is not in the table: adding it needs a search through every line first,
        // so it fails as well instead of appending a possible duplicate.
        EXPECT_EQ(replace_db_entry(path, &added, DB_ADD | DB_REPLACE), -ENOMEM);
        col_list k = make_row({key(0, "2.2.2.2")});
        // Removing and getting report the split failure with the same codes as a line not found;
        // only replacing and listing pass on -ENOMEM.
        EXPECT_EQ(remove_db_entry(path, &k), -ENOENT);
        std::string line;
        EXPECT_EQ(get_db_entry(path, &k, &line), -1);
        int calls = 0;
        list_db_callback count{[&](int, col_list*, void*) { return ++calls, 0; }};
        EXPECT_EQ(list_db(path, "\t ", "#", count), -ENOMEM);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(read_file(path), before);

        // After the key's line, it is never split, and a rewrite keeps it byte for byte; a line
        // that just fits is read like any other.
        const std::string after = "1.1.1.1 a\n" + full + "2.2.2.2 b\n" + over + tail;
        // The line that just fits now comes before the key and the overlong one after it, so the
        // search ends before it would have to split the latter.
        write_file(path, after);
        col_list r2 = row_of("2.2.2.2", "c");
        EXPECT_EQ(replace_db_entry(path, &r2, DB_ADD | DB_REPLACE), 0);
        EXPECT_EQ(read_file(path), "1.1.1.1 a\n" + full + "2.2.2.2\tc\n" + over + tail);
        // A new key for the lookup and another for the removal, because get_db_entry fills the row
        // it is given with the fields it found.
        col_list k2 = make_row({key(0, "2.2.2.2")});
        EXPECT_EQ(get_db_entry(path, &k2, &line), 0);
        col_list k3 = make_row({key(0, "2.2.2.2")});
        EXPECT_EQ(remove_db_entry(path, &k3), 0);
        EXPECT_EQ(read_file(path), "1.1.1.1 a\n" + full + over + tail);
        EXPECT_EQ(list_dir(dir.path()).size(), 1u);
    }
}

// ---- Tables that are no regular file --------------------------------------------------------

std::vector<odd_operation> table_operations() {
    // Wraps the table routines as functions from a path to a result code, so that one check can
    // try each of them on the same odd files. The rows are built inside the lambdas because the
    // routines may change them.
    return {
        {"replace_db_entry",
         [](const std::string& p) {
             col_list row = make_row({key(0, "10.0.0.1"), val(1, "host")});
             return replace_db_entry(p, &row, DB_ADD | DB_REPLACE);
         }},
        {"remove_db_entry",
         [](const std::string& p) {
             col_list row = make_row({key(0, "10.0.0.1")});
             return remove_db_entry(p, &row);
         }},
        {"get_db_entry",
         [](const std::string& p) {
             col_list row = make_row({key(0, "10.0.0.1")});
             std::string line;
             return get_db_entry(p, &row, &line);
         }},
        {"list_db",
         [](const std::string& p) {
             return list_db(p, "\t ", "#",
                            list_db_callback{[](int, col_list*, void*) { return 0; }});
         }},
        {"replace_db", [](const std::string& p) { return replace_db(p, "line"); }},
        {"read_db",
         [](const std::string& p) {
             std::string line;
             return read_db(p, &line);
         }},
    };
}

TEST(TableOddFiles, FifosDevicesAndDirectoriesAreRefusedBeforeTheLock) {
    expect_refused(table_operations());
}

TEST(TableOddFiles, TheRefusalComesBeforeTheLockIsWaitedFor) {
    temp_dir dir;
    odd_table t;
    ASSERT_TRUE(make_odd_table(dir, odd_kind::fifo, &t));
    // A held lock would cost the five-second wait; the refusal does not wait for it.
    ASSERT_EQ(::mkdir(db_lock_path(t.path).c_str(), 0700), 0);
    // The steady clock is used because setting the system time must not change the measured span.
    const auto start = std::chrono::steady_clock::now();
    col_list row = make_row({key(0, "a")});
    std::string line;
    EXPECT_EQ(get_db_entry(t.path, &row, &line), DB_NOT_REGULAR_FILE);
    EXPECT_EQ(replace_db_entry(t.path, &row, DB_ADD), DB_NOT_REGULAR_FILE);
    // Well below the wait for a held lock, yet generous enough for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Succeeds only if the directory is still there: the refused calls must not have removed a
    // lock they did not take. It also has to go, as a table of the same name elsewhere would use
    // the same lock.
    ASSERT_EQ(::rmdir(db_lock_path(t.path).c_str()), 0);
}

// ---- Failure codes ---------------------------------------------------------------------------

TEST(TableFailureCodes, ALockDirectoryThatCannotBeMadeFailsAtOnceWithItsReason) {
    temp_dir dir;
    // The lock directory's name, ".<name>.as_lock", is longer than a name may be.
    const std::string path = dir.path() + "/" + std::string(250, 'n');
    write_file(path, "a b\n");
    const auto start = std::chrono::steady_clock::now();
    col_list row = make_row({key(0, "a"), val(1, "c")});
    EXPECT_EQ(replace_db_entry(path, &row, DB_ADD | DB_REPLACE), ENAMETOOLONG);
    std::string line;
    EXPECT_EQ(get_db_entry(path, &row, &line), ENAMETOOLONG);
    // Starts at a value that is no failure mark, so the check for -1 below shows that lock_db
    // really reset it.
    int handle = 7;
    // Cleared so that a value left by an earlier call cannot satisfy the errno check.
    errno = 0;
    EXPECT_EQ(lock_db(path, DB_LOCK_WRITE, &handle), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(handle, -1);
    // Waiting helps only while someone else holds the lock. A name that is too long stays too
    // long, so the calls must not use up the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(read_file(path), "a b\n");
    EXPECT_EQ(list_dir(dir.path()).size(), 1u);
}

TEST(TableFailureCodes, AReadOnlyLockDirectoryFailsAtOnceWithItsReason) {
    temp_dir dir;
    // Outside /tmp, which the child makes read-only in a mount namespace of its own.
    const std::string table = "/var/tmp/" + test::unique_name("rohosts");
    write_file(table, "a b\n");
    const std::optional<int> result = test::run_bounded([&] {
        // The order matters: first a mount namespace of its own, then private propagation for the
        // whole tree, and only then the read-only mount. Without the second step the mount could
        // spread to the namespace the child came from.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", DB_LOCK_DIR, "tmpfs", MS_RDONLY, nullptr) != 0)
            return -1000;
        col_list row = make_row({key(0, "a"), val(1, "c")});
        const auto start = std::chrono::steady_clock::now();
        const int r = replace_db_entry(table, &row, DB_ADD | DB_REPLACE);
        // -1001 stands for a right or wrong result that came too late; it can never equal EROFS,
        // so the check below fails.
        return std::chrono::steady_clock::now() - start < std::chrono::seconds(2) ? r : -1001;
    });
    // Read and removed before the first assertion, because a failing ASSERT leaves the test and
    // the file would remain in /var/tmp.
    const std::string content = read_file(table);
    ::unlink(table.c_str());
    ASSERT_TRUE(result);
    // -1000 means that the setup was not permitted, for instance without the needed privileges.
    // That says nothing about the engine, so the test is skipped.
    if (*result == -1000) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(*result, EROFS);
    EXPECT_EQ(content, "a b\n");
}

TEST(TableFailureCodes, ADirectoryThatCannotBeFlushedIsReportedBeforeTheChange) {
    temp_dir dir;
    // The writer may run as another user below and needs search permission on the parent directory
    // to reach the table.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Files may be made and renamed in it, but it cannot be opened to flush it.
    const std::string blind = dir.path() + "/blind";
    ASSERT_EQ(::mkdir(blind.c_str(), 0755), 0);
    const std::string path = blind + "/" + test::unique_name("hosts");
    write_file(path, "10.0.0.1\told\n", 0666);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);  // the writer's own table
    }
    // Write and search permission without read: names can be created and renamed in the directory,
    // but opening it for reading fails with EACCES.
    ASSERT_EQ(::chmod(blind.c_str(), 0333), 0);
    const std::optional<int> result = test::run_bounded([&] {
        // Root may open anything: the writer runs as an unprivileged user instead.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return -1000;
        // Dumpable again, as a process that never changed its user: its /proc/self/fd names
        // the unnamed copy, so that only the directory stands in the way.
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        col_list row = make_row({key(0, "10.0.0.1"), val(1, "new")});
        return replace_db_entry(path, &row, DB_ADD | DB_REPLACE);
    });
    ::chmod(blind.c_str(), 0755);
    // The mode has been restored by now, so a failing assertion cannot leave the directory
    // unreadable, and list_dir below can open it.
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, EACCES);
    // The old content shows that the error came before the new file took the table's place, so a
    // reported failure means nothing changed.
    EXPECT_EQ(read_file(path), "10.0.0.1\told\n");
    // Only the table is left; the copy prepared for the change must not stay behind under a name
    // of its own.
    EXPECT_EQ(list_dir(blind).size(), 1u);
}

// ---- Paths and names -------------------------------------------------------------------------

TEST(TablePaths, ComponentRoutines) {
    struct {
        const char* path;
        // What remains once the last slash and the text after it are cut. For "/hosts" that is an
        // empty string and not "/", and a name without a slash also becomes empty.
        const char* cut;
        const char* base;
    } cases[] = {{"/etc/hosts", "/etc", "hosts"},
                 {"hosts", "", "hosts"},
                 {"/hosts", "", "hosts"},
                 {"/etc/", "/etc", ""},
                 {"", "", ""}};
    for (const auto& c : cases) {
        std::string p = c.path;
        remove_component(&p);
        EXPECT_EQ(p, c.cut) << c.path;
        EXPECT_EQ(basename(c.path), c.base) << c.path;
    }
    // Only the last component goes into the lock's name, so the two paths here share one lock and
    // changes to them exclude each other.
    EXPECT_EQ(db_lock_path("/etc/hosts"), "/tmp/.hosts.as_lock");
    EXPECT_EQ(db_lock_path("/export/root/c1/etc/hosts"), "/tmp/.hosts.as_lock");
}

TEST(TablePaths, TempNamesCountWithTheFirstLetterLowest) {
    temp_dir dir;
    // Checks a generated name's form, the directory, a slash, three counter letters and six more
    // characters, and returns the counter letters.
    auto counter_of = [&](const std::optional<std::string>& name) {
        EXPECT_TRUE(name);
        EXPECT_EQ(name->size(), dir.path().size() + 1 + 3 + 6);
        // rfind with position 0 looks only at the start, so this is a prefix test.
        EXPECT_EQ(name->rfind(dir.path() + "/", 0), 0u);
        return name->substr(dir.path().size() + 1, 3);
    };
    // Run the counter round to AAA (it may have moved in this process already).
    std::string c;
    // Three letters give 26 * 26 * 26 = 17576 values, so this many calls reach AAA from any
    // starting point, and the bound ends the loop if the counter does not come round.
    for (int i = 0; i <= 26 * 26 * 26 && c != "AAA"; ++i) c = counter_of(tempfile(dir.path()));
    ASSERT_EQ(c, "AAA");
    EXPECT_EQ(counter_of(tempfile(dir.path())), "BAA");
    // BAA has been used; these 23 calls take CAA to YAA, so the next one gives ZAA. After that the
    // first letter returns to A and carries into the second: ABA.
    for (int i = 0; i < 23; ++i) tempfile(dir.path());
    EXPECT_EQ(counter_of(tempfile(dir.path())), "ZAA");
    EXPECT_EQ(counter_of(tempfile(dir.path())), "ABA");
    std::optional<std::string> a = tempfile(dir.path()), b = tempfile(dir.path());
    // The last six characters differ even between neighbouring names, so the counter is not the
    // only thing that keeps names apart.
    EXPECT_NE(a->substr(a->size() - 6), b->substr(b->size() - 6));
    // tempfile only makes up a name; creating the file is left to the caller, and the directory is
    // still empty after thousands of calls.
    EXPECT_FALSE(exists(*a));
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(TablePaths, LinkChainsResolveToTheirEnd) {
    temp_dir dir;
    const std::string d = dir.path();
    ASSERT_EQ(::mkdir((d + "/sub").c_str(), 0755), 0);
    write_file(d + "/sub/real", "x\n");
    ASSERT_EQ(::symlink("real", (d + "/sub/rel").c_str()), 0);  // relative
    ASSERT_EQ(::symlink((d + "/sub/rel").c_str(), (d + "/abs").c_str()), 0);
    // Leads to sub/rel, whose own target "real" is relative. It must be resolved from sub, the
    // directory of that link, and not from where the chain began.
    ASSERT_EQ(::symlink("sub/rel", (d + "/chain").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (d + "/dangling").c_str()), 0);
    struct {
        // A dangling link gives its target and a missing path comes back unchanged, both with
        // result 0, so a table that does not exist yet can still be named.
        std::string in, out;
    } cases[] = {{d + "/abs", d + "/sub/real"},
                 {d + "/chain", d + "/sub/real"},
                 {d + "/sub/real", d + "/sub/real"},
                 {d + "/dangling", d + "/nowhere"},
                 {d + "/missing", d + "/missing"}};
    for (const auto& c : cases) {
        std::string p = c.in;
        EXPECT_EQ(trav_link(&p), 0) << c.in;
        EXPECT_EQ(p, c.out);
    }
    // Two links that point at each other have no end, so following them has to stop with ELOOP
    // instead of running forever.
    ASSERT_EQ(::symlink((d + "/loop2").c_str(), (d + "/loop1").c_str()), 0);
    ASSERT_EQ(::symlink((d + "/loop1").c_str(), (d + "/loop2").c_str()), 0);
    std::string p = d + "/loop1";
    errno = 0;
    EXPECT_EQ(trav_link(&p), -1);
    EXPECT_EQ(errno, ELOOP);
    // On failure the caller's path is left as it was, not at some point along the loop.
    EXPECT_EQ(p, d + "/loop1");
}

}  // namespace
}  // namespace rkoss
