// The library's tree copy, on temporary trees: what lands in the target, what is never
// followed, filling an existing target, failures and progress.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <rkoss/tree_copy.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "unit/table_test_files.h"

namespace rkoss {
namespace {

using test::exists;
using test::read_file;
using test::temp_dir;
using test::write_file;

// mkdir takes the umask off the mode, so the chmod sets it exactly; a mode such as 0775 would
// otherwise usually arrive as 0755. A failed assertion in a helper like this one ends the helper
// but not the test.
void make_dir(const std::string& path, mode_t mode = 0755) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void set_times(const std::string& path, time_t atime, time_t mtime) {
    // The two nanosecond parts differ, so a copy that drops them, or swaps the two times, is
    // noticed.
    const struct timespec times[2] = {{atime, 123456789}, {mtime, 987654321}};
    // Sets the times of a link itself and not those of its target, which also makes it work for a
    // link that leads nowhere.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Looks at the entry itself and does not follow links. If the entry is missing the result stays
// all zero, so checks for a directory or a link on it are false.
struct stat status_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Everything a copy must keep of one entry, as text; and which entries share an inode.
struct tree_view {
    // Keyed by the path relative to the top, so that the views of two trees can be compared
    // directly.
    std::map<std::string, std::string> entries;
    // Groups hold names and not inode numbers, because a copy has other inodes: what must match is
    // which names belong together.
    std::set<std::set<std::string>> link_groups;
    bool operator==(const tree_view&) const = default;
};

// GoogleTest finds this function by the type's namespace and uses it when a comparison fails, so
// the message shows the entries as lines of text.
void PrintTo(const tree_view& v, std::ostream* out) {
    for (const auto& [path, d] : v.entries) *out << "\n  " << path << ": " << d;
    for (const auto& group : v.link_groups) {
        *out << "\n  linked:";
        for (const std::string& name : group) *out << " " << name;
    }
}

std::string describe(const std::string& path, const struct stat& st) {
    std::string d;
    const auto field = [&](const std::string& name, long long value) {
        d += name + "=" + std::to_string(value) + " ";
    };
    field("type", st.st_mode & S_IFMT);
    // Linux gives symbolic links no mode of their own that could be set, so it is left out for
    // them.
    if (!S_ISLNK(st.st_mode)) field("mode", st.st_mode & 07777);
    // The link count reveals a name outside the tree too, which the groups of names inside the
    // tree cannot show.
    field("links", static_cast<long long>(st.st_nlink));
    field("uid", st.st_uid);
    field("gid", st.st_gid);
    field("mtime", st.st_mtim.tv_sec);
    field("mtime_ns", st.st_mtim.tv_nsec);
    // Reading a file or link or listing a directory (for this view, or for a copy) may change
    // its access time: the tests look at those before anything reads them.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        field("atime", st.st_atim.tv_sec);
        field("atime_ns", st.st_atim.tv_nsec);
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) field("rdev", st.st_rdev);
    if (S_ISREG(st.st_mode)) {
        field("size", st.st_size);
        d += "content=" + read_file(path);
    }
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlink adds no terminating zero, so the string is built from the returned length; a
        // failure gives an empty target.
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        d += "target=" + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return d;
}

// All entries below top (the top itself as "."), taken before their contents are read.
tree_view view_of(const std::string& top) {
    // Works in three passes: collect the status of every entry, then describe them, which reads
    // files and links, and last group the names by inode. The status is taken first so that
    // reading cannot change what is recorded.
    tree_view v;
    // An inode number is unique only within one file system, so the device is part of the key.
    std::map<std::pair<dev_t, ino_t>, std::set<std::string>> inodes;
    std::vector<std::string> pending{"."};
    std::vector<std::pair<std::string, struct stat>> found;
    while (!pending.empty()) {
        const std::string rel = pending.back();
        pending.pop_back();
        const std::string path = rel == "." ? top : top + "/" + rel;
        const struct stat st = status_of(path);
        found.emplace_back(rel, st);
        // A link to a directory is no directory here, because the status is its own, so the walk
        // does not leave the tree. Directories stay out of the inode map, as they cannot have
        // further hard names.
        if (!S_ISDIR(st.st_mode)) {
            inodes[{st.st_dev, st.st_ino}].insert(rel);
            continue;
        }
        for (const std::string& name : test::list_dir(path))
            pending.push_back(rel == "." ? name : rel + "/" + name);
    }
    for (const auto& [rel, st] : found)
        v.entries[rel] = describe(rel == "." ? top : top + "/" + rel, st);
    // A file with a single name forms no group; it would only repeat the entry.
    for (const auto& [id, names] : inodes)
        if (names.size() > 1) v.link_groups.insert(names);
    return v;
}

int copy(const std::string& source, const std::string& target,
         rk_tree_copy_failure* failure = nullptr) {
    // Passes no observer; the progress test calls the library directly for that reason.
    return rk_copy_tree(source, target, nullptr, failure);
}

class TreeCopy : public testing::Test {
  protected:
    // Makes the source and the outside directory but not the target: a test that needs an existing
    // target makes its own, and in the others the copy has to create it.
    void SetUp() override {
        source_ = dir_.path() + "/source";
        target_ = dir_.path() + "/target";
        outside_ = dir_.path() + "/outside";
        make_dir(source_);
        make_dir(outside_);
        write_file(outside_ + "/secret", "outside the tree\n", 0600);
    }

