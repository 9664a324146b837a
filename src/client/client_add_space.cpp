// Free space for the areas of a client add: each area draws its need from the running figure
// of the file system it lies on, so that areas sharing one file system are counted together.
#include <rkoss/client_add.h>
#include <rkoss/message_codes.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <new>
#include <string>

#include "client/client_add_steps.h"

namespace rkoss {

namespace client_add {

std::string nearest_existing(std::string path) {
    while (!path.empty()) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return path;
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return ".";
        path.erase(slash == 0 ? 1 : slash);
        if (path == "/") return path;
    }
    return path;
}

namespace {

constexpr const char* kCaller = "rkossclntadd";

struct measured {
    std::pair<int, std::uint64_t> file_system{0, 0};
    std::uint64_t free_kbytes = 0;
};

measured measure(const std::string& path) {
    measured m;
    struct statvfs status {};
    if (fsinfo(path, &status) != 0) return m;
    m.free_kbytes = static_cast<std::uint64_t>(status.f_bavail) *
                    static_cast<std::uint64_t>(status.f_frsize) / 1024;
    if (status.f_fsid != 0) {
        m.file_system = {1, static_cast<std::uint64_t>(status.f_fsid)};
    } else {
        // Some file systems report no identifier; their device number tells them apart.
        struct stat st {};
        if (::stat(nearest_existing(path).c_str(), &st) == 0)
            m.file_system = {2, static_cast<std::uint64_t>(st.st_dev)};
    }
    return m;
}

}  // namespace

int draw_space(run_state& s, const char* area, const std::string& path, std::uint64_t need) {
    if (need == 0) return 0;
    const measured m = measure(path);
    auto [figure, fresh] = s.space.free_kbytes.try_emplace(m.file_system, m.free_kbytes);
    (void)fresh;
    s.drawn_path = path;
    s.drawn_need = need;
    s.drawn_free = figure->second;
    if (figure->second < need) {
        rk_log_fmtf(s.log, RK_MSG_NO_SPACE, kCaller, area, rk_mgmt_context_gethost(s.context),
                    s.client->host_name, path, need, figure->second);
        return 1;
    }
    figure->second -= need;
    return 0;
}

}  // namespace client_add

int fsinfo(rk_text path, struct statvfs* status) {
    if (path.is_null() || path.view().empty() || !status) return -1;
    try {
        const std::string existing = client_add::nearest_existing(std::string(path.view()));
        return ::statvfs(existing.c_str(), status);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
}

}  // namespace rkoss
