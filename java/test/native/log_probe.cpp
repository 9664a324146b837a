// A test-only native library: builds a log from what the Java test gives and hands it to the
// library's transfer into an OsServerLog, so that the transfer's cases can be shown from Java.
#include <jni.h>
#include <rkoss/context.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/log.h>

#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::string> bytes_of(JNIEnv* env, jbyteArray bytes) {
    if (!bytes) return std::nullopt;
    const jsize size = env->GetArrayLength(bytes);
    std::string text(static_cast<std::size_t>(size), '\0');
    env->GetByteArrayRegion(bytes, 0, size, reinterpret_cast<jbyte*>(text.data()));
    return text;
}

}  // namespace

// The entries are given oldest first, as an operation would log them: codes[i] with the
// severity severities[i], the type types[i] and the arguments args[i] (each a byte array, null
// for a null argument). The log's own severity is log_severity. After the transfer, own_codes
// receives the codes the transfer itself logged into its context, newest first.
extern "C" JNIEXPORT jint JNICALL Java_com_kel_wbem_tembrelprovider_osserver_LogProbe_transfer(
    JNIEnv* env, jclass, jint log_severity, jintArray codes, jintArray severities, jintArray types,
    jobjectArray args, jobject jlog, jintArray own_codes) {
    const jsize count = env->GetArrayLength(codes);
    std::vector<jint> code(static_cast<std::size_t>(count)), severity(code.size()),
        type(code.size());
    env->GetIntArrayRegion(codes, 0, count, code.data());
    env->GetIntArrayRegion(severities, 0, count, severity.data());
    env->GetIntArrayRegion(types, 0, count, type.data());

    rkoss::rk_log log;
    rkoss::rk_log_init(&log);
    for (jsize i = 0; i < count; ++i) {
        auto entry_args = static_cast<jobjectArray>(env->GetObjectArrayElement(args, i));
        std::vector<std::optional<std::string>> texts;
        const jsize argc = entry_args ? env->GetArrayLength(entry_args) : 0;
        for (jsize j = 0; j < argc; ++j) {
            auto bytes = static_cast<jbyteArray>(env->GetObjectArrayElement(entry_args, j));
            texts.push_back(bytes_of(env, bytes));
            if (bytes) env->DeleteLocalRef(bytes);
        }
        if (entry_args) env->DeleteLocalRef(entry_args);
        std::vector<rkoss::rk_text> views(texts.begin(), texts.end());
        rkoss::rk_log_fmtv(&log, code[static_cast<std::size_t>(i)], "log_probe", views);
        rkoss::rk_log_entry& newest = log.entries.front();
        newest.severity = severity[static_cast<std::size_t>(i)];
        newest.type = type[static_cast<std::size_t>(i)];
    }
    rkoss::rk_log_set_severity(&log, log_severity);

    rkoss::rk_mgmt_context context;
    rkoss::rk_mgmt_context_init(&context);
    const int result = rkoss::rk_log_to_jlog(env, &log, jlog, &context);
    // With an exception pending no further Java call may be made; the test sees the exception.
    if (!env->ExceptionCheck() && own_codes) {
        const jsize room = env->GetArrayLength(own_codes);
        jsize i = 0;
        for (const auto& e : context.log.entries) {
            if (i == room) break;
            const jint c = e.msgcode;
            env->SetIntArrayRegion(own_codes, i++, 1, &c);
        }
    }
    rkoss::rk_mgmt_context_free(&context);
    rkoss::rk_log_delete(&log);
    return result;
}
