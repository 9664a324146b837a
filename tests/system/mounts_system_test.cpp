// Mounts on the simulated server: the mount and umount command lines, real mounts in the
// platform's mount table, the lines written to and removed from /etc/vfstab, the hsfs-then-ufs
// retry, and the undo of a mount that must not stay.
#include <gtest/gtest.h>
#include <rkoss/message_codes.h>
#include <rkoss/mounts.h>
#include <testbed/fixture.h>

#include <chrono>
#include <string>
#include <vector>

#include "log_entries.h"
#include "system/server_test_support.h"

namespace rkoss {
namespace {

using server_test::platform_ctl;
using test::logged;
using test::Logged;
using lines = std::vector<std::string>;

// The block device is the resource that gets mounted. The raw device is passed as fsckdev and
// lands in the second field of the table line.
constexpr const char* kDisk = "/dev/dsk/c1t0d0s0";
constexpr const char* kRawDisk = "/dev/rdsk/c1t0d0s0";
constexpr const char* kPoint = "/mnt/data";

// Builds the mount command as the journal must hold it, character for character. With ufs, rw,
// kDisk and kPoint it gives "set -f ; (/usr/sbin/mount -F ufs -o rw /dev/dsk/c1t0d0s0 /mnt/data)
// 2>&1". "set -f" stops the shell from expanding file name patterns, and "2>&1" joins error text
// to the output, where a complaint can be picked up.
std::string mount_line(const std::string& type, const std::string& options,
                       const std::string& resource, const std::string& point) {
    return "set -f ; (/usr/sbin/mount -F " + type + " -o " + options + " " + resource + " " +
           point + ") 2>&1";
}
// The unmount that takes back a mount. It throws its output away, while a requested unmount
// appears in the journal as a bare "/usr/sbin/umount" line, so the tests can tell the two apart.
std::string undo_line(const std::string& point) {
    return "set -f ; /usr/sbin/umount " + point + " >/dev/null 2>&1";
}

// Whether the platform's mount table has the mount point.
bool mounted(const std::string& point) {
    // The tabs on both sides make the match cover a whole field, so /mnt/data is not found in a
    // line for /mnt/data2.
    return testbed::read_file("/etc/mnttab").find("\t" + point + "\t") != std::string::npos;
}

// Gives each test a ufs device, an existing mount point, an empty log and a copy of the table as
// it was before the first mount.
class Mounts : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        platform_ctl(std::string("device ") + kDisk + " ufs");
        testbed::make_dir(kPoint);
        // Expected tables are built as this text plus the new line, so a change to one of the
        // older lines fails the comparison too.
        vfstab = testbed::read_file(RK_VFSTAB);
        // Cleared last, so that no command run during the setup gets into the exact journal
        // comparisons.
        testbed::clear_journal();
    }
    rk_log log;
    std::string vfstab;
};

// The null arguments stand for the defaults: type ufs, fsck pass 2, mounted at boot, options rw,
// effective both now and at boot, and the standard table.
TEST_F(Mounts, MountsNowAndAtBootWithTheDefaults) {
    EXPECT_EQ(mount_filesystem(kDisk, kRawDisk, kPoint, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &log),
              0);
    EXPECT_EQ(testbed::journal_lines(), (lines{mount_line("ufs", "rw", kDisk, kPoint)}));
    EXPECT_TRUE(mounted(kPoint));
    // The fields, separated by tabs, are resource, fsck device, mount point, type, fsck pass,
    // mount at boot and options.
    EXPECT_EQ(testbed::read_file(RK_VFSTAB),
              vfstab + kDisk + "\t" + kRawDisk + "\t" + kPoint + "\tufs\t2\tyes\trw\n");
    EXPECT_TRUE(log.entries.empty());

    // Unmounted now and its line gone.
    testbed::clear_journal();
    EXPECT_EQ(unmount_filesystem(kPoint, nullptr, nullptr, &log), 0);
    EXPECT_EQ(testbed::journal_lines(), (lines{std::string("/usr/sbin/umount ") + kPoint}));
    EXPECT_FALSE(mounted(kPoint));
    // Equality with the copy from the setup shows that exactly the added line went away and left
    // no blank line behind.
    EXPECT_EQ(testbed::read_file(RK_VFSTAB), vfstab);
    EXPECT_TRUE(log.entries.empty());

    // Now only: mounted and unmounted, the table never touched.
    testbed::clear_journal();
    EXPECT_EQ(mount_filesystem(kDisk, kRawDisk, kPoint, nullptr, nullptr, nullptr, "ro", "nowonly",
                               nullptr, &log),
              0);
    EXPECT_TRUE(mounted(kPoint));
    EXPECT_EQ(testbed::read_file(RK_VFSTAB), vfstab);
    EXPECT_EQ(unmount_filesystem(kPoint, "nowonly", nullptr, &log), 0);
    EXPECT_FALSE(mounted(kPoint));
    // The journal was not cleared between the two calls, so this one comparison also fixes their
    // order.
    EXPECT_EQ(testbed::journal_lines(), (lines{mount_line("ufs", "ro", kDisk, kPoint),
                                               std::string("/usr/sbin/umount ") + kPoint}));
    EXPECT_EQ(testbed::read_file(RK_VFSTAB), vfstab);
    EXPECT_TRUE(log.entries.empty());
}

