/*
 * Builds the clone area of a service by describing it as a client of type RK_CLIENT_AC and handing
 * that to the ordinary client add. The temporary client copies the service's names, holds its
 * cluster list during the call and takes its root path from create_clonepath. The result of
 * rkossclntadd is returned unchanged.
 */
#include <rkoss/client.h>
#include <rkoss/client_add.h>
#include <rkoss/clone_area_build.h>
#include <rkoss/message_codes.h>

#include <utility>

namespace rkoss {

int rkossclnadd_internal(rk_oss* service, rk_mgmt_context* context) {
    if (!service) return 1;
    rk_log* log = rk_mgmt_context_getlog(context);
    rk_oss_client client;
    rkossclntinit(&client);
    client.oss.os_name = service->os_name;
    client.oss.version = service->version;
    client.oss.isa = service->isa;
    client.oss.platform = service->platform;
    // Borrowed for the build and handed back after it, so the service keeps its list.
    client.oss.clusters = std::move(service->clusters);
    client.client_type = RK_CLIENT_AC;
    client.create_root = 0;
    if (const char* host = rk_mgmt_context_gethost(context)) {
        client.boot_server = host;
        client.root_server = host;
    }
    // A clone area is kept per platform, so the platform takes the place of a host name.
    client.host_name = service->platform;
    std::string area;
    create_clonepath(nullptr, service->platform,
                     create_product_name(service->os_name, service->version), &area);
    client.root = area;
    rk_log_fmtf(log, RK_MSG_CLONE_CREATE_BEGIN, "rkossdcadd", area);
    const int rc = rkossclntadd(&client, context);
    rk_log_fmtf(log, rc == 0 ? RK_MSG_CLONE_CREATED : RK_MSG_CLONE_CREATE_FAILED, "rkossdcadd",
                area);
    // The list goes back whether the add succeeded or failed, and before rkossclntfree runs on the
    // client.
    service->clusters = std::move(client.oss.clusters);
    client.oss.clusters.reset();
    rkossclntfree(&client);
    return rc;
}

}  // namespace rkoss
