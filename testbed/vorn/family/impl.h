/*
 * The family's calls as libvorncommon.so implements them. libvornsoft.so and
 * libvornsvc.so export the names the callers bind and forward here, so the
 * whole engine and its state live in one library.
 */
#ifndef VORN_IMPL_H
#define VORN_IMPL_H

#include <rkoss/vorn.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_EXPORT __attribute__((visibility("default")))

/* The message of the last failure of a call in this process, or "". */
VORN_EXPORT const char* vorn_last_error(void);
/* Results still held by the family (released by the free calls or at unload). */
VORN_EXPORT int vorn_records_held(void);

VORN_EXPORT void vornimpl_unload_media(sw_module* installed);
VORN_EXPORT void vornimpl_set_is_upgrade(int on);
VORN_EXPORT int vornimpl_admin_write(int which, char** settings);
VORN_EXPORT char* vornimpl_getset_admin_file(int which);
VORN_EXPORT sw_module* vornimpl_load_installed(const char* root, int flags);
VORN_EXPORT void vornimpl_set_disklessclient_mode(void);
VORN_EXPORT void vornimpl_unset_disklessclient_mode(void);

VORN_EXPORT int vornimpl_execute_service_modification(sw_mod_spec* request, sw_error_info** error);
VORN_EXPORT sw_createroot_info* vornimpl_get_createroot_info(sw_service* service,
                                                             sw_error_info** error);
VORN_EXPORT void vornimpl_free_createroot_info(sw_createroot_info* info);
VORN_EXPORT sw_service_list* vornimpl_list_installed_services(sw_error_info** error);
VORN_EXPORT sw_service_list* vornimpl_list_available_services(const char* media,
                                                              sw_error_info** error);
VORN_EXPORT void vornimpl_free_service_list(sw_service_list* list);
VORN_EXPORT sw_string_list* vornimpl_list_avail_svc_platforms(const char* media,
                                                              sw_service* service,
                                                              sw_error_info** error);
VORN_EXPORT sw_string_list* vornimpl_list_installed_svc_platforms(sw_service* service,
                                                                  sw_error_info** error);
VORN_EXPORT void vornimpl_free_platform_list(sw_string_list* list);
VORN_EXPORT void vornimpl_free_error_info(sw_error_info* error);

#ifdef __cplusplus
}
#endif

#endif /* VORN_IMPL_H */
