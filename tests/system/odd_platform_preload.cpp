// Preloaded into one test process (the one whose process id ODD_PLATFORM_PID names; the commands
// it starts inherit the library and are left alone), makes the platform behave as this server
// never does on its own:
//   ODD_SPAWN_FAILS=LINE  starting "/bin/sh -c LINE" fails, as when no process can be made;
//   ODD_FSID_ZERO=1       statvfs reports a file-system id of 0, as some file systems do.
#include <dlfcn.h>
#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

bool chosen_process() {
    const char* pid = getenv("ODD_PLATFORM_PID");
    return pid && atol(pid) == static_cast<long>(getpid());
}

bool zero_fsid() {
    const char* zero = getenv("ODD_FSID_ZERO");
    return zero && strcmp(zero, "1") == 0 && chosen_process();
}

template <typename T>
T next(const char* name) {
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[],
                           char* const envp[]) {
    using real_t = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                           const posix_spawnattr_t*, char* const[], char* const[]);
    static const real_t real = next<real_t>("posix_spawn");
    const char* line = getenv("ODD_SPAWN_FAILS");
    if (line && argv[0] && argv[1] && argv[2] && strcmp(argv[1], "-c") == 0 &&
        strcmp(argv[2], line) == 0 && chosen_process())
        return EAGAIN;
    return real(pid, path, actions, attributes, argv, envp);
}

extern "C" int statvfs(const char* path, struct statvfs* status) {
    using real_t = int (*)(const char*, struct statvfs*);
    static const real_t real = next<real_t>("statvfs");
    const int result = real(path, status);
    if (result == 0 && zero_fsid()) status->f_fsid = 0;
    return result;
}

extern "C" int statvfs64(const char* path, struct statvfs64* status) {
    using real_t = int (*)(const char*, struct statvfs64*);
    static const real_t real = next<real_t>("statvfs64");
    const int result = real(path, status);
    if (result == 0 && zero_fsid()) status->f_fsid = 0;
    return result;
}
