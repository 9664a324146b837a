// OS service add: the request checked against the medium (mounted over NFS when another host
// holds it), the service installed through the install library family, NFS file serving
// switched on and one clone area built per platform. It runs in the OS service command; the
// native add entry reaches it through rkossadd_cli.
//
// Behaviour callers rely on beyond the plain steps:
//  - every remote medium this process mounts is recorded; every way out of the add after a
//    mount (a failed check, a failed install, the family's cleanup_and_exit) unmounts exactly
//    the recorded mount points and removes them, and nothing else: a local medium whose path
//    merely looks like a mount point of this process is never touched, nor is a mount point a
//    caller put into a record's local_mount, nor a mount point directory that existed before;
//  - after the OS service command ended, the bridge releases the mount points of the request's
//    remote medium whose process is gone (rk_release_stale_media_mounts);
//  - a remote media host must be a valid host name or dotted address (11202 "mediaPath"), since
//    it also names the mount point;
//  - a medium is searched in full for the requested OS, version, ISA and platform; the
//    mismatch codes are logged only when no entry offers the request, each for a value that no
//    entry of the medium has (11477 also when every value is offered, but not together);
//  - an existing mount directory /tmp/os_service_mnt is used only when it is a directory (not a
//    link) of the process's user that neither group nor others may write to; otherwise the add
//    is refused with 11228 before anything is mounted;
//  - a link target of /export/<product> or /export/exec/<product>_<isa>.all that already is a
//    directory is accepted as it is;
//  - the add runs as one step list (checks with the media mounts, clone-area checks,
//    installation, clone areas). In the OS service command each step first writes to the
//    record stream what it is about to make (11455: the mount point, the mount, the service's
//    trees that do not exist yet, the clone area, its build marker, the clone database mount).
//    The native add entry keeps these records out of the log; when the command ends
//    abnormally (a signal, a status above 1, no status) or exits 0 without having reported the
//    clone area built (then 11435), it waits until the command's process group is gone (30 s,
//    then it ends what is left) and takes back what was announced, newest first, each logged
//    as 11457. So a killed add leaves nothing of the service behind, not even an installation
//    it had completed. An installation that only extended a service already installed (a new
//    platform) is taken back only as far as it made new trees;
//  - the bridge also removes the empty mount points of the medium left by processes that are
//    gone;
//  - the bridge refuses a value beginning with "-" (11202 with its field), and the command's
//    record-stream form ("osservice add HOST MEDIA PLATFORM LOCALES CLUSTERS") takes its
//    arguments positionally, never as options: a locale list "--help" is a locale list.
#pragma once

#include <rkoss/api.h>
#include <rkoss/context.h>
#include <rkoss/oss.h>
#include <rkoss/vorn.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace rkoss {

inline constexpr const char* RK_MEDIA_MNT_DIR = "/tmp/os_service_mnt/";
inline constexpr const char* RK_DEFAULT_MEDIA_PATH = "/cdrom/cdrom0/s0";
inline constexpr const char* RK_DEFAULT_METACLUSTER = "KELWCXall";
inline constexpr const char* RK_MOUNT_COMMAND = "/usr/sbin/mount";
inline constexpr const char* RK_UMOUNT_COMMAND = "/usr/sbin/umount";
inline constexpr const char* RK_OSS_COMMAND = "/usr/sadm/lib/wbem/rkosscmd";
// The child's command line, with "exec " in front of it and its ending NUL, fits in this many
// bytes; a longer one is refused (11202 with the line and "OsService"), never cut.
inline constexpr std::size_t RK_OSS_COMMAND_LINE_MAX = 2048;

// The modification request handed to the install library, with every record and text it
// points to owned here.
struct rk_modspec_release {
    sw_mod_spec request{};
    std::deque<sw_media> media;
    std::deque<sw_service> services;
    std::deque<sw_locale> locales;
    std::deque<sw_metacluster> metaclusters;
    std::deque<std::string> texts;
};

RKOSS_API int rkossadd(rk_oss* services, int count, rk_mgmt_context* context);
// The native add entry's engine: completes the request (verify_oss_add_data), refuses a value
// holding a shell character or beginning with "-" (11202 with its OsService field name) and runs
// the OS service command "rkosscmd osservice add HOST 'MEDIA' 'PLATFORM' 'LOCALES' 'CLUSTERS'"
// through rkoss_exec, whose records reach the log as they arrive.
RKOSS_API int rkossadd_cli(rk_oss* service, rk_mgmt_context* context);
RKOSS_API int verify_oss_add_data(rk_oss* service, rk_mgmt_context* context);
RKOSS_API int verify_remote_media(rk_oss* service, rk_text mount_dir, rk_mgmt_context* context);
RKOSS_API int verify_service(rk_oss* service, rk_mgmt_context* context);
RKOSS_API int rkossadd_internal(rk_oss* services, int count, rk_mgmt_context* context);
// Fills release->request (kind and media mode as given) from the services; 0, or 1 when memory
// runs out.
RKOSS_API int osservice_to_modspec(const rk_oss* services, int count, int kind, int media_mode,
                                   rk_modspec_release* release);
// Releases the request and unmounts the media this process mounted; removes the mount
// directory when it is empty. Always 0.
RKOSS_API int free_os_resources(rk_modspec_release* release, rk_log* log);

// 0, 1 (logged), or 11266. made receives the directories created at link targets.
RKOSS_API int check_symlinks(const rk_oss* services, int count, std::vector<std::string>* made,
                             rk_log* log);
// 1 with the link's target when /export/<product> or /export/exec/<product>_<isa>.all is a
// link, 0 when neither is, 11266 when memory runs out.
RKOSS_API int check_symlink(const rk_oss* service, std::string* target);
RKOSS_API void cleanup_symlinks(std::vector<std::string>* made);

RKOSS_API int create_media_mnt(rk_text dir, rk_log* log);
RKOSS_API int remove_media_mnt(rk_text dir, rk_log* log);
// "<dir><host>_<path with "/" as ".">_<pid>"; null when the host or path is missing.
RKOSS_API std::optional<std::string> create_local_media_path(rk_text host, rk_text path,
                                                             rk_text dir, int pid);
RKOSS_API int mount_remote_media(rk_oss* service, rk_text mount_point, rk_log* log);
RKOSS_API int unmount_remote_media(rk_text mount_point, rk_log* log);
// Unmounts and removes every mount point this process recorded and still holds; the mount
// directory goes too when it is then empty. For the ways out of the process.
RKOSS_API void rk_release_media_mounts(rk_log* log);
// Unmounts and removes the mount points of this service's remote medium that belong to a process
// that no longer runs (an OS service command ended by a signal, or killed by hand, could not
// release its own); a live process's mount point is never touched. The bridge calls it after
// the child ended.
RKOSS_API void rk_release_stale_media_mounts(const rk_oss* service, rk_log* log);

}  // namespace rkoss
