// Reading the journal that the sandbox's shell writes.
#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "common.h"

namespace testbed {

// Follows the shell's convention: signal 15 gives 143. A signal of 0 means the command was not
// killed.
int Command::status() const {
    if (signal) return 128 + signal;
    return exit_code;
}

std::string Command::unwrapped() const {
    static const std::string head = "(set -f ; ", tail = ") 2>&1";
    // The length check keeps head and tail from overlapping in a short line. "(set -f ; ls) 2>&1"
    // becomes "ls"; other lines come back unchanged.
    if (line.size() >= head.size() + tail.size() && starts_with(line, head) &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        return line.substr(head.size(), line.size() - head.size() - tail.size());
    return line;
}

// Start records carry pid, parent and escaped line; end records carry pid and "exit N" or "signal
// N". Commands are returned in the order they started.
std::vector<Command> journal() {
    std::vector<Command> out;
    std::map<pid_t, size_t> open;  // pid -> index of its latest unfinished start
    auto text = read_file_if_exists(kJournal);
    if (!text) throw Error("no journal here: not inside a testbed sandbox");
    for (const auto& rec : split(*text, '\n')) {
        auto f = split(rec, '\t');
        if (f.size() == 4 && f[0] == "S") {
            Command c;
            c.pid = std::stoi(f[1]);
            c.parent = std::stoi(f[2]);
            c.line = unescape(f[3]);
            // Holds an index because the vector may move its elements as it grows. A new start
            // under the same pid takes over, so the next end record belongs to the latest one.
            open[c.pid] = out.size();
            out.push_back(std::move(c));
        } else if (f.size() == 3 && f[0] == "E") {
            pid_t pid = std::stoi(f[1]);
            auto it = open.find(pid);
            if (it == open.end()) continue;  // started before the journal was cleared
            Command& c = out[it->second];
            open.erase(it);
            c.finished = true;
            auto w = split_words(f[2]);
            if (w.size() == 2 && w[0] == "exit") c.exit_code = std::stoi(w[1]);
            if (w.size() == 2 && w[0] == "signal") c.signal = std::stoi(w[1]);
        }
    }
    return out;
}

std::vector<std::string> journal_lines() {
    std::vector<std::string> out;
    for (const auto& c : journal()) out.push_back(c.unwrapped());
    return out;
}

// Truncates in place and does not create the file, so a missing journal is an error.
void clear_journal() {
    Fd fd(::open(kJournal, O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd) fail_errno("cannot clear the journal");
}

}  // namespace testbed
