// The server-wide operation lock: a file whose name no two processes can create both, holding
// the process id of its holder. It follows the rules of the table locks: an existing file is
// respected whoever made it, the wait for it is bounded, and a file left by a holder that was
// killed stays until an administrator removes it (the failure names it).
#include <fcntl.h>
#include <rkoss/frame.h>
#include <rkoss/message_codes.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "server/condition_wait.h"

namespace rkoss {

namespace {

std::atomic<long> g_wait_ms{RK_OPERATION_LOCK_WAIT_MS};
// How many operations of this process hold the lock now (one file, taken by the outermost).
int g_depth = 0;
bool g_owner = false;

// The holder the file names, or -1 when it cannot be read.
pid_t holder() {
    const int fd = ::open(RK_OPERATION_LOCK, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[32];
    ssize_t n;
    while ((n = ::read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (n <= 0) return -1;
    long pid = -1;
    const auto [end, ec] = std::from_chars(text, text + n, pid);
    if (ec != std::errc() || pid <= 0 || (end != text + n && *end != '\n')) return -1;
    return static_cast<pid_t>(pid);
}

// The parent of a process, from the process table; -1 when it cannot be read.
pid_t parent_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[512];
    ssize_t n;
    while ((n = ::read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (n <= 0) return -1;
    const std::string_view stat(text, static_cast<std::size_t>(n));
    // "pid (name) state ppid ...": the name may hold anything, so the last ")" ends it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || close + 4 >= stat.size()) return -1;
    const std::string_view rest = stat.substr(close + 4);
    long parent = -1;
    std::from_chars(rest.data(), rest.data() + rest.size(), parent);
    return static_cast<pid_t>(parent);
}

// Whether the process is an ancestor of this one (a shell may stand between them).
bool is_ancestor(pid_t pid) {
    pid_t p = ::getppid();
    for (int depth = 0; p > 1 && depth < 16; ++depth, p = parent_of(p))
        if (p == pid) return true;
    return false;
}

enum class attempt { taken, busy, failed };

attempt try_take() {
    const int fd =
        ::open(RK_OPERATION_LOCK, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST ? attempt::busy : attempt::failed;
    const std::string text = std::to_string(::getpid()) + "\n";
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (ok) return attempt::taken;
    ::unlink(RK_OPERATION_LOCK);
    return attempt::failed;
}

}  // namespace

void rk_set_operation_lock_wait(long milliseconds) {
    g_wait_ms = milliseconds < 0 ? 0 : milliseconds;
}

int rk_operation_lock(rk_log* log) {
    if (g_depth > 0) {
        ++g_depth;
        return 0;
    }
    // The OS service command runs under the lock its caller, the native add entry, holds.
    attempt result = attempt::busy;
    const bool ended = wait_until(std::chrono::milliseconds(g_wait_ms.load()), [&] {
        result = try_take();
        if (result != attempt::busy) return true;
        const pid_t h = holder();
        return h > 0 && is_ancestor(h);
    });
    if (ended && result == attempt::taken) {
        g_depth = 1;
        g_owner = true;
        return 0;
    }
    if (ended && result == attempt::busy) {
        g_depth = 1;
        g_owner = false;
        return 0;
    }
    if (result == attempt::failed)
        rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, "rk_operation_lock",
                    std::string("open(\"") + RK_OPERATION_LOCK + "\")", std::strerror(errno));
    else
        rk_log_fmtf(log, RK_MSG_OPERATION_LOCKED, "rk_operation_lock", RK_OPERATION_LOCK);
    return 1;
}

void rk_operation_unlock() {
    if (g_depth == 0 || --g_depth > 0) return;
    if (g_owner && holder() == ::getpid()) ::unlink(RK_OPERATION_LOCK);
    g_owner = false;
}

}  // namespace rkoss
