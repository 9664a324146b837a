/*
 * Deletes an installed OS service together with its clone areas, and refuses while a client may
 * still be running it. rkossdel checks the record, notes the service's platforms, lets
 * do_remove_service validate the whole request and then carry it out, and reads the installed list
 * once more to decide the result. A refusal comes back as an optional error whose kind picks the
 * message and whose detail carries the service's names. Clients are gathered from the client root
 * area and the share table, and one whose software cannot be read counts as a user.
 */
#include <dirent.h>
#include <rkoss/client.h>
#include <rkoss/clone_area_removal.h>
#include <rkoss/install_library.h>
#include <rkoss/oss_delete.h>
#include <rkoss/service_removal.h>
#include <rkoss/sharing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

namespace rkoss {

namespace {

constexpr const char* kClientRoots = RK_DEFAULT_CLIENT_ROOT;
constexpr const char* kShareTable = RK_DFSTAB;
// The package database of a root, which its installed software is read from.
constexpr const char* kContents = "/var/sadm/install/contents";

std::string root_prefix() {
    const char* r = rk_get_rootdir();
    return r ? r : "";
}

// A null on either side matches nothing, not even another null, so a list entry with a missing
// text is not taken for the service asked for.
bool same(const char* a, rk_text b) {
    return a && !b.is_null() && b.view() == a;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool listed(const rk_client_list& list, std::string_view name) {
    for (const rk_client_ent& c : list)
        if (c.name == name) return true;
    return false;
}

// Whether the client runs the service. A client whose software cannot be read could run any
// service: it counts as a user, so that its root is never left without its service.
bool client_uses(const rk_client_ent& client, rk_text os_name, rk_text version, rk_text isa) {
    // find_clients puts in an entry with an empty root when it could not open the client area;
    // such an entry blocks the removal of any service.
    if (client.root.empty()) return true;
    const std::string contents = root_prefix() + client.root + kContents;
    if (::access(contents.c_str(), R_OK) != 0) return true;
    sw_module* installed = rk_load_installed(client.root.c_str(), 0);
    if (!installed) return true;
    // The first product description after the head of the chain decides; the head itself is not
    // considered. Running off the end leaves product null, which makes the client a user.
    const sw_module* product = installed->next;
    while (product && product->desc_type != SW_DESC_PRODUCT) product = product->next;
    std::optional<std::string> n, v, i;
    const bool known = product && get_client_info(product, &n, &v, &i) == 0;
    // n, v and i hold copies of the product's texts, so the module can be unloaded before the
    // comparison; product points into it and is not used afterwards.
    rk_unload_media(installed);
    if (!known) return true;
    return n == os_name.copy() && v == version.copy() && i == isa.copy();
}

std::vector<std::string> users_of(rk_text os_name, rk_text version, rk_text isa) {
    std::vector<std::string> names;
    for (const rk_client_ent& c : find_clients())
        if (client_uses(c, os_name, version, isa)) names.push_back(c.name);
    return names;
}

bool complete(const sw_service* s) {
    return s && s->os_name && s->version && s->isa && s->platform;
}

rk_sw_error service_error(int kind, rk_text os_name, rk_text version, rk_text isa) {
    rk_sw_error e = alloc_sw_error(kind);
    e.detail = rk_sw_error_detail{std::string(os_name.view()), std::string(version.view()),
                                  std::string(isa.view())};
    return e;
}

// Hands out a shared empty detail when the error has none, so callers read the names without a
// test. Otherwise the reference points into error and lasts no longer than it does.
const rk_sw_error_detail& detail_of(const rk_sw_error& error) {
    static const rk_sw_error_detail none;
    return error.detail ? *error.detail : none;
}

// The platforms the install library lists for the service.
std::vector<std::string> installed_platforms(const rk_oss* oss) {
    std::vector<std::string> out;
    sw_error_info* error = nullptr;
    const sw_service_list* list = rk_list_installed_services(&error);
    if (!list) return out;
    for (const sw_service* s = list->services; s; s = s->next)
        if (complete(s) && same(s->os_name, oss->os_name) && same(s->version, oss->version) &&
            same(s->isa, oss->isa))
            out.emplace_back(s->platform);
    rkstubfreedebug();
    return out;
}

// Platform is not compared: one entry left for any platform means the service is still there.
// Without a list the answer is false, and delete_service then goes by the clone result.
bool still_installed(const rk_oss* oss) {
    sw_error_info* error = nullptr;
    const sw_service_list* list = rk_list_installed_services(&error);
    if (!list) return false;
    bool found = false;
    for (const sw_service* s = list->services; s && !found; s = s->next)
        found = same(s->os_name, oss->os_name) && same(s->version, oss->version) &&
                same(s->isa, oss->isa);
    rkstubfreedebug();
    return found;
}

// Turns the kind of a refusal into its message. The error can also be absent, since
// do_remove_service returns 1 without one when the list cannot be read after validation. Other
// kinds are passed over in silence.
void report_refusal(const std::optional<rk_sw_error>& error, rk_log* log) {
    constexpr const char* caller = "rkossdel";
    if (!error) {
        rk_log_fmtf(log, RK_MSG_OSS_REMOVE_NO_RESULT, caller);
        return;
    }
    const rk_sw_error_detail& d = detail_of(*error);
    switch (error->kind) {
        case RK_DEL_ERR_NOT_INSTALLED:
            list_installed_svcs(*error, log);
            break;
        case RK_DEL_ERR_IN_USE:
            list_clients_using_service(d.os_name, d.version, d.isa, *error, log);
            break;
        case RK_DEL_ERR_NO_SERVICES:
            rk_log_fmtf(log, RK_MSG_NO_OS_SERVICE, caller);
            break;
        default:
            break;
    }
}

}  // namespace

// Returns 0 when the record may be deleted. The order counts: platform is dereferenced without a
// test of its own, relying on rk_verify_oss_data having accepted the record first.
int verify_oss_del_data(const rk_oss* oss, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    if (rk_verify_oss_data(oss, RK_MSG_DELETE_SPEC_INCOMPLETE, log) != 0) return 1;
    // A service is always deleted for all its platforms.
    if (*oss->platform != "all") {
        rk_log_fmtf(log, RK_MSG_OSS_PLATFORM_NOT_ALL, "verify_oss_del_data", oss->spec);
        return 1;
    }
    return rk_service_names_ok(oss->os_name, oss->version, oss->isa, "verify_oss_del_data", log);
}

int verify_oss_del_service(const rk_oss* oss, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    sw_service_list* list = nullptr;
    if (rk_get_installed_services(&list, log) != 0) return 1;
    for (const sw_service* s = list->services; s; s = s->next)
        if (same(s->os_name, oss->os_name) && same(s->version, oss->version) &&
            same(s->isa, oss->isa))
            return 0;
    rk_log_fmtf(log, RK_MSG_OSS_NOT_INSTALLED, "verify_oss_del_service", oss->isa, oss->platform,
                oss->os_name, oss->version);
    return 0;
}

namespace {

// A refusal returns before the clone areas are touched, so a service that is in use keeps them.
// After the removal the installed list has the last word: a service still listed gives 1 even if
// the clone step returned 0, otherwise the clone result is returned.
int delete_service(const rk_oss* oss, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    if (verify_oss_del_data(oss, context) != 0) return 1;
    if (verify_oss_del_service(oss, context) != 0) return 1;

    rk_remove_request request;
    rk_oss clone_record;
    {
        rk_remove_entry entry;
        entry.kind = RK_REMOVE_SERVICE;
        entry.service.os_name = oss->os_name;
        entry.service.version = oss->version;
        entry.service.isa = oss->isa;
        request.push_back(std::move(entry));
        // The clone areas to remove are the service's platforms as listed before anything of
        // it is removed; afterwards the install library no longer knows them.
        clone_record.os_name = oss->os_name;
        clone_record.version = oss->version;
        clone_record.isa = oss->isa;
        clone_record.platform = oss->platform;
        clone_record.platforms = installed_platforms(oss);
    }

    std::optional<rk_sw_error> error;
    if (do_remove_service(request, &error, log) != 0) {
        report_refusal(error, log);
        return 1;
    }
    const int clones = rkossclndel(&clone_record, log);
    // The removal steps report no failure of their own: what the install library still lists
    // afterwards decides.
    if (still_installed(oss)) {
        rk_log_fmtf(log, RK_MSG_OSS_STILL_INSTALLED, "rkossdel", oss->os_name, oss->version,
                    oss->isa);
        return 1;
    }
    return clones;
}

}  // namespace

// Deletes the one record oss points to. Running out of memory becomes a log message and a result
// of 1; other exceptions are not caught here.
int rkossdel(const rk_oss* oss, int count, rk_mgmt_context* context) {
    (void)count;
    try {
        return delete_service(oss, context);
    } catch (const std::bad_alloc&) {
        // Memory ran out between the steps: the steps that ran stay done; the next removal
        // starts from an empty patch list all the same.
        free_patch_list();
        rk_log_fmtf(rk_mgmt_context_getlog(context), RK_MSG_INTERNAL_ERROR, "rkossdel");
        return 1;
    }
}

// The whole request is validated before the first removal: with two services asked for and the
// second in use, the first stays as well. A request refused this way returns 1 with the reason in
// error.
int do_remove_service(const rk_remove_request& request, std::optional<rk_sw_error>* error,
                      rk_log* log) {
    constexpr const char* caller = "do_remove_service";
    if (valid_remove_service(request, error) != 0) return 1;
    for (const rk_remove_entry& entry : request) {
        if (entry.kind != RK_REMOVE_SERVICE) continue;
        const rk_oss& s = entry.service;
        sw_error_info* library_error = nullptr;
        // Read again for each entry, because an entry removed earlier in the loop can change what
        // is listed and so the counts below.
        const sw_service_list* installed = rk_list_installed_services(&library_error);
        if (!installed) return 1;
        int same_product = 0, same_isa = 0;
        get_service_to_remove_info(installed, s.os_name, s.version, s.isa, &same_product,
                                   &same_isa);

        const std::time_t now = std::time(nullptr);
        char when[64] = "";
        // The text takes 26 bytes for a four-digit year, newline included, so 64 are enough. On
        // failure the buffer is emptied rather than logged with undefined content.
        if (!::ctime_r(&now, when)) when[0] = '\0';
        rk_log_fmtf(log, RK_MSG_OSS_REMOVE_START_TIME, caller, when);
        rk_log_fmtf(log, RK_MSG_OSS_REMOVE_BEGIN, caller, s.os_name, s.version, s.isa);

        unshare_dirs(s.os_name, s.version, s.isa, log);
        // Another ISA of the release keeps what it shares with this one.
        if (same_product == same_isa) {
            // The counts are equal when each entry of the release has this ISA. With two sparc
            // entries and one i386 entry, removing sparc compares 3 with 2 and takes the partial
            // way, which skips unshare_shared_data; without the i386 entry it is 2 and 2, and this
            // branch runs.
            unshare_shared_data(s.os_name, s.version, log);
            remove_all_of_service(s.os_name, s.version, s.isa, log);
        } else
            do_remove_service_partial(s.os_name, s.version, s.isa, log);
        remove_boot_files(installed, s.os_name, s.version, s.isa, log);
        remove_empty_dirs(s.os_name, s.version, s.isa, log);
        rk_log_fmtf(log, RK_MSG_OSS_REMOVE_END, caller, s.os_name, s.version, s.isa);
        rkstubfreedebug();
    }
    free_patch_list();
    return 0;
}

int valid_remove_service(const rk_remove_request& request, std::optional<rk_sw_error>* error) {
    const sw_service_list* installed = get_list_of_installed_services(error);
    if (!installed) return -1;
    for (const rk_remove_entry& entry : request) {
        if (entry.kind != RK_REMOVE_SERVICE) continue;
        const rk_oss& s = entry.service;
        int same_product = 0, same_isa = 0;
        get_service_to_remove_info(installed, s.os_name, s.version, s.isa, &same_product,
                                   &same_isa);
        // Tested before the clients, so a service that is not installed is reported as such even
        // when some client cannot be examined.
        if (same_isa == 0) {
            if (error)
                *error = service_error(RK_DEL_ERR_NOT_INSTALLED, s.os_name, s.version, s.isa);
            return -1;
        }
        if (check_clients_using_service(s.os_name, s.version, s.isa) != 0) {
            if (error) *error = service_error(RK_DEL_ERR_IN_USE, s.os_name, s.version, s.isa);
            return -1;
        }
    }
    return 0;
}

// A null list, a count of zero or less and a first entry with a text missing all come out as no
// services. Later entries are not examined, so loops over the list must still allow for null
// texts.
sw_service_list* get_list_of_installed_services(std::optional<rk_sw_error>* error) {
    sw_error_info* library_error = nullptr;
    sw_service_list* list = rk_list_installed_services(&library_error);
    const sw_service* first = list ? list->services : nullptr;
    if (!list || list->count <= 0 || !complete(first)) {
        if (error) *error = alloc_sw_error(RK_DEL_ERR_NO_SERVICES);
        return nullptr;
    }
    return list;
}

// Counts list entries, not distinct services: product takes those with the same name and version,
// with_isa those that also have the ISA, so it is at most product. A null list gives 0 for both,
// and either output may be null.
void get_service_to_remove_info(const sw_service_list* installed, rk_text os_name, rk_text version,
                                rk_text isa, int* same_product, int* same_isa) {
    int product = 0, with_isa = 0;
    if (installed) {
        for (const sw_service* s = installed->services; s; s = s->next) {
            if (!same(s->os_name, os_name) || !same(s->version, version)) continue;
            ++product;
            if (same(s->isa, isa)) ++with_isa;
        }
    }
    if (same_product) *same_product = product;
    if (same_isa) *same_isa = with_isa;
}

// Stops at the first user, which saves loading the installed software of the remaining clients.
int check_clients_using_service(rk_text os_name, rk_text version, rk_text isa) {
    for (const rk_client_ent& c : find_clients())
        if (client_uses(c, os_name, version, isa)) return 1;
    return 0;
}

int is_clone_being_used(rk_text os_name, rk_text version, rk_text isa,
                        std::optional<rk_sw_error>* error) {
    const int used = check_clients_using_service(os_name, version, isa);
    if (used == 1 && error) *error = service_error(RK_DEL_ERR_IN_USE, os_name, version, isa);
    return used;
}

// Uses two sources, since a client may have a directory without a share or a share without a
// directory. Roots are stored without the prefix, because client_uses puts it in front itself. New
// entries go in at the front of the list.
rk_client_list find_clients() {
    rk_client_list clients;
    const std::string prefix = root_prefix();
    const std::string roots = prefix + kClientRoots;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(roots.c_str()), ::closedir);
        // A missing client area gives no entry, and the share table is still read. Another
        // failure, such as a lack of permission, must not pass for having no clients.
        if (!dir && errno != ENOENT) {
            // The clients cannot be told: the area itself stands for them.
            clients.push_front({kClientRoots, ""});
        } else if (dir) {
            errno = 0;
            while (const dirent* e = ::readdir(dir.get())) {
                const std::string name = e->d_name;
                errno = 0;
                // The clone areas and the root templates are the services' own.
                if (name == "." || name == ".." || name == "templates" || name == "clone") continue;
                const std::string root = std::string(kClientRoots) + "/" + name;
                // A root that is a link counts whatever it leads to, a dangling one included:
                // a client that cannot be examined is a user.
                if (is_directory(prefix + root) || is_link(prefix + root))
                    clients.push_front({name, root});
            }
            if (errno != 0) clients.push_front({kClientRoots, ""});
        }
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> table(
        std::fopen((prefix + kShareTable).c_str(), "r"), std::fclose);
    if (!table) return clients;
    char line[1024];
    while (std::fgets(line, sizeof line, table.get())) {
        char name[1024], root[1024];
        // The rw value is matched but not stored, so a full match counts 2. The line share -F nfs
        // -o rw=ws1,root=ws1 /export/root/ws1 gives the name ws1 and the root /export/root/ws1.
        // The width 1023 leaves room for the terminating null in each buffer.
        if (std::sscanf(line, "share -F nfs -o rw=%*[^,],root=%1023s %1023s", name, root) != 2)
            continue;
        if (listed(clients, name) || rk_is_acceptable_clnt_root(root) != 1) continue;
        // A root the share table names but that is missing cannot be examined: a user.
        clients.push_front({name, root});
    }
    return clients;
}

int get_client_info(const sw_module* product, std::optional<std::string>* os_name,
                    std::optional<std::string>* version, std::optional<std::string>* isa) {
    if (!product || !product->name || !product->version || !product->arch || !product->arch->text)
        return 1;
    const std::string_view arch = product->arch->text;
    if (os_name) *os_name = product->name;
    if (version) *version = product->version;
    // The architecture is cut at its first dot: sparc.sun4u gives sparc. Without a dot find
    // returns npos and the whole text is taken.
    if (isa) *isa = std::string(arch.substr(0, arch.find('.')));
    return 0;
}

void list_clients_using_service(rk_text os_name, rk_text version, rk_text isa,
                                const rk_sw_error& error, rk_log* log) {
    try {
        std::string joined;
        for (const std::string& name : users_of(os_name, version, isa)) {
            if (!joined.empty()) joined += ", ";
            joined += name;
        }
        const rk_sw_error_detail& d = detail_of(error);
        rk_log_fmtf(log, RK_MSG_OSS_IN_USE, "list_clients_using_service", d.os_name, d.version,
                    d.isa, joined);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "list_clients_using_service");
    }
}

