/*
 * Builds a new root directory for one platform of a service from the sources that create_root_info
 * lists. Releases whose version begins with "4." have those sources copied as plain trees; others
 * get a few base directories, the packages found in the sources and then the release files.
 * build_clone_area steers this and makes files and directories through one Undo journal, committed
 * as the last step. A clone area that exists already is refused before anything is made.
 */
#include "clone.h"

#include <unistd.h>

#include <cerrno>

#include "failure.h"
#include "files.h"
#include "package.h"
#include "service.h"
#include "text.h"
#include "undo.h"

namespace vorn {

namespace {

// Several sources may be copied into the same root one after another, so a target can exist from
// an earlier tree. scan_tree lists parents first, so a directory is there before its contents.
void copy_tree(const std::string& from, const std::string& to, Undo& undo) {
    for (const auto& e : scan_tree(from)) {
        std::string src = from + "/" + e.rel, dst = to + "/" + e.rel;
        if (S_ISDIR(e.st.st_mode)) {
            // A link left by an earlier tree must not lead the copy elsewhere.
            if (auto st = lstat_path(dst); st && S_ISLNK(st->st_mode))
                throw Failure::malformed(server_path(dst),
                                         "a symbolic link stands where the tree has a directory");
            // A mode given at creation is cut by the umask, so chmod sets the exact bits
            // afterwards.
            undo.make_directory(dst, e.st.st_mode & 07777);
            ::chmod(dst.c_str(), e.st.st_mode & 07777);
        } else if (S_ISLNK(e.st.st_mode)) {
            undo.put_aside(dst);
            undo.make_symlink(e.target, dst);
        } else if (S_ISREG(e.st.st_mode)) {
            undo.copy_file(src, dst, e.st.st_mode);
            ::chmod(dst.c_str(), e.st.st_mode & 07777);
        } else {
            // Devices, FIFOs and sockets are left out. Nothing was made for them, so the ownership
            // step below is passed over too.
            continue;
        }
        // lchown acts on a link itself and not on its target. EPERM is let through, so a run
        // without the right to change owners can still finish.
        if (::lchown(dst.c_str(), e.st.st_uid, e.st.st_gid) != 0 && errno != EPERM)
            throw Failure::file(server_path(dst), errno);
    }
}

}  // namespace

std::string build_clone_area(const CloneRequest& r) {
    ServiceRef service{r.os, r.version, r.isa, r.platform};
    CreateRootInfo info = create_root_info(service);
    std::string nv = r.os + "_" + r.version;
    std::string clone = "/export/root/clone/" + nv + "/" + r.platform;
    std::string host = host_path(clone);
    if (lstat_path(host)) throw Failure::file(clone, EEXIST);

    Undo undo;
    // The mount points of separate trees inside the shared /usr.
    for (const auto& fs : info.filesystems) {
        // The first file system's server path stands for /usr, and substr(4) drops that part of
        // the mount point: "/usr/kvm" becomes "/kvm" below it.
        if (fs.mount_point == "/usr/kvm" || fs.mount_point == "/usr/share")
            undo.make_directories(
                host_path(info.filesystems.front().server_path) + fs.mount_point.substr(4), 0755);
    }
    undo.make_directories(host, 0755);
    bool trees = r.version.rfind("4.", 0) == 0;
    if (!trees)
        for (const char* d :
             {"/var", "/var/sadm", "/var/sadm/softinfo", "/var/sadm/install_data", "/usr"}) {
            undo.make_directory(host + d, 0775);
            ::chmod((host + d).c_str(), 0775);
            if (::lchown((host + d).c_str(), 0, 3) != 0 && errno != EPERM)
                throw Failure::file(clone + d, errno);
        }
    PackageDb db(host);
    for (const auto& source : info.sources) {
        std::string dir = host_path(source);
        if (trees) {
            copy_tree(dir, host, undo);
            continue;
        }
        auto names = list_directory(dir);
        for (const auto& name : names.value_or(std::vector<std::string>{})) {
            if (!is_package_dir(dir + "/" + name)) continue;
            Package pkg = read_package(dir + "/" + name);
            install_package(db, pkg, read_payload(pkg), "/", db.unused_instance(pkg.pkg),
                            InstallPolicy{}, undo);
        }
    }
    if (!trees) {
        // /usr is a directory of the core package in the clone's database.
        db.load(&undo);
        ContentsRecord usr;
        usr.path = "/usr";
        usr.ftype = "d";
        usr.attributes = {"0775", "root", "sys"};
        db.add(usr, "KELWcsr");
        db.save(&undo);

        std::string service = host_path(ServicePaths(nv).shared());
        // The newer path wins if the service has a file there, and the clone gets its file at the
        // same path. If neither path exists, only the parent directory is made.
        auto copy_release = [&](const char* newer, const char* older, bool cluster) {
            bool have_newer = lstat_path(service + newer).has_value();
            std::string rel = have_newer ? newer : older;
            undo.make_directories(parent_of(host + rel), 0755);
            if (cluster && have_newer) {
                // The request's metacluster comes first, otherwise the text after the first '=' of
                // the service's file: "CLUSTER=abc" gives "abc". Without a '=' the whole text is
                // taken.
                std::string mc = r.metacluster;
                if (mc.empty())
                    if (auto text = read_file_if_exists(service + newer))
                        mc = trim(text->substr(
                            text->find('=') == std::string::npos ? 0 : text->find('=') + 1));
                // The line is appended, so content already at this path in the clone is kept.
                std::string old = read_file_if_exists(host + rel).value_or("");
                undo.write_file(host + rel, old + "CLUSTER=" + mc + "\n", 0644);
            } else if (lstat_path(service + rel)) {
                undo.copy_file(service + rel, host + rel, 0644);
            }
        };
        copy_release("/var/sadm/system/admin/.clustertoc", "/var/sadm/install_data/.clustertoc",
                     false);
        copy_release("/var/sadm/system/admin/CLUSTER", "/var/sadm/install_data/CLUSTER", true);
        copy_release("/var/sadm/system/admin/INST_RELEASE", "/var/sadm/softinfo/INST_RELEASE",
                     false);
    }
    undo.commit();
    return clone;
}

}  // namespace vorn
