/*
 * Runs a command inside a throwaway copy of the machine, built from Linux namespaces and overlay
 * mounts. parse_run_options turns the arguments into a checked RunOptions, and run_sandbox
 * resolves these into a Plan and forks a child that is pid 1 of a new PID namespace. That child
 * builds the file systems, network and names, pivots into the new root, runs the start-up scripts
 * and then the command. The outer process only forwards signals and passes the exit status on.
 * Failures inside travel as exceptions up to init_main, which turns them into one fixed status.
 */
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>

#include "common.h"
#include "netlink.h"

extern char** environ;

namespace testbed {
namespace {

// Exit status when the sandbox could not be built or a start-up script failed. It sits just below
// 126 and 127, which spawn uses for a command that cannot be executed.
constexpr int kSetupFailed = 125;

// The staging file system holds the upper layers and the new root until the pivot.
constexpr const char* kStage = "/run";

// Never returns. Callers rely on that: absolute_existing_dir dereferences its optional right after
// the check that calls this.
void usage_exit(const std::string& msg) {
    std::cerr << "testbed run: " << msg << "\n"
              << "usage: testbed/run [--layer DIR]... [--config FILE] [--hostname NAME]\n"
                 "                   [--domain NAME] [--if NAME=ADDR/LEN[,HOSTNAME...]]...\n"
                 "                   [--ether NAME=MAC]... [--host NAME=ADDR[,ALIAS...]]...\n"
                 "                   [--keep[=DIR]] [--mirror PATH]... [--no-boot] [--timing]\n"
                 "                   [--list-outside]\n"
                 "                   [--print-config] -- COMMAND [ARG...]\n";
    std::exit(2);
}

// The monotonic clock keeps the intervals right when the wall clock is set during a run.
double now_ms() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Prints the time since the previous mark and since construction. The order of the fields matters:
// last is initialised from start, so start has to be declared before it.
struct Timer {
    bool on;
    double start = now_ms();
    double last = start;
    void mark(const char* what) {
        if (!on) return;
        double t = now_ms();
        std::fprintf(stderr, "testbed: %-28s %7.2f ms (total %7.2f ms)\n", what, t - last,
                     t - start);
        last = t;
    }
};

// Empty strings for src and data become null pointers. Bind, remount and propagation calls pass a
// null type, and the error message then names the source instead.
void do_mount(const std::string& src, const std::string& target, const char* type,
              unsigned long flags, const std::string& data) {
    if (::mount(src.empty() ? nullptr : src.c_str(), target.c_str(), type, flags,
                data.empty() ? nullptr : data.c_str()) != 0)
        fail_errno("cannot mount " + (type ? std::string(type) : src) + " on " + target +
                   (data.empty() ? "" : " (" + data + ")"));
}

// This takes two calls because the kernel ignores MS_RDONLY on the call that creates a bind; only
// a remount of the bind applies it. The remount changes the top mount, not mounts that a recursive
// bind brought along below it.
void bind_readonly(const std::string& src, const std::string& target, bool recursive) {
    do_mount(src, target, nullptr, MS_BIND | (recursive ? MS_REC : 0), "");
    do_mount("", target, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, "");
}

// Leaves an existing file's content alone, since there is no O_TRUNC. Its main use is to provide a
// file for a bind mount to land on, as a file can only be bound over something that exists.
void touch(const std::string& path, mode_t mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
    if (!fd) fail_errno("cannot create " + path);
}

// symlink() refuses an existing name, so the old one goes first. The result of unlink is ignored:
// a missing name is fine, and one that cannot be removed shows up as the symlink error.
void symlink_force(const std::string& target, const std::string& path) {
    ::unlink(path.c_str());
    if (::symlink(target.c_str(), path.c_str()) != 0) fail_errno("cannot link " + path);
}

// The parts of a mountinfo line that decide whether a mount is skipped, overlaid or bound
// read-only.
struct MountEntry {
    std::string point;
    std::string fstype;
    bool readonly = false;
};

// mountinfo writes blanks and backslashes in paths as a backslash and three octal digits. For
// example "/mnt/my\040disk" becomes "/mnt/my disk", because octal 040 is 32, the space. A
// backslash with fewer than three characters after it is copied as it stands.
std::string unescape_octal(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Keeps the kernel's order, which build_sandbox needs to tell which of two mounts on one point
// came later.
std::vector<MountEntry> read_mounts() {
    std::vector<MountEntry> out;
    for (const auto& line : split(read_file("/proc/self/mountinfo"), '\n')) {
        auto f = split_words(line);
        // A full line has six fixed fields, any number of optional ones, a lone "-" and three
        // more, so at least ten.
        if (f.size() < 10) continue;
        // The optional fields vary in number, so the type can only be found relative to the "-".
        // The search starts at index 6, past the fixed fields, where a path or root could not be
        // mistaken for it.
        auto dash = std::find(f.begin() + 6, f.end(), "-");
        if (dash == f.end() || dash + 1 == f.end()) continue;
        MountEntry m;
        m.point = unescape_octal(f[4]);
        m.fstype = *(dash + 1);
        for (const auto& o : split(f[5], ','))
            if (o == "ro") m.readonly = true;
        out.push_back(m);
    }
    return out;
}

// Compares whole path components: "/tmp/a" is under "/tmp", but "/tmpfoo" is not, because its
// character at index 4 is "f" and not a slash. The directory must come without a trailing slash.
bool under(const std::string& path, const std::string& dir) {
    return path == dir ||
           (path.size() > dir.size() && starts_with(path, dir) && path[dir.size()] == '/');
}

// Kernel interfaces rather than stored files, which build_sandbox does not carry over as extra
// file systems. tmpfs is not in the list, so a tmpfs outside the special folders is treated like a
// disk.
bool pseudo_fs(const std::string& t) {
    static const std::set<std::string> kinds = {
        "proc",       "sysfs",   "devtmpfs",    "devpts",     "cgroup", "cgroup2",
        "mqueue",     "debugfs", "tracefs",     "securityfs", "pstore", "bpf",
        "configfs",   "fusectl", "binfmt_misc", "hugetlbfs",  "autofs", "efivarfs",
        "rpc_pipefs", "nsfs",    "selinuxfs",   "nfsd",       "ramfs"};
    return kinds.count(t) > 0;
}

// Copies a layer tree into the staging file system; used only when the kernel refuses to
// stack the layers directly.
void copy_tree(const std::string& src, const std::string& dst) {
    // lstat keeps a symlink a symlink instead of copying what it points to. Types other than
    // directory, link and regular file are passed over.
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0) fail_errno("cannot read " + src);
    if (S_ISDIR(st.st_mode)) {
        // Several layers are copied into the same destination, so a directory may exist already;
        // it then keeps the mode of the first layer that made it.
        if (::mkdir(dst.c_str(), st.st_mode & 07777) != 0 && errno != EEXIST)
            fail_errno("cannot create " + dst);
        const std::vector<std::string> names = list_dir(src);
        for (const auto& n : names) copy_tree(src + "/" + n, dst + "/" + n);
    } else if (S_ISLNK(st.st_mode)) {
        auto target = read_link(src);
        if (target) symlink_force(*target, dst);
    } else if (S_ISREG(st.st_mode)) {
        // The old name is unlinked before the open, so a symlink left there by an earlier layer is
        // replaced and not written through. The fchmod after the write restores mode bits that the
        // umask removed at creation.
        std::string data = read_file(src);
        ::unlink(dst.c_str());
        Fd fd(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
        if (!fd) fail_errno("cannot create " + dst);
        write_all(fd.get(), data);
        ::fchmod(fd.get(), st.st_mode & 07777);
    }
}

// Replaces the "hosts:" line of the switch file so that only the host table answers.
std::string hosts_from_files(const std::string& nsswitch) {
    // The first "hosts:" line is replaced in place, further ones are dropped, and if there is none
    // the line is appended at the end.
    std::string out;
    bool done = false;
    for (const auto& line : split(nsswitch, '\n')) {
        if (starts_with(trim(line), "hosts:")) {
            if (!done) out += "hosts:          files\n";
            done = true;
            continue;
        }
        out += line + "\n";
    }
    // Every piece gets a newline back, so text that ended in newlines can come out with extra
    // blank lines. They are cut to one newline: "a\n\n\n" becomes "a\n".
    while (out.size() > 1 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n')
        out.pop_back();
    if (!done) out += "hosts:          files\n";
    return out;
}

// Filled by run_sandbox before the fork, after which pid 1 works on its own copy. build_sandbox
// then adds sub_uppers and translates cwd. opts is not owned and must outlive the plan.
struct Plan {
    RunOptions* opts;
    std::string tool;        // this program, as seen from outside
    std::string real_shell;  // what /bin/sh was before the journal took its place
    std::string cwd;
    std::vector<std::string> sh_dirs;  // directories that hold the system shell's name
    std::vector<std::string> tmp_mirrors;
    std::vector<std::pair<std::string, std::string>> sub_uppers;  // mount point, upper layer
};

// A path or list of paths of the machine (an argument, a variable's value) as the command sees
// it: every path below a mirrored folder of the machine's /tmp, wherever it starts a word of
// the text (at its start, or after "=", ":" or ","), is moved below the outside view.
std::string translate_to_view(const std::string& text, const std::vector<std::string>& mirrors) {
    // With the mirror "/tmp/w", the text "--out=/tmp/w/x" keeps "--out=", gains the outside view's
    // prefix, and goes on with "/tmp/w/x".
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool word_start =
            i == 0 || std::string_view("=:,").find(text[i - 1]) != std::string_view::npos;
        bool moved = false;
        if (word_start) {
            for (const auto& m : mirrors) {
                if (text.compare(i, m.size(), m) != 0) continue;
                // A match must end at a component or list boundary. Without this test the mirror
                // "/tmp/w" would also catch "/tmp/w2", a different folder.
                const std::size_t end = i + m.size();
                if (end < text.size() &&
                    std::string_view("/:,").find(text[end]) == std::string_view::npos)
                    continue;
                out += kOutsideView;
                out += m;
                // Jumps past the matched folder; what follows it, such as "/x", is copied one
                // character at a time by the lines below.
                i = end;
                moved = true;
                break;
            }
        }
        if (!moved) out += text[i++];
    }
    return out;
}

void setup_dev(const std::string& dev) {
    // MS_NODEV is left out here on purpose of function: the device nodes made below would not open
    // on a nodev mount. /dev/shm, which needs no devices, does get it.
    do_mount("tmpfs", dev, "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=1m");
    struct Node {
        const char* name;
        unsigned maj, min;
    };
    for (auto n : {Node{"null", 1, 3}, Node{"zero", 1, 5}, Node{"full", 1, 7}, Node{"random", 1, 8},
                   Node{"urandom", 1, 9}, Node{"tty", 5, 0}}) {
        std::string p = dev + "/" + n.name;
        // mknod applies the umask to the mode, so chmod sets 0666 again afterwards.
        if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(n.maj, n.min)) != 0)
            fail_errno("cannot make " + p);
        ::chmod(p.c_str(), 0666);
    }
    make_dirs(dev + "/pts", 0755);
    // A new devpts instance gives the sandbox its own terminal numbers, apart from the machine's.
    // /dev/ptmx must then lead to the ptmx of this instance, hence the link below. That link is
    // relative, so it holds both before and after the pivot.
    do_mount("devpts", dev + "/pts", "devpts", MS_NOSUID | MS_NOEXEC,
             "newinstance,ptmxmode=0666,mode=0620");
    symlink_force("pts/ptmx", dev + "/ptmx");
    make_dirs(dev + "/shm", 01777);
    do_mount("tmpfs", dev + "/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    // These absolute targets mean the sandbox's own /proc only once the root has been switched.
    symlink_force("/proc/self/fd", dev + "/fd");
    symlink_force("/proc/self/fd/0", dev + "/stdin");
    symlink_force("/proc/self/fd/1", dev + "/stdout");
    symlink_force("/proc/self/fd/2", dev + "/stderr");
}

// Must run after the root overlay is mounted: writing through it puts the changes in the upper
// layer and leaves the machine's /etc as it was.
void write_etc(const std::string& root, const Config& cfg) {
    std::string etc = root + "/etc";
    make_dirs(etc + "/inet", 0755);
    write_file_atomic(etc + "/inet/hosts", render_hosts(cfg), 0644);
    symlink_force("./inet/hosts", etc + "/hosts");
    write_file_atomic(etc + "/inet/netmasks", render_netmasks(cfg), 0644);
    symlink_force("./inet/netmasks", etc + "/netmasks");
    ::unlink((etc + "/hostname").c_str());
    write_file_atomic(etc + "/hostname", cfg.hostname + "\n", 0644);
    write_file_atomic(etc + "/nodename", cfg.hostname + "\n", 0644);
    write_file_atomic(etc + "/defaultdomain", cfg.domain + "\n", 0644);
    // Read through the overlay, so a switch file supplied by a layer is the one that gets adapted.
    // A missing file counts as empty.
    auto nss = read_file_if_exists(etc + "/nsswitch.conf");
    write_file_atomic(etc + "/nsswitch.conf", hosts_from_files(nss.value_or("")), 0644);
    ::unlink((etc + "/resolv.conf").c_str());
    // The old name has been removed first because resolv.conf is a symlink on many machines, and
    // the write must not end up at its target.
    write_file_atomic(etc + "/resolv.conf",
                      "# No name server on the simulated server: host names come from "
                      "/etc/hosts.\n",
                      0644);
}

// Everything pid 1 does before it starts the command. Runs in the new namespaces.
void build_sandbox(Plan& plan, Timer& timer) {
    // The order of the steps is fixed by their needs: private namespaces first, then the root
    // overlay, then what is mounted on top of it, then files written through it, and the pivot
    // once nothing more is needed from the machine's tree.
    RunOptions& o = *plan.opts;
    if (::unshare(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWNET | CLONE_NEWIPC) != 0)
        fail_errno("cannot make the sandbox namespaces");
    // Many systems mount "/" as shared, and a new mount namespace inherits that. Without this call
    // the mounts made below would propagate back to the machine.
    do_mount("", "/", nullptr, MS_REC | MS_PRIVATE, "");
    auto mounts = read_mounts();
    timer.mark("namespaces");

    std::string stage = kStage;
    do_mount("testbed", stage, "tmpfs", 0, "mode=0755");
    std::string root = stage + "/root";
    std::string own = stage + "/own";
    for (auto* d : {"/root", "/own", "/empty", "/inner", "/copy", "/sub"})
        make_dirs(stage + d, 0755);
    // By default the upper layer lives in the staging tmpfs and vanishes with the sandbox. The
    // work directory moves along with it for a kept run, since overlayfs wants both on the same
    // file system.
    std::string upper = stage + "/upper", work = stage + "/work";
    if (o.keep) {
        upper = *o.keep + "/upper";
        work = *o.keep + "/work";
    }
    make_dirs(upper, 0755);
    make_dirs(work, 0755);

    // The journal's shell and the control tool, above everything else.
    for (const auto& d : plan.sh_dirs) {
        // A link to this binary named sh is enough to start the journaling shell, because main
        // chooses its part by the base name of argv[0].
        make_dirs(own + d, 0755);
        symlink_force(kToolPath, own + d + "/sh");
    }
    make_dirs(own + "/usr/bin", 0755);
    symlink_force(kToolPath, own + "/usr/bin/testbed-ctl");

    // In lowerdir the leftmost entry wins. The finished order is this program's links, then the
    // layers, then the machine's root.
    std::string lower = own;
    if (!o.layers.empty()) {
        std::string dirs;
        // Later layers override earlier ones, so they are listed in reverse: layers a and b give
        // "b:a:" followed by the empty directory.
        for (auto it = o.layers.rbegin(); it != o.layers.rend(); ++it) dirs += *it + ":";
        // An overlay without an upper directory needs at least two lower ones, so the empty one
        // makes a single layer work too.
        dirs += stage + "/empty";
        if (::mount("overlay", (stage + "/inner").c_str(), "overlay", MS_RDONLY,
                    ("lowerdir=" + dirs).c_str()) == 0) {
            lower += ":" + stage + "/inner";
        } else {
            // Copied in the given order, so a later layer's file overwrites an earlier one's, the
            // same precedence as in the stacked mount.
            for (const auto& l : o.layers) copy_tree(l, stage + "/copy");
            lower += ":" + stage + "/copy";
        }
    }
    lower += ":/";
    do_mount("overlay", root, "overlay", 0,
             "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work);
    timer.mark("root overlay");

    // Other disk file systems of the machine: copy-on-write too, or read-only binds.
    std::vector<MountEntry> extra;
    for (const auto& m : mounts) {
        if (m.point == "/" || pseudo_fs(m.fstype)) continue;
        bool special = false;
        for (auto* d : {"/proc", "/sys", "/dev", "/run", "/tmp"})
            if (under(m.point, d)) special = true;
        if (special) continue;
        // When two mounts share a point, only the later is visible, so the earlier entry is
        // dropped and the new one goes to the end.
        extra.erase(std::remove_if(extra.begin(), extra.end(),
                                   [&](const MountEntry& e) { return e.point == m.point; }),
                    extra.end());
        extra.push_back(m);
    }
    int n = 0;
    for (const auto& m : extra) {
        struct stat st;
        std::string target = root + m.point;
        if (::stat(m.point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // The directory must exist in the new root as well, since it is the mount point; single
        // files bound over files are skipped by the same tests.
        if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // Colon, comma and backslash have a meaning in overlay options, so such a path cannot be
        // named there and is bound instead.
        if (m.readonly || m.point.find_first_of(":,\\") != std::string::npos) {
            bind_readonly(m.point, target, false);
            continue;
        }
        // The counter n goes on into the mirrors below, so no two overlays share an upper or work
        // directory.
        std::string sub = stage + "/sub/" + std::to_string(n++);
        make_dirs(sub + "/u", 0755);
        make_dirs(sub + "/w", 0755);
        if (::mount("overlay", target.c_str(), "overlay", 0,
                    ("lowerdir=" + m.point + ",upperdir=" + sub + "/u,workdir=" + sub + "/w")
                        .c_str()) != 0) {
            // Some file systems cannot serve as a lower layer. That is not fatal: the content
            // stays readable, only without copy-on-write.
            std::fprintf(stderr, "testbed: %s is read-only inside (overlay refused: %s)\n",
                         m.point.c_str(), std::strerror(errno));
            bind_readonly(m.point, target, false);
        } else {
            // Recorded only for a mount that has an upper layer, so the changes view has something
            // to show for it.
            plan.sub_uppers.emplace_back(m.point, sub + "/u");
        }
    }
    timer.mark("other file systems");

    // A new proc mount shows the PID namespace of the process that mounts it, so this has to
    // happen in pid 1 of the sandbox.
    do_mount("proc", root + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "");
    do_mount("sysfs", root + "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, "");
    setup_dev(root + "/dev");
    // The server's /tmp is a tmpfs of its own, empty as after a boot.
    do_mount("tmpfs", root + "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    do_mount("tmpfs", root + "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    // Folders of the machine's /tmp that the run needs are seen below the outside view,
    // copy-on-write; the command's paths are translated to it (translate_to_view).
    for (const auto& m : plan.tmp_mirrors) {
        struct stat st;
        if (::stat(m.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (m.find_first_of(":,\\") != std::string::npos) {
            std::fprintf(stderr, "testbed: %s cannot be mirrored (colon, comma or backslash)\n",
                         m.c_str());
            continue;
        }
        std::string target = root + kOutsideView + m;
        // The folder is created inside the sandbox's fresh /run or wherever the view lies, with
        // the permission bits of the machine's folder.
        make_dirs(target, st.st_mode & 07777);
        std::string sub = stage + "/sub/" + std::to_string(n++);
        make_dirs(sub + "/u", 0755);
        make_dirs(sub + "/w", 0755);
        // Unlike for the other file systems a refusal is fatal here, because the command's paths
        // are rewritten to point at this mount.
        do_mount("overlay", target, "overlay", 0,
                 "lowerdir=" + m + ",upperdir=" + sub + "/u,workdir=" + sub + "/w");
    }
    // What the sandbox writes, for tests that look for traces it left: the upper layers alone,
    // never the machine's trees below them, which other programs change.
    std::string changes = root + kChangesView;
    make_dirs(changes + "/root", 0755);
    bind_readonly(upper, changes + "/root", false);
    for (const auto& [point, upper_dir] : plan.sub_uppers) {
        make_dirs(changes + point, 0755);
        bind_readonly(upper_dir, changes + point, false);
    }
    // The chmod after this sets the full mode, including write for all, which the umask may have
    // removed.
    make_dirs(root + "/run/lock", 01777);
    ::chmod((root + "/run/lock").c_str(), 01777);
    std::string state = root + kStateDir;
    for (auto* d : {"/bin", "/faults", "/fs", "/root"}) make_dirs(state + d, 0755);
    // An empty file for the bind in the next step, through which the program is reachable at a
    // fixed path but cannot be modified from inside.
    touch(state + "/bin/testbed", 0755);
    bind_readonly(plan.tool, state + "/bin/testbed", false);
    symlink_force(plan.real_shell, root + kRealShell);
    touch(root + kJournal, 0644);
    // environment() hands this file's path to everything started inside, so the tools there see
    // the same configuration.
    write_file_atomic(root + kConfigCopy, render_config(o.config), 0644);
    timer.mark("proc, sys, dev, tmp, run");

    write_etc(root, o.config);
    timer.mark("etc files");
    setup_network(o.config);
    timer.mark("network");
    // Host and domain name belong to the UTS namespace unshared above, so the machine keeps its
    // own.
    if (::sethostname(o.config.hostname.data(), o.config.hostname.size()) != 0)
        fail_errno("cannot set the host name");
    if (::setdomainname(o.config.domain.data(), o.config.domain.size()) != 0)
        fail_errno("cannot set the domain name");

    if (::chdir(root.c_str()) != 0) fail_errno("cannot enter " + root);
    // With "." for both arguments the old root is stacked on the new one at the same place, so no
    // directory is needed to hold it. The detach that follows removes it. The overlays keep their
    // staging directories in use although no path leads there any more.
    if (::syscall(SYS_pivot_root, ".", ".") != 0) fail_errno("cannot switch to the new root");
    if (::umount2(".", MNT_DETACH) != 0) fail_errno("cannot detach the old root");
    if (::chdir("/") != 0) fail_errno("cannot enter /");
    // A view of the root that later fault bindings do not cover, to reach the real programs.
    do_mount("/", kRootView, nullptr, MS_BIND | MS_REC, "");
    // The host's kernel settings stay out of reach.
    bind_readonly("/proc/sys", "/proc/sys", true);
    if (path_exists("/proc/sysrq-trigger"))
        bind_readonly("/proc/sysrq-trigger", "/proc/sysrq-trigger", false);
    // The directory was recorded outside. If it lies in a mirrored folder it is now found below
    // the outside view, and the caller's plan is updated to match.
    plan.cwd = translate_to_view(plan.cwd, plan.tmp_mirrors);
    if (::chdir(plan.cwd.c_str()) != 0) {
        std::fprintf(stderr, "testbed: %s is not inside the sandbox; starting in /\n",
                     plan.cwd.c_str());
        if (::chdir("/") != 0) fail_errno("cannot enter /");
    }
    timer.mark("pivot");
}

// Read by a signal handler, hence the type. Zero means there is no child to forward to.
volatile sig_atomic_t g_forward_pid = 0;

void forward_signal(int sig) {
    // The test matters because kill() with pid 0 would signal the whole process group.
    if (g_forward_pid > 0) ::kill(g_forward_pid, sig);
}

// Used on both sides of the fork: the outer process installs handlers for these signals, and pid 1
// blocks them and collects them in wait_child. A signal must be in both places to reach the
// command.
const int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// The mirrored folders of the machine's /tmp, for the paths handed to what runs inside.
std::vector<std::string> g_mirrors;

// Builds the variables for a process inside. Settings the testbed owns are dropped first and set
// anew, so a value inherited from outside cannot linger or appear twice. g_mirrors has to be
// filled before the first call, or paths stay untranslated.
std::vector<std::string> environment(bool quiet) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (starts_with(v, std::string(kQuietVar) + "=") ||
            starts_with(v, std::string(kInsideVar) + "=") || starts_with(v, "TESTBED_CONFIG="))
            continue;
        const auto eq = v.find('=');
        if (eq != std::string::npos)
            v = v.substr(0, eq + 1) + translate_to_view(v.substr(eq + 1), g_mirrors);
        env.push_back(v);
    }
    env.push_back(std::string(kInsideVar) + "=1");
    env.push_back(std::string("TESTBED_CONFIG=") + kConfigCopy);
    if (quiet) env.push_back(std::string(kQuietVar) + "=1");
    return env;
}

// Starts a program from the sandbox's pid 1 and returns at once; wait_child collects it. The
// pointer arrays refer to strings in argv and env, which stay alive until the child's exec.
pid_t spawn(const std::vector<std::string>& argv, bool quiet, const sigset_t& oldmask) {
    auto env = environment(quiet);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) fail_errno("cannot fork");
    if (pid == 0) {
        // Powers over the machine itself that no namespace confines: its clock, kernel
        // modules, raw devices. Mounting stays, for the faults and file systems of the tests.
        for (int cap : {CAP_SYS_TIME, CAP_SYS_MODULE, CAP_SYS_RAWIO, CAP_WAKE_ALARM, CAP_MAC_ADMIN,
                        CAP_MAC_OVERRIDE, CAP_AUDIT_CONTROL})
            ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
        // Ignored and blocked signals survive an exec. Without the reset and the old mask the
        // program would start with the signals blocked that pid 1 waits for.
        for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &oldmask, nullptr);
        // Set before execvp, which searches the PATH of the current environment.
        environ = cenv.data();
        ::execvp(cargv[0], cargv.data());
        // Saved first, since printing may change errno. Status 127 stands for a program that was
        // not found and 126 for one that could not be run, as in a shell.
        int err = errno;
        std::fprintf(stderr, "testbed: cannot run %s: %s\n", cargv[0], std::strerror(err));
        ::_exit(err == ENOENT ? 127 : 126);
    }
    return pid;
}

// Waits for one child while reaping every orphan that pid 1 inherits; forwards the
// termination signals to that child. Returns its wait status.
int wait_child(pid_t child, const sigset_t& set) {
    // The signals in set must already be blocked. A SIGCHLD that arrives between the last waitpid
    // and sigwaitinfo then stays pending and wakes the wait, so no exit is missed.
    g_forward_pid = child;
    for (;;) {
        // Several exits can merge into one pending SIGCHLD, so children are reaped until none is
        // left.
        for (;;) {
            int status;
            pid_t p = ::waitpid(-1, &status, WNOHANG);
            if (p == child) {
                g_forward_pid = 0;
                return status;
            }
            // Zero means the remaining children are still running, and a negative value that there
            // was nothing to reap.
            if (p <= 0) break;
        }
        siginfo_t info;
        int sig = ::sigwaitinfo(&set, &info);
        if (sig < 0) continue;
        if (sig != SIGCHLD) ::kill(child, sig);
    }
}

// Follows the shell's convention: exit 3 stays 3, and a death by SIGTERM, signal 15, becomes 128 +
// 15 = 143.
int status_to_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kSetupFailed;
}

// Runs after the pivot, so the directory is the sandbox's and layers can supply scripts. They run
// one at a time in name order, and the first failure ends the start. A missing directory means
// there is nothing to do.
void run_boot_scripts(const sigset_t& set, const sigset_t& oldmask) {
    const std::string dir = "/etc/testbed/boot.d";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (auto* e = ::readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        std::string path = dir + "/" + n;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & 0111))
            continue;
        int status = wait_child(spawn({path}, true, oldmask), set);
        if (status != 0)
            fail("start-up script " + path + " failed with status " +
                 std::to_string(status_to_code(status)));
    }
}

[[noreturn]] void init_main(Plan& plan, int parent_pipe) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal only covers a parent that dies after it was requested. The pipe covers the
    // time before: its write end is held by the parent alone, so a hang-up shows that the parent
    // is gone already. This works only because the child closed its own write end first.
    pollfd p{parent_pipe, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLIN))) ::_exit(kSetupFailed);
    Timer timer{plan.opts->timing};
    sigset_t set, oldmask;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGCHLD);
    // Blocked before any child exists, as wait_child requires; oldmask is kept so that spawn can
    // give programs the original mask.
    for (int s : kForwarded) ::sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &oldmask);
    g_mirrors = plan.tmp_mirrors;
    try {
        build_sandbox(plan, timer);
        if (plan.opts->boot) run_boot_scripts(set, oldmask);
        timer.mark("start-up scripts");
        std::vector<std::string> command;
        for (const auto& a : plan.opts->command)
            command.push_back(translate_to_view(a, plan.tmp_mirrors));
        pid_t child = spawn(command, false, oldmask);
        // Once the command ends, pid 1 exits, and the kernel kills whatever the command left
        // running in the namespace.
        int status = wait_child(child, set);
        timer.mark("command");
        ::_exit(status_to_code(status));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "testbed: %s\n", e.what());
        ::_exit(kSetupFailed);
    }
}

