// Helpers for the self-tests of the simulated platform's commands: run a
// command line the way the management library does and read the tables.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform_test {

struct Result {
    int status = -1;     // exit status, or 128 + signal
    std::string output;  // standard output and error, joined
};

// Runs the command through the shell with its error output joined to its
// output, as "(set -f ; COMMAND) 2>&1", and waits for the end of its output.
inline Result run(const std::string& command) {
    Result r;
    std::string wrapped = "(set -f ; " + command + ") 2>&1";
    FILE* pipe = ::popen(wrapped.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Runs a command that must succeed silently, as the library expects of the
// platform's commands; returns its output for the failure message.
inline std::string must(const std::string& command) {
    Result r = run(command);
    if (r.status != 0 || !r.output.empty())
        return "`" + command + "` exited " + std::to_string(r.status) + ": " + r.output;
    return "";
}

}  // namespace platform_test
