// The promises of the table engine under stress: a killed writer never leaves a half-written
// table, concurrent writers lose no update, a held lock is reported and not broken, links and
// file attributes survive a rewrite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <rkoss/table_engine.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "unit/table_test_files.h"

namespace rkoss {
namespace {

using test::exists;
using test::file_name;
using test::list_dir;
using test::read_file;
using test::temp_dir;
using test::write_file;

// Adds or changes one row: column 0 is the address, given both as the text to match and as the
// text to write, and column 1 has no match text, only the new name. With DB_ADD and DB_REPLACE
// together a matching row is rewritten and a missing one is appended. Gives -1 if the column list
// cannot be made, otherwise the engine's own result: 0 for success, and in the tests below -26 for
// a held lock or a positive errno.
int replace_host(const std::string& path, const std::string& address, const std::string& name) {
    col_list_holder row;
    if (new_col_list(&row, "\t ", "#", nullptr) != 0) return -1;
    new_column(&*row, 0, 0, 0, address, address, 0);
    new_column(&*row, 1, 1, 1, nullptr, name, 0);
    return replace_db_entry(path, &*row, DB_ADD | DB_REPLACE);
}

// Puts the one row that varies between two blocks of 3000 fixed rows. A file cut short lacks the
// second block, and a file mixed from two versions or cut inside a line equals no string this
// function returns, so comparing whole contents is enough to find a torn table.
std::string host_table(const std::string& value) {
    std::ostringstream s;
    s << "# a table large enough that a rewrite takes a while\n";
    for (int i = 0; i < 3000; ++i)
        s << "10.1." << i / 250 << "." << i % 250 << "\thost" << i << "\n";
    s << "192.0.2.1\t" << value << "\n";
    for (int i = 0; i < 3000; ++i)
        s << "10.2." << i / 250 << "." << i % 250 << "\tpeer" << i << "\n";
    return s.str();
}

// Sleeps for the whole time even when signals interrupt it. 1500000 becomes 1 second and 500000000
// nanoseconds, which keeps the nanosecond part below the limit that nanosleep accepts.
void sleep_micros(long us) {
    timespec ts{us / 1000000, (us % 1000000) * 1000};
    // The same variable is request and remainder: after EINTR it holds the time still to sleep, so
    // the loop goes on from there and does not start again.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Children that start together once the parent opens the gate.
class start_gate {
  public:
    start_gate() {
        if (::pipe(fds_) != 0) std::abort();
    }
    ~start_gate() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    // Closes the child's own copy of the write end before reading. While any process holds that
    // end the read blocks, so a child that kept it would wait for itself. It also means that the
    // gate opens only after each forked child has come this far.
    void wait_in_child() {
        ::close(fds_[1]);
        char c;
        // Nothing is ever written to the pipe. The read returns 0 at end of file, which ends the
        // loop; only an interrupted read is tried again.
        while (::read(fds_[0], &c, 1) < 0 && errno == EINTR) {
        }
    }
    // Must be called after the last fork: closing the parent's write end is what lets the children
    // read end of file.
    void open() {
        ::close(fds_[1]);
        // Tells the destructor that this end is closed already; a second close could hit an
        // unrelated descriptor that has since got the same number.
        fds_[1] = -1;
    }

  private:
    int fds_[2] = {-1, -1};
};

// Waits for every child; returns the exit codes (or 1000 + signal).
std::vector<int> wait_all(const std::vector<pid_t>& pids) {
    std::vector<int> codes;
    for (pid_t pid : pids) {
        // Blocks until this child has ended, so the codes come back in the order of the pids and
        // not in the order in which the children finished.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Exit codes lie between 0 and 255, so adding 1000 keeps signals apart from them: a child
        // ended by SIGKILL gives 1009.
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status));
    }
    return codes;
}

// Each round forks a writer that updates without end, kills it at a random moment, and then
// demands that the table equals one of the seven versions as a whole. The versions differ only in
// the middle row, v0 to v6.
TEST(TableReliability, KilledWriterLeavesACompleteTable) {
    temp_dir dir;
    const std::string path = dir.file("crashhosts");
    constexpr int kVersions = 7;
    std::set<std::string> versions;
    for (int v = 0; v < kVersions; ++v)
        versions.insert(host_table(std::string("v").append(std::to_string(v))));
    write_file(path, host_table("v0"));
    const std::string publish_name = std::string(".").append(file_name(path)).append(".as_new");

    // Kills land from early in an update to a few updates later, whatever the disk's speed.
    const auto timing = std::chrono::steady_clock::now();
    // Real changes: a line replaced by the same text rewrites nothing.
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(replace_host(path, "192.0.2.1", std::string("v").append(std::to_string(i % 3))),
                  0);
    // The mean time of one update, but at least 100 microseconds, so that the range of delays
    // below cannot shrink to nothing. If three updates take 6000, the mean is 2000 and the kills
    // land between 400 and 8000 microseconds.
    const long update_us =
        std::max<long>(100, std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - timing)
                                    .count() /
                                3);
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<long> delay(update_us / 5, update_us * 4);
    int killed_holding_lock = 0;
    std::set<std::string> seen;
    for (int round = 0; round < 60; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves this loop only through _exit(1) on a failed update. An end by
            // SIGKILL therefore shows that its updates had worked until then.
            for (int i = 1;; ++i)
                if (replace_host(path, "192.0.2.1",
                                 std::string("v").append(std::to_string(i % kVersions))) != 0)
                    ::_exit(1);
        }
        sleep_micros(delay(random));
        ::kill(pid, SIGKILL);
        // The child must be reaped before the table is read: only then is it certain that it can
        // change nothing more.
        std::vector<int> codes = wait_all({pid});
        ASSERT_EQ(codes[0], 1000 + SIGKILL) << "the writer failed on its own in round " << round;

