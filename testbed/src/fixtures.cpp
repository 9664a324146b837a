// Fixture files, host table, table locks, processes and quiet shell commands.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "common.h"

// The shell runner at the end copies this list and edits the copy, so the program's own
// environment stays as it is.
extern char** environ;

namespace testbed {

// Both signs are needed: the variable must be exactly "1" and the journal must exist, so a
// variable that leaked into another environment is not enough.
bool inside() {
    const char* v = std::getenv(kInsideVar);
    return v && std::string(v) == "1" && path_exists(kJournal);
}

// Missing parent directories are made first. An existing file is truncated and rewritten in place,
// so it keeps its inode and its other hard links see the new content.
void write_file(const std::string& path, const std::string& content, mode_t mode) {
    make_dirs(dirname_of(path), 0755);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) fail_errno("cannot write " + path);
    write_all(fd.get(), content);
    // The mode given to open is cut by the umask and ignored for a file that already exists, so it
    // is set again here.
    if (::fchmod(fd.get(), mode) != 0) fail_errno("cannot set the mode of " + path);
}

void make_dir(const std::string& path, mode_t mode) {
    make_dirs(path, mode);
    // Sets the mode outright, whatever the umask or an earlier creation of the directory left.
    if (::chmod(path.c_str(), mode) != 0) fail_errno("cannot set the mode of " + path);
}

void make_symlink(const std::string& target, const std::string& path) {
    make_dirs(dirname_of(path), 0755);
    // symlink refuses an existing name, so the old entry goes first. A directory in that place is
    // an error, since unlink does not remove directories.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail_errno("cannot replace " + path);
    if (::symlink(target.c_str(), path.c_str()) != 0) fail_errno("cannot link " + path);
}

bool exists(const std::string& path) {
    return path_exists(path);
}

// Removes a whole tree, children before their directory because rmdir needs an empty one. A path
// that does not exist counts as removed.
void remove_path(const std::string& path) {
    struct stat st;
    // lstat looks at a link itself, so a link to a directory is unlinked and the tree behind it is
    // left alone.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        fail_errno("cannot remove " + path);
    }
    if (S_ISDIR(st.st_mode)) {
        const std::vector<std::string> names = list_dir(path);
        for (const auto& n : names) remove_path(path + "/" + n);
        if (::rmdir(path.c_str()) != 0) fail_errno("cannot remove " + path);
    } else if (::unlink(path.c_str()) != 0) {
        fail_errno("cannot remove " + path);
    }
}

std::string machine_path(const std::string& path) {
    if (!inside() || !starts_with(path, "/tmp/")) return path;
    const std::string seen = std::string(kOutsideView) + path;
    struct stat st;
    return ::lstat(seen.c_str(), &st) == 0 ? seen : path;
}

