// The simulated server's share and unshare commands: the share table, the
// listing the management library parses, and the refusals it resolves.
#include <gtest/gtest.h>
#include <regex.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "platform_test_support.h"

using namespace platform_test;

namespace {

// What the management library captures from a refusal line with its
// POSIX basic expressions; empty when the line does not match.
std::string captured(const std::string& expression, const std::string& line) {
    // Flags of 0 select basic syntax, in which \( and \) form a group and bare parentheses are
    // literal. A pattern that fails to compile returns a marker text, so it cannot be mistaken for
    // a line that did not match.
    regex_t re;
    if (regcomp(&re, expression.c_str(), 0) != 0) return "<bad expression>";
    // m[0] is the whole match and m[1] the first group, whose start is -1 when the group took no
    // part.
    regmatch_t m[2];
    std::string out;
    if (regexec(&re, line.c_str(), 2, m, 0) == 0 && m[1].rm_so >= 0)
        out = line.substr(static_cast<size_t>(m[1].rm_so),
                          static_cast<size_t>(m[1].rm_eo - m[1].rm_so));
    regfree(&re);
    return out;
}

// The outer parentheses are literal and the inner pair captures: "sub-directory (/export/root)
// already shared" gives "/export/root".
constexpr const char* kSubExpression = "sub-directory.*(\\(.*\\)) already.*shared";
constexpr const char* kParentExpression = "parent.*(\\(.*\\)) already.*shared";

class ShareTest : public ::testing::Test {
  protected:
    // client1 and client10 share a name prefix on purpose, for the sibling test. A failed
    // assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(run("mkdir -p /export/root/client1/etc /export/root/client10 "
                      "/export/exec/usr /export/swap")
                      .status,
                  0);
        // A regular file, so the tests also cover sharing something that is not a directory.
        write_file("/export/swap/client1", "");
    }
};

TEST_F(ShareTest, StartsWithEmptyTablesAndListsNothing) {
    EXPECT_EQ(read_file("/etc/dfs/sharetab"), "");
    EXPECT_EQ(read_file("/etc/dfs/dfstab"), "");
    Result r = run("/usr/sbin/share");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
}

TEST_F(ShareTest, SharedPathIsListedAsResourcePathOptions) {
    EXPECT_EQ(must("/usr/sbin/share -F nfs -o rw=client1,root=client1 /export/root/client1"), "");
    EXPECT_EQ(must("/usr/sbin/share -F nfs -o ro -d usr /export/exec/usr"), "");
    EXPECT_EQ(must("/usr/sbin/share -F nfs /export/swap/client1"), "");

    // Rows are expected in the order the paths were shared, and a share given no options must show
    // "rw".
    auto listing = lines_of(run("/usr/sbin/share").output);
    ASSERT_EQ(listing.size(), 3u);
    struct Expected {
        const char* path;
        const char* options;
    } expected[] = {{"/export/root/client1", "rw=client1,root=client1"},
                    {"/export/exec/usr", "ro"},
                    {"/export/swap/client1", "rw"}};
    for (size_t i = 0; i < 3; ++i) {
        // The width of 255 in the format leaves room for the terminating NUL in each buffer.
        char resource[256], path[256], options[256];
        ASSERT_EQ(std::sscanf(listing[i].c_str(), "%255s %255s %255s", resource, path, options), 3)
            << listing[i];
        EXPECT_STREQ(resource, "-");
        EXPECT_STREQ(path, expected[i].path);
        EXPECT_STREQ(options, expected[i].options);
    }
    // The description comes after the three fields scanned above, so it is looked for separately,
    // with its quotes.
    EXPECT_NE(listing[1].find("\"usr\""), std::string::npos) << listing[1];
    // Five fields separated by tabs: path, resource, type, options, description. An empty
    // description still leaves its tab at the end of the row.
    EXPECT_EQ(read_file("/etc/dfs/sharetab"),
              "/export/root/client1\t-\tnfs\trw=client1,root=client1\t\n"
              "/export/exec/usr\t-\tnfs\tro\tusr\n"
              "/export/swap/client1\t-\tnfs\trw\t\n");
}

TEST_F(ShareTest, SharingAgainReplacesTheOptions) {
    EXPECT_EQ(must("/usr/sbin/share -F nfs -o ro /export/exec/usr"), "");
    EXPECT_EQ(must("/usr/sbin/share -F nfs -o rw /export/exec/usr"), "");
    auto listing = lines_of(run("/usr/sbin/share").output);
    ASSERT_EQ(listing.size(), 1u);
    // The spaces after "rw" keep longer options such as "rw=client1" from matching.
    EXPECT_NE(listing[0].find("/export/exec/usr   rw   "), std::string::npos) << listing[0];
}

