// Deleting a diskless client: everything client add made for it on the server (its entry in
// the boot-configuration tool, its root link, the NFS shares of its areas, the root tree, the
// swap and dump files, its boot links). Client add runs it to remove a half-made client.
#pragma once

#include <rkoss/api.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

namespace rkoss {

struct rk_oss_client;

// Roots in this tree are never removed (POSIX basic expression, matched anywhere).
inline constexpr const char* RK_PROTECTED_ROOT_PATTERN = "../export/exec/kvm/..";
// The removal of a client's root tree.
inline constexpr const char* RK_REMOVE_TREE_FORMAT = "/usr/bin/rm -rf %s";

// Deletes the client named by host_name, ip_address, root, swap, dump and oss.platform; an
// area the record does not name stays untouched. In order: verify_clnt_del_data (failure: 1,
// nothing changed, nothing run); the boot-configuration tool's "delete HOST"; when the root is
// not the standard /export/root/<host>, the link there; unshare and share-table removal of the
// root (given and resolved path); is_removable_root; "/usr/bin/rm -rf ROOT" through do_remove,
// unless the root is absent, and then a check that it is gone (11250 with the command and 1
// if not); for swap and dump the unshare, the share-table removal and the unlink of the file,
// which happens only for a regular file or a symbolic link (anything else is logged as 11250
// and left); last the client's links in /rplboot and /tftpboot. Failures of the tool, of
// unshare and share-table edits, and of swap, dump and boot link removal are logged and the
// deletion goes on; a root link that cannot be removed (also when a file or directory stands
// at /export/root/<host>: 11569), a root that may not be removed and a removal whose shell
// cannot start end it with 1. A second delete finds the root absent and succeeds. The shared
// boot programs, the clone area, the /usr trees and the OS service are not touched.
// trailing "/" of root, swap and dump are dropped in the record. An area that is itself a
// symbolic link loses only the link: no unshare runs for it (the share tool would follow the
// link and withdraw the share of what it leads to, another client's root for one), only the
// share-table lines that name the link go. Right before the rm -rf and each unlink the path is
// judged again by the client area rule where it leads then (rk_is_acceptable_clnt_root); one
// that no longer passes is left (the root: 11362 and 1; a swap or dump file: 11250).
RKOSS_API int rkossdcdel(rk_oss_client* client, rk_log* log);

// rkossdcdel for a client this process has just made, half or whole (client add's
// create_root_cleanup): every check of verify_clnt_del_data but the one of the server's
// records, which do not name the areas of a half-made client yet.
RKOSS_API int rk_remove_made_client(rk_oss_client* client, rk_log* log);

// Checks the whole request before anything changes; 0, or 1 after logging why:
// - host_name must be a valid client host name (rk_valid);
// - without ip_address the host name is resolved and the address stored; one that does not
//   resolve, or a given address that is not valid, logs 11559 (caller "rkossdcdel_jni");
// - root is required and passes verify_clnt_path (11362, 11364, 11366) and the rule for a
//   client root, rk_is_acceptable_clnt_root, for the given path and for the path it resolves to
//   (11362); it may not be, hold or lie in the area /export/<product> of an OS service the install
//   library lists (11362; when the list cannot be had, the library's error is logged), and no file
//   system may be mounted at or below it (the platform mount table; 11362, or 11352 when the
//   table cannot be read);
// - swap and dump, when set, pass verify_clnt_path with 11370, 11372, 11374 and 11378, 11380,
//   11382, and the same rule (a path below /etc, /usr, /var ... is refused with 11370 or 11378),
//   also where its directory really lies (/export/swap/l/shadow with l a link to /etc is
//   /etc/shadow and refused) and where a server area reached through a link really lies;
// - root, swap and dump hold no shell special character (11202 with the path and "root",
//   "swap" or "dump");
// - no area may be, hold or lie in an area that the boot parameter table (/etc/bootparams)
//   gives another host (root=, swap=, dump=): 11362, 11370 or 11378, so that deleting one client
//   never takes another's root or swap file along;
// - when the root is not the standard one, a file or directory (not a link) at
//   /export/root/<host> logs 11569;
// - only what the server's records give the client is removed: a root, swap or dump path
//   that exists (or is shared at boot) and that neither the client's boot parameter entry nor a
//   boot-time share for the client names (rk_is_recorded_clnt_area) is refused with 11362,
//   11370 or 11378 before anything changes. "--swap /tftpboot/inetboot..." for a client would
//   otherwise remove the boot program every client's links lead to, and a host that has no
//   client could name any file the path rules let pass. A path that is gone and unshared is
//   nothing to remove, so a second delete of a client still succeeds.
// Swap and dump pass the same rules as a root: the client area rule (which judges the path
// where it leads: a link on the way that leaves /export/root, /export/swap or /export/dump is
// refused, as is a link to /etc/shadow at the path itself) and the placement among the
// installed services and mounts (rk_refuse_clnt_area_placement), exactly as client add demands
// of the areas it makes, so that whatever an add makes a delete can remove.
RKOSS_API int verify_clnt_del_data(rk_oss_client* client, rk_log* log);

// Whether the root may be removed: 0 when it may, or when it does not exist (then *absent is
// set to 1 and the log's last code to 11352 without an entry); 1 after logging why not: 11352
// (cannot be examined), 11354 (no parent), 11356 / 11358 (no read and write access to it or to
// its parent), 11350 (pattern), 11362 (in the protected tree, RK_PROTECTED_ROOT_PATTERN).
RKOSS_API int is_removable_root(rk_text path, rk_log* log, int* absent = nullptr);

// "/usr/sbin/unshare PATH" through do_systemcmd under "unshare_client_dirs": 0, or 1 when the
// command failed (a path that is not shared fails, leaving an 11252 entry).
RKOSS_API int unshare_client_dir(rk_text path, rk_log* log);

// Removes from /etc/dfs/dfstab every line that names the path as one of its blank-separated
// words (exact comparison: /export/root/client10 stays when client1 goes), keeping every other
// line and their order, through the table engine (its lock, a copy beside the table with the
// old mode and owner, flushed and renamed). A missing table has nothing to remove. 0, or 1
// after the table failure is logged under "rm_clnt_shares" (report_db_error); the table stays
// as it was then.
RKOSS_API int rm_clnt_share(rk_text path, rk_log* log);

}  // namespace rkoss
