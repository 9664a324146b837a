/*
 * Reads a password from a file, from standard input or from the terminal, and reads whole files
 * named by an option. The file way goes through read_named_file and keeps the first line; the
 * terminal way opens /dev/tty, switches its echo off and asks once or twice. Problems are reported
 * through usage_error, whose status is returned, and the output is filled only on success.
 */
#include "password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace rkosscmd {

namespace {

// The terminal with echo switched off for as long as it lives.
class quiet_terminal {
  public:
    explicit quiet_terminal(int fd) : fd_(fd) {
        // ok_ stays false unless the new settings were applied, so the destructor restores only
        // what was really changed.
        if (::tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
        // Line mode leaves erasing characters to the terminal driver, so read_line sees the
        // corrected line.
        quiet.c_lflag |= ICANON;
        // TCSAFLUSH also discards input typed before the echo went off.
        ok_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~quiet_terminal() {
        if (ok_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    quiet_terminal(const quiet_terminal&) = delete;
    quiet_terminal& operator=(const quiet_terminal&) = delete;
    bool ok() const { return ok_; }

  private:
    int fd_;
    termios saved_{};
    bool ok_ = false;
};

// Owns the descriptor and closes it once, hence no copying; a negative one from a failed open is
// left alone.
class fd_holder {
  public:
    explicit fd_holder(int fd) : fd_(fd) {}
    ~fd_holder() {
        if (fd_ >= 0) ::close(fd_);
    }
    fd_holder(const fd_holder&) = delete;
    fd_holder& operator=(const fd_holder&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

void say(int fd, const std::string& text) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    (void)n;
}

// One line from the terminal, without its newline; false at end of input or on an error.
bool read_line(int fd, std::string* line) {
    line->clear();
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // If input ends after some characters, they still count as a line; only an empty rest
        // gives false.
        if (n <= 0) return !line->empty();
        if (c == '\n') return true;
        line->push_back(c);
    }
}

int ask(const std::string& host, bool confirm, std::optional<std::string>* out) {
    // Opening /dev/tty keeps the prompt working when standard input or output is redirected. The
    // holder comes before quiet_terminal, so the echo is restored before the descriptor is closed.
    fd_holder tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0)
        return usage_error("--password-prompt needs a terminal; use --password-file FILE");
    quiet_terminal quiet(tty.get());
    if (!quiet.ok())
        return usage_error("cannot switch off the terminal's echo; use --password-file FILE");
    std::string first, second;
    say(tty.get(), "Root password for " + host + ": ");
    const bool got = read_line(tty.get(), &first);
    // The Enter key is not echoed either, so the line break is written here.
    say(tty.get(), "\n");
    if (!got) return usage_error("no password was entered");
    if (confirm) {
        say(tty.get(), "Again: ");
        const bool again = read_line(tty.get(), &second);
        say(tty.get(), "\n");
        if (!again || second != first) return usage_error("the two passwords differ");
    }
    *out = std::move(first);
    return kExitOk;
}

}  // namespace

int read_named_file(const invocation& call, const std::string& option, std::string* out) {
    // The option must be present, because its value is dereferenced without a test.
    const std::string path = *call.value(option);
    std::ostringstream text;
    if (path == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return usage_error("cannot read " + path + " (" + option + "): " + std::strerror(errno),
                               call.command);
        text << in.rdbuf();
    }
    *out = text.str();
    return kExitOk;
}

int read_password(const invocation& call, const std::string& host, bool confirm,
                  std::optional<std::string>* out) {
    const bool from_file = call.has("--password-file");
    const bool from_terminal = call.has("--password-prompt");
    if (from_file && from_terminal)
        return usage_error("--password-file and --password-prompt exclude each other",
                           call.command);
    if (from_terminal) return ask(host, confirm, out);
    // Without either option the output stays untouched, which means that no password was given.
    if (!from_file) return kExitOk;
    std::string text;
    if (const int status = read_named_file(call, "--password-file", &text); status != kExitOk)
        return status;
    // Only the first line counts, without its line ending: "abc\r\ndef" is cut to "abc\r" and then
    // to "abc".
    const std::size_t end = text.find('\n');
    if (end != std::string::npos) text.erase(end);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    *out = std::move(text);
    return kExitOk;
}

}  // namespace rkosscmd
