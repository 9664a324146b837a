// The parts of sharing that need no server: take-effect modes, the reports of table engine
// failures, and which file system the mount table says a path lies on.
#include <gtest/gtest.h>
#include <rkoss/message_codes.h>
#include <rkoss/sharing.h>

#include <optional>
#include <string>
#include <vector>

#include "log_entries.h"
#include "platform/mount_table.h"
#include "unit/table_test_files.h"

namespace rkoss {
namespace {

using test::logged;
using test::Logged;

// The mode string maps to a bit set: 1 for nowonly, 2 for bootonly, and 3, both bits, for
// nowandboot. A null or empty mode also gives 3. The match is exact, so other case, a trailing
// blank, a prefix or a suffix yields 0.
TEST(TakeEffect, ModesAndTheirBits) {
    struct Case {
        const char* mode;
        int bits;
    };
    const Case cases[] = {
        {nullptr, 3},   {"", 3},         {"nowandboot", 3}, {"nowonly", 1}, {"bootonly", 2},
        {"NOWONLY", 0}, {"nowonly ", 0}, {"now", 0},        {"boot", 0},    {"nowandbootx", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "(null)");
        EXPECT_EQ(parse_takeeffect(c.mode), c.bits);
    }
}

// Two results, -26 and -2, come back unchanged and add a second message that says more. The others
// are errno values: a negative one is returned positive, so -7 becomes 7, and its system text
// follows ": " in the last argument. The sign matters: -2 means no matching entry, while 2 is the
// system's "No such file or directory".
TEST(ReportDbError, EachEngineResultGetsItsMessages) {
    struct Case {
        int result;
        int returned;
        std::vector<Logged> expected;
    };
    const char* key = "/export/root/client1";
    const Case cases[] = {
        {-26,
         -26,
         {{RK_MSG_TABLE_UPDATE_FAILED, "sharefs", {key, RK_DFSTAB, ""}},
          {RK_MSG_TABLE_LOCKED, "", {RK_DFSTAB, "/tmp/.dfstab.as_lock"}}}},
        {-2,
         -2,
         {{RK_MSG_TABLE_UPDATE_FAILED, "sharefs", {key, RK_DFSTAB, ""}},
          {RK_MSG_TABLE_NO_MATCH, "", {key, RK_DFSTAB}}}},
        {-7,
         7,
         {{RK_MSG_TABLE_UPDATE_FAILED, "sharefs", {key, RK_DFSTAB, ": Argument list too long"}}}},
        {-17, 17, {{RK_MSG_TABLE_UPDATE_FAILED, "sharefs", {key, RK_DFSTAB, ": File exists"}}}},
        {28,
         28,
         {{RK_MSG_TABLE_UPDATE_FAILED, "sharefs", {key, RK_DFSTAB, ": No space left on device"}}}},
        {2,
         2,
         {{RK_MSG_TABLE_UPDATE_FAILED,
           "sharefs",
           {key, RK_DFSTAB, ": No such file or directory"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        rk_log log;
        EXPECT_EQ(report_db_error(c.result, "sharefs", key, RK_DFSTAB, &log), c.returned);
        EXPECT_EQ(logged(log), c.expected);
    }
}

TEST(MountTable, PathLiesOnTheNearestMountedAncestor) {
    test::temp_dir dir;
    const std::string table = dir.file("mnttab");
    // The rows set traps for the lookup: a mount point ending in a slash, a line with no tabs that
    // has to be skipped, an lofs mount nested in an nfs one, and two mounts on /mnt.
    test::write_file(table,
                     "/dev/dsk/c0t0d0s0\t/\tufs\trw,dev=2200000\t1700000000\n"
                     "/proc\t/proc\tproc\trw,dev=4700000\t1700000000\n"
                     "server2:/export\t/net/server2/export\tnfs\trw,dev=5000001\t1700000000\n"
                     "/export/exec\t/net/server2/export/exec\tlofs\tdev=2200000\t1700000000\n"
                     "swap\t/tmp/\ttmpfs\tdev=1\t1700000000\n"
                     "malformed line without tabs\n"
                     "server3:/a\t/mnt\tnfs\trw\t1\n"
                     "/dev/dsk/c0t1d0s0\t/mnt\tufs\trw\t2\n");
    struct Case {
        const char* path;
        std::optional<std::string> type;
    };
    // A mount point matches only at a component boundary, so /net/server2/exported falls back to /
    // and gives ufs, although /net/server2/export is a prefix of its text. The longest match wins,
    // which makes /net/server2/export/exec/usr lofs rather than nfs. A relative path has no
    // mounted ancestor and gives no type.
    const Case cases[] = {
        {"/export/root/client1", "ufs"},
        {"/", "ufs"},
        {"/net/server2/export", "nfs"},
        {"/net/server2/export/home/a", "nfs"},
        {"/net/server2/exported", "ufs"},
        {"/net/server2/export/exec/usr", "lofs"},
        {"/tmp/x", "tmpfs"},
        // The later of two mounts on the same point hides the earlier one.
        {"/mnt/dir", "ufs"},
        {"relative/path", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::file_system_type(c.path, table.c_str()), c.type);
    }
    // A table that cannot be opened gives no type, not an error of its own.
    EXPECT_EQ(platform::file_system_type("/export", dir.file("missing").c_str()), std::nullopt);
}

}  // namespace
}  // namespace rkoss