TEST_F(ShareTest, LinkedPathIsSharedUnderItsRealPath) {
    ASSERT_EQ(run("ln -s /export/root/client1 /export/client1-link").status, 0);
    EXPECT_EQ(must("/usr/sbin/share -F nfs -o ro /export/client1-link"), "");
    EXPECT_EQ(read_file("/etc/dfs/sharetab"), "/export/root/client1\t-\tnfs\tro\t\n");
}

TEST_F(ShareTest, NestedShareIsRefusedNamingTheSharedDirectory) {
    // The pattern names where the shared directory lies relative to the requested one: "parent"
    // when it is above, "sub-directory" when below. Each direction is tried one level apart and
    // again across several levels.
    struct Case {
        const char* shared;
        const char* requested;
        // Must be one of the two constants themselves, because the choice of the other pattern
        // below compares pointers, not text.
        const char* expression;
    } cases[] = {
        {"/export/root", "/export/root/client1", kParentExpression},
        {"/export", "/export/root/client1/etc", kParentExpression},
        {"/export/root/client1", "/export/root", kSubExpression},
        {"/export/root/client1/etc", "/export", kSubExpression},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shared) + " then " + c.requested);
        ASSERT_EQ(must(std::string("/usr/sbin/share -F nfs -o ro ") + c.shared), "");
        Result r = run(std::string("/usr/sbin/share -F nfs -o ro ") + c.requested);
        EXPECT_NE(r.status, 0);
        auto first = lines_of(r.output);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(captured(c.expression, first[0]), c.shared) << first[0];
        // The other expression must not claim the line, or the library would
        // resolve the conflict the wrong way round.
        std::string other = c.expression == kSubExpression ? kParentExpression : kSubExpression;
        EXPECT_EQ(captured(other, first[0]), "") << first[0];
        // The one remaining row is the first share; the refused request added nothing.
        EXPECT_EQ(lines_of(run("/usr/sbin/share").output).size(), 1u);
        // Each case needs an empty table. If /export/root stayed shared, the next case could not
        // share /export above it.
        ASSERT_EQ(must(std::string("/usr/sbin/unshare ") + c.shared), "");
    }
}

// Comparing the paths as plain strings would take /export/root/client1 for a parent of
// /export/root/client10; nesting has to be decided at a slash.
TEST_F(ShareTest, SiblingWithCommonNamePrefixIsNotNested) {
    EXPECT_EQ(must("/usr/sbin/share -F nfs -o rw=client1 /export/root/client1"), "");
    EXPECT_EQ(must("/usr/sbin/share -F nfs -o rw=client10 /export/root/client10"), "");
    EXPECT_EQ(lines_of(run("/usr/sbin/share").output).size(), 2u);
}

TEST_F(ShareTest, RefusedRequestsChangeNothing) {
    ASSERT_EQ(must("/usr/sbin/share -F nfs -o ro /export/exec/usr"), "");
    // Comparing with a table that already has a row also catches a refusal that empties or
    // rewrites the file.
    const std::string before = read_file("/etc/dfs/sharetab");
    // In turn: a path that does not exist, a type other than nfs, an unknown option after a valid
    // one, root without its value, and an operand too many after path and resource.
    const char* commands[] = {
        "/usr/sbin/share -F nfs -o ro /export/nonexistent",
        "/usr/sbin/share -F ufs -o ro /export/root/client1",
        "/usr/sbin/share -F nfs -o rw,bogus /export/root/client1",
        "/usr/sbin/share -F nfs -o root /export/root/client1",
        "/usr/sbin/share -F nfs -o ro /export/root/client1 res extra",
    };
    for (const char* command : commands) {
        Result r = run(command);
        EXPECT_NE(r.status, 0) << command;
        EXPECT_NE(r.output, "") << command;
        EXPECT_EQ(read_file("/etc/dfs/sharetab"), before) << command;
    }
}

TEST_F(ShareTest, PathOnRemoteFileSystemIsRefused) {
    // must() returns the command's output, so what this prints is discarded to let the comparison
    // with an empty string hold.
    ASSERT_EQ(must("/usr/local/sbin/platform-ctl remote mediahost /export/media >/dev/null"), "");
    ASSERT_EQ(run("mkdir -p /var/lib/testbed/remote/mediahost/export/media/s0 /mnt/media").status,
              0);
    ASSERT_EQ(must("/usr/sbin/mount -F nfs -o ro mediahost:/export/media /mnt/media"), "");
    // Both the mount point and a directory below it must be refused, so checking for the mount
    // point alone is not enough.
    for (const char* path : {"/mnt/media", "/mnt/media/s0"}) {
        Result r = run(std::string("/usr/sbin/share -F nfs -o ro ") + path);
        EXPECT_NE(r.status, 0) << path;
        EXPECT_NE(r.output.find("remote"), std::string::npos) << r.output;
    }
    EXPECT_EQ(read_file("/etc/dfs/sharetab"), "");
    EXPECT_EQ(must("/usr/sbin/umount /mnt/media"), "");
}

