// The one place where the library's shell command lines are built and handed to the shell.
//
// A command line is a fixed format of the library's own (program paths, options, redirections)
// filled with values. A value that comes from a caller must have passed a field validator or
// the shell check here before it is placed; the builder refuses any value that would change
// what the command does, and any line the shell cannot take whole.
#pragma once

#include <rkoss/log.h>
#include <rkoss/text.h>
#include <sys/types.h>

#include <concepts>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rkoss {

// Put around every command that do_systemcmd runs: a subshell without file-name expansion, its
// error output joined to its output.
inline constexpr const char* RK_COMMAND_WRAPPER = "(set -f ; %s) 2>&1";

// The longest command line handed to the shell. The shell receives the line as one argument,
// and the kernel takes no single argument longer than 32 pages with its ending NUL.
inline constexpr std::size_t RK_COMMAND_LINE_MAX = 131071;

// Text of the library's own that carries shell syntax (a pipe, a redirection, a quoted pattern,
// several words of a fixed option list); placed as it is. Never caller-supplied text.
struct shell_syntax {
    std::string_view text;
};

// One value for a command line format: a caller's value (checked when placed) or shell syntax.
class command_value {
  public:
    template <typename T>
    requires std::constructible_from<rk_text, const T&> command_value(const T& value)
    noexcept : text_(value) {}
    command_value(shell_syntax syntax) noexcept : text_(syntax.text), syntax_(true) {}

    const rk_text& text() const noexcept { return text_; }
    bool syntax() const noexcept { return syntax_; }

  private:
    rk_text text_;
    bool syntax_ = false;
};

// Whether a caller's value may stand in a command line as one word: not null, no NUL byte, no
// leading "-" (the command would read it as an option), and no character the shell treats specially
// (rk_has_shell_special, which also takes "~" and "#": at the start of a word the shell would
// expand a home directory or drop the rest as a comment).
bool shell_value_ok(rk_text value);

// The same check for the engines: a refused value is logged as 11202 with the value and the
// name of the setting, under the caller's name. 1 refused, 0 accepted.
int refuse_shell_value(rk_text value, rk_text name, rk_text caller, rk_log* log);

// Fills the format: each "%s" takes the next value, "%%" stands for a percent sign. Null when a
// plain value fails shell_value_ok or shell syntax holds a NUL byte, when the format and the
// values do not fit each other (errno EINVAL), or when the line would be longer than
// RK_COMMAND_LINE_MAX (errno E2BIG).
std::optional<std::string> build_command_line(std::string_view format,
                                              std::span<const command_value> values);

template <typename... Args>
std::optional<std::string> command_line(std::string_view format, const Args&... values) {
    if constexpr (sizeof...(Args) == 0) {
        return build_command_line(format, {});
    } else {
        const command_value list[] = {command_value(values)...};
        return build_command_line(format, list);
    }
}

// The search path every command runs with: the platform's administration commands in /usr/sbin
// answer before the like-named ones in /usr/bin, whatever the caller's PATH says. The caller's
// PATH follows, for programs found nowhere else.
inline constexpr const char* RK_COMMAND_SEARCH_PATH = "/usr/sbin:/usr/bin";

// A command started through the platform's shell ("/bin/sh -c LINE"); the destructor closes its
// stream and waits. The command's PATH starts with RK_COMMAND_SEARCH_PATH. Read from, its
// standard input is /dev/null, so a command that asks never takes the caller's input (nor
// waits for it); written to, its standard input is the stream. Its error output is the
// caller's, unless the line redirects it.
class shell_command {
  public:
    shell_command() = default;
    ~shell_command();
    shell_command(const shell_command&) = delete;
    shell_command& operator=(const shell_command&) = delete;

    // Starts the line for reading its output ("r") or writing its input ("w"). false, with
    // errno kept, when the shell cannot be started. With own_group the shell, and all it
    // starts, form a process group of their own whose id is pid().
    bool start(const std::string& line, const char* mode, bool own_group = false);
    std::FILE* stream() const noexcept { return stream_; }
    // The shell's process id (the command's, once the shell has exec'd it); -1 when not started.
    pid_t pid() const noexcept { return pid_; }
    // The next piece of output: one line with its newline, or the first max characters of a
    // longer one (the rest comes as the following pieces). false at the end of the output.
    bool read_piece(std::string* piece, std::size_t max);
    // Reads and drops the rest of the output.
    void drain();
    // Closes the stream and waits for the command: its wait status, or -1 (errno kept) when
    // the status cannot be collected.
    int finish();

  private:
    std::FILE* stream_ = nullptr;
    pid_t pid_ = -1;
};

// getc and fread on a pipe that take a read interrupted by a signal (a handler installed
// without SA_RESTART) for what it is and read on, instead of for the end of the output.
int getc_retrying(std::FILE* stream);
std::size_t fread_retrying(void* buffer, std::size_t size, std::FILE* stream);

// Runs the line through the shell, reading all it prints into output (when given). The wait
// status, or -1 (errno kept) when the shell cannot be started or the status not collected.
int run_command_line(const std::string& line, std::string* output);

// Runs the line through the shell with its output going to an unnamed file in /tmp, and waits
// for the shell alone: a daemon the line starts may keep that output open, and write on,
// without holding the caller. The shell's wait status (-1, errno kept, when it cannot be started
// or its status not collected); output gets what had been printed when the shell ended (nothing
// when /tmp has no room for the file: the command runs all the same).
// started tells the two failures apart: false when the shell never ran.
int run_command_line_detached(const std::string& line, std::string* output, bool* started);

// The exit status of a wait status as the shell reports it: 128 + the signal for a command
// ended by a signal; -1 stays -1.
int command_exit_status(int wait_status);

}  // namespace rkoss
