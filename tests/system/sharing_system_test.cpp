// Sharing directories on the simulated server: the share and unshare command lines that run, the
// share table lines left behind, how refusals of the share command are resolved, and the NFS
// daemons brought up for the shares.
#include <gtest/gtest.h>
#include <rkoss/context.h>
#include <rkoss/message_codes.h>
#include <rkoss/sharing.h>
#include <testbed/fixture.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "log_entries.h"

namespace rkoss {
namespace {

using test::logged;
using test::Logged;
using lines = std::vector<std::string>;

// Calls the sharing functions directly on the simulated server and checks four traces of each
// call: the return code, the log entries, the commands in the journal, and the resulting shares
// and boot table. sharefs and unsharefs work on two places, the running shares and the table at
// RK_DFSTAB, and many tests are about the two disagreeing. Setup steps go through helpers that
// throw on failure, and the journal is cleared after them so that it holds the commands of the
// tested call. The Sharing tests start with the NFS daemons running; the NfsDaemons tests set the
// daemons up case by case.
constexpr const char* kRoot1 = "/export/root/client1";
// The command that takes a share back after a later step failed. It appears in journal_lines() in
// this full form with its output discarded, whereas ordinary commands appear there without their
// shell wrapping.
constexpr const char* kUndoRoot1 =
    "set -f ; /usr/sbin/unshare -F nfs /export/root/client1 "
    ">/dev/null 2>&1";

// Throws when the command fails, so a test stops at a broken setup step instead of going on with a
// server in the wrong state.
std::string platform_ctl(const std::string& arguments) {
    const testbed::Result r = testbed::sh("/usr/local/sbin/platform-ctl " + arguments);
    if (r.status != 0) throw testbed::Error("platform-ctl " + arguments + ": " + r.output);
    return r.output;
}

// Shares made by hand, as an administrator would (not in the journal).
void share_by_hand(const std::string& options, const std::string& path) {
    const testbed::Result r = testbed::sh("/usr/sbin/share -F nfs -o " + options + " " + path);
    // Output counts as a refusal even with status 0, because a successful share prints nothing.
    if (r.status != 0 || !r.output.empty()) throw testbed::Error("share " + path + ": " + r.output);
}

// The current shares as "path options".
lines current_shares() {
    lines out;
    const std::string listing = testbed::sh("/usr/sbin/share").output;
    std::size_t pos = 0;
    while (pos < listing.size()) {
        // A last line without a newline ends at the end of the text; pos then moves past the size
        // and the loop stops.
        std::size_t end = listing.find('\n', pos);
        if (end == std::string::npos) end = listing.size();
        // The width 511 in the format leaves room for the terminating null in each buffer.
        char resource[512], path[512], options[512];
        const std::string line = listing.substr(pos, end - pos);
        // Reads resource, path and options; a description after them is ignored, and a line with
        // fewer than three fields is skipped. The order of the listing is kept, so tests with
        // several shares depend on it.
        if (std::sscanf(line.c_str(), "%511s %511s %511s", resource, path, options) == 3)
            out.push_back(std::string(path) + " " + options);
        pos = end + 1;
    }
    return out;
}

// Returns the boot table as one text, so the tests compare it byte for byte, including tabs,
// comment lines and the final newline.
std::string dfstab() {
    return testbed::read_file(RK_DFSTAB);
}

// Fixture with both NFS daemons running and the directories the tests share. client1/sub serves
// the parent and child conflicts, and client10 is there because its name begins with client1.
class Sharing : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        testbed::make_dir("/export/root/client1/sub");
        testbed::make_dir("/export/root/client10");
        testbed::make_dir("/export/exec/usr");
        // Running daemons: nothing is started and nobody waits for them.
        platform_ctl("daemon mountd start");
        platform_ctl("daemon nfsd start -a 16");
        testbed::clear_journal();
    }
    rk_log log;
    // Receives the real path from sharefs and unsharefs. It keeps its value between calls, so a
    // test that checks it after a second call should clear it first.
    std::string resolved;
};

