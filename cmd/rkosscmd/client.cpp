// rkosscmd client add, client modify: the provider's client wrappers on a request read from
// named options.
#include "client.h"

#include <rkoss/client.h>
#include <rkoss/client_add.h>
#include <rkoss/frame.h>
#include <rkoss/oss.h>
#include <rkoss/sysid.h>
#include <rkoss/validation.h>
#include <rkoss/wrappers.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "context_holder.h"
#include "messages.h"
#include "output.h"
#include "password.h"
#include "progress.h"
#include "served_clients.h"

namespace rkosscmd {

namespace {

using text_field = std::optional<std::string> rkoss::rk_diskless_client::*;

// One row ties an option to a member of the record and to its JSON key. read_client_request and
// client_json both walk the table, so a new row extends the reading and the output together.
struct text_option {
    const char* option;
    text_field field;
    const char* json_name;
};

// The options that are one text field of the record each.
constexpr text_option kTextOptions[] = {
    {"--host", &rkoss::rk_diskless_client::hostName, "hostName"},
    {"--address", &rkoss::rk_diskless_client::ipAddress, "ipAddress"},
    {"--ether", &rkoss::rk_diskless_client::ethernetAddress, "ethernetAddress"},
    {"--os", &rkoss::rk_diskless_client::os, "os"},
    {"--file-server", &rkoss::rk_diskless_client::fileServer, "fileServer"},
    {"--root", &rkoss::rk_diskless_client::root, "root"},
    {"--swap", &rkoss::rk_diskless_client::swap, "swap"},
    {"--dump", &rkoss::rk_diskless_client::dump, "dump"},
    {"--timezone", &rkoss::rk_diskless_client::timeZone, "timeZone"},
    {"--locale", &rkoss::rk_diskless_client::locale, "locale"},
    {"--terminal", &rkoss::rk_diskless_client::terminal, "terminal"},
    {"--name-service", &rkoss::rk_diskless_client::nameService, "nameService"},
    {"--name-server", &rkoss::rk_diskless_client::nameServer, "nameServer"},
    {"--name-server-address", &rkoss::rk_diskless_client::nameServerIpAddress,
     "nameServerIpAddress"},
    {"--domain", &rkoss::rk_diskless_client::domain, "domain"},
    {"--netmask", &rkoss::rk_diskless_client::netmask, "netmask"},
    {"--security-policy", &rkoss::rk_diskless_client::securityPolicy, "securityPolicy"},
};

// Leaves *out alone when the option is absent, so the record keeps its default. The whole text
// must be a number that fits an int: "512" is taken, while "512M" stops before the end and is a
// usage error, as are an empty text and an overflowing number.
int read_size(const invocation& call, const char* option, int* out) {
    const std::optional<std::string> text = call.value(option);
    if (!text) return kExitOk;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, *out);
    if (text->empty() || ec != std::errc() || ptr != end)
        return usage_error(
            std::string(option) + " needs a whole number of megabytes, not '" + *text + "'",
            call.command);
    return kExitOk;
}

// What a run with --check collects: each check that ran with its result, in order, and the plan as
// the library returns it.
struct check_run {
    std::vector<std::pair<rkoss::rk_add_step_info, int>> checks;
    std::vector<rkoss::rk_add_step_info> plan;
};

// The checks are gathered by the observer as each one ends, while the plan is filled in by the
// library. The observer refers to locals, which is fine because it is used only during this call.
int run_add_checks(rkoss::rk_diskless_client* client, rkoss::rk_mgmt_context* context,
                   check_run* run) {
    rkoss::rk_add_observer observer;
    observer.after = [&](const rkoss::rk_add_step_info& info, int result) {
        run->checks.emplace_back(info, result);
    };
    return rkoss::rkossdcadd_check_jni(client, context, &observer, &run->plan);
}

// Any value other than the first two is shown as a check.
const char* action_name(rkoss::rk_add_action action) {
    switch (action) {
        case rkoss::rk_add_action::filesystem:
            return "filesystem";
        case rkoss::rk_add_action::command:
            return "command";
        default:
            return "check";
    }
}

// The three space fields appear only for a step that has a space path, so a reader of the document
// must not expect them in each step.
nlohmann::json step_json(const rkoss::rk_add_step_info& s) {
    nlohmann::json j = {{"index", s.index}, {"name", s.name},     {"action", action_name(s.action)},
                        {"makes", s.makes}, {"undone", s.undone}, {"applies", s.applies}};
    if (!s.space_path.empty()) {
        j["spacePath"] = s.space_path;
        j["needKbytes"] = s.need_kbytes;
        j["freeKbytes"] = s.free_kbytes;
    }
    return j;
}

void print_checks_and_plan(const check_run& run) {
    std::printf("Checks:\n");
    for (const auto& [info, result] : run.checks) {
        std::printf("  %-6s %s", result == 0 ? "ok" : "FAILED", info.name.c_str());
        if (!info.space_path.empty())
            std::printf(": %s needs %llu KB, %llu KB free", info.space_path.c_str(),
                        static_cast<unsigned long long>(info.need_kbytes),
                        static_cast<unsigned long long>(info.free_kbytes));
        std::printf("\n");
    }
    // Without a plan the heading is left out too.
    if (run.plan.empty()) return;
    std::printf("Plan (nothing has been changed):\n");
    int n = 0;
    for (const rkoss::rk_add_step_info& s : run.plan) {
        // Steps that do not apply and plain checks are skipped here, though the JSON plan keeps
        // them. The printed number is counted separately for that reason: if only the third and
        // the seventh step remain, they are shown as 1 and 2.
        if (!s.applies || s.action == rkoss::rk_add_action::check) continue;
        std::printf("  %2d. %s%s%s\n", ++n, s.name.c_str(), s.makes.empty() ? "" : ": ",
                    s.makes.c_str());
        if (!s.undone.empty()) std::printf("      on a failure: %s\n", s.undone.c_str());
    }
}

// The forms of the fields that the command can check before anything runs, with the library's
// own validators; a value of another form is a usage error that names the option and the form.
struct field_form {
    // The validators return nonzero for a good value; form completes the sentence "is not valid:
    // give ...".
    const char* option;
    int (*valid)(rkoss::rk_text);
    const char* form;
};

// Gives the parser the signature of a validator. A spec passes only if parsing succeeds and all
// four parts are set.
int valid_platform_spec(rkoss::rk_text text) {
    rkoss::rk_oss service;
    rkoss::rk_oss_init(&service);
    // Worked out before rk_oss_free, because it reads the fields that the call releases.
    const bool ok = rkoss::rk_parse_platform_spec(&service, text) == 0 && service.platform &&
                    service.isa && service.os_name && service.version;
    rkoss::rk_oss_free(&service, 1);
    return ok ? 1 : 0;
}

constexpr field_form kFieldForms[] = {
    {"--address", rkoss::rk_sysid_valid_host_ip_addr, "an IPv4 address such as 10.0.0.17"},
    {"--ether", rkoss::rk_valid_ethernet_address,
     "an Ethernet address of six hexadecimal bytes such as 8:0:20:1:2:3"},
    {"--os", valid_platform_spec,
     "a platform spec ISA.PLATFORM.OS_VERSION such as sparc.kel4u.Tembrel_10"},
    {"--name-service", rkoss::rk_valid_nameservice, "NIS, NIS+ or NONE"},
    {"--netmask", rkoss::rk_sysid_valid_ip_netmask, "a netmask such as 255.255.255.0"},
    {"--name-server-address", rkoss::rk_sysid_valid_host_ip_addr,
     "an IPv4 address such as 10.0.0.2"},
    {"--name-server", rkoss::rk_sysid_valid_hostname, "a host name such as nameserver1"},
    {"--domain", rkoss::rk_sysid_valid_domainname, "a domain name such as example.com"},
};

// Looks only at options that were given, and stops at the first bad one in the order of the table.
// Whether a required option is there at all is for the caller to check.
int check_field_forms(const invocation& call) {
    for (const field_form& f : kFieldForms) {
        const std::optional<std::string> v = call.value(f.option);
        if (v && !f.valid(*v))
            return usage_error(std::string(f.option) + " '" + *v + "' is not valid: give " + f.form,
                               call.command);
    }
    return kExitOk;
}

// Asks on the terminal; true for "y" or "yes".
bool confirmed(const std::string& question) {
    // The question goes to stderr, which keeps stdout for the result, such as a JSON document.
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string answer;
    // End of input counts as a no; the newline ends the line on which the question stands.
    if (!std::getline(std::cin, answer)) {
        std::fprintf(stderr, "\n");
        return false;
    }
    // The cast to unsigned char matters, since tolower is undefined for negative char values.
    // "YES" is accepted, but "yes " with a space after it is not.
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer == "y" || answer == "yes";
}

// A part of a document about several clients for a client that the command itself refused.
nlohmann::json refused_part(const std::string& host, const std::string& why) {
    // Carries the same hostName, changed and record keys that modify and delete write for a client
    // they did process, so a reader can treat all parts alike.
    return {{"hostName", host}, {"result", "failure"}, {"status", kExitFailed},
            {"error", why},     {"changed", false},    {"messages", nlohmann::json::array()},
            {"record", nullptr}};
}

// Each host has its own directory below the base: "/base" and "h1" give "/base/h1".
std::string default_area(const char* base, const std::string& host) {
    return std::string(base) + "/" + host;
}

}  // namespace

