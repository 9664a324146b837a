// Consistency of the message code table and of the Java side's message catalogue.
#include <gtest/gtest.h>
#include <rkoss/message_codes.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef RKOSS_MESSAGE_CATALOGUE
#error "the build must define RKOSS_MESSAGE_CATALOGUE as the path of the message catalogue"
#endif

namespace rkoss {
namespace {

// Counts names separated by "; ": none for an empty text, otherwise one more than the separators.
// "path; reason" has one separator and gives 2. A semicolon without a following space does not
// separate, which is why the test of the argument names looks for such leftovers itself.
int count_argument_names(std::string_view args) {
    if (args.empty()) return 0;
    int n = 1;
    for (size_t pos = args.find("; "); pos != std::string_view::npos;
         pos = args.find("; ", pos + 2))
        ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// The table itself

TEST(MessageTable, CodesAscendUniquelyInRangeWithTheirParity) {
    auto table = rk_message_table();
    ASSERT_FALSE(table.empty());
    // Starting from 0 lets the first code pass the ascending check. Strictly ascending codes are
    // also unique, so duplicates need no check of their own.
    int previous = 0;
    for (const auto& m : table) {
        SCOPED_TRACE(m.code);
        EXPECT_GT(m.code, previous) << "codes must be strictly ascending";
        EXPECT_GE(m.code, 11200);
        EXPECT_LE(m.code, 11601);
        // The even range ends with 11410, the exception code the Java side may report.
        if (m.code < 11415) {
            EXPECT_EQ(m.code % 2, 0) << "codes below 11415 are even";
        } else {
            EXPECT_EQ(m.code % 2, 1) << "codes from 11415 on are odd";
        }
        previous = m.code;
    }
    // The range checks in the loop would still pass if the first or last entry were removed; these
    // two lines pin both ends.
    EXPECT_EQ(table.front().code, 11200);
    EXPECT_EQ(table.back().code, 11601);
}

TEST(MessageTable, NamesAreUniqueUpperCaseConstants) {
    // Words are joined by single underscores: a doubled or trailing underscore does not match.
    const std::regex shape("RK_MSG_[A-Z0-9]+(_[A-Z0-9]+)*");
    std::set<std::string_view> seen;
    for (const auto& m : rk_message_table()) {
        SCOPED_TRACE(m.code);
        EXPECT_TRUE(std::regex_match(std::string(m.name), shape)) << m.name;
        // insert reports false in second when the name is already present. The set holds views
        // into the table's texts, not copies.
        EXPECT_TRUE(seen.insert(m.name).second) << "duplicate name " << m.name;
    }
}

TEST(MessageTable, ArgumentCountMatchesTheArgumentNames) {
    for (const auto& m : rk_message_table()) {
        SCOPED_TRACE(m.code);
        EXPECT_EQ(m.argc, count_argument_names(m.args)) << "args: \"" << m.args << "\"";
        // An empty name between separators would be counted but describes nothing.
        EXPECT_EQ(m.args.find(";;"), std::string_view::npos);
        EXPECT_FALSE(m.args.starts_with("; ") || m.args.ends_with("; ") || m.args.ends_with(";"));
    }
}

TEST(MessageTable, SituationsAreShortLowerCasePhrases) {
    // Matches a bracketed group of numbers such as [3, 4.1] and the separate word "Part", neither
    // of which may appear in a situation text.
    const std::regex reference(R"(\[[0-9.,\s]+\]|\bPart\b)");
    for (const auto& m : rk_message_table()) {
        SCOPED_TRACE(m.code);
        // This has to stop the test, because front() on an empty text is undefined.
        ASSERT_FALSE(m.when.empty());
        // The cast keeps a negative char out of isupper, where it would be undefined. Just the
        // first character is checked, so capitals later in the phrase are allowed.
        EXPECT_FALSE(std::isupper(static_cast<unsigned char>(m.when.front())) != 0) << m.when;
        EXPECT_FALSE(std::regex_search(std::string(m.when), reference)) << m.when;
    }
}

TEST(MessageTable, LookupFindsEveryCodeAndNothingElse) {
    for (const auto& m : rk_message_table()) {
        const rk_message_info* found = rk_message_lookup(m.code);
        ASSERT_NE(found, nullptr) << m.code;
        EXPECT_EQ(found->name, m.name);
    }
    // Codes the table must not know: the neighbours of both ends (11199 and 11602), odd numbers
    // from the even range such as 11201, and gaps inside the range such as 11232 and 11451.
    for (int code : {11199, 11201, 11232, 11276, 11409, 11411, 11413, 11414, 11451, 11602}) {
        EXPECT_EQ(rk_message_lookup(code), nullptr) << code;
    }
}

// ---------------------------------------------------------------------------------------------
// The table file read as plain text, the way build and Java generators read it

std::filesystem::path definition_file() {
    // This test lives in tests/unit/; the table in include/rkoss/.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "include" /
           "rkoss" / "message_codes.def";
}

// Drops a backslash and keeps the character after it, so \" becomes a plain quote. That is enough
// here because the entry pattern admits no escape other than \"; something like \n would wrongly
// turn into the letter n.
std::string unescape_c_literal(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out += s[i];
    }
    return out;
}

TEST(MessageTableFile, EveryEntryIsOneGeneratorReadableLine) {
    std::ifstream in(definition_file());
    ASSERT_TRUE(in) << "cannot open " << definition_file();
    // The raw string needs its own delimiter "re", because the pattern itself contains a
    // parenthesis followed by a quote, which would end a plain raw string. The group captures the
    // text without its surrounding quotes, still escaped.
    const std::string text_field = R"re("((?:[^"\\]|\\")*)")re";
    // The pattern must match the whole line, with exactly one space after each comma, so an entry
    // split over lines or followed by a remark fails.
    const std::regex entry("RK_MESSAGE\\(([0-9]+), (RK_MSG_[A-Z0-9_]+), ([0-9]+), " + text_field +
                           ", " + text_field + "\\)");
    auto table = rk_message_table();
    // Counts entries, not lines: it moves on with each matched entry, so the file and the compiled
    // table are compared in step and must have the same order.
    size_t index = 0;
    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        SCOPED_TRACE("line " + std::to_string(line_number));
        if (line.empty() || line.starts_with("//")) continue;
        EXPECT_FALSE(line.ends_with("\\")) << "line continuations break line-based readers";
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, entry)) << line;
        // Stops before table[index] could be read past the end.
        ASSERT_LT(index, table.size()) << "the file has more entries than the compiled table";
        const auto& m = table[index++];
        EXPECT_EQ(std::stoi(match[1]), m.code);
        EXPECT_EQ(match[2].str(), m.name);
        EXPECT_EQ(std::stoi(match[3]), m.argc);
        EXPECT_EQ(unescape_c_literal(match[4]), m.args);
        EXPECT_EQ(unescape_c_literal(match[5]), m.when);
    }
    // The loop notices surplus entries in the file; a file that ends too early shows up here, as
    // an index below the table size.
    EXPECT_EQ(index, table.size()) << "the compiled table has entries the file does not show";
}

