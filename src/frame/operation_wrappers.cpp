#include <rkoss/client.h>
#include <rkoss/client_add.h>
#include <rkoss/client_delete.h>
#include <rkoss/client_modify.h>
#include <rkoss/frame.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/oss_add.h>
#include <rkoss/oss_delete.h>
#include <rkoss/oss_listing.h>
#include <rkoss/wrappers.h>

namespace rkoss {

int rkossls_jni(std::vector<rk_oss>* records, int* count, rk_mgmt_context* context) {
    rk_frame_steps steps;
    return rk_run_operation(context, steps,
                            [&] { return rkossls_diskless(records, count, context); });
}

namespace {

// Runs a client engine on an internal record made from the request; whenever the engine ran
// (or, with engine_succeeded, only when it succeeded), the request receives what it settled on
// (the root used, the address resolved).
template <typename Engine>
int run_client_operation(rk_diskless_client* client, rk_mgmt_context* context, Engine engine,
                         rk_convert_back_when when = rk_convert_back_when::engine_ran,
                         bool changes_server = true) {
    rk_oss_client internal;
    rk_frame_steps steps;
    steps.changes_server = changes_server;
    steps.prepare = [&] { rkossclntinit(&internal); };
    steps.convert = [&] { return dc_to_oss_client(client, &internal, context); };
    steps.convert_back = [&] { oss_client_to_dc(&internal, client, context); };
    steps.convert_back_when = when;
    steps.release = [&] { rkossclntfree(&internal); };
    return rk_run_operation(context, steps, [&] { return engine(&internal); });
}

// A check-only add reads the server and changes nothing.
bool observer_changes_nothing(const rk_add_observer* observer) {
    return observer && observer->check_only;
}

}  // namespace

int rkossdcmodify_jni(rk_diskless_client* client, rk_mgmt_context* context) {
    return run_client_operation(
        client, context, [&](rk_oss_client* internal) { return rkossdcmodify(internal, context); });
}

int rkossdcdel_jni(rk_diskless_client* client, rk_mgmt_context* context) {
    return run_client_operation(client, context, [&](rk_oss_client* internal) {
        return rkossdcdel(internal, rk_mgmt_context_getlog(context));
    });
}

int rkossadd_jni(rk_oss* service, rk_mgmt_context* context) {
    rk_frame_steps steps;
    // A child that failed has explained itself in the records it wrote, or not at all.
    steps.generic_failure_code = false;
    steps.changes_server = true;
    return rk_run_operation(context, steps, [&] { return rkossadd_cli(service, context); });
}

int rk_get_best_net_if_jni(JNIEnv_* env, _jstring* server_name, _jstring* client_address,
                           _jstring* client_host, _jstring** out, rk_mgmt_context* context) {
    rk_frame_steps steps;
    // Choosing an interface reads only the server's own network settings.
    steps.load_install_library = false;
    return rk_run_operation(context, steps, [&] {
        return get_best_net_if_jni(env, server_name, client_address, client_host, out, context);
    });
}

int rkossdcadd_jni(rk_diskless_client* client, rk_mgmt_context* context) {
    // A failed add leaves the request as it was read.
    return run_client_operation(
        client, context, [&](rk_oss_client* internal) { return rkossdcadd(internal, context); },
        rk_convert_back_when::engine_succeeded);
}

int rkossdcadd_observed_jni(rk_diskless_client* client, rk_mgmt_context* context,
                            const rk_add_observer* observer) {
    return run_client_operation(
        client, context,
        [&](rk_oss_client* internal) { return rk_dcadd_observed(internal, context, observer); },
        rk_convert_back_when::engine_succeeded);
}

int rkossdcadd_check_jni(rk_diskless_client* client, rk_mgmt_context* context,
                         const rk_add_observer* observer, std::vector<rk_add_step_info>* plan) {
    return run_client_operation(
        client, context,
        [&](rk_oss_client* internal) {
            const int result = rk_dcadd_check(internal, context, observer);
            if (result == 0 && plan) *plan = rk_dcadd_plan(internal);
            return result;
        },
        rk_convert_back_when::engine_succeeded, observer_changes_nothing(observer) ? false : true);
}

int rkossdel_jni(rk_oss* oss, rk_mgmt_context* context) {
    rk_frame_steps steps;
    steps.changes_server = true;
    return rk_run_operation(context, steps, [&] { return rkossdel(oss, 1, context); });
}

}  // namespace rkoss
