#include "daemons.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform_paths.h"
#include "table_file.h"
#include "text.h"

namespace testbed::platform {

const std::vector<DaemonInfo>& known_daemons() {
    static const std::vector<DaemonInfo> daemons = {
        {"mountd", "/usr/lib/nfs/mountd"},  {"nfsd", "/usr/lib/nfs/nfsd"},
        {"in.rarpd", "/usr/sbin/in.rarpd"}, {"rpc.bootparamd", "/usr/sbin/rpc.bootparamd"},
        {"rpld", "/usr/sbin/rpld"},
    };
    return daemons;
}

// Drops one trailing dash, so /usr/lib/nfs/nfsd and nfsd- both find nfsd. The pointer refers to
// the static table and stays valid; an unknown name gives null.
const DaemonInfo* find_daemon(const std::string& name_or_path) {
    std::string name = base_name(name_or_path);
    if (!name.empty() && name.back() == '-') name.pop_back();
    for (const auto& d : known_daemons())
        if (name == d.name) return &d;
    return nullptr;
}

int run_detached(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string failure_file(const std::string& name) {
    return std::string(kDaemonState) + "/" + name + ".fail";
}

std::optional<StartFailure> start_failure(const std::string& name) {
    auto lines = read_lines(failure_file(name));
    if (lines.empty()) {
        // The file may exist and be empty: the default failure.
        if (::access(failure_file(name).c_str(), F_OK) != 0) return std::nullopt;
        return StartFailure{1, {name + ": cannot start: service unavailable"}};
    }
    StartFailure failure;
    // If the first line is not a number below 256, the status stays 1 and that line is still left
    // out of the messages.
    if (auto n = parse_number(lines[0]); n && *n < 256) failure.status = static_cast<int>(*n);
    failure.lines.assign(lines.begin() + 1, lines.end());
    return failure;
}

}  // namespace testbed::platform