    // Removed with all its contents after each test, so every test starts with fresh trees.
    temp_dir dir_;
    std::string source_, target_, outside_;
};

TEST_F(TreeCopy, KeepsContentsModesTimesAndLinksOfEveryEntry) {
    const std::string& s = source_;
    make_dir(s + "/etc", 0750);
    write_file(s + "/etc/passwd", "root:x:0:0::/:/sbin/sh\n", 0644);
    write_file(s + "/etc/shadow", "root:NP:::::::\n", 0400);
    write_file(s + "/empty", "", 0600);
    write_file(s + "/setid", "#!/bin/sh\n", 06755);
    make_dir(s + "/etc/default");
    write_file(s + "/etc/default/init", "TZ=US/Pacific\n", 0444);
    // A closed directory with a read-only file in it is still filled.
    make_dir(s + "/locked");
    // The file has to be written before the directory loses its write permission, or an
    // unprivileged run could not create it.
    write_file(s + "/locked/inside", "filled\n", 0444);
    ASSERT_EQ(::chmod((s + "/locked").c_str(), 0555), 0);
    // Three names of one file, in different directories; two names of a link.
    ASSERT_EQ(::link((s + "/etc/passwd").c_str(), (s + "/etc/default/passwd.hard").c_str()), 0);
    ASSERT_EQ(::link((s + "/etc/passwd").c_str(), (s + "/passwd.hard").c_str()), 0);
    ASSERT_EQ(::symlink("etc/passwd", (s + "/relative").c_str()), 0);
    // On Linux link() does not follow a symbolic link, so this gives the link itself a second name
    // and not the file it points to.
    ASSERT_EQ(::link((s + "/relative").c_str(), (s + "/relative.hard").c_str()), 0);
    ASSERT_EQ(::symlink("no/such/file", (s + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((s + "/etc/initpipe").c_str(), 0620), 0);
    // Makes a socket's entry in the file system without any process listening on it.
    ASSERT_EQ(::mknod((s + "/socket").c_str(), S_IFSOCK | 0755, 0), 0);
    // Big enough for more than one piece of the fallback buffer, odd-sized.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The second term shifts the pattern by one in each 4 KiB block. With i * 7 alone the values
    // repeat every 256 bytes, so all blocks would be alike and a block copied to the wrong place
    // would not show.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    write_file(s + "/etc/big", big, 0644);
    time_t t = 1000000000;
    std::map<std::string, struct timespec> atimes;
    // The empty name at the end is the source directory itself. Each file with several names is
    // listed once, since its names share one set of times.
    for (const char* rel : {"/etc/passwd", "/etc/shadow", "/empty", "/setid", "/etc/default/init",
                            "/locked/inside", "/relative", "/dangling", "/etc/initpipe", "/socket",
                            "/etc/big", "/etc/default", "/locked", "/etc", ""}) {
        t += 3600;
        // Each entry gets its own hour, so mixed-up times show. The modification time lies 400
        // days after the access time; on a file system mounted with relatime, that makes the next
        // read update the access time.
        set_times(s + rel, t, t + 86400 * 400);
        // Read back from the file system and not taken from t, because the file system may store
        // times less finely than they were given.
        atimes[rel] = status_of(s + rel).st_atim;
    }
    ASSERT_EQ(copy(s, target_), 0);
    // Access times as they were before the copy read the files and directories.
    for (const auto& [rel, atime] : atimes) {
        // These checks come before view_of, which reads files and lists directories and may itself
        // change access times.
        const struct timespec copied = status_of(target_ + rel).st_atim;
        EXPECT_EQ(copied.tv_sec, atime.tv_sec) << rel;
        EXPECT_EQ(copied.tv_nsec, atime.tv_nsec) << rel;
    }
    const tree_view before = view_of(s);
    // The three names of etc/passwd form one group and the two names of the link relative the
    // other.
    EXPECT_EQ(before.link_groups.size(), 2u);
    // Each hard name counts as an entry of its own, and so does the top directory, listed as a
    // dot.
    EXPECT_EQ(before.entries.size(), 18u);
}

// Without the privilege that ignores modes, a closed directory and a read-only file can only
// be filled when their modes are set after their contents.
TEST_F(TreeCopy, FillsReadOnlyEntriesWithoutPrivileges) {
    const std::string& s = source_;
    make_dir(s + "/closed");
    write_file(s + "/closed/file", "read-only contents\n", 0444);
    make_dir(s + "/closed/inner");
    write_file(s + "/closed/inner/secret", "owner only, read only\n", 0400);
    // Closed from the inside out and after the files are written, so that making the source also
    // works without privileges.
    ASSERT_EQ(::chmod((s + "/closed/inner").c_str(), 0500), 0);
    ASSERT_EQ(::chmod((s + "/closed").c_str(), 0555), 0);
    const uid_t nobody = 65534;
    // Runs in a child process, because giving up root cannot be undone. Started without root, it
    // skips the change of user and copies as it is.
    const auto as_nobody = [&] {
        if (::geteuid() == 0) {
            // The temporary directory itself is in the list because the target is created in it
            // and its mode admits only the owner.
            for (const std::string& p : {dir_.path(), s, s + "/closed", s + "/closed/file",
                                         s + "/closed/inner", s + "/closed/inner/secret"})
                if (::chown(p.c_str(), nobody, nobody) != 0) return -1;
            // The order matters: changing groups needs root, which setuid gives up, so the user id
            // goes last.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                return -1;
        }
        return rk_copy_tree(s, target_);
    };
    // The child's result is the errno of the copy, or -1 if the change of user failed. A copy that
    // hangs gives no value and fails the comparison as well.
    EXPECT_EQ(test::run_bounded(as_nobody), std::optional<int>(0));
    EXPECT_EQ(read_file(target_ + "/closed/file"), "read-only contents\n");
    EXPECT_EQ(read_file(target_ + "/closed/inner/secret"), "owner only, read only\n");
    EXPECT_EQ(status_of(target_ + "/closed").st_mode & 07777, 0555u);
    EXPECT_EQ(status_of(target_ + "/closed/inner").st_mode & 07777, 0500u);
    EXPECT_EQ(status_of(target_ + "/closed/inner/secret").st_mode & 07777, 0400u);
}

TEST_F(TreeCopy, OwnersAndDevicesAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "owners and devices need root";
    const std::string& s = source_;
    make_dir(s + "/dev");
    ASSERT_EQ(::mknod((s + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod((s + "/dev/disk").c_str(), S_IFBLK | 0640, makedev(7, 200)), 0);
    // The umask may have cut the mode given to mknod, so it is set again.
    ASSERT_EQ(::chmod((s + "/dev/null").c_str(), 0666), 0);
    write_file(s + "/owned", "x", 04750);
    ASSERT_EQ(::chown((s + "/owned").c_str(), 1234, 5678), 0);
    // A change of owner clears set-id bits: the copy's mode must still have them.
    ASSERT_EQ(::chmod((s + "/owned").c_str(), 04750), 0);
    ASSERT_EQ(::symlink("owned", (s + "/link").c_str()), 0);
    // lchown changes the owner of the link itself; chown would change the file it points to.
    ASSERT_EQ(::lchown((s + "/link").c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chown((s + "/dev/disk").c_str(), 0, 6), 0);
    ASSERT_EQ(::chown((s + "/dev").c_str(), 3, 3), 0);
    ASSERT_EQ(::chown(s.c_str(), 0, 3), 0);
    const tree_view before = view_of(s);
    ASSERT_EQ(copy(s, target_), 0);
    // Covers owners, modes, device numbers and modification times in one comparison. The two
    // checks below name the most delicate values again, so a mistake in the view alone could not
    // hide them.
    EXPECT_EQ(view_of(target_), before);
    EXPECT_EQ(status_of(target_ + "/link").st_uid, 4321u);
    EXPECT_EQ(status_of(target_ + "/owned").st_mode & 07777, 04750u);
}

TEST_F(TreeCopy, HolesStayHoles) {
    const std::string& s = source_;
    // Sizes are in bytes: 8 << 20 is 8 MiB. The last file is 4 MiB and 4096 bytes long with its
    // block at 4 MiB, so it ends in data, while the others but hole-between hold a hole at their
    // very end or nothing else.
    struct sparse {
        const char* name;
        off_t size;
        std::vector<off_t> data_at;  // a 4 KiB block of data at each
    } files[] = {
        {"only-hole", 8 << 20, {}},
        {"hole-between", 8 << 20, {0, 6 << 20}},
        {"hole-at-the-end", 8 << 20, {1 << 20}},
        {"hole-at-the-start", (4 << 20) + 4096, {4 << 20}},
    };
    std::map<std::string, std::string> contents;
    for (const sparse& f : files) {
        const std::string path = s + "/" + f.name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // The block is filled with the sixth letter of the name, such as b for hole-between. It
        // must not be zero, or the data could not be told from a hole when read back.
        const std::string block(4096, f.name[5]);
        // Writing beyond the current end leaves a hole in between where the file system supports
        // it.
        for (off_t at : f.data_at) ASSERT_EQ(::pwrite(fd, block.data(), block.size(), at), 4096);
        // Extends the file with a hole after the last block; for only-hole this alone gives it its
        // size.
        ASSERT_EQ(::ftruncate(fd, f.size), 0);
        ::close(fd);
        contents[f.name] = read_file(path);
    }
    ASSERT_EQ(copy(s, target_), 0);
    for (const sparse& f : files) {
        SCOPED_TRACE(f.name);
        const struct stat from = status_of(s + "/" + f.name);
        const struct stat to = status_of(target_ + "/" + f.name);
        // st_blocks counts units of 512 bytes. A full file of 8 MiB has 16384, one with two 4 KiB
        // blocks about 16. If the source already takes its full size, there is nothing here for
        // the copy to keep.
        if (from.st_blocks >= from.st_size / 512) GTEST_SKIP() << "no holes in this file system";
        EXPECT_EQ(to.st_size, f.size);
        // The contents alone cannot show a lost hole, since it reads as zeros either way; the
        // space used can.
        EXPECT_LE(to.st_blocks, from.st_blocks);
        EXPECT_EQ(read_file(target_ + "/" + f.name), contents[f.name]);
    }
}

// Between file systems of different kinds the kernel copy is refused and the buffer copies.
TEST_F(TreeCopy, CopiesBetweenFileSystemsThroughTheBuffer) {
    char name[] = "/dev/shm/rkoss-tree-XXXXXX";
    if (!::mkdtemp(name)) GTEST_SKIP() << "no /dev/shm";
    const std::string shm = name;
    std::string data(5 * 1024 * 1024 + 3, '\0');
    // The period of 251 does not divide any power of two, so pieces of a buffer that are swapped
    // or repeated change the contents.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    write_file(shm + "/file", data, 0640);
    write_file(shm + "/small", "small\n", 0600);
    const tree_view before = view_of(shm);
    // The result and both views are kept and the tree in /dev/shm is removed before anything is
    // asserted. The fixture cleans up only its own directory, and a failed assertion would end the
    // test early.
    const int result = copy(shm, target_);
    const tree_view after = view_of(target_);
    std::filesystem::remove_all(shm);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(after, before);
}

// Links lead nowhere during the copy: not out of the source, not out of the target.
TEST_F(TreeCopy, NeverFollowsALinkInTheSourceOrTheTarget) {
    const std::string& s = source_;
    const tree_view outside = view_of(outside_);
    ASSERT_EQ(::symlink((outside_ + "/secret").c_str(), (s + "/absolute").c_str()), 0);
    // Seen from the source, this relative link leads to the outside directory next to it.
    ASSERT_EQ(::symlink("../outside", (s + "/up").c_str()), 0);
    make_dir(s + "/etc");
    write_file(s + "/etc/motd", "inside\n");
    write_file(s + "/passwd", "new\n", 0644);
    // The target has links in the places the copy fills: a link where a directory goes, and a
    // second name of an outside file where a file goes.
    make_dir(target_);
    // If the copy went through this link, motd would appear in the outside directory.
    ASSERT_EQ(::symlink(outside_.c_str(), (target_ + "/etc").c_str()), 0);
    // Opening this name for writing would overwrite the outside secret, as both names are one
    // file. The copy has to replace the name and not write into the file.
    ASSERT_EQ(::link((outside_ + "/secret").c_str(), (target_ + "/passwd").c_str()), 0);
    ASSERT_EQ(::symlink((outside_ + "/secret").c_str(), (target_ + "/up").c_str()), 0);
    const tree_view after_links = view_of(outside_);

    ASSERT_EQ(copy(s, target_), 0);
    EXPECT_EQ(view_of(target_), view_of(s));
    EXPECT_TRUE(S_ISLNK(status_of(target_ + "/absolute").st_mode));
    // The link that stood here has given way to a real directory, which holds the copied motd.
    EXPECT_TRUE(S_ISDIR(status_of(target_ + "/etc").st_mode));
    EXPECT_EQ(read_file(outside_ + "/secret"), "outside the tree\n");
    // The outside file lost only the second name the target had given it.
    tree_view now = view_of(outside_);
    // The secret's description includes its link count, contents, mode and modification time, so
    // equality means that it is back to one name and otherwise unchanged.
    EXPECT_EQ(now.entries, outside.entries);
    EXPECT_NE(after_links.entries, outside.entries);  // the view sees the extra name
}

TEST_F(TreeCopy, FillsAnExistingTarget) {
    const std::string& s = source_;
    make_dir(s + "/var", 0755);
    write_file(s + "/var/new", "new\n");
    write_file(s + "/replaced", "from the source\n", 0644);
    write_file(s + "/was-a-directory", "a file now\n");
    make_dir(s + "/was-a-file");
    // This mode and the one of var differ from the source's 0755, so the checks at the end show
    // that the copy changes modes of directories it did not make.
    make_dir(target_, 0700);
    make_dir(target_ + "/var", 0775);
    write_file(target_ + "/var/kept", "kept\n");
    // Without root this file cannot be opened for writing, so the copy has to get past its mode in
    // some other way.
    write_file(target_ + "/replaced", "old, read-only\n", 0444);
    // An empty directory may be removed to make room for the file; the one with contents further
    // down may not.
    make_dir(target_ + "/was-a-directory");
    write_file(target_ + "/was-a-file", "old\n");
    ASSERT_EQ(copy(s, target_), 0);
    // The copy adds to a directory that exists already and does not delete what the source lacks.
    EXPECT_EQ(read_file(target_ + "/var/kept"), "kept\n");
    EXPECT_EQ(read_file(target_ + "/var/new"), "new\n");
    EXPECT_EQ(read_file(target_ + "/replaced"), "from the source\n");
    EXPECT_EQ(status_of(target_ + "/replaced").st_mode & 07777, 0644u);
    EXPECT_EQ(read_file(target_ + "/was-a-directory"), "a file now\n");
    EXPECT_TRUE(S_ISDIR(status_of(target_ + "/was-a-file").st_mode));
    // Directories take the source's mode, the top too.
    EXPECT_EQ(status_of(target_ + "/var").st_mode & 07777, 0755u);
    EXPECT_EQ(status_of(target_).st_mode & 07777, 0755u);

    // A directory with contents in the place of a file stays, and the copy stops there.
    write_file(s + "/busy", "file\n");
    make_dir(target_ + "/busy");
    write_file(target_ + "/busy/content", "stays\n");
    rk_tree_copy_failure failure;
    // The second copy runs over the result of the first. The failure names the entry in the
    // target, not the file in the source that was to replace it.
    EXPECT_EQ(copy(s, target_, &failure), ENOTEMPTY);
    EXPECT_EQ(failure.operation, "remove");
    EXPECT_EQ(failure.path, target_ + "/busy");
    EXPECT_EQ(read_file(target_ + "/busy/content"), "stays\n");
}

TEST_F(TreeCopy, MakesTheTargetWithItsParents) {
    write_file(source_ + "/file", "x\n");
    const std::string deep = dir_.path() + "/a/b/root";
    // None of the three directories a, b and root exists yet, and the slash at the end must not
    // matter.
    ASSERT_EQ(copy(source_, deep + "/"), 0);
    EXPECT_EQ(read_file(deep + "/file"), "x\n");
    EXPECT_TRUE(S_ISDIR(status_of(dir_.path() + "/a/b").st_mode));
}

// A target inside the source is not copied into itself; the source as target is refused.
TEST_F(TreeCopy, TargetInsideTheSource) {
    write_file(source_ + "/file", "x\n");
    make_dir(source_ + "/roots");
    const std::string inside = source_ + "/roots/client";
    ASSERT_EQ(copy(source_, inside), 0);
    EXPECT_EQ(read_file(inside + "/file"), "x\n");
    EXPECT_TRUE(exists(inside + "/roots"));
    // The target appears in its own parent's listing during the copy. Copying it as well would
    // nest roots/client inside itself again and again, so the copy has roots but leaves out
    // client.
    EXPECT_FALSE(exists(inside + "/roots/client"));

    rk_tree_copy_failure failure;
    // The text of this path differs from that of the source although it is the same directory, so
    // comparing the two strings would not be enough.
    EXPECT_EQ(copy(source_, source_ + "/.", &failure), EINVAL);
    EXPECT_EQ(read_file(source_ + "/file"), "x\n");
}

TEST_F(TreeCopy, FailuresSayWhatFailedAndWhere) {
    write_file(dir_.path() + "/plain", "not a directory\n");
    // Each case gives the expected errno along with the step and path that the failure must name.
    // For a target below a plain file that path is the file itself, and not the full target.
    const struct {
        const char* what;
        std::string source, target;
        int error;
        const char* operation;
        std::string path;
    } cases[] = {
        {"missing source", dir_.path() + "/missing", target_, ENOENT, "open",
         dir_.path() + "/missing"},
        {"source is a file", dir_.path() + "/plain", target_, ENOTDIR, "open",
         dir_.path() + "/plain"},
        {"target below a file", source_, dir_.path() + "/plain/root", ENOTDIR, "open",
         dir_.path() + "/plain"},
        {"relative source", "source", target_, EINVAL, "copy", target_},
        {"relative target", source_, "target", EINVAL, "copy", "target"},
        {"the server's root", source_, "//", EINVAL, "copy", "//"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rk_tree_copy_failure failure;
        EXPECT_EQ(copy(c.source, c.target, &failure), c.error);
        // The returned error and the one in the failure record must agree, so a caller may use
        // either.
        EXPECT_EQ(failure.operation, c.operation);
        EXPECT_EQ(failure.path, c.path);
        EXPECT_EQ(failure.error, c.error);
        // Nothing is made for a copy that cannot start.
        EXPECT_FALSE(exists(target_));
    }
    EXPECT_EQ(rk_tree_copy_failure_text({"write", "/export/root/c/etc/passwd", ENOSPC}),
              "write /export/root/c/etc/passwd: No space left on device");
}

TEST_F(TreeCopy, TellsProgressNowAndThenAndAtTheEnd) {
    // 2500 entries and 64 MiB and a little more.
    for (int d = 0; d < 5; ++d) {
        const std::string sub = source_ + "/d" + std::to_string(d);
        make_dir(sub);
        // Five directories with 499 files each make 2500 entries, and the large file is number
        // 2501. The final count below shows that the top directory is not counted.
        for (int f = 0; f < 499; ++f) write_file(sub + "/f" + std::to_string(f), "12345");
    }
    write_file(source_ + "/large", std::string((64u << 20) + 10, 'x'));
    std::vector<rk_tree_copy_counts> told;
    const rk_tree_copy_observer observer = [&](const rk_tree_copy_counts& c) { told.push_back(c); };
    ASSERT_EQ(rk_copy_tree(source_, target_, &observer), 0);
    ASSERT_GE(told.size(), 3u);
    // The small files hold 12475 bytes and the large one 67108874, together 67121349.
    const std::uint64_t bytes = 5 * 499 * 5 + (64u << 20) + 10;
    EXPECT_EQ(told.back().entries, 2501u);
    EXPECT_EQ(told.back().bytes, bytes);
    // Each report but the last is due, and no more than 1000 entries go untold.
    int by_entries = 0, by_bytes = 0;
    rk_tree_copy_counts last;
    for (std::size_t i = 0; i < told.size(); ++i) {
        // The counts are unsigned: if a report gave fewer entries than the one before, the
        // difference would wrap to a huge number and fail the check below. The bytes have a check
        // of their own for this.
        const std::uint64_t entries = told[i].entries - last.entries;
        const std::uint64_t copied = told[i].bytes - last.bytes;
        EXPECT_LE(entries, RK_TREE_COPY_REPORT_ENTRIES) << i;
        EXPECT_GE(told[i].bytes, last.bytes) << i;
        // The last report is exempt, because it comes at the end of the copy however little has
        // happened since the one before.
        if (i + 1 < told.size()) {
            EXPECT_TRUE(entries == RK_TREE_COPY_REPORT_ENTRIES ||
                        copied >= RK_TREE_COPY_REPORT_BYTES)
                << i;
        }
        by_entries += entries == RK_TREE_COPY_REPORT_ENTRIES;
        by_bytes += copied >= RK_TREE_COPY_REPORT_BYTES;
        last = told[i];
    }
    EXPECT_GE(by_entries, 1);
    // All small files together have far too few bytes to cause such a report, so the single one
    // must come from the large file.
    EXPECT_EQ(by_bytes, 1);
}

}  // namespace
}  // namespace rkoss
