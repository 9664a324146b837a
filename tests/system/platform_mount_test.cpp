// The simulated server's mount and umount commands and the mount table they
// keep, and the file and package tools that work with mounted areas
// (mkfile, installf).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform_test_support.h"

using namespace platform_test;

namespace {

// Mount table lines split into their five tab-separated fields.
std::vector<std::vector<std::string>> mnttab() {
    // Fields are found by position, so an empty one is kept as an empty string and later columns
    // do not move.
    std::vector<std::vector<std::string>> rows;
    for (const auto& line : lines_of(read_file("/etc/mnttab"))) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        // The last field has no tab after it and is added here; without this a line with four tabs
        // would give four fields, not five.
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    return rows;
}

// The file-system type of a path as the platform tells it: the mount table
// entry with the longest mount point that holds the path.
std::string fstype_of(const std::string& path) {
    std::string best, type;
    for (const auto& row : mnttab()) {
        // at() throws on a row with fewer than two fields, so a malformed table ends the test
        // instead of reading past the row.
        const std::string& mp = row.at(1);
        // A prefix counts only when a slash follows it: /mnt/a holds /mnt/a/sub/file but not
        // /mnt/ab. The root needs a case of its own, since in "/mnt" the character after the
        // prefix "/" is "m".
        bool holds = path == mp || mp == "/" ||
                     (path.compare(0, mp.size(), mp) == 0 && path[mp.size()] == '/');
        // With >= the later of two rows for the same mount point wins, as the later mount covers
        // the earlier one. For /mnt/a/sub/file the root row first sets ufs, then the longer /mnt/a
        // row replaces it with nfs.
        if (holds && mp.size() >= best.size()) {
            best = mp;
            type = row.at(2);
        }
    }
    // Empty when no row holds the path.
    return type;
}

// Asks the kernel and not /etc/mnttab, so a test can tell a mount that took place from one that is
// merely recorded.
bool mounted_at(const std::string& mount_point) {
    for (const auto& line : lines_of(read_file("/proc/self/mountinfo"))) {
        std::vector<std::string> words;
        size_t start = 0;
        for (size_t sp; (sp = line.find(' ', start)) != std::string::npos; start = sp + 1)
            words.push_back(line.substr(start, sp - start));
        // The fifth word of a mountinfo line is the mount point. The loop drops the text after the
        // last blank, which does not matter for a word this early in the line.
        if (words.size() > 4 && words[4] == mount_point) return true;
    }
    return false;
}

// Every test gets a remote host with one export and the directories it mounts on, so a refused
// mount is not down to a missing /mnt/a or /mnt/b.
class MountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(must("/usr/local/sbin/platform-ctl remote mediahost /export/tembrel10 "
                       ">/dev/null"),
                  "");
        // The remote host's files live in a local directory; what is written here is later read
        // through the mount.
        write_file("/var/lib/testbed/remote/mediahost/export/tembrel10/.cdtoc", "PRODNAME=T\n");
        ASSERT_EQ(run("mkdir -p /mnt/a /mnt/b /export/data").status, 0);
    }
};

TEST_F(MountTest, StartsWithRootAsUfs) {
    auto rows = mnttab();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].size(), 5u);
    EXPECT_EQ(rows[0][1], "/");
    EXPECT_EQ(rows[0][2], "ufs");
    // Neither this path nor /tmp/x has to exist, as fstype_of() compares the text of the path with
    // the table.
    EXPECT_EQ(fstype_of("/export/root/client1"), "ufs");
    EXPECT_EQ(fstype_of("/tmp/x"), "tmpfs");
}

