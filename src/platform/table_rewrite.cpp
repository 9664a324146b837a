#include "platform/table_rewrite.h"

#include <fcntl.h>
#include <rkoss/table_engine.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

namespace rkoss {

namespace {

// The temporary-name counter: three capital letters, the first one the lowest digit.
std::atomic<unsigned> g_temp_counter{0};
constexpr unsigned kCounterRange = 26u * 26u * 26u;

std::string counter_text(unsigned n) {
    std::string s(3, 'A');
    s[0] = static_cast<char>('A' + n % 26);
    s[1] = static_cast<char>('A' + (n / 26) % 26);
    s[2] = static_cast<char>('A' + (n / 676) % 26);
    return s;
}

// The target of one symbolic link: 0, or the error number of readlink.
int read_link(const std::string& path, std::string* target) {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) < buf.size()) {
            target->assign(buf.data(), static_cast<std::size_t>(n));
            return 0;
        }
        if (buf.size() > PATH_MAX * 4) return ENAMETOOLONG;
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

int trav_link(std::string* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    std::string current = *path;
    for (int followed = 0;; ++followed) {
        std::string target;
        int err = read_link(current, &target);
        if (err == ENOENT || err == EINVAL) {  // missing, or not a link: the end of the chain
            *path = std::move(current);
            return 0;
        }
        if (err != 0) {
            errno = err;
            return -1;
        }
        if (followed >= DB_MAX_LINKS) {
            errno = ELOOP;
            return -1;
        }
        if (target.empty() || target[0] != '/') {
            // Relative to the link's own directory; a bare name stays relative to ours.
            std::size_t slash = current.rfind('/');
            if (slash != std::string::npos) target = current.substr(0, slash) + "/" + target;
        }
        current = std::move(target);
    }
}

std::optional<std::string> tempfile(rk_text directory) {
    try {
        const std::string dir(directory.view());
        unsigned n = g_temp_counter.fetch_add(1, std::memory_order_relaxed) % kCounterRange;
        const std::string prefix = dir + "/" + counter_text(n);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = prefix + systables::unique_suffix(6);
            // Absent, or unreachable: creating it then reports the real reason.
            struct stat st {};
            if (::lstat(name.c_str(), &st) != 0) return name;
        }
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

void remove_component(std::string* path) {
    if (!path) return;
    std::size_t slash = path->rfind('/');
    path->resize(slash == std::string::npos ? 0 : slash);
}

std::string basename(rk_text path) {
    std::string_view s = path.view();
    std::size_t slash = s.rfind('/');
    return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

namespace systables {

void fd_holder::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int fd_holder::close() noexcept {
    if (fd_ < 0) return 0;
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0 || errno == EINTR ? 0 : errno;
}

lock_holder::~lock_holder() {
    if (handle_ != -1) unlock_db(&handle_);
}

int lock_holder::take(const std::string& path, int mode) {
    errno = 0;
    if (lock_db(path, mode, &handle_) == 1) return 0;
    const int err = errno;
    return err == 0 || err == ETXTBSY ? -ETXTBSY : err;
}

int to_path(rk_text text, std::string* out) {
    std::string_view s = text.view();
    if (text.is_null() || s.empty() || s.find('\0') != std::string_view::npos) return EINVAL;
    out->assign(s);
    return 0;
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int read_all(int fd, file_bytes* out) {
    out->data.reset();
    out->size = 0;
    struct stat st {};
    std::size_t capacity = 64 * 1024;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        capacity = static_cast<std::size_t>(st.st_size) + 1;
    // Left uninitialised: every byte used is read into it first.
    std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == capacity) {
            std::unique_ptr<char[]> bigger = std::make_unique_for_overwrite<char[]>(capacity * 2);
            std::memcpy(bigger.get(), buf.get(), used);
            buf = std::move(bigger);
            capacity *= 2;
        }
        ssize_t n = ::read(fd, buf.get() + used, capacity - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out->data = std::move(buf);
    out->size = used;
    return 0;
}

int write_all(int fd, std::initializer_list<std::string_view> pieces) {
    iovec iov[8];
    int count = 0;
    for (std::string_view p : pieces) {
        if (p.empty()) continue;
        if (count == 8) return EINVAL;
        iov[count].iov_base = const_cast<char*>(p.data());
        iov[count].iov_len = p.size();
        ++count;
    }
    int at = 0;
    while (at < count) {
        ssize_t n = ::writev(fd, iov + at, count - at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        std::size_t done = static_cast<std::size_t>(n);
        while (at < count && done >= iov[at].iov_len) done -= iov[at++].iov_len;
        if (at < count) {
            iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + done;
            iov[at].iov_len -= done;
        }
    }
    return 0;
}

std::string unique_suffix(std::size_t length) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[32];
    std::string s;
    s.reserve(length);
    while (s.size() < length) {
        std::size_t want = std::min(sizeof bytes, length - s.size());
        ssize_t n = ::getrandom(bytes, want, 0);
        if (n <= 0) {
            // No random source: fall back on a mix of the clock and the process; names are
            // still checked for presence before use.
            static std::atomic<unsigned long> fallback{0};
            unsigned long v = fallback.fetch_add(0x9e3779b97f4a7c15ul) ^
                              static_cast<unsigned long>(::getpid()) ^
                              static_cast<unsigned long>(::time(nullptr));
            for (std::size_t i = 0; i < want; ++i, v = v * 6364136223846793005ul + 1)
                bytes[i] = static_cast<unsigned char>(v >> 33);
            n = static_cast<ssize_t>(want);
        }
        for (ssize_t i = 0; i < n; ++i) s.push_back(kChars[bytes[i] % 62]);
    }
    return s;
}

int open_table(const std::string& path, int flags, fd_holder* out) {
    fd_holder fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return DB_NOT_REGULAR_FILE;
    *out = std::move(fd);
    return 0;
}

int refuse_irregular(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? 0 : DB_NOT_REGULAR_FILE;
}

std::string rewrite::locked_copy_name(const std::string& dir, const std::string& target) {
    return dir + "/." + basename(target) + ".as_new";
}

int rewrite::prepare(const std::string& path, copy_naming naming, bool keep_attributes) {
    discard();
    dir_fd_.reset();
    std::string target = path;
    if (trav_link(&target) != 0) return errno ? errno : EINVAL;
    target_ = std::move(target);
    dir_ = directory_of(target_);
    naming_ = naming;
    keep_attributes_ = keep_attributes;
    target_exists_ = false;

    // A FIFO, a device or a directory is no table: it is neither read nor replaced.
    if (::stat(target_.c_str(), &target_stat_) == 0) {
        if (!S_ISREG(target_stat_.st_mode)) return DB_NOT_REGULAR_FILE;
        target_exists_ = true;
    } else if (errno != ENOENT) {
        return errno;
    }
    // Opened now so that nothing that can fail is left for after the rename but the flush.
    dir_fd_.reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd_) return errno;

    // An unnamed copy leaves nothing behind however the process ends; it gets its name only
    // at publish time, under the caller's lock.
    const int fd = ::openat(dir_fd_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        fd_.reset(fd);
        return 0;
    }
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return 0;  // named later
    return errno;
}

int rewrite::open_copy() {
    if (!dir_fd_) return EBADF;
    if (!fd_) {
        if (naming_ == copy_naming::under_lock) {
            // Only the lock holder uses this name: a copy under it is a killed writer's.
            std::string name = locked_copy_name(dir_, target_);
            if (::unlink(name.c_str()) != 0 && errno != ENOENT) return errno;
            const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
            if (fd < 0) return errno;
            fd_.reset(fd);
            temp_path_ = std::move(name);
        } else {
            for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
                std::optional<std::string> name = tempfile(dir_);
                if (!name) return EEXIST;
                const int fd = ::open(name->c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
                if (fd >= 0) {
                    fd_.reset(fd);
                    temp_path_ = std::move(*name);
                } else if (errno != EEXIST) {
                    return errno;
                }
            }
            if (!fd_) return EEXIST;
        }
    }
    if (int err = copy_attributes()) {
        discard();
        return err;
    }
    return 0;
}

int rewrite::copy_attributes() {
    if (!target_exists_ || !keep_attributes_) return 0;
    struct stat mine {};
    if (::fstat(fd_.get(), &mine) != 0) return errno;
    const struct stat& st = target_stat_;
    // Owner first: changing it may clear the set-ID bits that the mode then restores.
    if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
        ::fchown(fd_.get(), st.st_uid, st.st_gid) != 0)
        return errno;
    if ((mine.st_mode & 07777) != (st.st_mode & 07777) &&
        ::fchmod(fd_.get(), st.st_mode & 07777) != 0)
        return errno;
    return 0;
}

int rewrite::name_anonymous_copy() {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
    std::string name = naming_ == copy_naming::under_lock ? locked_copy_name(dir_, target_)
                                                          : tempfile(dir_).value_or(std::string());
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (name.empty()) return EEXIST;
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            ::linkat(fd_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
            temp_path_ = std::move(name);
            return 0;
        }
        const int err = errno;
        // Under the lock, a copy already under the table's name was left by a writer that
        // ended between naming and renaming: it is replaced.
        if (err == EEXIST && attempt == 0 && naming_ == copy_naming::under_lock) {
            ::unlink(name.c_str());
            continue;
        }
        if (err != EEXIST && err != ENAMETOOLONG) return err;
        name = tempfile(dir_).value_or(std::string());
    }
    return EEXIST;
}

int rewrite::publish() {
    if (!fd_ || !dir_fd_) return EBADF;
    if (::fsync(fd_.get()) != 0) {
        int err = errno;
        discard();
        return err;
    }
    if (temp_path_.empty()) {
        int err = name_anonymous_copy();
        if (err != 0) {
            discard();
            return err;
        }
    }
    if (int err = fd_.close(); err != 0) {
        discard();
        return err;
    }
    if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
        int err = errno;
        discard();
        return err;
    }
    temp_path_.clear();
    // The rename must reach the disk too, or a power loss can bring the old file back. The
    // table has changed by now whatever the flush says, so it cannot make this a failure.
    ::fsync(dir_fd_.get());
    dir_fd_.reset();
    return 0;
}

void rewrite::discard() noexcept {
    fd_.reset();
    dir_fd_.reset();
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
}

}  // namespace systables
}  // namespace rkoss
