#include <rkoss/frame.h>
#include <rkoss/install_library.h>

#include <clocale>
#include <exception>
#include <optional>
#include <string>

namespace rkoss {

namespace {

// Sets the message locale from the environment and remembers the name the
// system reports, so the frame can undo any change the operation makes.
std::optional<std::string> set_message_locale() {
    const char* name = std::setlocale(LC_MESSAGES, "");
    if (!name) name = std::setlocale(LC_MESSAGES, nullptr);
    if (!name) return std::nullopt;
    return std::string(name);
}

// No exception may leave an operation: the callers are C and Java frames.
// Exhausted memory is the only one the steps can meet.
template <typename Step>
int guarded(rk_log* log, const Step& step) {
    try {
        return step();
    } catch (const std::exception&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "rk_run_operation");
        return 1;
    }
}

}  // namespace

int rk_run_operation(rk_mgmt_context* context, const rk_frame_steps& steps,
                     const std::function<int()>& engine) {
    rk_log* log = rk_mgmt_context_getlog(context);
    const std::optional<std::string> locale = set_message_locale();

    if (steps.prepare) steps.prepare();

    int result = 0;
    const bool locked = steps.changes_server && (result = rk_operation_lock(log)) == 0;
    bool loaded = false;
    if (result == 0 && steps.load_install_library) {
        // An operation started inside another one leaves the family to the outer frame.
        const bool was_loaded = rk_vorn_loaded() != 0;
        result = rk_vorn_init(log);
        loaded = result == 0 && !was_loaded;
    }
    bool engine_ran = false;
    const int give_ups = rk_vorn_give_ups();
    if (result == 0 && steps.convert) result = guarded(log, steps.convert);
    if (result == 0) {
        result = engine ? guarded(log, engine) : 0;
        engine_ran = true;
    }
    // The install family gave up on the process; the process lives on, the operation fails.
    if (rk_vorn_give_ups() != give_ups && result == 0) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "cleanup_and_exit");
        result = 1;
    }
    if (engine_ran && steps.convert_back &&
        (steps.convert_back_when == rk_convert_back_when::engine_ran || result == 0)) {
        guarded(log, [&] {
            steps.convert_back();
            return 0;
        });
    }
    if (steps.release) steps.release();

    if (result != 0) rk_log_set_severity(log, RK_SEVERITY_ERROR);
    if (loaded) rk_vorn_free(log);
    if (locked) rk_operation_unlock();
    if (steps.generic_failure_code) rk_log_verify(log, result, RK_MSG_OPERATION_FAILED);
    if (locale) std::setlocale(LC_MESSAGES, locale->c_str());
    return result;
}

}  // namespace rkoss
