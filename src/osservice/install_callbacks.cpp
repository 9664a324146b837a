// Callbacks that the install library family calls in the process that loaded it.
#include <rkoss/oss_add.h>
#include <rkoss/vorn.h>

#include <cstdlib>

#define RKOSS_CALLBACK extern "C" __attribute__((visibility("default")))

RKOSS_CALLBACK void interactive_pkgadd(void) {}
RKOSS_CALLBACK void interactive_pkgrm(void) {}
RKOSS_CALLBACK int start_pkgadd(void) { return 1; }
RKOSS_CALLBACK int end_pkgadd(void) { return 1; }
RKOSS_CALLBACK void progress_init(void) {}
RKOSS_CALLBACK void progress_done(void) {}
RKOSS_CALLBACK void progress_cleanup(void) {}

// The family gives up on the whole process here. Its own status is not used:
// the parent of an OS service command tells this ending by status 2. Remote media this
// process mounted are released first, so the server keeps no mount of a process that is gone.
RKOSS_CALLBACK void cleanup_and_exit(int) {
    rkoss::rk_release_media_mounts(nullptr);
    std::exit(2);
}