// Copies only the options that were given, so a field without an option keeps what the fresh
// record holds. It stops at the first error and returns that exit status; the request may then be
// half filled, and the callers drop it.
int read_client_request(const invocation& call, const std::string& host, bool confirm_password,
                        client_request* request) {
    rkoss::rk_diskless_client* c = request->get();
    for (const text_option& t : kTextOptions)
        if (auto v = call.value(t.option)) c->*t.field = *v;
    // Set after the loop, because --host is in the table too: the host passed by the caller wins.
    c->hostName = host;
    if (const int s = read_size(call, "--swap-size", &c->swapSize); s != kExitOk) return s;
    if (const int s = read_size(call, "--dump-size", &c->dumpSize); s != kExitOk) return s;
    if (call.has("--sysidcfg-file")) {
        std::string text;
        if (const int s = read_named_file(call, "--sysidcfg-file", &text); s != kExitOk) return s;
        c->sysidcfg = std::move(text);
    }
    std::optional<std::string> password;
    if (const int s = read_password(call, host, confirm_password, &password); s != kExitOk)
        return s;
    // Without a password the field stays unset, which client_json reports as passwordSet false.
    if (password) c->password = std::move(password);
    return kExitOk;
}

// The password itself is left out of the document; only whether one is set is told.
nlohmann::json client_json(const rkoss::rk_diskless_client& client) {
    nlohmann::json j;
    for (const text_option& t : kTextOptions) j[t.json_name] = text_json(client.*t.field);
    j["rootServer"] = text_json(client.root_server);
    j["sysidcfg"] = text_json(client.sysidcfg);
    j["swapSize"] = client.swapSize;
    j["dumpSize"] = client.dumpSize;
    // An empty password counts as not set.
    j["passwordSet"] = client.password.has_value() && !client.password->empty();
    return j;
}

