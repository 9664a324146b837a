/*
 * Checks the helpers that set up a client host: editing host and mount tables, looking up names
 * and addresses, making directories and links, copying files and formatting strings. The table
 * tests write a file in a temporary directory, call the helper and compare the whole content, so
 * rows that must stay untouched are checked along with the changed one. Return conventions differ
 * between helpers. Most give 0 for success, but the client type lookup gives 1 for a known type,
 * and the formatter gives a length.
 */
#include <gtest/gtest.h>
#include <rkoss/host_mount.h>
#include <rkoss/table_engine.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "unit/table_test_files.h"

namespace rkoss {
namespace {

using test::exists;
using test::list_dir;
using test::read_file;
using test::temp_dir;
using test::write_file;

struct hosts_case {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique in the suite.
    const char* name;
    std::string initial;
    const char* address;
    const char* host;
    std::vector<std::string> aliases;
    int result;
    // Compared after failures too: a refused call must leave the initial content as it was.
    std::string expected;
};

class SetHostsCases : public testing::TestWithParam<hosts_case> {};

TEST_P(SetHostsCases, Content) {
    const hosts_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("hosts");
    write_file(path, c.initial);
    EXPECT_EQ(set_hosts(path, c.address, c.host, c.aliases), c.result);
    EXPECT_EQ(read_file(path), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    HostMount, SetHostsCases,
    testing::Values(
        hosts_case{"replaced_in_place_aliases_without_host",
                   "127.0.0.1\tlocalhost\n192.0.2.5 old oldalias # gone\n10.0.0.1 other\n",
                   "192.0.2.5",
                   "client1",
                   {"client1", "loghost"},
                   0,
                   "127.0.0.1\tlocalhost\n192.0.2.5\tclient1\tloghost\n10.0.0.1 other\n"},
        hosts_case{"no_aliases_two_fields", "", "192.0.2.6", "c2", {}, 0, "192.0.2.6\tc2\n"},
        hosts_case{"only_the_host_as_alias_ends_with_tab",
                   "",
                   "192.0.2.7",
                   "c3",
                   {"c3"},
                   0,
                   "192.0.2.7\tc3\t\n"},
        hosts_case{"aliases_joined_by_blanks",
                   "",
                   "192.0.2.8",
                   "c4",
                   {"a", "c4", "b"},
                   0,
                   "192.0.2.8\tc4\ta b\n"},
        hosts_case{"same_host_other_address_untouched",
                   "192.0.2.1\tc5\n",
                   "192.0.2.9",
                   "c5",
                   {},
                   0,
                   "192.0.2.1\tc5\n192.0.2.9\tc5\n"},
        hosts_case{"address_compared_exactly",
                   "192.0.2.10 a\n",
                   "192.0.2.1",
                   "b",
                   {},
                   0,
                   "192.0.2.10 a\n192.0.2.1\tb\n"},
        hosts_case{"no_address_no_row", "x\n", "", "c6", {}, -1, "x\n"}),
    [](const auto& info) { return info.param.name; });

TEST(HostMount, MountRowsKeyedOnTheDevice) {
    temp_dir dir;
    const std::string path = dir.file("vfstab");
    write_file(path, "#device\tto fsck\tmount\n/proc\t-\t/proc\tproc\t-\tno\t-\n");
    // The device is changed in place: the host before the colon is lowered, while the path after
    // it keeps its case.
    std::string device = "Server1:/export/root/c1";
    EXPECT_EQ(mntadd(path, &device, nullptr, "/", "nfs", nullptr, "-", "rw"), 0);
    EXPECT_EQ(device, "server1:/export/root/c1");
    const std::string header = "#device\tto fsck\tmount\n/proc\t-\t/proc\tproc\t-\tno\t-\n";
    EXPECT_EQ(read_file(path), header + "server1:/export/root/c1\t-\t/\tnfs\t-\t-\trw\n");

    std::string again = "SERVER1:/export/root/c1";
    // The device is lowered before rows are compared, so this call replaces the row just written
    // instead of adding one. Empty fields are written as "-", as null ones are.
    EXPECT_EQ(mntadd(path, &again, "", "/", "nfs", "", "yes", "ro"), 0);
    EXPECT_EQ(read_file(path), header + "server1:/export/root/c1\t-\t/\tnfs\t-\tyes\tro\n");

    // Only the path's case differs, and that makes it another device: a second row is added and
    // the first stays.
    std::string other_case = "server1:/export/root/C1";
    EXPECT_EQ(mntadd(path, &other_case, nullptr, "/", "nfs", nullptr, "-", "rw"), 0);
    EXPECT_EQ(read_file(path), header + "server1:/export/root/c1\t-\t/\tnfs\t-\tyes\tro\n" +
                                   "server1:/export/root/C1\t-\t/\tnfs\t-\t-\trw\n");

    std::string local = "/dev/DSK/c0t0d0s1";  // no host part: nothing is lowered
    EXPECT_EQ(mntadd(path, &local, nullptr, nullptr, "swap", nullptr, "no", nullptr), 0);
    EXPECT_EQ(local, "/dev/DSK/c0t0d0s1");

    const std::string old = dir.file("vfstab4x");
    std::string dev = "Host:/usr";
    // The file does not exist yet and is created. Its rows have six fields, one fewer than above,
    // with nothing between the device and the mount point.
    EXPECT_EQ(mntadd4x(old, &dev, "/usr", "nfs", nullptr, "", "ro"), 0);
    EXPECT_EQ(read_file(old), "host:/usr\t/usr\tnfs\t-\t-\tro\n");
}

TEST(HostMount, ClientTypeNumbers) {
    struct {
        const char* text;
        int result, number;
    } cases[] = {{"DISKLESS", 1, 1},  {"DATALESS", 1, 2}, {"DISKFULL", 1, 3}, {"AC", 1, 4},
                 {"OS_SERVER", 1, 5}, {"QUORLET", 1, 6},  {"UNKNOWN", 1, 99}, {"diskless", 0, -7},
                 {"", 0, -7},         {"AC ", 0, -7}};
    for (const auto& c : cases) {
        // No client type has the number -7, so finding it afterwards proves that a failed lookup
        // left the output alone. Names match exactly: lower case or a trailing blank is enough to
        // miss.
        int number = -7;
        EXPECT_EQ(get_client_index(c.text, &number), c.result) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
    }
    EXPECT_EQ(get_client_index(nullptr, nullptr), 0);
}

TEST(HostMount, LookupsThroughTheResolver) {
    std::string address = "untouched";
    EXPECT_EQ(get_ip_address("localhost", &address), 0);
    EXPECT_EQ(address, "127.0.0.1");
    address = "untouched";
    // The .invalid domain is reserved and never resolves, so this lookup fails whatever the
    // network. The output keeps its old value.
    EXPECT_EQ(get_ip_address("no-such-host.invalid", &address), 1);
    EXPECT_EQ(address, "untouched");
    EXPECT_EQ(get_ip_address(nullptr, &address), 1);

    std::string host;
    EXPECT_EQ(get_host_from_ip_address("127.0.0.1", &host), 0);
    EXPECT_EQ(host, "localhost");
    // An address that parses but has no name fails with the same 1 as text that is no address.
    EXPECT_EQ(get_host_from_ip_address("0.0.0.0", &host), 1);
    EXPECT_EQ(get_host_from_ip_address("not an address", &host), 1);
    EXPECT_EQ(get_host_from_ip_address("127.0.0.1", nullptr), 1);
}

TEST(HostMount, DirectoryPaths) {
    temp_dir dir;
    // This mask alone would cut a new directory's 0755 down to 0700. Finding 02755 on each level
    // shows that the mode does not depend on the caller's mask.
    const mode_t old_mask = ::umask(077);
    const std::string deep = dir.path() + "/a/b/c";
    EXPECT_EQ(mkdir_path(deep), 0);
    for (const std::string& p : {dir.path() + "/a", dir.path() + "/a/b", deep}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 02755u) << p;
    }
    ::umask(old_mask);

    ASSERT_EQ(::chmod(deep.c_str(), 0700), 0);
    // An existing directory is reported as -3, with or without a trailing slash, so a caller that
    // merely needs the directory has to accept that value too.
    EXPECT_EQ(mkdir_path(deep), -3);
    EXPECT_EQ(mkdir_path(deep + "/"), -3);
    struct stat st {};
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);  // an existing directory is left alone

