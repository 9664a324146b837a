// The NFS and boot daemons of the platform (mountd, nfsd, in.rarpd,
// rpc.bootparamd, rpld): one program installed under each name. Each checks
// its command line as the real daemon does, detaches from its caller (so a
// caller reading its output sees the end at once), and then stays in the
// process table with its argument list exactly as started until it is
// signalled or the server goes away. The service itself is not provided:
// the management library only needs to find, start and signal them.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemons.h"
#include "text.h"

using namespace testbed::platform;

namespace {

int usage(const std::string& name) {
    const char* text = "";
    if (name == "mountd")
        text = "Usage: mountd [-v] [-r]";
    else if (name == "nfsd")
        text =
            "usage: nfsd [-a] [-c max_conns] [-l listen_backlog] [-p protocol] "
            "[-t device] [nservers]";
    else if (name == "in.rarpd")
        text = "Usage: in.rarpd [ -d ] { -a | device unit }";
    else if (name == "rpc.bootparamd")
        text = "Usage: rpc.bootparamd [-d]";
    else if (name == "rpld")
        text =
            "usage: rpld [-a] [-d debuglevel] [-D] [-f configfile] [-M maxclients] "
            "[interface]";
    std::fprintf(stderr, "%s\n", text);
    return 1;
}

// Checks the arguments; true when the daemon stays in the foreground.
bool check_arguments(const std::string& name, int argc, char** argv, bool& ok) {
    ok = true;
    bool foreground = false;
    std::string options;
    if (name == "mountd")
        options = "vr";
    else if (name == "nfsd")
        options = "ac:l:p:t:";
    else if (name == "in.rarpd")
        options = "ad";
    else if (name == "rpc.bootparamd")
        options = "d";
    else if (name == "rpld")
        options = "ad:Df:M:";
    bool all = false;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, options.c_str())) != -1) {
        if (c == '?' || c == ':') {
            ok = false;
            return false;
        }
        if (c == 'a') all = true;
        if (c == 'D' || (c == 'd' && name == "rpc.bootparamd")) foreground = true;
        if ((c == 'c' || c == 'l' || c == 'M') && !parse_number(optarg)) ok = false;
    }
    int operands = argc - optind;
    if (name == "mountd" || name == "rpc.bootparamd") ok = ok && operands == 0;
    if (name == "nfsd") ok = ok && (operands == 0 || (operands == 1 && parse_number(argv[optind])));
    if (name == "in.rarpd") ok = ok && (all ? operands == 0 : operands == 2);
    if (name == "rpld") ok = ok && (all ? operands == 0 : operands == 1);
    return foreground;
}

volatile sig_atomic_t stop = 0;
void on_stop(int) {
    stop = 1;
}

void serve() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGHUP, SIG_IGN);  // the real daemons re-read their tables on hang-up
    signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    while (!stop) pause();
}

}  // namespace

int main(int argc, char** argv) {
    const DaemonInfo* info = find_daemon(argv[0]);
    if (!info) {
        std::fprintf(stderr, "%s: not a daemon of this server\n", argv[0]);
        return 1;
    }
    std::string name = info->name;
    bool ok = true;
    bool foreground = check_arguments(name, argc, argv, ok);
    if (!ok) return usage(name);
    if (auto failure = start_failure(name)) {
        for (const auto& line : failure->lines) std::fprintf(stderr, "%s\n", line.c_str());
        return failure->status;
    }
    if (!foreground) {
        pid_t pid = fork();
        if (pid < 0) {
            std::fprintf(stderr, "%s: fork: %s\n", name.c_str(), std::strerror(errno));
            return 1;
        }
        if (pid > 0) return 0;
        setsid();
        if (chdir("/") != 0) _exit(1);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2) close(null);
        }
        // Nothing inherited may keep a caller's pipe open.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
    }
    serve();
    return 0;
}