// Reads all clients first and then hands finish the same list in two forms, a function that fills
// a document and one that prints a table. The result is a fixed 0, so a server without clients is
// a success.
int client_list(const invocation& call) {
    context_holder context;
    operation_output out(call, context.get());
    std::vector<served_client> clients;
    for (const std::string& host : served_hosts())
        clients.push_back(read_served_client(host, false));
    return out.finish(
        0,
        [&](nlohmann::json& doc) {
            nlohmann::json records = nlohmann::json::array();
            for (const served_client& c : clients) records.push_back(served_client_json(c, false));
            doc["records"] = records;
        },
        [&] {
            if (clients.empty()) {
                // Quiet mode drops only this remark; the table is printed regardless.
                if (!call.quiet()) std::printf("no diskless client is served by this server\n");
                return;
            }
            // The widths must match those of the row format below, or the columns no longer line
            // up.
            std::printf("%-14s %-15s %-17s %-24s %-24s %-24s %s\n", "HOST", "ADDRESS", "ETHER",
                        "OS SERVICE", "ROOT", "SWAP", "STATE");
            for (const served_client& c : clients) {
                // A client may have no swap area; the pointer is then null and the column shows
                // "-".
                const client_area* swap = c.area("swap");
                std::printf("%-14s %-15s %-17s %-24s %-24s %-24s %s\n", c.host.c_str(),
                            c.address.value_or("-").c_str(), c.ether.value_or("-").c_str(),
                            c.service.value_or("-").c_str(), c.area("root")->path.c_str(),
                            swap ? swap->path.c_str() : "-", c.state.c_str());
            }
        });
}