TEST_F(MountTest, RemoteExportIsMountedReadOnlyAndRecorded) {
    EXPECT_EQ(must("/usr/sbin/mount -F nfs -o ro mediahost:/export/tembrel10 /mnt/a"), "");
    EXPECT_TRUE(mounted_at("/mnt/a"));
    EXPECT_EQ(read_file("/mnt/a/.cdtoc"), "PRODNAME=T\n");
    // Trying to write shows that the mount itself is read-only and not just listed that way.
    EXPECT_NE(::mkdir("/mnt/a/new", 0755), 0);
    EXPECT_EQ(errno, EROFS);

    auto rows = mnttab();
    ASSERT_EQ(rows.back().size(), 5u);
    EXPECT_EQ(rows.back()[0], "mediahost:/export/tembrel10");
    EXPECT_EQ(rows.back()[1], "/mnt/a");
    EXPECT_EQ(rows.back()[2], "nfs");
    // rfind() with position 0 matches at the start only: the options must begin with "ro," and may
    // go on after it.
    EXPECT_EQ(rows.back()[3].rfind("ro,", 0), 0u) << rows.back()[3];
    EXPECT_EQ(fstype_of("/mnt/a/sub/file"), "nfs");

    EXPECT_EQ(must("/usr/sbin/umount /mnt/a"), "");
    EXPECT_FALSE(mounted_at("/mnt/a"));
    // With the nfs row gone, the root row is again the longest one that holds the path.
    EXPECT_EQ(fstype_of("/mnt/a"), "ufs");
}

TEST_F(MountTest, ThisServersOwnShareCanBeMounted) {
    write_file("/export/data/f", "data\n");
    // The directory exists but is not shared yet, so the refusal comes from the missing share. The
    // same source mounts once share has run.
    Result refused = run("/usr/sbin/mount -F nfs -o ro osserver:/export/data /mnt/a");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("Permission denied"), std::string::npos) << refused.output;
    ASSERT_EQ(must("/usr/sbin/share -F nfs -o ro /export/data"), "");
    // No read-only option is given here; the "ro," found in the table below has to come from the
    // share.
    EXPECT_EQ(must("/usr/sbin/mount -F nfs osserver:/export/data /mnt/a"), "");
    EXPECT_EQ(read_file("/mnt/a/f"), "data\n");
    EXPECT_EQ(mnttab().back()[3].rfind("ro,", 0), 0u) << "shared read-only, mounted read-only";
}

TEST_F(MountTest, FailedMountsPrintAReasonAndChangeNothing) {
    ASSERT_EQ(must("/usr/local/sbin/platform-ctl device /dev/dsk/c0t6d0s0 hsfs >/dev/null"), "");
    // Occupies /mnt/b for the command that tries to mount there again. The table is saved after
    // this step, so the comparisons include its row.
    ASSERT_EQ(must("/usr/sbin/mount -F nfs -o ro mediahost:/export/tembrel10 /mnt/b"), "");
    const std::string table = read_file("/etc/mnttab");
    // Each command has its own flaw, in order: unknown host, missing export, missing mount point,
    // occupied mount point, unknown option, no path after the host, a CD mounted for writing, a CD
    // taken as ufs, unknown device, unsupported type, and a loopback source that does not exist.
    const char* commands[] = {
        "/usr/sbin/mount -F nfs -o ro nosuchhost:/export/x /mnt/a",
        "/usr/sbin/mount -F nfs -o ro mediahost:/export/missing /mnt/a",
        "/usr/sbin/mount -F nfs -o ro mediahost:/export/tembrel10 /mnt/missing",
        "/usr/sbin/mount -F nfs -o ro mediahost:/export/tembrel10 /mnt/b",
        "/usr/sbin/mount -F nfs -o ro,frobnicate mediahost:/export/tembrel10 /mnt/a",
        "/usr/sbin/mount -F nfs -o ro mediahost /mnt/a",
        "/usr/sbin/mount -F hsfs -o rw /dev/dsk/c0t6d0s0 /mnt/a",
        "/usr/sbin/mount -F ufs -o ro /dev/dsk/c0t6d0s0 /mnt/a",
        "/usr/sbin/mount -F ufs -o rw /dev/dsk/c9t9d9s9 /mnt/a",
        "/usr/sbin/mount -F zfs tank /mnt/a",
        "/usr/sbin/mount -f lofs /export/nothing /mnt/a",
    };
    for (const char* command : commands) {
        Result r = run(command);
        EXPECT_NE(r.status, 0) << command;
        EXPECT_NE(r.output, "") << command;
        // Comparing the whole text also catches a row added for /mnt/b or /mnt/missing, which the
        // check of /mnt/a would not see.
        EXPECT_EQ(read_file("/etc/mnttab"), table) << command;
        EXPECT_FALSE(mounted_at("/mnt/a")) << command;
    }
}