// ---------------------------------------------------------------------------------------------
// The message catalogue

struct CatalogueEntry {
    std::string text;
    // The line where the entry begins, even if it continues over several.
    int line = 0;
};

// When a key occurs twice, entries keeps the first text and the repetition is noted in problems,
// so reading goes on and one pass can report several faults.
struct Catalogue {
    std::map<std::string, CatalogueEntry> entries;
    std::vector<std::string> problems;  // duplicate keys and unreadable escapes
};

// Reads a Java properties file: comments, blank lines, continuations and the usual escapes.
std::optional<Catalogue> read_catalogue(const std::string& path) {
    // An empty result means that the file could not be opened; faults in its content are reported
    // through problems instead.
    std::ifstream in(path);
    if (!in) return std::nullopt;
    Catalogue cat;
    std::string raw;
    int line_number = 0;
    while (std::getline(in, raw)) {
        ++line_number;
        // Saved before continuation lines advance the counter, so messages name the line where the
        // entry starts.
        const int first_line = line_number;
        auto start = raw.find_first_not_of(" \t\f");
        // Blank lines and comments are skipped before continuations are looked at, so a comment
        // ending in a backslash does not swallow the next line.
        if (start == std::string::npos || raw[start] == '#' || raw[start] == '!') continue;
        std::string logical = raw.substr(start);
        // Backslashes pair up as escaped backslashes, so a line continues just when an odd one is
        // left over: two at the end are a literal backslash, one or three mean that the next line
        // belongs to this one.
        auto odd_trailing_backslashes = [](const std::string& s) {
            size_t n = 0;
            while (n < s.size() && s[s.size() - 1 - n] == '\\') ++n;
            return n % 2 == 1;
        };
        // Removes the continuing backslash and appends the next line without its leading blanks.
        // The joined text is tested again, so an entry can span many lines. If the file ends here,
        // what has been gathered so far is still parsed.
        while (odd_trailing_backslashes(logical)) {
            logical.pop_back();
            if (!std::getline(in, raw)) break;
            ++line_number;
            auto s = raw.find_first_not_of(" \t\f");
            logical += s == std::string::npos ? "" : raw.substr(s);
        }
        std::string key, value;
        // The first unescaped separator switches from key to value; later ones are ordinary text
        // of the value. after_separator stays set while blanks in front of the value are being
        // skipped.
        bool in_key = true, after_separator = false;
        for (size_t i = 0; i < logical.size(); ++i) {
            char c = logical[i];
            if (in_key && (c == '=' || c == ':' || c == ' ' || c == '\t')) {
                in_key = false;
                // A blank can end the key by itself or stand before the real separator. In "11202
                // = spaced {0}" the first blank ends the key, further blanks are passed over and
                // the = is consumed, so it does not become part of the value.
                if (c == ' ' || c == '\t') {
                    while (i + 1 < logical.size() &&
                           (logical[i + 1] == ' ' || logical[i + 1] == '\t'))
                        ++i;
                    if (i + 1 < logical.size() && (logical[i + 1] == '=' || logical[i + 1] == ':'))
                        ++i;
                }
                after_separator = true;
                continue;
            }
            // Drops plain blanks before the value. An escaped blank arrives here as a backslash,
            // so it is kept.
            if (after_separator && (c == ' ' || c == '\t') && value.empty()) continue;
            after_separator = false;
            std::string& target = in_key ? key : value;
            if (c != '\\') {
                target += c;
                continue;
            }
            if (++i == logical.size()) break;
            switch (char e = logical[i]) {
                case 'n':
                    target += '\n';
                    break;
                case 't':
                    target += '\t';
                    break;
                case 'r':
                    target += '\r';
                    break;
                case 'f':
                    target += '\f';
                    break;
                case 'u': {
                    unsigned long cp = 0;
                    if (i + 4 < logical.size() &&
                        std::all_of(logical.begin() + static_cast<long>(i) + 1,
                                    logical.begin() + static_cast<long>(i) + 5, [](char h) {
                                        return std::isxdigit(static_cast<unsigned char>(h));
                                    }))
                        cp = std::stoul(logical.substr(i + 1, 4), nullptr, 16);
                    else
                        cat.problems.push_back("bad \\u escape on line " +
                                               std::to_string(first_line));
                    if (cp < 0x80)
                        target += static_cast<char>(cp);
                    else
                        target += '?';  // only ASCII matters for the checks below
                    // Skips the four digits. After a cut-off escape this can go beyond the end,
                    // which simply ends the loop.
                    i += 4;
                    break;
                }
                default:
                    target += e;
            }
        }
        // emplace leaves an existing entry untouched and reports false, so the first text stays in
        // place.
        if (!cat.entries.emplace(key, CatalogueEntry{value, first_line}).second)
            cat.problems.push_back("duplicate key " + key + " on line " +
                                   std::to_string(first_line));
    }
    return cat;
}

