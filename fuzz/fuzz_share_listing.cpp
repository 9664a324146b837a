// The reading of the share command's listing: whatever the command prints, every line becomes
// one share whose path and options are single words, and the lookups by path agree with the
// list. The command is stood in for by the input: this target is linked with --wrap=popen and
// --wrap=pclose, and the listing's popen of the share command reads the input instead.
#include <rkoss/log.h>
#include <rkoss/sharing.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace rkoss;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::string listing;  // what the share command prints for this input
std::FILE* listing_stream = nullptr;

}  // namespace

extern "C" {

std::FILE* __real_popen(const char* command, const char* mode);
int __real_pclose(std::FILE* stream);

std::FILE* __wrap_popen(const char* command, const char* mode) {
    if (std::strcmp(command, RK_SHARE_CMD) != 0) return __real_popen(command, mode);
    const int fd = ::memfd_create("share-listing", MFD_CLOEXEC);
    check(fd >= 0);
    check(::write(fd, listing.data(), listing.size()) == static_cast<ssize_t>(listing.size()));
    check(::lseek(fd, 0, SEEK_SET) == 0);
    listing_stream = ::fdopen(fd, "r");
    check(listing_stream != nullptr);
    return listing_stream;
}

int __wrap_pclose(std::FILE* stream) {
    if (stream != listing_stream) return __real_pclose(stream);
    listing_stream = nullptr;
    std::fclose(stream);
    return 0;  // exited with 0
}

}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    listing.assign(reinterpret_cast<const char*>(data), size);
    rk_log log;
    rk_log_init(&log);
    std::vector<sharefs_ent> list;
    check(get_sharefs_ents(&list, &log) == 0);
    check(rk_log_count(&log) == 0);

    // One share per line; a last line without its newline counts when it holds anything.
    std::size_t lines = 0;
    for (char c : listing) lines += c == '\n';
    if (!listing.empty() && listing.back() != '\n') ++lines;
    check(list.size() == lines);
    for (const sharefs_ent& e : list)
        for (const std::string* word : {&e.path, &e.options})
            check(word->find_first_of(" \t\n") == std::string::npos);

    // The lookups find the first share of a path.
    if (!list.empty()) {
        const sharefs_ent& first = list.front();
        std::string options;
        for (const sharefs_ent& e : list)
            if (e.path == first.path) {
                options = e.options;
                break;
            }
        check(get_sharefs_ent(first.path, &log) == options);
        check(match_sharefs_ent(first.path, options, &log) == 1);
        check(match_sharefs_ent(first.path, options + "x", &log) == 0);
    }
    check(rk_log_count(&log) == 0);
    rk_log_delete(&log);
    return 0;
}