// With null for type, options, description and mode, the directory is shared as nfs with "rw",
// both now and in the boot table.
TEST_F(Sharing, SharesNowAndAtBootWithTheDefaults) {
    EXPECT_EQ(sharefs(nullptr, nullptr, nullptr, kRoot1, nullptr, 0, &resolved, &log), 0);
    EXPECT_EQ(resolved, kRoot1);
    const std::vector<testbed::Command> journal = testbed::journal();
    ASSERT_EQ(journal.size(), 1u);
    // journal() shows the line as the shell got it. "set -f" turns off file name expansion, and
    // "2>&1" joins error output to standard output so that it can be read. journal_lines() shows
    // the bare command in the other tests.
    EXPECT_EQ(journal[0].line, "(set -f ; /usr/sbin/share -F nfs -o rw /export/root/client1) 2>&1");
    EXPECT_EQ(current_shares(), lines{"/export/root/client1 rw"});
    EXPECT_EQ(dfstab(), "share -F nfs -o rw /export/root/client1\n");
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(Sharing, SharesTheRealPathBehindLinks) {
    // The link target is relative to /export, so /export/c1/sub/.. leads to
    // /export/root/client1/sub and from there up to /export/root/client1. That real path must be
    // used in the command, the table and resolved.
    testbed::make_symlink("root/client1", "/export/c1");
    EXPECT_EQ(sharefs("nfs", "rw=client1,root=client1", "", "/export/c1/sub/..", "nowandboot", 0,
                      &resolved, &log),
              0);
    EXPECT_EQ(resolved, kRoot1);
    EXPECT_EQ(testbed::journal_lines(),
              lines{"/usr/sbin/share -F nfs -o rw=client1,root=client1 /export/root/client1"});
    EXPECT_EQ(dfstab(), "share -F nfs -o rw=client1,root=client1 /export/root/client1\n");
}

// The description is used twice in the table line: as the -d argument and, after a tab, as a
// trailing "#usr" comment.
TEST_F(Sharing, DescriptionIsPassedAndKeptAsTheLinesComment) {
    EXPECT_EQ(sharefs(nullptr, "ro", "usr", "/export/exec/usr", nullptr, 0, &resolved, &log), 0);
    EXPECT_EQ(testbed::journal_lines(),
              lines{"/usr/sbin/share -F nfs -o ro -d usr /export/exec/usr"});
    EXPECT_EQ(dfstab(), "share -F nfs -o ro -d usr /export/exec/usr\t#usr\n");
    // Shared again with the same description: the line is found and replaced, not repeated.
    EXPECT_EQ(sharefs(nullptr, "ro", "usr", "/export/exec/usr", nullptr, 0, &resolved, &log), 0);
    EXPECT_EQ(dfstab(), "share -F nfs -o ro -d usr /export/exec/usr\t#usr\n");
}

// bootonly writes the table line and runs no command. nowonly then shares with other options and
// leaves that line as it was, so the table ends with "ro" while the running share is "rw".
TEST_F(Sharing, TakeEffectModesChooseCommandOrTableOrBoth) {
    EXPECT_EQ(sharefs(nullptr, "ro", nullptr, kRoot1, "bootonly", 0, &resolved, &log), 0);
    EXPECT_TRUE(testbed::journal().empty());
    EXPECT_TRUE(current_shares().empty());
    EXPECT_EQ(dfstab(), "share -F nfs -o ro /export/root/client1\n");

    EXPECT_EQ(sharefs(nullptr, "rw", nullptr, kRoot1, "nowonly", 0, &resolved, &log), 0);
    EXPECT_EQ(testbed::journal_lines(), lines{"/usr/sbin/share -F nfs -o rw /export/root/client1"});
    EXPECT_EQ(current_shares(), lines{"/export/root/client1 rw"});
    EXPECT_EQ(dfstab(), "share -F nfs -o ro /export/root/client1\n");
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(Sharing, RefusedRequestsRunNothingAndWriteNothing) {
    // The directory really exists, so its refusal is due to the space in the name and not to a
    // missing path.
    testbed::make_dir("/export/a b");
    struct Case {
        const char* type;
        const char* options;
        const char* description;
        const char* path;
        const char* mode;
        Logged expected;
    };
    // Most cases are refused for a wrong type, a missing path, an unknown mode or characters the
    // shell would interpret. The last one is well formed but names a directory that does not
    // exist, and is reported as a failed share with the system's reason.
    const Case cases[] = {
        {"ufs", nullptr, nullptr, kRoot1, nullptr, {RK_MSG_FSTYPE_NOT_NFS, "sharefs", {"nfs"}}},
        {nullptr,
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         {RK_MSG_PARAMETER_MISSING, "sharefs", {"pathname"}}},
        {nullptr,
         nullptr,
         nullptr,
         "",
         nullptr,
         {RK_MSG_PARAMETER_MISSING, "sharefs", {"pathname"}}},
        {nullptr,
         nullptr,
         nullptr,
         kRoot1,
         "now",
         {RK_MSG_VALUE_REFUSED, "sharefs", {"now", "takeeffect"}}},
        {nullptr,
         "rw;reboot",
         nullptr,
         kRoot1,
         nullptr,
         {RK_MSG_VALUE_REFUSED, "sharefs", {"rw;reboot", "options"}}},
        {nullptr,
         "rw",
         "$(reboot)",
         kRoot1,
         nullptr,
         {RK_MSG_VALUE_REFUSED, "sharefs", {"$(reboot)", "description"}}},
        {nullptr,
         "rw",
         nullptr,
         "/export/a b",
         nullptr,
         {RK_MSG_VALUE_REFUSED, "sharefs", {"/export/a b", "pathname"}}},
        {nullptr,
         "rw",
         nullptr,
         "/export/root/client9",
         nullptr,
         {RK_MSG_SHARE_FAILED,
          "sharefs",
          {"/usr/sbin/share", "/export/root/client9", "No such file or directory"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        // A log for each case, so that exactly one entry can be required of each.
        rk_log one;
        // The sixth argument is 1 here, which leaves a disabled table line when the share command
        // refuses. These requests are turned away earlier, so not even that line may appear.
        EXPECT_EQ(sharefs(c.type, c.options, c.description, c.path, c.mode, 1, &resolved, &one),
                  c.expected.code);
        EXPECT_EQ(logged(one), (std::vector<Logged>{c.expected}));
    }
    EXPECT_TRUE(testbed::journal().empty());
    EXPECT_EQ(dfstab(), "");
}

// "~" would be expanded to a home directory and "#" would end the command as a comment, so
// both are refused wherever they stand in a value.
TEST_F(Sharing, TildeAndHashInAValueRunNothing) {
    // Both directories exist, so the two path cases are refused for their characters alone.
    testbed::make_dir("/export/#a");
    testbed::make_dir("/export/~a");
    struct Case {
        const char* options;
        const char* description;
        const char* path;
        Logged expected;
    };
    // The character is placed at the start, in the middle and after a colon, since a check of the
    // first character alone would miss values such as "rw=c1#x".
    const Case cases[] = {
        {"#rw", nullptr, kRoot1, {RK_MSG_VALUE_REFUSED, "sharefs", {"#rw", "options"}}},
        {"~root/rw", nullptr, kRoot1, {RK_MSG_VALUE_REFUSED, "sharefs", {"~root/rw", "options"}}},
        {"rw=c1#x", nullptr, kRoot1, {RK_MSG_VALUE_REFUSED, "sharefs", {"rw=c1#x", "options"}}},
        {"rw=c1:~x", nullptr, kRoot1, {RK_MSG_VALUE_REFUSED, "sharefs", {"rw=c1:~x", "options"}}},
        {"rw",
         "~root/desc",
         kRoot1,
         {RK_MSG_VALUE_REFUSED, "sharefs", {"~root/desc", "description"}}},
        {"rw", "#desc", kRoot1, {RK_MSG_VALUE_REFUSED, "sharefs", {"#desc", "description"}}},
        {"rw", "a#b", kRoot1, {RK_MSG_VALUE_REFUSED, "sharefs", {"a#b", "description"}}},
        {"rw",
         nullptr,
         "/export/#a",
         {RK_MSG_VALUE_REFUSED, "sharefs", {"/export/#a", "pathname"}}},
        {"rw",
         nullptr,
         "/export/~a",
         {RK_MSG_VALUE_REFUSED, "sharefs", {"/export/~a", "pathname"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + (c.description ? c.description : "-") + " " +
                     c.path);
        rk_log one;
        EXPECT_EQ(sharefs(nullptr, c.options, c.description, c.path, nullptr, 1, &resolved, &one),
                  RK_MSG_VALUE_REFUSED);
        EXPECT_EQ(logged(one), (std::vector<Logged>{c.expected}));
    }
    EXPECT_TRUE(testbed::journal().empty());
    EXPECT_EQ(dfstab(), "");
    EXPECT_EQ(current_shares(), lines{});
}

TEST_F(Sharing, DirectoryOnAnNfsMountIsNotShared) {
    // The directory is an ordinary local one; the mount table entry added next is what makes it
    // count as lying on NFS.
    testbed::make_dir("/net/server2/export/home");
    platform_ctl("mnttab add server2:/export /net/server2/export nfs");
    // With bootonly no share command runs that could refuse the directory, so sharefs has to find
    // the mount itself. The entry still names /usr/sbin/share although the journal stays empty.
    EXPECT_EQ(sharefs(nullptr, nullptr, nullptr, "/net/server2/export/home", "bootonly", 1,
                      &resolved, &log),
              RK_MSG_SHARE_FAILED);
    EXPECT_EQ(logged(log), (std::vector<Logged>{{RK_MSG_SHARE_FAILED,
                                                 "sharefs",
                                                 {"/usr/sbin/share", "/net/server2/export/home",
                                                  "cannot share nfs"}}}));
    EXPECT_TRUE(testbed::journal().empty());
    EXPECT_EQ(dfstab(), "");
}

// The share command refuses a directory when one below it is already shared. If the options are
// the same, sharing the parent covers the child, so the child's share can be given up.
TEST_F(Sharing, SubDirectorySharedAlikeIsUnsharedAndTheShareRetried) {
    ASSERT_EQ(
        sharefs(nullptr, "rw", nullptr, "/export/root/client1/sub", nullptr, 0, &resolved, &log),
        0);
    testbed::clear_journal();

    EXPECT_EQ(sharefs(nullptr, "rw", nullptr, kRoot1, nullptr, 0, &resolved, &log), 0);
    // Four steps: the refused share, a listing to read the child's options, the unshare of the
    // child, and the second attempt, which succeeds.
    EXPECT_EQ(testbed::journal_lines(),
              (lines{"/usr/sbin/share -F nfs -o rw /export/root/client1", "/usr/sbin/share",
                     "/usr/sbin/unshare -F nfs /export/root/client1/sub",
                     "/usr/sbin/share -F nfs -o rw /export/root/client1"}));
    // The return code is 0 all the same; this entry is a notice that the child's share was
    // removed.
    EXPECT_EQ(logged(log), (std::vector<Logged>{{RK_MSG_SUBDIR_UNSHARED, "sharefs", {}}}));
    EXPECT_EQ(current_shares(), lines{"/export/root/client1 rw"});
    // The child's boot line went with its share, and the parent's line is the only one left.
    EXPECT_EQ(dfstab(), "share -F nfs -o rw /export/root/client1\n");
}

// The child is shared "ro" and the parent is wanted "rw". Dropping the child's share would change
// what clients may do there, so it stays, along with its boot line, and the parent is not shared.
TEST_F(Sharing, SubDirectorySharedOtherwiseStaysAndTheShareFails) {
    ASSERT_EQ(
        sharefs(nullptr, "ro", nullptr, "/export/root/client1/sub", nullptr, 0, &resolved, &log),
        0);
    testbed::clear_journal();

    EXPECT_EQ(sharefs(nullptr, "rw", nullptr, kRoot1, nullptr, 0, &resolved, &log),
              RK_MSG_SUBDIR_SHARE_CONFLICT);
    // The entry names both sides of the conflict: the child and its options, then the requested
    // directory and its options.
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{{RK_MSG_SUBDIR_SHARE_CONFLICT,
                                    "sharefs",
                                    {"/export/root/client1/sub", "ro", kRoot1, "rw"}}}));
    EXPECT_EQ(testbed::journal_lines(), (lines{"/usr/sbin/share -F nfs -o rw /export/root/client1",
                                               "/usr/sbin/share", "/usr/sbin/share"}));
    EXPECT_EQ(current_shares(), lines{"/export/root/client1/sub ro"});
    EXPECT_EQ(dfstab(), "share -F nfs -o ro /export/root/client1/sub\n");
}

TEST_F(Sharing, SubDirectoryThatCannotBeUnsharedEndsTheRetries) {
    // Shared by hand, so no boot line exists for the child and removing one fails too; two of the
    // entries below come from that.
    share_by_hand("rw", "/export/root/client1/sub");
    testbed::Fault fault;
    fault.program = "/usr/sbin/unshare";
    fault.status = 1;
    fault.output = {"unshare: /export/root/client1/sub: device busy"};
    testbed::add_fault(fault);

    EXPECT_EQ(sharefs(nullptr, "rw", nullptr, kRoot1, "nowonly", 0, &resolved, &log),
              RK_MSG_SHARE_FAILED);
    const char* sub = "/export/root/client1/sub";
    // The entries follow the order of events: the unshare fails, its table update finds no line,
    // the notice about the child is written all the same, and the second share attempt is refused
    // for the same child.
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{
                  {RK_MSG_SHARE_FAILED,
                   "unsharefs",
                   {"/usr/sbin/unshare", sub, "unshare: /export/root/client1/sub: device busy"}},
                  // Shared by hand: there was no boot line to remove either.
                  {RK_MSG_TABLE_UPDATE_FAILED, "unsharefs", {sub, RK_DFSTAB, ""}},
                  {RK_MSG_TABLE_NO_MATCH, "", {sub, RK_DFSTAB}},
                  {RK_MSG_SUBDIR_UNSHARED, "sharefs", {}},
                  {RK_MSG_SHARE_FAILED,
                   "sharefs",
                   {"/usr/sbin/share", kRoot1,
                    "share_nfs: /export/root/client1: sub-directory (/export/root/client1/sub) "
                    "already shared"}}}));
    // There is no third attempt. The second refusal ends the call, which would otherwise repeat
    // the same two steps as long as the child stays shared.
    EXPECT_EQ(testbed::journal_lines(),
              (lines{"/usr/sbin/share -F nfs -o rw /export/root/client1", "/usr/sbin/share",
                     "/usr/sbin/unshare -F nfs /export/root/client1/sub",
                     "/usr/sbin/share -F nfs -o rw /export/root/client1"}));
    EXPECT_EQ(current_shares(), lines{"/export/root/client1/sub rw"});
}

// The parent's share with equal options already covers the directory, so the refusal counts as
// success and nothing is logged. No share of its own appears, but its boot line is still written.
TEST_F(Sharing, ParentSharedAlikeAlreadyExportsTheDirectory) {
    share_by_hand("rw", "/export/root");
    EXPECT_EQ(sharefs(nullptr, "rw", nullptr, kRoot1, nullptr, 0, &resolved, &log), 0);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(current_shares(), lines{"/export/root rw"});
    EXPECT_EQ(dfstab(), "share -F nfs -o rw /export/root/client1\n");
}

// The options differ, so the call fails. The entry also carries the server's name, and with the
// sixth argument 0 the boot table stays empty.
TEST_F(Sharing, ParentSharedOtherwiseNamesTheServer) {
    share_by_hand("ro", "/export/root");
    EXPECT_EQ(sharefs(nullptr, "rw", nullptr, kRoot1, nullptr, 0, &resolved, &log),
              RK_MSG_PARENT_SHARE_CONFLICT);
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{{RK_MSG_PARENT_SHARE_CONFLICT,
                                    "sharefs",
                                    {kRoot1, "rw", "/export/root", "ro", "osserver"}}}));
    EXPECT_EQ(dfstab(), "");
}

TEST_F(Sharing, RefusedShareWithContinueLeavesADisabledLineAndNoShare) {
    share_by_hand("ro", "/export/root");
    // The sixth argument 1 keeps a record of the failed request: the boot line is written with a
    // leading "#", so it is not carried out at boot. The call still returns the conflict.
    EXPECT_EQ(sharefs(nullptr, "rw", nullptr, kRoot1, nullptr, 1, &resolved, &log),
              RK_MSG_PARENT_SHARE_CONFLICT);
    EXPECT_EQ(dfstab(), "#share -F nfs -o rw /export/root/client1\n");
    const lines journal = testbed::journal_lines();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), kUndoRoot1);
    // The directory was never shared, so the undo has nothing to unshare and says so.
    const std::vector<Logged> entries = logged(log);
    // Asserted because both entries are indexed below.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].code, RK_MSG_PARENT_SHARE_CONFLICT);
    // The last argument is the exit status of the undo command, here "1".
    EXPECT_EQ(entries[1], (Logged{RK_MSG_COMMAND_FAILED, "sharefs", {kUndoRoot1, "1"}}));
    EXPECT_EQ(current_shares(), lines{"/export/root ro"});
}

