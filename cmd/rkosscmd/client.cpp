// rkosscmd client add, client modify: the provider's client wrappers on a request read from
// named options.
#include "client.h"

#include <rkoss/client.h>
#include <rkoss/client_add.h>
#include <rkoss/frame.h>
#include <rkoss/wrappers.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "context_holder.h"
#include "output.h"
#include "password.h"

namespace rkosscmd {

namespace {

using text_field = std::optional<std::string> rkoss::rk_diskless_client::*;

// Ties an option to a pointer to member of the record and to its JSON key. read_client_request and
// client_json both walk the table of these, so one row makes a field both settable and printed.
// The option also needs a row in client_options(), or parse refuses it before this table is looked
// at.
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

// Leaves *out alone when the option is absent, so the size that the record's init set stands. On a
// refusal *out may already be changed: "24M" stores 24 and then fails, so a caller must drop the
// record on any status but kExitOk.
int read_size(const invocation& call, const char* option, int* out) {
    const std::optional<std::string> text = call.value(option);
    if (!text) return kExitOk;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, *out);
    // from_chars is content with a leading number, so the ptr test is what refuses "24M", where it
    // stops at the M. A number too large for an int comes back in ec, and "+24" fails because
    // from_chars takes no plus sign.
    if (text->empty() || ec != std::errc() || ptr != end)
        return usage_error(
            std::string(option) + " needs a whole number of megabytes, not '" + *text + "'",
            call.command);
    return kExitOk;
}

// What client_add --check collects: the checks that ran, each paired with its result, and the
// planned steps. Both lists stay empty when the host name could not be read, since run_add_checks
// is then skipped.
struct check_run {
    std::vector<std::pair<rkoss::rk_add_step_info, int>> checks;
    std::vector<rkoss::rk_add_step_info> plan;
};

// Runs the library's check entry point with an observer. The checks arrive one by one through the
// callback, the plan through the last argument, and the return value is the result of the whole
// run.
int run_add_checks(rkoss::rk_diskless_client* client, rkoss::rk_mgmt_context* context,
                   check_run* run) {
    rkoss::rk_add_observer observer;
    // Stores a copy of info, so the entry is still there for printing after the library call has
    // returned. The entries keep the order in which the callbacks came.
    observer.after = [&](const rkoss::rk_add_step_info& info, int result) {
        run->checks.emplace_back(info, result);
    };
    return rkoss::rkossdcadd_check_jni(client, context, &observer, &run->plan);
}

// A client operation on one of the provider's wrappers; done ("modified", "deleted") starts
// the line printed on success.
int run_client_wrapper(const invocation& call, client_request* request,
                       int (*wrapper)(rkoss::rk_diskless_client*, rkoss::rk_mgmt_context*),
                       const char* done) {
    // The context is declared before the output, which is given its pointer; locals are destroyed
    // in reverse order, so the context outlasts the output.
    context_holder context;
    operation_output out(call, context.get());
    int result = context.read_host_name();
    // The wrapper runs only with a host name read. A failure to read it goes through out.finish
    // just like a failure of the wrapper, so both are reported the same way.
    if (result == 0) result = wrapper(request->get(), context.get());
    return out.finish(
        result, [&](nlohmann::json& doc) { doc["record"] = client_json(*request->get()); },
        [&] {
            // hostName can be dereferenced because read_client_request refuses a call without a
            // host; root has no such guarantee and falls back to an empty text.
            if (result == 0)
                std::printf("%s client %s (root %s)\n", done, request->get()->hostName->c_str(),
                            request->get()->root.value_or("").c_str());
        });
}

const char* action_name(rkoss::rk_add_action action) {
    // The default covers the check action and every value without a case of its own, so a new
    // action prints as "check" until it gets one.
    switch (action) {
        case rkoss::rk_add_action::filesystem:
            return "filesystem";
        case rkoss::rk_add_action::command:
            return "command";
        default:
            return "check";
    }
}

nlohmann::json step_json(const rkoss::rk_add_step_info& s) {
    nlohmann::json j = {{"index", s.index}, {"name", s.name},     {"action", action_name(s.action)},
                        {"makes", s.makes}, {"undone", s.undone}, {"applies", s.applies}};
    // The three space keys appear together or not at all, so a reader of the JSON has to test for
    // spacePath before using the sizes.
    if (!s.space_path.empty()) {
        j["spacePath"] = s.space_path;
        j["needKbytes"] = s.need_kbytes;
        j["freeKbytes"] = s.free_kbytes;
    }
    return j;
}

// Prints the text form of a check run. The plan lists only steps that apply and change something,
// although the JSON form carries all of them.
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
        // n counts printed lines, not steps: for a check, a filesystem step, a command that does
        // not apply and a command that does, the lines are numbered 1 and 2. These numbers
        // therefore need not match "index" in the JSON.
        if (!s.applies || s.action == rkoss::rk_add_action::check) continue;
        std::printf("  %2d. %s%s%s\n", ++n, s.name.c_str(), s.makes.empty() ? "" : ": ",
                    s.makes.c_str());
        if (!s.undone.empty()) std::printf("      on a failure: %s\n", s.undone.c_str());
    }
}

}  // namespace