std::string absolute_existing_dir(const std::string& path, const char* what) {
    auto r = real_path(path);
    struct stat st;
    if (!r || ::stat(r->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        usage_exit(std::string(what) + " is not a directory: " + path);
    // The overlay's options separate directories with these.
    if (r->find_first_of(":,\\") != std::string::npos)
        usage_exit(std::string(what) + " path holds a colon, comma or backslash: " + *r);
    return *r;
}

}  // namespace

// argv starts at the first option, since main has already skipped the program name and "run". Any
// mistake ends the process through usage_exit.
RunOptions parse_run_options(int argc, char** argv) {
    RunOptions o;
    o.config = default_config();
    // These are collected and applied after the loop, so they override the configuration file
    // wherever --config stands on the line.
    std::vector<Interface> ifs;
    std::vector<Host> hosts;
    std::vector<std::pair<std::string, std::string>> ethers;
    std::optional<std::string> hostname, domain;
    bool print = false;
    // Layers from the environment come first, so those given on the command line lie above them.
    if (const char* env = std::getenv("TESTBED_LAYERS"))
        for (const auto& l : split(env, ':'))
            if (!l.empty()) o.layers.push_back(absolute_existing_dir(l, "layer"));
    int i = 0;
    auto value = [&](const std::string& opt) -> std::string {
        if (i + 1 >= argc) usage_exit(opt + " needs a value");
        return argv[++i];
    };
    try {
        for (; i < argc; ++i) {
            std::string a = argv[i];
            std::string v;
            auto eq = a.find('=');
            std::string name = a.substr(0, eq);
            // Accepts both forms, "--layer=DIR" and "--layer DIR". It is a function so that the
            // next argument is consumed only by options that take a value.
            auto arg = [&]() { return eq != std::string::npos ? a.substr(eq + 1) : value(name); };
            if (a == "--") {
                ++i;
                break;
            } else if (name == "--layer") {
                o.layers.push_back(absolute_existing_dir(arg(), "layer"));
            } else if (name == "--config") {
                o.config = default_config();
                parse_config(o.config, read_file(arg()), a);
            } else if (name == "--hostname") {
                hostname = arg();
            } else if (name == "--domain") {
                domain = arg();
            } else if (name == "--if") {
                ifs.push_back(parse_interface_option(arg()));
            } else if (name == "--ether") {
                auto s = arg();
                // For "--ether=NAME=MAC" the first "=" ended the option name, so s is "NAME=MAC"
                // and is split here at the second.
                auto e = s.find('=');
                if (e == std::string::npos) usage_exit("--ether needs NAME=MAC");
                ethers.emplace_back(s.substr(0, e), s.substr(e + 1));
            } else if (name == "--host") {
                hosts.push_back(parse_host_option(arg()));
            } else if (a == "--keep") {
                // The bare form is tested first and takes no value from the next argument, which
                // may already be the command.
                o.keep_requested = true;
            } else if (name == "--keep") {
                o.keep_requested = true;
                o.keep = a.substr(eq + 1);
            } else if (name == "--mirror") {
                o.mirrors.push_back(arg());
            } else if (a == "--no-boot") {
                o.boot = false;
            } else if (a == "--list-outside") {
                o.list_outside = true;
            } else if (a == "--timing") {
                o.timing = true;
            } else if (a == "--print-config") {
                print = true;
            } else if (a == "-h" || a == "--help") {
                usage_exit("runs COMMAND inside a fresh simulated server");
            } else if (starts_with(a, "-")) {
                usage_exit("unknown option " + a);
            } else {
                // The first word that is no option begins the command; i stays on it, while "--"
                // above is stepped over.
                break;
            }
        }
        // Interfaces given as options replace the configured list as a whole. The hardware
        // addresses follow, so they can refer to these new interfaces.
        if (!ifs.empty()) o.config.interfaces = ifs;
        for (auto& [n, mac] : ethers) {
            bool found = false;
            for (auto& itf : o.config.interfaces)
                if (itf.name == n) itf.ether = mac, found = true;
            if (!found) usage_exit("--ether for unknown interface " + n);
        }
        // A host given as an option replaces every entry of the same name, including one from an
        // earlier --host.
        for (auto& h : hosts) {
            auto& list = o.config.hosts;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const Host& x) { return x.name == h.name; }),
                       list.end());
            list.push_back(h);
        }
        if (hostname) o.config.hostname = *hostname;
        if (domain) o.config.domain = *domain;
        validate(o.config);
    } catch (const Error& e) {
        usage_exit(e.what());
    }
    // Comes before the check for a command, so the configuration can be printed without one.
    if (print) {
        std::cout << render_config(o.config);
        std::exit(0);
    }
    for (; i < argc; ++i) o.command.push_back(argv[i]);
    if (o.command.empty()) usage_exit("no command given");
    return o;
}

