// A client's root area: copying a clone area into a new client root, the directories of a
// clone area, and the small path and removal routines that the removal of a client and of a
// clone area share.
#pragma once

#include <rkoss/api.h>
#include <rkoss/client_add.h>
#include <rkoss/log.h>
#include <rkoss/text.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace rkoss {

struct rk_oss_client;

// The parent of path (trailing "/" dropped first) into out and 0; 1 when the path has no
// parent below "/" (/export has none).
RKOSS_API int get_parent_directory(rk_text path, std::string* out);

// Where a removal (rm -rf, unlink, rmdir) of the absolute path acts: the real path of its
// directory followed by its own name (a link at the path itself is what goes, not what it leads
// to), into out and 0; 1 when the path has no directory that resolves.
RKOSS_API int rk_placed_path(rk_text path, std::string* out);

// 1 when a removal of path acts at or below the real place of tree (rk_placed_path, by whole
// components), 0 when it acts elsewhere (a link in the path leads out of the tree) or either
// does not resolve. Every removal of a name read from a file (a patch or template directory, an
// area below a clone directory) asks this first.
RKOSS_API int rk_placed_within(rk_text path, rk_text tree);

// 1 when the directory holds nothing but "." and "..", 0 when it holds more, -1 when it cannot
// be opened or read. Only 1 means empty: a directory that could not be read must never be
// taken for an empty one and removed.
RKOSS_API int is_empty_dir(rk_text path);

// Makes the directory base + relative with the mode (set after creation, so the umask does not
// cut it) and gives it the owner and group. An existing directory counts as made and only gets
// the owner and group; a directory made here whose owner cannot be set is removed again.
// 0, or the system error number (ENOTDIR when something other than a directory is there).
RKOSS_API int mkdir_chown(rk_text base, rk_text relative, mode_t mode, uid_t owner, gid_t group);

// Copies the clone area of the client's OS service and platform
// ("/export/root/clone/<OS name>_<version>/<platform>") file for file into client->root with
// the library's own tree copy (rk_copy_tree, tree_copy.h), which replaces the find | cpio
// pipeline the copy once ran: it runs no command, so the journal shows none. Afterwards the
// directory that holds the root gets mode 0700 when it is /export/root or when the copy made it;
// any other existing parent (/export2, /usr ...) keeps its mode. 0, or 11252 when the copy
// failed, logged as 11252 under "create_clnt_root" with "copy CLONE to ROOT" and what stopped
// it ("write /export/root/client1/etc/passwd: No space left on device"); a missing clone area
// makes nothing. A partly made root stays for the caller's rollback. Refused before anything
// is made (1): a root that fails rk_is_acceptable_clnt_root (11362), and a root or service
// name that could not go on a command line (11202: the root is shared and mounted by commands
// later); a client record without OS name, version or platform logs 11266.
// progress, when given, is told in the phase "root copy" how many bytes of contents have been
// copied (total 0: not known in advance), now and then and at the end.
RKOSS_API int create_clnt_root(const rk_oss_client* client, rk_log* log);
RKOSS_API int create_clnt_root(const rk_oss_client* client, rk_log* log,
                               const std::function<void(const rk_progress&)>& progress);

// Runs a removal command line as "(LINE) 2>&1", reading everything it prints (a removal that
// prints much never dies of a closed pipe). When it printed anything, 11250 is logged with the
// line and its first output line (at most 1023 characters). 0, also when the command failed;
// 1 with 11250 (line, system error text) when the shell cannot be started. exit_status, when
// given, receives the command's exit status, or -1 when it did not run or its status is unknown.
RKOSS_API int do_remove(rk_text command, rk_log* log, int* exit_status = nullptr);

}  // namespace rkoss
