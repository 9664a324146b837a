// rkosscmd: the administrator's command for the library's operations, and the OS service command
// that the library's add bridge starts as
// "rkosscmd osservice add HOST 'MEDIA' 'PLATFORM' 'LOCALES' 'CLUSTERS'", reading its log back as
// a record stream.
//
// The administrator's grammar is that of git and kubectl: "rkosscmd [GLOBAL] NOUN [VERB]
// [OPTIONS] [ARGUMENTS]" with the global options anywhere, help at every level, the objects
// named positionally, and one JSON document per call.
#include <dlfcn.h>
#include <rkoss/context.h>
#include <rkoss/validation.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

namespace rkosscmd {

namespace {

// The only ways a root password reaches the command.
constexpr const char* kPasswordHint =
    "the root password is never taken on the command line; use --password-file FILE or "
    "--password-prompt";

bool g_json = false;

constexpr option kHostSynonym = {"--host", "NAME",
                                 "the client's host name (the same as naming it positionally)"};
constexpr option kYes = {"--yes", nullptr, "do not ask for confirmation"};

}  // namespace

bool json_mode() {
    return g_json;
}

const std::vector<option>& global_options() {
    static const std::vector<option> list = {
        {"--json", nullptr,
         "print one JSON document: the result, every message and the record (see rkosscmd(8))"},
        {"--quiet", nullptr, "print only warnings, errors and the result; no progress"},
        {"--help", nullptr, "print this help"},
    };
    return list;
}

const std::vector<option>& client_options() {
    static const std::vector<option> list = {
        {"--host", "NAME", "the client's host name (or name it positionally)"},
        {"--address", "ADDRESS", "the client's IPv4 address, e.g. 10.0.0.17"},
        {"--ether", "MAC", "the client's Ethernet address, e.g. 8:0:20:1:2:3"},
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
        {"--name-service", "NAME", "the client's name service: NIS, NIS+ or NONE, in any case"},
        {"--name-server", "NAME", "the host name of the client's name server"},
        {"--name-server-address", "ADDRESS", "the address of the client's name server"},
        {"--domain", "NAME", "the client's name-service domain"},
        {"--netmask", "MASK", "the netmask of the client's network, e.g. 255.255.255.0"},
        {"--security-policy", "POLICY", "the client's security policy"},
        {"--sysidcfg-file", "FILE", "the client's complete sysidcfg text, read from FILE"},
        {"--password-file", "FILE",
         "read the client's root password from the first line of FILE "
         "(\"-\": standard input)"},
        {"--password-prompt", nullptr,
         "ask for the client's root password on the terminal, without echo"},
    };
    return list;
}

namespace {

std::vector<option> with_client_options(std::vector<option> more) {
    std::vector<option> all = client_options();
    all.insert(all.end(), more.begin(), more.end());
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
           "(required unless --list)"},
          {"--locales", "LIST", "a comma list of locales to install"},
          {"--clusters", "LIST", "a comma list of metaclusters (default KELWCXall)"},
          {"--list", nullptr,
           "list what the medium offers (services, platforms, locales, metaclusters); "
           "install nothing"}},
         osservice_add},
        {"osservice",
         "list",
         "",
         0,
         0,
         "list the installed OS services that serve diskless clients, and their clients",
         {},
         osservice_list},
        {"osservice",
         "delete",
         "[SPEC]",
         0,
         1,
         "delete an OS service and its clone areas, refused while a client uses it",
         {{"--platform", "SPEC",
           "the service to delete, e.g. sparc.all.Tembrel_10 for all its platforms (or name it "
           "positionally)"},
          kYes},
         osservice_delete},
        {"interface",
         "",
         "",
         0,
         0,
         "print the server's host name on the network of a client",
         {{"--address", "ADDRESS", "the client's address"},
          {"--host", "NAME", "the client's host name"},
          {"--server", "NAME", "the server's name (default: this server's host name)"}},
         interface_show},
        {"client",
         "list",
         "",
         0,
         0,
         "list the diskless clients this server serves, one row each",
         {},
         client_list},
        {"client",
         "show",
         "HOST",
         1,
         1,
         "show everything about one diskless client: tables, areas, shares, boot links, settings",
         {kHostSynonym},
         client_show,
         true},
        {"client", "add", "[HOST]", 1, 1,
         "add a diskless client: root, swap, boot files, configuration, shares, boot services",
         with_client_options({{"--check", nullptr,
                               "run every check of the add and print its plan; change nothing"}}),
         client_add, true},
        {"client",
         "modify",
         "HOST...",
         1,
         -1,
         "change the time zone of diskless clients",
         {kHostSynonym,
          {"--timezone", "ZONE", "the new time zone, e.g. Europe/Berlin (required)"},
          {"--root", "PATH", "the client's root (default /export/root/HOST; one client only)"}},
         client_modify,
         true},
        {"client",
         "delete",
         "HOST...",
         1,
         -1,
         "delete diskless clients: shares, boot files, boot entry, swap, dump and root",
         {kHostSynonym,
          {"--root", "[HOST:]PATH",
           "the client's root (default /export/root/HOST; one client only)"},
          {"--swap", "[HOST:]PATH",
           "the client's swap file (default /export/swap/HOST; one client only)"},
          {"--dump", "[HOST:]PATH",
           "the client's own dump file, when it has one (one client only)"},
          kYes},
         client_delete,
         true},
        {"client",
         "probe",
         "HOST...",
         1,
         -1,
         "tell whether diskless clients can boot from this server, changing nothing",
         {kHostSynonym,
          {"--os", "SPEC", "the OS service the clients should boot (default: from each root)"},
          {"--root", "PATH", "the client's root (default /export/root/HOST; one client only)"},
          {"--timeout", "SECONDS",
           "how long to wait for each of three TFTP attempts and for each boot parameter "
           "answer, 1 to 60 (default 2)"}},
         client_probe,
         true},
    };
    return list;
}

