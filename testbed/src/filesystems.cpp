// Small size-limited file systems put over a path, to make writes there run out of space.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common.h"

namespace testbed {
namespace {

// Puts a size-limited tmpfs over a directory while keeping its content visible, and resizes or
// removes it later. limit_filesystem copies the directory into a staging mount, moves that mount
// over the path and then writes a registry entry; fill_filesystem shrinks the limit to what is
// used plus the wanted room; release_filesystem unmounts and drops the entry. The entry, named
// after the path with "%" for "/" (/var/tmp gives %var%tmp), is how the functions recognise their
// own mounts, so the paths must be resolved the same way first.
std::string registry_entry(const std::string& path) {
    std::string name;
    for (char c : path) name += c == '/' ? '%' : c;
    return std::string(kFsDir) + "/" + name;
}

void copy_entry(const std::string& src, const std::string& dst, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        // The top-level call copies into the staging directory, which already exists, so EEXIST is
        // accepted.
        if (::mkdir(dst.c_str(), 0700) != 0 && errno != EEXIST) fail_errno("cannot create " + dst);
        const std::vector<std::string> names = list_dir(src);
        for (const auto& n : names) {
            struct stat cst;
            if (::lstat((src + "/" + n).c_str(), &cst) != 0)
                fail_errno("cannot read " + src + "/" + n);
            copy_entry(src + "/" + n, dst + "/" + n, cst);
        }
    } else if (S_ISLNK(st.st_mode)) {
        auto target = read_link(src);
        if (!target || ::symlink(target->c_str(), dst.c_str()) != 0)
            fail_errno("cannot copy " + src);
    } else if (S_ISREG(st.st_mode)) {
        Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in) fail_errno("cannot read " + src);
        Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out) fail_errno("cannot create " + dst);
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(in.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail_errno("cannot read " + src);
            if (n == 0) break;
            write_all(out.get(), std::string_view(buf, static_cast<size_t>(n)));
        }
    } else {
        if (::mknod(dst.c_str(), st.st_mode, st.st_rdev) != 0) fail_errno("cannot copy " + src);
    }
    ::lchown(dst.c_str(), st.st_uid, st.st_gid);
    // The order matters: changing the owner can clear set-user-ID bits, so the mode follows it,
    // and the times come last because copying children alters a directory's. Links are left out as
    // chmod would follow them.
    if (!S_ISLNK(st.st_mode)) ::chmod(dst.c_str(), st.st_mode & 07777);
    timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool is_ours(const std::string& path) {
    return path_exists(registry_entry(path));
}

// Creates the directory if missing and resolves links, so that different spellings of a path lead
// to one registry entry.
std::string normalise(const std::string& path) {
    if (path.empty() || path[0] != '/') throw Error("a file system path must be absolute: " + path);
    make_dirs(path, 0755);
    auto real = real_path(path);
    if (!real) fail_errno("cannot resolve " + path);
    return *real;
}

void set_capacity(const std::string& path, std::uint64_t bytes) {
    std::string opt = "size=" + std::to_string(bytes);
    if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT, opt.c_str()) != 0)
        fail_errno("cannot resize the file system at " + path);
}

}  // namespace

void limit_filesystem(const std::string& given, std::uint64_t capacity) {
    if (!path_exists(kFsDir)) throw Error("not inside a testbed sandbox");
    std::string path = normalise(given);
    // Already limited: only the size changes and the content stays, with no second mount on top.
    if (is_ours(path)) {
        set_capacity(path, capacity);
        return;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail_errno("cannot read " + path);
    char stage[] = "/run/testbed/fs/new.XXXXXX";
    if (!::mkdtemp(stage)) fail_errno("cannot make a staging directory");
    std::string opt = "size=" + std::to_string(capacity);
    if (::mount("testbed-fs", stage, "tmpfs", 0, opt.c_str()) != 0) {
        // The clean-up calls may overwrite errno, which fail_errno needs for its message.
        int e = errno;
        ::rmdir(stage);
        errno = e;
        fail_errno("cannot mount a file system of " + std::to_string(capacity) + " bytes");
    }
    try {
        // Filling the mount away from the path means that a copy which does not fit leaves the
        // path as it was.
        copy_entry(path, stage, st);
    } catch (const Error& e) {
        ::umount2(stage, MNT_DETACH);
        ::rmdir(stage);
        throw Error(std::string("the content of ") + path + " does not fit: " + e.what());
    }
    if (::mount(stage, path.c_str(), nullptr, MS_MOVE, nullptr) != 0) {
        int e = errno;
        ::umount2(stage, MNT_DETACH);
        ::rmdir(stage);
        errno = e;
        fail_errno("cannot put the file system on " + path);
    }
    ::rmdir(stage);
    // Written last, so an entry appears only after the mount is in place.
    write_file(registry_entry(path), path + "\n", 0644);
}

void fill_filesystem(const std::string& given, std::uint64_t free_bytes) {
    std::string path = normalise(given);
    // Starts with 1 GiB so that the copy has room; the limit is cut down below.
    if (!is_ours(path)) limit_filesystem(path, 1ull << 30);
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0) fail_errno("cannot read the file system at " + path);
    std::uint64_t page = vfs.f_frsize ? vfs.f_frsize : 4096;
    std::uint64_t used = (vfs.f_blocks - vfs.f_bfree) * page;
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192 and 0 stays 0.
    std::uint64_t room = (free_bytes + page - 1) / page * page;
    // A file system of no size at all means no limit, so keep at least one page.
    set_capacity(path, std::max<std::uint64_t>(used + room, page));
    if (used == 0 && room == 0) {
        // Take that last page with a hidden file so nothing more fits.
        std::string filler = path + "/.testbed-full";
        Fd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        std::string block(page, '\0');
        if (fd) (void)!::write(fd.get(), block.data(), block.size());
    }
}

void release_filesystem(const std::string& given) {
    auto real = real_path(given);
    // If the path no longer resolves, the name as given is tried against the registry.
    std::string path = real.value_or(given);
    if (!is_ours(path)) throw Error("no testbed file system at " + given);
    // The lazy unmount succeeds even with files open there. The directory's earlier content,
    // merely covered until now, shows again, and what was written to the tmpfs is not copied back.
    if (::umount2(path.c_str(), MNT_DETACH) != 0)
        fail_errno("cannot remove the file system at " + path);
    ::unlink(registry_entry(path).c_str());
}

}  // namespace testbed
