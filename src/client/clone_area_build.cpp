#include <fcntl.h>
#include <rkoss/client.h>
#include <rkoss/client_add.h>
#include <rkoss/clone_area_build.h>
#include <rkoss/message_codes.h>
#include <rkoss/oss.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace rkoss {

namespace {

constexpr const char* kMarkerSuffix = ".incomplete";

bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes the marker, making the directories that hold it; made receives those, topmost first.
bool write_marker(const std::string& marker, std::vector<std::string>* made) {
    for (std::size_t pos = marker.find('/', 1); pos != std::string::npos;
         pos = marker.find('/', pos + 1)) {
        const std::string dir = marker.substr(0, pos);
        if (present(dir)) continue;
        if (::mkdir(dir.c_str(), 0755) != 0) return false;
        made->push_back(dir);
    }
    const int fd =
        ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    return ::close(fd) == 0;
}

void remove_marker(const std::string& marker, const std::vector<std::string>& made) {
    ::unlink(marker.c_str());
    for (auto d = made.rbegin(); d != made.rend(); ++d) ::rmdir(d->c_str());
}

}  // namespace

std::string rk_clone_marker_path(rk_text os_name, rk_text version, rk_text platform) {
    std::string area = rk_clonepath(os_name, version, platform);
    area.resize(area.rfind('/') + 1);
    return area + "." + std::string(platform.view()) + kMarkerSuffix;
}

int rk_clone_area_complete(rk_text os_name, rk_text version, rk_text platform) {
    return present(rk_clonepath(os_name, version, platform)) &&
                   !present(rk_clone_marker_path(os_name, version, platform))
               ? 1
               : 0;
}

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
    client.host_name = service->platform;
    std::string area;
    create_clonepath(nullptr, service->platform,
                     create_product_name(service->os_name, service->version), &area);
    client.root = area;
    rk_log_fmtf(log, RK_MSG_CLONE_CREATE_BEGIN, "rkossdcadd", area);
    const std::string marker =
        rk_clone_marker_path(service->os_name, service->version, service->platform);
    std::vector<std::string> made;
    int rc = 1;
    if (!write_marker(marker, &made)) {
        rk_log_fmtf(log, RK_MSG_FILE_ACCESS_FAILED, "rkossdcadd", marker);
        remove_marker(marker, made);
    } else {
        rc = rkossclntadd(&client, context);
        // Kept only by a build that never came back here.
        if (rc == 0)
            ::unlink(marker.c_str());
        else
            remove_marker(marker, made);
    }
    rk_log_fmtf(log, rc == 0 ? RK_MSG_CLONE_CREATED : RK_MSG_CLONE_CREATE_FAILED, "rkossdcadd",
                area);
    service->clusters = std::move(client.oss.clusters);
    client.oss.clusters.reset();
    rkossclntfree(&client);
    return rc;
}

}  // namespace rkoss