int client_show(const invocation& call) {
    const std::string host = call.positional[0];
    context_holder context;
    operation_output out(call, context.get());
    const served_client c = read_served_client(host, true);
    const client_area* root = c.area("root");
    // The served client was read before this test, so the root path comes from it, while the swap
    // path is the default one.
    const bool known =
        client_is_known(host, root->path, default_area(rkoss::RK_DEFAULT_SWAP_ROOT, host));
    // For an unknown host the error is set before finish, the result is 1, the record is null and
    // nothing is printed by the text function.
    if (!known) out.set_error(host + " is not a diskless client of this server");
    const int result = known ? 0 : 1;
    return out.finish(
        result,
        [&](nlohmann::json& doc) {
            doc["record"] = known ? served_client_json(c, true) : nlohmann::json(nullptr);
        },
        [&] {
            if (!known) return;
            auto row = [](const char* name, const std::string& value) {
                std::printf("%-18s %s\n", name, value.c_str());
            };
            row("host", c.host);
            row("address", c.address.value_or("-"));
            row("ethernet address", c.ether.value_or("-"));
            row("OS service", c.service.value_or("-"));
            row("/usr", c.usr.value_or("-"));
            // The lambda is called on the spot to join the missing parts, with a comma before each
            // but the first: "a" and "b" give " (missing: a, b)". Nothing is added when none is
            // missing.
            row("state", c.state + (c.missing.empty() ? "" : " (missing: " + [&] {
                             std::string m;
                             for (const std::string& x : c.missing)
                                 m += (m.empty() ? "" : ", ") + x;
                             return m;
                         }() + ")"));
            for (const client_area& a : c.areas) {
                char size[64];
                // Counts in units of 1024 * 1024 bytes: 1572864 bytes are shown as "1.5 MB".
                std::snprintf(size, sizeof size, "%.1f MB",
                              static_cast<double>(a.bytes) / (1024.0 * 1024.0));
                // Gives "server:path, 1.5 MB" for an area with a server, and ", missing" in place
                // of the size when the area is not present.
                row(a.what.c_str(), (a.server ? *a.server + ":" : std::string()) + a.path +
                                        (a.present ? std::string(", ") + size : ", missing"));
            }
            row("boot parameters", c.bootparams.value_or("-"));
            row("ethers", c.ethers.value_or("-"));
            for (const std::string& s : c.shares) row("share", s);
            for (const std::string& l : c.boot_links) row("boot link", l);
            // Each value must be a JSON string, since get throws on any other type.
            const nlohmann::json settings = identification_json(root->path);
            for (const auto& [key, value] : settings.items())
                row(("setting " + key).c_str(), value.get<std::string>());
        });
}

