#include "platform/command_line.h"

#include <fcntl.h>
#include <rkoss/message_codes.h>
#include <rkoss/validation.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "platform/table_rewrite.h"

namespace rkoss {

bool shell_value_ok(rk_text value) {
    if (value.is_null()) return false;
    // A NUL byte would end the line early, and with it every word after the value.
    if (value.view().find('\0') != std::string_view::npos) return false;
    // A command would take a leading "-" for one of its options ("umount -a", mount's "-O").
    if (value.view().starts_with('-')) return false;
    return rk_has_shell_special(value) == 0;
}

int refuse_shell_value(rk_text value, rk_text name, rk_text caller, rk_log* log) {
    if (shell_value_ok(value)) return 0;
    rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, value, name);
    return 1;
}

std::optional<std::string> build_command_line(std::string_view format,
                                              std::span<const command_value> values) {
    try {
        std::string line;
        std::size_t next = 0;
        for (std::size_t i = 0; i < format.size(); ++i) {
            const char c = format[i];
            if (c != '%') {
                line.push_back(c);
                continue;
            }
            const char conversion = i + 1 < format.size() ? format[i + 1] : '\0';
            ++i;
            if (conversion == '%') {
                line.push_back('%');
                continue;
            }
            if (conversion != 's' || next == values.size()) {
                errno = EINVAL;
                return std::nullopt;
            }
            const command_value& value = values[next++];
            const std::string_view text = value.text().view();
            const bool accepted = value.syntax() ? text.find('\0') == std::string_view::npos
                                                 : shell_value_ok(value.text());
            if (!accepted) {
                errno = EINVAL;
                return std::nullopt;
            }
            if (line.size() + text.size() > RK_COMMAND_LINE_MAX) {
                errno = E2BIG;
                return std::nullopt;
            }
            line.append(text);
        }
        if (next != values.size() || format.find('\0') != std::string_view::npos) {
            errno = EINVAL;
            return std::nullopt;
        }
        if (line.size() > RK_COMMAND_LINE_MAX) {
            errno = E2BIG;
            return std::nullopt;
        }
        return line;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return std::nullopt;
    }
}

shell_command::~shell_command() {
    if (stream_) finish();
}

