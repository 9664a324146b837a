#include "nfs_probe.h"

#include <fcntl.h>
#include <nfsc/libnfs-raw-mount.h>
#include <nfsc/libnfs.h>

namespace rkosscmd {

nfs_answer nfs_serves(const std::string& address, const std::string& path,
                      const std::string& file) {
    nfs_answer answer;
    exportnode* list = mount_getexports(address.c_str());
    bool listed = false;
    for (exportnode* e = list; e; e = e->ex_next)
        if (e->ex_dir && path == e->ex_dir) listed = true;
    if (list) mount_free_export_list(list);
    if (!listed) {
        answer.detail = "the export list of " + address + " has no " + path;
        return answer;
    }
    nfs_context* nfs = nfs_init_context();
    if (!nfs) {
        answer.detail = "no NFS client context";
        return answer;
    }
    if (nfs_mount(nfs, address.c_str(), path.c_str()) != 0) {
        answer.detail = address + ":" + path + " does not mount: " + nfs_get_error(nfs);
        nfs_destroy_context(nfs);
        return answer;
    }
    nfsfh* fh = nullptr;
    if (nfs_open(nfs, file.c_str(), O_RDONLY, &fh) != 0) {
        answer.detail = address + ":" + path + " mounts, but " + file +
                        " cannot be read: " + nfs_get_error(nfs);
    } else {
        char buffer[512];
        const int n = nfs_read(nfs, fh, sizeof buffer, buffer);
        if (n < 0) {
            answer.detail = address + ":" + path + " mounts, but " + file +
                            " cannot be read: " + nfs_get_error(nfs);
        } else {
            answer.served = true;
            answer.detail = address + ":" + path + " exported and mounted, " + file + " read";
        }
        nfs_close(nfs, fh);
    }
    nfs_umount(nfs);
    nfs_destroy_context(nfs);
    return answer;
}

}  // namespace rkosscmd
