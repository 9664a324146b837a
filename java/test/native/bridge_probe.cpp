// A test-only native library: builds logs and records from what a Java test gives and hands them
// to the library's bridge (the transfer into an OsServerLog, the OsService and DisklessClient
// conversions), so that their cases can be shown from Java.
#include <jni.h>
#include <rkoss/client.h>
#include <rkoss/context.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/log.h>
#include <rkoss/oss.h>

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

// Hands the codes logged into the context to Java, newest first, unless an exception is
// pending: then no further Java call may be made and the test sees the exception.
void report_codes(JNIEnv* env, const rkoss::rk_mgmt_context& context, jintArray own_codes) {
    if (env->ExceptionCheck() || !own_codes) return;
    const jsize room = env->GetArrayLength(own_codes);
    jsize i = 0;
    for (const auto& e : context.log.entries) {
        if (i == room) break;
        const jint c = e.msgcode;
        env->SetIntArrayRegion(own_codes, i++, 1, &c);
    }
}

// The texts of the client request record in the order of its fields.
using client_text = std::optional<std::string> rkoss::rk_diskless_client::*;
constexpr client_text kClientTexts[] = {
    &rkoss::rk_diskless_client::hostName,
    &rkoss::rk_diskless_client::netmask,
    &rkoss::rk_diskless_client::securityPolicy,
    &rkoss::rk_diskless_client::terminal,
    &rkoss::rk_diskless_client::locale,
    &rkoss::rk_diskless_client::password,
    &rkoss::rk_diskless_client::ipAddress,
    &rkoss::rk_diskless_client::ethernetAddress,
    &rkoss::rk_diskless_client::os,
    &rkoss::rk_diskless_client::fileServer,
    &rkoss::rk_diskless_client::root_server,
    &rkoss::rk_diskless_client::root,
    &rkoss::rk_diskless_client::swap,
    &rkoss::rk_diskless_client::nameServerIpAddress,
    &rkoss::rk_diskless_client::dump,
    &rkoss::rk_diskless_client::timeZone,
    &rkoss::rk_diskless_client::nameService,
    &rkoss::rk_diskless_client::nameServer,
    &rkoss::rk_diskless_client::domain,
    &rkoss::rk_diskless_client::sysidcfg,
};

struct probe_client {
    rkoss::rk_diskless_client client;
    probe_client() { rkoss::rk_diskless_client_init(&client); }
    ~probe_client() { rkoss::rk_diskless_client_free(&client); }
};

struct probe_context {
    rkoss::rk_mgmt_context context;
    probe_context(JNIEnv* env, jstring host) {
        rkoss::rk_mgmt_context_init(&context);
        if (host) rkoss::rk_mgmt_context_sethost(&context, rkoss::rk_jstr_to_cstr(env, host));
    }
    ~probe_context() { rkoss::rk_mgmt_context_free(&context); }
};

}  // namespace

// Reads an OsService into a record and writes the record into another OsService, with the
// given host name as the server's own.
extern "C" JNIEXPORT jint JNICALL Java_com_kel_wbem_tembrelprovider_osserver_BridgeProbe_roundTrip(
    JNIEnv* env, jclass, jobject in, jobject out, jstring host, jintArray own_codes) {
    probe_context probe(env, host);
    rkoss::rk_oss record;
    int result = rkoss::rk_joss_to_oss(env, in, &record, &probe.context);
    if (result == 0 && out) result = 2 * rkoss::rk_oss_to_joss(env, &record, out, &probe.context);
    report_codes(env, probe.context, own_codes);
    return result;
}

// Reads each OsService of the array into a record and adds the records to the vector; a null
// array stands for no records at all.
extern "C" JNIEXPORT jint JNICALL Java_com_kel_wbem_tembrelprovider_osserver_BridgeProbe_toVector(
    JNIEnv* env, jclass, jobjectArray services, jobject vector, jintArray own_codes) {
    probe_context probe(env, nullptr);
    std::vector<rkoss::rk_oss> records;
    const jsize count = services ? env->GetArrayLength(services) : 0;
    for (jsize i = 0; i < count; ++i) {
        jobject service = env->GetObjectArrayElement(services, i);
        records.emplace_back();
        if (rkoss::rk_joss_to_oss(env, service, &records.back(), &probe.context) != 0) return -1;
        env->DeleteLocalRef(service);
    }
    const int result =
        rkoss::rk_oss_to_vector(env, services ? records.data() : nullptr,
                                static_cast<int>(records.size()), vector, &probe.context);
    report_codes(env, probe.context, own_codes);
    return result;
}

// Writes a service record whose media path is the given bytes into the OsService.
extern "C" JNIEXPORT jint JNICALL
Java_com_kel_wbem_tembrelprovider_osserver_BridgeProbe_serviceToObject(JNIEnv* env, jclass,
                                                                       jbyteArray media_path,
                                                                       jobject out,
                                                                       jintArray own_codes) {
    probe_context probe(env, nullptr);
    rkoss::rk_oss record;
    record.media_path = bytes_of(env, media_path);
    const int result = rkoss::rk_oss_to_joss(env, &record, out, &probe.context);
    report_codes(env, probe.context, own_codes);
    return result;
}