std::string command_name(const subcommand& command) {
    std::string name = command.noun;
    // Tests the first character, so a noun alone needs an empty verb text; a null pointer would be
    // dereferenced.
    if (*command.verb) name += std::string(" ") + command.verb;
    return name;
}

// Keeps two cases apart: nullopt when the option was not given, and an empty text for a flag or
// for "--name=".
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
    if (g_json) {
        const nlohmann::json doc = {
            {"command", command ? nlohmann::json(command_name(*command)) : nlohmann::json(nullptr)},
            {"result", "usage"},
            // Nothing ran, so there is no status of an operation: the word says so, and the
            // exit status is kExitUsage.
            {"status", "usage"},
            {"error", text},
            {"messages", nlohmann::json::array()}};
        std::printf("%s\n",
                    doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    return kExitUsage;
}

namespace {

bool is_help(std::string_view arg) {
    return arg == "--help" || arg == "-h";
}

const option* find_global(std::string_view name) {
    if (name == "-h") name = "--help";
    if (name == "-q") name = "--quiet";
    for (const option& o : global_options())
        if (name == o.name) return &o;
    return nullptr;
}

std::vector<const subcommand*> verbs_of(std::string_view noun) {
    std::vector<const subcommand*> out;
    for (const subcommand& c : subcommands())
        if (noun == c.noun) out.push_back(&c);
    return out;
}

std::string synopsis(const subcommand& c) {
    // For client probe this gives "rkosscmd client probe [OPTIONS] HOST".
    std::string s = "rkosscmd " + command_name(c) + " [OPTIONS]";
    if (*c.arguments) s += std::string(" ") + c.arguments;
    return s;
}

void print_options(const std::vector<option>& options) {
    for (const option& o : options) {
        std::string left = o.name;
        if (o.value) left += std::string(" ") + o.value;
        std::printf("  %-30s %s\n", left.c_str(), o.help);
    }
}

void print_help() {
    std::printf(
        "usage: rkosscmd [--json] [--quiet] NOUN [VERB] [OPTIONS] [ARGUMENTS]\n"
        "       rkosscmd help [NOUN [VERB]]\n"
        "       rkosscmd NOUN [VERB] --help\n"
        "       rkosscmd --version\n\n"
        "Subcommands:\n");
    for (const subcommand& c : subcommands())
        std::printf("  %-18s %s\n", command_name(c).c_str(), c.summary);
    std::printf("\nGlobal options (before or after the subcommand):\n");
    print_options(global_options());
    std::printf("  %-30s %s\n", "--version", "print the command's and the library's version");
    std::printf(
        "\nThe manual page rkosscmd(8) has the details.\n"
        "Exit status: 0 success, 1 the operation failed (its messages say why), 2 "
        "usage error (nothing ran).\n");
}

void print_noun_help(std::string_view noun) {
    const std::vector<const subcommand*> verbs = verbs_of(noun);
    std::printf("usage: rkosscmd %s VERB [OPTIONS] [ARGUMENTS]\n\nVerbs:\n",
                std::string(noun).c_str());
    for (const subcommand* c : verbs) std::printf("  %-10s %s\n", c->verb, c->summary);
    std::printf("\nRun 'rkosscmd %s VERB --help' for the options of one.\n",
                std::string(noun).c_str());
}

void print_command_help(const subcommand& c) {
    std::printf("usage: %s\n", synopsis(c).c_str());
    if (std::string_view(c.noun) == "osservice" && std::string_view(c.verb) == "add")
        std::printf("       rkosscmd osservice add HOST MEDIA PLATFORM LOCALES CLUSTERS\n");
    std::string summary = c.summary;
    if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(summary[0]));
    std::printf("\n%s.\n\nOptions:\n", summary.c_str());
    print_options(c.options);
    std::printf("\nGlobal options:\n");
    print_options(global_options());
    if (c.names_clients && c.max_positional != 1)
        std::printf(
            "\nSeveral clients may be named; each is reported on its own line (and in the JSON\n"
            "document's clients), and the exit status is that of the worst.\n");
    if (std::string_view(c.noun) == "osservice" && std::string_view(c.verb) == "add")
        std::printf(
            "\nWith five positional arguments (the server's host name, the medium, the platform\n"
            "spec, the locales and the metaclusters, each possibly empty) the add runs here with\n"
            "its log as a record stream on standard output, as the library's bridge reads it.\n");
}

void print_version() {
    // The library file this process loaded, found by one of its symbols.
    Dl_info info{};
    std::string loaded = "unknown";
    if (::dladdr(reinterpret_cast<void*>(&rkoss::rk_mgmt_context_init), &info) != 0 &&
        info.dli_fname)
        loaded = info.dli_fname;
    std::printf("rkosscmd %s\nlibrkoss %s (soname %s, loaded from %s)\n", RKOSS_VERSION,
                RKOSS_VERSION, RKOSS_SONAME, loaded.c_str());
}

// An option that would put the root password on the command line.
bool is_password_option(std::string_view name) {
    // These two must be let through first, since both contain "passw" and the next test would
    // refuse them.
    if (name == "--password-file" || name == "--password-prompt") return false;
    // The substring catches spellings such as --password, --passwd and --root-passwd; the two
    // short names are compared whole.
    return name.find("passw") != std::string_view::npos || name == "--pw" || name == "-p";
}

// Whether a word can be an option's value: a value never begins with "-" (a command would take
// it for an option), except "-" alone, which names standard input.
bool can_be_value(const std::string& word) {
    return word == "-" || word.empty() || word[0] != '-';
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
        if (!known) known = find_global(name);
        if (!known && std::string_view(c.verb) == "modify")
            for (const option& o : client_options())
                if (name == o.name)
                    return usage_error("client modify changes only the time zone; option " + name +
                                           " is not taken (delete and add the client to change it)",
                                       &c);
        if (!known) return usage_error("unknown option '" + name + "' for " + command_name(c), &c);
        const std::string key = known->name;
        if (call->options.count(key)) {
            // A global option said twice says the same thing.
            if (find_global(name) && !known->value) continue;
            return usage_error("option " + key + " is given twice", &c);
        }
        if (!known->value) {
            if (equals != std::string::npos)
                return usage_error("option " + key + " takes no value", &c);
            call->options[key] = "";
            continue;
        }
        const std::string expected = " (" + std::string(known->value) + ")";
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size() && can_be_value(args[i + 1])) {
            value = args[++i];
        } else if (i + 1 < args.size()) {
            return usage_error("option " + key + " needs a value" + expected +
                                   ", not the option '" + args[i + 1] + "'",
                               &c);
        } else {
            return usage_error("option " + key + " needs a value" + expected, &c);
        }
        if (!can_be_value(value))
            return usage_error("option " + key + " needs a value" + expected + ", not '" + value +
                                   "': a value never begins with '-'",
                               &c);
        call->options[key] = value;
    }
    if (c.names_clients) {
        // --host names one more client, before those named positionally.
        if (auto host = call->value("--host"))
            call->positional.insert(call->positional.begin(), *host);
        for (std::size_t i = 0; i < call->positional.size(); ++i) {
            const std::string& host = call->positional[i];
            if (host.empty() || !rkoss::rk_sysid_valid_hostname(host) ||
                rkoss::rk_has_shell_special(host))
                return usage_error("'" + host + "' is not a host name", &c);
            for (std::size_t j = 0; j < i; ++j)
                if (call->positional[j] == call->positional[i])
                    return usage_error("client " + call->positional[i] + " is named twice", &c);
        }
    }
    if (call->has("--help")) return kExitOk;
    const int n = static_cast<int>(call->positional.size());
    if (c.max_positional >= 0 && n > c.max_positional) {
        return usage_error("unexpected argument '" + call->positional[c.max_positional] + "' for " +
                               command_name(c),
                           &c);
    }
    if (n < c.min_positional) {
        if (c.names_clients && std::string_view(c.verb) != "probe")
            return usage_error(command_name(c) + " needs --host NAME or HOST", &c);
        return usage_error(command_name(c) + " needs " + c.arguments, &c);
    }
    return kExitOk;
}

