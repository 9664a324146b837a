// unshare: withdraws a share named by its path or its resource name.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "nfs_server.h"
#include "platform_paths.h"
#include "sharetab.h"
#include "table_file.h"
#include "text.h"

using namespace testbed::platform;

int main(int argc, char** argv) {
    std::string fstype;
    int c;
    while ((c = getopt(argc, argv, "F:o:")) != -1) {
        switch (c) {
            case 'F':
                fstype = optarg;
                break;
            case 'o':
                break;  // no type-specific unshare options exist for nfs
            default:
                std::fprintf(stderr,
                             "Usage: unshare [-F fstype] [-o fs_options] "
                             "{pathname | resourcename}\n");
                return 1;
        }
    }
    if (argc - optind != 1) {
        std::fprintf(stderr,
                     "Usage: unshare [-F fstype] [-o fs_options] {pathname | resourcename}\n");
        return 1;
    }
    if (!fstype.empty() && fstype != "nfs") {
        std::fprintf(stderr, "unshare: %s: unknown file system type\n", fstype.c_str());
        return 1;
    }
    std::string operand = argv[optind];
    try {
        // A share outlives its directory, so a removed path is still found
        // by its name as written.
        std::string resolved = resolve_path(operand);
        std::string normalized = normalize_path(operand);
        TableLock lock(kSharetab);
        auto entries = read_sharetab(kSharetab);
        std::vector<ShareEntry> kept;
        bool found = false;
        std::string withdrawn;
        for (auto& e : entries) {
            bool named = e.path == resolved || e.path == normalized ||
                         (e.resource != "-" && e.resource == operand);
            if (named && !found) {
                found = true;
                withdrawn = e.path;
                continue;
            }
            kept.push_back(e);
        }
        if (!found) {
            std::fprintf(stderr, "unshare: %s: not shared\n", operand.c_str());
            return 1;
        }
        write_sharetab(kSharetab, kept);
        nfs_withdraw_share(kept, withdrawn);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unshare: %s\n", e.what());
        return 1;
    }
}
