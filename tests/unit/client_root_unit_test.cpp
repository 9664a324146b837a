// The directories of a clone area and the line filter of the share table, on temporary files.
#include <gtest/gtest.h>
#include <rkoss/client_root.h>
#include <rkoss/table_engine.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "unit/table_test_files.h"

namespace rkoss {
namespace {

using test::read_file;
using test::temp_dir;
using test::write_file;

// Uses lstat, so a symbolic link reports its own mode. A path that cannot be examined gives 0,
// which matches none of the modes expected below.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(MkdirChown, MakesTheModeDespiteTheUmaskAndKeepsWhatExists) {
    temp_dir dir;
    // A mask of 077 would cut a plain mkdir with 0775 down to 0700, so 0775 shows that the mode
    // was set past the mask. The mask belongs to the whole process and is put back right after the
    // call.
    const mode_t old_mask = ::umask(077);
    EXPECT_EQ(mkdir_chown(dir.path(), "/var", 0775, ::getuid(), ::getgid()), 0);
    ::umask(old_mask);
    EXPECT_EQ(mode_of(dir.path() + "/var"), 0775u);

    // An existing directory counts as made and keeps its mode.
    ::chmod((dir.path() + "/var").c_str(), 0700);
    EXPECT_EQ(mkdir_chown(dir.path(), "/var", 0775, ::getuid(), ::getgid()), 0);
    EXPECT_EQ(mode_of(dir.path() + "/var"), 0700u);

    write_file(dir.path() + "/usr", "not a directory");
    EXPECT_EQ(mkdir_chown(dir.path(), "/usr", 0775, ::getuid(), ::getgid()), ENOTDIR);
    EXPECT_EQ(mkdir_chown(dir.path(), "/no/such/parent", 0775, ::getuid(), ::getgid()), ENOENT);
}

TEST(RemoveDbLines, DropsOnlyThePickedLinesAndKeepsTheRestByteForByte) {
    temp_dir dir;
    const std::string table = dir.file("dfstab");
    // The third entry spans two physical lines joined by a backslash. It has to go as a whole and
    // count once, so the removed count is 2 although three physical lines disappear.
    write_file(table,
               "# comment naming a here\n"
               "share -F nfs a\n"
               "share -F nfs \\\n  -o rw a\n"
               "share -F nfs ab\n"
               "last line without newline",
               0640);
    const auto names_a = [](std::string_view line) {
        return line.ends_with(" a") || line == "share -F nfs   -o rw a";
    };
    // Starts at -1 so that a count left unwritten would show.
    int removed = -1;
    EXPECT_EQ(remove_db_lines(table, names_a, &removed), 0);
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(read_file(table),
              "# comment naming a here\n"
              "share -F nfs ab\n"
              "last line without newline");
    EXPECT_EQ(mode_of(table), 0640u);

    // Nothing picked: the file is not rewritten at all.
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(table.c_str(), &before), 0);
    EXPECT_EQ(remove_db_lines(table, names_a, &removed), 0);
    EXPECT_EQ(removed, 0);
    ASSERT_EQ(::stat(table.c_str(), &after), 0);
    // Replacing the table with a new copy would give the path another inode number.
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A missing table gives a positive errno value, an empty filter a negative one.
    EXPECT_EQ(remove_db_lines(dir.file("missing"), names_a), ENOENT);
    EXPECT_EQ(remove_db_lines(table, {}), -EINVAL);
    EXPECT_EQ(test::list_dir(dir.path()).size(), 1u) << "no copy left beside the table";
}

}  // namespace
}  // namespace rkoss
