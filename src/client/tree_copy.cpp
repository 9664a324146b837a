#include <dirent.h>
#include <fcntl.h>
#include <rkoss/tree_copy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/error_text.h"

namespace rkoss {

namespace {

// The largest piece handed to one copy_file_range call: small enough that progress is told
// between the pieces of a large file.
constexpr std::size_t kKernelPiece = 64u << 20;
// The buffer of the read and write fallback.
constexpr std::size_t kBufferSize = 1u << 20;

// Repeats a system call that a signal interrupted (on a file system mounted to allow that, such
// as NFS with intr, any of them may be).
template <class Call>
auto again(Call call) {
    for (;;) {
        auto result = call();
        if (!(result == -1 && errno == EINTR)) return result;
    }
}

class descriptor {
  public:
    descriptor() = default;
    explicit descriptor(int fd) : fd_(fd) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    descriptor(descriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    descriptor& operator=(descriptor&& o) noexcept {
        reset(std::exchange(o.fd_, -1));
        return *this;
    }
    ~descriptor() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes and returns the result: a write that only fails when the file is closed (a full
    // file system on some servers) must not pass for a copied file.
    int close() {
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0 || errno == EINTR ? 0 : -1;
    }

  private:
    int fd_ = -1;
};

class directory_stream {
  public:
    explicit directory_stream(DIR* dir) : dir_(dir) {}
    directory_stream(const directory_stream&) = delete;
    directory_stream& operator=(const directory_stream&) = delete;
    ~directory_stream() {
        if (dir_) ::closedir(dir_);
    }
    DIR* get() const { return dir_; }

  private:
    DIR* dir_;
};

using inode = std::pair<dev_t, ino_t>;

class tree_copier {
  public:
    tree_copier(const rk_tree_copy_observer* observer, rk_tree_copy_failure* failure)
        : observer_(observer && *observer ? observer : nullptr),
          failure_(failure),
          as_root_(::geteuid() == 0) {}

    int run(const std::string& source, const std::string& target);

  private:
    int copy_contents(descriptor source_dir, int target_dir);
    int copy_entry(int source_dir, int target_dir, const char* name, unsigned char type);
    int copy_file(int target_dir, const char* name, descriptor in, const struct stat& st);
    int copy_directory(int target_dir, const char* name, descriptor in, const struct stat& st);
    int copy_link(int source_dir, int target_dir, const char* name, const struct stat& st);
    int copy_special(int target_dir, const char* name, const struct stat& st);
    int link_again(int target_dir, const char* name, const std::string& first);
    int copy_data(int in, int out, const struct stat& st, const char* name);
    int copy_range(int in, int out, off_t from, off_t to, const char* name);
    int copy_buffered(int in, int out, off_t from, off_t to, const char* name);
    int open_target_directory(int parent, const char* name, descriptor* out);
    int remove_entry(int target_dir, const char* name);
    int set_attributes(int fd, const struct stat& st, const std::string& path);
    int set_attributes_at(int target_dir, const char* name, const struct stat& st);
    int open_target_parent(const std::string& relative, descriptor* out);
    int make_target(const std::string& target, descriptor* out);

    void entry_made();
    void bytes_copied(std::uint64_t n);
    void report();
    bool owner_error_counts(int error) const { return as_root_ || error != EPERM; }

    std::string source_path(const char* name) const;
    std::string target_path(const char* name) const;
    std::string relative(const char* name) const;
    int fail(const char* operation, std::string path, int error);

    const rk_tree_copy_observer* observer_;
    rk_tree_copy_failure* failure_;
    const bool as_root_;
    std::string source_, target_;
    // The entry's directory below the tops: "" or "etc/default/".
    std::string below_;
    int target_top_ = -1;
    inode source_inode_{}, target_inode_{};
    // Files met more than once: where the first link landed, below the target's top.
    std::map<inode, std::string> linked_;
    rk_tree_copy_counts counts_;
    rk_tree_copy_counts reported_;
    std::vector<char> buffer_;
    // Cleared when the file systems refuse a kernel copy: the rest goes through the buffer.
    bool in_kernel_ = true;
};

std::string tree_copier::source_path(const char* name) const {
    return source_ + "/" + below_ + name;
}

std::string tree_copier::target_path(const char* name) const {
    return target_ + "/" + below_ + name;
}

std::string tree_copier::relative(const char* name) const {
    return below_ + name;
}

int tree_copier::fail(const char* operation, std::string path, int error) {
    if (failure_) {
        failure_->operation = operation;
        failure_->path = std::move(path);
        failure_->error = error;
    }
    return error;
}

void tree_copier::report() {
    reported_ = counts_;
    (*observer_)(counts_);
}

void tree_copier::entry_made() {
    ++counts_.entries;
    if (observer_ && counts_.entries - reported_.entries >= RK_TREE_COPY_REPORT_ENTRIES) report();
}

void tree_copier::bytes_copied(std::uint64_t n) {
    counts_.bytes += n;
    if (observer_ && counts_.bytes - reported_.bytes >= RK_TREE_COPY_REPORT_BYTES) report();
}

// Owner first: a change of owner clears the set-id bits that the mode then sets.
int tree_copier::set_attributes(int fd, const struct stat& st, const std::string& path) {
    if (again([&] { return ::fchown(fd, st.st_uid, st.st_gid); }) != 0 && owner_error_counts(errno))
        return fail("chown", path, errno);
    if (again([&] { return ::fchmod(fd, st.st_mode & 07777); }) != 0)
        return fail("chmod", path, errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (again([&] { return ::futimens(fd, times); }) != 0) return fail("utimens", path, errno);
    return 0;
}

// For entries that cannot be opened (links, devices, FIFOs, sockets): none of the calls
// follows a link at the name.
int tree_copier::set_attributes_at(int target_dir, const char* name, const struct stat& st) {
    if (again([&] {
            return ::fchownat(target_dir, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
        }) != 0 &&
        owner_error_counts(errno))
        return fail("chown", target_path(name), errno);
    if (!S_ISLNK(st.st_mode) && again([&] {
                                    return ::fchmodat(target_dir, name, st.st_mode & 07777,
                                                      AT_SYMLINK_NOFOLLOW);
                                }) != 0)
        return fail("chmod", target_path(name), errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (again([&] { return ::utimensat(target_dir, name, times, AT_SYMLINK_NOFOLLOW); }) != 0)
        return fail("utimens", target_path(name), errno);
    return 0;
}

// Makes room for a new entry: what is there goes, a directory only when it is empty. A link
// there is removed itself, never what it leads to.
int tree_copier::remove_entry(int target_dir, const char* name) {
    if (::unlinkat(target_dir, name, 0) == 0) return 0;
    if (errno == EISDIR || errno == EPERM) {
        if (::unlinkat(target_dir, name, AT_REMOVEDIR) == 0) return 0;
    }
    return fail("remove", target_path(name), errno);
}

// A directory of the target: made, or the one there kept.
int tree_copier::open_target_directory(int parent, const char* name, descriptor* out) {
    for (int attempt = 0;; ++attempt) {
        if (again([&] { return ::mkdirat(parent, name, 0700); }) != 0 && errno != EEXIST)
            return fail("mkdir", target_path(name), errno);
        out->reset(again([&] {
            return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
        if (*out) break;
        // Something other than a directory (or a link to one) is in the way.
        if ((errno != ENOTDIR && errno != ELOOP) || attempt > 0)
            return fail("open", target_path(name), errno);
        if (const int error = remove_entry(parent, name)) return error;
    }
    struct stat st {};
    if (::fstat(out->get(), &st) != 0) return fail("stat", target_path(name), errno);
    // The source itself, reached from the target: copying into it would consume what it copies.
    if (inode{st.st_dev, st.st_ino} == source_inode_)
        return fail("mkdir", target_path(name), EINVAL);
    return 0;
}

int tree_copier::copy_buffered(int in, int out, off_t from, off_t to, const char* name) {
    if (buffer_.empty()) buffer_.resize(kBufferSize);
    off_t at = from;
    while (to < 0 || at < to) {
        std::size_t want = buffer_.size();
        if (to >= 0 && static_cast<std::uint64_t>(to - at) < want)
            want = static_cast<std::size_t>(to - at);
        const ssize_t got = again([&] { return ::pread(in, buffer_.data(), want, at); });
        if (got < 0) return fail("read", source_path(name), errno);
        if (got == 0) break;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = again([&] {
                return ::pwrite(out, buffer_.data() + put, static_cast<std::size_t>(got - put),
                                at + put);
            });
            if (n < 0) return fail("write", target_path(name), errno);
            put += n;
        }
        at += got;
        bytes_copied(static_cast<std::uint64_t>(got));
    }
    return 0;
}

// Copies [from, to) of in to the same place of out; to < 0: up to the end of in.
int tree_copier::copy_range(int in, int out, off_t from, off_t to, const char* name) {
    off_t in_at = from, out_at = from;
    while (in_kernel_ && (to < 0 || in_at < to)) {
        std::size_t want = kKernelPiece;
        if (to >= 0 && static_cast<std::uint64_t>(to - in_at) < want)
            want = static_cast<std::size_t>(to - in_at);
        const ssize_t n =
            again([&] { return ::copy_file_range(in, &in_at, out, &out_at, want, 0); });
        if (n > 0) {
            bytes_copied(static_cast<std::uint64_t>(n));
            continue;
        }
        if (n == 0) {
            // Some file systems report nothing copied instead of refusing the call.
            if (in_at == 0 && to != 0) break;
            return 0;
        }
        switch (errno) {
            case EXDEV:
            case EINVAL:
            case ENOSYS:
            case EOPNOTSUPP:
            case ETXTBSY:
            case EPERM:
            case EBADF:
                in_kernel_ = false;
                break;
            case EIO:
            case ENOSPC:
            case EDQUOT:
            case EFBIG:
                return fail("write", target_path(name), errno);
            default:
                return fail("copy", target_path(name), errno);
        }
    }
    return copy_buffered(in, out, in_at, to, name);
}

int tree_copier::copy_data(int in, int out, const struct stat& st, const char* name) {
    if (st.st_size == 0) return 0;
    // Fewer blocks than the size needs: the file has holes, which stay holes.
    if (st.st_blocks >= st.st_size / 512) return copy_range(in, out, 0, -1, name);
    off_t at = 0;
    while (at < st.st_size) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            if (at == 0 && (errno == EINVAL || errno == EOPNOTSUPP))
                return copy_range(in, out, 0, -1, name);
            return fail("seek", source_path(name), errno);
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) return fail("seek", source_path(name), errno);
        if (hole > st.st_size) hole = st.st_size;
        if (const int error = copy_range(in, out, data, hole, name)) return error;
        at = hole;
    }
    if (again([&] { return ::ftruncate(out, st.st_size); }) != 0)
        return fail("truncate", target_path(name), errno);
    return 0;
}

// Opens the target directory that holds the entry at relative (below the target's top), one
// component at a time without following links.
int tree_copier::open_target_parent(const std::string& path, descriptor* out) {
    descriptor at(::fcntl(target_top_, F_DUPFD_CLOEXEC, 0));
    if (!at) return fail("open", target_, errno);
    std::string_view rest = path;
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
        const std::string component(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
        descriptor next(
            ::openat(at.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return fail("open", target_ + "/" + path, errno);
        at = std::move(next);
    }
    *out = std::move(at);
    return 0;
}

// A further name of an inode already copied: linked to the first copy.
int tree_copier::link_again(int target_dir, const char* name, const std::string& first) {
    descriptor parent;
    if (const int error = open_target_parent(first, &parent)) return error;
    const char* first_name = first.c_str() + (first.rfind('/') + 1);
    for (int attempt = 0;; ++attempt) {
        if (again([&] { return ::linkat(parent.get(), first_name, target_dir, name, 0); }) == 0)
            break;
        if (errno != EEXIST || attempt > 0) return fail("link", target_path(name), errno);
        if (const int error = remove_entry(target_dir, name)) return error;
    }
    entry_made();
    return 0;
}

int tree_copier::copy_file(int target_dir, const char* name, descriptor in, const struct stat& st) {
    const inode id{st.st_dev, st.st_ino};
    if (st.st_nlink > 1)
        if (const auto first = linked_.find(id); first != linked_.end())
            return link_again(target_dir, name, first->second);
    descriptor out;
    for (int attempt = 0;; ++attempt) {
        // Always a new inode: an entry in the way may be a link of a file outside the tree.
        out.reset(again([&] {
            return ::openat(target_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
        }));
        if (out) break;
        if (errno != EEXIST || attempt > 0) return fail("open", target_path(name), errno);
        if (const int error = remove_entry(target_dir, name)) return error;
    }
    if (const int error = copy_data(in.get(), out.get(), st, name)) return error;
    if (const int error = set_attributes(out.get(), st, target_path(name))) return error;
    if (out.close() != 0) return fail("close", target_path(name), errno);
    if (st.st_nlink > 1) linked_.emplace(id, relative(name));
    entry_made();
    return 0;
}

int tree_copier::copy_directory(int target_dir, const char* name, descriptor in,
                                const struct stat& st) {
    // The target inside the source is not copied into itself.
    if (inode{st.st_dev, st.st_ino} == target_inode_) return 0;
    descriptor out;
    if (const int error = open_target_directory(target_dir, name, &out)) return error;
    const std::size_t depth = below_.size();
    below_ += name;
    below_ += '/';
    const int error = copy_contents(std::move(in), out.get());
    below_.resize(depth);
    if (error) return error;
    // Its attributes last: making its entries changed its times, and its mode may close it.
    if (const int set = set_attributes(out.get(), st, target_path(name))) return set;
    entry_made();
    return 0;
}

int tree_copier::copy_link(int source_dir, int target_dir, const char* name,
                           const struct stat& st) {
    if (st.st_nlink > 1)
        if (const auto first = linked_.find({st.st_dev, st.st_ino}); first != linked_.end())
            return link_again(target_dir, name, first->second);
    // The link's text as it is, however long it has grown since it was looked at.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    for (;;) {
        const ssize_t n =
            again([&] { return ::readlinkat(source_dir, name, text.data(), text.size()); });
        if (n < 0) return fail("readlink", source_path(name), errno);
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            break;
        }
        text.resize(text.size() * 2);
    }
    for (int attempt = 0;; ++attempt) {
        if (again([&] { return ::symlinkat(text.c_str(), target_dir, name); }) == 0) break;
        if (errno != EEXIST || attempt > 0) return fail("symlink", target_path(name), errno);
        if (const int error = remove_entry(target_dir, name)) return error;
    }
    if (const int error = set_attributes_at(target_dir, name, st)) return error;
    if (st.st_nlink > 1) linked_.emplace(inode{st.st_dev, st.st_ino}, relative(name));
    entry_made();
    return 0;
}

// Devices, FIFOs and sockets: made anew with the same kind and device number.
int tree_copier::copy_special(int target_dir, const char* name, const struct stat& st) {
    if (st.st_nlink > 1)
        if (const auto first = linked_.find({st.st_dev, st.st_ino}); first != linked_.end())
            return link_again(target_dir, name, first->second);
    const dev_t device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? st.st_rdev : 0;
    for (int attempt = 0;; ++attempt) {
        if (again([&] {
                return ::mknodat(target_dir, name, (st.st_mode & S_IFMT) | 0600, device);
            }) == 0)
            break;
        if (errno != EEXIST || attempt > 0) return fail("mknod", target_path(name), errno);
        if (const int error = remove_entry(target_dir, name)) return error;
    }
    if (const int error = set_attributes_at(target_dir, name, st)) return error;
    if (st.st_nlink > 1) linked_.emplace(inode{st.st_dev, st.st_ino}, relative(name));
    entry_made();
    return 0;
}

int tree_copier::copy_entry(int source_dir, int target_dir, const char* name, unsigned char type) {
    struct stat st {};
    if (type != DT_REG && type != DT_DIR) {
        if (again([&] { return ::fstatat(source_dir, name, &st, AT_SYMLINK_NOFOLLOW); }) != 0)
            return fail("stat", source_path(name), errno);
        if (S_ISLNK(st.st_mode)) return copy_link(source_dir, target_dir, name, st);
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) ||
            S_ISSOCK(st.st_mode))
            return copy_special(target_dir, name, st);
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    // Files and directories are looked at through the descriptor they are copied from.
    const int flags =
        O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (type == DT_DIR ? O_DIRECTORY : O_NONBLOCK);
    descriptor in(again([&] { return ::openat(source_dir, name, flags); }));
    if (!in) return fail("open", source_path(name), errno);
    if (::fstat(in.get(), &st) != 0) return fail("stat", source_path(name), errno);
    if (S_ISREG(st.st_mode)) return copy_file(target_dir, name, std::move(in), st);
    if (S_ISDIR(st.st_mode)) return copy_directory(target_dir, name, std::move(in), st);
    // It changed its kind since its directory was read.
    return fail("open", source_path(name), EAGAIN);
}

int tree_copier::copy_contents(descriptor source_dir, int target_dir) {
    directory_stream dir(::fdopendir(source_dir.get()));
    if (!dir.get()) return fail("open", source_ + "/" + below_, errno);
    source_dir.release();
    const int fd = ::dirfd(dir.get());
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) {
            if (errno != 0) return fail("read directory", source_ + "/" + below_, errno);
            return 0;
        }
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (const int error = copy_entry(fd, target_dir, name, e->d_type)) return error;
    }
}

// The target's top, with its missing parents; the path is taken where it leads.
int tree_copier::make_target(const std::string& target, descriptor* out) {
    descriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return fail("open", "/", errno);
    std::string_view rest = std::string_view(target).substr(1);
    std::string walked;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string component(rest.substr(0, slash));
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (component.empty()) continue;
        walked += "/" + component;
        const bool last = rest.find_first_not_of('/') == std::string_view::npos;
        if (::mkdirat(at.get(), component.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST)
            return fail("mkdir", walked, errno);
        descriptor next(again([&] {
            return ::openat(at.get(), component.c_str(),
                            (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
        }));
        if (!next) return fail("open", walked, errno);
        at = std::move(next);
        if (last) break;
    }
    *out = std::move(at);
    return 0;
}

int tree_copier::run(const std::string& source, const std::string& target) {
    source_ = source;
    target_ = target;
    while (source_.size() > 1 && source_.back() == '/') source_.pop_back();
    while (target_.size() > 1 && target_.back() == '/') target_.pop_back();
    descriptor top(
        again([&] { return ::open(source_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!top) return fail("open", source_, errno);
    struct stat st {};
    if (::fstat(top.get(), &st) != 0) return fail("stat", source_, errno);
    source_inode_ = {st.st_dev, st.st_ino};
    descriptor out;
    if (const int error = make_target(target_, &out)) return error;
    struct stat made {};
    if (::fstat(out.get(), &made) != 0) return fail("stat", target_, errno);
    target_inode_ = {made.st_dev, made.st_ino};
    if (target_inode_ == source_inode_) return fail("copy", target_, EINVAL);
    target_top_ = out.get();
    if (const int error = copy_contents(std::move(top), out.get())) return error;
    if (const int error = set_attributes(out.get(), st, target_)) return error;
    if (observer_) report();
    return 0;
}

}  // namespace

int rk_copy_tree(rk_text source, rk_text target, const rk_tree_copy_observer* observer,
                 rk_tree_copy_failure* failure) {
    const auto absolute = [](rk_text path) {
        return !path.is_null() && path.view().starts_with('/') &&
               path.view().find('\0') == std::string_view::npos;
    };
    // The top of the target takes the source's owner and mode: never the server's own "/".
    if (!absolute(source) || !absolute(target) ||
        target.view().find_first_not_of('/') == std::string_view::npos) {
        if (failure) *failure = {"copy", std::string(target.view()), EINVAL};
        return EINVAL;
    }
    try {
        tree_copier copier(observer, failure);
        return copier.run(std::string(source.view()), std::string(target.view()));
    } catch (const std::bad_alloc&) {
        if (failure) *failure = {"copy", std::string(target.view()), ENOMEM};
        return ENOMEM;
    }
}

std::string rk_tree_copy_failure_text(const rk_tree_copy_failure& failure) {
    return failure.operation + " " + failure.path + ": " + system_error_text(failure.error);
}

}  // namespace rkoss
