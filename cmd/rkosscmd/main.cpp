// rkosscmd: the administrator's command for the library's operations, and the OS service command
// that the library's add bridge starts as
// "rkosscmd osservice add HOST 'MEDIA' 'PLATFORM' 'LOCALES' 'CLUSTERS'", reading its log back as
// a record stream.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

namespace rkosscmd {

namespace {

constexpr option kJson = {"--json", nullptr,
                          "print one JSON document: the result, every message and the record"};

// The only ways a root password reaches the command.
constexpr const char* kPasswordHint =
    "the root password is never taken on the command line; use --password-file FILE or "
    "--password-prompt";

}  // namespace

const std::vector<option>& client_options() {
    static const std::vector<option> list = {
        {"--host", "NAME", "the client's host name (required)"},
        {"--address", "ADDRESS", "the client's IPv4 address"},
        {"--ether", "MAC", "the client's Ethernet address, e.g. 8:0:20:a:b:c"},
        {"--os", "SPEC", "the client's OS service as a platform spec, e.g. sparc.kel4u.Tembrel_10"},
        {"--file-server", "NAME", "the server that holds the client's areas"},
        {"--root", "[HOST:]PATH", "the client's root (default /export/root/HOST)"},
        {"--swap", "[HOST:]PATH", "the client's swap file (default /export/swap/HOST)"},
        {"--swap-size", "MB", "the swap file's size in megabytes (default 24)"},
        {"--dump", "[HOST:]PATH", "the client's dump file (default: dumps go to the swap file)"},
        {"--dump-size", "MB", "the dump file's size in megabytes (default 24)"},
        {"--timezone", "ZONE", "the client's time zone, e.g. Europe/Berlin"},
        {"--locale", "LOCALE", "the client's system locale"},
        {"--terminal", "TYPE", "the client's console terminal type"},
        {"--name-service", "NAME", "the client's name service (NIS, NIS+, DNS, LDAP or NONE)"},
        {"--name-server", "NAME", "the host name of the client's name server"},
        {"--name-server-address", "ADDRESS", "the address of the client's name server"},
        {"--domain", "NAME", "the client's name-service domain"},
        {"--netmask", "MASK", "the netmask of the client's network"},
        {"--security-policy", "POLICY", "the client's security policy"},
        {"--sysidcfg-file", "FILE", "the client's complete sysidcfg text, read from FILE"},
        {"--password-file", "FILE",
         "read the client's root password from the first line of FILE "
         "(\"-\": standard input)"},
        {"--password-prompt", nullptr,
         "ask for the client's root password on the terminal, without echo"},
        kJson,
    };
    return list;
}

namespace {

std::vector<option> with_client_options(std::vector<option> first) {
    std::vector<option> all = client_options();
    all.insert(all.end() - 1, first.begin(), first.end());
    return all;
}

}  // namespace

const std::vector<subcommand>& subcommands() {
    static const std::vector<subcommand> list = {
        {"osservice",
         "add",
         "",
         0,
         0,
         "install an OS service and its clone areas from an installation medium",
         {{"--media", "[HOST:]PATH", "the installation medium (default /cdrom/cdrom0/s0)"},
          {"--platform", "SPEC",
           "the platform spec to install, e.g. sparc.kel4u.Tembrel_10 "
           "(required)"},
          {"--locales", "LIST", "a comma list of locales to install"},
          {"--clusters", "LIST", "a comma list of metaclusters (default KELWCXall)"},
          kJson},
         osservice_add},
        {"osservice",
         "list",
         "",
         0,
         0,
         "list the installed OS services that serve diskless clients",
         {kJson},
         osservice_list},
        {"osservice",
         "delete",
         "",
         0,
         0,
         "delete an OS service and its clone areas, refused while a client uses it",
         {{"--platform", "SPEC",
           "the service to delete, e.g. sparc.all.Tembrel_10 for all its platforms (required)"},
          kJson},
         osservice_delete},
        {"interface",
         "",
         "",
         0,
         0,
         "print the server's host name on the network of a client",
         {{"--address", "ADDRESS", "the client's address"},
          {"--host", "NAME", "the client's host name"},
          {"--server", "NAME", "the server's name (default: this server's host name)"},
          kJson},
         interface_show},
        {"client", "add", "", 0, 0,
         "add a diskless client: root, swap, boot files, configuration, shares, boot services",
         with_client_options({{"--check", nullptr,
                               "run every check of the add and print its plan; change nothing"}}),
         client_add},
        {"client", "modify", "", 0, 0, "change a diskless client's time zone", client_options(),
         client_modify},
        {"client", "delete", "", 0, 0,
         "delete a diskless client: its shares, boot files, boot entry, swap, dump and root",
         client_options(), client_delete},
        {"client",
         "probe",
         "HOST",
         1,
         1,
         "tell whether a diskless client can boot from this server, changing nothing",
         {{"--os", "SPEC", "the OS service the client should boot (default: from its root)"},
          {"--root", "PATH", "the client's root (default /export/root/HOST)"},
          {"--timeout", "SECONDS", "how long to wait for the TFTP server's answer (default 2)"},
          kJson},
         client_probe},
    };
    return list;
}

std::string command_name(const subcommand& command) {
    std::string name = command.noun;
    if (*command.verb) name += std::string(" ") + command.verb;
    return name;
}

std::optional<std::string> invocation::value(const std::string& name) const {
    const auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
}

int usage_error(const std::string& text, const subcommand* command) {
    std::fprintf(stderr, "rkosscmd: %s\n", text.c_str());
    if (command)
        std::fprintf(stderr, "Run 'rkosscmd %s --help' for its options.\n",
                     command_name(*command).c_str());
    else
        std::fprintf(stderr, "Run 'rkosscmd --help' for the list of subcommands.\n");
    return kExitUsage;
}

namespace {

std::string synopsis(const subcommand& c) {
    std::string s = "rkosscmd " + command_name(c) + " [OPTIONS]";
    if (*c.arguments) s += std::string(" ") + c.arguments;
    return s;
}

void print_help(std::FILE* out) {
    std::fprintf(out,
                 "usage: rkosscmd NOUN [VERB] [OPTIONS] [ARGUMENTS]\n"
                 "       rkosscmd NOUN [VERB] --help\n\n"
                 "Subcommands:\n");
    for (const subcommand& c : subcommands())
        std::fprintf(out, "  %-18s %s\n", command_name(c).c_str(), c.summary);
    std::fprintf(out,
                 "\nEvery subcommand takes --json. The manual page rkosscmd(8) has the details.\n"
                 "Exit status: 0 success, 1 the operation failed (its messages say why), 2 "
                 "usage error (nothing ran).\n");
}

void print_command_help(const subcommand& c) {
    std::printf("usage: %s\n", synopsis(c).c_str());
    if (std::string_view(c.noun) == "osservice" && std::string_view(c.verb) == "add")
        std::printf("       rkosscmd osservice add HOST MEDIA PLATFORM LOCALES CLUSTERS\n");
    std::string summary = c.summary;
    if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(summary[0]));
    std::printf("\n%s.\n\nOptions:\n", summary.c_str());
    for (const option& o : c.options) {
        std::string left = o.name;
        if (o.value) left += std::string(" ") + o.value;
        std::printf("  %-30s %s\n", left.c_str(), o.help);
    }
    std::printf("  %-30s %s\n", "--help", "print this help");
    if (std::string_view(c.noun) == "osservice" && std::string_view(c.verb) == "add")
        std::printf(
            "\nWith five positional arguments (the server's host name, the medium, the platform\n"
            "spec, the locales and the metaclusters, each possibly empty) the add runs here with\n"
            "its log as a record stream on standard output, as the library's bridge reads it.\n");
}

bool is_help(std::string_view arg) {
    return arg == "--help" || arg == "-h";
}

// An option that would put the root password on the command line.
bool is_password_option(std::string_view name) {
    if (name == "--password-file" || name == "--password-prompt") return false;
    return name.find("passw") != std::string_view::npos || name == "--pw" || name == "-p";
}

int parse(const subcommand& c, const std::vector<std::string>& args, invocation* call) {
    call->command = &c;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            call->positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (is_password_option(name)) return usage_error(kPasswordHint, &c);
        const option* known = nullptr;
        for (const option& o : c.options)
            if (name == o.name) known = &o;
        if (!known) return usage_error("unknown option '" + name + "' for " + command_name(c), &c);
        if (call->options.count(name)) return usage_error("option " + name + " is given twice", &c);
        if (!known->value) {
            if (equals != std::string::npos)
                return usage_error("option " + name + " takes no value", &c);
            call->options[name] = "";
            continue;
        }
        if (equals != std::string::npos) {
            call->options[name] = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            call->options[name] = args[++i];
        } else {
            return usage_error(
                "option " + name + " needs a value (" + std::string(known->value) + ")", &c);
        }
    }
    const int n = static_cast<int>(call->positional.size());
    if (n < c.min_positional || n > c.max_positional) {
        if (n > c.max_positional)
            return usage_error("unexpected argument '" + call->positional[c.max_positional] +
                                   "' for " + command_name(c),
                               &c);
        return usage_error(command_name(c) + " needs " + c.arguments, &c);
    }
    return kExitOk;
}

}  // namespace

}  // namespace rkosscmd