// Refuses bad usage first, then reads the request, and only then makes the context and the output.
// From there it either runs the checks alone, with --check, or the add itself under an observer
// that shows progress.
int client_add(const invocation& call) {
    const std::string host = call.positional[0];
    // What the add cannot do without: it finds the server's interface by the address.
    for (const auto& [name, value] : {std::pair{"--address", "ADDRESS"}, std::pair{"--os", "SPEC"},
                                      std::pair{"--ether", "MAC"}})
        if (!call.has(name))
            return usage_error("client add needs " + std::string(name) + " " + value, call.command);
    if (const int s = check_field_forms(call); s != kExitOk) return s;
    client_request request;
    if (const int s = read_client_request(call, host, true, &request); s != kExitOk) return s;
    context_holder context;
    operation_output out(call, context.get());
    // A failure here is not returned at once: both ways below skip their library call when result
    // is nonzero and still report through finish.
    int result = context.read_host_name();
    if (call.has("--check")) {
        check_run run;
        // If the host name could not be read, run stays empty and the document has empty checks
        // and plan.
        if (result == 0) result = run_add_checks(request.get(), context.get(), &run);
        return out.finish(
            result,
            [&](nlohmann::json& doc) {
                nlohmann::json checks = nlohmann::json::array(), plan = nlohmann::json::array();
                for (const auto& [info, r] : run.checks) {
                    // A check is written like a step of the plan, with its result added.
                    nlohmann::json j = step_json(info);
                    j["result"] = r == 0 ? "passed" : "failed";
                    checks.push_back(j);
                }
                for (const auto& s : run.plan) plan.push_back(step_json(s));
                doc["checks"] = checks;
                doc["plan"] = plan;
                // Empty, so that the document has the same notices key as that of a real add.
                doc["notices"] = nlohmann::json::array();
                doc["record"] = client_json(*request.get());
            },
            [&] { print_checks_and_plan(run); });
    }

    // Progress: the step running; during the root copy the bytes copied, as the library reports
    // them, or else as the root's file system grows, against what the root space check measured.
    std::uint64_t root_need = 0;
    // Passed from one step to a later one: the end of "root space" sets it together with
    // root_need, and the start of "root contents" reads it. While it is empty, no watch is
    // started.
    std::string root_path;
    int steps_begun = 0;
    // Once the library has reported progress itself, this stays true and no watch is started
    // again.
    bool reported = false;
    // Holds a watch only while one is needed; reset destroys it. It keeps a pointer to out, so it
    // must be declared after it and thus go first.
    std::optional<space_watch> watch;
    rkoss::rk_add_observer observer;
    observer.before = [&](const rkoss::rk_add_step_info& info) {
        // Counts the steps that really begin, which keeps the shown numbers free of gaps.
        ++steps_begun;
        out.progress(
            {"client add: step " + std::to_string(steps_begun) + ", " + info.name, "", 0, 0});
        // The watch needs the expected size in bytes, but root_need is in kilobytes with a margin
        // of 15 percent. 1150 KB * 100 / 115 gives 1000 KB, times 1024 gives 1024000 bytes.
        // Multiplying by 100 first keeps the integer division from losing much.
        if (info.name == "root contents" && !reported && !root_path.empty())
            watch.emplace(
                &out, root_path, [] { return std::string("client add: root copy"); },
                root_need * 100 / 115 * 1024);
    };
    observer.after = [&](const rkoss::rk_add_step_info& info, int) {
        // The root space check says where the root goes and what it needs (with its margin).
        if (info.name == "root space") {
            root_need = info.need_kbytes;
            root_path = info.space_path;
        }
        // The end of any step ends the watch, so it cannot run on into the step after the copy.
        if (watch) watch.reset();
    };
    observer.progress = [&](const rkoss::rk_progress& p) {
        // The first report from the library drops the watch, so that two sources do not write
        // progress for the same copy.
        if (!reported && watch) watch.reset();
        reported = true;
        out.progress({"client add: " + p.phase, p.unit, p.done, p.total});
    };
    if (result == 0) {
        result = rkoss::rkossdcadd_observed_jni(request.get(), context.get(), &observer);
        // Drops a watch that is still there when the add returns, before the final result is
        // written.
        watch.reset();
    }

    // The terminal type the add used when the service's default is not valid there.
    std::vector<std::string> notices;
    // Only a successful add gives notices, and none when the user chose the terminal type. The
    // refused type is the first argument of the log entry; at throws if there is none.
    if (result == 0)
        for (const rkoss::rk_log_entry& e : rkoss::rk_mgmt_context_getlog(context.get())->entries)
            if (e.msgcode == rkoss::RK_MSG_INVALID_TERMINAL && !call.has("--terminal"))
                notices.push_back(
                    "the OS service's default terminal type '" + e.argv.at(0).value_or("") +
                    "' is not valid on it; " + host + " uses the terminal type '" +
                    request.get()->terminal.value_or(rkoss::RK_SYSID_TERMINAL_FALLBACK) +
                    "' instead");
    return out.finish(
        result,
        [&](nlohmann::json& doc) {
            doc["notices"] = notices;
            doc["record"] = client_json(*request.get());
        },
        [&] {
            for (const std::string& n : notices) std::printf("notice: %s\n", n.c_str());
            if (result != 0) return;
            // hostName can be read without a test, because read_client_request has set it.
            const rkoss::rk_diskless_client& c = *request.get();
            std::printf("added client %s: root %s, swap %s (%d MB)\n", c.hostName->c_str(),
                        c.root.value_or("").c_str(), c.swap.value_or("").c_str(), c.swapSize);
        });
}

