/*
 * Opens a fixed family of shared libraries at run time, looks up the functions it needs by name,
 * and wraps them so that callers need not link against the family. rk_vorn_init loads the whole
 * list or reports failure, and the addresses it finds land in three tables that the wrappers read
 * by index. Before it has run, and again after rk_vorn_free, those addresses are null and a
 * wrapper takes a fixed fallback instead of calling. On top of the wrappers sit checked service
 * listings, the comparison of wanted locales and metaclusters with those offered, and the
 * translation of the family's errors into log messages.
 */
#include <rkoss/install_library.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace rkoss {

namespace {

// The position of a name is its index in common_index, so a name added or moved here needs the
// same change there; the other two tables pair with soft_index and svc_index in the same way.
// rk_load_lib_functions fills in the addresses.
rk_lib_function common_table[] = {{"get_rootdir"}, {"StringListCount"}};

rk_lib_function soft_table[] = {
    {"unload_media"},       {"set_is_upgrade"},          {"admin_write"},
    {"getset_admin_file"},  {"load_installed"},          {"set_disklessclient_mode"},
    {"unset_disklessclient_mode"},
};

rk_lib_function svc_table[] = {
    {"execute_service_modification"}, {"get_createroot_info"},
    {"free_createroot_info"},         {"list_installed_services"},
    {"list_available_services"},      {"free_service_list"},
    {"list_avail_svc_platforms"},     {"list_installed_svc_platforms"},
    {"free_platform_list"},           {"free_error_info"},
};

// Opened from top to bottom. An entry with an empty function table is opened with global scope
// like the rest, but nothing is looked up in it.
rk_lib_entry library_list[] = {
    {RK_LIB_VORNCOMMON, nullptr, common_table},
    {RK_LIB_SYSADM, nullptr, {}},
    {RK_LIB_DEVINFO, nullptr, {}},
    {RK_LIB_VOLMGR, nullptr, {}},
    {RK_LIB_ZONECFG, nullptr, {}},
    {RK_LIB_VORNZONES, nullptr, {}},
    {RK_LIB_VORNSTORE, nullptr, {}},
    {RK_LIB_VORNAPP, nullptr, {}},
    {RK_LIB_VORNSOFT, nullptr, soft_table},
    {RK_LIB_VORNSVC, nullptr, svc_table},
};

// A flag, not a count: however often rk_vorn_init was called, one rk_vorn_free unloads the family.
int loaded_flag = 0;

// This library's own handle, opened again with global scope while the family
// is loaded (see promote_own_symbols).
void* own_global_handle = nullptr;

// A Java virtual machine opens its native libraries with local scope, so the
// callbacks defined here would stay invisible to the family's references to
// them. Opening this library again with RTLD_NOLOAD | RTLD_GLOBAL promotes the
// already loaded object to global scope before the family is opened.
void promote_own_symbols() {
    if (own_global_handle) return;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&promote_own_symbols), &info) == 0 || !info.dli_fname)
        return;
    // RTLD_NOLOAD yields a handle only for an object that is already loaded, and that handle is
    // one more reference, which release_own_symbols has to give back. On failure the handle stays
    // null and loading goes on without the promotion.
    own_global_handle = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL);
}

void release_own_symbols() {
    if (own_global_handle) ::dlclose(own_global_handle);
    own_global_handle = nullptr;
}

// dlerror hands out a message once and then clears it, so this has to run after the failing call
// and before another dl function.
std::string loader_error() {
    const char* e = ::dlerror();
    return e ? e : "";
}

// The cast is unchecked: Fn must be the signature of the function named at this index. A null
// address becomes a null function pointer, which is what the wrappers test.
template <typename Fn>
Fn bound(std::span<rk_lib_function> table, std::size_t index) {
    return reinterpret_cast<Fn>(table[index].address);
}

