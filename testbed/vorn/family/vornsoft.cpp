// libvornsoft.so: the software calls, served by libvorncommon.so.
#include "impl.h"

extern "C" {

// Each call here only passes its arguments on, since the state belongs to libvorncommon.so.
VORN_EXPORT void unload_media(sw_module* installed) {
    vornimpl_unload_media(installed);
}
// Set this, and the diskless mode below, before a service modification starts: the modes are
// passed to the installation at that point.
VORN_EXPORT void set_is_upgrade(int on) {
    vornimpl_set_is_upgrade(on);
}
VORN_EXPORT int admin_write(int which, char** settings) {
    return vornimpl_admin_write(which, settings);
}
VORN_EXPORT char* getset_admin_file(int which) {
    return vornimpl_getset_admin_file(which);
}
VORN_EXPORT sw_module* load_installed(const char* root, int flags) {
    return vornimpl_load_installed(root, flags);
}
VORN_EXPORT void set_disklessclient_mode(void) {
    vornimpl_set_disklessclient_mode();
}
VORN_EXPORT void unset_disklessclient_mode(void) {
    vornimpl_unset_disklessclient_mode();
}
}
