// The lock of a table file: a directory in /tmp named after the file's last path component.
//
// Creating the directory succeeds for exactly one process, which holds the lock until it
// removes the directory again. Other programs on the server follow the same convention, so a
// directory that exists is respected whoever made it: a writer waits for it, within the bound
// of five attempts a second apart, and then reports the table as locked. A directory left by a
// writer that died stays until an administrator removes it. A directory that cannot be made
// for any other reason (a read-only or full /tmp, no permission) fails the call at once with
// that reason in errno; after a wait that ran out, errno is ETXTBSY.
//
// Waiting processes hold a shared record lock on the directory they found. A holder that sees
// such waiters when it lets the lock go remembers it, and before it takes the same lock again
// it gives one of them the chance to take it first, so that a writer in a loop cannot keep the
// others out until their wait runs out.
#include <fcntl.h>
#include <rkoss/table_engine.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/table_rewrite.h"

namespace rkoss {

namespace {

using lock_clock = std::chrono::steady_clock;

std::mutex g_held_mutex;
std::map<int, std::string> g_held;  // handle -> its lock directory
// Locks this process let go while others waited for them: lock directory -> when.
std::map<std::string, lock_clock::time_point> g_released_to_waiters;

// How long after such a release the next attempt first waits for a waiter to take the lock,
// and for how long at most.
constexpr auto kCourtesyWindow = std::chrono::milliseconds(200);
constexpr auto kCourtesyWait = std::chrono::milliseconds(20);

// The shared record lock by which a waiting process makes itself known.
void register_waiter(int fd) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &fl);
}

bool has_waiters(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

enum class try_result { held, busy, failed };  // failed: errno tells why

// One attempt at the lock. When another process holds it, *busy gets the open directory so
// that the caller can wait registered on it.
try_result try_lock(const std::string& lock, int* out, systables::fd_holder* busy) {
    if (::mkdir(lock.c_str(), 0400) != 0) {
        // Only an existing directory is another holder; a read-only or missing /tmp, or one
        // that may not be written, will not change while the caller waits.
        if (errno != EEXIST) return try_result::failed;
        const int fd = ::open(lock.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) busy->reset(fd);
        return try_result::busy;
    }
    const int fd = ::open(lock.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Made but not usable: give it up again rather than leave the table locked.
        const int err = errno;
        ::rmdir(lock.c_str());
        errno = err;
        return try_result::failed;
    }
    *out = fd;
    return try_result::held;
}

// A short, varied pause, so that waiting writers get their turns in no fixed order.
void pause_between_attempts(lock_clock::time_point deadline) {
    unsigned char r = 0;
    if (::getrandom(&r, 1, GRND_NONBLOCK) != 1) r = static_cast<unsigned char>(::getpid());
    auto pause = std::chrono::microseconds(200 + (r % 32) * 32);
    auto left = deadline - lock_clock::now();
    if (left <= lock_clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<lock_clock::duration>(pause, left));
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
        const auto start = lock_clock::now();
        const auto deadline = start + std::chrono::seconds(DB_LOCK_ATTEMPTS);
        bool courteous = false;
        {
            std::lock_guard<std::mutex> guard(g_held_mutex);
            auto it = g_released_to_waiters.find(lock);
            if (it != g_released_to_waiters.end()) {
                courteous = start - it->second < kCourtesyWindow;
                g_released_to_waiters.erase(it);
            }
        }
        if (courteous) {
            // Until a waiter has taken the lock, or it evidently does not want it any more.
            const auto until = start + kCourtesyWait;
            struct stat st {};
            while (lock_clock::now() < until && ::lstat(lock.c_str(), &st) != 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        systables::fd_holder waiting;  // keeps this process registered as a waiter
        for (;;) {
            int fd = -1;
            systables::fd_holder busy;
            switch (try_lock(lock, &fd, &busy)) {
                case try_result::held: {
                    std::lock_guard<std::mutex> guard(g_held_mutex);
                    g_held[fd] = lock;
                    *handle = fd;
                    return 1;
                }
                case try_result::failed:
                    return -1;
                case try_result::busy:
                    if (busy) {
                        register_waiter(busy.get());
                        waiting = std::move(busy);
                    }
                    break;
            }
            if (lock_clock::now() >= deadline) {
                errno = ETXTBSY;
                return -1;
            }
            pause_between_attempts(deadline);
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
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
        if (has_waiters(*handle)) g_released_to_waiters[lock] = lock_clock::now();
    }
    ::rmdir(lock.c_str());
    ::close(*handle);
    *handle = -1;
    return 0;
}

}  // namespace rkoss