enum common_index { kGetRootdir, kStringListCount };
enum soft_index {
    kUnloadMedia,
    kSetIsUpgrade,
    kAdminWrite,
    kGetsetAdminFile,
    kLoadInstalled,
    kSetDisklessclientMode,
    kUnsetDisklessclientMode
};
enum svc_index {
    kExecuteServiceModification,
    kGetCreaterootInfo,
    kFreeCreaterootInfo,
    kListInstalledServices,
    kListAvailableServices,
    kFreeServiceList,
    kListAvailSvcPlatforms,
    kListInstalledSvcPlatforms,
    kFreePlatformList,
    kFreeErrorInfo
};

// A missing value on either side is a mismatch, even when both are missing.
bool same_text(const char* a, const std::optional<std::string>& b) {
    return a && b && *b == a;
}

// Locale and metacluster entries share their layout.
template <typename Entry>
int match_names(const rk_oss* record, std::optional<std::string>* unmatched,
                const rk_oss_list& wanted, const Entry* chain) {
    // A wanted name needs a chain entry that also carries the record's OS name, version and ISA.
    // The search ends at the first name without one: de and fr wanted against a chain with only de
    // sets unmatched to fr and returns 1. An empty list of names matches.
    for (const std::string& name : *wanted) {
        bool found = false;
        for (const Entry* e = chain; e && !found; e = e->next) {
            found = same_text(e->os_name, record->os_name) &&
                    same_text(e->version, record->version) && same_text(e->isa, record->isa) &&
                    e->name && name == e->name;
        }
        if (!found) {
            if (unmatched) *unmatched = name;
            return 1;
        }
    }
    return 0;
}

bool complete(const sw_service* s) {
    return s && s->os_name && s->version && s->isa && s->platform;
}

// Shared tail of the two guarded service listings.
int check_service_list(sw_service_list* list, const sw_error_info* error, sw_service_list** out,
                       rk_log* log, const char* caller, rk_text media, int no_list_code,
                       int empty_code, int incomplete_code) {
    // Messages about a medium take one more argument, so a null media picks the form without it.
    auto log_code = [&](int code) {
        if (media.is_null())
            rk_log_fmtf(log, code, caller);
        else
            rk_log_fmtf(log, code, caller, media);
    };
    // When the library supplied an error, that is logged in place of the general code.
    if (!list) {
        if (error)
            rk_swmgmt_errors(caller, error, log);
        else
            log_code(no_list_code);
        return 1;
    }
    if (list->count <= 0) {
        log_code(empty_code);
        return 1;
    }
    // The test covers the first service of the chain, which also catches a positive count with a
    // null chain.
    if (!complete(list->services)) {
        log_code(incomplete_code);
        return 1;
    }
    // Written only on success; after a return of 1 the caller's pointer holds what it held before.
    if (out) *out = list;
    return 0;
}

const char* text_or_empty(const char* s) { return s ? s : ""; }

}  // namespace

std::span<rk_lib_function> vorncommonfuncs() { return common_table; }
std::span<rk_lib_function> vornsoftfuncs() { return soft_table; }
std::span<rk_lib_function> vornsvcfuncs() { return svc_table; }
std::span<rk_lib_entry> rk_vorn_libraries() { return library_list; }
int rk_vorn_loaded() { return loaded_flag; }

int rk_vorn_init(rk_log* log) {
    if (loaded_flag) return 0;
    promote_own_symbols();
    if (rk_load_libraries(library_list, log) != 0) {
        release_own_symbols();
        return 1;
    }
    loaded_flag = 1;
    return 0;
}

// The flag drops and the own handle is closed even if a library fails to close. A result of 1
// therefore reports a problem, yet the family counts as unloaded.
int rk_vorn_free(rk_log* log) {
    if (!loaded_flag) return 0;
    int result = rk_unload_libraries(library_list, log);
    loaded_flag = 0;
    release_own_symbols();
    return result;
}

