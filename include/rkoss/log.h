// The log of coded messages that every operation carries.
#pragma once

#include <rkoss/api.h>
#include <rkoss/message_codes.h>
#include <rkoss/text.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rkoss {

inline constexpr int RK_SEVERITY_ERROR = 1;
inline constexpr int RK_SEVERITY_INFO = 2;
inline constexpr int RK_SEVERITY_WARNING = 3;

inline constexpr int RK_LOG_APPLICATION = 1;
inline constexpr int RK_LOG_SYSTEM = 2;
inline constexpr int RK_LOG_SECURITY = 3;

// call_rk_log_fmtf takes at most this many arguments.
inline constexpr int RK_LOG_MAX_ARGS = 10;

inline constexpr const char* RK_LOG_UNKNOWN_CALLER = "unknown_caller";
inline constexpr const char* RK_LOG_DEFAULT_NAME = "/tmp/rkosslog";

struct rk_log_entry {
    int msgcode = -1;
    int severity = -1;
    int type = -1;
    int argc = 0;
    // The arguments in order; empty when argc is 0. A null argument stays null.
    std::vector<std::optional<std::string>> argv;
    std::string caller;
};

struct rk_file_closer {
    void operator()(std::FILE* f) const noexcept {
        if (f) std::fclose(f);
    }
};

// Called with each entry as it is added, for a program that shows an operation's progress.
using rk_log_listener = void (*)(const rk_log_entry& entry, void* data);

struct rk_log {
    std::unique_ptr<std::FILE, rk_file_closer> file;  // owned; closed by rk_log_delete
    std::FILE* raw_stream = nullptr;                  // not owned
    // Records written to the raw stream: a log in raw stream mode keeps no entries, and an
    // operation whose records explained its failure must not be given the generic code.
    int raw_records = 0;
    rk_log_listener listener = nullptr;
    void* listener_data = nullptr;
    std::optional<std::string> name;
    std::deque<rk_log_entry> entries;  // newest first
    int msgcode = -1;
    int severity = -1;
};

RKOSS_API void rk_log_init(rk_log* log);
RKOSS_API void rk_log_delete(rk_log* log);

// The central logging call with the arguments as a span; rk_log_fmtf forwards here.
RKOSS_API rk_log* rk_log_fmtv(rk_log* log, int code, rk_text caller,
                              std::span<const rk_text> args) noexcept;

// The same with the entry's own severity given (rk_log_fmtv logs RK_SEVERITY_INFO). A record in
// raw stream mode carries no severity.
RKOSS_API rk_log* rk_log_fmtv_as(rk_log* log, int severity, int code, rk_text caller,
                                 std::span<const rk_text> args) noexcept;

// The entry that stands for the operation's outcome and gets the log's overall severity when the
// log is handed on: the newest entry that is not a warning, so that the failures of a rollback,
// logged as warnings after the failure that caused it, never take its place; the newest entry
// when all are warnings; null for a log without entries.
RKOSS_API const rk_log_entry* rk_log_cause(const rk_log* log);

// Logs one message; the argument count is the number of arguments given.
// Each argument is a C string (null allowed), a std::string, a std::string_view,
// an optional string, nullptr, or an integer written as decimal text.
template <typename... Args>
rk_log* rk_log_fmtf(rk_log* log, int code, rk_text caller, const Args&... args) noexcept {
    if constexpr (sizeof...(Args) == 0) {
        return rk_log_fmtv(log, code, caller, {});
    } else {
        const rk_text texts[] = {rk_text(args)...};
        return rk_log_fmtv(log, code, caller, texts);
    }
}

// The same with an argument array; logs nothing for argc above RK_LOG_MAX_ARGS.
RKOSS_API rk_log* call_rk_log_fmtf(rk_log* log, int code, rk_text caller, int argc,
                                   const char* const* argv) noexcept;

// Writes one message record to the raw stream (standard output when there is none).
RKOSS_API void rk_log_fmtf_write(rk_log* log, int code, rk_text caller,
                                 std::span<const rk_text> args) noexcept;

RKOSS_API int rk_log_count(const rk_log* log);
RKOSS_API int rk_log_get_msgcode(const rk_log* log);
RKOSS_API void rk_log_set_msgcode(rk_log* log, int code);
RKOSS_API void rk_log_set_severity(rk_log* log, int severity);
RKOSS_API void rk_log_setrawfp(rk_log* log, std::FILE* stream);
RKOSS_API void rk_log_setlistener(rk_log* log, rk_log_listener listener, void* data);
RKOSS_API void rk_log_setname(rk_log* log, rk_text base);
RKOSS_API int rk_log_is_exception(const rk_log* log);
// Adds code when the operation failed and logged nothing: no entry, and no record in raw stream
// mode.
RKOSS_API void rk_log_verify(rk_log* log, int failed, int code);

}  // namespace rkoss
