// The client request as Java gives it, and its way into the internal client record the client
// engines work on and back.
#include <rkoss/jni_bridge.h>
#include <rkoss/message_codes.h>

#include <new>
#include <optional>
#include <string>

#include "platform/password_crypt.h"

namespace rkoss {

namespace {

using text_field = std::optional<std::string>;

// Only a non-empty text tells the engines something; an empty one counts as not given.
void copy_if_set(text_field* to, const text_field& from) {
    // When nothing was given, the target keeps its present value, so defaults set beforehand
    // survive.
    if (from && !from->empty()) *to = *from;
}

// Like copy_if_set, but only the path part of the text is taken over; a text that yields no path
// leaves the target unchanged.
void copy_path_if_set(text_field* to, const text_field& from) {
    text_field path = dc_get_remote_path(from);
    if (path && !path->empty()) *to = std::move(*path);
}

}  // namespace

// The old contents are replaced by assignment, so the pointer must refer to an already constructed
// record.
rk_diskless_client* rk_diskless_client_init(rk_diskless_client* client) {
    if (client) *client = rk_diskless_client{};
    return client;
}

void rk_diskless_client_free(rk_diskless_client* client) {
    if (!client) return;
    // The list names the texts one by one, so a new text field has to be added here to be
    // released. The swap and dump sizes are not touched.
    for (text_field* text : {&client->hostName,
                             &client->netmask,
                             &client->securityPolicy,
                             &client->terminal,
                             &client->locale,
                             &client->password,
                             &client->ipAddress,
                             &client->ethernetAddress,
                             &client->os,
                             &client->fileServer,
                             &client->root_server,
                             &client->root,
                             &client->swap,
                             &client->nameServerIpAddress,
                             &client->dump,
                             &client->timeZone,
                             &client->nameService,
                             &client->nameServer,
                             &client->domain,
                             &client->sysidcfg}) {
        // The password field holds the caller's plain password until an add replaces it.
        if (text == &client->password && *text) platform::wipe(&**text);
        // For the password the wiping has to come before this reset, because releasing a string
        // does not overwrite its memory.
        text->reset();
    }
}

// Gives no value for a null or empty text, and none if the parser sets no path. The null argument
// tells the parser which part is not wanted here.
std::optional<std::string> dc_get_remote_path(rk_text text) {
    if (text.is_null() || text.view().empty()) return std::nullopt;
    std::optional<std::string> path;
    rk_parse_remote_path(text, nullptr, &path);
    return path;
}

// An empty value clears the field instead of storing an empty text, matching copy_if_set, where
// empty counts as not given. The returned reference is to the field itself and changes with it.
const std::optional<std::string>& dc_reset_str_value(std::optional<std::string>* field,
                                                     rk_text value) {
    // The copy is made before the old text goes: the value may point into it.
    text_field copy = value.view().empty() ? std::nullopt : value.copy();
    *field = std::move(copy);
    return *field;
}

// Fills the internal record from the request and returns 0 on success. Settings that were not
// given are left alone, so the record must be initialised first; run_client_operation does that in
// its prepare step.
int dc_to_oss_client(const rk_diskless_client* client, rk_oss_client* internal,
                     rk_mgmt_context* context) {
    if (!client || !internal) return 0;
    try {
        // Host name and address are each stored twice, in the client record and in its sysid part,
        // and both copies have to start out equal.
        copy_if_set(&internal->host_name, client->hostName);
        copy_if_set(&internal->sysid.hostname, client->hostName);
        copy_if_set(&internal->ip_address, client->ipAddress);
        copy_if_set(&internal->sysid.ip_address, client->ipAddress);
        copy_if_set(&internal->ethernet_address, client->ethernetAddress);
        copy_path_if_set(&internal->root, client->root);
        copy_path_if_set(&internal->swap, client->swap);
        // The sizes have no state for not given, so they are copied unconditionally and replace
        // whatever default the record had.
        internal->swap_size = client->swapSize;
        copy_path_if_set(&internal->dump, client->dump);
        internal->dump_size = client->dumpSize;
        // One file server from the request fills both roles. The engine may then change them
        // separately, which is why the way back reads two fields.
        copy_if_set(&internal->root_server, client->fileServer);
        copy_if_set(&internal->boot_server, client->fileServer);
        // Initialised even when the request names no platform, so that the engine and the way back
        // find a defined record.
        rk_oss_init(&internal->oss);
        if (client->os && !client->os->empty()) rk_parse_platform_spec(&internal->oss, client->os);
        copy_if_set(&internal->sysid.text, client->sysidcfg);
        copy_if_set(&internal->sysid.name_service, client->nameService);
        copy_if_set(&internal->sysid.name_server, client->nameServer);
        // Only the first address slot is used, here and on the way back; the request has room for
        // a single name server address.
        copy_if_set(&internal->sysid.name_server_ip[0], client->nameServerIpAddress);
        copy_if_set(&internal->sysid.domain_name, client->domain);
        copy_if_set(&internal->sysid.netmask, client->netmask);
        copy_if_set(&internal->sysid.system_locale, client->locale);
        copy_if_set(&internal->sysid.timezone, client->timeZone);
        copy_if_set(&internal->sysid.root_password, client->password);
        copy_if_set(&internal->sysid.terminal, client->terminal);
        copy_if_set(&internal->sysid.security_policy, client->securityPolicy);
    } catch (const std::bad_alloc&) {
        // A request missing some of its settings must not reach an engine.
        rk_log_fmtf(rk_mgmt_context_getlog(context), RK_MSG_INTERNAL_ERROR, "dc_to_oss_client");
        // A result of 1 makes rk_run_operation skip both the engine and the conversion back, so
        // the caller's request stays as it was.
        return 1;
    }
    return 0;
}

// Writes the engine's settings back over the request. Unlike the way in, a text missing from the
// internal record clears the request's field, so the caller sees the final state and not a mixture
// of old and new.
void oss_client_to_dc(const rk_oss_client* internal, rk_diskless_client* client,
                      rk_mgmt_context* context) {
    if (!internal || !client) return;
    rk_log* log = rk_mgmt_context_getlog(context);
    try {
        dc_reset_str_value(&client->hostName, internal->host_name);
        dc_reset_str_value(&client->ipAddress, internal->ip_address);
        dc_reset_str_value(&client->ethernetAddress, internal->ethernet_address);
        dc_reset_str_value(&client->root, internal->root);
        dc_reset_str_value(&client->swap, internal->swap);
        client->swapSize = internal->swap_size;
        dc_reset_str_value(&client->dump, internal->dump);
        client->dumpSize = internal->dump_size;
        // The two server roles return separately: the root server has its own field, while
        // fileServer receives the boot server.
        dc_reset_str_value(&client->root_server, internal->root_server);
        dc_reset_str_value(&client->fileServer, internal->boot_server);
        std::optional<std::string> platform;
        // A platform that cannot be named is logged and leaves os empty, and the remaining fields
        // are still copied. The reset drops any partial text.
        if (rk_oss_getplatform(&internal->oss, &platform) != 0) {
            rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "oss_client_to_dc");
            platform.reset();
        }
        dc_reset_str_value(&client->os, platform);
        // The field changes its content over a round trip: dc_to_oss_client puts it into
        // sysid.text, but what comes back is sysid.path.
        dc_reset_str_value(&client->sysidcfg, internal->sysid.path);
        dc_reset_str_value(&client->nameService, internal->sysid.name_service);
        dc_reset_str_value(&client->nameServer, internal->sysid.name_server);
        dc_reset_str_value(&client->nameServerIpAddress, internal->sysid.name_server_ip[0]);
        dc_reset_str_value(&client->domain, internal->sysid.domain_name);
        dc_reset_str_value(&client->netmask, internal->sysid.netmask);
        dc_reset_str_value(&client->locale, internal->sysid.system_locale);
        dc_reset_str_value(&client->timeZone, internal->sysid.timezone);
        // The old password is overwritten in place before the next line replaces it. The new value
        // comes from the internal record, which holds its own copy, so the wiping does not affect
        // it.
        if (client->password) platform::wipe(&*client->password);
        dc_reset_str_value(&client->password, internal->sysid.root_password);
        dc_reset_str_value(&client->terminal, internal->sysid.terminal);
        dc_reset_str_value(&client->securityPolicy, internal->sysid.security_policy);
    } catch (const std::bad_alloc&) {
        // Fields handled before memory ran out already hold new values, the later ones still those
        // of the request. The message is the only sign of this, since the frame keeps the engine's
        // result.
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "oss_client_to_dc");
    }
}

}  // namespace rkoss
