// Removing the clone areas of a deleted OS service: one directory per platform (and its
// patching copy ".copyof<platform>") under /export/root/clone/<product>, then the directories
// above them that became empty.
//
// Behaviour callers see beyond the plain steps:
// - The platforms removed are exactly those of the record's platform list; without a list, those
//   the install library lists for the service. No shell pattern chooses them, so another ISA's
//   clone areas of the same product stay, and every platform of this one goes.
// - A directory above the areas is removed only when is_empty_dir says it is empty (exactly 1),
//   and with rmdir: a directory that cannot be read is never taken for an empty one.
#pragma once

#include <rkoss/api.h>
#include <rkoss/log.h>
#include <rkoss/oss.h>
#include <rkoss/text.h>

namespace rkoss {

// 0, or 1 with the reason logged: 11362 (no clone directory, or no ISA), 11308 (clients still
// use the service), the codes of is_removable_root, 11561 (a removal's shell cannot start).
RKOSS_API int rkossclndel(const rk_oss* oss, rk_log* log);

// Removes the clone directory of a product, then /export/root/clone and /export/root, each only
// while the one before was removed and it is now empty. 0, or 1 with 11561 logged (the record
// supplies the ISA, platform, OS name and version of the message).
RKOSS_API int remove_empty_clone_dirs(rk_text clone_dir, const rk_oss* oss, rk_log* log);

}  // namespace rkoss
