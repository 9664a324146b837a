// umount: unmounts a file system named by its mount point or its special
// and drops its line from /etc/mnttab.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "mnttab.h"
#include "platform_paths.h"
#include "table_file.h"
#include "text.h"

using namespace testbed::platform;

namespace {

// Usage errors end with 2, failures of the unmount itself with 1.
int usage() {
    std::fprintf(stderr,
                 "Usage:\numount [-f] [-V] [-o specific_options] {special | mount_point}\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool force = false;
    int c;
    while ((c = getopt(argc, argv, "fVo:")) != -1) {
        switch (c) {
            case 'f':
                force = true;
                break;
            // Both are accepted without effect. The colon after o makes getopt take the option's
            // argument, which would otherwise count as an operand.
            case 'V':
            case 'o':
                break;
            default:
                return usage();
        }
    }
    if (argc - optind != 1) return usage();
    std::string operand = argv[optind];
    try {
        std::string resolved = resolve_path(operand);
        std::string normalized = normalize_path(operand);
        TableLock lock(kMnttab);
        auto entries = read_mnttab(kMnttab);
        // The latest mount of the name is the one on top.
        int index = -1;
        // Stops at the first hit from the end: with matches at 1 and 3, index becomes 3. For an
        // empty table i starts at -1, so the body does not run and index stays -1.
        for (int i = static_cast<int>(entries.size()) - 1; i >= 0 && index < 0; --i) {
            const auto& e = entries[static_cast<size_t>(i)];
            if (e.mount_point == resolved || e.mount_point == normalized || e.special == operand)
                index = i;
        }
        // A mount the table does not list is still tried by its resolved path; on success there is
        // no line to remove, so nothing is written.
        if (index < 0) {
            std::fprintf(stderr, "umount: warning: %s not in mnttab\n", operand.c_str());
            if (::umount2(resolved.c_str(), force ? MNT_DETACH : 0) == 0) return 0;
            std::fprintf(stderr, "umount: %s not mounted\n", operand.c_str());
            return 1;
        }
        // The operand may have been a special, so the unmount uses the mount point from the entry.
        std::string mount_point = entries[static_cast<size_t>(index)].mount_point;
        if (mount_point == "/") {
            std::fprintf(stderr, "umount: / busy\n");
            return 1;
        }
        if (::umount2(mount_point.c_str(), force ? MNT_DETACH : 0) != 0) {
            if (errno == EBUSY) {
                std::fprintf(stderr, "umount: %s busy\n", mount_point.c_str());
                return 1;
            }
            // A line whose mount is gone already only needs to leave the table.
            if (errno != EINVAL) {
                std::fprintf(stderr, "umount: %s: %s\n", mount_point.c_str(), std::strerror(errno));
                return 1;
            }
        }
        // Reached after a successful unmount or EINVAL; other errors have returned and left the
        // table alone. The index still fits because entries has not changed since the search.
        entries.erase(entries.begin() + index);
        write_mnttab(kMnttab, entries);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "umount: %s\n", e.what());
        return 1;
    }
}
