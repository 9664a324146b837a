// Filling a clone area: the complete, freshly installed root of one OS service and platform
// under /export/root/clone/<product>/<platform>, from which every new client root of that
// platform is copied.
#pragma once

#include <rkoss/api.h>
#include <rkoss/client_add.h>
#include <rkoss/log.h>
#include <rkoss/text.h>
#include <rkoss/vorn.h>
#include <sys/types.h>

#include <functional>

namespace rkoss {

struct rk_oss_client;

// The package administration file of a build: a fresh file from this template, made with an
// exclusive create and removed when the build ends, however it ends.
inline constexpr const char* RK_CLONE_ADMIN_TEMPLATE = "/tmp/admin.XXXXXX";
// Directories prepared in a new clone area, in this order (mode 0775, user 0, group 3).
inline constexpr const char* RK_CLONE_DIRECTORIES[] = {"/var", "/var/sadm", "/var/sadm/softinfo",
                                                       "/var/sadm/install_data", "/usr"};
inline constexpr mode_t RK_CLONE_DIRECTORY_MODE = 0775;
inline constexpr uid_t RK_CLONE_DIRECTORY_OWNER = 0;
inline constexpr gid_t RK_CLONE_DIRECTORY_GROUP = 3;

// Release files of a service area, newer and older location.
inline constexpr const char* RK_CLUSTERTOC_NEW = "/var/sadm/system/admin/.clustertoc";
inline constexpr const char* RK_CLUSTERTOC_OLD = "/var/sadm/install_data/.clustertoc";
inline constexpr const char* RK_CLUSTER_NEW = "/var/sadm/system/admin/CLUSTER";
inline constexpr const char* RK_CLUSTER_OLD = "/var/sadm/install_data/CLUSTER";
inline constexpr const char* RK_INST_RELEASE_NEW = "/var/sadm/system/admin/INST_RELEASE";
inline constexpr const char* RK_INST_RELEASE_OLD = "/var/sadm/softinfo/INST_RELEASE";

// Fills the clone area client->root of the OS service client->oss from the package sources in
// chain order, run by do_systemcmd under "create_clone_area":
// - releases whose version begins with "4.": each source is a root tree, copied unchanged into
//   the area with the library's own tree copy (rk_copy_tree, tree_copy.h, which replaces the
//   find | cpio pipeline and runs no command; a failed copy logs 11252 with "copy SOURCE to
//   AREA" and what stopped it); nothing else is done;
// - other releases: "/usr/sbin/pkgadd -S -n -R AREA -a ADMIN -d SOURCE all" per source; then
//   /usr is recorded as a directory of KELWcsr in the clone's package database (installf with
//   the clone's database loopback-mounted on the server's /var/sadm/install; installf runs only
//   when the mount succeeded, and a failed unmount fails the build, since the server's own
//   database would stay covered); then the release files are copied from /export/<product>
//   (newer location when the service has it, else the older one). With the newer CLUSTER the
//   line "CLUSTER=<first metacluster of client->oss>" is appended to the clone's file; without
//   a metacluster the service's file is copied instead.
// 0, or the failing step's status: setup_environment's (nothing logged), the command's
// (logged as 11252 with its output, or with its exit status when it printed nothing, as the
// copies do), or 1 when the CLUSTER file cannot be opened. A failure before any
// source was installed leaves no prepared directory behind (cleanup). Refused before anything
// is made (1, 11202): an area, source, OS name, version or metacluster that cannot go on a
// command line or into a file; a record without area, OS name or version logs 11266; an area
// that is not below /export/root/clone/ or has a "." or ".." component (11362): the area's
// directories are made and chowned and the packages installed with it as their root, so "/"
// would have them over the server's own.
// When logged is given it tells whether a failure was logged (decided by the build itself, so
// the same with a log in record stream mode). progress, when given, is told in the phase "clone
// area copy" how many bytes of an older release's trees have been copied, now and then and at
// the end of each tree.
RKOSS_API int create_clone_area(const rk_oss_client* client, const sw_pkg_source* sources,
                                rk_log* log, bool* logged = nullptr);
RKOSS_API int create_clone_area(const rk_oss_client* client, const sw_pkg_source* sources,
                                rk_log* log, bool* logged,
                                const std::function<void(const rk_progress&)>& progress);

// Prepares a clone area: the RK_CLONE_DIRECTORIES (mkdir_chown; one that fails removes those
// made before it again) and a new administration file. Starts a new build: the build state
// (administration file, installed flag) is process-wide, one build at a time. 0, the system
// error number of the failed directory, or -1 when the administration file cannot be written.
RKOSS_API int setup_environment(rk_text clone_area);

// Undoes setup_environment as far as nothing has been installed yet: removes the
// administration file, and while no package source was installed, removes (rmdir: only when
// empty) the prepared directories.
RKOSS_API void cleanup(rk_text clone_area);

}  // namespace rkoss
