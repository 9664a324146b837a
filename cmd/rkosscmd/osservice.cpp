// rkosscmd osservice ...: OS service operations.
#include <rkoss/context.h>
#include <rkoss/frame.h>
#include <rkoss/message_codes.h>
#include <rkoss/oss.h>
#include <rkoss/oss_add.h>
#include <rkoss/oss_listing.h>
#include <rkoss/wrappers.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "context_holder.h"
#include "messages.h"
#include "output.h"
#include "progress.h"
#include "served_clients.h"

namespace rkosscmd {

namespace {

// The flush after each line shows a message while the operation is still running, even when
// standard output is buffered. The second parameter is the pointer registered with the listener,
// which is null here and not used.
void print_entry(const rkoss::rk_log_entry& entry, void*) {
    std::fprintf(stdout, "%s\n", message_line(entry, entry.severity).c_str());
    std::fflush(stdout);
}

nlohmann::json list_json(const rkoss::rk_oss_list& list) {
    if (!list) return nlohmann::json::array();
    return nlohmann::json(*list);
}

// An unset list skips the converter and gives an empty text, which leaves a blank column in the
// table.
std::string list_text(const rkoss::rk_oss_list& list) {
    std::optional<std::string> text;
    if (list) rkoss::rk_ossarray_to_list(list, &text);
    return text.value_or("");
}

// The platform spec and the media path are not plain fields: library calls put them together. A
// text that such a call leaves unset shows as null.
nlohmann::json service_json(const rkoss::rk_oss& s) {
    std::optional<std::string> spec, media;
    rkoss::rk_oss_getplatform(&s, &spec);
    rkoss::rk_oss_getmediapath(&s, &media);
    return {{"platform", text_json(spec)},         {"osName", text_json(s.os_name)},
            {"version", text_json(s.version)},     {"isa", text_json(s.isa)},
            {"platforms", list_json(s.platforms)}, {"locales", list_json(s.locales)},
            {"clusters", list_json(s.clusters)},   {"mediaPath", text_json(media)}};
}

}  // namespace

// The bridge's form, exactly as the library starts it.
int osservice_add_bridge(const std::vector<std::string>& args) {
    using namespace rkoss;
    if (args.size() != 5)
        return usage_error(
            "osservice add takes five arguments: HOST MEDIA PLATFORM LOCALES "
            "CLUSTERS, or named options");
    rk_oss service;
    rk_oss_init(&service);
    if (!args[1].empty()) rk_parse_media_path(&service, args[1]);
    if (!args[2].empty()) rk_parse_platform_spec(&service, args[2]);
    if (!args[3].empty()) rk_parse_locale_list(&service, args[3]);
    if (!args[4].empty()) rk_parse_cluster_list(&service, args[4]);

    rk_mgmt_context context;
    rk_mgmt_context_init(&context);
    rk_mgmt_context_sethost(&context, args[0]);
    // Started by the library, the log goes back as a record stream; in a terminal each message
    // is shown as it happens.
    if (::isatty(STDOUT_FILENO))
        rk_log_setlistener(rk_mgmt_context_getlog(&context), print_entry, nullptr);
    else
        rk_mgmt_context_setlograwfp(&context, stdout);
    rk_frame_steps steps;
    steps.changes_server = true;
    const int rc =
        rk_run_operation(&context, steps, [&] { return rkossadd(&service, 1, &context); });
    rk_mgmt_context_free(&context);
    rk_oss_free(&service, 1);
    return rc == 0 ? kExitOk : kExitFailed;
}

// What a medium offers, as the install library lists it; nothing is installed.
int osservice_add_list(const invocation& call) {
    using namespace rkoss;
    const std::string media = call.value("--media").value_or(RK_DEFAULT_MEDIA_PATH);
    if (media.empty() || media[0] != '/')
        return usage_error(
            "--media with --list needs a directory of this server, not '" + media + "'",
            call.command);
    context_holder context;
    operation_output out(call, context.get());
    std::vector<rk_oss> offered;
    int count = 0;
    int result = context.read_host_name();
    if (result == 0) {
        rk_frame_steps steps;
        result = rk_run_operation(context.get(), steps, [&] {
            return rkossls_media(&offered, &count, media.c_str(), context.get());
        });
    }
    const int shown = std::min<int>(count, static_cast<int>(offered.size()));
    const int status = out.finish(
        result,
        [&](nlohmann::json& doc) {
            nlohmann::json records = nlohmann::json::array();
            for (int i = 0; i < shown; ++i) records.push_back(service_json(offered[i]));
            doc["media"] = media;
            doc["records"] = records;
        },
        [&] {
            if (result != 0) return;
            std::printf("%s offers:\n%-28s %-20s %s\n", media.c_str(), "PLATFORM", "LOCALES",
                        "CLUSTERS");
            for (int i = 0; i < shown; ++i) {
                std::optional<std::string> spec;
                rk_oss_getplatform(&offered[i], &spec);
                std::printf("%-28s %-20s %s\n", spec.value_or("").c_str(),
                            list_text(offered[i].locales).c_str(),
                            list_text(offered[i].clusters).c_str());
            }
        });
    if (!offered.empty()) rk_oss_free(offered.data(), static_cast<int>(offered.size()));
    return status;
}

// The administrator's form: the same wrapper the Java provider runs, which starts the bridge's
// form as a child; its messages are shown as they arrive, and how far the install has come as
// the growth of /export.
int osservice_add(const invocation& call) {
    using namespace rkoss;
    if (call.has("--list")) {
        for (const char* other : {"--platform", "--locales", "--clusters"})
            if (call.has(other))
                return usage_error(std::string("--list installs nothing and takes no ") + other,
                                   call.command);
        return osservice_add_list(call);
    }
    if (!call.has("--platform"))
        return usage_error("osservice add needs --platform SPEC", call.command);
    rk_oss service;
    rk_oss_init(&service);
    if (auto v = call.value("--media"); v && !v->empty()) rk_parse_media_path(&service, *v);
    if (rk_parse_platform_spec(&service, *call.value("--platform")) != 0 || !service.platform ||
        !service.isa || !service.os_name || !service.version) {
        rk_oss_free(&service, 1);
        return usage_error("--platform '" + *call.value("--platform") +
                               "' is not valid: give a platform spec ISA.PLATFORM.OS_VERSION such "
                               "as sparc.kel4u.Tembrel_10",
                           call.command);
    }
    if (auto v = call.value("--locales"); v && !v->empty()) rk_parse_locale_list(&service, *v);
    if (auto v = call.value("--clusters"); v && !v->empty()) rk_parse_cluster_list(&service, *v);

    context_holder context;
    operation_output out(call, context.get());
    int result = context.read_host_name();
    if (result == 0) {
        // The child's messages tell when the install is done and the clone areas are built.
        space_watch watch(
            &out, "/export",
            [&] {
                return out.newest_code() == RK_MSG_CLONE_CREATE_BEGIN ||
                               out.newest_code() == RK_MSG_CLONE_CREATED
                           ? std::string("OS service add: clone area")
                           : std::string("OS service add: install");
            },
            0);
        result = rkossadd_jni(&service, context.get());
    }
    const int status = out.finish(
        result, [&](nlohmann::json& doc) { doc["record"] = service_json(service); },
        [&] {
            if (result == 0) {
                std::optional<std::string> spec;
                rk_oss_getplatform(&service, &spec);
                std::printf("installed %s\n", spec.value_or("").c_str());
            }
        });
    rk_oss_free(&service, 1);
    return status;
}

namespace {

// The served clients whose root mounts the /usr of the service.
std::vector<std::string> clients_of(const rkoss::rk_oss& service,
                                    const std::vector<served_client>& clients) {
    std::vector<std::string> out;
    for (const served_client& c : clients)
        if (c.os_name == service.os_name && c.version == service.version && c.isa == service.isa)
            out.push_back(c.host);
    return out;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : ",") + w;
    return out.empty() ? "-" : out;
}

}  // namespace

