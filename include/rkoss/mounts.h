// Mounting and unmounting a file system on the server, now (the platform's mount and umount
// commands) and at every boot (its line in a mount table file, /etc/vfstab by default), chosen
// by the take-effect modes of sharing.h.
#pragma once

#include <rkoss/api.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

namespace rkoss {

inline constexpr const char* RK_MOUNT_CMD = "/usr/sbin/mount";
inline constexpr const char* RK_UMOUNT_CMD = "/usr/sbin/umount";
inline constexpr const char* RK_VFSTAB = "/etc/vfstab";

// Defaults of mount_filesystem.
inline constexpr const char* RK_MOUNT_DEFAULT_FSTYPE = "ufs";
inline constexpr const char* RK_MOUNT_NFS_OPTIONS = "bg,hard,rw";
inline constexpr const char* RK_MOUNT_DEFAULT_OPTIONS = "rw";
inline constexpr const char* RK_MOUNT_DEFAULT_FSCK_PASS = "2";
inline constexpr const char* RK_MOUNT_DEFAULT_AT_BOOT = "yes";

// Mounts the resource on the mount point now (mode bit 1) and writes its mount table line
// (mode bit 2), replacing the line of the same resource. Null or empty values take their
// defaults: type "ufs"; device to check "-" for "nfs" (required otherwise, 11234 "fsckdev");
// check pass "-" for "nfs", else "2"; mount at boot "yes"; options "bg,hard,rw" for "nfs", else
// "rw"; mode "nowandboot"; table /etc/vfstab. A missing resource or mount point (or "-") is
// 11234. Every field written to the table is refused with 11202 and its name ("resource",
// "fsckdev", "mountpt", "type", "fsckpass", "mountatboot", "options") when it holds a blank, a
// tab, a newline, "#" or another shell special character, or when it begins with "-" (the
// table-only fields may be just "-"): mount would take "-O" for its overlay flag. A table path
// that is not absolute is refused the same way (11202 "table"). Nothing runs then.
// The mount fails (11216) when the command prints anything or exits non-zero; a mount that was
// made all the same is unmounted again before the failure is reported. A failed read-only
// ("ro" among the comma-separated options) "hsfs" mount is tried once more as "ufs", and the
// type that worked is written to the table. A table update that fails (11262, details by
// report_db_error) unmounts what was mounted. 0, or the code logged.
RKOSS_API int mount_filesystem(rk_text resource, rk_text fsck_device, rk_text mount_point,
                               rk_text fs_type, rk_text fsck_pass, rk_text mount_at_boot,
                               rk_text options, rk_text mode, rk_text table, rk_log* log);

// Unmounts the mount point now and removes the first table line whose mount point (third field)
// it is. An unmount that prints or exits non-zero is 11260 and leaves the table alone; a table
// without the line, or locked, is 11262. A mount point beginning with "-" ("-a" would unmount
// everything) or a relative table path is refused with 11202 before anything runs. 0, or the
// code logged.
RKOSS_API int unmount_filesystem(rk_text mount_point, rk_text mode, rk_text table, rk_log* log);

}  // namespace rkoss