        const std::string now = read_file(path);
        ASSERT_EQ(versions.count(now), 1u) << "torn table after round " << round;
        // Collects the versions that the kills left behind. More than one at the end shows that
        // updates took effect.
        seen.insert(now);
        // A writer killed while holding the lock leaves its directory, and only that; the
        // table stays locked until it is removed, as an administrator would.
        if (exists(db_lock_path(path))) {
            ++killed_holding_lock;
            // rmdir removes only an empty directory, so its success also shows that the dead
            // writer left nothing inside the lock.
            ASSERT_EQ(::rmdir(db_lock_path(path).c_str()), 0);
        }
        // Nothing but the table, and at most the name a copy gets in the instant before its
        // rename; the next writer clears that.
        for (const std::string& name : list_dir(dir.path()))
            ASSERT_TRUE(name == file_name(path) || name == publish_name) << name;
    }
    // The kills did land inside updates, and updates did complete between them.
    EXPECT_GT(killed_holding_lock, 0);
    EXPECT_GT(seen.size(), 1u);
    // An undisturbed update after the last kill must succeed and clear any copy still lying there,
    // so the listing is exact again. The value is not one of the seven, so an earlier round cannot
    // have left it.
    ASSERT_EQ(replace_host(path, "192.0.2.1", "final"), 0);
    EXPECT_EQ(read_file(path), host_table("final"));
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{file_name(path)});
    EXPECT_FALSE(exists(db_lock_path(path)));
}

// Makes the file systems look to this process as if they had no unnamed temporary files, as on
// NFS or vfat: every open with O_TMPFILE fails with EOPNOTSUPP. False when that cannot be done.
bool refuse_unnamed_copies(const std::string& dir) {
#if defined(__x86_64__)
    // System call numbers differ between architectures, so the filter checks this value before it
    // compares the number.
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
    // Callers treat this like a filter that could not be installed, and the test skips itself.
    return false;
#endif
    // O_TMPFILE contains the O_DIRECTORY bit. The filter's test is true if any bit of the mask is
    // set, so with that bit left in, ordinary opens of directories would fail too.
    constexpr unsigned tmpfile_bit = O_TMPFILE & ~O_DIRECTORY;
    // Jumps count the instructions to skip. A foreign architecture is allowed at once; a call
    // other than openat skips three instructions to the last line, which allows it; an openat
    // without the bit skips one to the same line. What remains gets EOPNOTSUPP without reaching
    // the file system.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // the flags
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfile_bit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without privileges the kernel accepts a filter only after no_new_privs is set. Neither can
    // be undone and both pass to children, so this function belongs in a child process and not in
    // the test process itself.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        return false;
    // Tries the filter out: only a failure with exactly EOPNOTSUPP counts. errno is still that of
    // the open, because close runs only when the open succeeded.
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == EOPNOTSUPP;
}