    write_file(dir.path() + "/file", "x");
    // A failed system call comes back as a positive errno value, apart from the negative codes
    // used for an existing directory and an empty path.
    EXPECT_EQ(mkdir_path(dir.path() + "/file/sub"), ENOTDIR);
    EXPECT_EQ(mkdir_path(""), -1);
    EXPECT_EQ(mkdir_path(dir.path() + "/x/y/"), 0);
    EXPECT_TRUE(exists(dir.path() + "/x/y"));
}

TEST(HostMount, SymbolicLinks) {
    temp_dir dir;
    // Neither boot nor sub exists yet, so the link's parent directories have to be made first.
    const std::string link = dir.path() + "/boot/sub/link";
    EXPECT_EQ(mklink("../target", link), 0);
    char buf[64] = {};
    // readlink writes no terminator. The zeroed buffer and the one byte held back keep the result
    // a valid string.
    ASSERT_GT(::readlink(link.c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "../target");

    EXPECT_EQ(mklink("/elsewhere", link), 0);  // an existing link stays as it is
    // Cleared so that text left by the first read cannot satisfy the second check.
    std::fill(std::begin(buf), std::end(buf), 0);
    ASSERT_GT(::readlink(link.c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "../target");

    const std::string file = dir.path() + "/plain";
    write_file(file, "data");
    // A plain file in the link's place is kept as well, and the result is still 0. Success
    // therefore does not promise that the path is a link to this target.
    EXPECT_EQ(mklink("/x", file), 0);
    EXPECT_EQ(read_file(file), "data");

    const std::string same = dir.path() + "/same";
    // A link to itself could never be followed, so none is made, and that counts as success.
    EXPECT_EQ(mklink(same, same), 0);
    EXPECT_FALSE(exists(same));

    // The parent cannot be made because one of its components is a regular file.
    EXPECT_EQ(mklink("/x", file + "/under/a/file"), -1);
}

TEST(HostMount, CopiesRefuseUnsafePathsAndRunNothing) {
    temp_dir dir;
    const std::string src = dir.path() + "/src";
    write_file(src, "content\n");
    // This file would appear only if a shell ran the text inside one of the paths below, so its
    // absence shows that nothing was executed.
    const std::string marker = dir.path() + "/ran";
    const std::string bad[] = {"relative/path", src + ";touch " + marker,
                               src + " x",      "$(touch " + marker + ")",
                               src + "|x",      ""};
    for (const std::string& b : bad) {
        // The destination is the first argument and the source the second. Each bad path is tried
        // in both places for files.
        EXPECT_EQ(copyfile(b, src), -1) << b;
        EXPECT_EQ(copyfile(dir.path() + "/d", b), -1) << b;
        EXPECT_EQ(copytree(b, src), -1) << b;
    }
    EXPECT_EQ(copyfile(nullptr, src), -1);
    EXPECT_FALSE(exists(marker));
    // A refused source must not leave a destination behind either.
    EXPECT_FALSE(exists(dir.path() + "/d"));
}

TEST(HostMount, CopiesMakeTheDestinationDirectory) {
    temp_dir dir;
    const std::string src = dir.path() + "/src";
    write_file(src, "content\n");
    const std::string dest = dir.path() + "/new/dir/copy";
    EXPECT_EQ(copyfile(dest, src), 0);
    EXPECT_EQ(read_file(dest), "content\n");
    // Only a value other than 0 is required for a missing source.
    EXPECT_NE(copyfile(dir.path() + "/x", dir.path() + "/missing"), 0);

    const std::string tree = dir.path() + "/from/tree";
    ASSERT_EQ(mkdir_path(tree + "/deep"), 0);
    write_file(tree + "/deep/f", "f\n");
    // Same last component: the tree lands in the destination's directory under its own name.
    ASSERT_EQ(mkdir_path(dir.path() + "/to"), 0);
    EXPECT_EQ(copytree(dir.path() + "/to/tree", tree), 0);
    EXPECT_EQ(read_file(dir.path() + "/to/tree/deep/f"), "f\n");
    // A nested tree would mean that the source had been copied into its destination instead of
    // becoming it.
    EXPECT_FALSE(exists(dir.path() + "/to/tree/tree"));
}

TEST(HostMount, FormattingIntoNewStrings) {
    std::optional<std::string> out;
    // The result is the length without the terminator: seven letters, the underscore and two
    // digits make 10.
    EXPECT_EQ(sprintf_alloc(&out, "%s_%s", "Tembrel", "10"), 10);
    EXPECT_EQ(out, "Tembrel_10");
    EXPECT_EQ(sprintf_alloc(&out, "%s/clone/%s/%s", "/export/root", "Tembrel_10", "kel4u"), 35);
    EXPECT_EQ(out, "/export/root/clone/Tembrel_10/kel4u");
    EXPECT_EQ(sprintf_alloc(&out, "%s", ""), 0);
    // An empty result is still a value, distinct from an optional that holds nothing.
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "");
    // Far longer than a typical fixed buffer. The two brackets bring the length to 100002, so
    // nothing was cut off.
    const std::string big(100000, 'z');
    EXPECT_EQ(sprintf_alloc(&out, "<%s>", big.c_str()), 100002);
    EXPECT_EQ(out->size(), 100002u);
    EXPECT_EQ(sprintf_alloc(&out, "%d-%.2f", -3, 1.5), 7);
    EXPECT_EQ(out, "-3-1.50");
}

}  // namespace
}  // namespace rkoss