int rk_load_libraries(std::span<rk_lib_entry> list, rk_log* log) {
    if (list.data() == nullptr && !list.empty()) return 1;
    for (rk_lib_entry& entry : list) {
        if (rk_load_library(&entry, log) != 0) {
            // The whole list can be passed wherever the failure was: an entry with a null handle
            // is not closed, and one that opened but lacked a function still holds its handle and
            // is closed here too.
            rk_unload_libraries(list, log);
            return 1;
        }
    }
    return 0;
}

int rk_unload_libraries(std::span<rk_lib_entry> list, rk_log* log) {
    int result = 0;
    for (rk_lib_entry& entry : list) {
        // A failure is remembered but does not stop the loop, so the remaining libraries are still
        // closed.
        if (rk_unload_library(&entry, log) != 0) result = 1;
    }
    return result;
}

int rk_load_library(rk_lib_entry* entry, rk_log* log) {
    if (!entry) return 1;
    ::dlerror();
    // RTLD_GLOBAL lets libraries opened later resolve their references against this one; RTLD_LAZY
    // puts off binding functions until they are first called.
    entry->handle = ::dlopen(entry->file.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (!entry->handle) {
        rk_log_fmtf(log, RK_MSG_SWLIB_LOAD_FAILED, "rk_load_library", entry->file, loader_error());
        return 1;
    }
    // A library that opens but lacks a function counts as failed. Its handle stays in the entry,
    // so the caller has to pass the entry to rk_unload_library, as rk_load_libraries does.
    if (rk_load_lib_functions(entry) != 0) {
        rk_log_fmtf(log, RK_MSG_SWLIB_LOAD_FAILED, "rk_load_library", "", loader_error());
        return 1;
    }
    return 0;
}

int rk_unload_library(rk_lib_entry* entry, rk_log* log) {
    if (!entry) return 0;
    int result = 0;
    if (entry->handle) {
        ::dlerror();
        if (::dlclose(entry->handle) != 0) {
            rk_log_fmtf(log, RK_MSG_SWLIB_UNLOAD_FAILED, "rk_load_library", entry->file, loader_error());
            result = 1;
        }
        // Cleared even when dlclose failed, so a second unload does not close the same handle
        // again.
        entry->handle = nullptr;
    }
    // From here on the wrappers take their fallback instead of jumping to an address that may no
    // longer be mapped.
    rk_null_lib_functions(entry->functions);
    return result;
}

int rk_load_lib_functions(rk_lib_entry* entry) {
    if (!entry || !entry->handle) return 1;
    for (rk_lib_function& fn : entry->functions) {
        ::dlerror();
        fn.address = ::dlsym(entry->handle, fn.name);
        // One missing name clears the addresses already found, so a table is not left half filled.
        // No dl call follows, which keeps the loader's message for the caller to log.
        if (!fn.address) {
            rk_null_lib_functions(entry->functions);
            return 1;
        }
    }
    return 0;
}

void rk_null_lib_functions(std::span<rk_lib_function> table) {
    for (rk_lib_function& fn : table) fn.address = nullptr;
}

int rk_execute_service_modification(sw_mod_spec* request, sw_error_info** error) {
    auto fn = bound<vorn_execute_service_modification_fn>(svc_table, kExecuteServiceModification);
    // The -1 also covers a function that is not loaded. The error pointer is then left as the
    // caller set it, so a null there does not mean success.
    return fn ? fn(request, error) : -1;
}

sw_createroot_info* rk_get_createroot_info(sw_service* service, sw_error_info** error) {
    auto fn = bound<vorn_get_createroot_info_fn>(svc_table, kGetCreaterootInfo);
    return fn ? fn(service, error) : nullptr;
}

sw_service_list* rk_list_installed_services(sw_error_info** error) {
    auto fn = bound<vorn_list_installed_services_fn>(svc_table, kListInstalledServices);
    return fn ? fn(error) : nullptr;
}

sw_service_list* rk_list_available_services(const char* media, sw_error_info** error) {
    auto fn = bound<vorn_list_available_services_fn>(svc_table, kListAvailableServices);
    return fn ? fn(media, error) : nullptr;
}

sw_string_list* rk_list_avail_svc_platforms(const char* media, sw_service* service,
                                            sw_error_info** error) {
    auto fn = bound<vorn_list_avail_svc_platforms_fn>(svc_table, kListAvailSvcPlatforms);
    return fn ? fn(media, service, error) : nullptr;
}

sw_string_list* rk_list_installed_svc_platforms(sw_service* service, sw_error_info** error) {
    auto fn = bound<vorn_list_installed_svc_platforms_fn>(svc_table, kListInstalledSvcPlatforms);
    return fn ? fn(service, error) : nullptr;
}

// Does nothing when the function is not loaded, and gives the caller no sign of it; the other void
// wrappers behave alike.
void rk_unload_media(sw_module* installed) {
    if (auto fn = bound<vorn_unload_media_fn>(soft_table, kUnloadMedia)) fn(installed);
}

void rk_set_is_upgrade(int on) {
    if (auto fn = bound<vorn_set_is_upgrade_fn>(soft_table, kSetIsUpgrade)) fn(on);
}

int rk_admin_write(int which, char** settings) {
    auto fn = bound<vorn_admin_write_fn>(soft_table, kAdminWrite);
    return fn ? fn(which, settings) : -1;
}

char* rk_getset_admin_file(int which) {
    auto fn = bound<vorn_getset_admin_file_fn>(soft_table, kGetsetAdminFile);
    return fn ? fn(which) : nullptr;
}

sw_module* rk_load_installed(const char* root, int flags) {
    auto fn = bound<vorn_load_installed_fn>(soft_table, kLoadInstalled);
    return fn ? fn(root, flags) : nullptr;
}

void rk_set_disklessclient_mode() {
    if (auto fn = bound<vorn_set_disklessclient_mode_fn>(soft_table, kSetDisklessclientMode)) fn();
}

void rk_unset_disklessclient_mode() {
    if (auto fn = bound<vorn_unset_disklessclient_mode_fn>(soft_table, kUnsetDisklessclientMode))
        fn();
}

char* rk_get_rootdir() {
    auto fn = bound<vorn_get_rootdir_fn>(common_table, kGetRootdir);
    return fn ? fn() : nullptr;
}

// A function that is not loaded gives 0 here, unlike the -1 of the other wrappers that return an
// int.
int rk_StringListCount(sw_string_list* list) {
    auto fn = bound<vorn_StringListCount_fn>(common_table, kStringListCount);
    return fn ? fn(list) : 0;
}

int rk_get_installed_services(sw_service_list** out, rk_log* log) {
    // Has to start as null: check_service_list takes any other value for an error the library
    // supplied.
    sw_error_info* error = nullptr;
    sw_service_list* list = rk_list_installed_services(&error);
    return check_service_list(list, error, out, log, "rk_get_installed_services", nullptr,
                              RK_MSG_INSTALLED_LIST_FAILED, RK_MSG_NO_INSTALLED_SERVICE, RK_MSG_INSTALLED_LIST_FAILED);
}

int rk_get_avail_services(sw_service_list** out, const char* media, rk_log* log) {
    sw_error_info* error = nullptr;
    sw_service_list* list = rk_list_available_services(media, &error);
    return check_service_list(list, error, out, log, "rk_get_avail_services", text_or_empty(media),
                              RK_MSG_MEDIA_LIST_FAILED, RK_MSG_MEDIA_NO_SERVICE, RK_MSG_MEDIA_LIST_INCOMPLETE);
}

int rk_match_locale(const rk_oss* record, std::optional<std::string>* unmatched,
                    const sw_locale* chain) {
    if (!record || !record->locales) return 0;
    if (!chain) {
        if (unmatched) unmatched->reset();
        // A listing without locales is accepted for versions that begin with "2.", so 2.6 gives 0,
        // while 7 or a missing version gives 1. The reset above tells the caller that no single
        // name is to blame.
        return record->version && record->version->starts_with("2.") ? 0 : 1;
    }
    return match_names(record, unmatched, record->locales, chain);
}

int rk_match_metacluster(const rk_oss* record, std::optional<std::string>* unmatched,
                         const sw_metacluster* chain) {
    if (!record || !record->clusters) return 0;
    if (!chain) {
        if (unmatched) unmatched->reset();
        // Without metaclusters to compare, a record that wants some is refused whatever its
        // version, unlike with locales.
        return 1;
    }
    return match_names(record, unmatched, record->clusters, chain);
}

void rk_swmgmt_errors(rk_text caller, const sw_error_info* error, rk_log* log) {
    constexpr int kSpaceMessageLimit = 12;
    // The text -2 marks a failed call that brought no error structure; -1 in the default case
    // marks a kind this switch does not handle.
    if (!error) {
        rk_log_fmtf(log, RK_MSG_SWLIB_CALL_FAILED, caller, "-2");
        return;
    }
    const sw_error_texts* texts = error->details.texts;
    // Turns a missing table or a missing slot into an empty text, so strcmp and the log calls
    // below get no null pointer.
    auto text = [&](int i) { return texts ? text_or_empty(texts->text[i]) : ""; };
    switch (error->kind) {
    case 1: {
        // Counts messages, not entries: entries with enough room are passed over and do not use up
        // the limit of 12.
        int logged = 0;
        for (const sw_space_entry* e = error->kind == 1 ? error->details.space : nullptr;
             e && logged < kSpaceMessageLimit; e = e->next) {
            if (e->flag) {
                rk_log_fmtf(log, RK_MSG_SWLIB_SPACE_UNUSABLE, caller, text_or_empty(e->text2),
                            text_or_empty(e->text1));
                ++logged;
            } else if (e->second > e->first) {
                // With first at 1000 and second at 3560 the shortfall is 2560, and kbytes becomes
                // 2.50.
                const long long shortfall = e->second - e->first;
                char kbytes[64];
                std::snprintf(kbytes, sizeof kbytes, "%.2f", static_cast<double>(shortfall) / 1024);
                rk_log_fmtf(log, RK_MSG_SWLIB_SPACE_SHORT, caller, text_or_empty(e->text2),
                            text_or_empty(e->text1), text_or_empty(e->text1), shortfall, kbytes);
                ++logged;
            }
        }
        break;
    }
    case 2:
        rk_log_fmtf(log, RK_MSG_SWLIB_ERROR_KIND2, caller, text(1), text(0));
        break;
    case 3: rk_log_fmtf(log, RK_MSG_SWLIB_ERROR_KIND3, caller); break;
    case 4: rk_log_fmtf(log, RK_MSG_SWLIB_ERROR_KIND4, caller); break;
    case 5: rk_log_fmtf(log, RK_MSG_SWLIB_ERROR_KIND5, caller); break;
    case 6: rk_log_fmtf(log, RK_MSG_CREATE_ROOT_FAILED, caller); break;
    case 7: rk_log_fmtf(log, RK_MSG_SWLIB_ERROR_KIND7, caller); break;
    case 8: rk_log_fmtf(log, RK_MSG_SWLIB_ERROR_KIND8, caller); break;
    case 9:
        // Two equal texts, or two missing ones, give the short message; a difference gives the one
        // that shows both.
        if (std::strcmp(text(2), text(3)) == 0)
            rk_log_fmtf(log, RK_MSG_SWLIB_ERROR_KIND9, caller, text(0));
        else
            rk_log_fmtf(log, RK_MSG_SWLIB_ERROR_KIND9_MISMATCH, caller, text(0), text(2), text(3), text(1));
        break;
    default:
        rk_log_fmtf(log, RK_MSG_SWLIB_CALL_FAILED, caller, "-1");
        break;
    }
}

void rkstubfreedebug() {}

}  // namespace rkoss
