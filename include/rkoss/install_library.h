// Loading the install library family at run time and calling it.
#pragma once

#include <rkoss/api.h>
#include <rkoss/log.h>
#include <rkoss/oss.h>
#include <rkoss/vorn.h>

#include <optional>
#include <span>
#include <string>

namespace rkoss {

// One function of a library, bound by name.
struct rk_lib_function {
    const char* name;
    void* address = nullptr;
};

// One library of the load list. `functions` refers to the process-wide table
// bound from it, or is empty for a library loaded only for its symbols.
struct rk_lib_entry {
    std::string file;
    void* handle = nullptr;
    std::span<rk_lib_function> functions;
};

// File names of the family, in load order.
inline constexpr const char* RK_LIB_VORNCOMMON = "libvorncommon.so";
inline constexpr const char* RK_LIB_SYSADM = "libsrvadm.so.1";
inline constexpr const char* RK_LIB_DEVINFO = "libsrvdevinfo.so.1";
inline constexpr const char* RK_LIB_VOLMGR = "libsrvvolume.so.1";
inline constexpr const char* RK_LIB_ZONECFG = "libsrvzonecfg.so.1";
inline constexpr const char* RK_LIB_VORNZONES = "libvornzones.so";
inline constexpr const char* RK_LIB_VORNSTORE = "libvornstore.so";
inline constexpr const char* RK_LIB_VORNAPP = "libvornapp.so";
inline constexpr const char* RK_LIB_VORNSOFT = "libvornsoft.so";
inline constexpr const char* RK_LIB_VORNSVC = "libvornsvc.so";

// The process-wide function tables.
RKOSS_API std::span<rk_lib_function> vorncommonfuncs();
RKOSS_API std::span<rk_lib_function> vornsoftfuncs();
RKOSS_API std::span<rk_lib_function> vornsvcfuncs();
// The process-wide load list of the family.
RKOSS_API std::span<rk_lib_entry> rk_vorn_libraries();
RKOSS_API int rk_vorn_loaded();

// The family's cleanup_and_exit callback never ends the process that loaded it: the family
// runs inside the Java virtual machine for the listing, OS service delete and the client
// operations, where an exit would end the whole provider. The callback releases the remote
// media this process mounted, counts the give-up and returns; the operation frame then fails
// the operation (11266 under "cleanup_and_exit" when the engine itself reported success) and
// returns as from any other failure. The number of give-ups since the process started:
RKOSS_API int rk_vorn_give_ups();

RKOSS_API int rk_vorn_init(rk_log* log);
RKOSS_API int rk_vorn_free(rk_log* log);
RKOSS_API int rk_load_libraries(std::span<rk_lib_entry> list, rk_log* log);
RKOSS_API int rk_unload_libraries(std::span<rk_lib_entry> list, rk_log* log);
RKOSS_API int rk_load_library(rk_lib_entry* entry, rk_log* log);
RKOSS_API int rk_unload_library(rk_lib_entry* entry, rk_log* log);
RKOSS_API int rk_load_lib_functions(rk_lib_entry* entry);
RKOSS_API void rk_null_lib_functions(std::span<rk_lib_function> table);

// Thin wrappers; each returns the bound function's result unchanged, or a
// failure value (null, -1) when the family is not loaded.
RKOSS_API int rk_execute_service_modification(sw_mod_spec* request, sw_error_info** error);
RKOSS_API sw_createroot_info* rk_get_createroot_info(sw_service* service, sw_error_info** error);
RKOSS_API sw_service_list* rk_list_installed_services(sw_error_info** error);
RKOSS_API sw_service_list* rk_list_available_services(const char* media, sw_error_info** error);
RKOSS_API sw_string_list* rk_list_avail_svc_platforms(const char* media, sw_service* service,
                                                      sw_error_info** error);
RKOSS_API sw_string_list* rk_list_installed_svc_platforms(sw_service* service,
                                                          sw_error_info** error);
RKOSS_API void rk_unload_media(sw_module* installed);
RKOSS_API void rk_set_is_upgrade(int on);
RKOSS_API int rk_admin_write(int which, char** settings);
RKOSS_API char* rk_getset_admin_file(int which);
RKOSS_API sw_module* rk_load_installed(const char* root, int flags);
RKOSS_API void rk_set_disklessclient_mode();
RKOSS_API void rk_unset_disklessclient_mode();
RKOSS_API char* rk_get_rootdir();
RKOSS_API int rk_StringListCount(sw_string_list* list);

// Guarded wrappers: empty or incomplete results become message codes.
RKOSS_API int rk_get_installed_services(sw_service_list** out, rk_log* log);
RKOSS_API int rk_get_avail_services(sw_service_list** out, const char* media, rk_log* log);
RKOSS_API int rk_match_locale(const rk_oss* record, std::optional<std::string>* unmatched,
                              const sw_locale* chain);
RKOSS_API int rk_match_metacluster(const rk_oss* record, std::optional<std::string>* unmatched,
                                   const sw_metacluster* chain);
RKOSS_API void rk_swmgmt_errors(rk_text caller, const sw_error_info* error, rk_log* log);

// Results of the family are abandoned while it stays loaded; this marks the places.
RKOSS_API void rkstubfreedebug();

}  // namespace rkoss
