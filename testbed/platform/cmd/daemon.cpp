// The NFS and boot daemons of the platform (mountd, nfsd, in.rarpd,
// rpc.bootparamd, rpld): one program installed under each name. Each checks
// its command line as the platform's daemon does and honours a start failure
// a test asked for. Then:
// - in.rarpd and rpc.bootparamd become Debian's rarpd and bootparamd (a copy
//   of each under the platform's file name, so the process table shows them by
//   that name and their argument list starts as the caller's did);
// - mountd and nfsd make sure the NFS server (nfs-ganesha, one process for
//   both) runs, then detach from their caller (so a caller reading their
//   output sees the end at once) and stay in the process table with their
//   argument list exactly as started until they are signalled; the last of
//   the two to go takes the NFS server with it;
// - rpld, which has no counterpart here, only stays in the process table.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemons.h"
#include "nfs_server.h"
#include "proc_table.h"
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

// Where the build placed the real programs under the platform's names.
constexpr const char* kRealDaemons = "/usr/lib/testbed/boot/";

// The address of the server's own name: bootparamd's default router would be the loopback
// address otherwise.
std::string own_address() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return {};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
                sizeof text);
    ::freeaddrinfo(found);
    return text;
}

// Becomes the real daemon, with the arguments it understands for the platform's; returns only
// when there is none.
void become_real(const std::string& name, int argc, char** argv) {
    const std::string program = std::string(kRealDaemons) + name;
    if (::access(program.c_str(), X_OK) != 0) return;
    std::vector<std::string> args{argv[0]};
    bool debug = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-d") == 0) debug = true;
    if (debug) args.push_back("-d");
    if (name == "in.rarpd") {
        // The platform names an interface by device and unit; Debian's rarpd by its name.
        // Here the interfaces carry whole names (net0): "net0 0" names net0.
        if (argc - optind == 2) {
            const std::string joined = std::string(argv[optind]) + argv[optind + 1];
            args.push_back(::if_nametoindex(joined.c_str()) != 0 ? joined : argv[optind]);
        } else
            args.push_back("-a");
        // It answers only clients whose boot file is in the boot directory.
        args.insert(args.end(), {"-b", "/tftpboot"});
    } else {
        if (std::string router = own_address(); !router.empty())
            args.insert(args.end(), {"-r", router});
    }
    std::vector<char*> list;
    for (auto& a : args) list.push_back(a.data());
    list.push_back(nullptr);
    // Debian's daemons detach but keep what they inherit: nothing of the caller's reaches them.
    for (int fd = 3; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::execv(program.c_str(), list.data());
    std::fprintf(stderr, "%s: %s: %s\n", name.c_str(), program.c_str(), std::strerror(errno));
    std::exit(1);
}

volatile sig_atomic_t stop = 0;
void on_stop(int) {
    stop = 1;
}

void serve(const std::string& name) {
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
    if (name != "mountd" && name != "nfsd") return;
    const DaemonInfo* other = find_daemon(name == "mountd" ? "nfsd" : "mountd");
    auto table = list_processes();
    if (find_program(table, other->path).empty() &&
        find_program(table, std::string(other->path) + "-").empty())
        stop_nfs_server();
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
    if (name == "in.rarpd" || name == "rpc.bootparamd") become_real(name, argc, argv);
    if ((name == "mountd" || name == "nfsd") && !start_nfs_server()) {
        std::fprintf(stderr, "%s: the NFS server (%s) did not start\n", name.c_str(),
                     kGaneshaProgram);
        return 1;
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
    serve(name);
    return 0;
}
