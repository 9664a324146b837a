/*
 * Reads the process table from /proc, picks out the processes running a given program, and signals
 * a set of them until they are gone. The usual path is list_processes, then find_program on its
 * result, then stop_processes on the matches. The table is a snapshot that is not refreshed, so
 * stop_processes looks each pid up in /proc again instead of using the recorded state.
 */
#include "proc_table.h"

#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "text.h"

namespace testbed::platform {

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The command name in stat is wrapped in parentheses and may itself contain spaces or ")", so the
// state letter is taken two places after the last ")": "42 (a) b) S 1" gives S. A process that has
// already gone reads as an empty stat and counts as dead.
bool alive(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (stat.empty() || close == std::string::npos || close + 2 >= stat.size()) return false;
    return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> table;
    DIR* dir = ::opendir("/proc");
    if (!dir) return table;
    while (dirent* entry = ::readdir(dir)) {
        auto pid = parse_number(entry->d_name);
        if (!pid) continue;
        std::string base = std::string("/proc/") + entry->d_name;
        std::string stat = read_file(base + "/stat");
        auto open = stat.find('(');
        auto close = stat.rfind(')');
        // A process may exit between the directory read and this point; its stat then reads empty
        // and the entry is skipped.
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
            continue;
        ProcessInfo p;
        p.pid = static_cast<pid_t>(*pid);
        p.comm = stat.substr(open + 1, close - open - 1);
        p.state = stat[close + 2];
        // For "7 (sh) S 1 7" this leaves " 1 7", whose first word is the parent pid.
        auto rest = split_words(stat.substr(close + 3));
        if (!rest.empty())
            if (auto ppid = parse_number(rest[0])) p.parent = static_cast<pid_t>(*ppid);
        std::string cmdline = read_file(base + "/cmdline");
        // The kernel ends each argument with a NUL, so dropping the last one leaves NULs only
        // between arguments.
        if (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
        if (!cmdline.empty()) p.args = split_fields(cmdline, '\0');
        table.push_back(p);
    }
    ::closedir(dir);
    return table;
}

std::vector<ProcessInfo> find_program(const std::vector<ProcessInfo>& table,
                                      const std::string& path_or_name) {
    std::vector<ProcessInfo> found;
    bool by_path = path_or_name.find('/') != std::string::npos;
    for (const auto& p : table) {
        if (p.args.empty() || p.state == 'Z') continue;
        const std::string& program = p.args[0];
        if (by_path ? program == path_or_name : base_name(program) == path_or_name)
            found.push_back(p);
    }
    return found;
}

bool stop_processes(const std::vector<ProcessInfo>& processes, int signal_number) {
    for (const auto& p : processes) ::kill(p.pid, signal_number);
    // Done once the processes are gone from the table: a stopped daemon that the sandbox's
    // init has not reaped yet still shows as defunct, and a check right after the stop would
    // see it. A defunct one held by a parent that never reaps it stays; after a while that
    // counts as stopped too.
    constexpr int kRounds = 200, kDefunctRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        bool live = false, present = false;
        for (const auto& p : processes) {
            live |= alive(p.pid);
            present |= ::access(("/proc/" + std::to_string(p.pid)).c_str(), F_OK) == 0;
        }
        // Rounds are 10 ms apart, so defunct processes are waited for during about half a second
        // and live ones for about two.
        if (!present || (!live && round >= kDefunctRounds)) return true;
        timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    for (const auto& p : processes)
        if (alive(p.pid)) return false;
    return true;
}

}  // namespace testbed::platform
