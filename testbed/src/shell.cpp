// The system shell inside a sandbox. It records every command line that a program hands to
// the shell with -c (popen, system) in the journal, with its exit status, and runs the real
// shell for it. Shells started by other shells, and shells started with the quiet marker in
// their environment, are passed straight on and not recorded.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common.h"
#include "tool.h"

namespace testbed {
namespace {

[[noreturn]] void exec_real(char** argv) {
    ::execv(kRealShell, argv);
    ::execv("/usr/bin/dash", argv);
    std::fprintf(stderr, "sh: cannot run the real shell: %s\n", std::strerror(errno));
    ::_exit(127);
}

bool started_by_shell() {
    auto exe = read_link("/proc/" + std::to_string(::getppid()) + "/exe");
    if (!exe) return false;
    // The testbed program itself is the sandbox's init and the journaling shell: commands
    // it starts are the harness's or already part of a recorded command line.
    static const char* shells[] = {"dash",  "bash", "sh",  "ash",     "ksh",
                                   "ksh93", "mksh", "zsh", "busybox", "testbed"};
    std::string base = basename_of(*exe);
    for (auto* s : shells)
        if (base == s) return true;
    return false;
}

volatile sig_atomic_t g_child = 0;

void forward(int sig) {
    if (g_child > 0) ::kill(g_child, sig);
}

}  // namespace

int shell_main(int argc, char** argv) {
    int cmd = -1;
    if (argc >= 3 && std::strcmp(argv[1], "-c") == 0)
        cmd = (argc >= 4 && std::strcmp(argv[2], "--") == 0) ? 3 : 2;
    const char* quiet = std::getenv(kQuietVar);
    if (cmd < 0 || (quiet && *quiet) || started_by_shell()) exec_real(argv);
    int jfd = ::open(kJournal, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (jfd < 0) exec_real(argv);

    std::string pid = std::to_string(::getpid());
    std::string start =
        "S\t" + pid + "\t" + std::to_string(::getppid()) + "\t" + escape(argv[cmd]) + "\n";
    (void)!::write(jfd, start.data(), start.size());

    sigset_t all, old;
    ::sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &old);
    pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "sh: cannot fork: %s\n", std::strerror(errno));
        ::_exit(127);
    }
    if (child == 0) {
        ::close(jfd);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        exec_real(argv);
    }
    g_child = child;
    struct sigaction sa {};
    sa.sa_handler = forward;
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM})
        ::sigaction(s, &sa, nullptr);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            status = 127 << 8;
            break;
        }
    }
    std::string end = "E\t" + pid + "\t";
    if (WIFSIGNALED(status))
        end += "signal " + std::to_string(WTERMSIG(status));
    else
        end += "exit " + std::to_string(WEXITSTATUS(status));
    end += "\n";
    (void)!::write(jfd, end.data(), end.size());
    ::close(jfd);
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        ::signal(sig, SIG_DFL);
        ::sigset_t one;
        ::sigemptyset(&one);
        ::sigaddset(&one, sig);
        ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);
    }
    ::_exit(WEXITSTATUS(status));
}

}  // namespace testbed