int osservice_list(const invocation& call) {
    using namespace rkoss;
    context_holder context;
    operation_output out(call, context.get());
    std::vector<rk_oss> services;
    int count = 0;
    int result = context.read_host_name();
    if (result == 0) result = rkossls_jni(&services, &count, context.get());
    const int shown = std::min<int>(count, static_cast<int>(services.size()));
    std::vector<served_client> clients;
    if (result == 0)
        for (const std::string& host : served_hosts())
            clients.push_back(read_served_client(host, false));
    const int status = out.finish(
        result,
        [&](nlohmann::json& doc) {
            nlohmann::json records = nlohmann::json::array();
            for (int i = 0; i < shown; ++i) {
                nlohmann::json r = service_json(services[i]);
                r["clients"] = clients_of(services[i], clients);
                records.push_back(r);
            }
            doc["records"] = records;
        },
        [&] {
            if (result != 0) return;
            if (shown == 0) {
                std::printf("no OS service for diskless clients is installed\n");
                return;
            }
            std::printf("%-28s %-14s %-20s %-12s %s\n", "PLATFORM", "PLATFORMS", "LOCALES",
                        "CLUSTERS", "CLIENTS");
            for (int i = 0; i < shown; ++i) {
                std::optional<std::string> spec;
                rk_oss_getplatform(&services[i], &spec);
                std::printf("%-28s %-14s %-20s %-12s %s\n", spec.value_or("").c_str(),
                            list_text(services[i].platforms).c_str(),
                            list_text(services[i].locales).c_str(),
                            list_text(services[i].clusters).c_str(),
                            joined(clients_of(services[i], clients)).c_str());
            }
        });
    if (!services.empty()) rk_oss_free(services.data(), static_cast<int>(services.size()));
    return status;
}