// With nowonly there is no boot table to write, so the sixth argument changes nothing: no disabled
// line, no undo command, and a single log entry.
TEST_F(Sharing, RefusedShareNowOnlyWithContinueIsStillAFailure) {
    share_by_hand("ro", "/export/root");
    EXPECT_EQ(sharefs(nullptr, "rw", nullptr, kRoot1, "nowonly", 1, &resolved, &log),
              RK_MSG_PARENT_SHARE_CONFLICT);
    EXPECT_EQ(logged(log).size(), 1u);
    // The refused share is followed by two listings and nothing else.
    EXPECT_EQ(testbed::journal_lines(), (lines{"/usr/sbin/share -F nfs -o rw /export/root/client1",
                                               "/usr/sbin/share", "/usr/sbin/share"}));
    EXPECT_EQ(dfstab(), "");
}

TEST_F(Sharing, ShareCommandJudgedByItsFirstLineAlone) {
    struct Case {
        int status;
        std::vector<std::string> output;
        int expected;
        const char* reason;  // third argument of 11242
    };
    // The exit status does not decide. Status 1 without output is a success, while status 0 with
    // output is a failure whose reason is the first line. A single empty line also counts as
    // output and gives an empty reason.
    const Case cases[] = {
        {1, {}, 0, nullptr},
        {0,
         {"share_nfs: invalid option: nosuid=1", "more"},
         RK_MSG_SHARE_FAILED,
         "share_nfs: invalid option: nosuid=1"},
        {0, {""}, RK_MSG_SHARE_FAILED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        testbed::Fault fault;
        fault.program = "/usr/sbin/share";
        // The pattern matches the sharing form of the command and not the bare call that lists the
        // shares.
        fault.args = "^-F nfs";
        fault.status = c.status;
        fault.output = c.output;
        // The text goes to standard error, so the expected reasons also show that sharefs reads
        // that stream.
        fault.to_stderr = true;
        const std::string id = testbed::add_fault(fault);
        rk_log one;
        EXPECT_EQ(sharefs(nullptr, nullptr, nullptr, kRoot1, nullptr, 0, &resolved, &one),
                  c.expected);
        // A null reason marks the case that must succeed and write its boot line; the others must
        // leave the table empty.
        if (c.reason) {
            EXPECT_EQ(logged(one), (std::vector<Logged>{{RK_MSG_SHARE_FAILED,
                                                         "sharefs",
                                                         {"/usr/sbin/share", kRoot1, c.reason}}}));
            EXPECT_EQ(dfstab(), "");
        } else {
            EXPECT_TRUE(one.entries.empty());
            EXPECT_EQ(dfstab(), "share -F nfs -o rw /export/root/client1\n");
        }
        // Fault and table are both reset, or the next case would meet the earlier fault and the
        // line written by the successful case.
        testbed::remove_fault(id);
        testbed::write_file(RK_DFSTAB, "");
    }
}

TEST_F(Sharing, ShareTableLineOfThePathIsReplacedOthersKept) {
    struct Case {
        const char* before;
        const char* after;
    };
    // A line is replaced when it names the same path, whatever its options. client10 is not taken
    // for client1, so that line stays and a new one is appended. Extra blanks and tabs between the
    // words do not prevent a match, and the comment line is kept.
    const Case cases[] = {
        {"share -F nfs -o ro /export/root/client1\n",
         "share -F nfs -o rw=client1 /export/root/client1\n"},
        {"share -F nfs -o rw /export/root/client10\n",
         "share -F nfs -o rw /export/root/client10\n"
         "share -F nfs -o rw=client1 /export/root/client1\n"},
        // Not the form this library writes: left as it is, and a line of its own is added.
        {"share -o ro -F nfs /export/root/client1\n",
         "share -o ro -F nfs /export/root/client1\n"
         "share -F nfs -o rw=client1 /export/root/client1\n"},
        {"# shares\nshare\t-F nfs  -o ro\t/export/root/client1\n",
         "# shares\nshare -F nfs -o rw=client1 /export/root/client1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        testbed::write_file(RK_DFSTAB, c.before);
        // bootonly limits the call to the table, so the cases cannot influence each other through
        // running shares.
        EXPECT_EQ(sharefs(nullptr, "rw=client1", nullptr, kRoot1, "bootonly", 0, &resolved, &log),
                  0);
        EXPECT_EQ(dfstab(), c.after);
    }
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(Sharing, FailedShareTableUpdateUndoesTheShare) {
    // The share table lies on a full file system of its own; the share command's table does not.
    testbed::write_file("/var/dfs/dfstab", "");
    // The empty target was created before the file system is filled, and RK_DFSTAB becomes a link
    // to it. Reading the table still works; adding to it fails for lack of space.
    testbed::remove_path(RK_DFSTAB);
    testbed::make_symlink("/var/dfs/dfstab", RK_DFSTAB);
    testbed::fill_filesystem("/var/dfs");
    // The return code and the logged code differ: the caller gets RK_MSG_TABLE_ADD_FAILED, while
    // the entry is RK_MSG_TABLE_UPDATE_FAILED with the system's reason.
    EXPECT_EQ(sharefs(nullptr, nullptr, nullptr, kRoot1, nullptr, 0, &resolved, &log),
              RK_MSG_TABLE_ADD_FAILED);
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{{RK_MSG_TABLE_UPDATE_FAILED,
                                    "sharefs",
                                    {kRoot1, RK_DFSTAB, ": No space left on device"}}}));
    // The share succeeded before the table was written, so it has to be taken back, or the
    // directory would be shared now but not after a restart.
    EXPECT_EQ(testbed::journal_lines(),
              (lines{"/usr/sbin/share -F nfs -o rw /export/root/client1", kUndoRoot1}));
    EXPECT_TRUE(current_shares().empty());
    EXPECT_EQ(dfstab(), "");
}

TEST_F(Sharing, UnsharesNowAndAtBoot) {
    ASSERT_EQ(sharefs(nullptr, "rw", nullptr, kRoot1, nullptr, 0, &resolved, &log), 0);
    // A second share, to show that the unshare removes one share and one line and leaves the rest.
    ASSERT_EQ(sharefs(nullptr, "ro", nullptr, "/export/exec/usr", nullptr, 0, &resolved, &log), 0);
    testbed::clear_journal();
    // Emptied so that the value checked below must come from unsharefs.
    resolved.clear();

    EXPECT_EQ(unsharefs(nullptr, kRoot1, nullptr, nullptr, &resolved, &log), 0);
    EXPECT_EQ(resolved, kRoot1);
    const std::vector<testbed::Command> journal = testbed::journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].line, "(set -f ; /usr/sbin/unshare -F nfs /export/root/client1) 2>&1");
    EXPECT_EQ(current_shares(), lines{"/export/exec/usr ro"});
    EXPECT_EQ(dfstab(), "share -F nfs -o ro /export/exec/usr\n");
    EXPECT_TRUE(log.entries.empty());
}