// Follows one nfs resource through a mount now and at boot, then a change for boot only. A last
// call writes to a table the caller names.
TEST_F(Mounts, RemoteFileSystemsAndTheLineOfTheSameResource) {
    // The host name and the exported directory are set up first, because the nfs mount below
    // really takes place.
    testbed::set_host("fileserver", "10.0.0.50");
    platform_ctl("remote fileserver /export/data");
    EXPECT_EQ(mount_filesystem("fileserver:/export/data", nullptr, "/mnt/data", "nfs", nullptr,
                               nullptr, nullptr, nullptr, nullptr, &log),
              0);
    // For nfs the default options are "bg,hard,rw" instead of "rw".
    EXPECT_EQ(testbed::journal_lines(),
              (lines{mount_line("nfs", "bg,hard,rw", "fileserver:/export/data", kPoint)}));
    EXPECT_TRUE(mounted(kPoint));
    // An nfs resource has no device to check, so the null fsckdev is accepted and both the fsck
    // device and the fsck pass are written as "-".
    const std::string first = "fileserver:/export/data\t-\t/mnt/data\tnfs\t-\tyes\tbg,hard,rw\n";
    EXPECT_EQ(testbed::read_file(RK_VFSTAB), vfstab + first);

    // The same resource elsewhere, at boot only: its line is replaced, nothing runs.
    testbed::clear_journal();
    // The old line is found by its resource, not by its mount point: the line for /mnt/data goes
    // and the one for /data takes its place. A resource therefore has one line here, even when it
    // moves.
    EXPECT_EQ(mount_filesystem("fileserver:/export/data", nullptr, "/data", "nfs", nullptr, "no",
                               "ro", "bootonly", nullptr, &log),
              0);
    EXPECT_TRUE(testbed::journal().empty());
    EXPECT_EQ(testbed::read_file(RK_VFSTAB),
              vfstab + "fileserver:/export/data\t-\t/data\tnfs\t-\tno\tro\n");
    // Another table given by the caller.
    testbed::write_file("/etc/vfstab.alt", "# other table\n");
    // With each field given, none of the defaults apply: pass 1, "no" at boot and "rw,nosuid"
    // appear as passed. The comment line already in that table is kept.
    EXPECT_EQ(mount_filesystem(kDisk, kRawDisk, "/opt/x", "ufs", "1", "no", "rw,nosuid", "bootonly",
                               "/etc/vfstab.alt", &log),
              0);
    EXPECT_EQ(testbed::read_file("/etc/vfstab.alt"), std::string("# other table\n") + kDisk + "\t" +
                                                         kRawDisk +
                                                         "\t/opt/x\tufs\t1\tno\trw,nosuid\n");
    EXPECT_TRUE(log.entries.empty());
}

