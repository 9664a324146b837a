// Tree snapshots: every entry below the given roots with what a change could touch.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common.h"
#include "testbed/testbed.h"

namespace testbed {

namespace {

// Xors each byte into a 64-bit value and then multiplies, wrapping modulo 2^64, so the order of
// bytes counts as well as their values. An empty file yields the starting value.
std::string file_checksum(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // The path may have been replaced since add_entry examined it: O_NOFOLLOW refuses a symbolic
    // link, and O_NONBLOCK keeps the open from waiting on a FIFO without a writer.
    if (!fd) fail_errno("cannot read " + path);
    std::uint64_t hash = 14695981039346656037ull;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno("cannot read " + path);
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            // Without the cast, a byte such as 0xff could be sign-extended where char is signed
            // and flip the upper bits of the hash too.
            hash ^= static_cast<unsigned char>(buffer[i]);
            hash *= 1099511628211ull;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

char kind_of(mode_t mode) {
    if (S_ISREG(mode)) return 'f';
    if (S_ISDIR(mode)) return 'd';
    if (S_ISLNK(mode)) return 'l';
    if (S_ISFIFO(mode)) return 'p';
    if (S_ISSOCK(mode)) return 's';
    if (S_ISCHR(mode)) return 'c';
    if (S_ISBLK(mode)) return 'b';
    return '?';
}

// Records the path, then recurses into directories. lstat keeps links as entries of their own, so
// the walk never leaves a root through one.
void add_entry(const std::string& path, Tree* tree) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;  // gone while the walk ran
        fail_errno("cannot examine " + path);
    }
    TreeEntry e;
    e.kind = kind_of(st.st_mode);
    e.mode = st.st_mode & 07777;
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    if (e.kind == 'f') {
        e.size = static_cast<std::uint64_t>(st.st_size);
        e.checksum = file_checksum(path);
    } else if (e.kind == 'l') {
        e.size = static_cast<std::uint64_t>(st.st_size);
        // readlink writes no terminator and returns the length, so the string is cut to that count
        // afterwards.
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) fail_errno("cannot read the link " + path);
        target.resize(static_cast<std::size_t>(n));
        e.link = std::move(target);
    }
    (*tree)[path] = e;
    if (e.kind == 'd')
        for (const auto& name : list_dir(path))
            add_entry(path == "/" ? "/" + name : path + "/" + name, tree);
}

// An ignored path covers itself and everything below it: "/tmp" matches "/tmp/x" but not
// "/tmpfile". "/" needs its own test because the character after it is already part of a name.
bool ignored_path(const std::string& path, const std::vector<std::string>& ignored) {
    for (const auto& i : ignored)
        if (path == i || (path.size() > i.size() && path.compare(0, i.size(), i) == 0 &&
                          (path[i.size()] == '/' || i == "/")))
            return true;
    return false;
}

}  // namespace

// A root that does not exist adds nothing, so one created between two snapshots shows up as added.
Tree tree_snapshot(const std::vector<std::string>& roots) {
    Tree tree;
    for (const auto& root : roots) add_entry(root, &tree);
    return tree;
}

std::string describe(const TreeEntry& e) {
    char head[64];
    std::snprintf(head, sizeof head, "%c %04o %u:%u", e.kind, static_cast<unsigned>(e.mode),
                  static_cast<unsigned>(e.uid), static_cast<unsigned>(e.gid));
    std::string out = head;
    if (e.kind == 'f')
        out.append(" ").append(std::to_string(e.size)).append(" ").append(e.checksum);
    if (e.kind == 'l') out.append(" -> ").append(e.link);
    return out;
}

// Merges the two trees in one pass, which relies on both iterating in ascending path order. With
// /a, /b before and /b, /c after, it reports /a removed, compares /b, then reports /c added.
std::vector<std::string> tree_diff(const Tree& before, const Tree& after,
                                   const std::vector<std::string>& ignored) {
    std::vector<std::string> out;
    auto b = before.begin();
    auto a = after.begin();
    while (b != before.end() || a != after.end()) {
        // The end checks come first so that neither iterator is dereferenced past its last entry.
        if (a == after.end() || (b != before.end() && b->first < a->first)) {
            if (!ignored_path(b->first, ignored))
                out.push_back("removed " + b->first + " (" + describe(b->second) + ")");
            ++b;
        } else if (b == before.end() || a->first < b->first) {
            if (!ignored_path(a->first, ignored))
                out.push_back("added " + a->first + " (" + describe(a->second) + ")");
            ++a;
        } else {
            if (!(b->second == a->second) && !ignored_path(a->first, ignored))
                out.push_back("changed " + a->first + ": " + describe(b->second) + " -> " +
                              describe(a->second));
            ++a;
            ++b;
        }
    }
    return out;
}

}  // namespace testbed