namespace {

constexpr const char* kShell = "/bin/sh";
constexpr const char* kNullDevice = "/dev/null";
constexpr std::string_view kPathVariable = "PATH=";
constexpr const char* kDetachedOutputDir = "/tmp";

using systables::fd_holder;

class spawn_actions {
  public:
    spawn_actions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~spawn_actions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    spawn_actions(const spawn_actions&) = delete;
    spawn_actions& operator=(const spawn_actions&) = delete;
    bool ok() const noexcept { return ok_; }
    posix_spawn_file_actions_t* get() noexcept { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// A command starts as from a fresh login, whatever the caller did to its own process: no
// signal blocked, every signal at its default action (a caller that ignores SIGPIPE or SIGCHLD
// would otherwise hand that on to the command and everything it runs).
class spawn_attributes {
  public:
    // own_group: the command leads a process group of its own, so that it and everything it
    // starts can be waited for and ended together.
    explicit spawn_attributes(bool own_group = false) {
        ok_ = ::posix_spawnattr_init(&attributes_) == 0;
        if (!ok_) return;
        sigset_t none, all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
        ok_ = ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
              ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
              (!own_group || ::posix_spawnattr_setpgroup(&attributes_, 0) == 0) &&
              ::posix_spawnattr_setflags(&attributes_, flags) == 0;
    }
    ~spawn_attributes() { ::posix_spawnattr_destroy(&attributes_); }
    spawn_attributes(const spawn_attributes&) = delete;
    spawn_attributes& operator=(const spawn_attributes&) = delete;
    bool ok() const noexcept { return ok_; }
    const posix_spawnattr_t* get() const noexcept { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

// The caller's environment with PATH starting with RK_COMMAND_SEARCH_PATH.
std::vector<std::string> command_environment() {
    std::vector<std::string> variables;
    std::string path(kPathVariable);
    path.append(RK_COMMAND_SEARCH_PATH);
    for (char** v = environ; v && *v; ++v) {
        const std::string_view variable(*v);
        if (!variable.starts_with(kPathVariable)) {
            variables.emplace_back(variable);
            continue;
        }
        const std::string_view inherited = variable.substr(kPathVariable.size());
        if (!inherited.empty()) path.append(":").append(inherited);
    }
    variables.push_back(std::move(path));
    return variables;
}

}  // namespace

namespace {

// Starts the shell for the line with the descriptor as its standard input (as_input) or as its
// standard output (standard input /dev/null then). false, with errno kept, when it cannot.
bool spawn_shell(const std::string& line, int descriptor, bool as_input, pid_t* pid,
                 bool own_group = false) {
    std::vector<std::string> variables = command_environment();
    std::vector<char*> environment;
    environment.reserve(variables.size() + 1);
    for (std::string& v : variables) environment.push_back(v.data());
    environment.push_back(nullptr);

    // The descriptor is moved onto 0 or 1; it must not already sit on one of the standard
    // descriptors (a caller that runs with them closed), or the moves clobber it.
    fd_holder moved;
    if (descriptor <= STDERR_FILENO) {
        moved.reset(::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!moved) return false;
        descriptor = moved.get();
    }
    spawn_actions actions;
    if (!actions.ok()) {
        errno = ENOMEM;
        return false;
    }
    int failed = 0;
    if (as_input) {
        failed |= ::posix_spawn_file_actions_adddup2(actions.get(), descriptor, STDIN_FILENO);
    } else {
        failed |= ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, kNullDevice,
                                                     O_RDONLY, 0);
        failed |= ::posix_spawn_file_actions_adddup2(actions.get(), descriptor, STDOUT_FILENO);
    }
    // Descriptors the caller opened without close-on-exec (a log file, a socket, another
    // command's pipe) stay with the caller: the command has 0, 1 and 2 only.
    failed |= ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    spawn_attributes attributes(own_group);
    if (failed || !attributes.ok()) {
        errno = ENOMEM;
        return false;
    }

    // Buffered output of this process would otherwise mix with the command's, out of order.
    std::fflush(nullptr);
    char shell_name[] = "sh";
    char option[] = "-c";
    char* const argv[] = {shell_name, option, const_cast<char*>(line.c_str()), nullptr};
    const int spawned =
        ::posix_spawn(pid, kShell, actions.get(), attributes.get(), argv, environment.data());
    if (spawned != 0) {
        errno = spawned;
        return false;
    }
    return true;
}

int wait_for(pid_t pid) {
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == pid ? status : -1;
}

}  // namespace

bool shell_command::start(const std::string& line, const char* mode, bool own_group) {
    if (stream_) finish();
    if (line.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    const bool write = mode && mode[0] == 'w';
    try {
        // Close-on-exec: no command started later, from any thread, inherits the pipe.
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        fd_holder ours(write ? ends[1] : ends[0]);
        fd_holder theirs(write ? ends[0] : ends[1]);
        pid_t pid = -1;
        if (!spawn_shell(line, theirs.get(), write, &pid, own_group)) return false;
        theirs.reset(-1);
        stream_ = ::fdopen(ours.get(), write ? "w" : "r");
        if (!stream_) {
            const int error = errno;
            ours.reset(-1);
            wait_for(pid);
            errno = error;
            return false;
        }
        ours.release();
        pid_ = pid;
        return true;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
}

int run_command_line_detached(const std::string& line, std::string* output, bool* started) {
    if (output) output->clear();
    if (started) *started = false;
    if (line.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    try {
        // An unnamed file: nothing is left in /tmp, whatever the daemon does with it later.
        fd_holder file(::open(kDetachedOutputDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (!file) {
            std::string name = std::string(kDetachedOutputDir) + "/.rkoss_output.XXXXXX";
            file.reset(::mkostemp(name.data(), O_CLOEXEC));
            if (file) ::unlink(name.c_str());
        }
        // No room for the output (a full /tmp) does not keep the command from running.
        if (!file) file.reset(::open(kNullDevice, O_RDWR | O_CLOEXEC));
        if (!file) return -1;
        pid_t pid = -1;
        if (!spawn_shell(line, file.get(), false, &pid)) return -1;
        if (started) *started = true;
        const int status = wait_for(pid);
        if (output) {
            const int saved = errno;
            systables::file_bytes bytes;
            if (::lseek(file.get(), 0, SEEK_SET) == 0 &&
                systables::read_all(file.get(), &bytes) == 0)
                output->assign(bytes.data.get(), bytes.size);
            errno = saved;
        }
        return status;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
}

int getc_retrying(std::FILE* stream) {
    for (;;) {
        errno = 0;
        const int c = std::getc(stream);
        if (c != EOF || !std::ferror(stream) || errno != EINTR) return c;
        std::clearerr(stream);
    }
}

std::size_t fread_retrying(void* buffer, std::size_t size, std::FILE* stream) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        errno = 0;
        const std::size_t n = std::fread(bytes + done, 1, size - done, stream);
        done += n;
        if (done == size || !std::ferror(stream) || errno != EINTR) break;
        std::clearerr(stream);
    }
    return done;
}

bool shell_command::read_piece(std::string* piece, std::size_t max) {
    piece->clear();
    if (!stream_) return false;
    int c;
    while (piece->size() < max && (c = getc_retrying(stream_)) != EOF) {
        piece->push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !piece->empty();
}

void shell_command::drain() {
    if (!stream_) return;
    char buffer[4096];
    while (fread_retrying(buffer, sizeof buffer, stream_) > 0) {
    }
}

int shell_command::finish() {
    if (!stream_) {
        errno = EBADF;
        return -1;
    }
    std::FILE* stream = stream_;
    stream_ = nullptr;
    const pid_t pid = pid_;
    pid_ = -1;
    std::fclose(stream);
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == pid ? status : -1;
}

int run_command_line(const std::string& line, std::string* output) {
    if (output) output->clear();
    shell_command command;
    if (!command.start(line, "r")) return -1;
    try {
        char buffer[4096];
        std::size_t n;
        while ((n = fread_retrying(buffer, sizeof buffer, command.stream())) > 0)
            if (output) output->append(buffer, n);
    } catch (const std::bad_alloc&) {
        command.drain();
    }
    return command.finish();
}

int command_exit_status(int wait_status) {
    if (wait_status == -1) return -1;
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return wait_status;
}

}  // namespace rkoss