TEST_F(MountTest, CdMountsReadOnlyAndRetryAsUfsFindsADisk) {
    ASSERT_EQ(must("/usr/local/sbin/platform-ctl device /dev/dsk/c0t6d0s0 hsfs >/dev/null"), "");
    ASSERT_EQ(must("/usr/local/sbin/platform-ctl device /dev/dsk/c0t1d0s0 ufs >/dev/null"), "");
    // The device's contents are kept in a directory under the testbed, so a file put there appears
    // on the mounted CD.
    write_file("/var/lib/testbed/devices/dev/dsk/c0t6d0s0/.cdtoc", "cd\n");

    EXPECT_EQ(must("/usr/sbin/mount -F hsfs -o ro /dev/dsk/c0t6d0s0 /mnt/a"), "");
    EXPECT_EQ(read_file("/mnt/a/.cdtoc"), "cd\n");
    EXPECT_EQ(fstype_of("/mnt/a"), "hsfs");
    EXPECT_NE(::mkdir("/mnt/a/x", 0755), 0);

    // What the library does when a CD mount fails: the same device as ufs.
    EXPECT_NE(run("/usr/sbin/mount -F hsfs -o ro /dev/dsk/c0t1d0s0 /mnt/b").output, "");
    EXPECT_EQ(must("/usr/sbin/mount -F ufs -o ro /dev/dsk/c0t1d0s0 /mnt/b"), "");
    EXPECT_EQ(fstype_of("/mnt/b"), "ufs");
    // The mount point is a free directory, so the refusal is due to the device, which is still
    // mounted on /mnt/b.
    Result again = run("/usr/sbin/mount -F ufs /dev/dsk/c0t1d0s0 /export/data");
    EXPECT_NE(again.status, 0) << "a disk is mounted once";
}

TEST_F(MountTest, SeparateFileSystemHasItsOwnDevice) {
    // An OS service whose window-system tree is a file system of its own.
    const std::string usr = "/export/exec/Tembrel_10_sparc.all/usr";
    ASSERT_EQ(run("mkdir -p " + usr + "/glarn").status, 0);
    ASSERT_EQ(must("/usr/local/sbin/platform-ctl device /dev/dsk/c0t2d0s5 ufs >/dev/null"), "");
    ASSERT_EQ(must("/usr/sbin/mount -F ufs /dev/dsk/c0t2d0s5 " + usr + "/glarn"), "");
    ASSERT_EQ(must("/usr/sbin/mount -F nfs mediahost:/export/tembrel10 /mnt/a"), "");
    struct stat u {
    }, g{}, m{};
    ASSERT_EQ(::stat(usr.c_str(), &u), 0);
    ASSERT_EQ(::stat((usr + "/glarn").c_str(), &g), 0);
    ASSERT_EQ(::stat("/mnt/a", &m), 0);
    // Both trees report ufs below, so the type cannot tell them apart; only the device numbers
    // show that glarn is a separate file system.
    EXPECT_NE(u.st_dev, g.st_dev);
    EXPECT_NE(u.st_dev, m.st_dev);
    EXPECT_NE(g.st_dev, m.st_dev);
    EXPECT_EQ(fstype_of(usr + "/glarn"), "ufs");
    EXPECT_EQ(fstype_of(usr), "ufs");
}

