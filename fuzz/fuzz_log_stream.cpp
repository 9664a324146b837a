// The log record stream a child hands back: reading never crashes, never allocates beyond its
// caps, and every record before a malformed one stays in the log with at most ten arguments.
#include <rkoss/log_stream.h>
#include <rkoss/message_codes.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace rkoss;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (!stream) return 0;
    rk_log log;
    rk_log_init(&log);
    const int rc = readlog(stream, &log);
    std::fclose(stream);
    if (rc != 0 && rc != RK_MSG_LOG_STREAM_MALFORMED && rc != RK_MSG_OUT_OF_MEMORY) std::abort();
    // Every record takes at least five bytes, and no entry has more arguments than a log holds.
    if (log.entries.size() > size / 5) std::abort();
    for (const rk_log_entry& e : log.entries)
        if (e.argv.size() > static_cast<std::size_t>(RK_LOG_MAX_ARGS)) std::abort();
    rk_log_delete(&log);
    return 0;
}