// The argument indices a MessageFormat pattern refers to, or an explanation of why the pattern
// would not render as written. Quoted sections are refused outright: every literal quote must
// be doubled, so a lone quote is a mistake that would swallow the placeholders after it.
struct PatternScan {
    std::set<int> indices;
    std::string error;
};

// Walks the text once and stops at the first fault, leaving the indices found so far in the
// result; they are meaningful only while error is empty. "can''t reach {0} from {1}" gives the
// indices 0 and 1. A placeholder used twice counts once, because the indices form a set.
PatternScan scan_pattern(const std::string& text) {
    PatternScan scan;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\'') {
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                ++i;
                continue;
            }
            scan.error = "single quote at offset " + std::to_string(i) + " is not doubled";
            return scan;
        }
        // A closing brace that belongs to a placeholder is skipped together with it, so one met
        // here has no partner.
        if (c == '}') {
            scan.error = "unmatched } at offset " + std::to_string(i);
            return scan;
        }
        if (c != '{') continue;
        size_t close = text.find('}', i);
        // A missing closing brace leaves inside empty, so it is refused by the same test as "{}".
        // At most two digits are allowed, which rejects forms like {0,number} and keeps stoi from
        // overflowing.
        std::string inside = close == std::string::npos ? "" : text.substr(i + 1, close - i - 1);
        if (inside.empty() || inside.size() > 2 ||
            !std::all_of(inside.begin(), inside.end(),
                         [](char d) { return std::isdigit(static_cast<unsigned char>(d)); })) {
            scan.error = "{ at offset " + std::to_string(i) + " does not start a plain {n}";
            return scan;
        }
        scan.indices.insert(std::stoi(inside));
        // Continue from the closing brace; the loop's increment then steps over it.
        i = close;
    }
    return scan;
}

