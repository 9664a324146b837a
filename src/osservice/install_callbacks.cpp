// Callbacks that the install library family calls in the process that loaded it.
#include <rkoss/install_library.h>
#include <rkoss/oss_add.h>
#include <rkoss/vorn.h>

#include <atomic>

#define RKOSS_CALLBACK extern "C" __attribute__((visibility("default")))

RKOSS_CALLBACK void interactive_pkgadd(void) {}
RKOSS_CALLBACK void interactive_pkgrm(void) {}
RKOSS_CALLBACK int start_pkgadd(void) { return 1; }
RKOSS_CALLBACK int end_pkgadd(void) { return 1; }
RKOSS_CALLBACK void progress_init(void) {}
RKOSS_CALLBACK void progress_done(void) {}
RKOSS_CALLBACK void progress_cleanup(void) {}

namespace {
std::atomic<int> g_give_ups{0};
}  // namespace

int rkoss::rk_vorn_give_ups() {
    return g_give_ups.load();
}

// The family gives up here, on memory or on an installation it cannot take back. The process
// goes on (it may be a Java virtual machine): the operation that called the family fails
// instead. Remote media this process mounted are released first, so nothing the family may
// still have been using stays mounted.
RKOSS_CALLBACK void cleanup_and_exit(int) {
    rkoss::rk_release_media_mounts(nullptr);
    ++g_give_ups;
}
