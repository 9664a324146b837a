/*
 * Supplies the single mutex, built on first use, behind run_native_call.
 */
#include "jni/native_call.h"

namespace rkoss {

std::mutex& native_call_mutex() noexcept {
    static std::mutex mutex;
    return mutex;
}

}  // namespace rkoss