// Handles the hosts one after another, each with its own request, context and output. A host that
// is refused or fails does not stop the others; the exit status is the highest one met.
int client_modify(const invocation& call) {
    // The test with has comes first, since value may only be dereferenced when the option is
    // there. An empty zone is refused as well.
    if (!call.has("--timezone") || call.value("--timezone")->empty())
        return usage_error("client modify needs --timezone ZONE", call.command);
    if (call.positional.size() > 1 && call.has("--root"))
        return usage_error("--root names the root of one client; name one client with it",
                           call.command);
    const std::string zone = *call.value("--timezone");
    std::vector<nlohmann::json> parts;
    int worst = kExitOk;
    for (const std::string& host : call.positional) {
        // Used to recognise the client and read its settings. The request does not get it here:
        // its root is set only by --root.
        const std::string root =
            call.value("--root").value_or(default_area(rkoss::RK_DEFAULT_CLIENT_ROOT, host));
        if (!client_is_known(host, root, default_area(rkoss::RK_DEFAULT_SWAP_ROOT, host))) {
            const std::string why = host +
                                    " is not a diskless client of this server (no boot "
                                    "parameters, no ethers entry, no root " +
                                    root + ")";
            // In JSON mode the reason is not printed, as it is already in the part.
            if (!call.json()) std::fprintf(stderr, "rkosscmd: %s\n", why.c_str());
            parts.push_back(refused_part(host, why));
            worst = std::max(worst, kExitFailed);
            continue;
        }
        // The zone the client has already: nothing to change, and nothing is run.
        const nlohmann::json settings = identification_json(root);
        // contains must come first: settings is const, and reading a missing key of a const object
        // with [] is undefined.
        const bool same = settings.contains("TZ") && settings["TZ"] == zone;
        client_request request;
        // The options are common to all hosts, so an error in them ends the command and not just
        // this host's turn.
        if (const int s = read_client_request(call, host, false, &request); s != kExitOk) return s;
        context_holder context;
        operation_output out(call, context.get());
        if (call.positional.size() > 1) out.set_subject(host);
        int result = 0;
        if (!same) {
            result = context.read_host_name();
            if (result == 0) result = rkoss::rkossdcmodify_jni(request.get(), context.get());
        } else if (!request.get()->root) {
            // No library call has run in this case, so the root is filled in here for the record
            // to show.
            request.get()->root = root;
        }
        nlohmann::json part;
        const int status = out.finish(
            result,
            [&](nlohmann::json& doc) {
                doc["hostName"] = host;
                // A zone that was already right is a success with changed false.
                doc["changed"] = result == 0 && !same;
                doc["record"] = client_json(*request.get());
            },
            [&] {
                if (result != 0) return;
                if (same)
                    std::printf("client %s: nothing changed, its time zone is %s already\n",
                                host.c_str(), zone.c_str());
                else
                    std::printf("modified client %s: time zone %s (root %s)\n", host.c_str(),
                                zone.c_str(), request.get()->root.value_or("").c_str());
            },
            call.json() ? &part : nullptr);
        // With JSON, each host's document is collected here and handed to finish_many at the end,
        // in the order of the hosts.
        if (call.json()) parts.push_back(std::move(part));
        worst = std::max(worst, status);
    }
    return finish_many(call, std::move(parts), worst, std::nullopt);
}