int osservice_delete(const invocation& call) {
    using namespace rkoss;
    if (call.has("--platform") && !call.positional.empty())
        return usage_error("name the service once: SPEC or --platform SPEC", call.command);
    const std::optional<std::string> spec =
        call.positional.empty() ? call.value("--platform") : call.positional[0];
    if (!spec) return usage_error("osservice delete needs --platform SPEC or SPEC", call.command);
    rk_oss service;
    rk_oss_init(&service);
    if (rk_parse_platform_spec(&service, *spec) != 0 || !service.platform || !service.isa ||
        !service.os_name || !service.version) {
        rk_oss_free(&service, 1);
        return usage_error(
            "'" + *spec +
                "' is not valid: give a platform spec ISA.PLATFORM.OS_VERSION such as "
                "sparc.all.Tembrel_10",
            call.command);
    }
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    if (!call.has("--yes") && !terminal) {
        rk_oss_free(&service, 1);
        return usage_error(
            "osservice delete asks for confirmation on a terminal; without one, give --yes",
            call.command);
    }
    context_holder context;
    operation_output out(call, context.get());
    bool go = true;
    if (!call.has("--yes")) {
        std::fprintf(stderr, "Delete the OS service %s and its clone areas? [y/N] ", spec->c_str());
        std::fflush(stderr);
        std::string answer;
        std::getline(std::cin, answer);
        go = answer == "y" || answer == "Y" || answer == "yes";
        if (!go) out.set_error(*spec + " was not deleted");
    }
    int result = 1;
    if (go) {
        result = context.read_host_name();
        if (result == 0) result = rkossdel_jni(&service, context.get());
    }
    const int status = out.finish(
        result, [&](nlohmann::json& doc) { doc["record"] = service_json(service); },
        [&] {
            if (result == 0) std::printf("deleted %s\n", spec->c_str());
        });
    rk_oss_free(&service, 1);
    return status;
}

}  // namespace rkosscmd
