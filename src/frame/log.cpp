#include <rkoss/log.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

namespace rkoss {

void rk_log_init(rk_log* log) {
    if (!log) return;
    log->file.reset();
    log->raw_stream = nullptr;
    log->raw_records = 0;
    log->listener = nullptr;
    log->listener_data = nullptr;
    log->name.reset();
    log->entries.clear();
    // Here -1 means that no code has been set yet; a null log reports the same value.
    log->msgcode = -1;
    log->severity = -1;
}

// The raw stream is only borrowed and is not closed here; whoever passed it to rk_log_setrawfp
// still has to deal with it.
void rk_log_delete(rk_log* log) {
    if (!log) return;
    log->file.reset();
    log->name.reset();
    log->entries.clear();
    log->entries.shrink_to_fit();
}

rk_log* rk_log_fmtv(rk_log* log, int code, rk_text caller, std::span<const rk_text> args) noexcept {
    return rk_log_fmtv_as(log, RK_SEVERITY_INFO, code, caller, args);
}

const rk_log_entry* rk_log_cause(const rk_log* log) {
    if (!log || log->entries.empty()) return nullptr;
    for (const rk_log_entry& e : log->entries)
        if (e.severity != RK_SEVERITY_WARNING) return &e;
    return &log->entries.front();
}

rk_log* rk_log_fmtv_as(rk_log* log, int severity, int code, rk_text caller,
                       std::span<const rk_text> args) noexcept {
    if (!log) return log;
    if (log->raw_stream) {
        rk_log_fmtf_write(log, code, caller, args);
        ++log->raw_records;
        return log;
    }
    // Exhausted memory loses the message; logging never fails the operation.
    std::vector<std::optional<std::string>> argv;
    try {
        argv.reserve(args.size());
        for (const rk_text& a : args) argv.push_back(a.copy());
    } catch (const std::bad_alloc&) {
        return log;
    }
    log->msgcode = code;
    try {
        rk_log_entry entry;
        entry.msgcode = code;
        entry.severity = severity;
        entry.type = RK_LOG_APPLICATION;
        entry.argc = static_cast<int>(argv.size());
        entry.argv = std::move(argv);
        entry.caller =
            caller.is_null() ? std::string(RK_LOG_UNKNOWN_CALLER) : std::string(caller.view());
        log->entries.push_front(std::move(entry));
    } catch (const std::bad_alloc&) {
        return log;
    }
    if (log->listener) log->listener(log->entries.front(), log->listener_data);
    return log;
}

rk_log* call_rk_log_fmtf(rk_log* log, int code, rk_text caller, int argc,
                         const char* const* argv) noexcept {
    // A count out of range drops the whole message instead of shortening it, which also keeps the
    // loop inside the fixed array.
    if (argc < 0 || argc > RK_LOG_MAX_ARGS) return log;
    rk_text texts[RK_LOG_MAX_ARGS];
    for (int i = 0; i < argc; ++i) texts[i] = rk_text(argv ? argv[i] : nullptr);
    return rk_log_fmtv(log, code, caller, std::span<const rk_text>(texts, argc));
}

namespace {

// A text is written up to its first NUL byte: a NUL inside would end the field
// early for the reader and shift every later field of the record.
void put_field(std::string* record, std::string_view text) {
    auto nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    record->append(text);
    record->push_back('\0');
}

// The record goes out whole, in one piece where the stream has a descriptor: a write
// interrupted by a signal goes on where it stopped instead of losing the rest of the record.
void put_record(std::FILE* out, std::string_view record) {
    const int fd = ::fileno(out);
    if (fd < 0) {
        std::fwrite(record.data(), 1, record.size(), out);
        std::fflush(out);
        return;
    }
    std::fflush(out);  // whatever others wrote to the stream comes first
    while (!record.empty()) {
        const ssize_t n = ::write(fd, record.data(), record.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        record.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void rk_log_fmtf_write(rk_log* log, int code, rk_text caller,
                       std::span<const rk_text> args) noexcept {
    if (!log) return;
    std::FILE* out = log->raw_stream ? log->raw_stream : stdout;
    try {
        std::string record;
        put_field(&record, rk_text(code).view());
        put_field(&record,
                  caller.is_null() ? std::string_view(RK_LOG_UNKNOWN_CALLER) : caller.view());
        put_field(&record, rk_text(args.size()).view());
        for (const rk_text& a : args) put_field(&record, a.view());
        record.append(std::string_view("\0\n", 2));
        put_record(out, record);
    } catch (const std::bad_alloc&) {
        // No room for the record: field by field through the stream, as far as it goes.
        auto field = [out](std::string_view text) {
            text = text.substr(0, text.find('\0'));
            std::fwrite(text.data(), 1, text.size(), out);
            std::fputc('\0', out);
        };
        field(rk_text(code).view());
        field(caller.is_null() ? std::string_view(RK_LOG_UNKNOWN_CALLER) : caller.view());
        field(rk_text(args.size()).view());
        for (const rk_text& a : args) field(a.view());
        std::fputc('\0', out);
        std::fputc('\n', out);
        std::fflush(out);
    }
}

int rk_log_count(const rk_log* log) {
    return log ? static_cast<int>(log->entries.size()) : 0;
}

int rk_log_get_msgcode(const rk_log* log) {
    return log ? log->msgcode : -1;
}

void rk_log_set_msgcode(rk_log* log, int code) {
    if (log) log->msgcode = code;
}

void rk_log_set_severity(rk_log* log, int severity) {
    if (log) log->severity = severity;
}

void rk_log_setlistener(rk_log* log, rk_log_listener listener, void* data) {
    if (!log) return;
    log->listener = listener;
    log->listener_data = data;
}

void rk_log_setrawfp(rk_log* log, std::FILE* stream) {
    if (log) log->raw_stream = stream;
}

void rk_log_setname(rk_log* log, rk_text base) {
    if (!log) return;
    constexpr std::size_t kNameLimit = 1024;
    log->name.reset();
    std::string name(base.is_null() ? std::string_view(RK_LOG_DEFAULT_NAME) : base.view());
    name += '_';
    // The process number tells apart logs of processes sharing a base name: base svc in process
    // 4711 gives svc_4711.
    name += std::to_string(static_cast<unsigned long>(::getpid()));
    if (name.size() > kNameLimit) name.resize(kNameLimit);
    log->name = std::move(name);
}

int rk_log_is_exception(const rk_log* log) {
    if (!log) return 0;
    // Only the current code counts, so a later stored message with another code turns the answer
    // back to 0.
    return log->msgcode == RK_MSG_JNI_EXCEPTION || log->msgcode == RK_MSG_JAVA_EXCEPTION ? 1 : 0;
}

// Adds the general code only if the operation failed and nothing was recorded, neither in memory
// nor on the raw stream; a more specific message is thus never covered by it.
void rk_log_verify(rk_log* log, int failed, int code) {
    if (!log || !failed || !log->entries.empty() || log->raw_records > 0) return;
    rk_log_fmtf(log, code, "rk_log_verify");
}

}  // namespace rkoss
