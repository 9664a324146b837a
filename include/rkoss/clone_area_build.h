// The clone area of one platform of a newly installed OS service, built by the area-making
// step of client add in clone-area mode.
#pragma once

#include <rkoss/api.h>
#include <rkoss/context.h>
#include <rkoss/oss.h>

namespace rkoss {

// Builds /export/root/clone/<product>/<platform> for the service: 11431 before, 11433 after a
// success, 11435 after a failure (caller "rkossdcadd"). The service keeps its metacluster list.
RKOSS_API int rkossclnadd_internal(rk_oss* service, rk_mgmt_context* context);

}  // namespace rkoss
