// The native methods of OsServerNative. Each runs its body in run_native_call, which makes the
// call's context, serialises the calls, reads the host name and copies the log into the Java log.
#include <rkoss/context.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/netif.h>
#include <rkoss/oss.h>
#include <rkoss/wrappers.h>

#include <optional>
#include <string>
#include <vector>

#include "jni/jni_support.h"
#include "jni/native_call.h"

namespace rkoss {

int get_best_net_if_jni(JNIEnv_* env, _jstring* server_name, _jstring* client_address,
                        _jstring* client_host, _jstring** out, rk_mgmt_context* context) {
    constexpr const char* caller = "get_best_net_if_jni";
    rk_log* log = rk_mgmt_context_getlog(context);
    std::optional<std::string> server;
    if (server_name) {
        server = rk_jstr_to_cstr(env, server_name);
    } else if (const char* host = rk_mgmt_context_gethost(context)) {
        server = host;
    }
    if (!server) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
        return 1;
    }
    if (!client_address || !client_host) return rk_cstr_to_jstr(env, server, out, log);

    const std::optional<std::string> address = rk_jstr_to_cstr(env, client_address);
    const std::optional<std::string> host = rk_jstr_to_cstr(env, client_host);
    if (!address || !host) {
        rk_log_fmtf(log, RK_MSG_JNI_NULL_RESULT, caller, "GetStringUTFChars", "");
        return 1;
    }
    std::optional<std::string> interface_address, interface_host, interface_name;
    if (rk_get_best_net_if(server, host, address, &interface_address, &interface_host,
                           &interface_name, log) != 0)
        return 1;
    return rk_cstr_to_jstr(env, interface_host, out, log);
}

namespace {

// A client operation whose request is only read: converted, run, and not written back.
jint run_client_request(JNIEnv* env, jobject jdc, jobject jlog, const char* caller,
                        int (*wrapper)(rk_diskless_client*, rk_mgmt_context*)) {
    return run_native_call(env, jlog, caller, [&](rk_mgmt_context* context) {
        call_client request;
        if (rk_jdc_to_dc(env, jdc, &request.client, context) != 0) return 1;
        return wrapper(&request.client, context);
    });
}

}  // namespace

}  // namespace rkoss

using namespace rkoss;

extern "C" {

// The request is read and the client added; whatever the outcome, the values the add settled on
// (or the request as it was read, when the add failed) are written back into the Java object,
// unless a Java exception is pending. The write-back does not change the result.
JNIEXPORT jint JNICALL Java_com_kel_wbem_tembrelprovider_osserver_OsServerNative_dc_1add_1native(
    JNIEnv* env, jclass, jobject jdc, jobject jlog) {
    return run_native_call(env, jlog, "dc_add_native", [&](rk_mgmt_context* context) {
        call_client request;
        int result = rk_jdc_to_dc(env, jdc, &request.client, context);
        if (result == 0) result = rkossdcadd_jni(&request.client, context);
        if (!env->ExceptionCheck()) rk_dc_to_jdc(env, &request.client, jdc, context);
        return result;
    });
}

// The request is read, the operation runs, and nothing is written back into the Java object.
JNIEXPORT jint JNICALL Java_com_kel_wbem_tembrelprovider_osserver_OsServerNative_dc_1modify_1native(
    JNIEnv* env, jclass, jobject jdc, jobject jlog) {
    return run_client_request(env, jdc, jlog, "dc_modify_native", rkossdcmodify_jni);
}

// The request is read, the client is deleted, and nothing is written back into the Java object.
JNIEXPORT jint JNICALL Java_com_kel_wbem_tembrelprovider_osserver_OsServerNative_dc_1delete_1native(
    JNIEnv* env, jclass, jobject jdc, jobject jlog) {
    return run_client_request(env, jdc, jlog, "dc_delete_native", rkossdcdel_jni);
}

// The request is read and the OS service added by the OS service command; whatever the outcome,
// and unless a Java exception is pending, the record is written back into the Java object, so
// the defaults the add completed the request with (media path and host, metaclusters) reach
// Java. The write-back does not change the result.
JNIEXPORT jint JNICALL Java_com_kel_wbem_tembrelprovider_osserver_OsServerNative_oss_1add_1native(
    JNIEnv* env, jclass, jobject joss, jobject jlog) {
    return run_native_call(env, jlog, "oss_add_native", [&](rk_mgmt_context* context) {
        struct call_service {
            rk_oss service;
            call_service() { rk_oss_init(&service); }
            call_service(const call_service&) = delete;
            call_service& operator=(const call_service&) = delete;
            ~call_service() { rk_oss_free(&service, 1); }
        } request;
        int result = rk_joss_to_oss(env, joss, &request.service, context);
        if (result == 0) result = rkossadd_jni(&request.service, context);
        if (!env->ExceptionCheck()) rk_oss_to_joss(env, &request.service, joss, context);
        return result;
    });
}

// The request is read and the service deleted; nothing is written back into the Java object.
JNIEXPORT jint JNICALL
Java_com_kel_wbem_tembrelprovider_osserver_OsServerNative_oss_1delete_1native(JNIEnv* env, jclass,
                                                                              jobject joss,
                                                                              jobject jlog) {
    return run_native_call(env, jlog, "oss_delete_native", [&](rk_mgmt_context* context) {
        rk_oss record;
        rk_oss_init(&record);
        int result = rk_joss_to_oss(env, joss, &record, context);
        if (result == 0) result = rkossdel_jni(&record, context);
        rk_oss_free(&record, 1);
        return result;
    });
}

JNIEXPORT jint JNICALL Java_com_kel_wbem_tembrelprovider_osserver_OsServerNative_oss_1list_1native(
    JNIEnv* env, jclass, jobject vector, jobject jlog) {
    return run_native_call(env, jlog, "oss_list_native", [&](rk_mgmt_context* context) {
        std::vector<rk_oss> records;
        int count = 0;
        int result = rkossls_jni(&records, &count, context);
        if (result == 0) result = rk_oss_to_vector(env, records.data(), count, vector, context);
        rk_oss_free(records.data(), static_cast<int>(records.size()));
        return result;
    });
}

JNIEXPORT jstring JNICALL
Java_com_kel_wbem_tembrelprovider_osserver_OsServerNative_dc_1get_1best_1net_1if_1native(
    JNIEnv* env, jclass, jstring server_name, jstring client_address, jstring client_host,
    jobject jlog) {
    jstring chosen = nullptr;
    const jint result =
        run_native_call(env, jlog, "dc_get_best_net_if_native", [&](rk_mgmt_context* context) {
            return rk_get_best_net_if_jni(env, server_name, client_address, client_host, &chosen,
                                          context);
        });
    if (result != 0 && chosen) {
        env->DeleteLocalRef(chosen);
        chosen = nullptr;
    }
    return chosen;
}

}  // extern "C"