class MessageCatalogue : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the catalogue is parsed a single time and
    // shared. The tests must only read it, and each asserts that it is present before using it.
    static void SetUpTestSuite() { catalogue_ = read_catalogue(RKOSS_MESSAGE_CATALOGUE); }
    static inline std::optional<Catalogue> catalogue_;
};

TEST_F(MessageCatalogue, IsReadableWithoutDuplicateKeys) {
    ASSERT_TRUE(catalogue_) << "cannot open " << RKOSS_MESSAGE_CATALOGUE;
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(catalogue_->problems.empty()) << catalogue_->problems.front();
}

TEST_F(MessageCatalogue, EveryCodeHasATextUsingExactlyItsArguments) {
    ASSERT_TRUE(catalogue_);
    for (const auto& m : rk_message_table()) {
        SCOPED_TRACE(m.code);
        auto it = catalogue_->entries.find(std::to_string(m.code));
        // Report and go on, so one run lists every code without a text instead of stopping at the
        // first.
        if (it == catalogue_->entries.end()) {
            ADD_FAILURE() << "no catalogue text for " << m.code << " (" << m.name << ")";
            continue;
        }
        const std::string& text = it->second.text;
        EXPECT_FALSE(text.empty());
        PatternScan scan = scan_pattern(text);
        if (!scan.error.empty()) {
            ADD_FAILURE() << "line " << it->second.line << ": " << scan.error;
            continue;
        }
        // The set is sorted, so its last element is the highest index. A text without placeholders
        // gives -1, which matches an argc of 0. With an argc of 3, the indices 0 and 2 pass this
        // comparison but fail the count below it, 2 against 3.
        const int highest = scan.indices.empty() ? -1 : *scan.indices.rbegin();
        EXPECT_EQ(highest, m.argc - 1) << "line " << it->second.line << ": " << text;
        // Every argument is shown: a skipped index hides what the code carries.
        EXPECT_EQ(static_cast<int>(scan.indices.size()), m.argc)
            << "line " << it->second.line << ": " << text;
    }
}