TEST(TableReliability, KilledWritersWithoutUnnamedCopiesLeaveOnlyTheTablesOneCopyName) {
    temp_dir dir;
    const std::string path = dir.file("namedhosts");
    constexpr int kVersions = 7;
    std::set<std::string> versions;
    for (int v = 0; v < kVersions; ++v)
        versions.insert(host_table(std::string("v").append(std::to_string(v))));
    write_file(path, host_table("v0"));
    const std::string copy_name = std::string(".").append(file_name(path)).append(".as_new");
    // The filter stays for the life of a process, so this part runs in a child. Its result is -1
    // if the filter cannot be set up, -2 if an update failed, and otherwise a time in
    // microseconds.
    const std::optional<int> usable = test::run_bounded([&] {
        if (!refuse_unnamed_copies(dir.path())) return -1;
        const auto timing = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i)
            if (replace_host(path, "192.0.2.1", "v0") != 0) return -2;
        return static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - timing)
                                    .count() /
                                3);
    });
    ASSERT_TRUE(usable);
    if (*usable == -1) GTEST_SKIP() << "cannot take unnamed copies away here";
    // A -2 from the child ends the test here as a failure, while -1 has already led to the skip.
    ASSERT_GT(*usable, 0);

    // Kills land from early in an update to a few updates later.
    const long update_us = std::max(100, *usable);
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<long> delay(update_us / 5, update_us * 4);
    int copies_left = 0;
    for (int round = 0; round < 60; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each writer is forked from the unfiltered test process and has to install the filter
            // again. If that fails it exits with 1, which the check after the kill reports.
            if (!refuse_unnamed_copies(dir.path())) ::_exit(1);
            for (int i = 1;; ++i)
                if (replace_host(path, "192.0.2.1",
                                 std::string("v").append(std::to_string(i % kVersions))) != 0)
                    ::_exit(1);
        }
        sleep_micros(delay(random));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(wait_all({pid})[0], 1000 + SIGKILL) << "the writer failed in round " << round;
        ASSERT_EQ(versions.count(read_file(path)), 1u) << "torn table after round " << round;
        if (exists(db_lock_path(path))) {
            ASSERT_EQ(::rmdir(db_lock_path(path).c_str()), 0);
        }
        // However many writers were killed, one copy name at most: each writer, holding the
        // lock, removes the copy a killed one left.
        for (const std::string& name : list_dir(dir.path())) {
            ASSERT_TRUE(name == file_name(path) || name == copy_name) << name;
            // Counts the rounds that ended with a copy in the directory. A copy that the next
            // writer had no time to clear counts again.
            if (name == copy_name) ++copies_left;
        }
    }
    // Without this the test could pass although no kill ever fell between the making of a copy and
    // its rename.
    EXPECT_GT(copies_left, 0) << "no kill landed while a copy existed";
    // The closing update runs under the filter as well, so it too has to work without unnamed
    // files, and it must leave the table as the directory's only entry.
    const std::optional<int> last = test::run_bounded([&] {
        if (!refuse_unnamed_copies(dir.path())) return -1;
        return replace_host(path, "192.0.2.1", "final");
    });
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, 0);
    EXPECT_EQ(read_file(path), host_table("final"));
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{file_name(path)});
}

// If two writers read the same old table and each wrote back its own version, the row of the first
// would vanish. The gate makes the 16 writers start together so that their updates overlap.
TEST(TableReliability, ConcurrentWritersAddEveryRowOnce) {
    temp_dir dir;
    const std::string path = dir.file("addhosts");
    write_file(path, "# shared table\n");
    constexpr int kWriters = 16, kRows = 100;
    start_gate gate;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            gate.wait_in_child();
            for (int r = 0; r < kRows; ++r) {
                std::string address = "10." + std::to_string(w) + "." + std::to_string(r) + ".1";
                if (replace_host(path, address,
                                 std::string("h")
                                     .append(std::to_string(w))
                                     .append("-")
                                     .append(std::to_string(r))))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    gate.open();
    for (int code : wait_all(pids)) EXPECT_EQ(code, 0);

    std::map<std::string, int> seen;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) ++seen[line];
    // The comment line and 1600 rows make 1601 different lines; a damaged line would add to the
    // count. This has to come before the loop, because seen[line] there creates an entry with
    // count 0 for a missing row.
    EXPECT_EQ(seen.size(), 1u + kWriters * kRows);
    for (int w = 0; w < kWriters; ++w)
        for (int r = 0; r < kRows; ++r) {
            std::string line = "10." + std::to_string(w) + "." + std::to_string(r) + ".1\th" +
                               std::to_string(w) + "-" + std::to_string(r);
            EXPECT_EQ(seen[line], 1) << line;
        }
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{file_name(path)});
    EXPECT_FALSE(exists(db_lock_path(path)));
}

