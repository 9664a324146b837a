// The subcommands of rkosscmd: one table, one handler per subcommand, and the command line of
// one call as the dispatcher read it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rkosscmd {

// Exit statuses of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the operation failed and logged why
inline constexpr int kExitUsage = 2;   // the command line was wrong; nothing ran

// One named option: "--name VALUE" or "--name=VALUE"; a flag when value is null.
struct option {
    const char* name;
    const char* value;
    const char* help;
};

struct subcommand;

// A call as the dispatcher read it: the subcommand, its positional arguments (for a subcommand
// that names clients, every host named, positionally or with --host, in order) and the options
// given (a flag maps to an empty text). The global options are in options too.
struct invocation {
    const subcommand* command = nullptr;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;

    bool has(const std::string& name) const { return options.count(name) != 0; }
    std::optional<std::string> value(const std::string& name) const;
    bool json() const { return has("--json"); }
    bool quiet() const { return has("--quiet"); }
};

struct subcommand {
    const char* noun;
    const char* verb;       // empty for a subcommand that is the noun alone
    const char* arguments;  // the positional arguments, "" when none
    int min_positional;
    int max_positional;  // -1: any number
    const char* summary;
    std::vector<option> options;
    int (*run)(const invocation& call);
    // The positional arguments are client host names, and --host NAME names one more.
    bool names_clients = false;
};

// Every subcommand, in the order --help lists them.
const std::vector<subcommand>& subcommands();

// The options every subcommand takes, before or after the noun.
const std::vector<option>& global_options();

// "client add", or "interface" for a noun alone.
std::string command_name(const subcommand& command);

// Says what is wrong and where to look, on standard error; with --json also one document with
// result and status "usage" on standard output. Returns kExitUsage.
int usage_error(const std::string& text, const subcommand* command = nullptr);

// Whether this call prints JSON (set by the dispatcher before anything else runs).
bool json_mode();

// The options every client subcommand takes: one per field of the client record.
const std::vector<option>& client_options();

int osservice_add(const invocation& call);
int osservice_add_bridge(const std::vector<std::string>& args);
int osservice_list(const invocation& call);
int osservice_delete(const invocation& call);
int interface_show(const invocation& call);
int client_list(const invocation& call);
int client_show(const invocation& call);
int client_add(const invocation& call);
int client_modify(const invocation& call);
int client_delete(const invocation& call);
int client_probe(const invocation& call);

}  // namespace rkosscmd