TEST_F(MessageCatalogue, HoldsNoTextForACodeOutsideTheTable) {
    ASSERT_TRUE(catalogue_);
    for (const auto& [key, entry] : catalogue_->entries) {
        // At most five digits keep stoi within range, and && makes sure that it runs only for keys
        // that passed this test.
        const bool decimal =
            !key.empty() && key.size() <= 5 && std::all_of(key.begin(), key.end(), [](char d) {
                return std::isdigit(static_cast<unsigned char>(d));
            });
        EXPECT_TRUE(decimal && rk_message_lookup(std::stoi(key)) != nullptr)
            << "line " << entry.line << ": key \"" << key << "\" is not a code of the table";
    }
}

// The scanner above decides the catalogue checks, so it must itself tell good from bad.
TEST(MessagePatternScan, AcceptsPlainPlaceholdersAndDoubledQuotesOnly) {
    struct Case {
        const char* text;
        std::set<int> indices;
        bool ok;
    };
    // "{2} then {0}" is accepted although index 1 is missing: the scanner judges the form of the
    // pattern, and gaps are found where the indices are compared with argc.
    const Case cases[] = {
        {"no arguments", {}, true},     {"can''t reach {0} from {1}", {0, 1}, true},
        {"{2} then {0}", {0, 2}, true}, {"{10}", {10}, true},
        {"can't reach {0}", {}, false}, {"'{0}'", {}, false},
        {"a { brace", {}, false},       {"a } brace", {}, false},
        {"{0,number}", {}, false},      {"{}", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PatternScan scan = scan_pattern(c.text);
        EXPECT_EQ(scan.error.empty(), c.ok) << scan.error;
        // For a refused pattern the indices may be incomplete, so they are compared only for
        // accepted ones.
        if (c.ok) {
            EXPECT_EQ(scan.indices, c.indices);
        }
    }
}

TEST(MessageCatalogueReader, HandlesPropertiesSyntax) {
    // The process id in the directory name keeps test processes running at the same time out of
    // each other's files.
    auto dir = std::filesystem::path(::testing::TempDir()) /
               ("rkoss_catalogue_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = dir / "sample.properties";
    {
        std::ofstream out(path);
        // Backslashes are doubled for C++: "\\n" puts a backslash and an n into the file, and the
        // four before the last \n of 11208 put in two, an even number, so that line does not
        // continue into 11210.
        out << "# comment\n"
               "! other comment\n"
               "\n"
               "11200=first line\\nsecond\n"
               "11202 = spaced {0}\n"
               "11204:colon\n"
               "11206=continued \\\n"
               "    here\n"
               "11208=ends in a backslash \\\\\n"
               "11210=\\u0041\n"
               "11200=again\n";
    }
    auto cat = read_catalogue(path.string());
    // Clean up before the assertions, since a failing ASSERT leaves the test at once.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(cat);
    EXPECT_EQ(cat->entries["11200"].text, "first line\nsecond");
    EXPECT_EQ(cat->entries["11202"].text, "spaced {0}");
    EXPECT_EQ(cat->entries["11204"].text, "colon");
    EXPECT_EQ(cat->entries["11206"].text, "continued here");
    EXPECT_EQ(cat->entries["11208"].text, "ends in a backslash \\");
    EXPECT_EQ(cat->entries["11210"].text, "A");
    EXPECT_EQ(cat->entries["11206"].line, 7);
    ASSERT_EQ(cat->problems.size(), 1u);
    EXPECT_NE(cat->problems.front().find("duplicate key 11200"), std::string::npos);
}

}  // namespace
}  // namespace rkoss
