// Command lines, the command runner and the daemon checks, on the machine itself: commands are
// small shell snippets, daemons are processes started here under made-up names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rkoss/command_runner.h>
#include <rkoss/context.h>
#include <rkoss/log_stream.h>
#include <rkoss/message_codes.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log_entries.h"
#include "platform/command_line.h"
#include "unit/table_test_files.h"

namespace rkoss {
namespace {

using test::exists;
using test::temp_dir;
using test::write_file;

using test::logged;
using test::Logged;

// The child's report goes out on this descriptor, which use_up_descriptors leaves open.
constexpr int kReportFd = 900;

// Runs the body in a child process (for changes of process-wide state such as resource limits
// or signal dispositions) and returns what it reports: empty when all went as expected.
std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    // What the body does to descriptors, limits and signals ends with the child. Failures counted
    // by test macros inside it would end there too, so the body has to return its findings as
    // text.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], kReportFd);
        // The report is sent through kReportFd because the body may have closed the pipe's
        // original descriptor, as use_up_descriptors does.
        const std::string report = body();
        if (!report.empty()) {
            [[maybe_unused]] ssize_t n = ::write(kReportFd, report.data(), report.size());
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its copy of the write end by now; otherwise the read loop would never
    // see the end of the pipe. Reading comes before waitpid, so a child whose report fills the
    // pipe cannot block while the parent waits for it.
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashes before writing leaves an empty report, which would pass as success
    // without this addition.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (child ended abnormally)";
    return report;
}

// Lets the process open no new descriptor.
void use_up_descriptors() {
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != kReportFd) ::close(fd);
    // The limit bounds the numbers given to new descriptors: with 3, just 0, 1 and 2 are allowed,
    // and those are normally taken. A descriptor that is already open, like kReportFd, goes on
    // working above the limit.
    struct rlimit limit {
        3, 3
    };
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// ---- Command lines ----------------------------------------------------------------------

TEST(CommandLine, FormatsAreFilledWithCheckedValues) {
    struct Case {
        const char* format;
        std::vector<command_value> values;
        std::optional<std::string> line;
        int error;
    };
    // The length is given because the constructor would otherwise stop at the NUL and hold just
    // "a".
    const std::string with_nul("a\0b", 3);
    // Formats know "%s" and "%%" and nothing else, and the number of values must match. A plain
    // value is refused when it holds blanks or shell characters, while shell_syntax lets quotes,
    // blanks and pipes through unchanged but still not a NUL. Numbers are turned into text, 16
    // into "16".
    const Case cases[] = {
        {"%s -F %s -o %s %s",
         {"/usr/sbin/share", "nfs", "rw=c1,root=c1", "/export/root/c1"},
         "/usr/sbin/share -F nfs -o rw=c1,root=c1 /export/root/c1",
         0},
        {"/bin/rm /%s%s",
         {"/tftpboot", "/xx"},
         "/bin/rm /"
         "/tftpboot/xx",
         0},
        {"%s -a %s", {"/usr/lib/nfs/nfsd", 16}, "/usr/lib/nfs/nfsd -a 16", 0},
        {"100%% %s", {"done"}, "100% done", 0},
        {"grep %s %s",
         {shell_syntax{"'^TZ' | sort"}, "/etc/default/init"},
         "grep '^TZ' | sort /etc/default/init",
         0},
        {"no values", {}, "no values", 0},
        // Values that would change what the command does.
        {"rm %s", {"/export/x;reboot"}, std::nullopt, EINVAL},
        {"rm %s", {"$(reboot)"}, std::nullopt, EINVAL},
        {"rm %s", {"two words"}, std::nullopt, EINVAL},
        {"rm %s", {"/export/*"}, std::nullopt, EINVAL},
        {"rm %s", {"~root/x"}, std::nullopt, EINVAL},
        {"rm %s", {"/export/a#b"}, std::nullopt, EINVAL},
        {"rm %s", {nullptr}, std::nullopt, EINVAL},
        {"rm %s", {with_nul}, std::nullopt, EINVAL},
        {"rm %s", {shell_syntax{with_nul}}, std::nullopt, EINVAL},
        // Formats that do not fit their values.
        {"rm %s %s", {"a"}, std::nullopt, EINVAL},
        {"rm %s", {"a", "b"}, std::nullopt, EINVAL},
        {"rm %d", {"a"}, std::nullopt, EINVAL},
        {"rm %", {}, std::nullopt, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        errno = 0;
        const std::optional<std::string> line = build_command_line(c.format, c.values);
        // errno is copied at once, since the test macros that follow may make calls that change
        // it. It is compared just for refused lines, because a successful call need not leave it
        // at any particular value.
        const int error = errno;
        EXPECT_EQ(line, c.line);
        if (!c.line) {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(CommandLine, LinesLongerThanTheShellTakesAreRefused) {
    // "ls " takes three characters, so this value brings the line to exactly RK_COMMAND_LINE_MAX,
    // which is still accepted. The "!" in the next format makes it one longer and gives E2BIG. The
    // limit is on the finished line, not on a single value.
    const std::string fits(RK_COMMAND_LINE_MAX - 3, 'a');
    EXPECT_EQ(command_line("ls %s", fits), "ls " + fits);
    errno = 0;
    const std::optional<std::string> over_by_one = command_line("ls %s!", fits);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(over_by_one, std::nullopt);
    errno = 0;
    const std::optional<std::string> twice = command_line("%s%s", fits, fits);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(twice, std::nullopt);
}

// An accepted value returns 0 and logs nothing; a refused one returns 1 and adds one entry with
// the value first and the setting's name second. A null value is refused too and is logged as an
// absent text, not as an empty one.
TEST(CommandLine, RefusedValuesAreLoggedWithTheSettingName) {
    rk_log log;
    EXPECT_EQ(refuse_shell_value("/export/root/c1", "pathname", "sharefs", &log), 0);
    EXPECT_EQ(refuse_shell_value("rw,anon=0 ;x", "options", "sharefs", &log), 1);
    EXPECT_EQ(refuse_shell_value(nullptr, "description", "sharefs", &log), 1);
    EXPECT_EQ(logged(log), (std::vector<Logged>{
                               {RK_MSG_VALUE_REFUSED, "sharefs", {"rw,anon=0 ;x", "options"}},
                               {RK_MSG_VALUE_REFUSED, "sharefs", {std::nullopt, "description"}},
                           }));
}

TEST(CommandLine, ExitStatusOfWaitStatus) {
    EXPECT_EQ(command_exit_status(run_command_line("exit 0", nullptr)), 0);
    EXPECT_EQ(command_exit_status(run_command_line("exit 9", nullptr)), 9);
    // run_command_line hands back the raw wait status and command_exit_status translates it. Death
    // by a signal becomes 128 plus the signal number, as shells report it: SIGTERM is 15, so 143.
    // A status of -1 stays -1.
    EXPECT_EQ(command_exit_status(run_command_line("kill -TERM $$", nullptr)), 128 + SIGTERM);
    EXPECT_EQ(command_exit_status(-1), -1);
    std::string output;
    // Only standard output is collected, so "two" is missing. The text is kept as printed, and no
    // newline is added after "three".
    EXPECT_EQ(run_command_line("echo one; echo two >&2; printf three", &output), 0);
    EXPECT_EQ(output, "one\nthree");
}

// ---- do_systemcmd -----------------------------------------------------------------------

class SystemCommand : public ::testing::Test {
  protected:
    // Verbose mode is set for the whole process; left on, it would make later tests log the output
    // of successful commands.
    void TearDown() override { rkoss_set_verbose(0); }
    int run(const std::string& command, int* exit_status = nullptr) {
        return do_systemcmd(command, "caller_name", &log, exit_status);
    }
    rk_log log;
};

TEST_F(SystemCommand, SuccessLogsItsOutputOnlyInVerboseMode) {
    for (int verbose : {0, 1}) {
        SCOPED_TRACE(verbose);
        rkoss_set_verbose(verbose);
        // Both rounds and both commands share the fixture's log, so it is emptied at the start of
        // each round.
        rk_log_init(&log);
        EXPECT_EQ(run("true"), 0);
        EXPECT_EQ(log.entries.size(), 0u) << "no output, nothing to log";
        // In verbose mode the entry carries RK_MSG_COMMAND_FAILED although the command succeeded,
        // so the code alone does not tell a failure; the return value does. The logged text starts
        // with a newline, and the blanks in front of "indented" are gone.
        EXPECT_EQ(run("echo '  indented'; echo plain"), 0);
        if (verbose)
            EXPECT_EQ(
                logged(log),
                (std::vector<Logged>{{RK_MSG_COMMAND_FAILED,
                                      "caller_name",
                                      {"echo '  indented'; echo plain", "\nindented\nplain\n"}}}));
        else
            EXPECT_EQ(log.entries.size(), 0u);
    }
}

TEST_F(SystemCommand, FailureLogsTheOutputAsTheCommandPrintedIt) {
    struct Case {
        const char* command;
        std::optional<std::string> output;  // logged text; null: nothing logged
        int exit_status;
    };
    const Case cases[] = {
        {"echo '  word'; exit 1", "\nword\n", 1},
        {"exit 3", std::nullopt, 3},
        // Tabs stay, only blanks go; error output joins standard output.
        {"printf '\\t  tab\\n' ; echo ' oops' >&2; exit 2", "\n\t  tab\noops\n", 2},
        // A last line without newline is taken as it is.
        {"printf '   last'; exit 4", "\nlast", 4},
        {"echo killed; kill -KILL $$", "\nkilled\n", 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        rk_log_init(&log);
        int exit_status = 0;
        // The return value is the message code whatever the command's own status was; that status
        // comes back through the pointer. A command that fails silently, like "exit 3", still
        // returns the code but leaves no entry. For SIGKILL, which is 9, the status is 137.
        EXPECT_EQ(run(c.command, &exit_status), RK_MSG_COMMAND_FAILED);
        EXPECT_EQ(exit_status, c.exit_status);
        std::vector<Logged> expected;
        if (c.output)
            expected.push_back({RK_MSG_COMMAND_FAILED, "caller_name", {c.command, c.output}});
        EXPECT_EQ(logged(log), expected);
    }
}

TEST_F(SystemCommand, LongLinesArriveInPiecesThatEachLoseTheirBlanks) {
    // The second piece of the long line starts with blanks of its own.
    const std::string first(RK_COMMAND_PIECE_MAX, 'x');
    const std::string command = "printf '%s   y\\n' " + first + "; exit 1";
    EXPECT_EQ(run(command), RK_MSG_COMMAND_FAILED);
    ASSERT_EQ(log.entries.size(), 1u);
    // The x's fill the first piece exactly, and the second is "   y" with its newline. Its blanks
    // go, and nothing is put between the pieces, so "y" follows the last "x" directly.
    EXPECT_EQ(log.entries.front().argv[1], "\n" + first + "y\n");
}

TEST_F(SystemCommand, RunsWithFileNameExpansionOff) {
    temp_dir dir;
    // With a file present the pattern would match and the shell would print its path; expansion
    // being off, the star comes through literally. In an empty directory both cases would look
    // alike.
    write_file(dir.path() + "/file", "");
    // The command succeeds, so its output reaches the log in verbose mode only.
    rkoss_set_verbose(1);
    EXPECT_EQ(run("echo " + dir.path() + "/*"), 0);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries.front().argv[1], "\n" + dir.path() + "/*\n");
}

TEST_F(SystemCommand, LinesTheShellCannotTakeRunNothing) {
    temp_dir dir;
    const std::string marker = dir.path() + "/ran";
    // The line begins with a complete touch command, so running even a shortened version of it
    // would create the marker.
    const std::string too_long = "touch " + marker + "; : " + std::string(RK_COMMAND_LINE_MAX, 'a');
    // Handed over as a C string, this line would end at the NUL and the touch in front of it would
    // run. It has to be refused as a whole, and the log entry still carries the full text with the
    // NUL in it.
    const std::string with_nul = "touch " + marker + std::string(1, '\0') + "; rm -rf /x";
    int exit_status = 0;
    EXPECT_EQ(do_systemcmd(too_long, "c", &log, &exit_status), RK_MSG_COMMAND_START_FAILED);
    // Nothing ran, so there is no exit status; the 0 stored before the call must be replaced by
    // -1, or it would read as success.
    EXPECT_EQ(exit_status, -1);
    EXPECT_EQ(do_systemcmd(with_nul, "c", &log), RK_MSG_COMMAND_START_FAILED);
    EXPECT_EQ(do_systemcmd(nullptr, "c", &log), RK_MSG_COMMAND_START_FAILED);
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{
                  {RK_MSG_COMMAND_START_FAILED, "c", {too_long, "Argument list too long"}},
                  {RK_MSG_COMMAND_START_FAILED, "c", {with_nul, "Invalid argument"}},
                  {RK_MSG_COMMAND_START_FAILED, "c", {std::nullopt, "Invalid argument"}},
              }));
}

TEST_F(SystemCommand, ShellThatCannotStartIsReported) {
    EXPECT_EQ(
        in_child([] {
            // Starting a command needs new descriptors to collect its output, so with none to be
            // had the start itself fails. "Too many open files" is the system's text for that
            // error.
            use_up_descriptors();
            rk_log log;
            const int result = do_systemcmd("echo hi", "caller_name", &log);
            const std::vector<Logged> expected{
                {RK_MSG_COMMAND_START_FAILED, "caller_name", {"echo hi", "Too many open files"}}};
            if (result != RK_MSG_COMMAND_START_FAILED) return "result " + std::to_string(result);
            // The returns of a lambda without a declared type must agree, and the first one is a
            // std::string, so the literal is converted explicitly.
            if (logged(log) != expected) return std::string("unexpected log");
            return std::string();
        }),
        "");
}

TEST_F(SystemCommand, StatusThatCannotBeCollectedIsReportedBeforeTheOutput) {
    // With child status reports switched off the system keeps no status to collect.
    EXPECT_EQ(in_child([] {
                  ::signal(SIGCHLD, SIG_IGN);
                  rk_log log;
                  // The shell does run and prints "hi", but waiting for it fails with "No child
                  // processes". That counts as a failure, so the output is logged even though
                  // verbose mode is off, as a second entry after the error.
                  const int result = do_systemcmd("echo hi", "caller_name", &log);
                  const std::vector<Logged> expected{
                      {RK_MSG_COMMAND_FAILED, "caller_name", {"echo hi", "No child processes"}},
                      {RK_MSG_COMMAND_FAILED, "caller_name", {"echo hi", "\nhi\n"}}};
                  if (result != RK_MSG_COMMAND_FAILED) return "result " + std::to_string(result);
                  if (logged(log) != expected) return std::string("unexpected log");
                  return std::string();
              }),
              "");
}

// A command never reads the caller's standard input: a caller whose input holds an answer (or
// a terminal that would wait for one) gives the command nothing, and a command that asks gets
// the end of its input at once.
TEST_F(SystemCommand, CommandsReadNothingFromTheCallersInput) {
    EXPECT_EQ(
        in_child([] {
            int fds[2];
            if (::pipe(fds) != 0) return std::string("no pipe");
            const std::string answer = "yes\n";
            // Four bytes fit in the pipe's buffer, so the write returns without a reader. The
            // write end is closed next, so whoever reads standard input gets the answer and then
            // the end.
            if (::write(fds[1], answer.data(), answer.size()) != 4) return std::string("write");
            ::close(fds[1]);
            ::dup2(fds[0], STDIN_FILENO);
            ::close(fds[0]);
            rkoss_set_verbose(1);
            rk_log log;
            std::string report;
            // At the end of input "read" fails and the echo runs, so the whole line succeeds. Had
            // it read the caller's pipe, it would have found "yes" and printed nothing.
            if (do_systemcmd("read reply || echo no answer", "caller_name", &log) != 0)
                report += "command failed; ";
            const std::vector<Logged> expected{{RK_MSG_COMMAND_FAILED,
                                                "caller_name",
                                                {"read reply || echo no answer", "\nno answer\n"}}};
            if (logged(log) != expected) report += "the command read the caller's input; ";
            std::string input;
            // "$$" is the shell's own process id, so this shows where the shell's standard input
            // really points: to /dev/null, and not to a closed descriptor.
            run_command_line("readlink /proc/$$/fd/0", &input);
            if (input != "/dev/null\n") report += "standard input " + input;
            // The answer is still there for the caller.
            char buffer[8] = {};
            if (::read(STDIN_FILENO, buffer, sizeof buffer) != 4) report += "answer gone";
            return report;
        }),
        "");
}

// A signal handler installed without SA_RESTART interrupts the reads of a command's output (and
// of a child's record stream); the reads go on, so nothing the command prints later is lost.
TEST_F(SystemCommand, InterruptedReadsOfTheOutputReadOn) {
    EXPECT_EQ(
        in_child([] {
            struct sigaction action {};
            // The handler does nothing, but it has to be a real function: an ignored signal would
            // not interrupt a read.
            action.sa_handler = [](int) {};
            action.sa_flags = 0;
            ::sigaction(SIGALRM, &action, nullptr);
            // First shot and interval are both 1000 microseconds. Over a sleep of 0.2 seconds that
            // makes up to some 200 signals, so the reads that wait for output are interrupted
            // before the first byte arrives.
            const itimerval every_millisecond{{0, 1000}, {0, 1000}};
            ::setitimer(ITIMER_REAL, &every_millisecond, nullptr);
            std::string report;
            rk_log log;
            const char* late = "sleep 0.2; echo late; exit 1";
            int exit_status = 0;
            if (do_systemcmd(late, "caller_name", &log, &exit_status) != RK_MSG_COMMAND_FAILED ||
                exit_status != 1)
                report += "do_systemcmd status " + std::to_string(exit_status) + "; ";
            if (logged(log) !=
                std::vector<Logged>{{RK_MSG_COMMAND_FAILED, "caller_name", {late, "\nlate\n"}}})
                report += "do_systemcmd lost the output; ";
            std::string output;
            run_command_line("sleep 0.2; printf late", &output);
            if (output != "late") report += "run_command_line read '" + output + "'; ";
            rk_log records;
            // printf repeats its format for each argument, so the fields 11433, c, 1 and second go
            // out with a NUL after each, and a further NUL and a newline end the record. The entry
            // has the code, the caller and the one text "second"; the 1 does not appear among its
            // texts.
            const int rc = rkoss_exec(
                "sh -c \"sleep 0.2; printf '%s\\000' 11433 c 1 second; printf '\\000\\n'\"",
                &records);
            if (rc != 0 || logged(records) != std::vector<Logged>{{11433, "c", {"second"}}})
                report += "rkoss_exec " + std::to_string(rc) + " with " +
                          std::to_string(records.entries.size()) + " entries";
            // A timer value of all zeros disarms the timer, so no more signals arrive while the
            // report is sent.
            const itimerval off{};
            ::setitimer(ITIMER_REAL, &off, nullptr);
            return report;
        }),
        "");
}

// A command starts as from a fresh process: the caller's blocked and ignored signals and its
// descriptors without close-on-exec stay with the caller.
TEST_F(SystemCommand, CommandsStartWithDefaultSignalsAndOnlyTheStandardDescriptors) {
    EXPECT_EQ(in_child([] {
                  // The signal mask and ignored signals both survive exec, unlike handlers, so a
                  // command would inherit them unless the runner puts them back first.
                  sigset_t blocked;
                  ::sigemptyset(&blocked);
                  ::sigaddset(&blocked, SIGTERM);
                  ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
                  ::signal(SIGINT, SIG_IGN);
                  ::signal(SIGPIPE, SIG_IGN);
                  // Neither open nor dup2 sets close-on-exec here, so descriptor 50 and the one it
                  // was copied from would show up in the command if the runner did not close them.
                  const int stray = ::open("/dev/null", O_RDONLY);
                  if (stray < 0 || ::dup2(stray, 50) != 50) return std::string("no descriptor");
                  std::string report, output;
                  // The standard signals 1 to 31 of a program the command runs (sed reading
                  // its own status); the C library keeps its own signals above them.
                  for (const char* field : {"SigBlk", "SigIgn"}) {
                      run_command_line(
                          std::string("sed -n 's/^") + field + ":\t//p' /proc/self/status",
                          &output);
                      // The status file gives the masks in hexadecimal, with signal n at bit n-1.
                      // SIGTERM, 15, would show as 0x4000 in SigBlk and SIGINT, 2, as 0x2 in
                      // SigIgn. The constant keeps the lowest 31 bits, which are signals 1 to 31.
                      if ((std::stoull(output, nullptr, 16) & 0x7fffffffULL) != 0)
                          report += std::string(field) + " " + output;
                  }
                  // The shell's own descriptors while it waits for ls.
                  run_command_line("ls /proc/$$/fd; :", &output);
                  // The ":" after ls keeps the shell from replacing itself with ls, so the listing
                  // shows the waiting shell. The string still held the last mask, so the call must
                  // replace its contents and not append to them.
                  if (output != "0\n1\n2\n") report += "descriptors: " + output;
                  return report;
              }),
              "");
}

// Commands named without a path find the platform's administration commands in /usr/sbin
// before those of /usr/bin, whatever the caller's PATH; the caller's PATH still follows.
TEST_F(SystemCommand, SearchPathStartsWithTheAdministrationCommands) {
    EXPECT_EQ(in_child([] {
                  std::string report;
                  std::string path;
                  ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
                  run_command_line("printf %s \"$PATH\"", &path);
                  // The two system directories are put in front and the caller's value follows
                  // unchanged, so /usr/bin and /bin are not filtered out and /usr/bin appears
                  // twice.
                  if (path != "/usr/sbin:/usr/bin:/usr/local/bin:/usr/bin:/bin")
                      report += "with PATH: " + path + "; ";
                  ::unsetenv("PATH");
                  run_command_line("printf %s \"$PATH\"", &path);
                  // Without a caller's PATH there must be no colon at the end: an empty entry in
                  // PATH stands for the current directory.
                  if (path != "/usr/sbin:/usr/bin") report += "without PATH: " + path + "; ";
                  // The rest of the environment is the caller's.
                  ::setenv("RKOSS_TEST_VARIABLE", "kept", 1);
                  std::string variable;
                  run_command_line("printf %s \"$RKOSS_TEST_VARIABLE\"", &variable);
                  if (variable != "kept") report += "variable: " + variable;
                  return report;
              }),
              "");
}

// ---- Daemon checks ----------------------------------------------------------------------

// A process started here for the checks to find; ended and collected when the test is done.
class child_process {
  public:
    // A live process with the given argument list (the program is sleep).
    static child_process live(const std::vector<std::string>& argv) {
        child_process c;
        c.pid_ = ::fork();
        if (c.pid_ == 0) {
            // execv wants pointers to non-const char and a null at the end. The first string is
            // simply what the process shows as its name in the argument list, so sleep can pose as
            // a daemon, while "60" is the time it sleeps.
            std::vector<char*> list;
            for (const std::string& a : argv) list.push_back(const_cast<char*>(a.c_str()));
            list.push_back(nullptr);
            ::execv("/bin/sleep", list.data());
            ::_exit(127);
        }
        // The check reads the argument list, which is empty for a moment after exec: wait
        // for the list itself, not for the program's name.
        std::string expected;
        // /proc shows the argument list with a NUL after each argument, so {"/usr/sbin/d", "60"}
        // reads as "/usr/sbin/d", NUL, "60", NUL.
        for (const std::string& a : argv) expected += a + '\0';
        c.wait_for("cmdline",
                   [&expected](const std::string& cmdline) { return cmdline == expected; });
        return c;
    }
    // A defunct process whose short name is the given one.
    static child_process defunct(const std::string& name) {
        child_process c;
        c.pid_ = ::fork();
        if (c.pid_ == 0) {
            ::prctl(PR_SET_NAME, name.c_str());
            ::_exit(0);
        }
        // The child has ended but is not waited for, so it stays in the process table as defunct
        // until the destructor collects it. In the stat line the state follows the name in
        // parentheses; the search is for the last ")" because a name may contain one itself.
        c.wait_for("stat", [](const std::string& stat) {
            const std::size_t close = stat.rfind(')');
            return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
        });
        return c;
    }
    // The source gives up its process id, so its destructor does not kill and collect a process
    // that now belongs to the new object. The tests that emplace a child into an optional depend
    // on this.
    child_process(child_process&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    ~child_process() {
        // The check covers moved-from objects and a failed fork, both of which hold -1. kill would
        // take -1 to mean every process the caller may signal, and 0 its own process group.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    int pid() const { return pid_; }

  private:
    child_process() = default;
    // Polls up to 5000 times, 2 milliseconds apart, so for about 10 seconds. Running out records a
    // failure but does not stop the test, and it is also how a failed fork or exec shows up.
    void wait_for(const std::string& file,
                  const std::function<bool(const std::string&)>& ready) const {
        const std::string path = "/proc/" + std::to_string(pid_) + "/" + file;
        for (int i = 0; i < 5000; ++i) {
            if (ready(test::read_file(path))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << path << " never reached the state the test needs";
    }
    pid_t pid_ = -1;
};

// Names no other process of the machine carries.
std::string unique(const std::string& stem) {
    // With process id 4321, for example, "rkd" becomes "rkd4321".
    return stem + std::to_string(::getpid());
}

// The name has to follow a slash in the argument list and may stop short of the end. In
// "/opt/rk/sbin/rkd4321-x" both "rkd4321" and "sbin/rkd4321" are found, but "kd4321-x" is not,
// because an "r" stands before it. An empty or null name finds nothing.
TEST(DaemonCheck, NameIsMatchedAfterASlashOfTheArguments) {
    const std::string name = unique("rkd");
    const child_process by_path = child_process::live({"/opt/rk/sbin/" + name + "-x", "60"});
    const child_process bare = child_process::live({name + "b", "60"});

    struct Case {
        std::string name;
        int state;
        int pid;
    };
    const Case cases[] = {
        {name + "-x", RK_DAEMON_RUNNING, by_path.pid()},
        {name, RK_DAEMON_RUNNING, by_path.pid()},  // the start of a longer program name
        {"sbin/" + name, RK_DAEMON_RUNNING, by_path.pid()},
        {name.substr(1) + "-x", RK_DAEMON_NOT_RUNNING, -1},
        {name + "b", RK_DAEMON_NOT_RUNNING, -1},  // the bare name stands without a slash
        {"", RK_DAEMON_NOT_RUNNING, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pid starts at -1, and the rows that find nothing expect that value after the call,
        // so a process id must not appear for a daemon that is not running.
        int pid = -1;
        EXPECT_EQ(check_daemon(c.name, &pid), c.state);
        EXPECT_EQ(pid, c.pid);
        EXPECT_EQ(check_daemon(c.name), c.state);
    }
    EXPECT_EQ(check_daemon(nullptr), RK_DAEMON_NOT_RUNNING);
}

TEST(DaemonCheck, DefunctProcessIsKnownByItsShortName) {
    const std::string name = unique("rkz");
    const child_process zombie = child_process::defunct(name);
    int pid = -1;
    EXPECT_EQ(check_daemon(name, &pid), RK_DAEMON_DEFUNCT);
    EXPECT_EQ(pid, zombie.pid());
    // The start of the short name is enough, "rkz" for "rkz4321", but a name that lacks the first
    // letter does not match. No slash is needed, unlike for a live process.
    EXPECT_EQ(check_daemon(name.substr(0, 3), &pid), RK_DAEMON_DEFUNCT);
    EXPECT_EQ(check_daemon(name.substr(1)), RK_DAEMON_NOT_RUNNING);
}

TEST(DaemonCheck, LiveProcessWinsOverDefunctOnesInEitherOrder) {
    const std::string name = unique("rkl");
    for (bool defunct_first : {true, false}) {
        SCOPED_TRACE(defunct_first);
        // Process ids rise with the start, so the table lists the earlier one first.
        std::optional<child_process> first, second;
        // Both children carry the same name, one as its short name and one in its path. A check
        // that stopped at the first match would report the defunct one in the first round, so both
        // orders are tried.
        if (defunct_first) {
            first.emplace(child_process::defunct(name));
            second.emplace(child_process::live({"/usr/sbin/" + name, "60"}));
        } else {
            first.emplace(child_process::live({"/usr/sbin/" + name, "60"}));
            second.emplace(child_process::defunct(name));
        }
        const int live_pid = defunct_first ? second->pid() : first->pid();
        int pid = -1;
        EXPECT_EQ(check_daemon(name, &pid), RK_DAEMON_RUNNING);
        EXPECT_EQ(pid, live_pid);
    }
}

TEST(DaemonCheck, UnreadableProcessTableIsItsOwnState) {
    // With no descriptor to be had, the process table cannot be opened. That must come back as a
    // state of its own, because "not running" would claim something the check could not find out.
    // check_rarpd has to pass the same state on.
    EXPECT_EQ(in_child([] {
                  use_up_descriptors();
                  if (check_daemon("init") != RK_DAEMON_TABLE_UNREADABLE) return "check_daemon";
                  if (check_rarpd(nullptr) != RK_DAEMON_TABLE_UNREADABLE) return "check_rarpd";
                  return "";
              }),
              "");
}

// ---- start_daemon -----------------------------------------------------------------------

// A program that prints its arguments and fails, so that the runner logs what it was given.
std::string echoing_program(const temp_dir& dir, const std::string& name) {
    const std::string path = dir.path() + "/" + name;
    // Mode 0755 makes the script executable. Its exit status of 1 matters because the output of a
    // successful command is logged in verbose mode only.
    write_file(path, "#!/bin/sh\necho \"$0\" \"$@\"\nexit 1\n", 0755);
    return path;
}

TEST(StartDaemon, RarpdAndRpldServeEveryInterface) {
    temp_dir dir;
    struct Case {
        std::string program;
        const char* argument;
        std::string started_with;
    };
    // in.rarpd and rpld are started with "-a" whatever argument was passed: "net0 0" is replaced,
    // and a null does not leave the option out. Other daemons get their argument as given, and a
    // null one leaves the bare path.
    const Case cases[] = {
        {echoing_program(dir, "in.rarpd"), "net0 0", " -a"},
        {echoing_program(dir, "rpld"), nullptr, " -a"},
        {echoing_program(dir, "nfsd"), "-a 16", " -a 16"},
        {echoing_program(dir, "mountd"), nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        rk_log log;
        EXPECT_EQ(start_daemon(c.program, c.argument, &log), 1);
        // The script prints its own path and arguments, so its output repeats the command line,
        // and one text serves for both parts of the expected entry.
        const std::string command = c.program + c.started_with;
        EXPECT_EQ(logged(log),
                  (std::vector<Logged>{
                      {RK_MSG_COMMAND_FAILED, "start_daemon", {command, "\n" + command + "\n"}}}));
    }
}

// A daemon that keeps the starting command's output open (here a background loop that waits
// for the test) never holds the call; what the command printed before it ended is logged.
TEST(StartDaemon, DaemonKeepingTheOutputOpenDoesNotHoldTheCall) {
    temp_dir dir;
    const std::string program = dir.path() + "/in.slowd";
    // The script leaves a background loop that inherits its output and then exits with 1 itself.
    // The loop looks for "go" up to 500 times with 0.02 seconds between, about 10 seconds, and
    // writes "gave-up" if the file has not come. In either case "ended" is written last.
    write_file(program,
               "#!/bin/sh\n"
               "( i=0; while [ ! -e " +
                   dir.path() +
                   "/go ] && [ $i -lt 500 ]; do sleep 0.02; "
                   "i=$((i+1)); done; [ -e " +
                   dir.path() + "/go ] || : > " + dir.path() + "/gave-up; : > " + dir.path() +
                   "/ended ) &\n"
                   "echo '  started'\nexit 1\n",
               0755);
    rk_log log;
    EXPECT_EQ(start_daemon(program, nullptr, &log), 1);
    // "go" does not exist yet, so a call that waited for the output to close would return only
    // after the loop had given up and left this file.
    EXPECT_FALSE(exists(dir.path() + "/gave-up")) << "the call waited for the daemon";
    write_file(dir.path() + "/go", "");
    EXPECT_EQ(
        logged(log),
        (std::vector<Logged>{{RK_MSG_COMMAND_FAILED, "start_daemon", {program, "\nstarted\n"}}}));
    // Waits up to 1000 times 10 milliseconds for the loop to finish, so it is done with the
    // directory before the test leaves it.
    for (int i = 0; i < 1000 && !exists(dir.path() + "/ended"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(StartDaemon, SucceedsWithTheCommand) {
    rk_log log;
    // The result is plain 0 or 1, not the message code that do_systemcmd returns. An argument made
    // of two words is allowed, as the blank in "-a 16" shows.
    EXPECT_EQ(start_daemon("/bin/true", "-a 16", &log), 0);
    EXPECT_EQ(start_daemon("/bin/false", nullptr, &log), 1);
    EXPECT_EQ(log.entries.size(), 0u) << "a silent failure logs nothing";
}

TEST(StartDaemon, ValuesWithShellSyntaxRunNothing) {
    temp_dir dir;
    const std::string marker = dir.path() + "/ran";
    struct Case {
        std::string path;
        std::optional<std::string> argument;
        const char* refused;  // the value's name in the message
    };
    // The argument may contain blanks but not a tab, and "#" is refused even inside a word, as in
    // "16#". An empty path is refused, while a missing argument is acceptable: in the rows without
    // one, it is the path that gets refused.
    const Case cases[] = {
        {"/bin/true;touch " + marker, std::nullopt, "path"},
        {"/bin/true", "-a $(touch " + marker + ")", "argument"},
        {"/bin/true", "-a\t16", "argument"},
        {"", std::nullopt, "path"},
        {"~root/daemon", std::nullopt, "path"},
        {"/usr/sbin/#daemon", std::nullopt, "path"},
        {"/bin/true", "~root", "argument"},
        {"/bin/true", "-a #16", "argument"},
        {"/bin/true", "-a 16#", "argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        rk_log log;
        EXPECT_EQ(start_daemon(c.path, c.argument, &log), 1);
        // The entry shows the offending value itself, so the expected text is taken from the path
        // or the argument, depending on which one the row says is refused.
        const std::optional<std::string> value =
            std::string(c.refused) == "path" ? std::optional<std::string>(c.path) : c.argument;
        EXPECT_EQ(
            logged(log),
            (std::vector<Logged>{{RK_MSG_VALUE_REFUSED, "start_daemon", {value, c.refused}}}));
    }
    // Neither the command after ";" nor the one inside "$( )" has run: the values are refused
    // before a shell sees them.
    EXPECT_FALSE(exists(marker));
}

}  // namespace
}  // namespace rkoss
