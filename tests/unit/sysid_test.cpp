// The sysidcfg writer's layout, password encryption, the default password setting, the shadow
// file update, and files below a client root taken as the client sees them.
#include <crypt.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rkoss/client_root_files.h>
#include <rkoss/message_codes.h>
#include <rkoss/sysid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <string>

#include "log_entries.h"
#include "unit/table_test_files.h"

namespace rkoss {
namespace {

using test::exists;
using test::logged;
using test::Logged;
using test::read_file;
using test::temp_dir;
using test::write_file;

// ---- sysidcfg layout -------------------------------------------------------------------------

struct layout_case {
    // Also becomes the test's name through the generator at the end of the suite, so it has to be
    // unique and hold only letters, digits and underscores.
    const char* name;
    std::function<void(rk_sysidcfg*)> fill;
    // Compared byte for byte, including the blank after each closing brace and the double blanks
    // that an absent first setting leaves.
    std::string text;
};

class SysidcfgLayout : public testing::TestWithParam<layout_case> {};

// sysidcfg_init runs before fill, so a field the case does not set keeps its initial value and
// must not show up in the text.
TEST_P(SysidcfgLayout, Lines) {
    rk_sysidcfg s;
    sysidcfg_init(&s);
    GetParam().fill(&s);
    EXPECT_EQ(rk_sysidcfg_text(&s), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Sysid, SysidcfgLayout,
    testing::Values(
        layout_case{"sparc_client_of_the_example",
                    [](rk_sysidcfg* s) {
                        // The architecture decides whether device lines are written. Here it is
                        // sparc, so the keyboard set below is missing from the expected text.
                        s->isa = "sparc";
                        s->name_service = "none";
                        s->network_interface = "primary";
                        s->protocol_ipv6 = "no";
                        // Host name, address and netmask have no lines of their own: they are
                        // written inside the braces of network_interface.
                        s->hostname = "client1";
                        s->ip_address = "10.0.0.17";
                        s->netmask = "255.255.255.0";
                        s->root_password = "abNANd1rDfiNc";
                        s->system_locale = "fr";
                        s->timezone = "US/Eastern";
                        s->timeserver = "10.0.0.1";
                        s->terminal = "xterms";
                        s->security_policy = "none";
                        s->keyboard = "US-English";
                    },
                    "name_service=none\n"
                    "network_interface=primary { protocol_ipv6=no hostname=client1 "
                    "ip_address=10.0.0.17 netmask=255.255.255.0 } \n"
                    "root_password=abNANd1rDfiNc\n"
                    "system_locale=fr\n"
                    "timezone=US/Eastern\n"
                    "timeserver=10.0.0.1\n"
                    "terminal=xterms\n"
                    "security_policy=none\n"},
        layout_case{"none_in_capitals_is_written_in_lower_case",
                    [](rk_sysidcfg* s) {
                        // The value is compared without regard to case and written as "none". The
                        // name server and its address are dropped, since this service takes no
                        // block.
                        s->name_service = "NONE";
                        s->name_server = "ns1";
                        s->name_server_ip[0] = "10.0.0.5";
                    },
                    "name_service=none\n"},
        layout_case{"nis_with_a_domain",
                    [](rk_sysidcfg* s) {
                        s->name_service = "NIS";
                        s->domain_name = "eng.example.com";
                        s->name_server = "ns1";
                        s->name_server_ip[0] = "10.0.0.5";
                        // The client's own address is what lets the server's address appear in
                        // parentheses; it is not printed itself in this block.
                        s->ip_address = "10.0.0.17";
                    },
                    "name_service=NIS { domain_name=eng.example.com name_server=ns1 (10.0.0.5) } "
                    "\n"},
        layout_case{"nis_without_a_domain_has_two_blanks",
                    [](rk_sysidcfg* s) {
                        // With no domain name its place stays empty but the blank after it
                        // remains, hence two blanks after the opening brace.
                        s->name_service = "NIS";
                        s->name_server = "ns1";
                        s->name_server_ip[0] = "10.0.0.5";
                        s->ip_address = "10.0.0.17";
                    },
                    "name_service=NIS {  name_server=ns1 (10.0.0.5) } \n"},
        layout_case{"nis_server_address_needs_the_client_address",
                    [](rk_sysidcfg* s) {
                        s->name_service = "NIS+";
                        s->name_server = "ns1";
                        s->name_server_ip[0] = "10.0.0.5";
                    },
                    "name_service=NIS+ {  name_server=ns1 } \n"},
        layout_case{"nis_alone", [](rk_sysidcfg* s) { s->name_service = "NIS"; },
                    "name_service=NIS\n"},
        layout_case{"dns_lists_end_at_the_first_empty_entry",
                    [](rk_sysidcfg* s) {
                        s->name_service = "DNS";
                        s->domain_name = "example.com";
                        // DNS lists server addresses only, so this name does not appear in the
                        // text.
                        s->name_server = "ns1";
                        s->name_server_ip = {"10.0.0.5", "10.0.0.6", std::nullopt};
                        // The empty fourth entry ends the list just as an unset one does, so
                        // d.example.com behind it is lost and only the first two names are
                        // written.
                        s->search = {"a.example.com", "b.example.com", "",
                                     "d.example.com", std::nullopt,    std::nullopt};
                    },
                    "name_service=DNS { domain_name=example.com name_server=10.0.0.5,10.0.0.6 "
                    "search=a.example.com,b.example.com } \n"},
        layout_case{"dhcp_leaves_out_host_and_address",
                    [](rk_sysidcfg* s) {
                        s->network_interface = "primary";
                        s->protocol_ipv6 = "no";
                        // With dhcp set, the word dhcp takes the place of the host name and
                        // address, even though both are given below.
                        s->dhcp = 1;
                        s->hostname = "client1";
                        s->ip_address = "10.0.0.17";
                    },
                    "network_interface=primary { protocol_ipv6=no dhcp } \n"},
        layout_case{"interface_none",
                    [](rk_sysidcfg* s) {
                        // Unlike name_service, this value keeps its capitals in the text. It still
                        // suppresses the block, so the host name is not written.
                        s->network_interface = "NONE";
                        s->hostname = "client1";
                    },
                    "network_interface=NONE\n"},
        layout_case{"empty_plain_values_are_left_out",
                    [](rk_sysidcfg* s) {
                        // For settings with a line of their own, an empty string counts as unset:
                        // no "root_password=" line with nothing behind it is produced.
                        s->root_password = "";
                        s->timezone = "";
                        s->terminal = "vt100";
                    },
                    "terminal=vt100\n"},
        layout_case{
            "kerberos_policy_with_two_kdcs",
            [](rk_sysidcfg* s) {
                s->security_policy = "kerberos";
                s->default_realm = "EXAMPLE.COM";
                s->admin_server = "kdc1.example.com";
                // The unset third entry ends the list, so kdc4.example.com is not written although
                // it is set.
                s->kdc = {"kdc1.example.com", "kdc2.example.com", std::nullopt, "kdc4.example.com"};
            },
            "security_policy=kerberos { default_realm=EXAMPLE.COM "
            "admin_server=kdc1.example.com kdc=kdc1.example.com,kdc2.example.com } \n"},
        layout_case{"kerberos_policy_without_a_realm",
                    [](rk_sysidcfg* s) {
                        // An absent realm leaves a double blank, as an absent domain does for NIS;
                        // the absent admin server adds no further one.
                        s->security_policy = "kerberos";
                        s->kdc = {"kdc1", std::nullopt, std::nullopt, std::nullopt};
                    },
                    "security_policy=kerberos {  kdc=kdc1 } \n"},
        layout_case{"x86_client_gets_its_devices",
                    [](rk_sysidcfg* s) {
                        s->isa = "i86pc";
                        // The policy NONE opens no block and is written in the case given, unlike
                        // a name service of NONE.
                        s->security_policy = "NONE";
                        s->monitor = "kdmconfig";
                        s->keyboard = "US-English";
                        s->layout = "US-English";
                        // The double blank after the brace in the expected display line is part of
                        // the layout even when size, depth and resolution are all present.
                        s->display = "vga";
                        s->display_size = "17-inch";
                        s->display_depth = 8;
                        s->display_resolution = "1024x768";
                        s->pointer = "MS-S";
                        s->nbuttons = 3;
                        // Zero is a real interrupt number and is written as irq=0. An unset irq
                        // must therefore be told apart by another initial value, as the next case
                        // shows by leaving it out.
                        s->irq = 0;
                    },
                    "security_policy=NONE\n"
                    "monitor=kdmconfig\n"
                    "keyboard=US-English { layout=US-English } \n"
                    "display=vga {  size=17-inch depth=8 resolution=1024x768 } \n"
                    "pointer=MS-S { nbuttons=3 irq=0 } \n"},
        layout_case{"x86_devices_without_their_settings",
                    [](rk_sysidcfg* s) {
                        // i386 selects the device lines just as i86pc does. A device without any
                        // settings gets a plain line with no braces.
                        s->isa = "i386";
                        s->keyboard = "US-English";
                        s->display = "vga";
                        s->pointer = "MS-S";
                    },
                    "keyboard=US-English\ndisplay=vga\npointer=MS-S\n"},
        layout_case{"pointer_irq_without_buttons",
                    [](rk_sysidcfg* s) {
                        s->isa = "i86pc";
                        s->pointer = "MS-S";
                        // The irq alone is enough to open the pointer block. The missing button
                        // count leaves its blank behind, so two blanks precede irq=0.
                        s->irq = 0;
                        s->display = "vga";
                        s->display_depth = 24;
                    },
                    "display=vga {  depth=24 } \npointer=MS-S {  irq=0 } \n"},
        layout_case{"sparc_client_gets_no_x86_device",
                    [](rk_sysidcfg* s) {
                        // All four devices are set, yet none is written for sparc. As nothing else
                        // is set, the whole text is empty.
                        s->isa = "sparc";
                        s->monitor = "kdmconfig";
                        s->keyboard = "US-English";
                        s->display = "vga";
                        s->pointer = "MS-S";
                    },
                    ""}),
    [](const auto& info) { return info.param.name; });

// The temporary directory plays the client root. Each test starts with an initialised structure
// whose path names etc/sysidcfg below that root; the log is initialised before use and released in
// TearDown.
class SysidcfgFile : public testing::Test {
  protected:
    void SetUp() override {
        sysidcfg_init(&s_);
        rk_log_init(&log_);
        // The full server-side path, root included. write_sysidcfg gets the root separately, as
        // its last argument, and refuses a path that does not lie below it.
        path_ = dir_.path() + "/etc/sysidcfg";
        ::mkdir((dir_.path() + "/etc").c_str(), 0755);
        s_.path = path_;
    }
    void TearDown() override { rk_log_delete(&log_); }

    temp_dir dir_;
    std::string path_;
    rk_sysidcfg s_;
    rk_log log_;
};

TEST_F(SysidcfgFile, CallersTextExactlyWithRootOnlyMode) {
    // A text supplied by the caller replaces the generated one completely: the terminal field set
    // next is ignored, and no newline is added at the end.
    s_.text = "name_service=NIS {domain_name=a.b}\nterminal=vt100";
    s_.terminal = "xterms";
    // The old file is longer than the new text and has mode 0644, so leftover bytes or a mode kept
    // from the old file would both show.
    write_file(path_, "old content that is longer than the new\n", 0644);
    EXPECT_EQ(write_sysidcfg(&s_, &log_, dir_.path()), 0);
    EXPECT_EQ(read_file(path_), *s_.text);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // This holds only if the process may create files owned by user 0, so the test has to run with
    // root's rights.
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(SysidcfgFile, ValuesThatWouldBreakTheFileAreRefusedBeforeItIsOpened) {
    // Each fill puts a line break, a brace or a blank where it would end a value early and start
    // another setting. The host name and the resolution are refused although no interface or
    // display is set, so the check does not depend on the enclosing block being written.
    struct refused {
        std::function<void(rk_sysidcfg*)> fill;
        Logged entry;
    } cases[] = {
        {[](rk_sysidcfg* s) { s->timezone = "US/Eastern\nroot_password=x"; },
         {RK_MSG_VALUE_REFUSED, "write_sysidcfg", {"US/Eastern\nroot_password=x", "timezone"}}},
        {[](rk_sysidcfg* s) {
             s->name_service = "NIS";
             s->domain_name = "a.b } name_service=none";
         },
         {RK_MSG_VALUE_REFUSED, "write_sysidcfg", {"a.b } name_service=none", "domain_name"}}},
        {[](rk_sysidcfg* s) { s->hostname = "c1{"; },
         {RK_MSG_VALUE_REFUSED, "write_sysidcfg", {"c1{", "hostname"}}},
        {[](rk_sysidcfg* s) { s->root_password = "secret\r"; },
         {RK_MSG_VALUE_REFUSED, "write_sysidcfg", {"", "root_password"}}},
        {[](rk_sysidcfg* s) {
             s->isa = "i86pc";
             s->display_resolution = "1024x768 depth=1";
         },
         {RK_MSG_VALUE_REFUSED, "write_sysidcfg", {"1024x768 depth=1", "resolution"}}},
    };
    for (const refused& c : cases) {
        // A fresh log and structure for each case: the comparison below expects exactly one entry,
        // and a bad value left from the previous case would add to it.
        rk_log_delete(&log_);
        rk_log_init(&log_);
        sysidcfg_init(&s_);
        s_.path = path_;
        c.fill(&s_);
        // A refused value gives -3 and a log entry, while a path that cannot be written gives -1
        // and logs nothing. The rejected password is logged as an empty string, so its text does
        // not reach the log.
        EXPECT_EQ(write_sysidcfg(&s_, &log_, dir_.path()), -3);
        EXPECT_EQ(logged(log_), std::vector<Logged>{c.entry});
        EXPECT_FALSE(exists(path_));
    }
}

TEST_F(SysidcfgFile, PathsThatCannotBeWritten) {
    s_.terminal = "vt100";
    // No directory to hold it.
    s_.path = dir_.path() + "/missing/etc/sysidcfg";
    EXPECT_EQ(write_sysidcfg(&s_, &log_, dir_.path()), -1);
    // Outside the client root.
    s_.path = "/tmp/sysidcfg-outside";
    EXPECT_EQ(write_sysidcfg(&s_, &log_, dir_.path()), -1);
    EXPECT_FALSE(exists("/tmp/sysidcfg-outside"));
    // A FIFO where the file should be is no file to write.
    s_.path = path_;
    // Opening a FIFO for writing normally waits for a reader, so a writer that did not look at the
    // file type could hang here.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    EXPECT_EQ(write_sysidcfg(&s_, &log_, dir_.path()), -1);
    EXPECT_TRUE(logged(log_).empty());
}

TEST_F(SysidcfgFile, LinksAreTakenInsideTheRoot) {
    // A link to a server file leads to a place of the client's tree that does not exist.
    const std::string server_file = dir_.file("server-file");
    write_file(server_file, "server data\n");
    // The target is an absolute server path. Taken from the client root it needs directories that
    // the client tree does not have, so the write fails with -1 and the server file keeps its
    // content.
    ASSERT_EQ(::symlink(server_file.c_str(), path_.c_str()), 0);
    s_.terminal = "vt100";
    EXPECT_EQ(write_sysidcfg(&s_, &log_, dir_.path()), -1);
    EXPECT_EQ(read_file(server_file), "server data\n");
    // An absolute link inside the tree is followed as the client follows it.
    ::unlink(path_.c_str());
    // The target does not exist yet, but its directory does, so the writer creates it through the
    // link, below the client root.
    ASSERT_EQ(::symlink("/etc/sysidcfg.real", path_.c_str()), 0);
    EXPECT_EQ(write_sysidcfg(&s_, &log_, dir_.path()), 0);
    EXPECT_EQ(read_file(dir_.path() + "/etc/sysidcfg.real"), "terminal=vt100\n");
}

// ---- Passwords -------------------------------------------------------------------------------

TEST(Sysid, SaltCharacters) {
    // The low six bits of the value choose the first character and the next six the second, from
    // the order ./0-9A-Za-z. For 64 * 63 + 12 the low part is 12, "A", and the high part 63, "z".
    // Higher bits are dropped: 4096 + 5 leaves 5 and 0, which gives "3.".
    const struct {
        unsigned long value;
        const char* salt;
    } cases[] = {
        {0, ".."},  {1, "/."},  {2, "0."},  {11, "9."},  {12, "A."},           {37, "Z."},
        {38, "a."}, {63, "z."}, {64, "./"}, {128, ".0"}, {64 * 63 + 12, "Az"}, {4096 + 5, "3."},
    };
    for (const auto& c : cases) EXPECT_EQ(rk_password_salt(c.value), c.salt) << c.value;
}

TEST(Sysid, EncryptionIsTheTraditionalOneAndRepeatableWithinASecond) {
    std::optional<std::string> first, second;
    std::time_t before, after;
    // The salt comes from the current second, so two calls agree only within one second. The loop
    // repeats until the clock reads the same before and after both calls.
    do {
        before = std::time(nullptr);
        first = encrypt_password("s3cret pass");
        second = encrypt_password("s3cret pass");
        after = std::time(nullptr);
    } while (before != after);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    ASSERT_EQ(first->size(), RK_ENCRYPTED_PASSWORD_LENGTH);
    // The first two characters of the result are the salt, made from the time plus the process id.
    // This is why the loop above has to pin down the second.
    EXPECT_EQ(first->substr(0, 2), rk_password_salt(static_cast<unsigned long>(before) +
                                                    static_cast<unsigned long>(::getpid())));
    // The platform's own check of a password against its encrypted form.
    EXPECT_EQ(std::string(::crypt("s3cret pass", first->c_str())), *first);
    // Null gives no value rather than the encryption of an empty string.
    EXPECT_NE(encrypt_password("other"), first);
    EXPECT_FALSE(encrypt_password(nullptr));
}

class DefaultPassword : public testing::Test {
  protected:
    temp_dir dir_;
    // Built from dir_, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::string file_ = dir_.path() + "/settings";
};

// The result is 1 when there is no file or the file lacks the setting, and 0 when a value was
// stored. If the setting occurs twice, the last one counts.
TEST_F(DefaultPassword, TakenFromARootOnlySettingsFile) {
    std::string value, reason;
    EXPECT_EQ(rk_default_root_password(&value, &reason, file_.c_str()), 1);
    write_file(file_, "# settings\n\nother=1\n", 0600);
    EXPECT_EQ(rk_default_root_password(&value, &reason, file_.c_str()), 1);
    write_file(file_, "default_root_password=xxxxxxxxxxxxx\ndefault_root_password=abNANd1rDfiNc\n",
               0400);
    EXPECT_EQ(rk_default_root_password(&value, &reason, file_.c_str()), 0);
    EXPECT_EQ(value, "abNANd1rDfiNc");
}

// Result 2 means that the file or its value was rejected, as opposed to 1 for a setting that is
// absent. The first three modes give one right each to the group or to others, the fourth case is
// a link to a file that would pass, and the rest have a wrong length or a character outside the
// salt alphabet.
TEST_F(DefaultPassword, UnsafeFilesAndValuesAreRefused) {
    const struct {
        const char* content;
        mode_t mode;
        bool link;
    } cases[] = {
        {"default_root_password=abNANd1rDfiNc\n", 0640, false},
        {"default_root_password=abNANd1rDfiNc\n", 0604, false},
        {"default_root_password=abNANd1rDfiNc\n", 0602, false},
        {"default_root_password=abNANd1rDfiNc\n", 0600, true},
        {"default_root_password=plain\n", 0600, false},
        {"default_root_password=abNANd1rDfiN*\n", 0600, false},
        {"default_root_password=abNANd1rDfiNcc\n", 0600, false},
        {"default_root_password=\n", 0600, false},
    };
    for (const auto& c : cases) {
        // The mode appears in decimal in a failure message: 0640 is shown as 416.
        SCOPED_TRACE(std::string(c.content) + " mode " + std::to_string(c.mode));
        ::unlink(file_.c_str());
        // The link case puts the content in a second file and points the settings name at it. The
        // unlink above keeps a later case from writing through that link.
        const std::string target = c.link ? dir_.path() + "/target" : file_;
        write_file(target, c.content, c.mode);
        if (c.link) ::symlink(target.c_str(), file_.c_str());
        std::string value = "untouched", reason;
        EXPECT_EQ(rk_default_root_password(&value, &reason, file_.c_str()), 2);
        // On refusal the output value must keep what the caller had in it, and the reason must be
        // filled without quoting the password, not even a malformed one.
        EXPECT_EQ(value, "untouched");
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(reason.find("abNANd1rDfiN"), std::string::npos);
        EXPECT_EQ(reason.find("plain"), std::string::npos);
    }
}

// ---- Shadow file -----------------------------------------------------------------------------

class ShadowUpdate : public testing::Test {
  protected:
    void SetUp() override {
        ::mkdir((dir_.path() + "/etc").c_str(), 0755);
        shadow_ = dir_.path() + "/etc/shadow";
    }
    temp_dir dir_;
    std::string shadow_;
};

TEST_F(ShadowUpdate, RootLineGetsTheEncryptedPassword) {
    // A line of over 5000 characters has to be copied whole, which a copy through a short fixed
    // line buffer could break. The last line has no newline and must not gain one.
    const std::string long_line = "user:" + std::string(5000, 'x') + ":1::::::\n";
    write_file(shadow_, "root:old:6445::::::\n" + long_line + "daemon:NP:6445::::::", 0644);
    EXPECT_EQ(update_rootpw("n3w", dir_.path()), 1);
    const std::string text = read_file(shadow_);
    ASSERT_TRUE(text.starts_with("root:"));
    // The password field starts at offset 5, directly behind "root:". Encrypting again with the
    // stored text as salt must reproduce it, which proves the field without knowing the salt.
    const std::string encrypted = text.substr(5, RK_ENCRYPTED_PASSWORD_LENGTH);
    EXPECT_EQ(std::string(::crypt("n3w", encrypted.c_str())), encrypted);
    EXPECT_EQ(text.substr(5 + RK_ENCRYPTED_PASSWORD_LENGTH),
              ":6445::::::\n" + long_line + "daemon:NP:6445::::::");
    struct stat st {};
    ASSERT_EQ(::stat(shadow_.c_str(), &st), 0);
    // Mode, owner and group are set by the update and not carried over from the old file, which
    // had 0644. The ownership checks need root's rights.
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 3u);
    EXPECT_FALSE(exists(dir_.path() + "/etc/.shadow_tmp"));

    // An empty password empties the field.
    EXPECT_EQ(update_rootpw("", dir_.path()), 1);
    EXPECT_TRUE(read_file(shadow_).starts_with("root::6445::::::\n"));
}

// Each case returns 0 and must leave the disk as it was, with no temporary file behind. In the
// first case neither root line has the second colon that would close the password field, so there
// is nothing to replace.
TEST_F(ShadowUpdate, LeftAlone) {
    const struct {
        const char* what;
        std::function<void()> make;
        int result;
    } cases[] = {
        {"a root line without a second colon",
         [&] { write_file(shadow_, "root\nroot:\nbin:NP:1::::::\n", 0400); }, 0},
        {"no root line", [&] { write_file(shadow_, "bin:NP:1::::::\n", 0400); }, 0},
        {"a shadow file that is a link",
         [&] {
             write_file(dir_.path() + "/etc/real", "root:old:1::::::\n", 0400);
             ::symlink("real", shadow_.c_str());
         },
         0},
        {"a FIFO", [&] { ::mkfifo(shadow_.c_str(), 0600); }, 0},
        {"no shadow file", [] {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(shadow_.c_str());
        ::unlink((dir_.path() + "/etc/real").c_str());
        c.make();
        // Zeroed so that a failed lstat leaves a mode that is no regular file. The tests on the
        // mode then skip reading, which on the FIFO would block.
        struct stat before {};
        ::lstat(shadow_.c_str(), &before);
        const std::string text =
            exists(shadow_) && S_ISREG(before.st_mode) ? read_file(shadow_) : "";
        EXPECT_EQ(update_rootpw("n3w", dir_.path()), c.result);
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(read_file(shadow_), text);
        }
        // Only the link case makes this file. It shows that the update did not reach the real
        // shadow file through the link.
        if (exists(dir_.path() + "/etc/real")) {
            EXPECT_EQ(read_file(dir_.path() + "/etc/real"), "root:old:1::::::\n");
        }
        EXPECT_FALSE(exists(dir_.path() + "/etc/.shadow_tmp"));
    }
    // A null password counts as nothing to do and returns 1, even though the last case left no
    // shadow file. An empty password is different: it clears the field.
    EXPECT_EQ(update_rootpw(nullptr, dir_.path()), 1);
}

TEST_F(ShadowUpdate, TemporaryNameIsNeverFollowed) {
    write_file(shadow_, "root:old:1::::::\n", 0400);
    const std::string victim = dir_.file("victim");
    write_file(victim, "keep\n");
    ::symlink(victim.c_str(), (dir_.path() + "/etc/.shadow_tmp").c_str());
    EXPECT_EQ(update_rootpw("n3w", dir_.path()), 1);
    EXPECT_EQ(read_file(victim), "keep\n");
}

// ---- Files below a client root ---------------------------------------------------------------

class ClientRootFiles : public testing::Test {
  protected:
    void SetUp() override {
        // The root is one level below the temporary directory, so server-file lies outside it and
        // can stand for a file of the server.
        root_ = dir_.path() + "/root";
        // The empty name comes first and creates the root itself; parents have to precede their
        // children because mkdir makes one level only.
        for (const char* d : {"", "/etc", "/etc/inet", "/var"}) ::mkdir((root_ + d).c_str(), 0755);
        write_file(root_ + "/etc/inet/hosts", "127.0.0.1 localhost\n");
        write_file(dir_.path() + "/server-file", "server\n", 0600);
    }
    int resolve(const std::string& relative, std::string* out, int kind = RK_ROOT_REGULAR,
                bool* exists = nullptr) {
        return resolve_in_client_root(root_, relative, out, kind, exists);
    }
    // The target is stored as given, while the link's own place is taken below the root. A failed
    // assertion leaves only this helper, not the test that called it.
    void link(const std::string& target, const std::string& relative) {
        ASSERT_EQ(::symlink(target.c_str(), (root_ + relative).c_str()), 0);
    }
    temp_dir dir_;
    std::string root_;
};

TEST_F(ClientRootFiles, LinksResolveAsAChangeOfRootWould) {
    link("./inet/hosts", "/etc/hosts");
    link("/etc/inet/hosts", "/etc/abs-hosts");
    link("../../../../../../server-file", "/etc/climb");
    link(dir_.path() + "/server-file", "/etc/server");
    link("/etc", "/var/etc");
    link("/var/etc/inet", "/var/inet");
    // In etc/climb the surplus ".." steps stop at the root, so the result is /server-file below
    // it, not the server's file. var/inet/hosts passes two links in turn: /var/etc/inet, then
    // /etc. A missing last component still resolves with 0 and is reported only through the exists
    // flag.
    const struct {
        const char* relative;
        std::string resolved;
        bool exists;
    } cases[] = {
        {"etc/hosts", "/etc/inet/hosts", true},
        {"/etc/abs-hosts", "/etc/inet/hosts", true},
        {"etc/climb", "/server-file", false},
        {"var/etc/inet/hosts", "/etc/inet/hosts", true},
        {"var/inet/hosts", "/etc/inet/hosts", true},
        {"../../etc/./inet//hosts", "/etc/inet/hosts", true},
        {"etc/new-file", "/etc/new-file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        std::string out;
        // Starts as the opposite of the expected value, so a call that forgets to set it fails the
        // check.
        bool found = !c.exists;
        EXPECT_EQ(resolve(c.relative, &out, RK_ROOT_REGULAR, &found), 0);
        EXPECT_EQ(out, root_ + c.resolved);
        EXPECT_EQ(found, c.exists);
    }
    // The server's file is not there for the client: a directory of its path is missing.
    std::string out;
    EXPECT_EQ(resolve("etc/server", &out), ENOENT);
    std::string content;
    EXPECT_EQ(read_in_client_root(root_, "etc/server", &content), ENOENT);
    EXPECT_EQ(read_in_client_root(root_, "etc/hosts", &content), 0);
    EXPECT_EQ(content, "127.0.0.1 localhost\n");
}

TEST_F(ClientRootFiles, Refusals) {
    // The two links name each other, so following them would never end; the resolver has to give
    // up with ELOOP.
    link("loop-b", "/etc/loop-a");
    link("loop-a", "/etc/loop-b");
    ::mkfifo((root_ + "/etc/fifo").c_str(), 0600);
    link("fifo", "/etc/to-fifo");
    link("/dev/null", "/etc/null");
    std::string out;
    EXPECT_EQ(resolve("etc/loop-a", &out), ELOOP);
    EXPECT_EQ(resolve("etc/fifo", &out), RK_ROOT_WRONG_KIND);
    EXPECT_EQ(resolve("etc/to-fifo", &out), RK_ROOT_WRONG_KIND);
    // The resolved path is filled in even when the kind is wrong, and it names the FIFO behind the
    // link.
    EXPECT_EQ(out, root_ + "/etc/fifo");
    EXPECT_EQ(resolve("etc", &out), RK_ROOT_WRONG_KIND);
    EXPECT_EQ(resolve("etc", &out, RK_ROOT_DIRECTORY), 0);
    // A regular file in the middle of a path gives ENOTDIR, whereas a missing directory gives
    // ENOENT. The kind asked for applies only to the last component.
    EXPECT_EQ(resolve("etc/inet/hosts/x", &out), ENOTDIR);
    EXPECT_EQ(resolve("missing/file", &out), ENOENT);
    // /dev/null of the client is not the server's: nothing is there.
    bool found = true;
    EXPECT_EQ(resolve("etc/null", &out, RK_ROOT_REGULAR, &found), ENOENT);
    EXPECT_EQ(resolve("etc/x", &out, RK_ROOT_REGULAR, &found), 0);
    // The root has to be an absolute, non-empty path; otherwise the call fails with EINVAL.
    EXPECT_EQ(resolve_in_client_root("relative", "etc", &out), EINVAL);
    EXPECT_EQ(resolve_in_client_root("", "etc", &out), EINVAL);
    // The name itself, for removing and remaking it.
    EXPECT_EQ(resolve("etc/to-fifo", &out, RK_ROOT_ENTRY), 0);
    EXPECT_EQ(out, root_ + "/etc/to-fifo");

    int fd = -1;
    // The open reports the wrong kind instead of waiting for a writer on the FIFO, and leaves the
    // descriptor at -1, so there is nothing to close.
    EXPECT_EQ(open_in_client_root(root_, "etc/fifo", O_RDONLY, 0, &fd), RK_ROOT_WRONG_KIND);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(client_root_error_text(RK_ROOT_WRONG_KIND), "not a regular file");
}

}  // namespace
}  // namespace rkoss