// The device holds ufs, so the hsfs attempt fails in each case. Whether a second attempt as ufs
// follows depends on the options.
TEST_F(Mounts, ReadOnlyCdMountsAreTriedAgainAsUfs) {
    // The option "ro" must stand as a whole item of the list, at whatever place. "nosuid,ro" is
    // retried, but "norock,nosuid" is not, although the letters "ro" occur inside "norock".
    const struct {
        const char* options;
        bool retried;
    } cases[] = {{"ro", true}, {"nosuid,ro", true}, {"rw", false}, {"norock,nosuid", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        log.entries.clear();
        testbed::clear_journal();
        const int result = mount_filesystem(kDisk, kRawDisk, kPoint, "hsfs", nullptr, nullptr,
                                            c.options, "nowandboot", nullptr, &log);
        lines expected{mount_line("hsfs", c.options, kDisk, kPoint)};
        // The retry changes the type and keeps the options as they were.
        if (c.retried) expected.push_back(mount_line("ufs", c.options, kDisk, kPoint));
        EXPECT_EQ(testbed::journal_lines(), expected);
        const std::vector<Logged> got = logged(log);
        // Stops the test here if nothing was logged, since got[0] is read next.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].code, RK_MSG_MOUNT_FAILED);
        EXPECT_EQ(got[0].arguments[1], kDisk);
        if (c.retried) {
            // The call succeeds although the log has an entry, so a caller must judge by the
            // return value and not by an empty log.
            EXPECT_EQ(result, 0);
            EXPECT_EQ(got.size(), 1u) << "the first attempt's failure stays in the log";
            EXPECT_TRUE(mounted(kPoint));
            // The line names ufs, the type that worked, and not the hsfs that was asked for. The
            // next boot thus uses the right type at once.
            EXPECT_EQ(testbed::read_file(RK_VFSTAB), vfstab + kDisk + "\t" + kRawDisk + "\t" +
                                                         kPoint + "\tufs\t2\tyes\t" + c.options +
                                                         "\n");
            // Takes the mount and its line away, so that the next case again starts from the table
            // of the setup.
            ASSERT_EQ(unmount_filesystem(kPoint, nullptr, nullptr, &log), 0);
        } else {
            EXPECT_EQ(result, RK_MSG_MOUNT_FAILED);
            EXPECT_FALSE(mounted(kPoint));
            EXPECT_EQ(testbed::read_file(RK_VFSTAB), vfstab);
        }
    }
}

TEST_F(Mounts, FailedMountsLeaveNothingMountedAndTheTableAsItWas) {
    // Exits non-zero without a word.
    testbed::Fault silent;
    // The fault applies to one run of mount, so the later mounts in this test reach the simulated
    // device again.
    silent.program = RK_MOUNT_CMD;
    silent.status = 32;
    silent.times = 1;
    testbed::add_fault(silent);
    EXPECT_EQ(mount_filesystem(kDisk, kRawDisk, kPoint, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &log),
              RK_MSG_MOUNT_FAILED);
    // The last argument normally holds what mount printed. As it printed nothing here, the exit
    // status takes that place.
    EXPECT_EQ(logged(log), (std::vector<Logged>{{RK_MSG_MOUNT_FAILED,
                                                 "mount_filesystem",
                                                 {RK_MOUNT_CMD, kDisk, "exit status 32"}}}));
    EXPECT_EQ(testbed::read_file(RK_VFSTAB), vfstab);

    // Mounts, but complains: unmounted again before the failure is reported.
    log.entries.clear();
    testbed::clear_journal();
    // Defines the same device again, now with a notice that mount prints. The output alone makes
    // the call a failure, even though the file system did get mounted.
    platform_ctl(std::string("device ") + kDisk + " ufs --notice 'mount: " + kDisk +
                 ": file system was not unmounted cleanly'");
    EXPECT_EQ(mount_filesystem(kDisk, kRawDisk, kPoint, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &log),
              RK_MSG_MOUNT_FAILED);
    // The undo comes directly after the mount, and the table is left alone. Without it the caller
    // would be told of a failure while the file system stayed mounted.
    EXPECT_EQ(testbed::journal_lines(),
              (lines{mount_line("ufs", "rw", kDisk, kPoint), undo_line(kPoint)}));
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{
                  {RK_MSG_MOUNT_FAILED,
                   "mount_filesystem",
                   {RK_MOUNT_CMD, kDisk,
                    std::string("mount: ") + kDisk + ": file system was not unmounted cleanly"}}}));
    EXPECT_FALSE(mounted(kPoint));
    EXPECT_EQ(testbed::read_file(RK_VFSTAB), vfstab);

    // A ufs mount without a device to check runs nothing.
    log.entries.clear();
    testbed::clear_journal();
    // Whether fsckdev is required depends on the type: the nfs mount above passes null as well and
    // succeeds.
    EXPECT_EQ(mount_filesystem(kDisk, nullptr, kPoint, "ufs", nullptr, nullptr, nullptr, nullptr,
                               nullptr, &log),
              RK_MSG_PARAMETER_MISSING);
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{{RK_MSG_PARAMETER_MISSING, "mount_filesystem", {"fsckdev"}}}));
    EXPECT_TRUE(testbed::journal().empty());
}

