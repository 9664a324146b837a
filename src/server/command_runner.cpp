#include <rkoss/command_runner.h>
#include <rkoss/context.h>
#include <rkoss/message_codes.h>
#include <rkoss/validation.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/command_line.h"
#include "platform/proc_table.h"

namespace rkoss {

namespace {

// Program names that start_daemon always starts for every interface.
constexpr std::string_view kRarpdName = "in.rarpd";
constexpr std::string_view kRpldName = "rpld";
constexpr const char* kAllInterfaces = "-a";

std::string error_text(int error) {
    return std::generic_category().message(error);
}

int start_failed(rk_text command, rk_text caller, rk_log* log, int error, bool* logged = nullptr) {
    if (logged) *logged = true;
    rk_log_fmtf(log, RK_MSG_COMMAND_START_FAILED, caller, command, error_text(error));
    return RK_MSG_COMMAND_START_FAILED;
}

// Reads the command's output the way it is logged: a newline first, then every piece without
// its leading blanks. Null when the command printed nothing.
std::optional<std::string> collect_output(shell_command& command) {
    std::optional<std::string> output;
    std::string piece;
    while (command.read_piece(&piece, RK_COMMAND_PIECE_MAX)) {
        if (!output) output.emplace("\n");
        std::size_t start = piece.find_first_not_of(' ');
        if (start == std::string::npos) start = piece.size();
        output->append(piece, start, std::string::npos);
    }
    return output;
}

// The same for output already read whole.
std::optional<std::string> shaped_output(std::string_view raw) {
    std::optional<std::string> output;
    while (!raw.empty()) {
        std::size_t length = std::min(raw.size(), static_cast<std::size_t>(RK_COMMAND_PIECE_MAX));
        const std::size_t newline = raw.substr(0, length).find('\n');
        if (newline != std::string_view::npos) length = newline + 1;
        std::string_view piece = raw.substr(0, length);
        raw.remove_prefix(length);
        if (!output) output.emplace("\n");
        const std::size_t start = piece.find_first_not_of(' ');
        if (start != std::string_view::npos) output->append(piece.substr(start));
    }
    return output;
}

// Logs what a finished command left to say, as do_systemcmd documents it.
int report_command(int status, const std::optional<std::string>& output, rk_text command,
                   rk_text caller, rk_log* log, int* exit_status, bool* logged = nullptr) {
    if (logged) *logged = status == -1 || (output && (status != 0 || rkoss_verbose()));
    if (status == -1) {
        const int error = errno;
        rk_log_fmtf(log, RK_MSG_COMMAND_FAILED, caller, command, error_text(error));
        if (output) rk_log_fmtf(log, RK_MSG_COMMAND_FAILED, caller, command, output);
        return RK_MSG_COMMAND_FAILED;
    }
    if (exit_status) *exit_status = command_exit_status(status);
    if (status == 0) {
        if (output && rkoss_verbose())
            rk_log_fmtf(log, RK_MSG_COMMAND_FAILED, caller, command, output);
        return 0;
    }
    if (output) rk_log_fmtf(log, RK_MSG_COMMAND_FAILED, caller, command, output);
    return RK_MSG_COMMAND_FAILED;
}

// A daemon's start: the starting command is waited for, its output logged as do_systemcmd logs
// it, but the daemon it leaves running may keep that output open without holding the caller.
int start_detached(const std::string& command, rk_text caller, rk_log* log) {
    const std::optional<std::string> line =
        command_line(RK_COMMAND_WRAPPER, shell_syntax{command});
    if (!line) return start_failed(command, caller, log, errno);
    std::string raw;
    bool started = false;
    const int status = run_command_line_detached(*line, &raw, &started);
    if (!started) return start_failed(command, caller, log, errno);
    return report_command(status, shaped_output(raw), command, caller, log, nullptr);
}

// The process's argument list as the daemon name is looked for in it. A process that kept no
// list shows its short name, which stands for its program's file name.
bool arguments_contain(const platform::process_info& p, std::string_view pattern) {
    if (p.args.find(pattern) != std::string::npos) return true;
    // The short name stands as if a "/" came before it: the pattern may match at its start.
    return p.args_from_name && p.args.starts_with(pattern.substr(1));
}

}  // namespace

int do_systemcmd(rk_text command, rk_text caller, rk_log* log, int* exit_status, bool* logged) {
    if (exit_status) *exit_status = -1;
    if (logged) *logged = false;
    try {
        if (command.is_null()) return start_failed(command, caller, log, EINVAL, logged);
        const std::optional<std::string> line =
            command_line(RK_COMMAND_WRAPPER, shell_syntax{command.view()});
        if (!line) return start_failed(command, caller, log, errno, logged);

        shell_command run;
        if (!run.start(*line, "r")) return start_failed(command, caller, log, errno, logged);
        std::optional<std::string> output;
        try {
            output = collect_output(run);
        } catch (const std::bad_alloc&) {
            run.drain();
            run.finish();
            if (logged) *logged = true;
            rk_log_fmtf(log, RK_MSG_COMMAND_FAILED, caller, command, error_text(ENOMEM));
            return RK_MSG_COMMAND_FAILED;
        }
        const int status = run.finish();
        return report_command(status, output, command, caller, log, exit_status, logged);
    } catch (const std::bad_alloc&) {
        return start_failed(command, caller, log, ENOMEM, logged);
    }
}

int check_daemon(rk_text daemon_name, int* process_id) {
    // An empty name would match every program path.
    if (daemon_name.view().empty()) return RK_DAEMON_NOT_RUNNING;
    try {
        std::string pattern(1, '/');
        pattern.append(daemon_name.view());
        platform::process_table table;
        if (!table.open()) return RK_DAEMON_TABLE_UNREADABLE;
        bool defunct = false;
        platform::process_info p;
        while (table.next(&p)) {
            if (!arguments_contain(p, pattern)) continue;
            if (process_id) *process_id = static_cast<int>(p.pid);
            if (!p.defunct) return RK_DAEMON_RUNNING;
            defunct = true;
        }
        return defunct ? RK_DAEMON_DEFUNCT : RK_DAEMON_NOT_RUNNING;
    } catch (const std::bad_alloc&) {
        return RK_DAEMON_TABLE_UNREADABLE;
    }
}

int check_rarpd(rk_text interface_filter) {
    try {
        platform::process_table table;
        if (!table.open()) return RK_DAEMON_TABLE_UNREADABLE;
        const std::optional<std::string_view> filter = interface_filter.get();
        bool defunct = false;
        platform::process_info p;
        while (table.next(&p)) {
            if (p.name != kRarpdName) continue;
            // A daemon that kept no argument list, or a caller that names no interface, cannot
            // be told apart by interface: every in.rarpd counts then.
            const bool serves = p.args_from_name || !filter ||
                                p.args.find(kAllInterfaces) != std::string::npos ||
                                p.args.find(*filter) != std::string::npos;
            if (!serves) continue;
            if (!p.defunct) return RK_DAEMON_RUNNING;
            defunct = true;
        }
        return defunct ? RK_DAEMON_DEFUNCT : RK_DAEMON_NOT_RUNNING;
    } catch (const std::bad_alloc&) {
        return RK_DAEMON_TABLE_UNREADABLE;
    }
}

int start_daemon(rk_text program_path, rk_text argument, rk_log* log) {
    static constexpr const char* caller = "start_daemon";
    try {
        const std::string_view path = program_path.view();
        if (path.empty()) {
            rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, program_path, "path");
            return 1;
        }
        if (refuse_shell_value(program_path, "path", caller, log)) return 1;
        std::optional<std::string> line;
        if (path.find(kRarpdName) != std::string_view::npos ||
            path.find(kRpldName) != std::string_view::npos) {
            line = command_line("%s %s", program_path, shell_syntax{kAllInterfaces});
        } else if (!argument.is_null()) {
            // The argument is a list of words ("-a 16"), options of the daemon by design: each
            // word must be free of shell characters.
            const std::string_view words = argument.view();
            for (std::size_t start = 0; start <= words.size();) {
                std::size_t blank = words.find(' ', start);
                if (blank == std::string_view::npos) blank = words.size();
                const std::string_view word = words.substr(start, blank - start);
                if (word.find('\0') != std::string_view::npos || rk_has_shell_special(word) != 0) {
                    rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, argument, "argument");
                    return 1;
                }
                start = blank + 1;
            }
            line = command_line("%s %s", program_path, shell_syntax{words});
        } else {
            line = command_line("%s", program_path);
        }
        if (!line) {
            start_failed(program_path, caller, log, errno);
            return 1;
        }
        return start_detached(*line, caller, log) == 0 ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

}  // namespace rkoss
