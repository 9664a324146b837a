// Files below a client root, taken as the client will see them.
//
// A client root is the client's own tree: the client (or whoever administers it) may make any
// file in it a symbolic link, and at the client an absolute link target means a path of the
// client's tree. The library reads and writes such files as a change of root would: an absolute
// link target is taken below the root, ".." never climbs above it, and the path handed back
// holds no link at all, so a link copied into the root never leads to a file of the server.
#pragma once

#include <rkoss/api.h>
#include <rkoss/text.h>

#include <string>

namespace rkoss {

// What the last component of the path must be. Links on the way are always followed.
inline constexpr int RK_ROOT_REGULAR = 0;    // a regular file, or nothing yet (link followed)
inline constexpr int RK_ROOT_DIRECTORY = 1;  // a directory, or nothing yet (link followed)
inline constexpr int RK_ROOT_ENTRY = 2;      // the name itself, whatever it is (never followed)

// The result for a last component of another kind than asked for (a FIFO, a device, a
// directory where a file is wanted ...).
inline constexpr int RK_ROOT_WRONG_KIND = -1;

// Links of one resolution followed at the most (more: ELOOP).
inline constexpr int RK_ROOT_LINK_MAX = 40;

// Resolves relative_path (leading "/" allowed) below the absolute root, as the client sees it.
// 0 with the server path of it in resolved (the root, "/" and the resolved components; the
// root's own text is kept as it is) and whether something exists there; RK_ROOT_WRONG_KIND
// (resolved still set); or an error number: EINVAL for a root that is empty or not absolute or a
// text holding a NUL byte, EACCES for a root that the client area rule refuses where it leads
// on the server (rk_is_acceptable_clnt_root, judged on every call, so right before each file is
// read or written), ENOENT for a missing directory on the way, ENOTDIR, ELOOP, or the
// error of reading an entry's status or link.
RKOSS_API int resolve_in_client_root(rk_text root, rk_text relative_path, std::string* resolved,
                                     int kind = RK_ROOT_REGULAR, bool* exists = nullptr);

// Resolves (RK_ROOT_REGULAR) and opens the file with open(2)'s flags and mode (O_CREAT etc.),
// never following a link and never waiting on a FIFO: 0 with a descriptor in *fd that the
// caller closes (and the resolved path when asked), RK_ROOT_WRONG_KIND, or an error number.
// A file that turned into something else than a regular file between resolution and opening is
// refused the same way.
RKOSS_API int open_in_client_root(rk_text root, rk_text relative_path, int flags, unsigned mode,
                                  int* fd, std::string* resolved = nullptr);

// The whole content of a regular file below the root: 0, RK_ROOT_WRONG_KIND or an error number.
RKOSS_API int read_in_client_root(rk_text root, rk_text relative_path, std::string* content);

// A short text for a result of the routines above ("not a regular file" or the system's
// error text), for messages that join a path and a reason.
RKOSS_API std::string client_root_error_text(int result, int kind = RK_ROOT_REGULAR);

}  // namespace rkoss
