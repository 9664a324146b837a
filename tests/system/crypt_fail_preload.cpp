// Preloaded into a command, makes the system's password encryption fail, as it does when the
// encryption method is unavailable.
#include <crypt.h>
#include <errno.h>
#include <stddef.h>

extern "C" char* crypt_r(const char*, const char*, struct crypt_data*) {
    errno = EINVAL;
    return nullptr;
}
