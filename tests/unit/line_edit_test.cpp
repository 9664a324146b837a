/*
 * Checks the functions that read and change single lines of text files, and the string, number and
 * network helpers that go with them. The parameterized suites share one path: a row's starting
 * content goes into a fresh temp_dir, one call runs, and then the return value and the resulting
 * bytes are compared. The editing suites also check the permission bits and list the directory, so
 * a leftover helper file fails the row. The InitDefaults fixture builds a small client root
 * instead, because modify_timezone and modify_locale take a root directory and find the file below
 * it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <rkoss/line_edit.h>
#include <rkoss/table_engine.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "unit/table_odd_files.h"
#include "unit/table_test_files.h"

namespace rkoss {
namespace {

using test::exists;
using test::list_dir;
using test::read_file;
using test::temp_dir;
using test::write_file;

// ---- Variable files --------------------------------------------------------------------------

struct get_case {
    // Becomes the last part of the test's name through the lambda at the end of the suite, so it
    // has to be unique within the suite and hold only letters, digits and underscores.
    const char* name;
    // With nullopt nothing is written and the path does not exist, which is different from an
    // empty file.
    std::optional<std::string> content;
    const char* variable;
    int result;
    std::string value;  // "untouched" when not found
};

class GetEnvCases : public testing::TestWithParam<get_case> {};

TEST_P(GetEnvCases, Value) {
    const get_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("init");
    if (c.content) write_file(path, *c.content);
    std::string value = "untouched";
    // A failed lookup must leave the output string alone, which the preset text makes visible. The
    // two failures differ: -1 means the file was read without finding the variable, while a file
    // that is not there gives the positive ENOENT.
    EXPECT_EQ(get_env_var(path, c.variable, &value), c.result);
    EXPECT_EQ(value, c.value);
}

// A setting counts only if the name starts in the first column and '=' follows it directly, so
// "TZONE=x" and " TZ=y" are both passed over for TZ. The value runs up to the first semicolon,
// newline or end of file: "TZ=US/Pacific; export TZ" yields "US/Pacific".
INSTANTIATE_TEST_SUITE_P(
    LineEdit, GetEnvCases,
    testing::Values(
        get_case{"value_ends_at_semicolon", "TZ=US/Pacific; export TZ\n", "TZ", 0, "US/Pacific"},
        get_case{"value_ends_at_newline", "A=1\nTZ=GMT\n", "TZ", 0, "GMT"},
        get_case{"value_at_end_of_file", "TZ=GMT", "TZ", 0, "GMT"},
        get_case{"empty_value", "TZ=\n", "TZ", 0, ""},
        get_case{"longer_name_does_not_match", "TZONE=x\nTZ=y\n", "TZ", 0, "y"},
        get_case{"first_line_wins", "TZ=a\nTZ=b\n", "TZ", 0, "a"},
        get_case{"commented_line_is_not_a_setting", "# TZ=x\n TZ=y\n", "TZ", -1, "untouched"},
        get_case{"missing_variable", "A=1\n", "TZ", -1, "untouched"},
        get_case{"missing_file", std::nullopt, "TZ", ENOENT, "untouched"}),
    [](const auto& info) { return info.param.name; });

struct set_case {
    const char* name;
    std::optional<std::string> initial;
    const char* variable;
    std::string value;
    int result;
    std::optional<std::string> expected;
};

class SetEnvCases : public testing::TestWithParam<set_case> {};

TEST_P(SetEnvCases, Content) {
    const set_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("init");
    // Mode 0600 is narrower than what a newly created file usually gets, so a rewrite that forgot
    // to carry the mode over fails the check at the end.
    if (c.initial) write_file(path, *c.initial, 0600);
    EXPECT_EQ(set_env_var(path, c.variable, c.value), c.result);
    if (c.expected) {
        EXPECT_EQ(read_file(path), *c.expected);
    } else {
        EXPECT_FALSE(exists(path));
    }
    // The edited file must be the sole entry, which catches a temporary or lock file left beside
    // it, after refused edits as well.
    EXPECT_EQ(list_dir(dir.path()).size(), c.expected ? 1u : 0u);
    if (c.initial) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// Replacing and appending write different text. A found line becomes a bare NAME=value and loses
// its "; export TZ" part, while a new setting is appended with that clause. An open last line
// "A=1" first gets its newline, or the result would be "A=1B=2". A newline in the value is refused
// because "2\nB=3" would add a second setting, and refused calls leave the bytes as they were.
INSTANTIATE_TEST_SUITE_P(
    LineEdit, SetEnvCases,
    testing::Values(
        set_case{"export_clause_dropped", "# init\nTZ=old; export TZ\nCMASK=022\n", "TZ", "new", 0,
                 "# init\nTZ=new\nCMASK=022\n"},
        set_case{"appended_with_export", "A=1\n", "TZ", "GMT", 0, "A=1\nTZ=GMT; export TZ\n"},
        set_case{"prefix_name_untouched", "TZONE=1\n", "TZ", "2", 0, "TZONE=1\nTZ=2; export TZ\n"},
        set_case{"only_first_replaced", "TZ=a\nTZ=b\n", "TZ", "c", 0, "TZ=c\nTZ=b\n"},
        set_case{"open_last_line", "A=1", "B", "2", 0, "A=1\nB=2; export B\n"},
        set_case{"missing_file_created", std::nullopt, "TZ", "GMT", 0, "TZ=GMT; export TZ\n"},
        set_case{"newline_in_value_refused", "A=1\n", "A", "2\nB=3", -EINVAL, "A=1\n"},
        set_case{"empty_name_refused", "A=1\n", "", "2", -EINVAL, "A=1\n"},
        set_case{"equals_in_name_refused", "A=1\n", "A=1", "2", -EINVAL, "A=1\n"}),
    [](const auto& info) { return info.param.name; });

// ---- Comment toggling ------------------------------------------------------------------------

TEST(LineEdit, CommentForms) {
    // Commenting puts '#' in the first column unless the first character after any blanks is
    // already '#', and an empty line stays empty. Uncommenting drops everything up to the last '#'
    // of the leading run of blanks and '#' signs but keeps the blanks after it, so "# # x" becomes
    // " x". A line without a leading '#' keeps its indentation.
    struct {
        const char* line;
        const char* commented;
        const char* uncommented;
    } cases[] = {
        {"tftp dgram\n", "#tftp dgram\n", "tftp dgram\n"},
        {"#tftp dgram\n", "#tftp dgram\n", "tftp dgram\n"},
        {"  # x\n", "  # x\n", " x\n"},
        {"# # x\n", "# # x\n", " x\n"},
        {"##x", "##x", "x"},
        {"  x\n", "#  x\n", "  x\n"},
        {"\t#\tx", "\t#\tx", "\tx"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strcomment(c.line), c.commented) << c.line;
        EXPECT_EQ(struncomment(c.line), c.uncommented) << c.line;
    }
    EXPECT_EQ(strcomment(nullptr), "");
    EXPECT_EQ(struncomment(nullptr), "");
}

struct modify_case {
    const char* name;
    std::optional<std::string> initial;
    const char* search;
    // Passed on unchecked, so that rows can also use a number that is neither RK_LINE_COMMENT nor
    // RK_LINE_UNCOMMENT.
    int mode;
    int result;
    std::optional<std::string> expected;
};

class ModifyLineCases : public testing::TestWithParam<modify_case> {};

TEST_P(ModifyLineCases, Result) {
    const modify_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("inetd.conf");
    // The file is read-only even for its owner, so an edit must succeed without write permission
    // on the file itself and must bring the 0444 back.
    if (c.initial) write_file(path, *c.initial, 0444);
    EXPECT_EQ(modify_line_in_file(path, c.search, c.mode), c.result);
    if (c.expected) {
        EXPECT_EQ(read_file(path), *c.expected);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
    } else {
        // Unlike set_env_var, this edit does not create a missing file.
        EXPECT_FALSE(exists(path));
    }
    EXPECT_EQ(list_dir(dir.path()).size(), c.expected ? 1u : 0u);
    // The lock must be gone after failed calls too. It is asked for by its own path, so the check
    // holds wherever db_lock_path puts it.
    EXPECT_FALSE(exists(db_lock_path(path)));
}

// Ends in a newline so that rows can join it with other lines, and holds the search text
// "in.tftpd" twice, which must still lead to a single edit.
const std::string kTftp = "tftp dgram udp6 wait root /usr/sbin/in.tftpd in.tftpd -s /tftpboot\n";
const std::string kLongLine = std::string(5000, 'q') + "\n";

// The first line that contains the search text decides, even if it is prose: in that row the
// sentence loses its '#' and the service line below stays off. A line already in the wanted state
// gives -17 and no match gives -2. The mode is looked at only after a match, so mode 7 gives -2
// without a matching line and -22 with one.
INSTANTIATE_TEST_SUITE_P(
    LineEdit, ModifyLineCases,
    testing::Values(
        modify_case{"uncomment", kLongLine + "#" + kTftp + "#" + kTftp, "in.tftpd",
                    RK_LINE_UNCOMMENT, 0, kLongLine + kTftp + "#" + kTftp},
        modify_case{"comment", "a\n" + kTftp, "in.tftpd", RK_LINE_COMMENT, 0, "a\n#" + kTftp},
        modify_case{"already_on", kTftp, "in.tftpd", RK_LINE_UNCOMMENT, -17, kTftp},
        modify_case{"already_off_behind_blanks", "   # " + kTftp, "in.tftpd", RK_LINE_COMMENT, -17,
                    "   # " + kTftp},
        modify_case{"first_containing_line_even_a_comment",
                    "# in.tftpd is the boot file service\n#" + kTftp, "in.tftpd", RK_LINE_UNCOMMENT,
                    0, " in.tftpd is the boot file service\n#" + kTftp},
        modify_case{"no_line", "a\n", "in.tftpd", RK_LINE_UNCOMMENT, -2, "a\n"},
        modify_case{"no_line_mode_unexamined", "a\n", "in.tftpd", 7, -2, "a\n"},
        modify_case{"bad_mode", "#" + kTftp, "in.tftpd", 7, -22, "#" + kTftp},
        modify_case{"missing_file", std::nullopt, "in.tftpd", RK_LINE_UNCOMMENT, ENOENT,
                    std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(LineEdit, FifosDevicesAndDirectoriesAreRefusedBeforeTheLock) {
    // The three functions take different parameters, so each is wrapped in a lambda that needs
    // only the path and returns the result code.
    test::expect_refused({
        {"get_env_var",
         [](const std::string& p) {
             std::string value;
             return get_env_var(p, "TZ", &value);
         }},
        {"set_env_var", [](const std::string& p) { return set_env_var(p, "TZ", "GMT"); }},
        {"modify_line_in_file",
         [](const std::string& p) {
             return modify_line_in_file(p, "in.tftpd", RK_LINE_UNCOMMENT);
         }},
    });
}

TEST(LineEdit, ALineEditKeepsModeAndOwnerAndEveryOtherByte) {
    temp_dir dir;
    const std::string path = dir.file("inetd.conf");
    // Lines of any length, a CR, a NUL and a backslash-newline all come back as they were.
    const std::string others =
        std::string(70000, 'x') + "\n" + std::string("a\0b\r\n", 5) + "c \\\n";
    // The target line comes last, so the edit has to get past the 70000-character line and the NUL
    // byte to reach it. The explicit length 5 above is needed because a string built from the bare
    // literal would end at that NUL.
    write_file(path, others + "#" + kTftp, 0640);
    // Giving a file to another user normally needs root, so the owner checks run only then. The
    // two ids are unlike root's own, so a replacement file that kept the process's ids would show.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 12345, 23456), 0);
    }
    EXPECT_EQ(modify_line_in_file(path, "in.tftpd", RK_LINE_UNCOMMENT), 0);
    EXPECT_EQ(read_file(path), others + kTftp);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 23456u);
    }
}

// ---- Strings and numbers ---------------------------------------------------------------------

TEST(LineEdit, ReverseSearch) {
    // The last occurrence wins: "bc" stands at offsets 1 and 4, and s + 4 comes back. Without a
    // match the result is the start of the text and not null, so a caller cannot tell "not found"
    // from a match at offset 0. Null comes back only for a null text.
    const char* s = "abcabc";
    EXPECT_EQ(strrstr(s, "bc"), s + 4);
    EXPECT_EQ(strrstr(s, "abc"), s + 3);
    EXPECT_EQ(strrstr(s, "x"), s);
    EXPECT_EQ(strrstr(s, ""), s);
    EXPECT_EQ(strrstr(s, nullptr), s);
    EXPECT_EQ(strrstr(static_cast<const char*>(nullptr), "a"), nullptr);
    char buf[] = "x/y/z";
    // The overload for writable text returns a pointer into the caller's own buffer, so storing a
    // terminator there cuts off the last path part.
    char* at = strrstr(buf, "/");
    ASSERT_EQ(at, buf + 3);
    *at = '\0';
    EXPECT_STREQ(buf, "x/y");
}

TEST(LineEdit, CaseChangesOnlyLetters) {
    // The two bytes at the end are one accented capital letter in UTF-8. They must stay as they
    // are, since changing case byte by byte under some locale could break the sequence.
    char lower[] = "Mixed-Case_09\xc3\x89";
    EXPECT_STREQ(strlwr(lower), "mixed-case_09\xc3\x89");
    char upper[] = "Mixed-Case_09\xc3\xa9";
    EXPECT_STREQ(strupr(upper), "MIXED-CASE_09\xc3\xa9");
    std::string s = "Host.Example";
    EXPECT_EQ(strlwr(s), "host.example");
    EXPECT_EQ(strupr(s), "HOST.EXAMPLE");
    EXPECT_EQ(strlwr(static_cast<char*>(nullptr)), nullptr);
}

TEST(LineEdit, WhiteSpaceRemoval) {
    // Stripping removes white space everywhere, trimming only at both ends: "  a b\tc \n" gives
    // "abc" and "a b\tc". Vertical tab and form feed count as white space.
    struct {
        std::string in, stripped, trimmed;
    } cases[] = {{"  a b\tc \n", "abc", "a b\tc"},
                 {" \t\r\n\v\f", "", ""},
                 {"", "", ""},
                 {"x", "x", "x"},
                 {"\vx y\f", "xy", "x y"}};
    for (const auto& c : cases) {
        std::string a = c.in, b = c.in;
        EXPECT_EQ(stripwhitespace(&a), 0);
        EXPECT_EQ(a, c.stripped);
        EXPECT_EQ(trimwhitespace(&b), 0);
        EXPECT_EQ(b, c.trimmed);
    }
}

TEST(LineEdit, NumbersAsText) {
    EXPECT_EQ(itoa(0), "0");
    EXPECT_EQ(itoa(-42), "-42");
    EXPECT_EQ(itoa(INT32_MAX), "2147483647");
    // INT32_MIN has no positive counterpart in 32 bits, so a conversion that negates first and
    // then takes digits would overflow here.
    EXPECT_EQ(itoa(INT32_MIN), "-2147483648");
    EXPECT_EQ(ftoa(3.14159f), "3.14");
    EXPECT_EQ(ftoa(-2.5f), "-2.50");
    EXPECT_EQ(ftoa(0.0f), "0.00");
    EXPECT_EQ(ftoa(1e10f), "10000000000.00");
    // Only the leading digits are compared because 3e38 has no exact float value. 1e10 has one, so
    // its text can be checked in full.
    EXPECT_EQ(ftoa(3e38f).substr(0, 3), "300");
}

// The number goes into s_addr unchanged, so inet_network here has to return network byte order.
// The C library function of the same name returns host order.
TEST(LineEdit, NetworkNumberByClass) {
    auto dotted = [](std::uint32_t net) {
        in_addr a{};
        a.s_addr = net;
        char buf[INET_ADDRSTRLEN];
        return std::string(::inet_ntop(AF_INET, &a, buf, sizeof buf));
    };
    struct {
        const char* address;
        const char* network;  // null: RK_INET_NONE
    } cases[] = {{"10.1.2.3", "10.0.0.0"},
                 {"127.0.0.1", "127.0.0.0"},
                 {"128.0.0.1", "128.0.0.0"},
                 {"172.16.5.4", "172.16.0.0"},
                 {"191.255.1.1", "191.255.0.0"},
                 {"192.168.7.9", "192.168.7.0"},
                 {"223.1.2.3", "223.1.2.0"},
                 {"172.016.5.4", "172.16.0.0"},  // leading zeros are decimal, never octal
                 {"0x0a.1.2.3", nullptr},
                 {"224.0.0.1", nullptr},
                 {"239.1.1.1", nullptr},
                 {"255.255.255.255", nullptr},
                 {"bogus", nullptr},
                 {"", nullptr}};
    for (const auto& c : cases) {
        std::uint32_t net = inet_network(c.address);
        if (c.network)
            EXPECT_EQ(dotted(net), c.network) << c.address;
        else
            EXPECT_EQ(net, RK_INET_NONE) << c.address;
    }
    EXPECT_EQ(inet_network(nullptr), RK_INET_NONE);

    struct {
        const char* address;
        std::optional<std::string> netnum;
    } texts[] = {{"192.168.7", "192.168.7.0"}, {"192.168.7.200", "192.168.7.0"},
                 {"172.16", "172.16.0.0"},     {"10", "10.0.0.0"},
                 {"1.2.3.4.5", std::nullopt},  {"0.1.2.3", std::nullopt},
                 {"224.1.1.1", std::nullopt},  {"not.an.address", std::nullopt},
                 {"130.5.6.7", "130.5.0.0"},   {"192.168.010", "192.168.10.0"}};
    for (const auto& t : texts) EXPECT_EQ(ip_addr_2_netnum(t.address), t.netnum) << t.address;
}

// ---- Init defaults of a client root ----------------------------------------------------------

class InitDefaults : public testing::Test {
  protected:
    void SetUp() override {
        root = dir.path() + "/client";
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((root + "/etc").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((root + "/etc/default").c_str(), 0755), 0);
        file = root + RK_INIT_DEFAULTS;
        // TZONE and LANGUAGE begin with the names being edited, so a match on the bare prefix
        // would wrongly remove them.
        write_file(file, "# init defaults\nTZ=GMT\nCMASK=022\nTZONE=x\nLANG=C\nLANGUAGE=de\n",
                   0644);
    }
    // The client root is a subdirectory of this one, which leaves room beside it for the marker
    // file and the odd files.
    temp_dir dir;
    std::string root, file;
};

TEST_F(InitDefaults, TimezoneReplacesTheTzLineOnly) {
    // The old line is removed and the new one goes to the end of the file, followed by two blanks,
    // whereas set_env_var replaces in place.
    EXPECT_EQ(modify_timezone("ignored", root, "US/Pacific"), 0);
    EXPECT_EQ(read_file(file),
              "# init defaults\nCMASK=022\nTZONE=x\nLANG=C\nLANGUAGE=de\nTZ=US/Pacific  \n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(list_dir(root + "/etc/default"), std::vector<std::string>{"init"});
}

TEST_F(InitDefaults, LocaleReplacesTheLangLine) {
    EXPECT_EQ(modify_locale(nullptr, root, "de_DE.ISO8859-1"), 0);
    EXPECT_EQ(read_file(file),
              "# init defaults\nTZ=GMT\nCMASK=022\nTZONE=x\nLANGUAGE=de\nLANG=de_DE.ISO8859-1  \n");
}

TEST_F(InitDefaults, UnsafeValuesRunNothing) {
    const std::string before = read_file(file);
    // Both command texts would create this file if a shell ever interpreted them, so its absence
    // shows that nothing ran.
    const std::string marker = dir.path() + "/ran";
    EXPECT_EQ(modify_timezone(nullptr, root, "GMT;touch " + marker), 1);
    EXPECT_EQ(modify_locale(nullptr, root + "$(touch " + marker + ")", "C"), 1);
    // An empty root would lead to the /etc/default/init of the running machine, so it is refused
    // like the other bad arguments.
    EXPECT_EQ(modify_timezone(nullptr, "", "GMT"), 1);
    EXPECT_EQ(modify_timezone(nullptr, root, nullptr), 1);
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(read_file(file), before);
}

TEST_F(InitDefaults, InitDefaultsThatAreNoRegularFileAreRefusedAndNothingRuns) {
    for (test::odd_kind kind :
         {test::odd_kind::fifo, test::odd_kind::null_device_link, test::odd_kind::directory}) {
        SCOPED_TRACE(static_cast<int>(kind));
        test::odd_table t;
        if (!test::make_odd_table(dir, kind, &t)) continue;  // devices need privileges
        // The regular file has to go first, because rename cannot put a directory over it.
        ASSERT_EQ(::unlink(file.c_str()), 0);
        ASSERT_EQ(::rename(t.path.c_str(), file.c_str()), 0);
        // Opening a FIFO that has no writer can block forever, so the call runs under a time limit
        // and an empty result means that it hung.
        const std::optional<int> result =
            test::run_bounded([&] { return modify_timezone(nullptr, root, "US/Pacific"); });
        ASSERT_TRUE(result) << "the edit hung";
        EXPECT_EQ(*result, 1);
        struct stat st {};
        // Uses lstat because stat would follow the link and report the device behind it instead of
        // the link itself.
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, kind == test::odd_kind::fifo        ? S_IFIFO
                                       : kind == test::odd_kind::directory ? S_IFDIR
                                                                           : S_IFLNK);
        if (S_ISDIR(st.st_mode))
            ASSERT_EQ(::rmdir(file.c_str()), 0);
        else
            ASSERT_EQ(::unlink(file.c_str()), 0);
        // The next round starts by unlinking a regular file at this path, so one has to be there
        // again.
        write_file(file, "TZ=GMT\n");
    }
}

TEST_F(InitDefaults, AFileThatCannotBeReplacedIsReported) {
    // Failure is reported as 1 and the missing directories are not created on the way.
    EXPECT_EQ(modify_timezone(nullptr, dir.path() + "/no-such-root", "GMT"), 1);
    EXPECT_FALSE(exists(dir.path() + "/no-such-root"));
}

}  // namespace
}  // namespace rkoss
