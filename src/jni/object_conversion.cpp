#include <rkoss/jni_bridge.h>

#include <cstddef>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "jni/jni_support.h"

namespace rkoss {

namespace {

// GetMethodID matches these descriptors exactly, so an accessor declared with another parameter or
// return type is not found and the whole conversion fails.
constexpr const char* kStringGetter = "()Ljava/lang/String;";
constexpr const char* kStringSetter = "(Ljava/lang/String;)V";

// Selects how joss_text builds the outgoing text. Reading from Java needs no such switch, because
// each row carries its own parser.
enum class joss_row { platform, media_path, clusters, locales, supported_platforms };

struct joss_field {
    const char* field;
    const char* getter;
    const char* setter;
    joss_row row;
    int (*parser)(rk_oss*, rk_text);
    int code;  // 0: the row has no code of its own
};

// The OsService accessors and the record fields they map to, in conversion order.
const joss_field g_joss_class[] = {
    {"platform", "getPlatform", "setPlatform", joss_row::platform, rk_parse_platform_spec,
     RK_MSG_OSS_PLATFORM_INVALID},
    {"mediaPath", "getMediaPath", "setMediaPath", joss_row::media_path, rk_parse_media_path,
     RK_MSG_OSS_MEDIA_PATH_INVALID},
    {"clusters", "getClusters", "setClusters", joss_row::clusters, rk_parse_cluster_list,
     RK_MSG_OSS_CLUSTERS_INVALID},
    {"locales", "getLocales", "setLocales", joss_row::locales, rk_parse_locale_list,
     RK_MSG_OSS_LOCALES_INVALID},
    {"supportedPlatforms", "getSupportedPlatforms", "setSupportedPlatforms",
     joss_row::supported_platforms, rk_parse_supported_platforms_list, 0},
};

// The text a row sends to Java: 0 with the text (null when the record has none), -1 when
// memory ran out.
int joss_text(const joss_field& row, const rk_oss* record, const rk_mgmt_context* context,
              std::optional<std::string>* text) {
    switch (row.row) {
        case joss_row::platform:
            return rk_oss_getplatform(record, text);
        case joss_row::clusters:
            return rk_ossarray_to_list(record->clusters, text);
        case joss_row::locales:
            return rk_ossarray_to_list(record->locales, text);
        case joss_row::supported_platforms:
            return rk_ossarray_to_list(record->platforms, text);
        case joss_row::media_path: {
            // Media on this server are given by their path alone.
            const char* own_host = rk_mgmt_context_gethost(context);
            // With own host "a", a record naming "a" gives false and the path goes out without a
            // host; one naming "b" gives true. The comparison is exact, and when the context has
            // no host name, a recorded media host counts as remote.
            const bool remote =
                record->media_host && !(own_host && *record->media_host == own_host);
            return rk_make_remote_path(remote ? rk_text(record->media_host) : rk_text(),
                                       record->media_path, text);
        }
    }
    // Reached only when the row matches none of the cases; the text is then untouched, and
    // rk_oss_to_joss skips a row whose text is null.
    return 0;
}

// The DisklessClient accessors and the record fields they map to, in conversion order: the two
// sizes, then the texts. sysidcfg is only read.
struct jdc_field {
    const char* field;
    const char* getter;
    const char* setter;  // null: Java has no setter
    int rk_diskless_client::*size;
    std::optional<std::string> rk_diskless_client::*text;
};

// Each row sets exactly one of the two member pointers. The loops test the size pointer first and
// otherwise dereference the text pointer unchecked, so a row with neither would be undefined
// behaviour. The same test picks the int or String descriptor, so the pointer must agree with the
// Java accessor's type.
const jdc_field g_jdc_class[] = {
    {"dumpSize", "getDumpSize", "setDumpSize", &rk_diskless_client::dumpSize, nullptr},
    {"swapSize", "getSwapSize", "setSwapSize", &rk_diskless_client::swapSize, nullptr},
    {"netmask", "getNetmask", "setNetmask", nullptr, &rk_diskless_client::netmask},
    {"securityPolicy", "getSecurityPolicy", "setSecurityPolicy", nullptr,
     &rk_diskless_client::securityPolicy},
    {"terminal", "getTerminal", "setTerminal", nullptr, &rk_diskless_client::terminal},
    {"locale", "getLocale", "setLocale", nullptr, &rk_diskless_client::locale},
    {"password", "getPassword", "setPassword", nullptr, &rk_diskless_client::password},
    {"ipAddress", "getIpAddress", "setIpAddress", nullptr, &rk_diskless_client::ipAddress},
    {"ethernetAddress", "getEthernetAddress", "setEthernetAddress", nullptr,
     &rk_diskless_client::ethernetAddress},
    {"hostName", "getHostName", "setHostName", nullptr, &rk_diskless_client::hostName},
    {"os", "getOs", "setOs", nullptr, &rk_diskless_client::os},
    {"fileServer", "getFileServer", "setFileServer", nullptr, &rk_diskless_client::fileServer},
    {"root", "getRoot", "setRoot", nullptr, &rk_diskless_client::root},
    {"swap", "getSwap", "setSwap", nullptr, &rk_diskless_client::swap},
    {"nameServerIpAddress", "getNameServerIpAddress", "setNameServerIpAddress", nullptr,
     &rk_diskless_client::nameServerIpAddress},
    {"dump", "getDump", "setDump", nullptr, &rk_diskless_client::dump},
    {"timeZone", "getTimeZone", "setTimeZone", nullptr, &rk_diskless_client::timeZone},
    {"nameService", "getNameService", "setNameService", nullptr, &rk_diskless_client::nameService},
    {"nameServer", "getNameServer", "setNameServer", nullptr, &rk_diskless_client::nameServer},
    {"domain", "getDomain", "setDomain", nullptr, &rk_diskless_client::domain},
    {"sysidcfg", "getSysidcfgAsString", nullptr, nullptr, &rk_diskless_client::sysidcfg},
};

// The length of the modified UTF-8 sequence (one to three bytes) at the text's position, or 0
// when none starts there or it holds a NUL byte.
std::size_t modified_utf8_sequence(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead == 0) return 0;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    else
        return 0;
    if (i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return length;
}

// True when NewStringUTF may be given the text: well-formed modified UTF-8 (one to three byte
// sequences) without a NUL byte, which would end the string early.
bool is_modified_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t length = modified_utf8_sequence(s, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// A Java text, as GetStringUTFChars gives it (modified UTF-8), as a server text: false for a text
// that would not come back unchanged. A surrogate, alone or in a pair, has no modified UTF-8 form
// that is also UTF-8 on the server (a lone one becomes ED A0 80 there and "?" on the way back; a
// pair written as UTF-8 is no text NewStringUTF takes); a NUL character (C0 80) would end the
// text early; and bytes that are no modified UTF-8 at all are refused the same way.
bool java_text_to_utf8(std::string_view m, std::string* out) {
    for (std::size_t i = 0; i < m.size();) {
        const std::size_t length = modified_utf8_sequence(m, i);
        if (length == 0) return false;
        const auto lead = static_cast<unsigned char>(m[i]);
        if (length == 2 && lead == 0xC0 && static_cast<unsigned char>(m[i + 1]) == 0x80)
            return false;
        // ED A0..BF: a code unit from D800 to DFFF.
        if (length == 3 && lead == 0xED && static_cast<unsigned char>(m[i + 1]) >= 0xA0)
            return false;
        i += length;
    }
    out->assign(m);
    return true;
}

// What is logged in place of a Java text that was refused: the text itself may be a password.
constexpr const char* kUnconvertibleText =
    "a text that does not convert to UTF-8 and back unchanged";

// A Java string of a record text for a setter. Texts from Java are modified UTF-8 and go through
// NewStringUTF; a text the server supplied in its 8-bit character set would be misread there,
// so it is decoded with the Java platform's default character set instead.
// A failure is logged with the setter's name, never the text: one of them is the root password,
// plain after a failed add.
int setter_string(JNIEnv* env, const std::optional<std::string>& text, const char* setter,
                  jstring* out, rk_log* log, const char* caller) {
    // A missing text is treated as empty, so the setter receives "" and not null.
    const std::string_view value = text ? std::string_view(*text) : std::string_view();
    if (!is_modified_utf8(value)) {
        // rk_cstr_to_jstr logs the text itself when NewByteArray fails. Its entries go to a
        // scratch log, so that a password cannot reach the real one.
        rk_log scratch;
        rk_log_init(&scratch);
        const int failed = rk_cstr_to_jstr(env, value, out, &scratch);
        std::string function = "NewObject";
        // Only the first argument, the name of the JNI function that failed, is carried over. When
        // nothing was logged, as after an exception from SetByteArrayRegion, the default name
        // stands.
        if (failed && !scratch.entries.empty() && !scratch.entries.front().argv.empty())
            function = scratch.entries.front().argv.front().value_or(function);
        rk_log_delete(&scratch);
        // A Java exception from the inner call is still pending here, so jni_call_failed still
        // chooses the right message code.
        return failed ? jni_call_failed(env, log, caller, function.c_str(), setter) : 0;
    }
    *out = env->NewStringUTF(text ? text->c_str() : "");
    if (!*out) return jni_call_failed(env, log, caller, "NewStringUTF", setter);
    return 0;
}

}  // namespace

int rk_jdc_to_dc(JNIEnv_* env, _jobject* jdc, rk_diskless_client* client,
                 rk_mgmt_context* context) {
    constexpr const char* caller = "rk_jdc_to_dc";
    rk_log* log = rk_mgmt_context_getlog(context);
    if (!client) return 1;
    // No object is a request that gives nothing, as a null vector or log elsewhere.
    if (!jdc) return 0;
    local_ref<jclass> jdc_class(env, env->FindClass(RK_JCLASS_DISKLESS_CLIENT));
    if (!jdc_class)
        return jni_call_failed(env, log, caller, "FindClass", RK_JCLASS_DISKLESS_CLIENT);
    for (const jdc_field& row : g_jdc_class) {
        jmethodID getter =
            env->GetMethodID(jdc_class.get(), row.getter, row.size ? "()I" : kStringGetter);
        if (!getter) return jni_call_failed(env, log, caller, "GetMethodID", row.getter);
        if (row.size) {
            const jint value = env->CallIntMethod(jdc, getter);
            if (env->ExceptionCheck()) return 1;
            client->*row.size = value;
            continue;
        }
        local_ref<jstring> value(env, static_cast<jstring>(env->CallObjectMethod(jdc, getter)));
        if (env->ExceptionCheck()) return 1;
        std::optional<std::string>& field = client->*row.text;
        if (!value) {
            field.reset();
            continue;
        }
        // A value Java gave must not be lost on the way: no characters is a failure.
        utf_chars chars(env, value.get());
        if (!chars.get()) return jni_call_failed(env, log, caller, "GetStringUTFChars", row.getter);
        try {
            std::string text;
            if (!java_text_to_utf8(chars.get(), &text)) {
                rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, kUnconvertibleText, row.field);
                return 1;
            }
            field = std::move(text);
        } catch (const std::bad_alloc&) {
            rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
            return 1;
        }
    }
    return 0;
}

// Writes every row that has a setter, including texts the client lacks, which replace the Java
// value with an empty string. On failure the setters already called keep their effect.
int rk_dc_to_jdc(JNIEnv_* env, const rk_diskless_client* client, _jobject* jdc,
                 rk_mgmt_context* context) {
    constexpr const char* caller = "rk_dc_to_jdc";
    rk_log* log = rk_mgmt_context_getlog(context);
    if (!client || !jdc) return 0;
    local_ref<jclass> jdc_class(env, env->FindClass(RK_JCLASS_DISKLESS_CLIENT));
    if (!jdc_class)
        return jni_call_failed(env, log, caller, "FindClass", RK_JCLASS_DISKLESS_CLIENT);
    for (const jdc_field& row : g_jdc_class) {
        // sysidcfg has no setter; without this skip its null name would be passed to GetMethodID.
        if (!row.setter) continue;
        jmethodID setter =
            env->GetMethodID(jdc_class.get(), row.setter, row.size ? "(I)V" : kStringSetter);
        if (!setter) return jni_call_failed(env, log, caller, "GetMethodID", row.setter);
        if (row.size) {
            env->CallVoidMethod(jdc, setter, static_cast<jint>(client->*row.size));
            if (env->ExceptionCheck()) return 1;
            continue;
        }
        jstring made = nullptr;
        const int failed = setter_string(env, client->*row.text, row.setter, &made, log, caller);
        // Takes ownership before the result is tested, so the reference is released on every path.
        local_ref<jstring> value(env, made);
        if (failed) return 1;
        env->CallVoidMethod(jdc, setter, value.get());
        if (env->ExceptionCheck()) return 1;
    }
    return 0;
}

// Decodes the bytes with the String(byte[]) constructor, that is, in the Java platform's default
// character set. A null text is a success that yields a null string, so callers must test the
// return code and not the pointer. The string is a local reference the caller then owns.
int rk_cstr_to_jstr(JNIEnv_* env, rk_text text, _jstring** out, rk_log* log) {
    constexpr const char* caller = "rk_cstr_to_jstr";
    if (!out) return 1;
    *out = nullptr;
    if (text.is_null()) return 0;
    local_ref<jclass> string_class(env, env->FindClass(RK_JCLASS_STRING));
    if (!string_class) return jni_call_failed(env, log, caller, "FindClass", RK_JCLASS_STRING);
    jmethodID from_bytes = env->GetMethodID(string_class.get(), "<init>", "([B)V");
    if (!from_bytes) return jni_call_failed(env, log, caller, "GetMethodID", "<init>");
    const std::string_view s = text.view();
    // A Java array cannot hold a longer text; it is refused, not cut.
    const bool fits = s.size() <= static_cast<std::size_t>(std::numeric_limits<jsize>::max());
    // The size is narrowed only when it fits: 2147483647 bytes pass, one more gives size 0 and no
    // array. That refusal is then logged as a null result, unless an exception was already
    // pending.
    const auto size = static_cast<jsize>(fits ? s.size() : 0);
    local_ref<jbyteArray> bytes(env, fits ? env->NewByteArray(size) : nullptr);
    if (!bytes) return jni_call_failed(env, log, caller, "NewByteArray", text);
    env->SetByteArrayRegion(bytes.get(), 0, size, reinterpret_cast<const jbyte*>(s.data()));
    if (env->ExceptionCheck()) return 1;
    // Kept out of a local_ref because the reference must outlive this function.
    auto string = static_cast<jstring>(env->NewObject(string_class.get(), from_bytes, bytes.get()));
    if (!string) return jni_call_failed(env, log, caller, "NewObject", RK_JCLASS_STRING);
    *out = string;
    return 0;
}

// Gives no value for a null string, for characters that could not be had and for exhausted memory
// alike, and logs none of them, so a caller that must tell them apart checks the string first. An
// empty Java string gives an empty text, not a missing one.
std::optional<std::string> rk_jstr_to_cstr(JNIEnv_* env, _jstring* string) {
    if (!string) return std::nullopt;
    utf_chars chars(env, string);
    if (!chars.get()) return std::nullopt;
    try {
        return std::string(chars.get());
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

int rk_joss_to_oss(JNIEnv_* env, _jobject* joss, rk_oss* record, rk_mgmt_context* context) {
    constexpr const char* caller = "rk_joss_to_oss";
    rk_log* log = rk_mgmt_context_getlog(context);
    local_ref<jclass> joss_class(env, env->FindClass(RK_JCLASS_OS_SERVICE));
    if (!joss_class) return jni_call_failed(env, log, caller, "FindClass", RK_JCLASS_OS_SERVICE);
    for (const joss_field& row : g_joss_class) {
        jmethodID getter = env->GetMethodID(joss_class.get(), row.getter, kStringGetter);
        if (!getter) return jni_call_failed(env, log, caller, "GetMethodID", "joss_class_p->get");
        local_ref<jstring> value(env, static_cast<jstring>(env->CallObjectMethod(joss, getter)));
        if (env->ExceptionCheck()) return 1;
        if (!value) continue;
        utf_chars chars(env, value.get());
        if (!chars.get()) return jni_call_failed(env, log, caller, "GetStringUTFChars", row.getter);
        std::string text;
        try {
            if (!java_text_to_utf8(chars.get(), &text)) {
                rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, kUnconvertibleText, row.field);
                return 1;
            }
        } catch (const std::bad_alloc&) {
            rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
            return 1;
        }
        if (row.parser(record, text) != 0) {
            // The parsers fail only when memory runs out; the row's code tells which setting
            // could not be taken.
            rk_log_fmtf(log, row.code ? row.code : RK_MSG_INTERNAL_ERROR, caller);
            return 1;
        }
    }
    return 0;
}

int rk_oss_to_joss(JNIEnv_* env, const rk_oss* record, _jobject* joss, rk_mgmt_context* context) {
    constexpr const char* caller = "rk_oss_to_joss";
    rk_log* log = rk_mgmt_context_getlog(context);
    if (!record) return 0;
    local_ref<jclass> joss_class(env, env->FindClass(RK_JCLASS_OS_SERVICE));
    if (!joss_class) return jni_call_failed(env, log, caller, "FindClass", RK_JCLASS_OS_SERVICE);
    for (const joss_field& row : g_joss_class) {
        jmethodID setter = env->GetMethodID(joss_class.get(), row.setter, kStringSetter);
        if (!setter) return jni_call_failed(env, log, caller, "GetMethodID", row.setter);
        std::optional<std::string> text;
        if (joss_text(row, record, context, &text) != 0) {
            rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
            return 1;
        }
        // A field the record does not have keeps the Java object's value.
        if (!text) continue;
        // The same checked conversion as the client record's: a description the server keeps in
        // its 8-bit character set is no modified UTF-8.
        jstring made = nullptr;
        const int failed = setter_string(env, text, row.setter, &made, log, caller);
        local_ref<jstring> value(env, made);
        if (failed) return 1;
        env->CallVoidMethod(joss, setter, value.get());
        if (env->ExceptionCheck()) return 1;
    }
    return 0;
}

// Appends one new Java object per record, in record order. Null records count as an empty list and
// succeed, which matters because data() of an empty std::vector may be null. After a failure the
// objects already added stay in the Java vector.
int rk_oss_to_vector(JNIEnv_* env, const rk_oss* records, int count, _jobject* vector,
                     rk_mgmt_context* context) {
    constexpr const char* caller = "rk_oss_to_vector";
    if (!records || !vector) return 0;
    rk_log* log = rk_mgmt_context_getlog(context);
    local_ref<jclass> joss_class(env, env->FindClass(RK_JCLASS_OS_SERVICE));
    if (!joss_class) return jni_call_failed(env, log, caller, "FindClass", RK_JCLASS_OS_SERVICE);
    local_ref<jclass> vector_class(env, env->FindClass(RK_JCLASS_VECTOR));
    if (!vector_class) return jni_call_failed(env, log, caller, "FindClass", RK_JCLASS_VECTOR);
    // Both method IDs are looked up once, as they hold for every element while the classes stay
    // loaded.
    jmethodID add = env->GetMethodID(vector_class.get(), "add", "(Ljava/lang/Object;)Z");
    if (!add) return jni_call_failed(env, log, caller, "GetMethodID", "add");
    jmethodID constructor = env->GetMethodID(joss_class.get(), "<init>", "()V");
    if (!constructor) return jni_call_failed(env, log, caller, "GetMethodID", "constructor");
    for (int i = 0; i < count; ++i) {
        // Released at the end of each pass, so a long list holds one such reference at a time; the
        // Java vector keeps the object alive by its own reference.
        local_ref<jobject> joss(env, env->NewObject(joss_class.get(), constructor));
        if (!joss) return jni_call_failed(env, log, caller, "NewObject", "constructor");
        // Its failures are already logged there or left as a pending exception, so nothing is
        // added here.
        if (rk_oss_to_joss(env, &records[i], joss.get(), context) != 0) return 1;
        env->CallBooleanMethod(vector, add, joss.get());
        if (env->ExceptionCheck()) return 1;
    }
    return 0;
}

}  // namespace rkoss
