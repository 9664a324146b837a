// Injected faults. A faulted program's file is covered by a read-only binding of the testbed
// program; when it runs, it finds the faults for its own path, and either fails as told or
// runs the real program through a view of the root that the bindings do not cover.
#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include "common.h"
#include "tool.h"

namespace testbed {
namespace {

struct Record {
    std::string id;
    Fault fault;
    std::vector<std::string> targets;
    std::vector<std::string> created;  // placeholders made for programs that did not exist
};

std::string record_path(const std::string& id) {
    return std::string(kFaultDir) + "/" + id;
}

std::string render(const Record& r) {
    std::string out = "program\t" + escape(r.fault.program) + "\n";
    for (const auto& t : r.targets) out += "target\t" + escape(t) + "\n";
    for (const auto& c : r.created) out += "created\t" + escape(c) + "\n";
    out += "args\t" + escape(r.fault.args) + "\n";
    out += "status\t" + std::to_string(r.fault.status) + "\n";
    out += "times\t" + std::to_string(r.fault.times) + "\n";
    out += "skip\t" + std::to_string(r.fault.skip) + "\n";
    out += std::string("stream\t") + (r.fault.to_stderr ? "stderr" : "stdout") + "\n";
    for (const auto& l : r.fault.output) out += "line\t" + escape(l) + "\n";
    return out;
}

Record parse(const std::string& id, const std::string& text) {
    Record r;
    r.id = id;
    for (const auto& line : split(text, '\n')) {
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string key = line.substr(0, tab), value = unescape(line.substr(tab + 1));
        if (key == "program")
            r.fault.program = value;
        else if (key == "target")
            r.targets.push_back(value);
        else if (key == "created")
            r.created.push_back(value);
        else if (key == "args")
            r.fault.args = value;
        else if (key == "status")
            r.fault.status = std::atoi(value.c_str());
        else if (key == "times")
            r.fault.times = std::atoi(value.c_str());
        else if (key == "skip")
            r.fault.skip = std::atoi(value.c_str());
        else if (key == "stream")
            r.fault.to_stderr = value == "stderr";
        else if (key == "line")
            r.fault.output.push_back(value);
    }
    return r;
}

// Fault ids are f1, f2, ...; they sort by number.
int id_number(const std::string& id) {
    return id.size() > 1 && id[0] == 'f' ? std::atoi(id.c_str() + 1) : 0;
}

std::vector<Record> all_records() {
    std::vector<Record> out;
    DIR* d = ::opendir(kFaultDir);
    if (!d) return out;
    std::vector<std::string> ids;
    while (auto* e = ::readdir(d)) {
        std::string n = e->d_name;
        // The directory also holds the lock file and the hit counters. The first letter rules out
        // ".lock" and the dot rules out "f1.hits", which leaves the records.
        if (n.empty() || n[0] != 'f' || n.find('.') != std::string::npos) continue;
        ids.push_back(n);
    }
    ::closedir(d);
    // Sorting by number puts f10 after f2, where a string comparison would put it before.
    // shim_main relies on this order: the oldest fault that applies is the one that fires.
    std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        return id_number(a) < id_number(b);
    });
    for (const auto& id : ids)
        if (auto text = read_file_if_exists(record_path(id))) out.push_back(parse(id, *text));
    return out;
}

