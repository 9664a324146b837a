// Preloaded into the OS service command, ends it with SIGKILL at a chosen point of its run, so
// that a test can kill the command at every phase: RKOSS_KILL_AT="record N" after the Nth
// record it flushed to its standard output, "command N" right after it started its Nth command
// (which then runs on as an orphan), "package N" when the install family asks to add its Nth
// package. Any other program, and a command without the variable, runs as usual.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

enum class point { none, record, command, package };

point g_point = point::none;
long g_at = 0;
long g_seen = 0;
bool g_ready = false;

void read_point() {
    if (g_ready) return;
    g_ready = true;
    if (strcmp(program_invocation_short_name, "rkosscmd") != 0) return;
    const char* at = getenv("RKOSS_KILL_AT");
    if (!at) return;
    char kind[16] = {0};
    long number = 0;
    if (sscanf(at, "%15s %ld", kind, &number) != 2 || number <= 0) return;
    if (strcmp(kind, "record") == 0) g_point = point::record;
    if (strcmp(kind, "command") == 0) g_point = point::command;
    if (strcmp(kind, "package") == 0) g_point = point::package;
    g_at = number;
}

void reached(point p) {
    read_point();
    if (g_point == p && ++g_seen == g_at) ::kill(::getpid(), SIGKILL);
}

}  // namespace

extern "C" {

int fflush(FILE* stream) {
    using real_t = int (*)(FILE*);
    static real_t real = reinterpret_cast<real_t>(dlsym(RTLD_NEXT, "fflush"));
    const int rc = real(stream);
    if (stream == stdout) reached(point::record);
    return rc;
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    using real_t = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                           const posix_spawnattr_t*, char* const[], char* const[]);
    static real_t real = reinterpret_cast<real_t>(dlsym(RTLD_NEXT, "posix_spawn"));
    const int rc = real(pid, path, actions, attr, argv, envp);
    if (rc == 0) reached(point::command);
    return rc;
}

// The family's question before each package; the command's own answer is yes.
int start_pkgadd(void) {
    reached(point::package);
    return 1;
}

}  // extern "C"