int main(int argc, char** argv) {
    using namespace rkosscmd;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && is_help(args[0])) {
        print_help(stdout);
        return kExitOk;
    }
    if (args.empty()) return usage_error("a subcommand is missing");
    for (const subcommand& c : subcommands()) {
        if (args[0] != c.noun) continue;
        std::size_t used = 1;
        if (*c.verb) {
            if (args.size() < 2 || args[1] != c.verb) continue;
            used = 2;
        }
        const std::vector<std::string> rest(args.begin() + static_cast<long>(used), args.end());
        // The bridge's form: positional arguments only, the first of them the host name; none of
        // them is ever an option, so a locale list "--help" is a locale list here.
        if (c.run == osservice_add && !rest.empty() && !rest[0].empty() && rest[0][0] != '-')
            return osservice_add_bridge(rest);
        for (const std::string& a : rest) {
            if (a == "--") break;
            if (is_help(a)) {
                print_command_help(c);
                return kExitOk;
            }
        }
        invocation call;
        if (const int status = parse(c, rest, &call); status != kExitOk) return status;
        return c.run(call);
    }
    std::string wanted = args[0];
    bool noun_known = false;
    for (const subcommand& c : subcommands()) noun_known = noun_known || args[0] == c.noun;
    if (noun_known && args.size() >= 2) wanted += " " + args[1];
    if (noun_known && args.size() < 2) return usage_error("'" + wanted + "' needs a verb");
    return usage_error("unknown subcommand '" + wanted + "'");
}
