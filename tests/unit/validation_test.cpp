/*
 * Checks the rkoss validators on two levels: the single predicates, which answer 1 or 0 for a
 * text, and the dispatchers `rk_valid` and `rk_valid_locale`, which choose a check by field type
 * and record rejections in an `rk_log`. Most tests walk a table of values and expected results,
 * with a scoped trace naming the failing row. Checks that look into an OS image run against a
 * small directory tree built by the `ImageTree` fixture, whose root is passed in as an argument.
 * Dispatcher tests compare the logged code, caller and arguments as well as the result, because a
 * rejection has to leave exactly one entry.
 */
#include <gtest/gtest.h>
#include <rkoss/message_codes.h>
#include <rkoss/validation.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace rkoss {
namespace {

namespace fs = std::filesystem;

// One table row: a text and the exact int the predicate must return for it, 1 for accepted and 0
// for rejected.
struct Verdict {
    const char* value;
    int valid;
};

// Runs one predicate over a whole table. EXPECT_EQ rather than ASSERT_EQ lets the remaining rows
// run after a mismatch, and the trace adds the offending text to the failure message.
void expect_verdicts(int (*predicate)(rk_text), std::initializer_list<Verdict> cases) {
    for (const Verdict& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(predicate(c.value), c.valid);
    }
}

// The one entry a rejection leaves: code, caller, arguments.
struct Logged {
    int code;
    std::string caller;
    // An absent optional and an empty string compare unequal, so a test that expects `{""}` also
    // rules out an argument without a value.
    std::vector<std::optional<std::string>> args;
};

// Copies the entries into plain structs in log order, so the result stays usable independently of
// the log.
std::vector<Logged> entries(const rk_log& log) {
    std::vector<Logged> out;
    for (const rk_log_entry& e : log.entries) out.push_back({e.msgcode, e.caller, e.argv});
    return out;
}

TEST(HostAddress, Verdicts) {
    expect_verdicts(rk_sysid_valid_host_ip_addr,
                    {
                        {"192.168.1.1", 1},
                        {"0.1.2.3", 1},
                        {"127.0.0.1", 1},
                        {"10.0.0.1", 1},
                        {"010.0.0.1", 1},  // leading zeros are decimal
                        {"172.16.0.1", 1},
                        {"223.255.255.254", 1},
                        {"192.168.1.0", 0},  // class C host part all zeros
                        {"192.168.1.255", 0},
                        {"10.0.0.0", 0},  // class A host part
                        {"10.255.255.255", 0},
                        {"10.0.255.0", 1},  // only the whole 24-bit part counts
                        {"172.16.0.0", 0},  // class B host part
                        {"172.16.255.255", 0},
                        {"172.16.1.0", 1},
                        {"224.0.0.1", 0},  // multicast and above
                        {"255.255.255.254", 0},
                        {"256.1.1.1", 0},
                        {"1.2.3.256", 0},
                        {"1.2.3.4.5", 0},
                        {"1.2.3", 0},
                        {"1.2.3.4.", 0},
                        {".1.2.3.4", 0},
                        {"1..2.3", 0},
                        {"1.2.3.4..5", 0},
                        {"1.2.3.99999999999999999999", 0},
                        {"", 0},
                        {"1.2.3.4 ", 0},
                        {"-1.2.3.4", 0},
                        {"a.b.c.d", 0},
                    });
    // Null is a rejection, not an error, and is checked outside the table.
    EXPECT_EQ(rk_sysid_valid_host_ip_addr(nullptr), 0);
}

TEST(Netmask, Verdicts) {
    expect_verdicts(rk_sysid_valid_ip_netmask, {
                                                   {"0.0.0.0", 1},
                                                   {"255.0.0.0", 1},
                                                   {"255.255.0.0", 1},
                                                   {"255.255.255.0", 1},
                                                   {"255.255.255.252", 1},
                                                   {"128.0.0.0", 1},
                                                   {"255.255.255.254", 1},
                                                   {"255.255.255.255", 0},  // last number 255
                                                   {"255.255.0.255", 0},
                                                   {"255.0.255.0", 0},  // ones not contiguous
                                                   {"0.255.0.0", 0},
                                                   {"255.255.255.1", 0},
                                                   {"256.0.0.0", 0},
                                                   {"255.255.255", 0},
                                                   {"255.255.255.0.0", 0},
                                                   {"255.255.255.0.", 0},
                                                   {"", 0},
                                               });
}

// Host names need at least two characters, a letter first and a letter or digit last; hyphen and
// underscore are allowed inside. Spaces, shell characters and bytes outside ASCII are refused.
TEST(HostName, Verdicts) {
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    expect_verdicts(rk_sysid_valid_hostname, {
                                                 {"a", 0},
                                                 {"ab", 1},
                                                 {"client1", 1},
                                                 {"1client", 0},
                                                 {"-client", 0},
                                                 {"_client", 0},
                                                 {".client", 0},
                                                 {"client-", 0},
                                                 {"client_", 0},
                                                 {"client.", 0},
                                                 {"my_client-2", 1},
                                                 {"a.b.c", 1},
                                                 {"host.kel.com", 1},
                                                 {"a..b", 1},  // doubled dots pass
                                                 {"client 1", 0},
                                                 {"client;reboot", 0},
                                                 {"cli\xc3\xa9nt", 0},
                                                 {"", 0},
                                             });
    EXPECT_EQ(rk_sysid_valid_hostname(label63), 1);
    EXPECT_EQ(rk_sysid_valid_hostname(label64), 0);
    // The 63-character limit applies to each part between dots, not to the whole name: here 67
    // characters pass because the longest part has 63.
    EXPECT_EQ(rk_sysid_valid_hostname("x." + label63 + ".y"), 1);
    EXPECT_EQ(rk_sysid_valid_hostname("x." + label64 + ".y"), 0);
    // Starts at 1 character and grows by 2, so it passes through 1, 3, 5 and lands exactly on 255.
    // One-letter parts keep the per-part limit out of play, leaving the total length as the thing
    // under test.
    std::string dotted255;
    while (dotted255.size() < 255) dotted255 += dotted255.empty() ? "a" : ".a";
    EXPECT_EQ(dotted255.size(), 255u);
    EXPECT_EQ(rk_sysid_valid_hostname(dotted255), 1);
    EXPECT_EQ(rk_sysid_valid_hostname(dotted255 + "b"), 0);  // 256 characters
}

// Looser than the host name rules: one character is enough, a digit, dot or underscore may lead,
// and a dot may end the name. A hyphen at either end is still refused.
TEST(DomainName, Verdicts) {
    expect_verdicts(rk_sysid_valid_domainname, {
                                                   {"a", 1},
                                                   {"kel.com", 1},
                                                   {"kel.com.", 1},  // trailing dot passes
                                                   {".kel.com", 1},
                                                   {"kel..com", 1},
                                                   {"1kel.com", 1},  // digits may lead
                                                   {"_kel.com", 1},
                                                   {"-kel.com", 0},
                                                   {"kel.com-", 0},
                                                   {"kel com", 0},
                                                   {"kel/com", 0},
                                                   {"", 0},
                                               });
    EXPECT_EQ(rk_sysid_valid_domainname(std::string(63, 'd') + ".com"), 1);
    EXPECT_EQ(rk_sysid_valid_domainname(std::string(64, 'd') + ".com"), 0);
    // Growing by 2 from 1 gives only odd lengths, so the loop stops at 1025 and the text has to be
    // cut back to 1024.
    std::string dotted1024;
    while (dotted1024.size() < 1024) dotted1024 += dotted1024.empty() ? "a" : ".a";
    dotted1024.resize(1024);
    // After the cut the last character is the dot at index 1023. Replacing it with a letter makes
    // the text end in an ordinary part, so the accepted text and the one with "c" added differ in
    // length alone.
    if (dotted1024.back() == '.') dotted1024.back() = 'b';
    EXPECT_EQ(rk_sysid_valid_domainname(dotted1024), 1);
    EXPECT_EQ(rk_sysid_valid_domainname(dotted1024 + "c"), 0);
}

// The whole word has to match, apart from case: a shortened word ("y"), a longer one ("kerberos5")
// and a trailing blank ("primary ") are all refused.
TEST(WordLists, CompareWithoutCase) {
    struct Case {
        // The predicate is part of the row because four different word lists share this table.
        int (*predicate)(rk_text);
        const char* value;
        int valid;
    } cases[] = {
        {rk_sysid_valid_network_interface, "none", 1},
        {rk_sysid_valid_network_interface, "PRIMARY", 1},
        {rk_sysid_valid_network_interface, "net0", 0},
        {rk_sysid_valid_network_interface, "primary ", 0},
        {rk_sysid_valid_yes_or_no, "Yes", 1},
        {rk_sysid_valid_yes_or_no, "no", 1},
        {rk_sysid_valid_yes_or_no, "y", 0},
        {rk_sysid_valid_security_policy, "KERBEROS", 1},
        {rk_sysid_valid_security_policy, "none", 1},
        {rk_sysid_valid_security_policy, "kerberos5", 0},
        {rk_valid_nameservice, "nis", 1},
        {rk_valid_nameservice, "NIS+", 1},
        {rk_valid_nameservice, "none", 1},
        {rk_valid_nameservice, "DNS", 0},
        {rk_valid_nameservice, "NIS+ ", 0},
        {rk_valid_nameservice, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.predicate(c.value), c.valid);
    }
    EXPECT_EQ(rk_valid_nameservice(nullptr), 0);
}

// Six groups of one or two hex digits in either case, separated by colons. An empty group, a third
// digit, a seventh group or any trailing text makes the address invalid.
TEST(EthernetAddress, Verdicts) {
    expect_verdicts(rk_valid_ethernet_address, {
                                                   {"8:0:20:1:2:3", 1},
                                                   {"08:00:20:ab:CD:ef", 1},
                                                   {"0:0:0:0:0:0", 1},
                                                   {"8:0:20:1:2", 0},
                                                   {"8:0:20:1:2:3:4", 0},
                                                   {"8:0:20:1:2:3:", 0},
                                                   {"8:0:20:1:2:345", 0},
                                                   {"8:0:20:1::3", 0},
                                                   {"8-0-20-1-2-3", 0},
                                                   {"8:0:20:1:2:3 x", 0},
                                                   {"8:0:20:1:2:33;reboot", 0},
                                                   {"g:0:20:1:2:3", 0},
                                                   {"", 0},
                                               });
    EXPECT_EQ(rk_valid_ethernet_address(nullptr), 0);
}

// A colon is the only thing refused here, and the empty text passes. The dispatcher is stricter
// and turns an empty password away before this answer counts.
TEST(RootPassword, AnythingWithoutColon) {
    expect_verdicts(rk_sysid_valid_passwd, {{"secret", 1}, {"se:cret", 0}, {":", 0}, {"", 1}});
}

// Each character is tried in the middle and, for the first set, also at the very start of the
// text, so a search that skips the first position would be caught. The result is 1 when a special
// character is found, the reverse of the validators, where 1 means acceptable.
TEST(ShellSpecials, EachCharacterIsFound) {
    for (char c : std::string(" \t\n'\"`$\\;&|<>()*?[]~#")) {
        // Traced as a number because blanks and control characters would be unreadable in a
        // failure message.
        SCOPED_TRACE(static_cast<int>(c));
        EXPECT_EQ(rk_has_shell_special(std::string("/export/a") + c + "b"), 1);
        EXPECT_EQ(rk_has_shell_special(std::string(1, c) + "root/a"), 1);
    }
    // Control characters too: the table engine would take a vertical tab, form feed or
    // carriage return for a blank and cut a path written back there.
    for (char c : std::string("\v\f\r\x01\x1b\x1f\x7f")) {
        SCOPED_TRACE(static_cast<int>(c));
        EXPECT_EQ(rk_has_shell_special(std::string("/export/root/c") + c + "1"), 1);
    }
    // The explicit length keeps the NUL in the string: 14 characters of path plus the NUL make 15.
    // Built from the literal alone, the string would end before the NUL and hold nothing special.
    // The literal is split because `\01` would be read as one octal escape.
    EXPECT_EQ(rk_has_shell_special(std::string("/export/root/c\0"
                                               "1",
                                               15)),
              1);
    // These punctuation marks are not special, and neither are the bytes of a UTF-8 letter in the
    // next check, although a host name may not contain them.
    EXPECT_EQ(rk_has_shell_special("/export/root/client-1_x.y:z,w+%@=!{}^"), 0);
    EXPECT_EQ(rk_has_shell_special("/export/root/cl\xc3\xa9"), 0);
    EXPECT_EQ(rk_has_shell_special(""), 0);
    EXPECT_EQ(rk_has_shell_special(nullptr), 0);
}

// An OS image tree in a temporary directory.
class ImageTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep the trees of tests running in parallel processes
        // apart.
        root_ = fs::temp_directory_path() /
                ("rkoss_validation_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A tree left by an earlier process with the same id would otherwise add files that a test
        // expects to be missing.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Creates the parent directories first, since opening an ofstream does not create them. The
    // default content is for tests in which only the file's existence matters.
    void file(const std::string& relative, const std::string& content = "x\n") {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a check can read it.
        std::ofstream(p) << content;
    }
    std::string root() const { return root_.string(); }

    fs::path root_;
};

TEST_F(ImageTree, TimeZoneMustBeAZoneFile) {
    file("usr/share/lib/zoneinfo/US/Pacific");
    file("usr/share/lib/zoneinfo/GMT");
    // An existing directory without zones, so that "Europe" is refused for being a directory and
    // not for being absent.
    fs::create_directories(root_ / "usr/share/lib/zoneinfo/Europe");
    // Four steps up from usr/share/lib/zoneinfo is the image root, so "../../../../etc/passwd"
    // names this real file. Its rejection therefore comes from the path itself, not from a failed
    // lookup. "US/../GMT" is refused too, though it would resolve to a zone inside the tree.
    file("etc/passwd");
    struct Case {
        const char* zone;
        int valid;
    } cases[] = {
        {"US/Pacific", 1},
        {"GMT", 1},
        {"US", 0},  // a directory of zones
        {"Europe", 0},
        {"US/Eastern", 0},
        {"../../../../etc/passwd", 0},  // outside the zone tree
        {"US/../GMT", 0},
        {"GMT;reboot", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_EQ(rk_sysid_valid_timezone(c.zone, root()), c.valid);
    }
    EXPECT_EQ(rk_sysid_valid_timezone("GMT", root() + "/nowhere"), 0);
}

// "vt100" is looked up as terminfo/v/vt100 below the image root. An empty name has no first letter
// to look under and is refused.
TEST_F(ImageTree, TerminalIsLookedUpUnderItsFirstLetter) {
    file("usr/share/lib/terminfo/v/vt100");
    file("usr/share/lib/terminfo/x/xterm");
    fs::create_directories(root_ / "usr/share/lib/terminfo/s/sun");
    EXPECT_EQ(rk_sysid_valid_terminal("vt100", root()), 1);
    EXPECT_EQ(rk_sysid_valid_terminal("xterm", root()), 1);
    EXPECT_EQ(rk_sysid_valid_terminal("vt220", root()), 0);
    EXPECT_EQ(rk_sysid_valid_terminal("sun", root()), 0);  // a directory
    EXPECT_EQ(rk_sysid_valid_terminal("", root()), 0);
}

// The requested name is first translated through lcttab, if a line there has it as its first word,
// and the resulting locale must then be installed. The translated name is returned, not the
// requested one; a name without a usable line keeps itself.
TEST_F(ImageTree, LocaleTranslatedThroughLcttab) {
    // Blanks and tabs both separate words, and a third word is ignored. The "#en_US C" line would
    // send en_US to C, which is not installed here, so en_US being accepted under its own name
    // shows that the line had no effect.
    file("usr/lib/locale/lcttab",
         "# locale translations\n"
         "\n"
         "german\n"                     // no second word: passed over
         "german  de_DE.ISO8859-1 x\n"  // the first full line wins
         "german  de_AT.ISO8859-1\n"
         "french\tfr_FR.ISO8859-1\n"
         "#en_US C\n"
         "longname " +
             std::string(50, 'L') + "\n");
    // One locale gets only the message catalogue and the next only the description file, which
    // shows that either one is enough to count as installed.
    file("usr/lib/locale/de_DE.ISO8859-1/LC_MESSAGES/KELW_INSTALL_SYSID.mo");
    file("usr/lib/locale/fr_FR.ISO8859-1/locale_description");
    file("usr/lib/locale/en_US/locale_description");
    // The table translates "longname" to 50 characters, and this directory has 40, so the lookup
    // succeeds only if the translation is cut before the directory is searched.
    file("usr/lib/locale/" + std::string(40, 'L') + "/locale_description");
    // The catalogue directory alone, without the file in it, does not make a locale installed.
    fs::create_directories(root_ / "usr/lib/locale/ja/LC_MESSAGES");

    struct Case {
        const char* locale;
        std::optional<std::string> installed;
    } cases[] = {
        {"german", "de_DE.ISO8859-1"},
        {"french", "fr_FR.ISO8859-1"},
        {"en_US", "en_US"},  // commented lines are not read
        {"de_DE.ISO8859-1", "de_DE.ISO8859-1"},
        {"longname", std::string(40, 'L')},  // a translation is cut to 40 characters
        {"ja", std::nullopt},                // neither catalogue nor description
        {"C", std::nullopt},
        {"../../../etc", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(rk_sysid_valid_install_locale(c.locale, root()), c.installed);
        EXPECT_EQ(rk_sysid_valid_system_locale(c.locale, root()), c.installed);
    }
    // Only translations are shortened. A requested name of 41 characters is not cut down to the
    // installed 40-character one, so it is refused.
    EXPECT_EQ(rk_sysid_valid_install_locale(std::string(41, 'L'), root()), std::nullopt);
}

// A missing lcttab is not an error: names are simply used untranslated, so "german" finds no
// directory of that name.
TEST_F(ImageTree, LocaleWithoutLcttabKeepsItsName) {
    file("usr/lib/locale/en_US/locale_description");
    EXPECT_EQ(rk_sysid_valid_install_locale("en_US", root()), "en_US");
    EXPECT_EQ(rk_sysid_valid_install_locale("german", root()), std::nullopt);
}

TEST_F(ImageTree, LocaleDispatcherLogsOnlyRejections) {
    file("usr/lib/locale/lcttab", "german de_DE\n");
    file("usr/lib/locale/de_DE/locale_description");
    rk_log log;
    EXPECT_EQ(rk_valid_locale(RK_FIELD_SYSTEM_LOCALE, "german", root(), &log), "de_DE");
    EXPECT_TRUE(log.entries.empty());

    // A null locale gives no result and no log entry, unlike `rk_valid`, which logs a null value
    // as a rejection.
    EXPECT_EQ(rk_valid_locale(RK_FIELD_SYSTEM_LOCALE, nullptr, root(), &log), std::nullopt);
    EXPECT_TRUE(log.entries.empty());

    EXPECT_EQ(rk_valid_locale(RK_FIELD_SYSTEM_LOCALE, "klingon", root(), &log), std::nullopt);
    // ASSERT rather than EXPECT, because `front()` on an empty list is undefined; a failure has to
    // end the test before the next lines.
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries.front().msgcode, RK_MSG_INVALID_LOCALE);
    EXPECT_EQ(log.entries.front().caller, "rk_valid_locale");
    EXPECT_EQ(log.entries.front().argv, (std::vector<std::optional<std::string>>{"klingon"}));

    // The locale itself is good, so the refusal comes from the field type, which is not a locale
    // field. The entry names "rk_valid" as its caller, and its argument is the decimal number of
    // the field type instead of the locale.
    rk_log other;
    EXPECT_EQ(rk_valid_locale(RK_FIELD_TIMEZONE, "german", root(), &other), std::nullopt);
    ASSERT_EQ(other.entries.size(), 1u);
    EXPECT_EQ(other.entries.front().msgcode, RK_MSG_FIELD_TYPE_UNKNOWN);
    EXPECT_EQ(other.entries.front().caller, "rk_valid");
    EXPECT_EQ(other.entries.front().argv, (std::vector<std::optional<std::string>>{"11"}));
}

// These field types need the image, so the checks can only accept a value if the root handed to
// `rk_valid` reaches them.
TEST_F(ImageTree, DispatcherPassesTheRootToImageChecks) {
    file("usr/share/lib/zoneinfo/US/Pacific");
    file("usr/share/lib/terminfo/v/vt100");
    struct Case {
        rk_field_type type;
        const char* value;
        int valid;
        // Compared only for rejected values; the 0 in accepted rows is a filler.
        int code;
    } cases[] = {
        {RK_FIELD_TIMEZONE, "US/Pacific", 1, 0},
        {RK_FIELD_TIMEZONE, "US", 0, RK_MSG_INVALID_TIMEZONE},
        {RK_FIELD_DEFAULT_TIMEZONE, "US/Pacific", 1, 0},
        {RK_FIELD_DEFAULT_TIMEZONE, "Mars/Olympus", 0, RK_MSG_INVALID_DEFAULT_TIMEZONE},
        {RK_FIELD_TERMINAL, "vt100", 1, 0},
        {RK_FIELD_TERMINAL, "adm3a", 0, RK_MSG_INVALID_TERMINAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A new log for each row, so the counts below are not affected by earlier rejections.
        rk_log log;
        EXPECT_EQ(rk_valid(c.type, c.value, root(), &log), c.valid);
        if (c.valid) {
            EXPECT_TRUE(log.entries.empty());
        } else {
            ASSERT_EQ(log.entries.size(), 1u);
            EXPECT_EQ(log.entries.front().msgcode, c.code);
            EXPECT_EQ(log.entries.front().argv, (std::vector<std::optional<std::string>>{c.value}));
        }
    }
}

// Codes are written as numbers here, so a renumbered message constant fails the test instead of
// changing both sides together. None of these checks needs an image, hence the null root.
TEST(Dispatcher, EachFieldLogsItsOwnCodeWithTheValue) {
    struct Case {
        rk_field_type type;
        const char* good;
        const char* bad;
        int code;
    } cases[] = {
        {RK_FIELD_NAME_SERVICE, "NIS", "LDAP", 11527},
        {RK_FIELD_DOMAIN_NAME, "kel.com", "-kel.com", 11521},
        {RK_FIELD_NAME_SERVER_IP, "10.0.0.2", "10.0.0.0", 11523},
        {RK_FIELD_NAME_SERVER_HOST, "ns1", "1ns", 11525},
        {RK_FIELD_NETWORK_INTERFACE, "primary", "net0", 11529},
        {RK_FIELD_PROTOCOL_IPV6, "no", "maybe", 11531},
        {RK_FIELD_CLIENT_HOST, "client1", "c", 11533},
        {RK_FIELD_CLIENT_IP, "10.0.0.5", "10.0.0.256", 11535},
        {RK_FIELD_NETMASK, "255.255.255.0", "255.255.255.255", 11541},
        {RK_FIELD_TIMESERVER, "timehost", "time host", 11549},
        {RK_FIELD_SECURITY_POLICY, "none", "strict", 11551},
        {RK_FIELD_ETHERNET_ADDRESS, "8:0:20:1:2:3", "8:0:20:1:2", 11557},
        {RK_FIELD_SERVER_HOST, "osserver", "osserver.", 11539},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        rk_log log;
        // The good value goes first into the same log: the single entry expected after the bad one
        // then proves that acceptance logged nothing.
        EXPECT_EQ(rk_valid(c.type, c.good, nullptr, &log), 1);
        EXPECT_TRUE(log.entries.empty());
        EXPECT_EQ(rk_valid(c.type, c.bad, nullptr, &log), 0);
        const std::vector<Logged> got = entries(log);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, c.code);
        EXPECT_EQ(got[0].caller, "rk_valid");
        EXPECT_EQ(got[0].args, (std::vector<std::optional<std::string>>{c.bad}));
    }
}

TEST(Dispatcher, EmptyOrNullValueIsRejectedWithAnEmptyArgument) {
    // Even where the predicate itself would accept an empty text (the password).
    for (rk_field_type type : {RK_FIELD_CLIENT_HOST, RK_FIELD_ROOT_PASSWORD, RK_FIELD_NETMASK}) {
        // The casts give both elements one type; an empty literal and a bare nullptr in the same
        // braced list would not deduce to a common one.
        for (const char* value :
             {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(type);
            rk_log log;
            EXPECT_EQ(rk_valid(type, value, nullptr, &log), 0);
            ASSERT_EQ(log.entries.size(), 1u);
            // Null is logged as an empty string, so the entry looks the same for both values.
            EXPECT_EQ(log.entries.front().argv, (std::vector<std::optional<std::string>>{""}));
        }
    }
    rk_log log;
    rk_valid(RK_FIELD_CLIENT_HOST, nullptr, nullptr, &log);
    EXPECT_EQ(log.entries.front().msgcode, RK_MSG_INVALID_CLIENT_HOST);
}

// The entry still tells which field was refused, but its argument is left empty, whereas the other
// fields log the refused text. Keep this exception when changing how `rk_valid` builds its
// arguments.
TEST(Dispatcher, RejectedPasswordNeverReachesTheLog) {
    rk_log log;
    EXPECT_EQ(rk_valid(RK_FIELD_ROOT_PASSWORD, "top:secret", nullptr, &log), 0);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries.front().msgcode, RK_MSG_INVALID_ROOT_PASSWORD);
    EXPECT_EQ(log.entries.front().argv, (std::vector<std::optional<std::string>>{""}));
    EXPECT_EQ(rk_valid(RK_FIELD_ROOT_PASSWORD, "topsecret", nullptr, &log), 1);
    // The log is reused, so a count still at 1 shows that the accepted password added nothing.
    EXPECT_EQ(log.entries.size(), 1u);
}

// The field type is judged before the value: a null value gives the same unknown-type entry as a
// filled one, not an invalid-value code. The argument is the type in decimal, for example "-1".
TEST(Dispatcher, UnknownFieldTypes) {
    for (int type : {9, 18, -1, 1000}) {
        SCOPED_TRACE(type);
        for (const char* value :
             {static_cast<const char*>("en_US"), static_cast<const char*>(nullptr)}) {
            rk_log log;
            EXPECT_EQ(rk_valid(type, value, nullptr, &log), 0);
            ASSERT_EQ(log.entries.size(), 1u);
            EXPECT_EQ(log.entries.front().msgcode, RK_MSG_FIELD_TYPE_UNKNOWN);
            EXPECT_EQ(log.entries.front().caller, "rk_valid");
            EXPECT_EQ(log.entries.front().argv,
                      (std::vector<std::optional<std::string>>{std::to_string(type)}));
        }
    }
}

// Logging is optional. Without a log the result is the same, whether the value is bad, the field
// type is unknown or the locale is not installed.
TEST(Dispatcher, NullLogIsHarmless) {
    EXPECT_EQ(rk_valid(RK_FIELD_CLIENT_HOST, "c", nullptr, nullptr), 0);
    EXPECT_EQ(rk_valid(42, "c", nullptr, nullptr), 0);
    EXPECT_EQ(rk_valid_locale(RK_FIELD_SYSTEM_LOCALE, "xx", "/nonexistent", nullptr), std::nullopt);
}

}  // namespace
}  // namespace rkoss