namespace {

// The regular files below dir, not crossing into other file systems, each named as below base.
void files_below(const std::string& dir, const std::string& base, std::set<std::string>* out) {
    struct stat top;
    if (::lstat(dir.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return;
    std::vector<std::pair<std::string, std::string>> pending{{dir, base}};
    while (!pending.empty()) {
        auto [path, name] = pending.back();
        pending.pop_back();
        DIR* d = ::opendir(path.c_str());
        if (!d) continue;
        while (auto* e = ::readdir(d)) {
            const std::string entry = e->d_name;
            if (entry == "." || entry == "..") continue;
            const std::string child = path + "/" + entry;
            const std::string child_name = (name == "/" ? "" : name) + "/" + entry;
            struct stat st;
            if (::lstat(child.c_str(), &st) != 0 || st.st_dev != top.st_dev) continue;
            if (S_ISDIR(st.st_mode))
                pending.emplace_back(child, child_name);
            else if (S_ISREG(st.st_mode))
                out->insert(child_name);
        }
        ::closedir(d);
    }
}

}  // namespace

std::vector<std::string> changed_files() {
    std::set<std::string> files;
    const std::string changes = kChangesView;
    files_below(changes + "/root", "/", &files);
    // The other disk file systems' upper layers, by mount point.
    std::vector<std::string> points;
    for (const auto& line : split(read_file("/proc/self/mountinfo"), '\n')) {
        auto f = split_words(line);
        if (f.size() < 10) continue;
        const std::string point = f[4];
        const auto dash = std::find(f.begin() + 6, f.end(), "-");
        if (dash == f.end() || dash + 1 == f.end()) continue;
        if (starts_with(point, changes + "/") && point != changes + "/root")
            files_below(point, point.substr(changes.size()), &files);
        // The server's own memory file systems; the testbed's state and devices are not its.
        if (*(dash + 1) == "tmpfs" && point != "/dev" && !starts_with(point, "/dev/") &&
            !starts_with(point, kStateDir) && point != "/run/lock")
            points.push_back(point);
    }
    for (const auto& point : points) {
        std::set<std::string> found;
        files_below(point, point, &found);
        for (const auto& f : found)
            if (!starts_with(f, std::string(kStateDir) + "/")) files.insert(f);
    }
    return {files.begin(), files.end()};
}

namespace {

// Only the last path component counts: /etc/inet/hosts gives /tmp/.hosts.as_lock, and tables of
// the same name in different directories share one lock.
std::string lock_dir_of(const std::string& table_file) {
    std::string base = basename_of(table_file);
    if (base.empty() || base == "/") throw Error("no file name in " + table_file);
    return "/tmp/." + base + ".as_lock";
}

// The host table the resolver reads; /etc/hosts is a link to it on the server.
std::string host_table() {
    // Resolving the link makes the rewrite below aim at the table itself and not at the link. If
    // it cannot be resolved, the plain path is used.
    return real_path("/etc/hosts").value_or("/etc/hosts");
}

}  // namespace

// The lock is a directory. One that is already there is accepted, so a second call succeeds and
// returns the same path.
std::string leave_stale_lock(const std::string& table_file) {
    std::string dir = lock_dir_of(table_file);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) fail_errno("cannot create " + dir);
    return dir;
}

// A missing lock is fine, but a lock directory with something in it makes rmdir fail and is
// reported.
void remove_lock(const std::string& table_file) {
    std::string dir = lock_dir_of(table_file);
    if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) fail_errno("cannot remove " + dir);
}

namespace {

// The host table without the line of the named host and without blank lines at its end.
std::string hosts_without(const std::string& table, const std::string& name) {
    std::string out;
    for (const auto& line : split(read_file(table), '\n')) {
        // The comment is cut off for the comparison only; a line that stays is written back whole.
        // Without a '#', find gives npos and substr takes the full line.
        auto w = split_words(line.substr(0, line.find('#')));
        if (w.size() >= 2 && w[1] == name) continue;
        out += line + "\n";
    }
    while (out.size() > 1 && out.back() == '\n' && out[out.size() - 2] == '\n') out.pop_back();
    return out;
}

}  // namespace

void set_host(const std::string& name, const std::string& address,
              const std::vector<std::string>& aliases) {
    if (name.empty() || address.empty()) throw Error("a host needs a name and an address");
    const std::string table = host_table();
    std::string out = hosts_without(table, name);
    out += address + "\t" + name;
    for (const auto& a : aliases) out += " " + a;
    out += "\n";
    write_file_atomic(table, out, 0644);
}

// For a name that is not in the table, the remaining lines are written back as they were.
void remove_host(const std::string& name) {
    const std::string table = host_table();
    write_file_atomic(table, hosts_without(table, name), 0644);
}

