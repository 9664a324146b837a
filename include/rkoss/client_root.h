// A client's root area: the small path routines that the removal of a client and of a
// clone area share.
#pragma once

#include <rkoss/api.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

#include <string>

namespace rkoss {

// The parent of path (trailing "/" dropped first) into out and 0; 1 when the path has no
// parent below "/" (/export has none).
RKOSS_API int get_parent_directory(rk_text path, std::string* out);

// 1 when the directory holds nothing but "." and "..", 0 when it holds more, -1 when it cannot
// be opened or read. Only 1 means empty: a directory that could not be read must never be
// taken for an empty one and removed.
RKOSS_API int is_empty_dir(rk_text path);

// Runs a removal command line through the shell as "(LINE) 2>&1". Its first output line, when
// it printed one, is logged as 11250 with the line; the exit status is not examined. 0, or 1
// with 11250 (line, reason) when the shell cannot be started.
RKOSS_API int do_remove(rk_text command, rk_log* log);

// Whether a root (or clone directory) may be removed: 0 when it may, or when it does not
// exist (then the log's last code is 11352, without an entry); 1 after logging why not
// (11352 cannot be examined, 11354 no parent, 11356/11358 no access to it or its parent,
// 11350 the protected-tree expression, 11362 inside the protected kvm tree).
RKOSS_API int is_removable_root(rk_text path, rk_log* log);

}  // namespace rkoss