// "help [NOUN [VERB]]".
int help_command(const std::vector<std::string>& words) {
    if (words.empty()) {
        print_help();
        return kExitOk;
    }
    if (verbs_of(words[0]).empty())
        return usage_error("no help for '" + words[0] + "': unknown subcommand");
    const std::vector<const subcommand*> verbs = verbs_of(words[0]);
    if (words.size() == 1) {
        if (verbs.size() == 1 && !*verbs[0]->verb)
            print_command_help(*verbs[0]);
        else
            print_noun_help(words[0]);
        return kExitOk;
    }
    for (const subcommand* c : verbs)
        if (words[1] == c->verb && words.size() == 2) {
            print_command_help(*c);
            return kExitOk;
        }
    return usage_error("no help for '" + words[0] + " " + words[1] + "': unknown subcommand");
}

}  // namespace

}  // namespace rkosscmd

int main(int argc, char** argv) {
    using namespace rkosscmd;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The bridge's form: positional arguments only, the first of them the host name.
    if (args.size() > 2 && args[0] == "osservice" && args[1] == "add" && !args[2].empty() &&
        args[2][0] != '-')
        return osservice_add_bridge(std::vector<std::string>(args.begin() + 2, args.end()));

    // --json anywhere before "--" makes every outcome, a usage error too, a JSON document; no
    // value can be "--json", since values never begin with "-".
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "--json") g_json = true;
    }
    // Global options before the noun.
    std::vector<std::string> leading;
    std::size_t at = 0;
    for (; at < args.size() && args[at].size() > 1 && args[at][0] == '-' && args[at] != "--";
         ++at) {
        if (args[at] == "--version") {
            print_version();
            return kExitOk;
        }
        const option* global = find_global(args[at]);
        if (!global) {
            if (is_password_option(args[at])) return usage_error(kPasswordHint);
            return usage_error("unknown option '" + args[at] +
                               "' before the subcommand; a subcommand's options follow it");
        }
        leading.push_back(global->name);
    }
    auto leading_has = [&](const char* name) {
        for (const std::string& l : leading)
            if (l == name) return true;
        return false;
    };
    if (at == args.size()) {
        if (leading_has("--help")) {
            print_help();
            return kExitOk;
        }
        return usage_error("a subcommand is missing");
    }
    const std::string noun = args[at++];
    if (noun == "help") {
        std::vector<std::string> words;
        for (; at < args.size(); ++at)
            if (!find_global(args[at])) words.push_back(args[at]);
        return help_command(words);
    }
    const std::vector<const subcommand*> verbs = verbs_of(noun);
    if (verbs.empty()) return usage_error("unknown subcommand '" + noun + "'");
    const subcommand* chosen = nullptr;
    if (verbs.size() == 1 && !*verbs[0]->verb) {
        chosen = verbs[0];
    } else {
        // Global options may stand between the noun and the verb too.
        while (at < args.size() && find_global(args[at]))
            leading.push_back(find_global(args[at++])->name);
        if (at == args.size() || args[at].empty() || args[at][0] == '-') {
            if (leading_has("--help") || (at < args.size() && is_help(args[at]))) {
                print_noun_help(noun);
                return kExitOk;
            }
            return usage_error("'" + noun + "' needs a verb");
        }
        for (const subcommand* c : verbs)
            if (args[at] == c->verb) chosen = c;
        if (!chosen) return usage_error("unknown subcommand '" + noun + " " + args[at] + "'");
        ++at;
    }
    std::vector<std::string> rest(leading.begin(), leading.end());
    rest.insert(rest.end(), args.begin() + static_cast<long>(at), args.end());
    invocation call;
    if (const int status = parse(*chosen, rest, &call); status != kExitOk) return status;
    if (call.has("--help")) {
        print_command_help(*chosen);
        return kExitOk;
    }
    return chosen->run(call);
}