// The library's entries are reduced to distinct services, so one with entries for two platforms
// takes a single line. When nothing is listed, a message without a list is logged instead.
void list_installed_svcs(const rk_sw_error& error, rk_log* log) {
    constexpr const char* caller = "list_installed_svcs";
    const rk_sw_error_detail& d = detail_of(error);
    sw_error_info* library_error = nullptr;
    const sw_service_list* list = rk_list_installed_services(&library_error);
    if (!list || list->count <= 0) {
        rk_log_fmtf(log, RK_MSG_OSS_NOT_INSTALLED_NONE_LISTED, caller, d.os_name, d.version, d.isa);
        return;
    }
    try {
        rk_svcs_list services;
        for (const sw_service* s = list->services; s; s = s->next)
            if (s->os_name && s->version && s->isa)
                add_to_svc_list(s->os_name, s->version, s->isa, &services);
        std::string text;
        for (const rk_svc_ent& s : services)
            text += "\t" + s.os_name + " " + s.version + " " + s.isa + "\n";
        rk_log_fmtf(log, RK_MSG_OSS_NOT_INSTALLED_LISTED, caller, d.os_name, d.version, d.isa,
                    text);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
    }
}

// Keeps the order of first appearance: an entry equal to one already there leaves the list as it
// is. A null list is ignored.
void add_to_svc_list(rk_text os_name, rk_text version, rk_text isa, rk_svcs_list* list) {
    if (!list) return;
    rk_svc_ent entry{std::string(os_name.view()), std::string(version.view()),
                     std::string(isa.view())};
    for (const rk_svc_ent& e : *list)
        if (e == entry) return;
    list->push_back(std::move(entry));
}

// The detail stays empty; service_error fills it in, and detail_of covers the errors that go
// without one.
rk_sw_error alloc_sw_error(int kind) {
    return rk_sw_error{kind, std::nullopt};
}

void free_svcs_list(rk_svcs_list* list) {
    if (list) list->clear();
}

void free_client_list(rk_client_list* list) {
    if (list) list->clear();
}

}  // namespace rkoss
