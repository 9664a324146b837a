// A client's root area: the small path routines that the removal of a client and of a
// clone area share.
#pragma once

#include <rkoss/api.h>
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

}  // namespace rkoss
