/*
 * Wraps the POSIX file calls so that errors surface as Failure, with the path as the server sees
 * it. The functions that touch the disk take host paths; host_path and server_path convert between
 * the two views with the VORN_ROOT prefix. fail() takes its reason from errno, so it has to follow
 * the failed call directly or have errno set by hand first. The readers and copiers share
 * Descriptor, which closes on every way out, and the writers share write_all.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "failure.h"

namespace vorn {

namespace {

// Owns one file descriptor. A negative one, as a failed open returns, is held but not closed, so
// callers can test get() after construction.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Gives up ownership so that the caller can close the descriptor itself and see the result; a
    // destructor could not report it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

[[noreturn]] void fail(const std::string& path) {
    throw Failure::file(server_path(path), errno);
}

// write may take only part of the data, so the loop moves on by the count it returns until nothing
// is left. A call broken off by a signal is repeated.
void write_all(int fd, const char* data, size_t size, const std::string& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

std::string root_prefix() {
    const char* env = std::getenv("VORN_ROOT");
    std::string root = env ? env : "";
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

// With the prefix "/t", "/usr" becomes "/t/usr", "usr" becomes "/t/usr" too, and "/" or an empty
// path becomes "/t" itself.
std::string host_path(const std::string& server) {
    std::string root = root_prefix();
    if (root.empty()) return server;
    if (server.empty() || server == "/") return root;
    return server[0] == '/' ? root + server : root + "/" + server;
}

std::string server_path(const std::string& host) {
    std::string root = root_prefix();
    if (root.empty()) return host;
    if (host == root) return "/";
    // The prefix has to end at a slash: with the root "/t", "/t/usr" becomes "/usr", but "/t2/usr"
    // is not below it and comes back unchanged.
    if (host.size() > root.size() && host.compare(0, root.size(), root) == 0 &&
        host[root.size()] == '/')
        return host.substr(root.size());
    return host;
}

// Leaves one slash at the seam: "/a/" and "/b" give "/a/b", and "/" and "b" give "/b". If one part
// is empty, the other is returned as it is.
std::string path_join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    std::string out = a;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    size_t skip = 0;
    while (skip < b.size() && b[skip] == '/') ++skip;
    if (out != "/") out += '/';
    return out + b.substr(skip);
}

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".". The loops that climb with this
// function rely on it ending at "/" or ".".
std::string parent_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Any error reads as nullopt, not just a missing path. The link itself is examined, so a dangling
// link counts as present.
std::optional<struct stat> lstat_path(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::optional<struct stat> stat_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool is_directory(const std::string& path) {
    auto st = stat_path(path);
    return st && S_ISDIR(st->st_mode);
}

std::optional<std::string> read_file_if_exists(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        fail(path);
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

std::string read_file(const std::string& path) {
    auto content = read_file_if_exists(path);
    if (!content) {
        // The nullopt does not carry a reason, so errno is set by hand for fail().
        errno = ENOENT;
        fail(path);
    }
    return *content;
}

void write_file_atomic(const std::string& path, const std::string& content, mode_t mode) {
    // The temporary file sits in the target's own directory because rename works only within one
    // file system. mkstemp replaces the X characters in place, so temp then holds the real name.
    std::string temp = parent_of(path) + "/." + base_of(path) + ".vorn.XXXXXX";
    Descriptor fd(::mkstemp(temp.data()));
    if (fd.get() < 0) fail(path);
    try {
        write_all(fd.get(), content.data(), content.size(), path);
        // mkstemp creates the file with narrow permissions; fchmod sets the wanted mode before the
        // file appears under its final name.
        if (::fchmod(fd.get(), mode) != 0) fail(path);
        // close can report a write error that came late, so it is checked before the rename
        // replaces the old content.
        if (::close(fd.release()) != 0) fail(path);
        if (::rename(temp.c_str(), path.c_str()) != 0) fail(path);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        fail(path);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells the two apart, so it
    // is cleared beforehand.
    errno = 0;
    while (dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    if (errno != 0) fail(path);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Walks depth first. A directory is added to out before the call for its children, and lstat keeps
// the walk from following links out of the tree.
void scan_into(const std::string& base, const std::string& rel, std::vector<TreeEntry>& out) {
    std::string dir = rel.empty() ? base : base + "/" + rel;
    auto names = list_directory(dir);
    if (!names) {
        errno = ENOENT;
        fail(dir);
    }
    for (const auto& name : *names) {
        std::string child_rel = rel.empty() ? name : rel + "/" + name;
        std::string child = base + "/" + child_rel;
        auto st = lstat_path(child);
        if (!st) fail(child);
        TreeEntry entry{child_rel, *st, {}};
        if (S_ISLNK(st->st_mode)) {
            // Some file systems report a size of 0 for links, so 256 is assumed then. The buffer
            // is cut to the length that readlink returns.
            std::string target(static_cast<size_t>(st->st_size > 0 ? st->st_size : 256) + 1, '\0');
            ssize_t n = ::readlink(child.c_str(), target.data(), target.size());
            if (n < 0) fail(child);
            target.resize(static_cast<size_t>(n));
            entry.target = target;
        }
        // Taken before the entry is moved into out.
        bool directory = S_ISDIR(st->st_mode);
        out.push_back(std::move(entry));
        if (directory) scan_into(base, child_rel, out);
    }
}

}  // namespace

std::vector<TreeEntry> scan_tree(const std::string& dir) {
    std::vector<TreeEntry> out;
    scan_into(dir, "", out);
    return out;
}

FsInfo fs_info(const std::string& path) {
    std::string existing = path;
    struct stat st {};
    // Climbs to the nearest existing ancestor, so a directory that is still to be made can be
    // measured: for "/a/b/c" with only "/a" present, "/a" is used.
    while (::stat(existing.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) fail(existing);
        if (existing == "/" || existing.empty()) fail(path);
        existing = parent_of(existing);
    }
    struct statvfs vfs {};
    if (::statvfs(existing.c_str(), &vfs) != 0) fail(existing);
    FsInfo info;
    info.device = st.st_dev;
    // f_bavail counts units of f_frsize; f_bsize is used only if that is 0.
    info.block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    info.available_kb =
        static_cast<long long>((static_cast<unsigned long long>(vfs.f_bavail) * info.block) / 1024);
    info.readonly = (vfs.f_flag & ST_RDONLY) != 0;
    // The mount point is the highest ancestor on the same device.
    std::string mount = existing;
    while (mount != "/") {
        std::string up = parent_of(mount);
        struct stat ust {};
        // Stops at the first parent on another device: if "/" and "/export" differ, "/export/root"
        // climbs to "/export" and stays there.
        if (::stat(up.c_str(), &ust) != 0 || ust.st_dev != st.st_dev) break;
        mount = up;
    }
    info.mount_point = mount;
    return info;
}

// A file is rounded up to whole blocks: 5000 bytes in blocks of 4096 take 2 blocks, so 8 KB. A
// directory counts as one block but at least 1 KB; links and special files count as 0.
long long kbytes_on_disk(const struct stat& st, unsigned long block) {
    if (block == 0) block = 4096;
    if (S_ISDIR(st.st_mode)) return static_cast<long long>(block / 1024 ? block / 1024 : 1);
    if (!S_ISREG(st.st_mode)) return 0;
    unsigned long long size = static_cast<unsigned long long>(st.st_size);
    unsigned long long blocks = (size + block - 1) / block;
    return static_cast<long long>(blocks * block / 1024);
}

unsigned long copy_file(const std::string& source, const std::string& target, mode_t mode) {
    Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail(source);
    // O_EXCL refuses an existing target. This open is outside the try block, so a file that was
    // there before is not unlinked by the handler.
    Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777));
    if (out.get() < 0) fail(target);
    unsigned long sum = 0;
    try {
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(source);
            }
            if (n == 0) break;
            // The checksum is the plain sum of the unsigned byte values, cut to 32 bits at the
            // end; bytes 97 and 98 give 195. file_checksum has to add up the same way for the two
            // to agree.
            for (ssize_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(buffer[i]);
            write_all(out.get(), buffer, static_cast<size_t>(n), target);
        }
        if (::close(out.release()) != 0) fail(target);
    } catch (...) {
        ::unlink(target.c_str());
        throw;
    }
    return sum & 0xffffffffUL;
}

unsigned long file_checksum(const std::string& path) {
    Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail(path);
    unsigned long sum = 0;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path);
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(buffer[i]);
    }
    return sum & 0xffffffffUL;
}

// lstat is used so that a link to a directory is unlinked and its target left alone. Children go
// first because rmdir needs an empty directory, and an entry that vanishes meanwhile is no error.
void remove_tree(const std::string& path) {
    auto st = lstat_path(path);
    if (!st) return;
    if (S_ISDIR(st->st_mode)) {
        if (auto names = list_directory(path))
            for (const auto& name : *names) remove_tree(path + "/" + name);
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT) fail(path);
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        fail(path);
    }
}

std::vector<std::string> make_directories(const std::string& path, mode_t mode) {
    std::vector<std::string> missing;
    std::string at = path;
    while (!at.empty() && at != "/" && at != ".") {
        struct stat st {};
        // stat follows links, so a link to a directory ends the climb like a directory would.
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                fail(at);
            }
            break;
        }
        if (errno != ENOENT) fail(at);
        missing.push_back(at);
        at = parent_of(at);
    }
    // The climb collected the deepest directory first; mkdir needs the top one first.
    std::reverse(missing.begin(), missing.end());
    std::vector<std::string> made;
    for (const auto& dir : missing) {
        if (::mkdir(dir.c_str(), mode) != 0) {
            // Another process may have made it since the check. It is left out of the result, so a
            // caller does not take it for its own.
            if (errno == EEXIST) continue;
            // rmdir may change errno, so the cause is kept across the clean-up, which runs from
            // the deepest directory up.
            int error = errno;
            for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
            errno = error;
            fail(dir);
        }
        made.push_back(dir);
    }
    return made;
}

// Four digits at least, with the set-ID and sticky bits in the first: 0755 gives "0755" and 04755
// gives "4755".
std::string octal_mode(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string owner_name(uid_t uid) {
    if (passwd* p = ::getpwuid(uid)) return p->pw_name;
    return std::to_string(uid);
}

std::string group_name(gid_t gid) {
    if (group* g = ::getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

namespace {
std::optional<unsigned long> number_of(const std::string& text) {
    // Nine digits reach at most 999999999, which fits a 32-bit ID without overflow.
    if (text.empty() || text.size() > 9) return std::nullopt;
    unsigned long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    return n;
}
}  // namespace

// Digits are taken as the ID itself, which reverses the fallback of owner_name for an ID without
// an account. A name that is not found gives 0.
uid_t owner_id(const std::string& name) {
    if (auto n = number_of(name)) return static_cast<uid_t>(*n);
    if (passwd* p = ::getpwnam(name.c_str())) return p->pw_uid;
    return 0;
}

gid_t group_id(const std::string& name) {
    if (auto n = number_of(name)) return static_cast<gid_t>(*n);
    if (group* g = ::getgrnam(name.c_str())) return g->gr_gid;
    return 0;
}

}  // namespace vorn
