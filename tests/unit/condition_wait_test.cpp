// Bounded waits that end with their condition, and the count of mounts on a mount point that the
// mount undo is decided by.
#include "server/condition_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/mount_table.h"
#include "unit/table_test_files.h"

namespace rkoss {
namespace {

using clock_type = std::chrono::steady_clock;

TEST(ConditionWait, EndsAsSoonAsTheConditionHoldsAndGivesUpAtTheBound) {
    int calls = 0;
    auto start = clock_type::now();
    // The counter in the condition shows how often it ran: one call means the wait tested before
    // it first paused.
    EXPECT_TRUE(wait_until(std::chrono::seconds(5), [&] { return ++calls == 1; }));
    EXPECT_EQ(calls, 1) << "tested at once, without a pause first";

    calls = 0;
    EXPECT_TRUE(wait_until(std::chrono::seconds(5), [&] { return ++calls == 4; }));
    EXPECT_EQ(calls, 4);
    // The start time was taken before the first wait, so this limit covers both: three failed
    // tests and their pauses must fit in one second of a five-second bound.
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(1));

    calls = 0;
    start = clock_type::now();
    EXPECT_FALSE(wait_until(std::chrono::milliseconds(120), [&] {
        ++calls;
        return false;
    }));
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(120));
    EXPECT_GE(calls, 3) << "tested again until the bound";
    // A zero bound with a false condition gives up and returns false.
    EXPECT_FALSE(wait_until(std::chrono::milliseconds(0), [] { return false; }));
}

TEST(MountTable, MountsOnAMountPointAreCountedByWholePath) {
    test::temp_dir dir;
    const std::string table = dir.file("mnttab");
    // The second and third rows differ only by a trailing slash and count as one mount point,
    // giving 2. The fourth shares just a prefix with /mnt/data, and the last has no fields to
    // compare.
    test::write_file(table,
                     "/dev/dsk/c0t0d0s0\t/\tufs\trw\t1\n"
                     "/dev/dsk/c1t0d0s0\t/mnt/data\tufs\trw\t2\n"
                     "/dev/dsk/c1t0d0s1\t/mnt/data/\tufs\tro\t3\n"
                     "/dev/dsk/c1t0d0s2\t/mnt/database\tufs\trw\t4\n"
                     "broken line\n");
    EXPECT_EQ(platform::mounts_at("/mnt/data", table.c_str()), 2);
    EXPECT_EQ(platform::mounts_at("/mnt/data/", table.c_str()), 2);
    EXPECT_EQ(platform::mounts_at("/", table.c_str()), 1);
    EXPECT_EQ(platform::mounts_at("/mnt", table.c_str()), 0);
    // An absent table gives 0, the same answer as a table without such a mount.
    EXPECT_EQ(platform::mounts_at("/mnt/data", dir.file("missing").c_str()), 0);
}

}  // namespace
}  // namespace rkoss