// Works through the hosts like client_modify, but asks before each removal unless --yes is given.
// All usage checks stand before the loop, so a wrong call deletes nothing.
int client_delete(const invocation& call) {
    const bool one = call.positional.size() == 1;
    // With several hosts, one such path would be applied to each of them, and the same directory
    // would be deleted as the area of every host.
    for (const char* area : {"--root", "--swap", "--dump"})
        if (!one && call.has(area))
            return usage_error(
                std::string(area) + " names an area of one client; name one client with it",
                call.command);
    // confirmed reads standard input, so without a terminal it would take whatever is piped in as
    // the answer.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    if (!call.has("--yes") && !terminal)
        return usage_error(
            "client delete asks for confirmation on a terminal; without one, give --yes",
            call.command);
    std::vector<nlohmann::json> parts;
    int worst = kExitOk;
    for (const std::string& host : call.positional) {
        client_request request;
        if (const int s = read_client_request(call, host, false, &request); s != kExitOk) return s;
        // The areas an add makes when none are given; the delete removes only the areas named.
        rkoss::rk_diskless_client* c = request.get();
        // An explicit --root or --swap wins over the default. There is no default for the dump
        // area, so it is named in the request only when --dump is given.
        if (!c->root) c->root = default_area(rkoss::rk_get_default_clnt_root(), host);
        if (!c->swap) c->swap = default_area(rkoss::rk_get_default_clnt_swap(), host);
        std::string why;
        int refused = kExitOk;
        // Tested before the question, so nobody is asked about a host that is not a client.
        if (!client_is_known(host, *c->root, *c->swap)) {
            why = host +
                  " is not a diskless client of this server (no boot parameters, no ethers "
                  "entry, no root " +
                  *c->root + ", no swap " + *c->swap + ")";
            refused = kExitFailed;
        } else if (!call.has("--yes") &&
                   !confirmed("Delete client " + host + " and its root " + *c->root + "?")) {
            // A no counts as a failure in the exit status, and the loop goes on with the next
            // host.
            why = host + " was not deleted";
            refused = kExitFailed;
        }
        if (refused != kExitOk) {
            if (!call.json()) std::fprintf(stderr, "rkosscmd: %s\n", why.c_str());
            parts.push_back(refused_part(host, why));
            worst = std::max(worst, refused);
            continue;
        }
        // Made only once the host is known and the removal agreed to; a refused host never gets
        // this far.
        context_holder context;
        operation_output out(call, context.get());
        if (!one) out.set_subject(host);
        int result = context.read_host_name();
        // Skipped when the host name could not be read; finish then reports that failure and
        // changed is false.
        if (result == 0) result = rkoss::rkossdcdel_jni(c, context.get());
        nlohmann::json part;
        const int status = out.finish(
            result,
            [&](nlohmann::json& doc) {
                doc["hostName"] = host;
                doc["changed"] = result == 0;
                doc["record"] = client_json(*c);
            },
            [&] {
                if (result == 0)
                    std::printf("deleted client %s (root %s)\n", host.c_str(),
                                c->root.value_or("").c_str());
            },
            call.json() ? &part : nullptr);
        if (call.json()) parts.push_back(std::move(part));
        // Keeps the highest status, so one failed host shows in the exit status even if later ones
        // succeed.
        worst = std::max(worst, status);
    }
    return finish_many(call, std::move(parts), worst, std::nullopt);
}

}  // namespace rkosscmd