// Each writer changes its own row a hundred times. No one else writes that row, so the final text
// is known in advance however the updates interleave: each row must end with v99.
TEST(TableReliability, ConcurrentWritersKeepTheirLastValues) {
    temp_dir dir;
    const std::string path = dir.file("replhosts");
    constexpr int kWriters = 16, kRounds = 100;
    std::string initial = "# one row per writer\n";
    for (int w = 0; w < kWriters; ++w) initial += "10.0." + std::to_string(w) + ".1\tstart\n";
    write_file(path, initial);
    start_gate gate;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            gate.wait_in_child();
            const std::string address = "10.0." + std::to_string(w) + ".1";
            for (int r = 0; r < kRounds; ++r)
                if (replace_host(path, address, std::string("v").append(std::to_string(r))))
                    ::_exit(1);
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    gate.open();
    for (int code : wait_all(pids)) EXPECT_EQ(code, 0);

    std::string expected = "# one row per writer\n";
    for (int w = 0; w < kWriters; ++w)
        expected += "10.0." + std::to_string(w) + ".1\tv" + std::to_string(kRounds - 1) + "\n";
    // Comparing the whole text also shows that replacing a row keeps its place and leaves the
    // comment line alone.
    EXPECT_EQ(read_file(path), expected);
}

// A writer that takes the lock again straight after giving it up could shut out others until their
// wait runs out. The looper does just that while the parent makes five updates.
TEST(TableReliability, WriterInALoopLetsAnotherWriterIn) {
    temp_dir dir;
    const std::string path = dir.file("loophosts");
    write_file(path, "10.0.0.1\tstart\n");
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    pid_t looper = ::fork();
    ASSERT_GE(looper, 0);
    if (looper == 0) {
        ::close(stop[1]);
        ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
        // The child ends by itself after 20 seconds, even if the parent stops early and never
        // sends the byte. The read end does not block, so with no byte waiting the read fails and
        // the next update follows.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char c;
        for (int i = 0; ::read(stop[0], &c, 1) != 1 && std::chrono::steady_clock::now() < until;
             ++i)
            if (replace_host(path, "10.0.0.1", std::string("a").append(std::to_string(i))) != 0)
                ::_exit(1);
        ::_exit(0);
    }
    ::close(stop[0]);
    // Gives the looper a tenth of a second to be in the middle of its updates before the parent
    // competes with it.
    sleep_micros(100000);
    // However busy the other writer keeps the table, this one gets its turn.
    int result[5];
    // Results are only stored here and checked after the looper has been told to stop, so a failed
    // update does not keep it running.
    for (int& r : result) r = replace_host(path, "10.0.0.2", "b");
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    ::close(stop[1]);
    for (int r : result) EXPECT_EQ(r, 0);
    EXPECT_EQ(wait_all({looper})[0], 0);
    EXPECT_NE(read_file(path).find("10.0.0.2\tb\n"), std::string::npos);
}

TEST(TableReliability, HeldLockIsReportedAfterTheWaitAndLeavesNoCopy) {
    temp_dir dir;
    const std::string path = dir.file("lockedhosts");
    write_file(path, "10.0.0.1\told\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int handle = -1;
        // lock_db gives 1 when the lock was taken. The answer goes through the pipe only after
        // that, so the parent starts its clock with the lock already held.
        char ok = lock_db(path, DB_LOCK_WRITE, &handle) == 1 ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(ok, 'y');

    const auto start = std::chrono::steady_clock::now();
    // The update must wait and then give -26. The two limits below catch both mistakes: giving up
    // at once, and waiting on for good.
    EXPECT_EQ(replace_host(path, "10.0.0.1", "new"), -26);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::seconds(8));
    EXPECT_EQ(read_file(path), "10.0.0.1\told\n");
    // The failed update must leave nothing behind in the table's directory.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{file_name(path)});
    // Readers wait for writers as well.
    col_list_holder key;
    new_col_list(&key, "\t ", "#", nullptr);
    // A key for reading: the address is the text to match, and no new value is given.
    new_column(&*key, 0, 0, 0, "10.0.0.1", nullptr, 0);
    std::string line;
    EXPECT_EQ(get_db_entry(path, &*key, &line), -26);

    // A holder that dies leaves the table locked until its directory is removed.
    ::kill(holder, SIGKILL);
    // Once reaped, the holder is certainly dead. The lock is a directory and not a kernel lock, so
    // its owner's death does not remove it, and the next update fails just as it did before.
    wait_all({holder});
    EXPECT_TRUE(exists(db_lock_path(path)));
    EXPECT_EQ(replace_host(path, "10.0.0.1", "new"), -26);
    EXPECT_EQ(read_file(path), "10.0.0.1\told\n");
    ASSERT_EQ(::rmdir(db_lock_path(path).c_str()), 0);
    EXPECT_EQ(replace_host(path, "10.0.0.1", "new"), 0);
    EXPECT_EQ(read_file(path), "10.0.0.1\tnew\n");
    EXPECT_FALSE(exists(db_lock_path(path)));
}

