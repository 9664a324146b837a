#include <fcntl.h>
#include <rkoss/client.h>
#include <rkoss/client_root_files.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <new>
#include <string_view>
#include <vector>

#include "client/path_walk.h"
#include "platform/table_rewrite.h"

namespace rkoss {

namespace {

using path_walk::push_components;
using path_walk::read_link;

// Whether nothing but "." remains: the component at hand is the last one.
bool only_dots(const std::deque<std::string>& pending) {
    for (const std::string& c : pending)
        if (c != ".") return false;
    return true;
}

std::string joined(const std::string& root, const std::vector<std::string>& done) {
    std::string path = root;
    for (const std::string& c : done) {
        if (path.empty() || path.back() != '/') path += '/';
        path += c;
    }
    return path;
}

bool kind_fits(mode_t mode, int kind) {
    switch (kind) {
        case RK_ROOT_REGULAR:
            return S_ISREG(mode);
        case RK_ROOT_DIRECTORY:
            return S_ISDIR(mode);
        default:
            return true;
    }
}

}  // namespace

int resolve_in_client_root(rk_text root_text, rk_text relative_text, std::string* resolved,
                           int kind, bool* exists) {
    if (exists) *exists = false;
    const std::string_view root_view = root_text.view();
    const std::string_view relative = relative_text.view();
    if (root_view.empty() || root_view.front() != '/' ||
        root_view.find('\0') != std::string_view::npos ||
        relative.find('\0') != std::string_view::npos)
        return EINVAL;
    try {
        // The root's own text stays as the caller gave it, without trailing "/".
        std::string root(root_view);
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        // The root itself is judged where it leads on the server, right before each use: a root
        // that is a link to "/" would make every file below it one of the server's.
        if (!rk_is_acceptable_clnt_root(root)) return EACCES;

        std::deque<std::string> pending;
        push_components(relative, &pending, false);
        std::vector<std::string> done;
        int links = 0;
        bool found = true;
        mode_t last_mode = 0;
        bool last_seen = false;
        while (!pending.empty()) {
            const std::string c = std::move(pending.front());
            pending.pop_front();
            if (c == ".") continue;
            if (c == "..") {
                if (!done.empty()) done.pop_back();
                continue;
            }
            const bool last = only_dots(pending);
            done.push_back(c);
            const std::string path = joined(root, done);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                const int err = errno;
                if (err == ENOENT && last) {
                    found = false;
                    last_seen = false;
                    break;
                }
                return err;
            }
            if (S_ISLNK(st.st_mode) && !(last && kind == RK_ROOT_ENTRY)) {
                if (++links > RK_ROOT_LINK_MAX) return ELOOP;
                std::string target;
                if (const int err = read_link(path, &target); err != 0) return err;
                done.pop_back();
                // As at the client: an absolute target starts again at the root.
                if (!target.empty() && target.front() == '/') done.clear();
                push_components(target, &pending, true);
                continue;
            }
            if (!last && !S_ISDIR(st.st_mode)) return ENOTDIR;
            if (last) {
                last_mode = st.st_mode;
                last_seen = true;
            }
        }
        if (done.empty() && found) {
            // The root itself.
            struct stat st {};
            if (::stat(root.c_str(), &st) != 0) return errno;
            last_mode = st.st_mode;
            last_seen = true;
        }
        if (resolved) *resolved = joined(root, done);
        if (exists) *exists = found;
        if (found && last_seen && !kind_fits(last_mode, kind)) return RK_ROOT_WRONG_KIND;
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int open_in_client_root(rk_text root, rk_text relative_path, int flags, unsigned mode, int* fd,
                        std::string* resolved) {
    if (!fd) return EINVAL;
    *fd = -1;
    try {
        std::string path;
        const int r = resolve_in_client_root(root, relative_path, &path, RK_ROOT_REGULAR);
        if (resolved) *resolved = path;
        if (r != 0) return r;
        // The entry may have changed since it was resolved: O_NOFOLLOW refuses a link put in its
        // place, and O_NONBLOCK keeps a read-only open from waiting on a FIFO. The fstat below
        // then judges the file that was really opened.
        systables::fd_holder opened(::open(path.c_str(),
                                           flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                                           static_cast<mode_t>(mode)));
        if (!opened) return errno == ELOOP ? RK_ROOT_WRONG_KIND : errno;
        struct stat st {};
        if (::fstat(opened.get(), &st) != 0) return errno;
        if (!S_ISREG(st.st_mode)) return RK_ROOT_WRONG_KIND;
        // O_NONBLOCK served only the open; the caller gets a descriptor without it.
        const int status = ::fcntl(opened.get(), F_GETFL);
        if (status < 0 || ::fcntl(opened.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return errno;
        *fd = opened.release();
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int read_in_client_root(rk_text root, rk_text relative_path, std::string* content) {
    int raw = -1;
    const int r = open_in_client_root(root, relative_path, O_RDONLY, 0, &raw);
    if (r != 0) return r;
    systables::fd_holder fd(raw);
    systables::file_bytes bytes;
    if (const int err = systables::read_all(fd.get(), &bytes); err != 0) return err;
    try {
        if (content) content->assign(bytes.view());
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return 0;
}

std::string client_root_error_text(int result, int kind) {
    if (result == RK_ROOT_WRONG_KIND)
        return kind == RK_ROOT_DIRECTORY ? "not a directory" : "not a regular file";
    return std::strerror(result);
}

}  // namespace rkoss
