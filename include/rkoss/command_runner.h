// Running the platform's system commands with their output logged, and finding and starting
// the server's daemons.
#pragma once

#include <rkoss/api.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

namespace rkoss {

// Daemon states of check_daemon and check_rarpd.
inline constexpr int RK_DAEMON_RUNNING = 1;
inline constexpr int RK_DAEMON_NOT_RUNNING = 2;
inline constexpr int RK_DAEMON_TABLE_UNREADABLE = 3;  // the process table cannot be opened
inline constexpr int RK_DAEMON_DEFUNCT = 4;           // only defunct matching processes

// Output is read in pieces of at most this many characters; each piece counts as a line.
inline constexpr int RK_COMMAND_PIECE_MAX = 511;

// Runs the command line through the shell as "(set -f ; LINE) 2>&1" and waits for it. Every
// entry is logged under the caller's name, with the command line as first argument:
//   0      the command exited with status 0; its output is logged (11252) in verbose mode only;
//   11230  the shell cannot be started, or the line is null, holds a NUL byte or is longer
//          than the shell takes (logged with the reason);
//   11252  the command failed: its output is logged when it printed any, and when its status
//          cannot be collected the reason is logged first.
// The logged output starts with a newline; each line loses its leading blanks (not its tabs).
// When exit_status is given it receives the command's exit status (128 + the signal for a
// command ended by a signal), or -1 when the command did not run or its status is unknown.
// Every command the library runs, here or elsewhere, takes /dev/null as its standard input (a
// mend: a caller's input never reaches pkgadd or a tool that asks, and nothing waits for an
// answer), and finds the commands it names without a path in /usr/sbin, then /usr/bin, before
// the caller's PATH (mount, umount, installf answer as the platform's own). The rest of the
// environment is the caller's. A command starts with no signal blocked and every signal at its
// default action, and with descriptors 0, 1 and 2 only, whatever the calling process blocked,
// ignored or left open. Output is read on across a read interrupted by a signal (a handler
// installed without SA_RESTART), never taken for its end.
// When logged is given it tells whether this call logged anything (a failed command that
// printed nothing and whose status was collected logs nothing), the same in record stream mode.
RKOSS_API int do_systemcmd(rk_text command, rk_text caller, rk_log* log, int* exit_status = nullptr,
                           bool* logged = nullptr);

// Whether a process runs whose argument list contains "/" followed by the daemon's name (the
// program's file name). A live match wins and hands back its process id; otherwise the id of
// the last defunct match is handed back. Logs nothing.
RKOSS_API int check_daemon(rk_text daemon_name, int* process_id = nullptr);

// Whether an in.rarpd runs (short name exactly "in.rarpd") that serves all interfaces ("-a")
// or, with a filter, names the filter text in its arguments. Without a filter every in.rarpd
// counts, and so does a defunct one that kept no argument list to compare. Logs nothing.
RKOSS_API int check_rarpd(rk_text interface_filter);

// Starts a daemon: "PATH -a" for in.rarpd and rpld (the argument is not used then), otherwise
// "PATH ARGUMENT" or the path alone. 0 when the command succeeded, 1 otherwise; the command runs
// and is logged under "start_daemon" as do_systemcmd runs and logs it, except that its output
// goes to an unnamed file in /tmp instead of a pipe and only the starting command is waited
// for: a daemon that keeps its standard output open (or writes to it later) never holds the
// call. What the command printed until it ended is logged; later output of the daemon is not. A
// path or argument word that holds a shell special character ("~" and "#" included, anywhere in it)
// is logged as 11202 and nothing runs.
RKOSS_API int start_daemon(rk_text program_path, rk_text argument, rk_log* log);

}  // namespace rkoss
