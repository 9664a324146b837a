/*
 * Locks, reads and replaces whole files of lines. Neither read_lines nor write_lines takes the
 * lock, so a caller that changes a table must hold one TableLock from before the read until after
 * the write. Failures are thrown with the text of errno.
 */
#include "table_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testbed::platform {

namespace {

std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

TableLock::TableLock(const std::string& table_path) {
    std::string dir = parent_of(table_path);
    make_dirs(dir);
    // The lock lives as long as this open directory does. Close-on-exec keeps a program started
    // meanwhile from inheriting the descriptor and holding the lock on.
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw system_error(dir);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            throw system_error(dir);
        }
    }
}

TableLock::~TableLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT) return lines;
        throw system_error(path);
    }
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    if (in.bad()) throw system_error(path);
    return lines;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines, unsigned mode) {
    struct stat old {};
    // The mode of an existing file wins over the argument; the mask strips the file type bits and
    // keeps the permission and set-id bits.
    if (::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so "table" becomes
    // "./.table.XXXXXX".
    std::string tmp = parent_of(path) + "/." + path.substr(path.rfind('/') + 1) + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw system_error(tmp);
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The error is built first because close and unlink may change errno.
            auto err = system_error(path);
            ::close(fd);
            ::unlink(tmp.c_str());
            throw err;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // mkstemp creates the file with mode 0600, so the wanted mode is set before the rename puts it
    // in place.
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0) {
        auto err = system_error(path);
        ::unlink(tmp.c_str());
        throw err;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        auto err = system_error(path);
        ::unlink(tmp.c_str());
        throw err;
    }
}

void make_dirs(const std::string& path, unsigned mode) {
    if (path.empty()) return;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over a leading slash: "/a/b" makes "/a" and then "/a/b".
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) throw system_error(partial);
    }
}

}  // namespace testbed::platform