TEST(TableReliability, LockHandlesAndAbandonedDirectories) {
    temp_dir dir;
    const std::string path = dir.file("lockonly");
    int handle = 5;
    // A read lock makes the directory too, which is checked below along with its mode of 0400.
    ASSERT_EQ(lock_db(path, DB_LOCK_READ, &handle), 1);
    EXPECT_NE(handle, -1);
    struct stat st {};
    ASSERT_EQ(::stat(db_lock_path(path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    EXPECT_EQ(unlock_db(&handle), 0);
    EXPECT_EQ(handle, -1);
    // Unlocking sets the handle to -1, so a second call has nothing to release and reports -1.
    EXPECT_EQ(unlock_db(&handle), -1);
    EXPECT_FALSE(exists(db_lock_path(path)));

    // A directory made by another program, or left by one that died, is respected.
    ASSERT_EQ(::mkdir(db_lock_path(path).c_str(), 0700), 0);
    // The directory exists, but no handle for it does. The call must fail, set the handle to -1
    // and leave the directory where it is.
    EXPECT_EQ(lock_db(path, DB_LOCK_WRITE, &handle), -1);
    EXPECT_EQ(handle, -1);
    EXPECT_TRUE(exists(db_lock_path(path)));
    ASSERT_EQ(::rmdir(db_lock_path(path).c_str()), 0);
}

TEST(TableReliability, LinkedTableKeepsTheLinkAndTheTargetsAttributes) {
    temp_dir dir;
    const std::string d = dir.path();
    ASSERT_EQ(::mkdir((d + "/inet").c_str(), 0755), 0);
    const std::string target = d + "/inet/" + test::unique_name("hosts");
    write_file(target, "# hosts\n10.0.0.1\told\n", 0640);
    const bool root = ::geteuid() == 0;
    if (root) {
        // Only root may give a file away. These ids differ from those of the running user, so a
        // rewritten file that lost its owner would show.
        ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
    }
    // A chain: an absolute link to a relative one to the file.
    const std::string middle = d + "/inet/" + test::unique_name("middle");
    const std::string top = d + "/" + test::unique_name("hosts");
    // This target is a bare name and is resolved in inet, where the link itself lies; the one for
    // top is a full path. The engine has to handle both kinds on its way to the file.
    ASSERT_EQ(::symlink(file_name(target).c_str(), middle.c_str()), 0);
    ASSERT_EQ(::symlink(middle.c_str(), top.c_str()), 0);

    // One update replaces a row and one adds a row. A new file renamed over the path given would
    // turn top into a plain file, so lstat checks both links afterwards.
    ASSERT_EQ(replace_host(top, "10.0.0.1", "new"), 0);
    ASSERT_EQ(replace_host(top, "10.0.0.2", "added"), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(top.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat(middle.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(target), "# hosts\n10.0.0.1\tnew\n10.0.0.2\tadded\n");
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 23456u);
    }
    // The file and the middle link, and no copy left next to the target.
    EXPECT_EQ(list_dir(d + "/inet").size(), 2u);

    // A cycle ends with the loop error and creates nothing.
    const std::string a = d + "/" + test::unique_name("cyc"),
                      b = d + "/" + test::unique_name("cyc");
    // The two links point at each other, so following them reaches no file.
    ASSERT_EQ(::symlink(b.c_str(), a.c_str()), 0);
    ASSERT_EQ(::symlink(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(replace_host(a, "10.0.0.1", "x"), ELOOP);
    EXPECT_EQ(list_dir(d).size(), 4u);  // inet, top, and the two cycle links
}

TEST(TableReliability, UnwritableDirectoryReportsItsError) {
    temp_dir dir;
    // mkdtemp makes a directory that only its owner can enter; the unprivileged user has to get
    // through it to the table.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string locked = dir.path() + "/ro";
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    const std::string path = locked + "/" + test::unique_name("hosts");
    // The file itself is writable for everybody, so the error expected below can only come from
    // the directory.
    write_file(path, "10.0.0.1\told\n", 0666);
    // Without write permission on the directory no entry can be made or renamed in it. This comes
    // after the table has been written.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    // Root may write anywhere: the writer runs as an unprivileged user instead.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, because after setuid the process may no longer change it. 200
        // keeps a failure here apart from the errno that the child otherwise exits with.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(200);
        ::_exit(replace_host(path, "10.0.0.1", "new"));
    }
    std::vector<int> codes = wait_all({pid});
    EXPECT_EQ(codes[0], EACCES);
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(read_file(path), "10.0.0.1\told\n");
    EXPECT_EQ(list_dir(locked).size(), 1u);
}

}  // namespace
}  // namespace rkoss