// The mount runs before the table is updated, so a table that cannot be written is noticed when
// the file system is already mounted. The call then has to unmount it to leave nothing half done.
TEST_F(Mounts, AMountWhoseTableIsLockedIsUndoneAfterTheLockWait) {
    testbed::leave_stale_lock(RK_VFSTAB);
    // The steady clock is not moved by changes to the system time, which could otherwise falsify
    // the measured wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mount_filesystem(kDisk, kRawDisk, kPoint, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &log),
              RK_MSG_TABLE_ADD_FAILED);
    // Only a lower limit is checked: the call must keep trying for the lock for at least four
    // seconds, while a slow machine may take longer without failing the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(testbed::journal_lines(),
              (lines{mount_line("ufs", "rw", kDisk, kPoint), undo_line(kPoint)}));
    // Two entries for one failure: first the one of mount_filesystem with resource and table, then
    // the cause with the table and its lock file. The cause carries no method name.
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{
                  {RK_MSG_TABLE_UPDATE_FAILED, "mount_filesystem", {kDisk, RK_VFSTAB, ""}},
                  {RK_MSG_TABLE_LOCKED, "", {RK_VFSTAB, "/tmp/.vfstab.as_lock"}}}));
    EXPECT_FALSE(mounted(kPoint));
    testbed::remove_lock(RK_VFSTAB);
    EXPECT_EQ(testbed::read_file(RK_VFSTAB), vfstab);
}

// While the unmount fails, the file system is still mounted, so its line must stay in the table.
// The line is removed only once umount has succeeded.
TEST_F(Mounts, UnmountFailuresKeepTheLine) {
    ASSERT_EQ(mount_filesystem(kDisk, kRawDisk, kPoint, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &log),
              0);
    // The copy from the setup does not have the new line, so the table is read again for the
    // comparisons below.
    const std::string with_line = testbed::read_file(RK_VFSTAB);
    testbed::Fault busy;
    busy.program = RK_UMOUNT_CMD;
    busy.output = {std::string("umount: ") + kPoint + " busy"};
    // No number of runs is set on this fault, so it is taken away through its id before the second
    // variant is added.
    const std::string id = testbed::add_fault(busy);
    EXPECT_EQ(unmount_filesystem(kPoint, "nowandboot", nullptr, &log), RK_MSG_UNMOUNT_FAILED);
    EXPECT_EQ(logged(log), (std::vector<Logged>{{RK_MSG_UNMOUNT_FAILED,
                                                 "unmount_filesystem",
                                                 {RK_UMOUNT_CMD, kPoint,
                                                  std::string("umount: ") + kPoint + " busy"}}}));
    EXPECT_EQ(testbed::read_file(RK_VFSTAB), with_line);
    // Silent, but exits non-zero: a failure all the same.
    testbed::remove_fault(id);
    // The same fault is used again without output and with status 2, which leaves the exit status
    // as the one sign of failure.
    busy.output.clear();
    busy.status = 2;
    testbed::add_fault(busy);
    log.entries.clear();
    EXPECT_EQ(unmount_filesystem(kPoint, nullptr, nullptr, &log), RK_MSG_UNMOUNT_FAILED);
    EXPECT_EQ(logged(log)[0].arguments[2], "exit status 2");
    EXPECT_EQ(testbed::read_file(RK_VFSTAB), with_line);
    testbed::clear_faults();

    // At boot only, a mount point without a line.
    log.entries.clear();
    testbed::clear_journal();
    // A removal that finds no line returns the same code as the mount whose table was locked. The
    // second log entry tells the causes apart: no match here, a lock there.
    EXPECT_EQ(unmount_filesystem("/mnt/other", "bootonly", nullptr, &log), RK_MSG_TABLE_ADD_FAILED);
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{
                  {RK_MSG_TABLE_UPDATE_FAILED, "unmount_filesystem", {"/mnt/other", RK_VFSTAB, ""}},
                  {RK_MSG_TABLE_NO_MATCH, "", {"/mnt/other", RK_VFSTAB}}}));
    // "bootonly" concerns the table alone, so umount is not run.
    EXPECT_TRUE(testbed::journal().empty());
}

