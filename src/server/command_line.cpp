/*
 * Fills a format with checked values to make a shell command line, runs such lines through popen,
 * and turns the wait status into a plain exit number. build_command_line puts values in unquoted,
 * so its checks alone keep a value from being read as shell syntax. A shell_command goes from
 * start through reading to finish, with stream_ holding the open pipe in between. run_command_line
 * takes that whole path in one call. Refused lines are told through errno.
 */
#include "server/command_line.h"

#include <rkoss/message_codes.h>
#include <rkoss/validation.h>
#include <sys/wait.h>

#include <cerrno>
#include <new>

namespace rkoss {

// Null is refused, so an optional value must be left out before this check.
bool shell_value_ok(rk_text value) {
    if (value.is_null()) return false;
    // A NUL byte would end the line early, and with it every word after the value.
    if (value.view().find('\0') != std::string_view::npos) return false;
    return rk_has_shell_special(value) == 0;
}

int refuse_shell_value(rk_text value, rk_text name, rk_text caller, rk_log* log) {
    if (shell_value_ok(value)) return 0;
    rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, value, name);
    return 1;
}

// Values are used up in order: "%s -F %s" with "mount" and "nfs" gives "mount -F nfs", and "%%"
// gives one "%".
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
            // A "%" that ends the format becomes a NUL conversion, refused below like any other
            // unknown one.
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
            // Tested before the append, so an overlong value is never copied; the format's own
            // text is measured after the loop.
            if (line.size() + text.size() > RK_COMMAND_LINE_MAX) {
                errno = E2BIG;
                return std::nullopt;
            }
            line.append(text);
        }
        // Leftover values mean that format and call disagree.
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

bool shell_command::start(const std::string& line, const char* mode) {
    if (stream_) finish();
    if (line.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    const bool write = mode && mode[0] == 'w';
    // Buffered output of this process would otherwise mix with the command's, out of order.
    std::fflush(nullptr);
    // "e": the pipe is not inherited by commands started later from other threads' children.
    stream_ = ::popen(line.c_str(), write ? "we" : "re");
    return stream_ != nullptr;
}

// With max 4, "abcdef\n" comes as "abcd" and then "ef\n".
bool shell_command::read_piece(std::string* piece, std::size_t max) {
    piece->clear();
    if (!stream_) return false;
    int c;
    // The size test comes first, or a byte would be read and lost once the piece is full.
    while (piece->size() < max && (c = std::getc(stream_)) != EOF) {
        piece->push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !piece->empty();
}

void shell_command::drain() {
    if (!stream_) return;
    char buffer[4096];
    while (std::fread(buffer, 1, sizeof buffer, stream_) > 0) {
    }
}

int shell_command::finish() {
    if (!stream_) {
        errno = EBADF;
        return -1;
    }
    std::FILE* stream = stream_;
    // Cleared before pclose, so the destructor cannot close the stream again.
    stream_ = nullptr;
    return ::pclose(stream);
}

int run_command_line(const std::string& line, std::string* output) {
    if (output) output->clear();
    shell_command command;
    if (!command.start(line, "r")) return -1;
    try {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, command.stream())) > 0)
            if (output) output->append(buffer, n);
    } catch (const std::bad_alloc&) {
        // Without memory the rest is discarded, but the command still runs to its end and its
        // status is returned.
        command.drain();
    }
    return command.finish();
}

// Exit 3 gives 3; an end by signal 9 gives 137.
int command_exit_status(int wait_status) {
    if (wait_status == -1) return -1;
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return wait_status;
}

}  // namespace rkoss
