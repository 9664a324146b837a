// NFS sharing of the server's directories, now (the platform's share and unshare commands) and
// at boot (/etc/dfs/dfstab through the table engine), the list of current shares, the NFS
// server daemons, and the reporting of table engine failures.
#pragma once

#include <rkoss/api.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

#include <string>
#include <vector>

namespace rkoss {

// The platform's sharing commands and tables.
inline constexpr const char* RK_SHARE_CMD = "/usr/sbin/share";
inline constexpr const char* RK_UNSHARE_CMD = "/usr/sbin/unshare";
inline constexpr const char* RK_DFSTAB = "/etc/dfs/dfstab";
// The mount table the platform keeps of what is mounted where.
inline constexpr const char* RK_MNTTAB = "/etc/mnttab";

// The NFS server daemons; a daemon switched off is renamed with a trailing "-".
inline constexpr const char* RK_MOUNTD_PATH = "/usr/lib/nfs/mountd";
inline constexpr const char* RK_NFSD_PATH = "/usr/lib/nfs/nfsd";
inline constexpr const char* RK_NFSD_ARGUMENT = "-a 16";
// Seconds at most given to daemons just started to appear in the process table.
inline constexpr int RK_NFS_START_WAIT = 3;

// Defaults of sharefs and unsharefs.
inline constexpr const char* RK_SHARE_DEFAULT_FSTYPE = "nfs";
inline constexpr const char* RK_SHARE_DEFAULT_OPTIONS = "rw";

// Take-effect modes: the strings and the bits they stand for.
inline constexpr const char* RK_TAKEEFFECT_NOWONLY = "nowonly";
inline constexpr const char* RK_TAKEEFFECT_BOOTONLY = "bootonly";
inline constexpr const char* RK_TAKEEFFECT_NOWANDBOOT = "nowandboot";
inline constexpr int RK_TAKEEFFECT_NOW = 1;
inline constexpr int RK_TAKEEFFECT_BOOT = 2;

// The bits of a take-effect mode string ("nowonly" 1, "bootonly" 2, "nowandboot" 3; null or
// empty is "nowandboot"), or 0 for any other text.
RKOSS_API int parse_takeeffect(rk_text mode);

// Shares a directory over NFS now (mode bit 1) and at every boot (mode bit 2). Defaults: type
// "nfs", options "rw", no description, mode "nowandboot". The directory's real path is handed
// back in resolved_path (when given) as soon as it is known; that path is shared and written to
// /etc/dfs/dfstab. A share refused because a sub-directory is shared with the same options
// unshares the sub-directory and tries again; one refused because a parent is shared with the
// same options counts as done. With continue_flag set, a failed immediate share still writes a
// disabled ("#share") boot line, and the directory is unshared again. 0, or the code logged.
// Options, a description or a path holding shell syntax, "~" and "#" included wherever they
// stand, are refused with 11202 and the setting's name ("options", "description", "pathname")
// before anything runs or is written: the shell would otherwise take "#rw" as a comment (a
// share that never happened, reported as done) and "~root/rw" as a home directory.
RKOSS_API int sharefs(rk_text fs_type, rk_text options, rk_text description, rk_text path,
                      rk_text mode, int continue_flag, std::string* resolved_path, rk_log* log);

// Unshares a directory now and removes its boot line. With a client name the directory is left
// shared (11226) when its options show other clients beside that one. Every failed step is
// logged; the code of the last one is returned, or 0. A directory that no longer exists is
// still unshared by the path it had.
RKOSS_API int unsharefs(rk_text fs_type, rk_text path, rk_text client_name, rk_text mode,
                        std::string* resolved_path, rk_log* log);

// Makes sure mountd and nfsd run: restores a disabled program, starts one that is not running
// (a process table that cannot be read, or a defunct daemon, counts as running), and when it
// started any, waits until both are in the process table and their services (mount and NFS)
// are registered with the port mapper, RK_NFS_START_WAIT seconds at most. 0, or 11206 (logged)
// when a start failed or a started service never registered.
RKOSS_API int enable_nfs_file_serving(rk_log* log);

// One directory shared now, as the share command lists it.
struct sharefs_ent {
    std::string path;
    std::string options;
    bool operator==(const sharefs_ent&) const = default;
};

// Lists the current shares in the order printed: the share command's exit status, or 11230
// (logged) when it cannot be started. The list is replaced, not appended to.
RKOSS_API int get_sharefs_ents(std::vector<sharefs_ent>* list, rk_log* log);
RKOSS_API void free_sharefs_ents(std::vector<sharefs_ent>* list);

// 1 when the first current share of the path has exactly these options, else 0.
RKOSS_API int match_sharefs_ent(rk_text path, rk_text options, rk_log* log);

// The options of the first current share of the path, or "" when it is not shared.
RKOSS_API std::string get_sharefs_ent(rk_text path, rk_log* log);

// Logs a table engine failure under the caller's name: 11264 (key, file, reason), followed by
// 11302 (file) for a lock not obtained or 11300 (key, file) for no matching line, both without a
// caller name. Returns -26 and -2 unchanged, any other result as its absolute value.
RKOSS_API int report_db_error(int result, rk_text caller, rk_text key, rk_text file, rk_log* log);

}  // namespace rkoss
