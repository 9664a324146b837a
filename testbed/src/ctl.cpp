// testbed-ctl: the helpers of testbed/testbed.h as a command, for shell and Java tests.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "common.h"
#include "tool.h"

namespace testbed {
namespace {

const char* kUsage =
    "usage: testbed-ctl journal [list|commands|raw|clear]\n"
    "       testbed-ctl fault add PROGRAM [--args REGEX] [--status N] [--output LINE]...\n"
    "                             [--stderr] [--times N] [--skip N]\n"
    "       testbed-ctl fault daemon PROGRAM [--status N] [--output LINE]...\n"
    "       testbed-ctl fault remove ID | clear | list | hits ID\n"
    "       testbed-ctl fs limit PATH SIZE | fill PATH [--free SIZE] | release PATH\n"
    "       testbed-ctl lock stale FILE | remove FILE\n"
    "       testbed-ctl file write PATH [--mode MODE] [--content TEXT]   (else standard input)\n"
    "       testbed-ctl file mkdir PATH [--mode MODE] | symlink TARGET PATH | remove PATH\n"
    "       testbed-ctl host add NAME ADDRESS [ALIAS...] | remove NAME\n"
    "       testbed-ctl ps [PROGRAM]\n"
    "       testbed-ctl client boot HOST --ether MAC [--arch ARCH] [--network INTERFACE]\n";

constexpr const char* kClientBoot = "/usr/lib/testbed/client-boot";

// Leaves through std::exit, so the catch in ctl_main plays no part and a syntax error stays
// distinct from a failed operation, which gives 1. Being noreturn, it can close a branch that
// would otherwise have to return a value.
[[noreturn]] void usage() {
    std::cerr << kUsage;
    std::exit(2);
}

// A cursor over the words: next() hands one out and moves on, or ends in usage() when none is
// left. A required argument therefore needs no check of its own; an optional one must be guarded
// with more().
struct Args {
    std::vector<std::string> words;
    size_t at = 0;
    bool more() const { return at < words.size(); }
    std::string next() {
        if (!more()) usage();
        return words[at++];
    }
};

// Reads to end of file. Empty input yields an empty string, since the insertion then merely sets
// failbit on the local stream.
std::string read_stdin() {
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    return ss.str();
}

int journal_cmd(Args& a) {
    std::string what = a.more() ? a.next() : "list";
    if (what == "clear") {
        clear_journal();
    } else if (what == "list") {
        // A command that has not finished has no status to show, so "-" holds its place and the
        // columns stay aligned for a script that splits on tabs.
        for (const auto& c : journal())
            std::cout << (c.finished ? std::to_string(c.status()) : std::string("-")) << "\t"
                      << escape(c.unwrapped()) << "\n";
    } else if (what == "commands") {
        for (const auto& c : journal()) std::cout << escape(c.unwrapped()) << "\n";
    } else if (what == "raw") {
        // Shows the line as recorded, with the process ids, where the other two listings show
        // unwrapped().
        for (const auto& c : journal())
            std::cout << c.pid << "\t" << c.parent << "\t"
                      << (c.finished ? std::to_string(c.status()) : std::string("-")) << "\t"
                      << escape(c.line) << "\n";
    } else {
        usage();
    }
    return 0;
}

int fault_cmd(Args& a) {
    std::string what = a.next();
    if (what == "add" || what == "daemon") {
        Fault f;
        f.program = a.next();
        while (a.more()) {
            std::string o = a.next();
            if (o == "--args")
                f.args = a.next();
            else if (o == "--status")
                f.status = parse_int(a.next(), "status");
            else if (o == "--output")
                f.output.push_back(a.next());
            else if (o == "--stderr")
                f.to_stderr = true;
            else if (o == "--times" && what == "add")
                f.times = parse_int(a.next(), "count");
            else if (o == "--skip" && what == "add")
                f.skip = parse_int(a.next(), "count");
            else
                usage();
        }
        std::cout << (what == "add" ? add_fault(f) : fail_daemon(f.program, f.status, f.output))
                  << "\n";
    } else if (what == "remove") {
        remove_fault(a.next());
    } else if (what == "clear") {
        clear_faults();
    } else if (what == "list") {
        for (const auto& l : fault_list()) std::cout << l << "\n";
    } else if (what == "hits") {
        std::cout << fault_hits(a.next()) << "\n";
    } else {
        usage();
    }
    return 0;
}

int fs_cmd(Args& a) {
    std::string what = a.next();
    if (what == "limit") {
        // The path is taken in a statement of its own because C++ does not fix the order in which
        // call arguments are evaluated; two next() calls in one argument list could swap path and
        // size.
        std::string path = a.next();
        limit_filesystem(path, parse_size(a.next()));
    } else if (what == "fill") {
        std::string path = a.next();
        // Zero stands unless --free is given, so a plain fill leaves no room.
        std::uint64_t free_bytes = 0;
        while (a.more()) {
            std::string o = a.next();
            if (o == "--free")
                free_bytes = parse_size(a.next());
            else
                usage();
        }
        fill_filesystem(path, free_bytes);
    } else if (what == "release") {
        release_filesystem(a.next());
    } else {
        usage();
    }
    return 0;
}

int file_cmd(Args& a) {
    std::string what = a.next();
    if (what == "write") {
        std::string path = a.next();
        mode_t mode = 0644;
        // Optional rather than an empty string, so that --content "" writes an empty file at once
        // instead of waiting for standard input.
        std::optional<std::string> content;
        while (a.more()) {
            std::string o = a.next();
            if (o == "--mode")
                mode = parse_mode(a.next());
            else if (o == "--content")
                content = a.next();
            else
                usage();
        }
        write_file(path, content ? *content : read_stdin(), mode);
    } else if (what == "mkdir") {
        std::string path = a.next();
        mode_t mode = 0755;
        if (a.more()) {
            if (a.next() != "--mode") usage();
            mode = parse_mode(a.next());
        }
        make_dir(path, mode);
    } else if (what == "symlink") {
        // Taken first for the same reason as the path in fs_cmd: target and link path must not
        // change places.
        std::string target = a.next();
        make_symlink(target, a.next());
    } else if (what == "remove") {
        remove_path(a.next());
    } else {
        usage();
    }
    return 0;
}

}  // namespace

int ctl_main(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) a.words.emplace_back(argv[i]);
    if (!a.more()) usage();
    try {
        std::string area = a.next();
        if (area == "journal") return journal_cmd(a);
        if (area == "fault") return fault_cmd(a);
        if (area == "fs") return fs_cmd(a);
        if (area == "file") return file_cmd(a);
        if (area == "lock") {
            std::string what = a.next();
            if (what == "stale")
                std::cout << leave_stale_lock(a.next()) << "\n";
            else if (what == "remove")
                remove_lock(a.next());
            else
                usage();
            return 0;
        }
        if (area == "host") {
            std::string what = a.next();
            if (what == "add") {
                std::string name = a.next(), addr = a.next();
                std::vector<std::string> aliases(a.words.begin() + static_cast<long>(a.at),
                                                 a.words.end());
                set_host(name, addr, aliases);
            } else if (what == "remove") {
                remove_host(a.next());
            } else {
                usage();
            }
            return 0;
        }
        if (area == "client") {
            // The simulated diskless client is a program of the layer (it needs the RPC and
            // NFS client libraries, which the testbed program does without).
            if (a.next() != "boot") usage();
            std::vector<std::string> args{kClientBoot};
            args.insert(args.end(), a.words.begin() + static_cast<long>(a.at), a.words.end());
            std::vector<char*> argv;
            for (auto& w : args) argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execv(kClientBoot, argv.data());
            fail_errno(std::string("cannot run ") + kClientBoot);
        }
        if (area == "ps") {
            auto list = a.more() ? find_processes(a.next()) : processes();
            for (const auto& p : list) {
                std::cout << p.pid << "\t" << p.parent << "\t" << p.state << "\t" << p.name;
                for (const auto& arg : p.argv) std::cout << "\t" << escape(arg);
                std::cout << "\n";
            }
            return 0;
        }
        usage();
    } catch (const std::exception& e) {
        std::cerr << "testbed-ctl: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace testbed