// Works in two passes, first collecting the process ids and then reading each one's files, so a
// process may be gone by the time it is read.
std::vector<Process> processes() {
    std::vector<Process> out;
    DIR* d = ::opendir("/proc");
    if (!d) fail_errno("cannot list /proc");
    std::vector<pid_t> pids;
    while (auto* e = ::readdir(d)) {
        char* end;
        long pid = std::strtol(e->d_name, &end, 10);
        // The whole name must be a number: for "self" strtol stops at the first letter, and *end
        // is then not the terminator.
        if (*end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
    std::sort(pids.begin(), pids.end());
    for (pid_t pid : pids) {
        std::string base = "/proc/" + std::to_string(pid);
        std::optional<std::string> stat;
        try {
            stat = read_file_if_exists(base + "/stat");
        } catch (const Error&) {
            // A process that ended since the listing is left out; it does not fail the whole call.
            continue;
        }
        if (!stat) continue;
        // The name may itself hold blanks and parentheses, so it runs from the first '(' to the
        // last ')'. "42 (a) b) S 1" gives the name "a) b", state S and parent 1.
        auto open = stat->find('('), close = stat->rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        Process p;
        p.pid = pid;
        p.name = stat->substr(open + 1, close - open - 1);
        auto rest = split_words(stat->substr(close + 1));
        if (rest.size() >= 2) {
            p.state = rest[0][0];
            p.parent = std::atoi(rest[1].c_str());
        }
        try {
            if (auto cmd = read_file_if_exists(base + "/cmdline"); cmd && !cmd->empty()) {
                // Arguments in cmdline end with a NUL. Dropping the last one keeps the split from
                // adding an empty argument. Kernel threads have an empty cmdline and keep an empty
                // argv.
                if (cmd->back() == '\0') cmd->pop_back();
                p.argv = split(*cmd, '\0');
            }
        } catch (const Error&) {
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<Process> find_processes(const std::string& program) {
    std::vector<Process> out;
    auto fits = [&](const std::string& path) {
        // A program given with a slash must match exactly. A bare name also matches a last
        // component: cat fits /bin/cat but not /bin/zcat, because the slash is compared too.
        if (program.find('/') != std::string::npos) return path == program;
        return path == program || (path.size() > program.size() &&
                                   path.compare(path.size() - program.size() - 1,
                                                program.size() + 1, "/" + program) == 0);
    };
    for (auto& p : processes()) {
        bool hit = false;
        if (!p.argv.empty() && fits(p.argv[0])) hit = true;
        // Catches scripts, where argv[0] is the interpreter and the script's path comes second.
        // Asking for a slash keeps ordinary first arguments from counting.
        if (p.argv.size() > 1 && p.argv[1].find('/') != std::string::npos && fits(p.argv[1]))
            hit = true;
        // Finds a program started under another argv[0]; a link that cannot be read is no match.
        if (auto exe = read_link("/proc/" + std::to_string(p.pid) + "/exe"); exe && fits(*exe))
            hit = true;
        if (hit) out.push_back(std::move(p));
    }
    return out;
}

Result sh(const std::string& command) {
    int pipefd[2];
    // Both ends close on exec. The copies that dup2 puts on descriptors 1 and 2 lose that flag, so
    // the command keeps just those.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) fail_errno("cannot make a pipe");
    Fd rd(pipefd[0]), wr(pipefd[1]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!starts_with(*e, std::string(kQuietVar) + "=")) env.emplace_back(*e);
    env.push_back(std::string(kQuietVar) + "=1");
    std::vector<char*> cenv;
    // The pointers lead into the strings of env, so they are taken only after env has stopped
    // growing.
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_adddup2(&fa, wr.get(), 1);
    ::posix_spawn_file_actions_adddup2(&fa, wr.get(), 2);
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::string c = command;
    char arg0[] = "sh", arg1[] = "-c";
    char* argv[] = {arg0, arg1, c.data(), nullptr};
    pid_t pid;
    int err = ::posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv, cenv.data());
    ::posix_spawn_file_actions_destroy(&fa);
    if (err != 0) {
        // posix_spawn returns its error number, while fail_errno reports errno.
        errno = err;
        fail_errno("cannot run /bin/sh");
    }
    // As long as this process holds a write end, the read loop below never sees the end of the
    // output.
    wr.reset();
    Result r;
    char buf[4096];
    // Output is drained before the wait; a command that fills the pipe would otherwise block and
    // never exit. A background process that keeps the pipe open also delays the return.
    for (;;) {
        ssize_t n = ::read(rd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.output.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A command killed by signal 9 gives 137, as a shell would report it.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace testbed