// Serialises changes to the registry and the hit counters between processes.
class RegistryLock {
  public:
    // Blocks until no other holder is left. flock belongs to the open file description, so a
    // second RegistryLock in the same process would wait for the first one forever; callers end
    // one scope before calling a function that locks again.
    RegistryLock() {
        if (!path_exists(kFaultDir))
            throw Error("no fault registry here: not inside a testbed sandbox");
        fd_.reset(::open((std::string(kFaultDir) + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                         0644));
        if (!fd_) fail_errno("cannot open the fault registry lock");
        // A signal can interrupt the wait, in which case it is simply started again.
        while (::flock(fd_.get(), LOCK_EX) != 0)
            if (errno != EINTR) fail_errno("cannot lock the fault registry");
    }

  private:
    // The lock lasts as long as this descriptor is open.
    Fd fd_;
};

// A fault that has not fired yet has no counter file, which counts as 0.
int read_hits(const std::string& id) {
    auto t = read_file_if_exists(record_path(id) + ".hits");
    return t ? std::atoi(t->c_str()) : 0;
}

// Gives the caller's PATH first, then fixed directories, then those from the layer's file. A
// directory may appear more than once; resolve() removes duplicates by real path.
std::vector<std::string> search_dirs() {
    std::vector<std::string> dirs;
    if (const char* p = std::getenv("PATH"))
        for (const auto& d : split(p, ':'))
            if (!d.empty()) dirs.push_back(d);
    for (auto* d : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin",
                    "/usr/lib/nfs", "/usr/lib/inet", "/usr/lib/netsvc/yp", "/usr/sadm/lib/wbem",
                    "/usr/lib/fs/nfs", "/usr/ccs/bin", "/usr/xpg4/bin"})
        dirs.emplace_back(d);
    // The platform's layer may name more directories of its programs, one per line.
    if (auto extra = read_file_if_exists("/etc/testbed/fault-path"))
        for (const auto& d : split(*extra, '\n'))
            if (!trim(d).empty()) dirs.push_back(trim(d));
    return dirs;
}

// stat follows symbolic links, so a link to a program qualifies. One execute bit, whether for
// owner, group or others, is enough.
bool is_executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

// Fills in targets, and created where needed. A name with a slash means exactly one file, which is
// made if missing; a bare name means every executable of that name in the search directories, so
// the fault applies whichever copy a caller picks.
void resolve(Record& r) {
    const std::string& p = r.fault.program;
    if (p.empty()) throw Error("a fault needs a program");
    if (p.find('/') != std::string::npos) {
        if (p[0] != '/') throw Error("a program path must be absolute: " + p);
        if (auto real = real_path(p); real && is_executable_file(*real)) {
            r.targets.push_back(*real);
            return;
        }
        if (path_exists(p)) throw Error(p + " is not an executable file");
        // A program the server lacks: it appears, and fails, only while the fault lasts.
        make_dirs(dirname_of(p), 0755);
        // A bind mount needs an existing file to sit on, hence the empty placeholder. O_EXCL makes
        // sure that what is recorded as created, and unlinked later, really was made here.
        Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755));
        if (!fd) fail_errno("cannot create " + p);
        r.created.push_back(p);
        r.targets.push_back(p);
        return;
    }
    std::set<std::string> seen;
    for (const auto& d : search_dirs()) {
        std::string candidate = d + "/" + p;
        if (!is_executable_file(candidate)) continue;
        // Directories may be links to one another: if /bin points to /usr/bin, both candidates
        // have one real path and it is listed once.
        if (auto real = real_path(candidate); real && seen.insert(*real).second)
            r.targets.push_back(*real);
    }
    if (r.targets.empty())
        throw Error("no program named " + p + " found; give its absolute path to add it");
}

