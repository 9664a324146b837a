// The native methods of OsServerNative. Each call is complete in itself: it builds its context
// on the stack, runs one operation and copies the log into the Java log before it returns.
#include <rkoss/context.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/netif.h>
#include <rkoss/oss.h>
#include <rkoss/wrappers.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jni/jni_support.h"

namespace rkoss {

namespace {

// Several engines keep process-wide buffers and the message locale is process-wide, so the
// native methods run one at a time, whichever Java threads call them.
std::mutex native_call_mutex;

// The context of one native call, released when the call returns.
struct call_context {
    rk_mgmt_context context;
    call_context() { rk_mgmt_context_init(&context); }
    call_context(const call_context&) = delete;
    call_context& operator=(const call_context&) = delete;
    ~call_context() { rk_mgmt_context_free(&context); }
};

// The client request of one native call, released when the call returns.
struct call_client {
    rk_diskless_client client;
    call_client() { rk_diskless_client_init(&client); }
    call_client(const call_client&) = delete;
    call_client& operator=(const call_client&) = delete;
    ~call_client() { rk_diskless_client_free(&client); }
};

}  // namespace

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

}  // namespace rkoss

using namespace rkoss;

extern "C" {

// The request is read, the operation runs, and nothing is written back into the Java object.
JNIEXPORT jint JNICALL Java_com_kel_wbem_tembrelprovider_osserver_OsServerNative_dc_1modify_1native(
    JNIEnv* env, jclass, jobject jdc, jobject jlog) {
    try {
        std::lock_guard<std::mutex> serial(native_call_mutex);
        call_context call;
        rk_mgmt_context* context = &call.context;
        int result = 0;
        {
            call_client request;
            result = rk_jdc_to_dc(env, jdc, &request.client, context);
            // The operation's frame marks its own failures; one before it is marked here, so
            // that the reason reaches Java as an error too.
            if (result != 0)
                rk_log_set_severity(rk_mgmt_context_getlog(context), RK_SEVERITY_ERROR);
            if (result == 0) result = set_sysinfo_hostname(context);
            if (result == 0) result = rkossdcmodify_jni(&request.client, context);
        }
        rk_log_to_jlog(env, rk_mgmt_context_getlog(context), jlog, context);
        return result == 0 ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

JNIEXPORT jint JNICALL Java_com_kel_wbem_tembrelprovider_osserver_OsServerNative_oss_1list_1native(
    JNIEnv* env, jclass, jobject vector, jobject jlog) {
    try {
        std::lock_guard<std::mutex> serial(native_call_mutex);
        call_context call;
        rk_mgmt_context* context = &call.context;
        std::vector<rk_oss> records;
        int count = 0;
        int result = set_sysinfo_hostname(context);
        if (result == 0) result = rkossls_jni(&records, &count, context);
        if (result == 0) result = rk_oss_to_vector(env, records.data(), count, vector, context);
        rk_oss_free(records.data(), static_cast<int>(records.size()));
        rk_log_to_jlog(env, rk_mgmt_context_getlog(context), jlog, context);
        return result == 0 ? 0 : 1;
    } catch (...) {
        // Nothing may unwind into the virtual machine.
        return 1;
    }
}

JNIEXPORT jstring JNICALL
Java_com_kel_wbem_tembrelprovider_osserver_OsServerNative_dc_1get_1best_1net_1if_1native(
    JNIEnv* env, jclass, jstring server_name, jstring client_address, jstring client_host,
    jobject jlog) {
    try {
        std::lock_guard<std::mutex> serial(native_call_mutex);
        call_context call;
        rk_mgmt_context* context = &call.context;
        jstring chosen = nullptr;
        int result = set_sysinfo_hostname(context);
        if (result == 0)
            result = rk_get_best_net_if_jni(env, server_name, client_address, client_host, &chosen,
                                            context);
        rk_log_to_jlog(env, rk_mgmt_context_getlog(context), jlog, context);
        if (result != 0) {
            if (chosen) env->DeleteLocalRef(chosen);
            return nullptr;
        }
        return chosen;
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
