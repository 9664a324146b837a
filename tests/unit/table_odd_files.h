// Tables that are no regular file, for the tests of the routines that must refuse them.
#pragma once

#include <gtest/gtest.h>
#include <rkoss/table_engine.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "unit/table_test_files.h"

namespace rkoss::test {

// What stands where the table should be.
enum class odd_kind { fifo, link_to_fifo, null_device_link, zero_device, directory };

struct odd_table {
    std::string path;    // what the caller names
    std::string target;  // the end of its links
    mode_t type = 0;
};

// Makes the odd file; false when this kind cannot be made here (devices need privileges).
inline bool make_odd_table(const temp_dir& dir, odd_kind kind, odd_table* out) {
    out->path = dir.file("table");
    out->target = out->path;
    switch (kind) {
        case odd_kind::fifo:
            out->type = S_IFIFO;
            return ::mkfifo(out->path.c_str(), 0666) == 0;
        case odd_kind::link_to_fifo:
            out->target = dir.file("fifo");
            out->type = S_IFIFO;
            return ::mkfifo(out->target.c_str(), 0644) == 0 &&
                   ::symlink(out->target.c_str(), out->path.c_str()) == 0;
        case odd_kind::null_device_link:
            // A private null device rather than /dev/null itself, so that a fault cannot harm
            // the machine.
            out->target = dir.file("null");
            out->type = S_IFCHR;
            return ::mknod(out->target.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                   ::symlink(out->target.c_str(), out->path.c_str()) == 0;
        case odd_kind::zero_device:
            out->type = S_IFCHR;
            return ::mknod(out->path.c_str(), S_IFCHR | 0444, makedev(1, 5)) == 0;
        case odd_kind::directory:
            out->type = S_IFDIR;
            return ::mkdir(out->path.c_str(), 0755) == 0;
    }
    return false;
}

struct odd_operation {
    const char* name;
    std::function<int(const std::string& path)> run;
};

// One routine run on the odd table; its result.
// Every routine refuses at once, before the lock, and leaves the odd file and its directory
// as they were.
inline void expect_refused(const std::vector<odd_operation>& operations,
                           int refused = DB_NOT_REGULAR_FILE) {
    const odd_kind kinds[] = {odd_kind::fifo, odd_kind::link_to_fifo, odd_kind::null_device_link,
                              odd_kind::zero_device, odd_kind::directory};
    for (odd_kind kind : kinds) {
        for (const odd_operation& op : operations) {
            SCOPED_TRACE(std::string(op.name) + " on odd table kind " +
                         std::to_string(static_cast<int>(kind)));
            temp_dir dir;
            odd_table t;
            if (!make_odd_table(dir, kind, &t)) {
                ASSERT_NE(::geteuid(), 0u) << "cannot make the odd table";
                continue;  // devices need privileges
            }
            const std::vector<std::string> before = list_dir(dir.path());
            const std::optional<int> result = test::run_bounded([&] { return op.run(t.path); });
            ASSERT_TRUE(result) << "the call hung or died";
            EXPECT_EQ(*result, refused);
            EXPECT_EQ(list_dir(dir.path()), before);
            struct stat st {};
            ASSERT_EQ(::stat(t.target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, t.type);
            EXPECT_FALSE(exists(db_lock_path(t.path)));
        }
    }
}

}  // namespace rkoss::test
