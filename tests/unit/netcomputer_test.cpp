// The reference count of a shared network-computer root, and the netmask classes of addresses
// that no interface of any machine has.
#include <gtest/gtest.h>
#include <rkoss/netcomputer.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "unit/table_test_files.h"

namespace rkoss {
namespace {

using test::exists;
using test::read_file;
using test::temp_dir;
using test::write_file;

// Each test runs on a fixture object of its own with its own root, so one test's count can't reach
// the next. count_file() spells the path of the count, a hidden file directly in the root, so that
// a test can plant or inspect it without going through the functions under test.
class ReferenceCount : public ::testing::Test {
  protected:
    std::string count_file() const { return root.path() + "/.ref_count"; }
    temp_dir root;
};

TEST_F(ReferenceCount, EveryAddedClientIsCountedInANewPrivateFile) {
    // A root without a count file reads as 0, so nothing has to be set up before the first client
    // is added.
    EXPECT_EQ(get_quorlet_reference_count(root.path()), 0);
    EXPECT_EQ(increase_quorlet_reference_count(root.path()), 0);
    EXPECT_EQ(increase_quorlet_reference_count(root.path()), 0);
    // The file is also read directly, because a getter and a setter that agreed on a wrong format
    // would still pass. The format is the decimal number and a newline.
    EXPECT_EQ(read_file(count_file()), "2\n");
    EXPECT_EQ(get_quorlet_reference_count(root.path()), 2);
    struct stat st {};
    ASSERT_EQ(::stat(count_file().c_str(), &st), 0);
    // The umask can only be read by setting another, so it is set to 0 and put back at once. Under
    // a umask of 022 the expected mode stays 0700; under 0177 it would be 0600.
    const mode_t umask_now = ::umask(0);
    ::umask(umask_now);
    EXPECT_EQ(st.st_mode & 0777, 0700u & ~umask_now);
}

TEST_F(ReferenceCount, CountBelowOneRemovesTheFile) {
    ASSERT_EQ(set_quorlet_reference_count(root.path(), 2), 0);
    EXPECT_EQ(decrease_quorlet_reference_count(root.path()), 0);
    EXPECT_EQ(read_file(count_file()), "1\n");
    // Taking 1 away from 1 leaves 0, which is stored as the absence of the file and not as "0\n".
    EXPECT_EQ(decrease_quorlet_reference_count(root.path()), 0);
    EXPECT_FALSE(exists(count_file()));
    EXPECT_EQ(get_quorlet_reference_count(root.path()), 0);
    // Nothing to take away from: no file appears.
    EXPECT_EQ(decrease_quorlet_reference_count(root.path()), 0);
    EXPECT_FALSE(exists(count_file()));

    ASSERT_EQ(set_quorlet_reference_count(root.path(), 4), 0);
    EXPECT_EQ(set_quorlet_reference_count(root.path(), 0), 0);
    EXPECT_FALSE(exists(count_file()));
    // A negative count is handled like 0: success, and no file is made even where none was.
    EXPECT_EQ(set_quorlet_reference_count(root.path(), -3), 0);
    EXPECT_FALSE(exists(count_file()));
}

TEST_F(ReferenceCount, LeadingNumberOfTheFileCounts) {
    struct Case {
        std::string content;
        int count;
    };
    // Leading blanks and a sign are accepted, and the number ends at the first other character.
    // Text without digits gives 0, and a number too large for int is held at INT_MAX. In the last
    // row 78 zeros and "12" fill the 80 bytes, so the 3 is cut off and the count is 12, not 123.
    const Case cases[] = {
        {"7x", 7},
        {"12\n", 12},
        {"  3\n", 3},
        {"", 0},
        {"abc", 0},
        {"+5", 5},
        {"-2\n", -2},
        {"99999999999999\n", INT_MAX},
        // Only the first 80 bytes are read.
        {std::string(78, '0') + "123", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // The text is planted directly, since the setter writes no such contents; a count of -2,
        // for one, would remove the file.
        write_file(count_file(), c.content, 0700);
        EXPECT_EQ(get_quorlet_reference_count(root.path()), c.count);
    }
}

TEST_F(ReferenceCount, ShorterNumberReplacesALongerOneWhole) {
    write_file(count_file(), "12345\n", 0700);
    // "12345\n" is longer than "7\n", so writing over it without cutting the file would leave
    // "7\n345\n". The same slip in the decrease from 10 to 9 would leave a second newline.
    EXPECT_EQ(set_quorlet_reference_count(root.path(), 7), 0);
    EXPECT_EQ(read_file(count_file()), "7\n");
    write_file(count_file(), "10\n", 0700);
    EXPECT_EQ(decrease_quorlet_reference_count(root.path()), 0);
    EXPECT_EQ(read_file(count_file()), "9\n");
}

TEST_F(ReferenceCount, RootThatCannotHoldTheFileChangesNothing) {
    const std::string missing = root.path() + "/no/such/root";
    // The changing functions report failure as 1. The getter has no separate error value and gives
    // 0, the same as for a root without clients.
    EXPECT_EQ(increase_quorlet_reference_count(missing), 1);
    EXPECT_EQ(set_quorlet_reference_count(missing, 3), 1);
    EXPECT_EQ(get_quorlet_reference_count(missing), 0);
    // A missing root isn't created on the way, not even its first directory.
    EXPECT_FALSE(exists(root.path() + "/no"));
    EXPECT_EQ(increase_quorlet_reference_count(nullptr), 1);
    EXPECT_EQ(get_quorlet_reference_count(nullptr), 0);
}

TEST_F(ReferenceCount, RootOutsideWhatAClientMayHaveWritesNothing) {
    // The third path begins like a client root but climbs out to /etc, so a test of its beginning
    // alone would let it pass. The last one is the parent of client roots and is refused as well.
    for (const char* refused :
         {"/", "//", "/export/root/qlroot/../../../etc", "/etc", "/usr/lib", "/export/root"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(increase_quorlet_reference_count(refused), 1);
        EXPECT_EQ(set_quorlet_reference_count(refused, 3), 1);
        EXPECT_EQ(decrease_quorlet_reference_count(refused), 1);
        EXPECT_EQ(get_quorlet_reference_count(refused), 0);
    }
    EXPECT_FALSE(exists("/etc/.ref_count"));
    EXPECT_FALSE(exists("/.ref_count"));
}

// Clients added and removed by several processes at once are each counted, also while the count
// drops to zero and the file goes away under a process waiting for its lock.
TEST_F(ReferenceCount, ConcurrentChangesAreAllCounted) {
    constexpr int kProcesses = 6;
    constexpr int kRounds = 150;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // The root is made before the fork, so all children work on the same count file.
        const pid_t pid = ::fork();
        if (pid == 0) {
            int lost = 0;
            for (int i = 0; i < kRounds; ++i) {
                // A child leaves by _exit, which runs no destructors and so can't remove the
                // shared root under its siblings. Codes 2 and 3 tell which call failed, and 1
                // means a count below the child's own client was seen.
                if (increase_quorlet_reference_count(root.path()) != 0) ::_exit(2);
                // Its own client is in the count until it takes it away again.
                if (get_quorlet_reference_count(root.path()) < 1) ++lost;
                if (decrease_quorlet_reference_count(root.path()) != 0) ::_exit(3);
            }
            ::_exit(lost == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // Each child took away as many clients as it added, so the count ended at 0 and the file must
    // be gone.
    EXPECT_FALSE(exists(count_file()));

    // The second part only adds, so the sum shows a lost update that pairs of adding and removing
    // could hide: 6 processes with 150 rounds each must give exactly 900.
    children.clear();
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < kRounds; ++i)
                if (increase_quorlet_reference_count(root.path()) != 0) ::_exit(2);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(get_quorlet_reference_count(root.path()), kProcesses * kRounds);
}

TEST(ServersNetmask, AddressesOutsideTheClassesHaveNone) {
    // Classes A to C end at 223 in the first number, and 240 and above lie beyond the multicast
    // range too. Text that is no address gets the same empty answer.
    for (const char* address : {"240.0.0.1", "255.255.255.255", "not-an-address", ""}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(get_servers_netmask(address), std::nullopt);
    }
    EXPECT_EQ(get_servers_netmask(nullptr), std::nullopt);
}

}  // namespace
}  // namespace rkoss
