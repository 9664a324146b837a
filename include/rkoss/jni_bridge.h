// The Java bridge: converting between Java objects and the library's records, and copying an
// operation's log into the Java log object.
#pragma once

#include <rkoss/api.h>
#include <rkoss/client.h>
#include <rkoss/context.h>
#include <rkoss/log.h>
#include <rkoss/oss.h>
#include <rkoss/text.h>

#include <optional>
#include <string>

// The JNI types as <jni.h> declares them for C++, so that this header compiles without a JDK.
struct JNIEnv_;
class _jobject;
class _jstring;

namespace rkoss {

inline constexpr const char* RK_JCLASS_DISKLESS_CLIENT =
    "com/kel/wbem/tembrelprovider/osserver/DisklessClient";
inline constexpr const char* RK_JCLASS_OS_SERVICE =
    "com/kel/wbem/tembrelprovider/osserver/OsService";
inline constexpr const char* RK_JCLASS_OSSERVER_LOG =
    "com/kel/wbem/tembrelprovider/osserver/OsServerLog";
inline constexpr const char* RK_JCLASS_LOGUTIL = "com/kel/wbem/utility/log/LogUtil";
inline constexpr const char* RK_JCLASS_STRING = "java/lang/String";
inline constexpr const char* RK_JCLASS_VECTOR = "java/util/Vector";

// ---- The client request as Java gives it ----------------------------------------------------

// One field per field of the Java DisklessClient. A text is null when Java gave null; root,
// swap and dump may carry a host and a colon before the path. root_server has no Java
// counterpart: it receives the server name the client engines settled on.
struct rk_diskless_client {
    std::optional<std::string> hostName;
    std::optional<std::string> netmask;
    std::optional<std::string> securityPolicy;
    std::optional<std::string> terminal;
    std::optional<std::string> locale;
    std::optional<std::string> password;
    std::optional<std::string> ipAddress;
    std::optional<std::string> ethernetAddress;
    std::optional<std::string> os;  // a platform spec, sparc.kel4u.Tembrel_10
    std::optional<std::string> fileServer;
    std::optional<std::string> root_server;
    std::optional<std::string> root;
    std::optional<std::string> swap;
    std::optional<std::string> nameServerIpAddress;
    std::optional<std::string> dump;
    std::optional<std::string> timeZone;
    std::optional<std::string> nameService;
    std::optional<std::string> nameServer;
    std::optional<std::string> domain;
    std::optional<std::string> sysidcfg;
    int swapSize = 0;
    int dumpSize = 0;
};

// Every text null, both sizes 0. Returns the record (null stays null).
RKOSS_API rk_diskless_client* rk_diskless_client_init(rk_diskless_client* client);
// Releases every text of the record.
RKOSS_API void rk_diskless_client_free(rk_diskless_client* client);

// The path part of a remote path text (host:path, or a bare path); null for a null or empty
// text.
RKOSS_API std::optional<std::string> dc_get_remote_path(rk_text text);

// Replaces *field by a copy of the value when the value is non-empty, else by null, and returns
// the new field. The value may be the field itself.
RKOSS_API const std::optional<std::string>& dc_reset_str_value(std::optional<std::string>* field,
                                                               rk_text value);

// Fills an internal client record (initialised with rkossclntinit) from the request: only
// non-empty texts are copied; root, swap and dump lose their host part. 0, or 1 with 11266
// logged when memory ran out.
RKOSS_API int dc_to_oss_client(const rk_diskless_client* client, rk_oss_client* internal,
                               rk_mgmt_context* context);

// Copies what the engine settled on back into the request; empty texts become null.
RKOSS_API void oss_client_to_dc(const rk_oss_client* internal, rk_diskless_client* client,
                                rk_mgmt_context* context);

// Reads a Java DisklessClient into the record through its getters; an empty Java string gives
// an empty text. 0, or 1: a JNI failure is logged, an exception thrown by a getter stays
// pending without a message. Rows read before a failure stay filled. A null object gives
// nothing: the record stays as it was. A text that would not convert both ways unchanged is
// refused with 11202 naming the field, never showing the text: one holding a surrogate (a lone
// one would become the bytes ED A0 80 on the server and "?" on the way back; a character beyond
// the 16-bit range, a pair, has no form that is both UTF-8 on the server and a text
// NewStringUTF takes back) or a NUL character.
RKOSS_API int rk_jdc_to_dc(JNIEnv_* env, _jobject* jdc, rk_diskless_client* client,
                           rk_mgmt_context* context);

// Writes the record into a Java DisklessClient through every setter it has (a null text
// arrives as an empty string; the sysidcfg text has no setter). 0 or 1, as above; a null object
// is left alone. A Java string that cannot be made is logged with the setter's name, never the
// text: after a failed add the password field still holds the caller's plain password.
RKOSS_API int rk_dc_to_jdc(JNIEnv_* env, const rk_diskless_client* client, _jobject* jdc,
                           rk_mgmt_context* context);

// ---- Log transfer ----------------------------------------------------------------------------

// Copies every entry of the log, newest first, into the Java OsServerLog object after resetting
// it. 0, also for a null log or object and for an empty log (the Java log is then left alone);
// 1 when a Java exception is pending or a JNI call failed (logged into the context's log).
RKOSS_API int rk_log_to_jlog(JNIEnv_* env, rk_log* log, _jobject* jlog, rk_mgmt_context* context);

// Reads the severity and log type constants of LogUtil once per process. 0 or 1 (logged).
RKOSS_API int init_jlog_constants(JNIEnv_* env, rk_log* log);

// 1 when the text holds no "'" (out untouched); 0 with every "'" doubled in out; -1 when memory
// ran out.
RKOSS_API int quote_single_quote(rk_text text, std::optional<std::string>* out);

// ---- Object conversion -----------------------------------------------------------------------

// A Java string built from the text's bytes, decoded with the Java platform's default character
// set. A null text gives a null string. 0, or 1 after logging.
RKOSS_API int rk_cstr_to_jstr(JNIEnv_* env, rk_text text, _jstring** out, rk_log* log);

// The string's modified UTF-8 characters; null for a null string or when they are not available.
RKOSS_API std::optional<std::string> rk_jstr_to_cstr(JNIEnv_* env, _jstring* string);

// Fills the record from an OsService object through its getters, each text checked as
// rk_jdc_to_dc checks it. 0 or 1.
RKOSS_API int rk_joss_to_oss(JNIEnv_* env, _jobject* joss, rk_oss* record,
                             rk_mgmt_context* context);

// Writes the record's platform, media path and lists into an OsService object; a field the
// record does not have leaves the Java field as it was. Texts go through the same checked
// conversion as rk_dc_to_jdc: one that is no modified UTF-8 (a description in the server's 8-bit
// character set) is decoded with the Java platform's default character set. 0 or 1.
RKOSS_API int rk_oss_to_joss(JNIEnv_* env, const rk_oss* record, _jobject* joss,
                             rk_mgmt_context* context);

// Adds one new OsService object per record, in order, to a java.util.Vector. A null array or
// vector adds nothing. 0 or 1; objects added before a failure stay.
RKOSS_API int rk_oss_to_vector(JNIEnv_* env, const rk_oss* records, int count, _jobject* vector,
                               rk_mgmt_context* context);

// ---- Native engines --------------------------------------------------------------------------

// The server's host name on the network of the client, or the server name itself when the
// client's address or host name is not given. The server name defaults to the context's host.
// 0 with the Java string in out, or 1 after logging.
RKOSS_API int get_best_net_if_jni(JNIEnv_* env, _jstring* server_name, _jstring* client_address,
                                  _jstring* client_host, _jstring** out, rk_mgmt_context* context);

}  // namespace rkoss
