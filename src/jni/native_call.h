// The frame every native method of OsServerNative runs its body in.
#pragma once

#include <jni.h>
#include <rkoss/client.h>
#include <rkoss/context.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/log.h>
#include <rkoss/message_codes.h>

#include <mutex>
#include <utility>

namespace rkoss {

// Several engines keep process-wide buffers and the message locale is process-wide, so the
// native methods run one at a time, whichever Java threads call them.
std::mutex& native_call_mutex() noexcept;

// The client request of one native call, released when the call returns.
struct call_client {
    rk_diskless_client client;
    call_client() { rk_diskless_client_init(&client); }
    call_client(const call_client&) = delete;
    call_client& operator=(const call_client&) = delete;
    ~call_client() { rk_diskless_client_free(&client); }
};

// Runs the body of one native method and returns 0 when the body returned 0, else 1.
//
// In order: waits for the other native calls to end (one at a time), makes the call's context
// on the stack, reads the server's host name into it, runs `body(context)` when that worked,
// marks any failure as an error (the frame marks only its own failures; which failures get a
// generic message is each frame's choice, so none is added here), copies the log into the Java
// log `jlog`, and releases the context. A C++ exception out of the body is logged as 11266 with
// `caller` and counts as a failure; nothing unwinds into the virtual machine (a failure of the
// log transfer itself returns 1).
//
// An entry point is its JNI signature around one call:
//
//   JNIEXPORT jint JNICALL Java_com_kel_wbem_tembrelprovider_osserver_OsServerNative_dc_1x_1native(
//       JNIEnv* env, jclass, jobject jdc, jobject jlog) {
//       return run_native_call(env, jlog, "dc_x_native", [&](rk_mgmt_context* context) {
//           call_client request;
//           if (rk_jdc_to_dc(env, jdc, &request.client, context) != 0) return 1;
//           return rkossdcx_jni(&request.client, context);
//       });
//   }
//
// A method that hands back an object keeps it in a variable of its own, set by the body, and
// returns it only when run_native_call returned 0 (see dc_get_best_net_if_native).
template <typename Body>
jint run_native_call(JNIEnv* env, jobject jlog, const char* caller, Body&& body) noexcept {
    try {
        std::lock_guard<std::mutex> serial(native_call_mutex());
        struct call_context {
            rk_mgmt_context context;
            call_context() { rk_mgmt_context_init(&context); }
            call_context(const call_context&) = delete;
            call_context& operator=(const call_context&) = delete;
            ~call_context() { rk_mgmt_context_free(&context); }
        } call;
        rk_mgmt_context* context = &call.context;
        rk_log* log = rk_mgmt_context_getlog(context);
        int result = set_sysinfo_hostname(context);
        if (result == 0) {
            try {
                result = std::forward<Body>(body)(context);
            } catch (...) {
                rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
                result = 1;
            }
        }
        if (result != 0) rk_log_set_severity(log, RK_SEVERITY_ERROR);
        rk_log_to_jlog(env, log, jlog, context);
        return result == 0 ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

}  // namespace rkoss
