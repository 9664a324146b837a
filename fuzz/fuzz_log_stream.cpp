// The log record stream a child hands back: reading never crashes, never allocates beyond its
// caps, and every record before a malformed one stays in the log with at most ten arguments:
// a malformed tail added to the input takes none of the input's records away, and a valid
// record put in front of it is always kept, as the oldest entry.
#include <rkoss/log_stream.h>
#include <rkoss/message_codes.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace rkoss;

namespace {

// Reads the bytes into the log; the result, which must be one a reader may give.
int read_all(const std::string& bytes, rk_log* log) {
    std::FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
    if (!stream) std::abort();
    const int rc = readlog(stream, log);
    std::fclose(stream);
    if (rc != 0 && rc != RK_MSG_LOG_STREAM_MALFORMED && rc != RK_MSG_OUT_OF_MEMORY) std::abort();
    return rc;
}

bool same_entry(const rk_log_entry& a, const rk_log_entry& b) {
    return a.msgcode == b.msgcode && a.caller == b.caller && a.argv == b.argv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    rk_log log;
    rk_log_init(&log);
    const int rc = read_all(input, &log);
    // Every record takes at least five bytes, and no entry has more arguments than a log holds.
    if (log.entries.size() > size / 5) std::abort();
    for (const rk_log_entry& e : log.entries)
        if (e.argv.size() > static_cast<std::size_t>(RK_LOG_MAX_ARGS)) std::abort();

    if (rc == 0) {
        rk_log cut;
        rk_log_init(&cut);
        if (read_all(input + "x", &cut) != RK_MSG_LOG_STREAM_MALFORMED) std::abort();
        if (cut.entries.size() != log.entries.size()) std::abort();
        for (std::size_t i = 0; i < log.entries.size(); ++i)
            if (!same_entry(cut.entries[i], log.entries[i])) std::abort();
        rk_log_delete(&cut);
    }

    static const std::string kFirst(
        "11467\0verify_oss_add_data\0"
        "1\0/cdrom\0\0\n",
        37);
    rk_log prefixed;
    rk_log_init(&prefixed);
    read_all(kFirst + input, &prefixed);
    if (prefixed.entries.empty()) std::abort();
    const rk_log_entry& oldest = prefixed.entries.back();
    if (oldest.msgcode != 11467 || oldest.caller != "verify_oss_add_data" ||
        oldest.argv.size() != 1 || oldest.argv[0] != "/cdrom")
        std::abort();
    rk_log_delete(&prefixed);
    rk_log_delete(&log);
    return 0;
}
