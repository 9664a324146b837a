// The library's own copy of a directory tree, with which client roots are copied from their
// clone area and the clone areas of older releases are filled from their source trees.
//
// It replaces the pipeline "cd SOURCE && find . -depth -print | cpio -pdmu TARGET" that the
// copies used to run through the shell: cpio's pass mode moves every file in 512-byte pieces
// (a 1 MiB file took some 2000 reads and 2000 writes) through three extra processes, and the
// copy was the largest part of a client add. The copy runs no command, so the command journal
// no longer shows one for it.
//
// What lands in the target is what the pipeline put there:
//  - regular files with their contents, copied in the kernel (copy_file_range) or, where the
//    file systems do not allow that, in large reads and writes; holes stay holes;
//  - files linked more than once within the tree stay linked (one inode, the same links);
//  - symbolic links as links, with their target text unchanged; a link is never followed, also
//    not one that leads out of the tree, whose target is neither read nor written;
//  - directories, character and block devices, FIFOs and sockets made anew;
//  - every entry's owner and group, its mode (set after the contents, so a read-only file or
//    directory is still filled) and its access and modification times; a directory's times are
//    set once everything in it is made. Extended attributes are not copied.
// Every entry below the top is opened relative to its directory's descriptor and without
// following a link (O_NOFOLLOW), in the source and in the target, so nothing outside the two
// trees is read or written, whatever links the trees hold or gain meanwhile. The target path is
// taken where it leads; it is made (with its missing parents, mode 0755) when absent, and an
// existing one is filled: an entry already there is replaced, an existing directory is kept and
// filled, a link in its place is removed, never followed; a directory in the place of a
// non-directory is removed only when empty. The top of the target gets the owner, mode and
// times of the top of the source. A target that lies inside the source is left out of the copy.
// The copy stops at the first failure and leaves what it made.
#pragma once

#include <rkoss/api.h>
#include <rkoss/text.h>

#include <cstdint>
#include <functional>
#include <string>

namespace rkoss {

// How far a copy has come.
struct rk_tree_copy_counts {
    std::uint64_t bytes = 0;    // file contents copied (holes not counted)
    std::uint64_t entries = 0;  // entries made in the target, of every kind
};

// Told now and then, from the calling thread: after every 64 MiB of contents or 1000 entries,
// and once at the end of a copy that succeeded.
using rk_tree_copy_observer = std::function<void(const rk_tree_copy_counts&)>;

inline constexpr std::uint64_t RK_TREE_COPY_REPORT_BYTES = 64ull << 20;
inline constexpr std::uint64_t RK_TREE_COPY_REPORT_ENTRIES = 1000;

// What stopped a copy.
struct rk_tree_copy_failure {
    std::string operation;  // the system call: "open", "write", "mkdir", "chown" ...
    std::string path;       // where: the source or target path of the entry
    int error = 0;          // its system error number
};

// Copies the tree at source into target as above. 0, or the system error number of the first
// failure (described in *failure when given); EINVAL for a null or relative path.
RKOSS_API int rk_copy_tree(rk_text source, rk_text target,
                           const rk_tree_copy_observer* observer = nullptr,
                           rk_tree_copy_failure* failure = nullptr);

// The failure as one line: "write /export/root/client1/etc/passwd: No space left on device".
RKOSS_API std::string rk_tree_copy_failure_text(const rk_tree_copy_failure& failure);

}  // namespace rkoss
