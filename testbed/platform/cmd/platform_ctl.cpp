// platform-ctl: sets up and steers the simulated platform inside a sandbox.
// Tests use it to put the server into the state a case needs (a daemon
// disabled, failing or defunct, an optional tool installed, another host's
// NFS export, a CD in the drive); the sandbox start runs "platform-ctl init".
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemons.h"
#include "mnttab.h"
#include "platform_paths.h"
#include "proc_table.h"
#include "sharetab.h"
#include "table_file.h"
#include "text.h"

using namespace testbed::platform;

namespace {

// Carries a finished message. main prints it after "platform-ctl: " and exits with 1, so a command
// can throw from any depth once it cannot go on.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The path serves both to start inetd and to find it in the process table, so the program has to
// be run under exactly this name.
constexpr const char* kInetd = "/usr/sbin/inetd";
constexpr const char* kRpcbind = "/usr/sbin/rpcbind";

// Returns 2 so that a command can end with "return usage()", and a caller can tell a malformed
// command line from the 1 of a failed command or a stopped daemon.
int usage() {
    std::fprintf(stderr,
                 "Usage: platform-ctl init\n"
                 "       platform-ctl daemon NAME {start [ARG...] | stop | status | disable | "
                 "enable | remove |\n"
                 "                                 fail [STATUS [LINE...]] | nofail | defunct}\n"
                 "       platform-ctl inetd {start | stop | reload | status}\n"
                 "       platform-ctl tool admqlsetup {install | remove}\n"
                 "       platform-ctl remote HOST PATH [SOURCE]\n"
                 "       platform-ctl device SPECIAL FSTYPE [SOURCE] [--notice LINE]\n"
                 "       platform-ctl sysinfo [release RELEASE] [architecture ARCH]\n"
                 "       platform-ctl autoclient ARCH [remove]\n"
                 "       platform-ctl mnttab {add SPECIAL MOUNT_POINT FSTYPE [OPTIONS] | "
                 "remove MOUNT_POINT}\n"
                 "NAME is one of mountd, nfsd, in.rarpd, rpc.bootparamd, rpld.\n");
    return 2;
}

// Looks at the name itself and does not follow a link, so a link whose target is gone still counts
// as existing; place() relies on this to replace such a link.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A text that ends in a newline splits into one empty field too many: "a\nb\n" gives "a", "b" and
// "". The last one is dropped so that the file does not gain an empty line.
void write_text(const std::string& path, const std::string& text, unsigned mode = 0644) {
    std::vector<std::string> lines = split_fields(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    write_lines(path, lines, mode);
}

// Builds the copy beside its destination and renames it into place. The rename stays within one
// directory, so whoever opens the destination finds the old file or the complete new one, already
// with its mode.
void copy_file(const std::string& from, const std::string& to, unsigned mode) {
    std::ifstream in(from, std::ios::binary);
    if (!in) throw Error(from + ": " + system_error_text(errno));
    std::string tmp = to + ".new";
    {
        // The inner block closes the stream, which flushes its buffer, before the file gets its
        // mode and its final name.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        if (!out) throw Error(tmp + ": cannot write");
    }
    if (::chmod(tmp.c_str(), mode) != 0 || ::rename(tmp.c_str(), to.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw Error(to + ": " + system_error_text(errno));
    }
}

// ---- sandbox start ------------------------------------------------------

constexpr const char* kInetdConfText =
    "#\n"
    "# Internet services started by inetd when a request arrives.\n"
    "#\n"
    "# <service_name> <endpoint_type> <proto> <wait_status> <uid> <server_program> "
    "<server_arguments>\n"
    "#\n"
    "# Boot file service for diskless clients, switched on by the first client add.\n"
    "#tftp\tdgram\tudp\twait\troot\t/usr/sbin/in.tftpd\tin.tftpd -s /tftpboot\n";

// The root line names the same device as the root entry that init() puts in the mount table,
// /dev/dsk/c0t0d0s0; change the two together.
constexpr const char* kVfstabText =
    "#device\t\tdevice\t\tmount\t\tFS\tfsck\tmount\tmount\n"
    "#to mount\tto fsck\t\tpoint\t\ttype\tpass\tat boot\toptions\n"
    "#\n"
    "fd\t-\t/dev/fd\tfd\t-\tno\t-\n"
    "/proc\t-\t/proc\tproc\t-\tno\t-\n"
    "/dev/dsk/c0t0d0s1\t-\t-\tswap\t-\tno\t-\n"
    "/dev/dsk/c0t0d0s0\t/dev/rdsk/c0t0d0s0\t/\tufs\t1\tno\t-\n"
    "swap\t-\t/tmp\ttmpfs\t-\tyes\t-\n";

// Does nothing when inetd already runs, so both init() and "inetd start" may call it without
// ending up with a second one.
void start_inetd() {
    if (!find_program(list_processes(), kInetd).empty()) return;
    if (::access(kInetd, X_OK) != 0) throw Error(std::string(kInetd) + ": not installed");
    if (run_detached({kInetd, kInetdConf}) != 0) throw Error("inetd did not start");
}

// Some tables start afresh on every call: the mount table, the share table, ethers and bootparams.
// Others are written only when absent, so that contents put there earlier survive: dfstab,
// inetd.conf, vfstab and the system information. Each directory is made before the first file that
// goes into it.
int init() {
    // One time for all entries, as if everything had been mounted at the same moment.
    std::string now = std::to_string(std::time(nullptr));
    write_mnttab(kMnttab,
                 {{"/dev/dsk/c0t0d0s0", "/", "ufs",
                   "rw,intr,largefiles,logging,xattr,onerror=panic," + device_option("/"), now},
                  {"/proc", "/proc", "proc", device_option("/proc"), now},
                  {"mnttab", "/etc/mnttab", "mntfs", device_option("/etc"), now},
                  {"swap", "/tmp", "tmpfs", "xattr," + device_option("/tmp"), now}});
    make_dirs("/etc/dfs");
    if (!exists(kDfstab)) write_lines(kDfstab, {});
    write_sharetab(kSharetab, {});
    make_dirs("/etc/inet");
    if (!exists(kInetdConf)) write_text(kInetdConf, kInetdConfText);
    // The platform keeps inetd.conf below /etc/inet and links the old name to it.
    ::unlink("/etc/inetd.conf");
    // symlink() refuses a name that exists, hence the unlink before it. The link text is relative
    // and is resolved from /etc, so it leads to /etc/inet/inetd.conf.
    if (::symlink("inet/inetd.conf", "/etc/inetd.conf") != 0)
        throw Error(std::string("/etc/inetd.conf: ") + std::strerror(errno));
    if (!exists(kVfstab)) write_text(kVfstab, kVfstabText);
    // The address and boot-parameter tables of the boot daemons, empty on a server without
    // diskless clients, as the platform ships them; the machine's own (Debian's packages
    // leave a commented /etc/bootparams behind) are not the server's.
    for (const char* table : {kEthers, kBootparams}) write_lines(table, {});
    // The port mapper runs from the server's start, as on the platform: the RPC daemons
    // register with it.
    for (const char* rpcbind : {kRpcbind, "/sbin/rpcbind"}) {
        // The first of the two paths that can be executed is started and ends the search. With
        // neither present init() goes on without a port mapper, but one that is present and does
        // not start ends it with an error.
        if (::access(rpcbind, X_OK) != 0) continue;
        if (run_detached({rpcbind}) != 0) throw Error("rpcbind did not start");
        break;
    }
    make_dirs("/var/sadm/install");
    // The same values are the fallbacks in sysinfo_command(); keep them equal.
    if (!exists(kSysinfo)) write_lines(kSysinfo, {"release 5.10", "architecture sparc"});
    make_dirs(kRemoteRoot);
    make_dirs(kDeviceRoot);
    make_dirs(kDaemonState);
    // Without Debian's inetd the server still works, only without TFTP; a
    // failing start would take every sandbox down with it.
    if (::access(kInetd, X_OK) != 0) {
        std::fprintf(stderr,
                     "platform-ctl: %s is not installed (scripts/install-deps installs it); "
                     "the server has no TFTP service\n",
                     kInetd);
        return 0;
    }
    // Only a missing inetd is forgiven. One that is installed but does not start still makes
    // init() fail.
    start_inetd();
    return 0;
}

// ---- daemons ------------------------------------------------------------

std::vector<ProcessInfo> running(const DaemonInfo& d) {
    // A disabled daemon's program carries a "-" after its name and can still be started under it,
    // so both names are looked up. Both lookups use one listing and therefore see the same moment.
    auto table = list_processes();
    auto found = find_program(table, d.path);
    for (const auto& p : find_program(table, std::string(d.path) + "-")) found.push_back(p);
    return found;
}

// Prints a line for each live process and each defunct one, "stopped" only when there is neither,
// then the state of the program file. The exit status is 0 only with a live process: a daemon that
// is merely defunct gives 1 without the word "stopped".
int daemon_status(const DaemonInfo& d) {
    auto live = running(d);
    std::vector<std::string> defunct;
    for (const auto& p : list_processes())
        if (p.state == 'Z' && p.comm == std::string(d.name).substr(0, 15))
            defunct.push_back(std::to_string(p.pid));
    // The plain name wins when both files exist. A printed path ending in "-" tells the caller
    // that the daemon is disabled.
    std::string program = exists(d.path)                      ? d.path
                          : exists(std::string(d.path) + "-") ? std::string(d.path) + "-"
                                                              : "absent";
    for (const auto& p : live)
        std::printf("running %d %s\n", static_cast<int>(p.pid), join(p.args, " ").c_str());
    for (const auto& pid : defunct) std::printf("defunct %s\n", pid.c_str());
    if (live.empty() && defunct.empty()) std::printf("stopped\n");
    std::printf("program %s\n", program.c_str());
    return live.empty() ? 1 : 0;
}

// A defunct daemon: a process of that name that has ended and whose parent
// never collects it. The parent stays, detached, until the sandbox ends.
int make_defunct(const DaemonInfo& d) {
    // Three processes take part: this one, a holder that stays, and the holder's child, which ends
    // at once and becomes the defunct entry. The pipe brings the child's process number back here
    // and delays the return until the child has ended.
    int ready[2];
    if (::pipe(ready) != 0) throw Error(std::string("pipe: ") + std::strerror(errno));
    pid_t holder = ::fork();
    if (holder < 0) throw Error(std::string("fork: ") + std::strerror(errno));
    if (holder == 0) {
        ::close(ready[0]);
        ::setsid();
        // The holder outlives this command. If it kept the caller's output open, a caller reading
        // that through a pipe would never see its end.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Only the write end of the pipe is still needed; the loop also closes the extra
        // descriptor of /dev/null.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ready[1]) ::close(fd);
        ::prctl(PR_SET_NAME, "defunct-holder");
        // The child takes the daemon's name before it exits, because daemon_status() recognises a
        // defunct process by that name alone.
        pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_NAME, d.name);
            ::_exit(0);
        }
        // Report once the child has ended, so the caller sees it defunct.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
        // WNOWAIT in the call above waits for the end without collecting the child; a plain wait
        // would remove the very entry wanted here.
        std::string pid = std::to_string(child) + "\n";
        if (::write(ready[1], pid.data(), pid.size()) < 0) ::_exit(1);
        ::close(ready[1]);
        // The holder must not exit: its child would pass to another parent, which could collect
        // it.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    // The buffer starts zeroed and the read leaves its last byte alone, so the text is always
    // terminated.
    char buffer[32] = {};
    ssize_t n = ::read(ready[0], buffer, sizeof buffer - 1);
    ::close(ready[0]);
    // This process has closed its own write end, so a holder that dies before reporting shows up
    // as end of file (0) instead of a read that waits forever.
    if (n <= 0) throw Error("defunct process not made");
    std::printf("%s", buffer);
    return 0;
}

// The state of a daemon lies in the file system: the program under its own name is enabled, with
// "-" appended it is disabled, and a failure file makes it refuse to start. The verbs change these
// files and signal the processes, so nothing has to be remembered between calls.
int daemon_command(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage();
    const DaemonInfo* d = find_daemon(args[0]);
    if (!d) throw Error(args[0] + ": not a daemon of this server");
    const std::string& verb = args[1];
    std::string path = d->path, disabled = path + "-";
    if (verb == "start") {
        // Takes the program under its plain name if there is one, else the disabled one, so a test
        // can run a daemon that is disabled. The words after "start" are handed over unchanged.
        std::vector<std::string> argv{exists(path) ? path : disabled};
        argv.insert(argv.end(), args.begin() + 2, args.end());
        if (!exists(argv[0])) throw Error(path + ": not installed");
        return run_detached(argv);
    }
    // "start" has been dealt with above because it takes any number of words; of the remaining
    // verbs only "fail" takes more.
    if (args.size() > 2 && verb != "fail") return usage();
    if (verb == "stop") {
        if (!stop_processes(running(*d), SIGTERM))
            throw Error(std::string(d->name) + ": still running");
        return 0;
    }
    if (verb == "status") return daemon_status(*d);
    if (verb == "disable") {
        stop_processes(running(*d), SIGTERM);
        // Disabling twice succeeds: the second time the plain name is gone and the disabled one is
        // found. Only when neither exists is the daemon reported as not installed.
        if (exists(path) && ::rename(path.c_str(), disabled.c_str()) != 0)
            throw Error(path + ": " + std::strerror(errno));
        if (!exists(disabled)) throw Error(path + ": not installed");
        return 0;
    }
    if (verb == "enable") {
        // The reverse of "disable", likewise repeatable. It only restores the name; the daemon is
        // not started.
        if (exists(disabled) && ::rename(disabled.c_str(), path.c_str()) != 0)
            throw Error(disabled + ": " + std::strerror(errno));
        if (!exists(path)) throw Error(path + ": not installed");
        return 0;
    }
    if (verb == "remove") {
        stop_processes(running(*d), SIGTERM);
        // Both names go, so that a later "enable" cannot bring the program back. Finding neither
        // is no error.
        for (const auto& p : {path, disabled})
            if (exists(p) && ::unlink(p.c_str()) != 0) throw Error(p + ": " + std::strerror(errno));
        return 0;
    }
    if (verb == "fail") {
        // The first line is the exit status, the rest is what the daemon prints. "fail 3 busy"
        // stores "3" and "busy"; "fail" alone stores "1" and a general message, which is also
        // added when only a status is given.
        std::vector<std::string> lines{args.size() > 2 ? args[2] : "1"};
        // An exit status has eight bits, so a larger number could not reach the daemon's caller.
        if (!parse_number(lines[0]) || *parse_number(lines[0]) > 255)
            throw Error(lines[0] + ": not an exit status");
        if (args.size() > 3)
            lines.insert(lines.end(), args.begin() + 3, args.end());
        else
            lines.push_back(std::string(d->name) + ": cannot start: service unavailable");
        make_dirs(kDaemonState);
        write_lines(failure_file(d->name), lines);
        return 0;
    }
    if (verb == "nofail") {
        ::unlink(failure_file(d->name).c_str());
        // Without a failure file there is nothing to undo, and that counts as success too.
        return 0;
    }
    if (verb == "defunct") return make_defunct(*d);
    return usage();
}

// ---- inetd, optional tools, other hosts and devices -----------------------

int inetd_command(const std::vector<std::string>& args) {
    if (args.size() != 1) return usage();
    auto live = find_program(list_processes(), kInetd);
    if (args[0] == "start") {
        start_inetd();
        return 0;
    }
    if (args[0] == "stop") return stop_processes(live, SIGTERM) ? 0 : 1;
    if (args[0] == "reload") {
        if (live.empty()) throw Error("inetd is not running");
        // inetd reads its configuration again on a hang-up signal, so edits to inetd.conf take
        // effect without a restart.
        for (const auto& p : live) ::kill(p.pid, SIGHUP);
        return 0;
    }
    if (args[0] == "status") {
        for (const auto& p : live)
            std::printf("running %d %s\n", static_cast<int>(p.pid), join(p.args, " ").c_str());
        if (live.empty()) std::printf("stopped\n");
        return live.empty() ? 1 : 0;
    }
    return usage();
}

int tool_command(const std::vector<std::string>& args) {
    if (args.size() != 2 || args[0] != "admqlsetup") return usage();
    if (args[1] == "install") {
        make_dirs("/opt/KELWqlse/bin");
        // The stash keeps its copy, so the tool can be installed and removed as often as a test
        // needs.
        copy_file(std::string(kStash) + "/admqlsetup", kQlsetupTool, 0755);
        return 0;
    }
    if (args[1] == "remove") {
        // A tool that is already absent counts as removed.
        if (::unlink(kQlsetupTool) != 0 && errno != ENOENT)
            throw Error(std::string(kQlsetupTool) + ": " + std::strerror(errno));
        return 0;
    }
    return usage();
}

// Makes the target stand for another machine's export or for a disk: a
// file system of its own (so it has a device number of its own, as a real
// disk or NFS mount has), or with a source, a link to that directory.
void place(const std::string& target, const std::string& source) {
    make_dirs(target.substr(0, target.rfind('/')));
    if (source.empty()) {
        make_dirs(target);
        struct stat here {
        }, above{};
        // A directory on the same device as its parent is not yet a mount point and gets a tmpfs.
        // A repeated call finds differing device numbers and leaves the mounted file system and
        // its contents alone.
        if (::stat(target.c_str(), &here) != 0 ||
            ::stat(target.substr(0, target.rfind('/')).c_str(), &above) != 0)
            throw Error(target + ": " + std::strerror(errno));
        if (here.st_dev == above.st_dev &&
            ::mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            throw Error(target + ": " + std::strerror(errno));
        return;
    }
    // The source is checked before the old target is touched, so a mistyped one leaves the target
    // as it was.
    std::string resolved = resolve_path(source);
    if (!exists(resolved)) throw Error(source + ": No such file or directory");
    // unlink takes away a file or an earlier link, rmdir an empty directory. A directory with
    // contents or with a file system mounted on it is refused.
    if (exists(target) && ::unlink(target.c_str()) != 0 && ::rmdir(target.c_str()) != 0)
        throw Error(target + ": " + std::strerror(errno));
    if (::symlink(resolved.c_str(), target.c_str()) != 0)
        throw Error(target + ": " + std::strerror(errno));
}

int remote_command(const std::vector<std::string>& args) {
    // The host becomes a single directory name below the remote root, so it may not contain a
    // slash.
    if (args.size() < 2 || args.size() > 3 || args[0].find('/') != std::string::npos ||
        args[1].empty() || args[1][0] != '/')
        return usage();
    // Host "alpha" with path "/export/home" gives "alpha/export/home" below the remote root. The
    // result is printed so that a test can fill the directory.
    std::string target = std::string(kRemoteRoot) + "/" + args[0] + normalize_path(args[1]);
    place(target, args.size() == 3 ? args[2] : "");
    std::printf("%s\n", target.c_str());
    return 0;
}

int device_command(std::vector<std::string> args) {
    std::vector<std::string> notice;
    // The notices may stand anywhere among the words and are taken out first. After an erase the
    // index stays put because the next word has moved into its place: with "--notice x /dev/a
    // ufs", position 0 then holds "/dev/a".
    for (size_t i = 0; i < args.size();) {
        if (args[i] != "--notice") {
            ++i;
            continue;
        }
        if (i + 1 == args.size()) return usage();
        notice.push_back(args[i + 1]);
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    }
    if (args.size() < 2 || args.size() > 3 || args[0].empty() || args[0][0] != '/') return usage();
    std::string target = std::string(kDeviceRoot) + normalize_path(args[0]);
    place(target, args.size() == 3 ? args[2] : "");
    // The type and the notices lie in files beside the target, not in it, so they do not show
    // among the device's contents. place() has made the directory they need.
    write_lines(target + ".fstype", {args[1]});
    // Notices of an earlier call do not carry over.
    if (notice.empty())
        ::unlink((target + ".notice").c_str());
    else
        write_lines(target + ".notice", notice);
    std::printf("%s\n", target.c_str());
    return 0;
}

// The release and architecture the platform's system information call reports.
int sysinfo_command(const std::vector<std::string>& args) {
    // Names and values come in pairs. Values are settled in the order built-in default, stored
    // file, command line, so naming only one of the two keeps the other as stored.
    if (args.size() % 2 != 0) return usage();
    std::string release = "5.10", architecture = "sparc";
    for (const auto& line : read_lines(kSysinfo)) {
        if (line.rfind("release ", 0) == 0) release = line.substr(8);
        if (line.rfind("architecture ", 0) == 0) architecture = line.substr(13);
    }
    for (size_t i = 0; i < args.size(); i += 2) {
        const std::string& value = args[i + 1];
        // The file holds one "name value" line each, which a blank or newline in the value would
        // break. Returning here leaves the file as it was, since it is written only after all
        // pairs are checked.
        if (value.empty() || value.find_first_of(" \t\n") != std::string::npos) return usage();
        if (args[i] == "release")
            release = value;
        else if (args[i] == "architecture")
            architecture = value;
        else
            return usage();
    }
    write_lines(kSysinfo, {"release " + release, "architecture " + architecture});
    if (args.empty())
        std::printf("release %s\narchitecture %s\n", release.c_str(), architecture.c_str());
    return 0;
}

// The autoclient package and the install tool the server takes for an architecture's clients,
// in /util/ARCH: the package adds the install directory of the OS service's /usr tree (its base
// directory is the service root that holds that tree).
int autoclient_command(const std::vector<std::string>& args) {
    // An empty name would make the path below the root of all architectures, and "remove" would
    // then delete every one of them.
    if (args.empty() || args.size() > 2 || args[0].empty() ||
        args[0].find_first_of("/ \t\n") != std::string::npos)
        return usage();
    const std::string util = std::string(kUtilRoot) + "/" + args[0];
    if (args.size() == 2) {
        if (args[1] != "remove") return usage();
        std::error_code error;
        // A directory that does not exist is no error for remove_all, so removing twice succeeds.
        std::filesystem::remove_all(util, error);
        if (error) throw Error(util + ": " + error.message());
        return 0;
    }
    const std::string package = util + "/KELWacdmn";
    make_dirs(package + "/reloc/usr/sbin/install.d");
    write_text(package + "/pkginfo", "PKG=KELWacdmn\nNAME=Autoclient support\nARCH=" + args[0] +
                                         "\nVERSION=1.0\nCATEGORY=system\nBASEDIR=/\n");
    write_text(package + "/reloc/usr/sbin/install.d/ac_rules", "# autoclient install rules\n");
    write_text(util + "/cosinstall", "#!/bin/sh\n# autoclient install tool\nexit 0\n", 0755);
    return 0;
}

int mnttab_command(const std::vector<std::string>& args) {
    if (args.empty()) return usage();
    // Held from the read to the write, so that a change made by another holder of the lock in
    // between is not lost.
    TableLock lock(kMnttab);
    auto entries = read_mnttab(kMnttab);
    if (args[0] == "add" && (args.size() == 4 || args.size() == 5)) {
        std::string mount_point = resolve_path(args[2]);
        std::string options = args.size() == 5 ? args[4] : "rw";
        // The device option is worked out from the resolved mount point and follows the caller's
        // options, or "rw" when none are given.
        entries.push_back({args[1], mount_point, args[3],
                           options + "," + device_option(mount_point),
                           std::to_string(std::time(nullptr))});
    } else if (args[0] == "remove" && args.size() == 2) {
        std::string mount_point = resolve_path(args[1]);
        size_t before = entries.size();
        // Searches from the end and removes one entry only. New entries are appended, so of two
        // mounts on one point the later goes first: with "/", "/mnt", "/tmp", "/mnt" the entry at
        // index 3 is erased and the one at index 1 stays.
        for (size_t i = entries.size(); i-- > 0;) {
            if (entries[i].mount_point == mount_point) {
                entries.erase(entries.begin() + static_cast<long>(i));
                break;
            }
        }
        // An unchanged count means that no entry matched; the table is then not rewritten.
        if (entries.size() == before) throw Error(args[1] + ": not in mnttab");
    } else {
        return usage();
    }
    write_mnttab(kMnttab, entries);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        // "init" takes no words of its own; with any it falls through to the usage text.
        if (command == "init" && args.empty()) return init();
        if (command == "daemon") return daemon_command(args);
        if (command == "inetd") return inetd_command(args);
        if (command == "tool") return tool_command(args);
        if (command == "remote") return remote_command(args);
        if (command == "device") return device_command(args);
        if (command == "mnttab") return mnttab_command(args);
        if (command == "sysinfo") return sysinfo_command(args);
        if (command == "autoclient") return autoclient_command(args);
        return usage();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "platform-ctl: %s\n", e.what());
        return 1;
    }
}