int run_sandbox(RunOptions& o) {
    // Test discovery asks a test program for its cases; that runs as it is, also without root.
    if (o.list_outside &&
        std::find(o.command.begin(), o.command.end(), "--gtest_list_tests") != o.command.end()) {
        std::vector<char*> argv;
        for (auto& a : o.command) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::cerr << "testbed: cannot run " << argv[0] << ": " << std::strerror(errno) << "\n";
        return 127;
    }
    if (::geteuid() != 0) {
        std::cerr << "testbed: the simulated server needs root (mount, network and PID "
                     "namespaces)\n";
        return kSetupFailed;
    }
    Plan plan;
    plan.opts = &o;
    try {
        // Resolved to a real path now, because pid 1 binds this file into the new root.
        auto tool = read_link("/proc/self/exe");
        if (!tool) fail_errno("cannot find this program");
        plan.tool = *tool;
        auto sh = real_path("/bin/sh");
        if (!sh) fail_errno("cannot resolve /bin/sh");
        plan.real_shell = *sh;
        // Where /bin is a link to /usr/bin, both names resolve to "/usr/bin" and the set holds it
        // once. The real directory is needed: a directory named /bin in a higher layer would hide
        // the machine's link.
        std::set<std::string> dirs;
        for (auto* p : {"/bin/sh", "/usr/bin/sh"})
            if (path_exists(p))
                if (auto d = real_path(dirname_of(p))) dirs.insert(*d);
        plan.sh_dirs.assign(dirs.begin(), dirs.end());
        char cwd[4096];
        plan.cwd = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
        if (o.keep_requested) {
            if (!o.keep) {
                // mkdtemp replaces the X's in this string, so afterwards t holds the directory's
                // actual name.
                std::string t =
                    std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/var/tmp") +
                    "/testbed-keep.XXXXXX";
                if (!::mkdtemp(t.data())) fail_errno("cannot create " + t);
                o.keep = t;
            } else {
                // Created first, because the path can be resolved only once it exists.
                make_dirs(*o.keep, 0755);
                o.keep = *real_path(*o.keep);
                if (o.keep->find_first_of(":,\\") != std::string::npos)
                    fail("--keep " + *o.keep + ": the path holds a colon, comma or backslash");
                // A directory that holds an earlier run's upper layer is refused, so that two
                // runs' changes do not mix.
                if (path_exists(*o.keep + "/upper"))
                    fail("--keep " + *o.keep + " already holds an upper layer");
            }
        }
        // Paths under /tmp that the run itself needs stay visible inside.
        std::set<std::string> mirrors;
        std::vector<std::string> wanted = o.mirrors;
        wanted.push_back(plan.cwd);
        wanted.push_back(plan.tool);
        for (const auto& l : o.layers) wanted.push_back(l);
        // A command without a slash is looked up in PATH and names no folder to mirror.
        if (o.command[0].find('/') != std::string::npos) wanted.push_back(o.command[0]);
        for (auto w : wanted) {
            if (auto r = real_path(w)) w = *r;
            if (!under(w, "/tmp") || w == "/tmp") continue;
            // Index 5 is just past "/tmp/", so this finds the end of the first component:
            // "/tmp/a/b" has its slash at 6 and gives "/tmp/a". For "/tmp/a" nothing is found and
            // the whole path is taken.
            auto slash = w.find('/', 5);
            mirrors.insert(w.substr(0, slash));
        }
        plan.tmp_mirrors.assign(mirrors.begin(), mirrors.end());
    } catch (const Error& e) {
        std::cerr << "testbed: " << e.what() << "\n";
        return kSetupFailed;
    }

    int pfd[2];
    // Unsharing the PID namespace affects only children made afterwards, so the next fork yields
    // its pid 1 while this process stays outside.
    if (::pipe2(pfd, O_CLOEXEC) != 0 || ::unshare(CLONE_NEWPID) != 0) {
        std::cerr << "testbed: cannot make a PID namespace: " << std::strerror(errno) << "\n";
        return kSetupFailed;
    }
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        std::cerr << "testbed: cannot fork: " << std::strerror(errno) << "\n";
        return kSetupFailed;
    }
    if (child == 0) {
        ::close(pfd[1]);
        init_main(plan, pfd[0]);
    }
    ::close(pfd[0]);
    // Set before the handlers are installed, so the first signal they catch already has a target.
    g_forward_pid = child;
    struct sigaction sa {};
    sa.sa_handler = forward_signal;
    for (int s : kForwarded) ::sigaction(s, &sa, nullptr);
    int status = 0;
    // The handlers are installed without SA_RESTART, so a forwarded signal interrupts the wait,
    // which then has to be resumed.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(pfd[1]);
    if (o.keep) std::fprintf(stderr, "testbed: upper layer kept in %s/upper\n", o.keep->c_str());
    return status_to_code(status);
}

}  // namespace testbed
