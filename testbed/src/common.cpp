/*
 * Wraps system calls on files and directories and converts text to and from escaped, numeric and
 * size forms. Failures leave through fail or fail_errno as an exception, while lookups that can
 * end without a result report it as nullopt or false. Fd closes its descriptor during unwinding,
 * which lets the read and write loops throw without cleanup of their own. fail_errno reads errno
 * when it runs, so nothing that may change errno belongs between the failed call and it.
 */
#include "common.h"

#include <dirent.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace testbed {

void fail_errno(const std::string& what) {
    throw Error(what + ": " + std::strerror(errno));
}

void fail(const std::string& what) {
    throw Error(what);
}

Fd& Fd::operator=(Fd&& o) noexcept {
    // The source is emptied before the descriptor held here is closed, so exactly one object owns
    // the moved one.
    if (this != &o) reset(o.release());
    return *this;
}

Fd::~Fd() {
    reset();
}

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset(int fd) {
    // -1 marks an empty holder, so a destructor that runs after release() closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::optional<std::string> read_file_if_exists(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Only a missing file counts as absent; a permission error, for example, still throws.
        if (errno == ENOENT) return std::nullopt;
        fail_errno("cannot open " + path);
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A process's file under /proc whose process ended after the open.
            if (errno == ESRCH) return std::nullopt;
            fail_errno("cannot read " + path);
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

std::string read_file(const std::string& path) {
    auto data = read_file_if_exists(path);
    if (!data) {
        // The empty optional carries no reason, and after the ESRCH case errno would hold another
        // one, so it is set for the message.
        errno = ENOENT;
        fail_errno("cannot open " + path);
    }
    return *data;
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno("write failed");
        }
        // write may accept only part of the data: if 4096 of 10000 bytes go out, the next round
        // offers the remaining 5904.
        data.remove_prefix(static_cast<size_t>(n));
    }
}

void write_file_atomic(const std::string& path, std::string_view content, mode_t mode) {
    // The temporary file lies beside the target because rename cannot move a file across file
    // systems.
    std::string tmp = path + ".testbed-XXXXXX";
    Fd fd(::mkstemp(tmp.data()));
    if (!fd) fail_errno("cannot create a temporary file beside " + path);
    try {
        write_all(fd.get(), content);
        // mkstemp creates the file as 0600. fchmod ignores the umask, and running it before the
        // rename means the target never appears with the wrong mode.
        if (::fchmod(fd.get(), mode) != 0) fail_errno("cannot set the mode of " + tmp);
        fd.reset();
        if (::rename(tmp.c_str(), path.c_str()) != 0) fail_errno("cannot replace " + path);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
}

void make_dirs(const std::string& path, mode_t mode) {
    if (path.empty()) return;
    struct stat st;
    // stat follows links, so a symbolic link to a directory is accepted.
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) fail(path + " exists and is not a directory");
        return;
    }
    auto slash = path.find_last_of('/');
    // Parents come first: /a/b/c recurses to /a/b, then /a, where slash is 0 and the recursion
    // ends. They get 0755 whatever mode was asked for.
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash), 0755);
    // EEXIST is tolerated because another process may create the directory after the stat above.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) fail_errno("cannot create " + path);
}

bool path_exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string dirname_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string basename_of(const std::string& path) {
    // Trailing slashes are dropped first, so "/usr/lib/" gives "lib"; a lone "/" gives an empty
    // name.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::optional<std::string> real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
    return std::string(buf);
}

std::optional<std::string> read_link(const std::string& path) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    // readlink cuts a long target without an error, so a completely filled buffer is treated as
    // failure.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> list_dir(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) fail_errno("cannot list " + path);
    std::vector<std::string> names;
    while (auto* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

std::string escape(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    // Unsigned, so bytes from 0x80 up do not turn negative and pass for control bytes; they are
    // copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    // Always two digits, as unescape expects: byte 0x1b becomes \x1b.
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char n = text[++i];
        switch (n) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x':
                // Both digits must be present; the loop's own increment then steps past the second
                // one.
                if (i + 2 < text.size()) {
                    std::string h(text.substr(i + 1, 2));
                    out += static_cast<char>(std::strtol(h.c_str(), nullptr, 16));
                    i += 2;
                }
                break;
            default:
                out += n;
        }
    }
    return out;
}

std::uint64_t parse_size(const std::string& text) {
    if (text.empty()) fail("empty size");
    char* end = nullptr;
    // strtoull reports overflow only through errno, which a success leaves alone, so an old value
    // must be cleared.
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str()) fail("bad size: " + text);
    // Whatever follows the digits must be exactly one known unit: "64k" gives 64 * 1024 = 65536,
    // while "64kb" fails.
    std::string unit(end);
    std::uint64_t mult = 1;
    if (unit.empty() || unit == "b")
        mult = 1;
    else if (unit == "k" || unit == "K")
        mult = 1024;
    else if (unit == "m" || unit == "M")
        mult = 1024 * 1024;
    else if (unit == "g" || unit == "G")
        mult = 1024ull * 1024 * 1024;
    else
        fail("bad size unit in " + text + " (use k, m or g)");
    return value * mult;
}

int parse_int(const std::string& text, const char* what) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    // long can be wider than int, hence the range check; the test of *end refuses trailing text
    // such as "12x".
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT_MIN || value > INT_MAX)
        fail(std::string("bad ") + what + ": " + text);
    return static_cast<int>(value);
}

mode_t parse_mode(const std::string& text) {
    char* end = nullptr;
    // Read as octal: "755" gives 0755, and "789" fails because parsing stops at the 8. The upper
    // bound leaves room for the set-id and sticky bits.
    long value = std::strtol(text.c_str(), &end, 8);
    if (text.empty() || *end != '\0' || value < 0 || value > 07777) fail("bad mode: " + text);
    return static_cast<mode_t>(value);
}

}  // namespace testbed
