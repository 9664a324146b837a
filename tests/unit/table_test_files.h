// Temporary directories and files for the table routine tests. File names carry the process id
// and a counter: the table locks in /tmp are named after a file's last component, so names must
// not collide with parallel test runs.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace rkoss::test {

inline std::string unique_name(const std::string& stem) {
    static int counter = 0;
    return stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

class temp_dir {
  public:
    temp_dir() {
        std::string templ = "/tmp/rkoss-tables-XXXXXX";
        if (!::mkdtemp(templ.data())) std::abort();
        path_ = templ;
    }
    ~temp_dir() {
        std::error_code ec;
        // Directories made read-only by a test must be opened up again to be removed.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    // A fresh path in the directory with a unique last component.
    std::string file(const std::string& stem) const { return path_ + "/" + unique_name(stem); }

  private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& content, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    ::chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The names in a directory, sorted, without "." and "..".
inline std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string file_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Runs fn in a child process that is killed, with everything it started, after the given
// seconds: its result, or nothing when it did not end in time (a call that hangs must fail the
// test, not stall the run).
inline std::optional<int> run_bounded(const std::function<int()>& fn, unsigned seconds = 10) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::close(fds[0]);
        const int r = fn();
        if (::write(fds[1], &r, sizeof r) != sizeof r) ::_exit(2);
        ::_exit(0);
    }
    ::setpgid(pid, pid);
    ::close(fds[1]);
    int r = 0;
    pollfd p{fds[0], POLLIN, 0};
    const bool got = ::poll(&p, 1, static_cast<int>(seconds * 1000)) == 1 &&
                     ::read(fds[0], &r, sizeof r) == sizeof r;
    ::close(fds[0]);
    ::kill(-pid, SIGKILL);  // what is still running of it
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got) return std::nullopt;
    return r;
}

}  // namespace rkoss::test
