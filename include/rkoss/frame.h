// The frame that every operation wrapper runs its engine in.
#pragma once

#include <rkoss/api.h>
#include <rkoss/context.h>

#include <functional>

namespace rkoss {

enum class rk_convert_back_when {
    engine_succeeded,  // only after the engine returned 0
    engine_ran,        // whenever the engine was called
};

// What a wrapper adds to the frame. Every step is optional.
struct rk_frame_steps {
    std::function<void()> prepare;       // before the install library is loaded
    std::function<int()> convert;        // after loading; its result becomes the operation's
    std::function<void()> convert_back;  // after the engine, see convert_back_when
    rk_convert_back_when convert_back_when = rk_convert_back_when::engine_succeeded;
    std::function<void()> release;       // always, once, after everything else of the wrapper
    bool load_install_library = true;
    bool generic_failure_code = true;    // add 11575 when a failure left the log empty
    // An operation that changes the server runs under the server's operation lock, taken
    // before the install library is loaded and let go after everything else.
    bool changes_server = false;
};

// Runs one engine inside the frame: message locale, preparation, install library,
// conversion, engine, conversion back, release, severity, unloading, generic code,
// locale restored. Returns the operation's result.
// The server's operation lock. Every operation that changes the server (client add, modify and
// delete, OS service add and delete) holds it for its whole run, so no two of them overlap,
// whatever process runs them; listings, the probe and the interface choice take none. A second
// operation waits for it at most rk_set_operation_lock_wait milliseconds (default
// RK_OPERATION_LOCK_WAIT_MS) and then fails with 11579 naming the lock file. As with the table
// locks, a file left by an operation that was killed stays until an administrator removes it.
// An operation started inside another of the same process holds it with the outer one, and
// the OS service command runs under the lock of the native add entry that started it (the
// holder the file names is its parent).
inline constexpr const char* RK_OPERATION_LOCK = "/var/run/rkoss.operation.lock";
inline constexpr long RK_OPERATION_LOCK_WAIT_MS = 60 * 1000;
// 0 held, or 1 with 11579 (busy after the wait) or 11250 (the file cannot be made) logged.
RKOSS_API int rk_operation_lock(rk_log* log);
RKOSS_API void rk_operation_unlock();
RKOSS_API void rk_set_operation_lock_wait(long milliseconds);

RKOSS_API int rk_run_operation(rk_mgmt_context* context, const rk_frame_steps& steps,
                               const std::function<int()>& engine);

}  // namespace rkoss