// Blanks, tabs, newlines and "#" would break up or cut short a table line, and ";", "|" and "$("
// would be read by the shell. Such values must be turned down before the first command or write.
TEST_F(Mounts, ValuesThatWouldChangeTheTableOrTheCommandAreRefusedBeforeAnythingRuns) {
    struct field_case {
        int position;  // argument of mount_filesystem, from 0
        const char* name;
    };
    // The names are the ones the log entry must give for the refused argument.
    const field_case fields[] = {{0, "resource"}, {1, "fsckdev"},     {2, "mountpt"}, {3, "type"},
                                 {4, "fsckpass"}, {5, "mountatboot"}, {6, "options"}};
    const testbed::Tree before = testbed::tree_snapshot({"/export", "/etc", "/mnt"});
    // A leading "-" would be read as an option: "umount -a", mount's overlay flag "-O".
    const char* const hostile[] = {"a b",  "a\tb", "a\nb\tc\td", "a#b", "#a",
                                   "a;rm", "$(x)", "a|b",        "-a",  "-O"};
    // Tries each of the ten values in each of the seven fields, 70 calls in all.
    for (const field_case& f : fields) {
        for (const char* value : hostile) {
            SCOPED_TRACE(std::string(f.name) + " " + value);
            // The other six arguments stay valid, so the refusal can only come from the field
            // under test.
            std::string args[7] = {kDisk, kRawDisk, kPoint, "ufs", "2", "yes", "rw"};
            args[f.position] = value;
            rk_log l;
            EXPECT_EQ(mount_filesystem(args[0], args[1], args[2], args[3], args[4], args[5],
                                       args[6], nullptr, nullptr, &l),
                      RK_MSG_VALUE_REFUSED);
            EXPECT_EQ(
                logged(l),
                (std::vector<Logged>{{RK_MSG_VALUE_REFUSED, "mount_filesystem", {value, f.name}}}));
        }
    }
    for (const char* value : hostile) {
        SCOPED_TRACE(value);
        rk_log l;
        EXPECT_EQ(unmount_filesystem(value, nullptr, nullptr, &l), RK_MSG_VALUE_REFUSED);
        EXPECT_EQ(logged(l),
                  (std::vector<Logged>{
                      {RK_MSG_VALUE_REFUSED, "unmount_filesystem", {value, "mountpt"}}}));
    }
    // A relative table would be a file below the caller's working directory.
    for (const char* table : {"vfstab", "etc/vfstab", "./vfstab"}) {
        SCOPED_TRACE(table);
        rk_log l;
        // Both calls write to the same log, so the comparison below expects two entries in call
        // order.
        EXPECT_EQ(mount_filesystem(kDisk, kRawDisk, kPoint, nullptr, nullptr, nullptr, nullptr,
                                   "bootonly", table, &l),
                  RK_MSG_VALUE_REFUSED);
        EXPECT_EQ(unmount_filesystem(kPoint, "bootonly", table, &l), RK_MSG_VALUE_REFUSED);
        EXPECT_EQ(logged(l), (std::vector<Logged>{
                                 {RK_MSG_VALUE_REFUSED, "mount_filesystem", {table, "table"}},
                                 {RK_MSG_VALUE_REFUSED, "unmount_filesystem", {table, "table"}}}));
    }
    rk_log l;
    EXPECT_EQ(mount_filesystem(kDisk, kRawDisk, kPoint, nullptr, nullptr, nullptr, nullptr,
                               "sometimes", nullptr, &l),
              RK_MSG_VALUE_REFUSED);
    // A lone "-" is how the table marks an empty field, so it counts as a missing value, like the
    // empty string below. "-a" in the loop above is refused instead.
    EXPECT_EQ(mount_filesystem("-", kRawDisk, kPoint, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &l),
              RK_MSG_PARAMETER_MISSING);
    EXPECT_EQ(mount_filesystem(kDisk, kRawDisk, "", nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &l),
              RK_MSG_PARAMETER_MISSING);
    EXPECT_EQ(unmount_filesystem("-", nullptr, nullptr, &l), RK_MSG_PARAMETER_MISSING);
    EXPECT_EQ(logged(l),
              (std::vector<Logged>{
                  {RK_MSG_VALUE_REFUSED, "mount_filesystem", {"sometimes", "takeeffect"}},
                  {RK_MSG_PARAMETER_MISSING, "mount_filesystem", {"resource"}},
                  {RK_MSG_PARAMETER_MISSING, "mount_filesystem", {"mountpt"}},
                  {RK_MSG_PARAMETER_MISSING, "unmount_filesystem", {"mountpt"}},
              }));
    // The journal has not been cleared since the setup, so this covers each call made in this
    // test.
    EXPECT_TRUE(testbed::journal().empty());
    // Compares the directories with the state before the first call, which covers more than the
    // text of the table.
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export", "/etc", "/mnt"})),
              lines{});
    EXPECT_FALSE(mounted(kPoint));
}

}  // namespace
}  // namespace rkoss
