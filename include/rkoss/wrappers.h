// The operation wrappers: each runs one engine inside the operation frame, so that every
// operation sets the message locale, loads the install library family where it needs it, marks
// a failure as an error and never fails without a message.
#pragma once

#include <rkoss/api.h>
#include <rkoss/client_add.h>
#include <rkoss/context.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/oss.h>

#include <vector>

namespace rkoss {

// The installed OS services that can serve diskless clients. On failure the outs are untouched.
RKOSS_API int rkossls_jni(std::vector<rk_oss>* records, int* count, rk_mgmt_context* context);

// Changes a diskless client (its time zone) through rkossdcmodify on an internal record made
// from the request. Whenever the engine ran, the request receives what it settled on (the root
// used, with its host part gone). The install library family is loaded.
RKOSS_API int rkossdcmodify_jni(rk_diskless_client* client, rk_mgmt_context* context);

// Adds an OS service through the OS service command (rkossadd_cli). The request receives the
// defaults it was completed with (media path and host, metaclusters). The install library
// family is loaded; no generic failure code is added, since the messages come from the child.
RKOSS_API int rkossadd_jni(rk_oss* service, rk_mgmt_context* context);

// Deletes a diskless client through rkossdcdel on an internal record made from the request.
// Whenever the engine ran, the request receives what it settled on (the address resolved, the
// paths without their host part and trailing "/"). The install library family is loaded: the
// delete refuses a root that holds an installed OS service.
RKOSS_API int rkossdcdel_jni(rk_diskless_client* client, rk_mgmt_context* context);

// The server's host name on the client's network, as a Java string; the install library family
// is not loaded.
RKOSS_API int rk_get_best_net_if_jni(JNIEnv_* env, _jstring* server_name, _jstring* client_address,
                                     _jstring* client_host, _jstring** out,
                                     rk_mgmt_context* context);

// Adds a diskless client through rkossdcadd on an internal record made from the request. When
// the add succeeded the request receives what it settled on: default root and swap, sizes, the
// server's names on the client's network, the encrypted password, the translated locale. A
// failed add leaves the request as it was read. The install library family is loaded.
RKOSS_API int rkossdcadd_jni(rk_diskless_client* client, rk_mgmt_context* context);

// rkossdcadd_jni with an observer (null: none) that is told of each step and of the progress of
// long ones, as rk_dcadd_observed tells it.
RKOSS_API int rkossdcadd_observed_jni(rk_diskless_client* client, rk_mgmt_context* context,
                                      const rk_add_observer* observer);

// The frame of rkossdcadd_jni around rk_dcadd_check: every check of the add, changing nothing
// (the observer, when given, is told of each check and its result). When the checks passed, the
// request receives what they settled on and plan (when given) the add's steps for that record.
RKOSS_API int rkossdcadd_check_jni(rk_diskless_client* client, rk_mgmt_context* context,
                                   const rk_add_observer* observer,
                                   std::vector<rk_add_step_info>* plan);

// Deletes an OS service through rkossdel (count 1) with the install library family loaded; a
// failure that logged nothing gets 11575.
RKOSS_API int rkossdel_jni(rk_oss* oss, rk_mgmt_context* context);

}  // namespace rkoss
