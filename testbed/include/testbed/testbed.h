// Test helpers for code that runs inside the simulated OS server (testbed/run).
//
// Everything here acts on the sandbox the calling process runs in: the journal of command
// lines started through the shell, injected faults, small file systems, stale table locks,
// fixture files and the host table. Errors throw testbed::Error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testbed {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// True inside a sandbox started by testbed/run.
bool inside();

// ---- Journal -------------------------------------------------------------------------
// One command line that a program handed to the shell (popen, system), in start order.
struct Command {
    pid_t pid = 0;          // the shell's process id, as popen reported it
    pid_t parent = 0;       // the process that started it
    std::string line;       // the command line exactly as given to the shell
    bool finished = false;  // false while the command still runs
    int exit_code = -1;     // exit status when it exited normally
    int signal = 0;         // the signal that ended it, or 0

    // Exit status as a shell reports it: the exit code, or 128 + the signal.
    int status() const;
    // The command without the "(set -f ; ...) 2>&1" subshell that the library's command
    // runner wraps around every command; other lines come back unchanged.
    std::string unwrapped() const;
};

std::vector<Command> journal();
// Only the command lines (unwrapped), in order: the usual thing to compare with.
std::vector<std::string> journal_lines();
void clear_journal();

// ---- Faults --------------------------------------------------------------------------
struct Fault {
    // A program name looked up in PATH and the platform's directories (every match is
    // faulted, so "rm" covers /bin/rm and /usr/bin/rm), or an absolute path.
    std::string program;
    // Extended regular expression matched against the arguments joined by single blanks;
    // empty matches every call.
    std::string args;
    int status = 1;                   // exit status of a faulted call
    std::vector<std::string> output;  // lines printed by a faulted call
    bool to_stderr = false;           // print them on standard error instead of output
    int times = -1;                   // calls that fail before the program works again; -1 all
    int skip = 0;                     // matching calls that run the real program first
};

// Returns the fault's id. Calls that the fault does not match run the real program.
std::string add_fault(const Fault& fault);
void remove_fault(const std::string& id);
void clear_faults();
// Number of calls the fault has failed so far.
int fault_hits(const std::string& id);
// Stops every running process of the daemon program and makes every later start of it
// fail with the status and output given. Returns the fault's id.
std::string fail_daemon(const std::string& program, int status = 1,
                        const std::vector<std::string>& output = {});

// ---- File systems --------------------------------------------------------------------
// Puts a file system of the given capacity at path (created when missing), holding what
// path held before.
void limit_filesystem(const std::string& path, std::uint64_t capacity);
// Leaves only free_bytes (rounded up to a page) free in the file system at path, making a
// size-limited one there first when path has none from limit_filesystem.
void fill_filesystem(const std::string& path, std::uint64_t free_bytes = 0);
// Removes the file system again; what was written to it is gone, the old content is back.
void release_filesystem(const std::string& path);

// ---- Table locks ---------------------------------------------------------------------
// Leaves the lock directory of a table file ("/tmp/.<last component>.as_lock") as a
// process that ended while holding it would. Returns the lock directory's path.
std::string leave_stale_lock(const std::string& table_file);
void remove_lock(const std::string& table_file);

// ---- Fixture files -------------------------------------------------------------------
// Parent directories are created as needed.
void write_file(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string read_file(const std::string& path);
void make_dir(const std::string& path, mode_t mode = 0755);
void make_symlink(const std::string& target, const std::string& path);
bool exists(const std::string& path);
// Removes a file or a whole directory tree; a missing path is fine.
void remove_path(const std::string& path);

// A path of the machine as the sandbox shows it: the server's /tmp is its own, so a folder of
// the machine's /tmp that the run needs (the build tree of a clone under /tmp) is seen below
// /run/testbed/outside; any other path is unchanged. For paths a test was built with.
std::string machine_path(const std::string& path);

// Every regular file the sandbox wrote since it started, as seen inside: those in the upper
// layers of the root and of the machine's other disk file systems, and those in the server's
// own memory file systems (/tmp, /run outside the testbed's state, and the file systems the
// tests mounted). Never a file of the machine that another program wrote.
std::vector<std::string> changed_files();

// ---- Host table ----------------------------------------------------------------------
// Adds or replaces the host table line of a client host.
void set_host(const std::string& name, const std::string& address,
              const std::vector<std::string>& aliases = {});
void remove_host(const std::string& name);

// ---- Tree snapshots ------------------------------------------------------------------
// What a test compares to prove that nothing changed, or that only given things did.
struct TreeEntry {
    char kind = '?';  // f file, d directory, l link, p FIFO, s socket, c/b device
    mode_t mode = 0;  // permission bits with set-id and sticky bits
    uid_t uid = 0;
    gid_t gid = 0;
    std::uint64_t size = 0;  // files and links; 0 for everything else
    std::string checksum;    // of a regular file's content (64-bit FNV-1a, hex)
    std::string link;        // a link's target
    bool operator==(const TreeEntry&) const = default;
};
// Absolute path -> entry, for every entry at and below each root (links are not followed;
// a missing root adds nothing).
using Tree = std::map<std::string, TreeEntry>;
Tree tree_snapshot(const std::vector<std::string>& roots);
// One line per difference, in path order: "added PATH (ENTRY)", "removed PATH (ENTRY)",
// "changed PATH: ENTRY -> ENTRY"; empty when the trees are equal. Paths at or below one of
// the ignored paths are left out.
std::vector<std::string> tree_diff(const Tree& before, const Tree& after,
                                   const std::vector<std::string>& ignored = {});
// "f 0644 0:0 12 <checksum>", "l 0777 0:0 -> target", "d 0755 0:0".
std::string describe(const TreeEntry& entry);

// ---- Processes and commands ----------------------------------------------------------
struct Process {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';               // as /proc/PID/stat reports it; 'Z' for a defunct one
    std::string name;               // short command name
    std::vector<std::string> argv;  // argument list, program first
};
std::vector<Process> processes();
// Processes whose program path (or script path, for interpreted programs) ends in
// "/" + program, or whose argv[0] equals program.
std::vector<Process> find_processes(const std::string& program);

struct Result {
    int status = 0;      // exit status, 128 + signal when killed
    std::string output;  // standard output and error together
};
// Runs a shell command for the test itself: it is not recorded in the journal.
Result sh(const std::string& command);

}  // namespace testbed
