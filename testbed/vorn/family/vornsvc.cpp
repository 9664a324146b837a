// libvornsvc.so: the service calls, served by libvorncommon.so.
#include "impl.h"

extern "C" {

// Returns 0 on success and 1 on failure. The error pointer may be null; otherwise it is set to
// null first and receives a record if one could be made, which goes back through free_error_info.
VORN_EXPORT int execute_service_modification(sw_mod_spec* request, sw_error_info** error) {
    return vornimpl_execute_service_modification(request, error);
}
// Null means failure. A result is released with free_createroot_info.
VORN_EXPORT sw_createroot_info* get_createroot_info(sw_service* service, sw_error_info** error) {
    return vornimpl_get_createroot_info(service, error);
}
VORN_EXPORT void free_createroot_info(sw_createroot_info* info) {
    vornimpl_free_createroot_info(info);
}
// The list is released with free_service_list, as is that of list_available_services.
VORN_EXPORT sw_service_list* list_installed_services(sw_error_info** error) {
    return vornimpl_list_installed_services(error);
}
VORN_EXPORT sw_service_list* list_available_services(const char* media, sw_error_info** error) {
    return vornimpl_list_available_services(media, error);
}
VORN_EXPORT void free_service_list(sw_service_list* list) {
    vornimpl_free_service_list(list);
}
// Fails with an error record when the media path is null or empty or the service is null. Both
// platform lists are released with free_platform_list.
VORN_EXPORT sw_string_list* list_avail_svc_platforms(const char* media, sw_service* service,
                                                     sw_error_info** error) {
    return vornimpl_list_avail_svc_platforms(media, service, error);
}
VORN_EXPORT sw_string_list* list_installed_svc_platforms(sw_service* service,
                                                         sw_error_info** error) {
    return vornimpl_list_installed_svc_platforms(service, error);
}
VORN_EXPORT void free_platform_list(sw_string_list* list) {
    vornimpl_free_platform_list(list);
}
VORN_EXPORT void free_error_info(sw_error_info* error) {
    vornimpl_free_error_info(error);
}
}
