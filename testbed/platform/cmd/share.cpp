// share: makes a path available to NFS clients, or lists what is shared.
// The current shares live in the share table; a path is refused when a
// directory above or below it is already shared, with the messages the
// management library reads back to resolve the conflict. The NFS server's
// exports follow the table.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "mnttab.h"
#include "nfs_server.h"
#include "options.h"
#include "platform_paths.h"
#include "sharetab.h"
#include "table_file.h"
#include "text.h"

using namespace testbed::platform;

namespace {

// Returns the failure status so that main can print the text and leave in one statement.
int usage() {
    std::fprintf(stderr,
                 "Usage: share [-F fstype] [-o fs_options] [-d description] "
                 "[pathname [resourcename]]\n");
    return 1;
}

// An empty fstype means no filter. Listing only reads the table and takes no TableLock.
void list(const std::string& fstype) {
    for (const auto& e : read_sharetab(kSharetab)) {
        if (!fstype.empty() && e.fstype != fstype) continue;
        std::printf("%-14s  %s   %s   \"%s\"\n", e.resource.c_str(), e.path.c_str(),
                    e.options.c_str(), e.description.c_str());
    }
}

int share(const std::string& fstype, const std::string& options, const std::string& description,
          const std::string& operand, const std::string& resource) {
    if (access(operand.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "share_nfs: %s: %s\n", operand.c_str(),
                     system_error_text(errno).c_str());
        return 1;
    }
    std::string path = resolve_path(operand);
    if (auto bad = invalid_share_option(options)) {
        std::fprintf(stderr, "share_nfs: invalid option: %s\n", bad->c_str());
        return 1;
    }
    if (auto fs = mount_entry_of(read_mnttab(kMnttab), path); fs && fs->fstype == "nfs") {
        std::fprintf(stderr, "share_nfs: %s: cannot share remote file system\n", path.c_str());
        return 1;
    }

    TableLock lock(kSharetab);
    auto entries = read_sharetab(kSharetab);
    for (const auto& e : entries) {
        if (is_proper_ancestor(e.path, path)) {
            std::fprintf(stderr, "share_nfs: %s: parent (%s) already shared\n", path.c_str(),
                         e.path.c_str());
            return 1;
        }
    }
    for (const auto& e : entries) {
        if (is_proper_ancestor(path, e.path)) {
            std::fprintf(stderr, "share_nfs: %s: sub-directory (%s) already shared\n", path.c_str(),
                         e.path.c_str());
            return 1;
        }
    }
    ShareEntry wanted{path, resource.empty() ? "-" : resource, fstype, options, description};
    bool replaced = false;
    for (auto& e : entries) {
        if (e.path == path) {
            // Sharing a shared path again changes its options in place.
            e = wanted;
            replaced = true;
        }
    }
    if (!replaced) entries.push_back(wanted);
    write_sharetab(kSharetab, entries);
    // What the table says is what NFS serves, once share has returned.
    nfs_export_share(entries, wanted);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string fstype, options, description;
    bool have_options = false;
    int c;
    while ((c = getopt(argc, argv, "F:o:d:")) != -1) {
        switch (c) {
            case 'F':
                fstype = optarg;
                break;
            case 'o':
                options = optarg;
                have_options = true;
                break;
            case 'd':
                description = optarg;
                break;
            default:
                return usage();
        }
    }
    int operands = argc - optind;
    if (operands > 2) return usage();
    if (!fstype.empty() && fstype != "nfs") {
        std::fprintf(stderr, "share: %s: unknown file system type\n", fstype.c_str());
        return 1;
    }
    try {
        if (operands == 0) {
            list(fstype);
            return 0;
        }
        // Both a missing -o and an empty one become rw, because invalid_share_option refuses an
        // empty list.
        if (!have_options || options.empty()) options = "rw";
        return share("nfs", options, description, argv[optind],
                     operands == 2 ? argv[optind + 1] : "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "share: %s\n", e.what());
        return 1;
    }
}