TEST_F(ShareTest, UnshareWithdrawsByPathOrResourceAndReportsUnsharedPaths) {
    // The operand after the path names the resource, which the first unshare below uses in place
    // of the path.
    ASSERT_EQ(must("/usr/sbin/share -F nfs -o ro /export/exec/usr usrtree"), "");
    ASSERT_EQ(must("/usr/sbin/share -F nfs -o rw=client1 /export/root/client1"), "");
    EXPECT_EQ(must("/usr/sbin/unshare usrtree"), "");
    // A client delete removes the directory after or before unsharing it.
    ASSERT_EQ(run("rm -rf /export/root/client1").status, 0);
    // The directory is gone and the path has a trailing slash, so the row must be found without
    // resolving the path on disk.
    EXPECT_EQ(must("/usr/sbin/unshare -F nfs /export/root/client1/"), "");
    EXPECT_EQ(read_file("/etc/dfs/sharetab"), "");

    Result r = run("/usr/sbin/unshare -F nfs /export/root/client1");
    EXPECT_NE(r.status, 0);
    regex_t re;
    ASSERT_EQ(regcomp(&re, ".*not shared", REG_NOSUB), 0);
    // REG_NOSUB means no match positions are wanted, hence the null array. at(0) throws on empty
    // output, which fails the test instead of reading past the end.
    EXPECT_EQ(regexec(&re, lines_of(r.output).at(0).c_str(), 0, nullptr, 0), 0) << r.output;
    regfree(&re);
}

TEST_F(ShareTest, ConcurrentSharesAreAllKept) {
    constexpr int kCount = 24;
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(::mkdir(("/export/root/c" + std::to_string(i)).c_str(), 0755), 0);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own slot without a lock and no slot
    // moves. The index is captured by value because the loop goes on changing it.
    std::vector<Result> results(kCount);
    for (int i = 0; i < kCount; ++i)
        threads.emplace_back([i, &results] {
            results[static_cast<size_t>(i)] =
                run("/usr/sbin/share -F nfs -o ro /export/root/c" + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.output;
    // If two commands read the same old table and each wrote it back, one row would be lost and
    // fewer than 24 lines would remain.
    EXPECT_EQ(lines_of(read_file("/etc/dfs/sharetab")).size(), static_cast<size_t>(kCount));
}

}  // namespace

// What NFS serves follows the share table, the options read as the platform means them. The
// server reaches its own exports from its two addresses: 10.0.0.1 (osserver) and 192.168.5.1
// (osserver-b), each an NFS client of its own name.
TEST_F(ShareTest, NfsServesWhatTheTableSaysWithItsOptions) {
    must("/usr/lib/nfs/mountd");
    must("/usr/lib/nfs/nfsd -a 16");
    // The anonymous user must be able to create a file here; otherwise the "nobody" cases would
    // fail on the directory's mode and not on the share options.
    must("chmod 0777 /export/root/client10");
    write_file("/tmp/data", "data\n");
    const struct {
        const char* options;
        const char* from;
        const char*
            outcome;  // "root" written as uid 0, "nobody" as the anonymous user, else the refusal
    } cases[] = {
        {"rw=osserver,root=osserver", "10.0.0.1", "root"},
        {"rw=osserver", "10.0.0.1", "nobody"},
        {"rw=osserver,root=osserver", "192.168.5.1", "Permission denied"},
        {"ro", "10.0.0.1", "ROFS"},
        {"rw", "192.168.5.1", "nobody"},
        {"rw,root=osserver-b", "192.168.5.1", "root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " from " + c.from);
        // Sharing the same path again replaces its options, so no unshare is needed between cases.
        must(std::string("/usr/sbin/share -F nfs -o ") + c.options + " /export/root/client10");
        // Removed locally, outside NFS. A file left by an earlier case would keep its old owner
        // and would also break the check that a refused copy creates nothing.
        run("rm -f /export/root/client10/file");
        const Result copy = run(std::string("nfs-cp /tmp/data nfs://") + c.from +
                                "/export/root/client10/file 2>&1");
        const std::string outcome = c.outcome;
        if (outcome == "root" || outcome == "nobody") {
            EXPECT_EQ(copy.status, 0) << copy.output;
            struct stat st {};
            ASSERT_EQ(::stat("/export/root/client10/file", &st), 0) << copy.output;
            // Compares two truth values: "root" needs uid 0, while "nobody" accepts any other uid,
            // whatever number the anonymous user has.
            EXPECT_EQ(st.st_uid == 0, outcome == "root") << st.st_uid;
        } else {
            EXPECT_NE(copy.status, 0);
            EXPECT_NE(copy.output.find(outcome), std::string::npos) << copy.output;
            EXPECT_FALSE(exists("/export/root/client10/file"));
        }
    }
    // Withdrawn, it is gone from the export list at once.
    must("/usr/sbin/unshare /export/root/client10");
    const Result listed = run("showmount -e 127.0.0.1");
    EXPECT_EQ(listed.output.find("/export/root/client10"), std::string::npos) << listed.output;
}