TEST_F(MountTest, LoopbackMountForThePackageDatabase) {
    // The clone area build records /usr in the clone's own package database.
    ASSERT_EQ(run("mkdir -p /export/clone/var/sadm/install /export/clone/usr").status, 0);
    struct stat before {};
    ASSERT_EQ(::stat("/usr", &before), 0);
    // The commands are joined by semicolons, so umount runs even when installf fails, and the
    // status checked is that of umount alone. The empty output and the contents file vouch for the
    // first two commands.
    Result r =
        run("mount -f lofs /export/clone/var/sadm/install /var/sadm/install; "
            "installf KELWcsr /usr d 0775 root sys; umount /var/sadm/install");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    // installf writes to /var/sadm/install as usual; the loopback mount over that directory sends
    // the record to the clone's file.
    EXPECT_EQ(read_file("/export/clone/var/sadm/install/contents"),
              "/usr d none 0775 root sys KELWcsr\n");
    EXPECT_FALSE(mounted_at("/var/sadm/install"));
    EXPECT_EQ(fstype_of("/var/sadm/install"), "ufs");
    struct stat after {};
    ASSERT_EQ(::stat("/usr", &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "an existing path keeps its attributes";
}

TEST_F(MountTest, SingleOperandTakesTheRestFromVfstab) {
    // The columns are special, device to check, mount point, type, check pass, mount at boot and
    // options. The unnamed stream is destroyed at the end of this statement, so the line is in the
    // file before mount reads it.
    std::ofstream(("/etc/vfstab"), std::ios::app)
        << "mediahost:/export/tembrel10\t-\t/mnt/a\tnfs\t-\tyes\tro\n";
    EXPECT_EQ(must("/usr/sbin/mount /mnt/a"), "");
    EXPECT_EQ(mnttab().back()[0], "mediahost:/export/tembrel10");
    EXPECT_EQ(fstype_of("/mnt/a"), "nfs");
    // /mnt/b has no line in vfstab, so the missing operands cannot be filled in.
    EXPECT_NE(run("/usr/sbin/mount /mnt/b").status, 0);
}

TEST_F(MountTest, UnmountRefusals) {
    ASSERT_EQ(must("/usr/sbin/mount -F nfs mediahost:/export/tembrel10 /mnt/a"), "");
    // This works because the export is mounted without ro here; the directory then carries a
    // second mount that keeps /mnt/a busy.
    ASSERT_EQ(run("mkdir -p /mnt/a/inner").status, 0);
    ASSERT_EQ(must("/usr/sbin/mount -F lofs /export/data /mnt/a/inner"), "");
    struct Case {
        const char* command;
        const char* message;
    } cases[] = {
        {"/usr/sbin/umount /mnt/a", "busy"},
        {"/usr/sbin/umount /mnt/b", "not mounted"},
        {"/usr/sbin/umount /", "busy"},
    };
    const std::string table = read_file("/etc/mnttab");
    for (const auto& c : cases) {
        Result r = run(c.command);
        EXPECT_NE(r.status, 0) << c.command;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.command << ": " << r.output;
        EXPECT_EQ(read_file("/etc/mnttab"), table) << c.command;
    }
    EXPECT_TRUE(mounted_at("/mnt/a"));
    // The inner mount has to go first, or the next command would be refused as busy like the first
    // case.
    EXPECT_EQ(must("/usr/sbin/umount /mnt/a/inner"), "");
    EXPECT_EQ(must("/usr/sbin/umount mediahost:/export/tembrel10"), "") << "by its special";
    EXPECT_FALSE(mounted_at("/mnt/a"));
}

TEST_F(MountTest, LinuxStyleCallsReachTheSystemMount) {
    // The option -t instead of -F marks the call as one for the system's mount. The kernel then
    // has the mount while /etc/mnttab has no row, so the root's ufs is still reported.
    EXPECT_EQ(must("/usr/sbin/mount -t tmpfs -o size=64k tmpfs /mnt/a"), "");
    EXPECT_TRUE(mounted_at("/mnt/a"));
    EXPECT_EQ(fstype_of("/mnt/a"), "ufs") << "not a mount of the platform";
    Result r = run("/usr/sbin/umount /mnt/a");
    EXPECT_EQ(r.status, 0);
    // Unmounting succeeds although there is no row to remove; the command just says so.
    EXPECT_NE(r.output.find("not in mnttab"), std::string::npos) << r.output;
    EXPECT_FALSE(mounted_at("/mnt/a"));
}

TEST(Mkfile, SizesUnitsAndMode) {
    ASSERT_EQ(run("mkdir -p /export").status, 0);
    struct Case {
        const char* size;
        off_t bytes;
    } cases[] = {{"100", 100}, {"3b", 1536}, {"10k", 10240}, {"2m", 2 * 1024 * 1024}, {"0k", 0}};
    for (const auto& c : cases) {
        std::string file = std::string("/export/swapfile_") + c.size;
        EXPECT_EQ(must(std::string("mkfile ") + c.size + " " + file), "");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_size, c.bytes) << c.size;
        // The mask drops the file type bits; what is left is the sticky bit plus read and write
        // for the owner.
        EXPECT_EQ(st.st_mode & 07777, 01600u) << c.size;
        // st_blocks counts units of 512 bytes whatever the file system's block size, so a file
        // with holes would come out below its length.
        EXPECT_GE(st.st_blocks * 512, c.bytes) << "allocated, not sparse";
    }
    EXPECT_EQ(read_file("/export/swapfile_100"), std::string(100, '\0'));
    EXPECT_EQ(must("mkfile -n 1m /export/sparse"), "");
    struct stat st {};
    ASSERT_EQ(::stat("/export/sparse", &st), 0);
    EXPECT_EQ(st.st_size, 1024 * 1024);
    // An unknown unit, a missing file name and an unknown option.
    for (const char* bad : {"mkfile 10q /export/x", "mkfile 10k", "mkfile -z 1k /export/x"})
        EXPECT_NE(run(bad).status, 0) << bad;
}

TEST(Mkfile, FullFileSystemFailsAndLeavesNoFile) {
    // Calls the system's mount directly for a file system of 256k, too small for the 1024k file
    // but large enough for the 64k one.
    ASSERT_EQ(run("mkdir -p /export/swap && /usr/bin/mount -t tmpfs -o size=256k tmpfs "
                  "/export/swap")
                  .status,
              0);
    Result r = run("mkfile 1024k /export/swap/client1");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("No space left"), std::string::npos) << r.output;
    // A partly written file must not stay, as it would go on filling the file system; the smaller
    // file is then made under the same name.
    EXPECT_FALSE(exists("/export/swap/client1"));
    EXPECT_EQ(must("mkfile 64k /export/swap/client1"), "");
}