// A Java string made by the library from native bytes.
extern "C" JNIEXPORT jstring JNICALL
Java_com_kel_wbem_tembrelprovider_osserver_BridgeProbe_fromNative(JNIEnv* env, jclass,
                                                                  jbyteArray bytes) {
    const std::optional<std::string> text = bytes_of(env, bytes);
    rkoss::rk_log log;
    jstring out = nullptr;
    if (rkoss::rk_cstr_to_jstr(env, text, &out, &log) != 0) return nullptr;
    return out;
}

// The entries are given oldest first, as an operation would log them: codes[i] with the
// severity severities[i], the type types[i] and the arguments args[i] (each a byte array, null
// for a null argument). The log's own severity is log_severity. After the transfer, own_codes
// receives the codes the transfer itself logged into its context, newest first.
extern "C" JNIEXPORT jint JNICALL Java_com_kel_wbem_tembrelprovider_osserver_BridgeProbe_transfer(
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

    probe_context probe(env, nullptr);
    const int result = rkoss::rk_log_to_jlog(env, &log, jlog, &probe.context);
    report_codes(env, probe.context, own_codes);
    rkoss::rk_log_delete(&log);
    return result;
}

// Reads a DisklessClient into a request record and hands the record's texts (null as null) and
// its two sizes (swap, dump) back, unless an exception is pending.
extern "C" JNIEXPORT jint JNICALL
Java_com_kel_wbem_tembrelprovider_osserver_BridgeProbe_clientToRecord(
    JNIEnv* env, jclass, jobject in, jobjectArray texts, jintArray sizes, jintArray own_codes) {
    probe_context probe(env, nullptr);
    probe_client record;
    const int result = rkoss::rk_jdc_to_dc(env, in, &record.client, &probe.context);
    report_codes(env, probe.context, own_codes);
    if (env->ExceptionCheck()) return result;
    jsize i = 0;
    for (client_text field : kClientTexts) {
        const std::optional<std::string>& text = record.client.*field;
        jstring value = text ? env->NewStringUTF(text->c_str()) : nullptr;
        env->SetObjectArrayElement(texts, i++, value);
        if (value) env->DeleteLocalRef(value);
    }
    const jint both[] = {record.client.swapSize, record.client.dumpSize};
    env->SetIntArrayRegion(sizes, 0, 2, both);
    return result;
}

// Builds a request record from the texts' bytes (a null element: a null text) and the sizes
// (swap, dump) and writes it into the DisklessClient.
extern "C" JNIEXPORT jint JNICALL
Java_com_kel_wbem_tembrelprovider_osserver_BridgeProbe_recordToClient(JNIEnv* env, jclass,
                                                                      jobjectArray texts,
                                                                      jintArray sizes, jobject out,
                                                                      jintArray own_codes) {
    probe_context probe(env, nullptr);
    probe_client record;
    jsize i = 0;
    for (client_text field : kClientTexts) {
        auto bytes = static_cast<jbyteArray>(env->GetObjectArrayElement(texts, i++));
        record.client.*field = bytes_of(env, bytes);
        if (bytes) env->DeleteLocalRef(bytes);
    }
    jint both[2] = {};
    env->GetIntArrayRegion(sizes, 0, 2, both);
    record.client.swapSize = both[0];
    record.client.dumpSize = both[1];
    const int result = rkoss::rk_dc_to_jdc(env, &record.client, out, &probe.context);
    report_codes(env, probe.context, own_codes);
    return result;
}

// The way of a request through client add without its engine: read from one DisklessClient,
// into an internal client record and back, written into another. 0, or the step that failed:
// 1 reading, 2 writing.
extern "C" JNIEXPORT jint JNICALL
Java_com_kel_wbem_tembrelprovider_osserver_BridgeProbe_throughInternal(JNIEnv* env, jclass,
                                                                       jobject in, jobject out,
                                                                       jintArray own_codes) {
    probe_context probe(env, nullptr);
    probe_client record;
    int result = rkoss::rk_jdc_to_dc(env, in, &record.client, &probe.context) == 0 ? 0 : 1;
    if (result == 0) {
        rkoss::rk_oss_client internal;
        rkoss::rkossclntinit(&internal);
        rkoss::dc_to_oss_client(&record.client, &internal, &probe.context);
        rkoss::oss_client_to_dc(&internal, &record.client, &probe.context);
        rkoss::rkossclntfree(&internal);
        if (rkoss::rk_dc_to_jdc(env, &record.client, out, &probe.context) != 0) result = 2;
    }
    report_codes(env, probe.context, own_codes);
    return result;
}
