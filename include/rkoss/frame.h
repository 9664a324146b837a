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
};

// Runs one engine inside the frame: message locale, preparation, install library,
// conversion, engine, conversion back, release, severity, unloading, generic code,
// locale restored. Returns the operation's result.
RKOSS_API int rk_run_operation(rk_mgmt_context* context, const rk_frame_steps& steps,
                               const std::function<int()>& engine);

}  // namespace rkoss