TEST(Installf, RecordsPathsLinksAndFinalizes) {
    ASSERT_EQ(run("mkdir -p /export/r/var/sadm/install /export/r/opt/tool && "
                  "echo abc > /export/r/opt/tool/file")
                  .status,
              0);
    // The path is recorded relative to the root given with -R, while the directory is really made
    // below /export/r.
    EXPECT_EQ(must("installf -R /export/r KELWtool /opt/tool/new d 0750 root sys"), "");
    EXPECT_EQ(must("installf -R /export/r KELWtool /opt/tool/link=file s"), "");
    EXPECT_EQ(must("echo '/opt/tool/file f 0640 root root' | installf -R /export/r KELWtool -"),
              "");
    // A second package claims a recorded directory. Its name is added to the existing row, which
    // is why four calls leave three rows.
    EXPECT_EQ(must("installf -R /export/r KELWother /opt/tool/new d 0750 root sys"), "");

    auto contents = lines_of(read_file("/export/r/var/sadm/install/contents"));
    ASSERT_EQ(contents.size(), 3u);
    // Compared only as far as the size, which is 4 for "abc" and its newline; the rest of the row
    // is not pinned. The rows are ordered by path and not by the order of the calls.
    EXPECT_EQ(contents[0].rfind("/opt/tool/file f none 0640 root root 4 ", 0), 0u) << contents[0];
    EXPECT_EQ(contents[1], "/opt/tool/link=file s none KELWtool");
    EXPECT_EQ(contents[2], "/opt/tool/new d none 0750 root sys KELWtool KELWother");
    struct stat st {};
    ASSERT_EQ(::stat("/export/r/opt/tool/new", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(read_file("/export/r/opt/tool/link"), "abc\n");
    ASSERT_EQ(::stat("/export/r/opt/tool/file", &st), 0);
    EXPECT_NE(st.st_mode & 07777, 0640u) << "an existing file changes at finalize only";

    EXPECT_EQ(must("installf -f -R /export/r KELWtool"), "");
    ASSERT_EQ(::stat("/export/r/opt/tool/file", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // In order: a path that is not absolute, a mode with digits that are not octal, a file that
    // does not exist, an unknown user, and no path at all.
    for (const char* bad : {"installf -R /export/r KELWtool relative d 0755 root sys",
                            "installf -R /export/r KELWtool /opt/x d 0999 root sys",
                            "installf -R /export/r KELWtool /opt/missing f",
                            "installf -R /export/r KELWtool /opt/x d 0755 nosuchuser sys",
                            "installf -R /export/r KELWtool"}) {
        Result r = run(bad);
        EXPECT_NE(r.status, 0) << bad;
        EXPECT_NE(r.output, "") << bad;
    }
    // Counted again because a refused call must not leave a row behind.
    EXPECT_EQ(lines_of(read_file("/export/r/var/sadm/install/contents")).size(), 3u);
}

}  // namespace