// Linux ignores the read-only flag when a binding is first made, so a second call remounts it with
// MS_RDONLY.
void bind_shim(const std::string& target) {
    if (::mount(kToolPath, target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        fail_errno("cannot put the fault on " + target);
    ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
}

// A target has a single binding however many faults name it, so it stays while a remaining record
// lists it. The lazy unmount also works while the shim is being executed. The placeholder is
// unlinked after that, because a mount point in use cannot be unlinked.
void release_targets(const Record& gone, const std::vector<Record>& remaining) {
    for (const auto& t : gone.targets) {
        bool used = false;
        for (const auto& r : remaining)
            if (std::find(r.targets.begin(), r.targets.end(), t) != r.targets.end()) used = true;
        if (used) continue;
        ::umount2(t.c_str(), MNT_DETACH);
        if (std::find(gone.created.begin(), gone.created.end(), t) != gone.created.end())
            ::unlink(t.c_str());
    }
}

}  // namespace

std::string add_fault(const Fault& fault) {
    RegistryLock lock;
    Record r;
    r.fault = fault;
    // Compiled here just to reject a bad pattern at once; shim_main compiles it again for each
    // run.
    regex_t re;
    if (!fault.args.empty()) {
        if (::regcomp(&re, fault.args.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
            throw Error("bad argument pattern: " + fault.args);
        ::regfree(&re);
    }
    if (fault.status < 0 || fault.status > 255) throw Error("exit status must be 0 to 255");
    auto existing = all_records();
    int next = 1;
    // One above the highest number in use: with f1 and f3 present the new fault is f4, and the gap
    // at f2 is not filled.
    for (const auto& e : existing) next = std::max(next, id_number(e.id) + 1);
    r.id.assign(1, 'f');
    r.id += std::to_string(next);
    resolve(r);
    // Targets already covered by an older fault are not bound again. A second binding would lie on
    // top of the first, and the single unmount in release_targets would uncover only one of them.
    std::set<std::string> bound;
    for (const auto& e : existing) bound.insert(e.targets.begin(), e.targets.end());
    // The record is stored before the first binding, so a covered program never lacks a record for
    // its target.
    write_file_atomic(record_path(r.id), render(r), 0644);
    try {
        for (const auto& t : r.targets)
            if (!bound.count(t)) bind_shim(t);
    } catch (...) {
        release_targets(r, existing);
        ::unlink(record_path(r.id).c_str());
        throw;
    }
    return r.id;
}

void remove_fault(const std::string& id) {
    RegistryLock lock;
    auto records = all_records();
    auto it =
        std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
    if (it == records.end()) throw Error("no fault " + id);
    Record gone = *it;
    records.erase(it);
    ::unlink(record_path(id).c_str());
    ::unlink((record_path(id) + ".hits").c_str());
    ::unlink((record_path(id) + ".seen").c_str());
    release_targets(gone, records);
}

void clear_faults() {
    std::vector<std::string> ids;
    {
        // The lock covers only the collecting of ids and ends with this block, since remove_fault
        // takes it itself.
        RegistryLock lock;
        for (const auto& r : all_records()) ids.push_back(r.id);
    }
    for (const auto& id : ids) remove_fault(id);
}

int fault_hits(const std::string& id) {
    RegistryLock lock;
    // Tells an unknown id, which is an error, from a fault with no hits, which gives 0.
    if (!path_exists(record_path(id))) throw Error("no fault " + id);
    return read_hits(id);
}

std::vector<std::string> fault_list() {
    std::vector<std::string> out;
    RegistryLock lock;
    for (const auto& r : all_records()) {
        std::string line = r.id + "\t" + r.fault.program + "\tstatus " +
                           std::to_string(r.fault.status) + "\thits " +
                           std::to_string(read_hits(r.id));
        if (!r.fault.args.empty()) line += "\targs " + r.fault.args;
        if (r.fault.times >= 0) line += "\ttimes " + std::to_string(r.fault.times);
        if (r.fault.skip > 0) line += "\tskip " + std::to_string(r.fault.skip);
        for (const auto& t : r.targets) line += "\t" + t;
        out.push_back(line);
    }
    return out;
}

// Adds the fault first and kills afterwards, so that a daemon restarted in between already meets
// the shim.
std::string fail_daemon(const std::string& program, int status,
                        const std::vector<std::string>& output) {
    Fault f;
    f.program = program;
    f.status = status;
    f.output = output;
    std::string id = add_fault(f);
    std::vector<std::string> targets;
    {
        // add_fault has released its lock by now. The record is read back because resolve() worked
        // out the targets inside add_fault, which returns only the id.
        RegistryLock lock;
        targets = parse(id, read_file(record_path(id))).targets;
    }
    // Stop what runs now, so that the next check finds no daemon and tries to start one.
    auto matches = [&](const std::string& path) {
        auto real = real_path(path);
        return real && std::find(targets.begin(), targets.end(), *real) != targets.end();
    };
    std::vector<pid_t> victims;
    for (const auto& p : processes()) {
        if (p.pid == ::getpid() || p.state == 'Z') continue;
        auto exe = read_link("/proc/" + std::to_string(p.pid) + "/exe");
        // A script's exe link names its interpreter, so the first two arguments are compared as
        // well: in "/bin/sh /etc/foo" the second one is the script. Words without a slash are
        // skipped, as they would resolve against the current directory.
        bool hit =
            (exe && matches(*exe)) ||
            (!p.argv.empty() && p.argv[0].find('/') != std::string::npos && matches(p.argv[0])) ||
            (p.argv.size() > 1 && p.argv[1].find('/') != std::string::npos && matches(p.argv[1]));
        if (hit && ::kill(p.pid, SIGKILL) == 0) victims.push_back(p.pid);
    }
    // One deadline for all victims together, so the wait is about five seconds at most, however
    // many there are.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (pid_t pid : victims) {
        while (std::chrono::steady_clock::now() < deadline) {
            auto stat = read_file_if_exists("/proc/" + std::to_string(pid) + "/stat");
            if (!stat) break;
            // The state letter stands two characters after the parenthesis that closes the command
            // name, as in "12 (a) b) Z 1". The name may itself contain one, hence the search from
            // the end. A zombie counts as stopped, since it stays until its parent collects it.
            auto close = stat->rfind(')');
            if (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z')
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return id;
}

int shim_main(int argc, char** argv, const char* target) {
    std::string args;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) args += ' ';
        args += argv[i];
    }
    bool placeholder = false;
    std::optional<Fault> firing;
    try {
        RegistryLock lock;
        for (const auto& r : all_records()) {
            if (std::find(r.targets.begin(), r.targets.end(), target) == r.targets.end()) continue;
            if (std::find(r.created.begin(), r.created.end(), target) != r.created.end())
                placeholder = true;
            if (!r.fault.args.empty()) {
                regex_t re;
                if (::regcomp(&re, r.fault.args.c_str(), REG_EXTENDED | REG_NOSUB) != 0) continue;
                int m = ::regexec(&re, args.c_str(), 0, nullptr, 0);
                ::regfree(&re);
                if (m != 0) continue;
            }
            if (r.fault.skip > 0) {
                // The first matching calls run the real program; they are counted apart.
                auto seen_text = read_file_if_exists(record_path(r.id) + ".seen");
                const int seen = seen_text ? std::atoi(seen_text->c_str()) : 0;
                if (seen < r.fault.skip) {
                    write_file_atomic(record_path(r.id) + ".seen", std::to_string(seen + 1) + "\n",
                                      0644);
                    continue;
                }
            }
            int hits = read_hits(r.id);
            if (r.fault.times >= 0 && hits >= r.fault.times) continue;
            write_file_atomic(record_path(r.id) + ".hits", std::to_string(hits + 1) + "\n", 0644);
            firing = r.fault;
            break;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: testbed fault check failed: %s\n", argv[0], e.what());
        return 127;
    }
    // Printed without the registry lock, so that a faulted reader of this output is not
    // kept waiting for it.
    if (firing) {
        std::string text;
        for (const auto& l : firing->output) text += l + "\n";
        try {
            write_all(firing->to_stderr ? 2 : 1, text);
        } catch (const Error&) {
        }
        return firing->status;
    }
    if (placeholder) {
        std::fprintf(stderr, "%s: not found\n", argv[0]);
        return 127;
    }
    std::string real = std::string(kRootView) + target;
    ::execv(real.c_str(), argv);
    std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(errno));
    return 126;
}

}  // namespace testbed
