// The clone area of one platform of a newly installed OS service, built by the area-making
// step of client add in clone-area mode.
#pragma once

#include <rkoss/api.h>
#include <rkoss/context.h>
#include <rkoss/oss.h>

#include <string>

namespace rkoss {

// Builds /export/root/clone/<product>/<platform> for the service: 11431 before, 11433 after a
// success, 11435 after a failure (caller "rkossdcadd"). The service keeps its metacluster list.
//
// A clone area is usable (client add builds roots from it, the listing shows it) only once it
// is complete: while it is built, a marker beside it, rk_clone_marker_path(), says it is not,
// and the marker goes only after the build succeeded. A build that was killed leaves the
// marker, so its partial area is never taken for a clone area. The directories made to hold
// the marker are removed again after a failed build when they are empty.
RKOSS_API int rkossclnadd_internal(rk_oss* service, rk_mgmt_context* context);

// "/export/root/clone/<product>/.<platform>.incomplete"
RKOSS_API std::string rk_clone_marker_path(rk_text os_name, rk_text version, rk_text platform);
// 1 when the clone area of the platform exists and no marker says it is being built, else 0.
RKOSS_API int rk_clone_area_complete(rk_text os_name, rk_text version, rk_text platform);

}  // namespace rkoss
