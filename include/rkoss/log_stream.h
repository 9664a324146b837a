// The log record stream in which a child command (the OS service command) hands its log back,
// and the routine that runs such a command and reads its log into the caller's.
//
// One record: code NUL caller NUL count NUL count x (argument NUL) NUL newline, numbers in
// decimal. The writer is rk_log_fmtf_write (log.h), used by a log in raw stream mode.
//
// The reader trusts nothing it reads. Behaviour callers rely on beyond the record format:
//  - a number field of more than RK_LOG_STREAM_NUMBER_DIGITS digits, a field longer than
//    RK_LOG_STREAM_FIELD_MAX bytes and a record longer than RK_LOG_STREAM_RECORD_MAX bytes are
//    malformed (11449), so no length taken from the stream decides an allocation;
//  - of the arguments of one record at most RK_LOG_MAX_ARGS + 1 are kept (a record with more
//    than RK_LOG_MAX_ARGS arguments is read completely and adds nothing);
//  - rkoss_exec reads the child's output to its end also after a malformed record or
//    exhausted memory, so the child never blocks on a full pipe nor dies of a closed one, and
//    only then collects its status.
#pragma once

#include <rkoss/api.h>
#include <rkoss/log.h>
#include <rkoss/text.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace rkoss {

inline constexpr int RK_LOG_STREAM_NUMBER_DIGITS = 9;
inline constexpr std::size_t RK_LOG_STREAM_FIELD_MAX = 64 * 1024;
inline constexpr std::size_t RK_LOG_STREAM_RECORD_MAX = 1024 * 1024;
// A stream carries at most this many records; the next one is malformed (11449), and rkoss_exec
// ends the child (SIGKILL to its process group) instead of reading on, so a child that never
// stops writing can neither fill the caller's memory nor keep it waiting.
inline constexpr std::size_t RK_LOG_STREAM_RECORDS_MAX = 100000;

// The growing buffer of one text being read: capacity starts at 32 and grows by 32 whenever
// the length reaches it.
struct rk_argbuf {
    int capacity = 0;
    int length = 0;
    std::vector<char> bytes;
};
inline constexpr int RK_ARGBUF_STEP = 32;

RKOSS_API rk_argbuf new_argbuf();
// 0, or 11218 when the buffer cannot grow.
RKOSS_API int put_argbuf(rk_argbuf* buffer, char byte);
RKOSS_API void free_argbuf(rk_argbuf* buffer);

// Each returns 0, 11449 (malformed or cut short) or 11218 (memory exhausted).
RKOSS_API int get_string(std::FILE* stream, std::string* out);
// Decimal digits only; an empty field is 0.
RKOSS_API int get_int(std::FILE* stream, int* out);
// Reads count texts; out gets at most RK_LOG_MAX_ARGS + 1 of them, the rest is read and dropped.
RKOSS_API int get_args(std::FILE* stream, int count, std::vector<std::string>* out);
RKOSS_API void free_args(int count, std::vector<std::string>* args);

// Reads every record of the stream into the log, in order; records before a malformed one stay.
// 0 at the end of the stream (an empty stream is an empty log), 11449 or 11218.
RKOSS_API int readlog(std::FILE* stream, rk_log* log);

// Runs "exec <command line>" through the shell, in a process group of its own (the child's
// process id is the group's), reads its standard output as a log stream into
// the log as the records arrive, and collects its status: 0 or 1 as the command exited (a child
// that fails has explained itself); otherwise 1 with 11230 (not startable), 11252 (status not
// collectable), 11571 (ended by a signal) or 11573 (another status).
RKOSS_API int rkoss_exec(rk_text command_line, rk_log* log);

// What rkoss_exec_child tells about the child besides its log.
struct child_run {
    // Records of this code (0: none) are kept here, argument lists in order, not in the log.
    int control_code = 0;
    std::vector<std::vector<std::string>> control;
    pid_t pid = -1;             // the child's process id (and process group) once started
    int wait_status = -1;       // as waitpid gave it; -1 when not collected
    bool record_limit = false;  // the stream went past RK_LOG_STREAM_RECORDS_MAX
};
// rkoss_exec, telling the caller about the child in run (which may be null).
RKOSS_API int rkoss_exec_child(rk_text command_line, rk_log* log, child_run* run);

}  // namespace rkoss