// Stops at the first bad option and leaves the request partly filled, so it is usable only after
// kExitOk. The host is tested first because the password step below dereferences hostName.
int read_client_request(const invocation& call, bool confirm_password, client_request* request) {
    rkoss::rk_diskless_client* c = request->get();
    // "--host=" reaches here as an empty text, so presence alone is not enough.
    if (!call.has("--host") || call.value("--host")->empty())
        return usage_error(command_name(*call.command) + " needs --host NAME", call.command);
    // Only options that were given are assigned. An absent one keeps the value from the record's
    // init, while "--dump=" sets an empty string, which is not the same as unset.
    for (const text_option& t : kTextOptions)
        if (auto v = call.value(t.option)) c->*t.field = *v;
    if (const int s = read_size(call, "--swap-size", &c->swapSize); s != kExitOk) return s;
    if (const int s = read_size(call, "--dump-size", &c->dumpSize); s != kExitOk) return s;
    if (call.has("--sysidcfg-file")) {
        std::string text;
        if (const int s = read_named_file(call, "--sysidcfg-file", &text); s != kExitOk) return s;
        c->sysidcfg = std::move(text);
    }
    std::optional<std::string> password;
    if (const int s = read_password(call, *c->hostName, confirm_password, &password); s != kExitOk)
        return s;
    // Without a password read, the field stays as the init left it.
    if (password) c->password = std::move(password);
    return kExitOk;
}

nlohmann::json client_json(const rkoss::rk_diskless_client& client) {
    nlohmann::json j;
    // The table supplies the fields that have a text option; the ones below are added by hand
    // because they are numbers, come from a file or, like root_server, have no option.
    for (const text_option& t : kTextOptions) j[t.json_name] = text_json(client.*t.field);
    j["rootServer"] = text_json(client.root_server);
    j["sysidcfg"] = text_json(client.sysidcfg);
    j["swapSize"] = client.swapSize;
    j["dumpSize"] = client.dumpSize;
    // An empty password counts as not set, the same as a missing one.
    j["passwordSet"] = client.password.has_value() && !client.password->empty();
    return j;
}

int client_add(const invocation& call) {
    client_request request;
    if (const int s = read_client_request(call, true, &request); s != kExitOk) return s;
    context_holder context;
    operation_output out(call, context.get());
    int result = context.read_host_name();
    // This branch returns by itself, so a call with --check does not get to rkossdcadd_jni below.
    if (call.has("--check")) {
        check_run run;
        if (result == 0) result = run_add_checks(request.get(), context.get(), &run);
        return out.finish(
            result,
            [&](nlohmann::json& doc) {
                // Starting from array() makes an empty list print as [] instead of null.
                nlohmann::json checks = nlohmann::json::array(), plan = nlohmann::json::array();
                for (const auto& [info, r] : run.checks) {
                    nlohmann::json j = step_json(info);
                    // The result is added here and not in step_json, because the plan's steps
                    // share that function and have no result.
                    j["result"] = r == 0 ? "passed" : "failed";
                    checks.push_back(j);
                }
                for (const auto& s : run.plan) plan.push_back(step_json(s));
                doc["checks"] = checks;
                doc["plan"] = plan;
                doc["record"] = client_json(*request.get());
            },
            [&] { print_checks_and_plan(run); });
    }
    if (result == 0) result = rkoss::rkossdcadd_jni(request.get(), context.get());
    return out.finish(
        result, [&](nlohmann::json& doc) { doc["record"] = client_json(*request.get()); },
        [&] {
            if (result != 0) return;
            const rkoss::rk_diskless_client& c = *request.get();
            std::printf("added client %s: root %s, swap %s (%d MB)\n", c.hostName->c_str(),
                        c.root.value_or("").c_str(), c.swap.value_or("").c_str(), c.swapSize);
        });
}

int client_modify(const invocation& call) {
    client_request request;
    if (const int s = read_client_request(call, true, &request); s != kExitOk) return s;
    return run_client_wrapper(call, &request, rkoss::rkossdcmodify_jni, "modified");
}

int client_delete(const invocation& call) {
    client_request request;
    if (const int s = read_client_request(call, false, &request); s != kExitOk) return s;
    // The areas an add makes when none are given; the delete removes only the areas named.
    rkoss::rk_diskless_client* c = request.get();
    // For the host ws1 this is the library's default root directory followed by "/ws1". An empty
    // "--root=" counts as given and gets no default. The dump has no default here, so it stays
    // unset unless --dump names it.
    if (!c->root) c->root = std::string(rkoss::rk_get_default_clnt_root()) + "/" + *c->hostName;
    if (!c->swap) c->swap = std::string(rkoss::rk_get_default_clnt_swap()) + "/" + *c->hostName;
    return run_client_wrapper(call, &request, rkoss::rkossdcdel_jni, "deleted");
}

}  // namespace rkosscmd
