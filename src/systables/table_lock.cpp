// The lock of a table file: a directory in /tmp named after the file's last path component.
//
// Creating a directory succeeds for exactly one process. The process that holds the lock also
// keeps an exclusive advisory lock on the open directory, which the kernel drops when the
// process ends, however it ends. A lock directory that nobody holds that way was left by a
// writer that died; the next process takes it over instead of waiting for an administrator.
#include <fcntl.h>
#include <rkoss/table_engine.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "systables/table_rewrite.h"

namespace rkoss {

namespace {

std::mutex g_held_mutex;
std::map<int, std::string> g_held;  // handle -> its lock directory

bool same_directory(int fd, const std::string& path) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

enum class try_result { held, busy, failed };

// One attempt at the lock.
try_result try_lock(const std::string& lock, int* out) {
    const bool created = ::mkdir(lock.c_str(), 0400) == 0;
    if (!created && errno != EEXIST) return try_result::busy;
    int fd = ::open(lock.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Made but not openable: fail now. The directory stays; whoever comes next finds it
        // unheld and takes it over, so removing it here could only race with that.
        if (created) return try_result::failed;
        return try_result::busy;  // gone meanwhile, or not ours to examine
    }
    // Whoever holds the advisory lock on the directory at the lock path holds the table lock.
    // A fresh directory can lose this race to a process that took it for abandoned; its
    // creator then simply goes on waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !same_directory(fd, lock)) {
        ::close(fd);
        return try_result::busy;
    }
    *out = fd;
    return try_result::held;
}

// A short, varied pause, so that waiting writers get their turns in no fixed order.
void pause_between_attempts(std::chrono::steady_clock::time_point deadline) {
    unsigned char r = 0;
    if (::getrandom(&r, 1, GRND_NONBLOCK) != 1) r = static_cast<unsigned char>(::getpid());
    auto pause = std::chrono::microseconds(500 + (r % 32) * 100);
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, left));
}

}  // namespace

std::string db_lock_path(rk_text path) {
    return std::string(DB_LOCK_DIR) + "/." + basename(path) + DB_LOCK_SUFFIX;
}

int lock_db(rk_text path, int mode, int* handle) {
    (void)mode;  // readers and writers exclude each other alike
    if (!handle) return -1;
    *handle = -1;
    try {
        const std::string lock = db_lock_path(path);
        // The wait is bounded the same as five attempts a second apart, but the lock is tried
        // every millisecond or so: writers hold it for milliseconds, not seconds.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(DB_LOCK_ATTEMPTS);
        for (;;) {
            int fd = -1;
            switch (try_lock(lock, &fd)) {
                case try_result::held: {
                    std::lock_guard<std::mutex> guard(g_held_mutex);
                    g_held[fd] = lock;
                    *handle = fd;
                    return 1;
                }
                case try_result::failed:
                    return -1;
                case try_result::busy:
                    break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            pause_between_attempts(deadline);
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int unlock_db(int* handle) {
    if (!handle || *handle == -1) return -1;
    std::string lock;
    {
        std::lock_guard<std::mutex> guard(g_held_mutex);
        auto it = g_held.find(*handle);
        if (it == g_held.end()) {
            *handle = -1;
            return -1;
        }
        lock = std::move(it->second);
        g_held.erase(it);
    }
    // Removed while still held, so no other process can take over the directory meanwhile.
    ::rmdir(lock.c_str());
    ::close(*handle);
    *handle = -1;
    return 0;
}

}  // namespace rkoss
