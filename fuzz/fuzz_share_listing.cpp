// The reading of the share command's listing: whatever the command prints, every line becomes
// one share whose path and options are single words, and the lookups by path agree with the
// list. The command is stood in for by the input: this target is linked with
// --wrap=posix_spawn, and where the library's command runner starts the shell for the share
// command, cat prints the input instead (on the same standard output, with the same wait). The
// input lies in a file of its own: the command runner passes no descriptor above 2 on.
#include <fcntl.h>
#include <rkoss/log.h>
#include <rkoss/sharing.h>
#include <spawn.h>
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

// The file cat prints: made for each input and removed after it.
std::string listing_file;

void write_listing() {
    // mkstemp replaces the template's last six characters with a unique name.
    std::string name = "/tmp/fuzz-share-listing-" + std::string(6, 'X');
    const int fd = ::mkstemp(name.data());
    check(fd >= 0);
    check(::write(fd, listing.data(), listing.size()) == static_cast<ssize_t>(listing.size()));
    ::close(fd);
    listing_file = std::move(name);
}

}  // namespace

extern "C" {

int __real_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);

int __wrap_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attributes, char* const argv[],
                       char* const envp[]) {
    const bool share = argv && argv[0] && argv[1] && std::strcmp(argv[1], "-c") == 0 && argv[2] &&
                       std::strcmp(argv[2], RK_SHARE_CMD) == 0;
    if (!share) return __real_posix_spawn(pid, path, actions, attributes, argv, envp);
    // The target runs one command at a time, each ended before the next input is written.
    char cat[] = "cat";
    char* const cat_argv[] = {cat, const_cast<char*>(listing_file.c_str()), nullptr};
    return __real_posix_spawn(pid, "/bin/cat", actions, attributes, cat_argv, envp);
}

}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    listing.assign(reinterpret_cast<const char*>(data), size);
    write_listing();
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
    ::unlink(listing_file.c_str());
    return 0;
}
