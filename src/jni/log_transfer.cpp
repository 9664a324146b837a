#include <rkoss/jni_bridge.h>

#include <cstddef>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "jni/jni_support.h"

namespace rkoss {

namespace {

struct logutil_field {
    const char* name;
    jint value;
};

// The LogUtil constants, read at the first transfer of the process.
enum logutil_index { kApplicationLog, kSecurityLog, kSystemLog, kInfo, kWarning, kError };
logutil_field logutilfields[] = {
    {"APPLICATION_LOG", 0}, {"SECURITY_LOG", 0}, {"SYSTEM_LOG", 0}, {"INFO", 0},
    {"WARNING", 0},         {"ERROR", 0},
};
bool logutilfields_read = false;

jint java_severity(int severity) {
    switch (severity) {
        case RK_SEVERITY_ERROR:
            return logutilfields[kError].value;
        case RK_SEVERITY_WARNING:
            return logutilfields[kWarning].value;
        default:
            return logutilfields[kInfo].value;
    }
}

jint java_log_type(int type) {
    switch (type) {
        case RK_LOG_SECURITY:
            return logutilfields[kSecurityLog].value;
        case RK_LOG_SYSTEM:
            return logutilfields[kSystemLog].value;
        default:
            return logutilfields[kApplicationLog].value;
    }
}

constexpr const char* kTransfer = "rk_log_to_jlog";

// The methods and classes one transfer calls.
struct jlog_calls {
    jmethodID add_entry = nullptr;
    jclass string_class = nullptr;
    jmethodID string_from_bytes = nullptr;
};

// One argument as a Java string made from its bytes, so that text in the server's 8-bit
// character set arrives as the characters of the Java platform's default set.
jstring argument_string(JNIEnv* env, const jlog_calls& calls, const std::optional<std::string>& arg,
                        rk_log* own_log) {
    const std::string_view text = arg ? std::string_view(*arg) : std::string_view();
    // A Java array cannot hold a longer text; it is refused, not cut.
    const bool fits = text.size() <= static_cast<std::size_t>(std::numeric_limits<jsize>::max());
    const auto size = static_cast<jsize>(fits ? text.size() : 0);
    local_ref<jbyteArray> bytes(env, fits ? env->NewByteArray(size) : nullptr);
    if (!bytes) {
        jni_call_failed(env, own_log, kTransfer, "NewByteArray", text);
        return nullptr;
    }
    env->SetByteArrayRegion(bytes.get(), 0, size, reinterpret_cast<const jbyte*>(text.data()));
    if (env->ExceptionCheck()) return nullptr;
    auto string = static_cast<jstring>(
        env->NewObject(calls.string_class, calls.string_from_bytes, bytes.get()));
    if (!string) jni_call_failed(env, own_log, kTransfer, "NewObject", RK_JCLASS_STRING);
    return string;
}

// Sends one entry; 0 or 1.
int send_entry(JNIEnv* env, const jlog_calls& calls, jobject jlog, const rk_log_entry& entry,
               int severity, rk_log* own_log) {
    const auto count = static_cast<jsize>(entry.argv.size());
    local_ref<jobjectArray> args(env, env->NewObjectArray(count, calls.string_class, nullptr));
    if (!args) return jni_call_failed(env, own_log, kTransfer, "NewObjectArray", RK_JCLASS_STRING);
    for (jsize i = 0; i < count; ++i) {
        local_ref<jstring> arg(
            env, argument_string(env, calls, entry.argv[static_cast<std::size_t>(i)], own_log));
        if (!arg) return 1;
        env->SetObjectArrayElement(args.get(), i, arg.get());
        if (env->ExceptionCheck()) return 1;
    }
    env->CallVoidMethod(jlog, calls.add_entry, static_cast<jint>(entry.msgcode),
                        java_severity(severity), java_log_type(entry.type), args.get());
    return env->ExceptionCheck() ? 1 : 0;
}

}  // namespace

int init_jlog_constants(JNIEnv_* env, rk_log* log) {
    if (logutilfields_read) return 0;
    local_ref<jclass> logutil(env, env->FindClass(RK_JCLASS_LOGUTIL));
    if (!logutil)
        return jni_call_failed(env, log, "init_jlog_constants", "FindClass", RK_JCLASS_LOGUTIL);
    jint values[std::size(logutilfields)] = {};
    for (std::size_t i = 0; i < std::size(logutilfields); ++i) {
        jfieldID field = env->GetStaticFieldID(logutil.get(), logutilfields[i].name, "I");
        if (!field)
            return jni_call_failed(env, log, "init_jlog_constants", "GetStaticFieldID",
                                   logutilfields[i].name);
        values[i] = env->GetStaticIntField(logutil.get(), field);
    }
    // Stored only once all were read, so that a failed attempt leaves nothing half set.
    for (std::size_t i = 0; i < std::size(logutilfields); ++i) logutilfields[i].value = values[i];
    logutilfields_read = true;
    return 0;
}

int rk_log_to_jlog(JNIEnv_* env, rk_log* log, _jobject* jlog, rk_mgmt_context* context) {
    if (!log || !jlog) return 0;
    // With a Java exception pending, no Java call may be made.
    if (rk_log_is_exception(log)) return 1;
    if (!env || env->ExceptionCheck()) return 1;
    rk_log* own_log = rk_mgmt_context_getlog(context);
    if (init_jlog_constants(env, own_log) != 0) return 1;
    if (log->entries.empty()) return 0;

    local_ref<jclass> log_class(env, env->FindClass(RK_JCLASS_OSSERVER_LOG));
    if (!log_class)
        return jni_call_failed(env, own_log, kTransfer, "FindClass", RK_JCLASS_OSSERVER_LOG);
    jmethodID reset = env->GetMethodID(log_class.get(), "reset", "()V");
    if (!reset) return jni_call_failed(env, own_log, kTransfer, "GetMethodID", "reset");
    env->CallVoidMethod(jlog, reset);
    if (env->ExceptionCheck()) return 1;

    jlog_calls calls;
    calls.add_entry = env->GetMethodID(log_class.get(), "addEntry", "(III[Ljava/lang/String;)V");
    if (!calls.add_entry)
        return jni_call_failed(env, own_log, kTransfer, "GetMethodID", "addEntry");
    local_ref<jclass> string_class(env, env->FindClass(RK_JCLASS_STRING));
    if (!string_class)
        return jni_call_failed(env, own_log, kTransfer, "FindClass", RK_JCLASS_STRING);
    calls.string_class = string_class.get();
    calls.string_from_bytes = env->GetMethodID(string_class.get(), "<init>", "([B)V");
    if (!calls.string_from_bytes)
        return jni_call_failed(env, own_log, kTransfer, "GetMethodID", "<init>");

    // The cause (the newest entry that is no warning) carries the operation's overall severity,
    // so a failed operation shows its failure as the error, the messages before it as
    // information and a rollback's failures after it as warnings.
    const rk_log_entry* cause = rk_log_cause(log);
    for (const rk_log_entry& entry : log->entries) {
        const int severity = &entry == cause ? log->severity : entry.severity;
        // A failure returns at once: logging it may change the list being walked.
        if (send_entry(env, calls, jlog, entry, severity, own_log) != 0) return 1;
    }
    return 0;
}

int quote_single_quote(rk_text text, std::optional<std::string>* out) {
    const std::string_view s = text.view();
    std::size_t quotes = 0;
    for (char c : s)
        if (c == '\'') ++quotes;
    if (quotes == 0) return 1;
    try {
        std::string quoted;
        quoted.reserve(s.size() + quotes);
        for (char c : s) {
            quoted += c;
            if (c == '\'') quoted += '\'';
        }
        if (out) *out = std::move(quoted);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

}  // namespace rkoss
