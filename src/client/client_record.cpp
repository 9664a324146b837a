/*
 * Sets up and releases client records, and builds the paths of service and clone areas and of
 * patching markers. Callers of the path builders take the product part from create_product_name,
 * which keeps its spelling the same throughout. The record functions hand the nested settings and
 * the OS service part on to init and free functions of their own.
 */
#include <rkoss/client.h>

#include <new>

#include "platform/password_crypt.h"

namespace rkoss {

void sysidcfg_init(rk_sysidcfg* sysid) {
    if (sysid) *sysid = rk_sysidcfg{};
}

void sysidcfg_free(rk_sysidcfg* sysid) {
    if (!sysid) return;
    // The reset below puts every field back to its default, so the four numbers are set aside
    // first.
    const int dhcp = sysid->dhcp;
    const int depth = sysid->display_depth;
    const int buttons = sysid->nbuttons;
    const int irq = sysid->irq;
    // The caller's plain password may still be here when the settings were never completed.
    if (sysid->root_password) platform::wipe(&*sysid->root_password);
    *sysid = rk_sysidcfg{};
    // Only the texts are released; the numbers keep what they held.
    sysid->dhcp = dhcp;
    sysid->display_depth = depth;
    sysid->nbuttons = buttons;
    sysid->irq = irq;
}

void rkossclntinit(rk_oss_client* client) {
    if (!client) return;
    *client = rk_oss_client{};
    sysidcfg_init(&client->sysid);
    rk_oss_init(&client->oss);
}

void rkossclntfree(rk_oss_client* client) {
    if (!client) return;
    for (std::optional<std::string>* text :
         {&client->host_name, &client->ip_address, &client->ethernet_address, &client->root,
          &client->swap, &client->dump, &client->root_server, &client->boot_server,
          &client->usr_path, &client->share_path, &client->kvm_path, &client->boot_file,
          &client->boot_server_ip})
        text->reset();
    sysidcfg_free(&client->sysid);
    rk_oss_free(&client->oss, 1);
}

std::string create_product_name(rk_text os_name, rk_text version) {
    std::string product(os_name.view());
    product += '_';
    product += version.view();
    return product;
}

// With isa "i1" and product "OS_5.8" the result is RK_EXPORT_DIR followed by "/OS_5.8/usr_i1.all".
// A missing field and a lack of memory both give nullopt, so the caller can't tell them apart.
std::optional<std::string> get_client_svc_root(const rk_oss_client* client) {
    if (!client || !client->oss.os_name || !client->oss.version || !client->oss.isa)
        return std::nullopt;
    try {
        std::string root(RK_EXPORT_DIR);
        root += '/';
        root += create_product_name(client->oss.os_name, client->oss.version);
        root += "/usr_";
        root += *client->oss.isa;
        root += ".all";
        return root;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// The fields are checked first because create_clonepath leaves out an empty platform and would
// then give the path of the whole product.
std::optional<std::string> get_client_clone_path(const rk_oss* oss) {
    if (!oss || !oss->os_name || !oss->version || !oss->platform) return std::nullopt;
    try {
        std::string path;
        create_clonepath(nullptr, oss->platform, create_product_name(oss->os_name, oss->version),
                         &path);
        return path;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::string> get_client_clone_path(const rk_oss_client* client) {
    return client ? get_client_clone_path(&client->oss) : std::nullopt;
}

namespace {
std::string_view base_or_default(rk_text base) {
    return base.view().empty() ? std::string_view(RK_DEFAULT_CLIENT_ROOT) : base.view();
}
}  // namespace

// The return value is the base that was used, not the path; the path goes to out, and a null out
// skips building it. Base "/b", product "OS_5.8" and platform "p1" give "/b/clone/OS_5.8/p1".
std::string create_clonepath(rk_text base, rk_text platform, rk_text product, std::string* out) {
    const std::string_view used = base_or_default(base);
    if (out) {
        std::string path(used);
        path += "/clone/";
        path += product.view();
        if (!platform.view().empty()) {
            path += '/';
            path += platform.view();
        }
        *out = std::move(path);
    }
    return std::string(used);
}

// Works as create_clonepath does, but the marker is a hidden name directly under the base and
// holds no platform.
std::string create_copyofpath(rk_text base, rk_text product, std::string* out) {
    const std::string_view used = base_or_default(base);
    if (out) {
        std::string path(used);
        path += "/.copyof";
        path += product.view();
        path += RK_PATCHING_MARKER;
        *out = std::move(path);
    }
    return std::string(used);
}

}  // namespace rkoss