// The running part adds no entry for a directory that was not shared, but the boot part finds no
// line to remove. That gives two entries, the failed update and its cause, and a failing return
// code.
TEST_F(Sharing, UnshareOfADirectoryNeverSharedFailsOnlyAtBoot) {
    EXPECT_EQ(unsharefs(nullptr, kRoot1, nullptr, nullptr, &resolved, &log),
              RK_MSG_TABLE_ADD_FAILED);
    EXPECT_EQ(logged(log), (std::vector<Logged>{
                               {RK_MSG_TABLE_UPDATE_FAILED, "unsharefs", {kRoot1, RK_DFSTAB, ""}},
                               {RK_MSG_TABLE_NO_MATCH, "", {kRoot1, RK_DFSTAB}}}));
    EXPECT_EQ(testbed::journal_lines(), lines{"/usr/sbin/unshare -F nfs /export/root/client1"});
}

TEST_F(Sharing, UnshareOfARemovedDirectoryUsesTheNameItWasSharedUnder) {
    testbed::make_symlink("root/client1", "/export/c1");
    ASSERT_EQ(sharefs(nullptr, "rw", nullptr, "/export/c1", nullptr, 0, &resolved, &log), 0);
    // With the directory gone its real path can no longer be looked up in the file system,
    // although the share and the boot line still carry it.
    testbed::remove_path(kRoot1);
    testbed::clear_journal();

    // Through the link that now leads nowhere, and with a tail that no longer exists.
    EXPECT_EQ(unsharefs(nullptr, "/export/c1/sub/..", nullptr, nullptr, &resolved, &log), 0);
    // The link still gives /export/root/client1, and "sub/.." cancels out by name, which is the
    // path the share was made under.
    EXPECT_EQ(resolved, kRoot1);
    EXPECT_EQ(testbed::journal_lines(), lines{"/usr/sbin/unshare -F nfs /export/root/client1"});
    EXPECT_TRUE(current_shares().empty());
    EXPECT_EQ(dfstab(), "");
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(Sharing, UnshareForAClientKeepsDirectoriesOthersUse) {
    struct Case {
        const char* options;
        bool unshared;
    };
    // The share is removed only when client1 is the single host in the options, in either order of
    // rw and root. A second host in a list keeps it, and so does a plain "ro", which names no
    // host. client1-b and client1.testbed.example count as other hosts although they begin with
    // client1.
    const Case cases[] = {
        {"rw=client1,root=client1", true},
        {"root=client1,rw=client1", true},
        {"rw=client1:client2,root=client1:client2", false},
        {"rw=client2:client1,root=client2:client1", false},
        {"ro", false},
        {"rw=client1-b,root=client1-b", false},
        {"rw=client1.testbed.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        testbed::make_dir(kRoot1);
        ASSERT_EQ(sharefs(nullptr, c.options, nullptr, kRoot1, nullptr, 0, &resolved, &log), 0);
        // Cleared after sharing, so the journal shows the unshare request alone.
        testbed::clear_journal();
        rk_log one;
        const std::string line = std::string("share -F nfs -o ") + c.options + " " + kRoot1 + "\n";
        if (c.unshared) {
            EXPECT_EQ(unsharefs(nullptr, kRoot1, "client1", nullptr, &resolved, &one), 0);
            EXPECT_TRUE(one.entries.empty());
            // The listing comes first because the options of the running share decide whether it
            // may be removed.
            EXPECT_EQ(testbed::journal_lines(),
                      (lines{"/usr/sbin/share", "/usr/sbin/unshare -F nfs /export/root/client1"}));
            EXPECT_TRUE(current_shares().empty());
            EXPECT_EQ(dfstab(), "");
        } else {
            EXPECT_EQ(unsharefs(nullptr, kRoot1, "client1", nullptr, &resolved, &one),
                      RK_MSG_SHARED_TO_OTHERS);
            const Logged kept{
                RK_MSG_SHARED_TO_OTHERS, "unsharefs", {"/usr/sbin/unshare", kRoot1, "client1"}};
            // The same entry is logged twice in one call, although the journal shows one listing
            // and no unshare.
            EXPECT_EQ(logged(one), (std::vector<Logged>{kept, kept}));
            EXPECT_EQ(testbed::journal_lines(), lines{"/usr/sbin/share"});
            EXPECT_EQ(current_shares(), lines{std::string(kRoot1) + " " + c.options});
            EXPECT_EQ(dfstab(), line);
            // Without a client name the share is removed whoever uses it, so the next case starts
            // with no share and an empty table.
            ASSERT_EQ(unsharefs(nullptr, kRoot1, nullptr, nullptr, &resolved, &log), 0);
        }
    }
}

TEST_F(Sharing, UnshareForAClientLooksAtItsOwnDirectoryOnly) {
    // client10's share is listed first and names "=client10", which is not client1.
    ASSERT_EQ(sharefs(nullptr, "rw=client10,root=client10", nullptr, "/export/root/client10",
                      nullptr, 0, &resolved, &log),
              0);
    ASSERT_EQ(
        sharefs(nullptr, "rw=client1,root=client1", nullptr, kRoot1, nullptr, 0, &resolved, &log),
        0);
    // Both the path and the host name of client10 begin with those of client1, so a comparison by
    // prefix would pick the wrong share or see another user.
    EXPECT_EQ(unsharefs(nullptr, kRoot1, "client1", nullptr, &resolved, &log), 0);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(current_shares(), lines{"/export/root/client10 rw=client10,root=client10"});
    EXPECT_EQ(dfstab(), "share -F nfs -o rw=client10,root=client10 /export/root/client10\n");
}

TEST_F(Sharing, FailedUnshareStillRemovesTheBootLine) {
    ASSERT_EQ(sharefs(nullptr, "rw", nullptr, kRoot1, nullptr, 0, &resolved, &log), 0);
    testbed::Fault fault;
    fault.program = "/usr/sbin/unshare";
    fault.status = 1;
    fault.output = {"unshare: /export/root/client1: Device busy", "second line"};
    fault.to_stderr = true;
    testbed::add_fault(fault);

    // A failed unshare does not stop the second half: the boot line is removed and the call still
    // returns the failure.
    EXPECT_EQ(unsharefs(nullptr, kRoot1, nullptr, "nowandboot", &resolved, &log),
              RK_MSG_SHARE_FAILED);
    // Only the first line of the command's output becomes the reason; "second line" is dropped.
    EXPECT_EQ(logged(log), (std::vector<Logged>{{RK_MSG_SHARE_FAILED,
                                                 "unsharefs",
                                                 {"/usr/sbin/unshare", kRoot1,
                                                  "unshare: /export/root/client1: Device busy"}}}));
    // The directory stays shared for now but has no boot line any more.
    EXPECT_EQ(current_shares(), lines{"/export/root/client1 rw"});
    EXPECT_EQ(dfstab(), "");
}

TEST_F(Sharing, UnshareRefusalsRunNothing) {
    struct Case {
        const char* type;
        const char* path;
        const char* mode;
        Logged expected;
    };
    // The refused values are a wrong type, an empty path, an unknown mode and a path with a shell
    // separator. All are found before a command is run, as the empty journal shows.
    const Case cases[] = {
        {"ufs", kRoot1, nullptr, {RK_MSG_FSTYPE_NOT_NFS, "unsharefs", {"nfs"}}},
        {nullptr, "", nullptr, {RK_MSG_PARAMETER_MISSING, "unsharefs", {"pathname"}}},
        {nullptr, kRoot1, "always", {RK_MSG_VALUE_REFUSED, "unsharefs", {"always", "takeeffect"}}},
        {nullptr,
         "/export/root/x;reboot",
         nullptr,
         {RK_MSG_VALUE_REFUSED, "unsharefs", {"/export/root/x;reboot", "pathname"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        rk_log one;
        EXPECT_EQ(unsharefs(c.type, c.path, nullptr, c.mode, &resolved, &one), c.expected.code);
        EXPECT_EQ(logged(one), (std::vector<Logged>{c.expected}));
    }
    EXPECT_TRUE(testbed::journal().empty());
}

TEST_F(Sharing, LockedShareTableIsReportedAsLocked) {
    // nowonly leaves no boot line, so the table would also have no match. The lock has to be
    // reported instead, which shows that it is met before the table is searched.
    ASSERT_EQ(sharefs(nullptr, "rw", nullptr, kRoot1, "nowonly", 0, &resolved, &log), 0);
    testbed::leave_stale_lock(RK_DFSTAB);
    EXPECT_EQ(unsharefs(nullptr, kRoot1, nullptr, nullptr, &resolved, &log),
              RK_MSG_TABLE_ADD_FAILED);
    // The second entry gives the cause and names the lock file that stands in the way.
    EXPECT_EQ(logged(log), (std::vector<Logged>{
                               {RK_MSG_TABLE_UPDATE_FAILED, "unsharefs", {kRoot1, RK_DFSTAB, ""}},
                               {RK_MSG_TABLE_LOCKED, "", {RK_DFSTAB, "/tmp/.dfstab.as_lock"}}}));
    // The share itself is gone: only the boot table could not be changed.
    EXPECT_TRUE(current_shares().empty());
}

TEST_F(Sharing, ShareListReportsPathsAndOptionsInOrder) {
    share_by_hand("rw=client1,root=client1", kRoot1);
    testbed::sh("/usr/sbin/share -F nfs -o ro -d 'the usr tree' /export/exec/usr");
    // Starts with an unrelated entry, to show that the function replaces the contents of the list
    // and does not append to them.
    std::vector<sharefs_ent> list{{"stale", "entry"}};
    EXPECT_EQ(get_sharefs_ents(&list, &log), 0);
    EXPECT_EQ(list, (std::vector<sharefs_ent>{{kRoot1, "rw=client1,root=client1"},
                                              {"/export/exec/usr", "ro"}}));
    free_sharefs_ents(&list);
    EXPECT_TRUE(list.empty());

    // Path and options must both be equal in full: the shorter "rw=client1" and the parent
    // directory give 0.
    EXPECT_EQ(match_sharefs_ent(kRoot1, "rw=client1,root=client1", &log), 1);
    EXPECT_EQ(match_sharefs_ent(kRoot1, "rw=client1", &log), 0);
    EXPECT_EQ(match_sharefs_ent("/export/root", "rw=client1,root=client1", &log), 0);
    // Returns the options of the share at exactly this path. An unshared path gives an empty
    // string and is not an error, so the log stays empty.
    EXPECT_EQ(get_sharefs_ent("/export/exec/usr", &log), "ro");
    EXPECT_EQ(get_sharefs_ent("/export/exec", &log), "");
    EXPECT_TRUE(log.entries.empty());
}

// Derives from testbed::Test and not from Sharing, whose setup would already have started the
// daemons.
class NfsDaemons : public testbed::Test {
  protected:
    // The verbose setting belongs to the library and not to a log object, so it would carry over
    // into later tests. Resetting it here also covers a test that ended early.
    void TearDown() override { rkoss_set_verbose(0); }
    rk_log log;
};

TEST_F(NfsDaemons, RunningDaemonsAreLeftAlone) {
    platform_ctl("daemon mountd start");
    platform_ctl("daemon nfsd start -a 16");
    testbed::clear_journal();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(enable_nfs_file_serving(&log), 0);
    // The call must return sooner than its longest wait, since there is nothing to wait for when
    // both daemons run.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(RK_NFS_START_WAIT));
    EXPECT_TRUE(testbed::journal().empty());
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(NfsDaemons, MissingDaemonsAreStartedAndGivenTimeToComeUp) {
    // Verbose mode adds the checking, not running and started entries. Without it a successful
    // start logs nothing.
    rkoss_set_verbose(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(enable_nfs_file_serving(&log), 0);
    // The wait ends once both are in the process table, well before its bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(RK_NFS_START_WAIT));
    // mountd is started before nfsd, and the log entries follow the same order, three for each
    // daemon.
    EXPECT_EQ(testbed::journal_lines(), (lines{"/usr/lib/nfs/mountd", "/usr/lib/nfs/nfsd -a 16"}));
    const char* caller = "enable_nfs_file_serving";
    EXPECT_EQ(logged(log), (std::vector<Logged>{
                               {RK_MSG_DAEMON_CHECKING, caller, {RK_MOUNTD_PATH}},
                               {RK_MSG_DAEMON_NOT_RUNNING, caller, {RK_MOUNTD_PATH}},
                               {RK_MSG_DAEMON_STARTED, caller, {RK_MOUNTD_PATH}},
                               {RK_MSG_DAEMON_CHECKING, caller, {RK_NFSD_PATH}},
                               {RK_MSG_DAEMON_NOT_RUNNING, caller, {RK_NFSD_PATH}},
                               {RK_MSG_DAEMON_STARTED, caller, {RK_NFSD_PATH}},
                           }));
    EXPECT_FALSE(testbed::find_processes("mountd").empty());
    const std::vector<testbed::Process> nfsd = testbed::find_processes("nfsd");
    // Exactly one nfsd may run, and its arguments must have arrived as separate words.
    ASSERT_EQ(nfsd.size(), 1u);
    EXPECT_EQ(nfsd[0].argv, (std::vector<std::string>{RK_NFSD_PATH, "-a", "16"}));
}

TEST_F(NfsDaemons, DisabledDaemonIsRestoredBeforeItIsStarted) {
    // A disabled daemon's program is kept under its name with a "-" appended, so the usual path
    // does not exist until it is renamed back.
    platform_ctl("daemon mountd disable");
    platform_ctl("daemon nfsd start -a 16");
    testbed::clear_journal();
    EXPECT_EQ(enable_nfs_file_serving(&log), 0);
    EXPECT_TRUE(testbed::exists(RK_MOUNTD_PATH));
    // The old name must be gone, so the program was moved back and not copied.
    EXPECT_FALSE(testbed::exists(std::string(RK_MOUNTD_PATH) + "-"));
    EXPECT_EQ(testbed::journal_lines(), lines{"/usr/lib/nfs/mountd"});
    EXPECT_TRUE(log.entries.empty());
}

// A defunct process still has an entry in the process table, and that entry is enough: no second
// mountd is started.
TEST_F(NfsDaemons, DefunctDaemonCountsAsRunning) {
    platform_ctl("daemon mountd defunct");
    platform_ctl("daemon nfsd start -a 16");
    testbed::clear_journal();
    EXPECT_EQ(enable_nfs_file_serving(&log), 0);
    EXPECT_TRUE(testbed::journal().empty());
}

TEST_F(NfsDaemons, DaemonThatCannotStartIsReported) {
    // mountd runs already, so the failure and the single command in the journal belong to nfsd.
    platform_ctl("daemon mountd start");
    testbed::fail_daemon("nfsd", 1, {"nfsd: cannot bind"});
    testbed::clear_journal();
    EXPECT_EQ(enable_nfs_file_serving(&log), RK_MSG_DAEMON_START_FAILED);
    EXPECT_EQ(testbed::journal_lines(), lines{"/usr/lib/nfs/nfsd -a 16"});
    // The failure is logged at two levels: start_daemon gives the command and its output between
    // newlines, and enable_nfs_file_serving names the daemon that is missing. The second code is
    // the one returned.
    EXPECT_EQ(
        logged(log),
        (std::vector<Logged>{{RK_MSG_COMMAND_FAILED,
                              "start_daemon",
                              {"/usr/lib/nfs/nfsd -a 16", "\nnfsd: cannot bind\n"}},
                             {RK_MSG_DAEMON_START_FAILED,
                              "enable_nfs_file_serving",
                              {RK_NFSD_PATH, "the command \"/usr/lib/nfs/nfsd -a 16\" failed"}}}));
}

TEST_F(NfsDaemons, ShareStartsTheDaemonsItNeeds) {
    // This fixture creates no directories, so the one to share is made here.
    testbed::make_dir(kRoot1);
    std::string resolved;
    EXPECT_EQ(sharefs(nullptr, nullptr, nullptr, kRoot1, "nowonly", 0, &resolved, &log), 0);
    // The daemons are started after the share command has succeeded, mountd first.
    EXPECT_EQ(testbed::journal_lines(), (lines{"/usr/sbin/share -F nfs -o rw /export/root/client1",
                                               "/usr/lib/nfs/mountd", "/usr/lib/nfs/nfsd -a 16"}));
    EXPECT_EQ(dfstab(), "");
}

}  // namespace
}  // namespace rkoss
