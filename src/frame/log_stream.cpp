#include <rkoss/log_stream.h>
#include <rkoss/message_codes.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/command_line.h"

namespace rkoss {

namespace {

// What one record may still take from the stream; every byte read is counted against it.
struct record_budget {
    std::size_t left = RK_LOG_STREAM_RECORD_MAX;
};

int read_text(std::FILE* stream, std::string* out, record_budget* budget) {
    try {
        rk_argbuf buffer = new_argbuf();
        for (;;) {
            const int c = getc_retrying(stream);
            if (c == EOF) return RK_MSG_LOG_STREAM_MALFORMED;
            if (budget->left == 0) return RK_MSG_LOG_STREAM_MALFORMED;
            --budget->left;
            if (c == '\0') break;
            if (static_cast<std::size_t>(buffer.length) >= RK_LOG_STREAM_FIELD_MAX)
                return RK_MSG_LOG_STREAM_MALFORMED;
            if (const int rc = put_argbuf(&buffer, static_cast<char>(c)); rc != 0) return rc;
        }
        out->assign(buffer.bytes.data(), static_cast<std::size_t>(buffer.length));
        return 0;
    } catch (const std::bad_alloc&) {
        return RK_MSG_OUT_OF_MEMORY;
    }
}

int read_number(std::FILE* stream, int* out, record_budget* budget) {
    std::string text;
    if (const int rc = read_text(stream, &text, budget); rc != 0) return rc;
    // The digit limit is what bounds the value, as the arithmetic below has no overflow check of
    // its own.
    if (text.size() > static_cast<std::size_t>(RK_LOG_STREAM_NUMBER_DIGITS))
        return RK_MSG_LOG_STREAM_MALFORMED;
    int value = 0;
    // The text 12 goes from 0 to 1 to 12. An empty field yields 0, and a sign is refused like any
    // other non-digit.
    for (const char c : text) {
        if (c < '0' || c > '9') return RK_MSG_LOG_STREAM_MALFORMED;
        value = value * 10 + (c - '0');
    }
    *out = value;
    return 0;
}

int read_args(std::FILE* stream, int count, std::vector<std::string>* out, record_budget* budget) {
    out->clear();
    if (count <= 0) return 0;
    try {
        // The count comes from the stream, so it must not decide the allocation: at most one more
        // than the permitted number is reserved.
        out->reserve(static_cast<std::size_t>(std::min(count, RK_LOG_MAX_ARGS + 1)));
        std::string text;
        for (int i = 0; i < count; ++i) {
            if (const int rc = read_text(stream, &text, budget); rc != 0) {
                out->clear();
                return rc;
            }
            // Surplus arguments are read but not kept, which leaves the stream at the end of the
            // record.
            if (i <= RK_LOG_MAX_ARGS) out->push_back(std::move(text));
        }
        return 0;
    } catch (const std::bad_alloc&) {
        out->clear();
        return RK_MSG_OUT_OF_MEMORY;
    }
}

// One record after its first byte was found; 0 when it was read whole. A record of the
// control code goes to the control list instead of the log.
int read_record(std::FILE* stream, rk_log* log, child_run* run) {
    record_budget budget;
    int code = 0;
    int count = 0;
    std::string caller;
    std::vector<std::string> args;
    if (const int rc = read_number(stream, &code, &budget); rc != 0) return rc;
    if (const int rc = read_text(stream, &caller, &budget); rc != 0) return rc;
    if (const int rc = read_number(stream, &count, &budget); rc != 0) return rc;
    if (const int rc = read_args(stream, count, &args, &budget); rc != 0) return rc;
    if (getc_retrying(stream) != '\0' || getc_retrying(stream) != '\n')
        return RK_MSG_LOG_STREAM_MALFORMED;
    if (count > RK_LOG_MAX_ARGS) return 0;
    if (run && run->control_code != 0 && code == run->control_code) {
        try {
            run->control.push_back(std::move(args));
        } catch (const std::bad_alloc&) {
            return RK_MSG_OUT_OF_MEMORY;
        }
        return 0;
    }
    const char* argv[RK_LOG_MAX_ARGS];
    for (int i = 0; i < count; ++i) argv[i] = args[static_cast<std::size_t>(i)].c_str();
    call_rk_log_fmtf(log, code, caller, count, argv);
    return 0;
}

int read_stream(std::FILE* stream, rk_log* log, child_run* run) {
    if (!stream) return RK_MSG_LOG_STREAM_MALFORMED;
    for (std::size_t records = 0;; ++records) {
        const int c = getc_retrying(stream);
        if (c == EOF) return 0;
        if (records == RK_LOG_STREAM_RECORDS_MAX) {
            if (run) run->record_limit = true;
            return RK_MSG_LOG_STREAM_MALFORMED;
        }
        if (std::ungetc(c, stream) == EOF) return RK_MSG_LOG_STREAM_MALFORMED;
        if (const int rc = read_record(stream, log, run); rc != 0) return rc;
    }
}

// Ends a child that will not stop writing, with everything of its process group.
void end_child(pid_t pid) {
    if (pid <= 0) return;
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

}  // namespace

rk_argbuf new_argbuf() {
    rk_argbuf buffer;
    buffer.capacity = RK_ARGBUF_STEP;
    buffer.bytes.resize(static_cast<std::size_t>(buffer.capacity));
    return buffer;
}

int put_argbuf(rk_argbuf* buffer, char byte) {
    try {
        // A buffer emptied by free_argbuf has capacity 0 and gets new storage here, so it can be
        // used again.
        if (buffer->capacity <= 0) *buffer = new_argbuf();
        buffer->bytes[static_cast<std::size_t>(buffer->length++)] = byte;
        // Growing after the store keeps one byte free for the next call. With a step of 8, storing
        // the eighth byte would raise the capacity to 16.
        if (buffer->length >= buffer->capacity) {
            buffer->capacity += RK_ARGBUF_STEP;
            buffer->bytes.resize(static_cast<std::size_t>(buffer->capacity));
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return RK_MSG_OUT_OF_MEMORY;
    }
}

void free_argbuf(rk_argbuf* buffer) {
    if (!buffer) return;
    buffer->bytes.clear();
    buffer->bytes.shrink_to_fit();
    buffer->capacity = 0;
    buffer->length = 0;
}

int get_string(std::FILE* stream, std::string* out) {
    if (!stream || !out) return RK_MSG_LOG_STREAM_MALFORMED;
    // A single field read this way gets a full budget of its own, unlike the fields of a record,
    // which share one.
    record_budget budget;
    return read_text(stream, out, &budget);
}

int get_int(std::FILE* stream, int* out) {
    if (!stream || !out) return RK_MSG_LOG_STREAM_MALFORMED;
    record_budget budget;
    return read_number(stream, out, &budget);
}

int get_args(std::FILE* stream, int count, std::vector<std::string>* out) {
    if (!stream || !out) return RK_MSG_LOG_STREAM_MALFORMED;
    record_budget budget;
    return read_args(stream, count, out, &budget);
}

void free_args(int /*count*/, std::vector<std::string>* args) {
    if (!args) return;
    args->clear();
    args->shrink_to_fit();
}

int readlog(std::FILE* stream, rk_log* log) {
    return read_stream(stream, log, nullptr);
}

int rkoss_exec(rk_text command_line, rk_log* log) {
    return rkoss_exec_child(command_line, log, nullptr);
}

int rkoss_exec_child(rk_text command_line, rk_log* log, child_run* run) {
    constexpr const char* caller = "rkoss_exec";
    const std::string line(command_line.view());
    shell_command command;
    // A process group of its own: so that a child past the bound is ended with all it
    // started, and the caller can tell when everything a killed child started has ended.
    if (command_line.is_null() || !command.start("exec " + line, "r", true)) {
        rk_log_fmtf(log, RK_MSG_COMMAND_START_FAILED, caller, line, std::strerror(errno));
        return 1;
    }
    if (run) run->pid = command.pid();
    child_run own;
    child_run* state = run ? run : &own;
    if (const int rc = read_stream(command.stream(), log, state); rc != 0) {
        rk_log_fmtf(log, rc, caller);
        // A child past the bound would write on as long as it likes: it is ended, not drained.
        if (state->record_limit) end_child(command.pid());
        command.drain();
    }
    const int status = command.finish();
    if (run) run->wait_status = status;
    if (status == -1) {
        rk_log_fmtf(log, RK_MSG_COMMAND_FAILED, caller, line, std::strerror(errno));
        return 1;
    }
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code == 0 || code == 1) return code;
        rk_log_fmtf(log, RK_MSG_CHILD_BAD_STATUS, caller, line, code);
        return 1;
    }
    if (WIFSIGNALED(status)) {
        rk_log_fmtf(log, RK_MSG_CHILD_SIGNALLED, caller, line, WTERMSIG(status));
        return 1;
    }
    rk_log_fmtf(log, RK_MSG_CHILD_BAD_STATUS, caller, line, status & 0xff);
    return 1;
}

}  // namespace rkoss
