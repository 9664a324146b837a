#include <rkoss/client.h>
#include <rkoss/client_delete.h>
#include <rkoss/client_root.h>
#include <rkoss/clone_area_removal.h>
#include <rkoss/install_library.h>
#include <rkoss/oss_delete.h>
#include <rkoss/service_removal.h>
#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

#include "platform/command_line.h"

namespace rkoss {

namespace {

// lstat does not follow links, so a dangling link at the path still counts as present and is
// removed.
bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A list that came with the service is used as it is, even when empty; otherwise the installed
// services are asked. The texts are copied into the result before rkstubfreedebug is called.
std::vector<std::string> platforms_of(const rk_oss* oss) {
    if (oss->platforms) return *oss->platforms;
    std::vector<std::string> out;
    sw_service service{nullptr,
                       const_cast<char*>(oss->os_name->c_str()),
                       const_cast<char*>(oss->version->c_str()),
                       const_cast<char*>(oss->isa->c_str()),
                       const_cast<char*>(oss->platform ? oss->platform->c_str() : ""),
                       0};
    sw_error_info* error = nullptr;
    for (const sw_string_list* p = rk_list_installed_svc_platforms(&service, &error); p;
         p = p->next)
        if (p->text) out.emplace_back(p->text);
    rkstubfreedebug();
    return out;
}

// Runs one removal; 1 with 11561 when its shell cannot be started.
int remove_path(const char* format, const std::string& path, const rk_oss* oss, rk_log* log) {
    const std::optional<std::string> line = command_line(format, path);
    if (line && do_remove(*line, log) == 0) return 0;
    rk_log_fmtf(log, RK_MSG_CLONE_REMOVE_FAILED, "rkossclndel", path, oss->isa, oss->platform,
                oss->os_name, oss->version);
    return 1;
}

}  // namespace

int remove_empty_clone_dirs(rk_text clone_dir, const rk_oss* oss, rk_log* log) {
    std::string dir(clone_dir.view());
    // The product's directory, /export/root/clone and /export/root, in that order.
    for (int level = 0; level < 3; ++level) {
        // A directory that still has entries, or cannot be examined, ends the climb with success:
        // clones of other products may live beside this one. Using rmdir instead of rm -rf means
        // that an entry added after this test makes the command fail and is not lost.
        if (is_empty_dir(dir) != 1) return 0;
        if (remove_path("/usr/bin/rmdir %s", dir, oss, log) != 0) return 1;
        if (get_parent_directory(dir, &dir) != 0) return 0;
    }
    return 0;
}

int rkossclndel(const rk_oss* oss, rk_log* log) {
    constexpr const char* caller = "rkossclntdel";
    try {
        std::string clone_dir;
        if (oss && oss->os_name && oss->version)
            create_clonepath(nullptr, nullptr, create_product_name(oss->os_name, oss->version),
                             &clone_dir);
        if (clone_dir.empty() || !oss->isa || oss->isa->empty()) {
            rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, caller, clone_dir);
            return 1;
        }
        if (rk_service_names_ok(oss->os_name, oss->version, oss->isa, caller, log) != 0) return 1;

        std::optional<rk_sw_error> error;
        if (is_clone_being_used(oss->os_name, oss->version, oss->isa, &error) == 1) {
            list_clients_using_service(oss->os_name, oss->version, oss->isa, *error, log);
            return 1;
        }
        if (is_removable_root(clone_dir, log) != 0) return 1;
        // The areas are removed by name below the clone directory: one that is a link would
        // lead the removals into whatever it points at.
        if (struct stat st{}; ::lstat(clone_dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, caller, clone_dir);
            return 1;
        }

        for (const std::string& platform : platforms_of(oss)) {
            if (rk_is_plain_name(platform) != 1) {
                rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, platform, "platform");
                continue;
            }
            for (const std::string& area :
                 {clone_dir + "/" + platform, clone_dir + "/.copyof" + platform}) {
                if (!present(area)) continue;
                if (remove_path("/usr/bin/rm -rf %s", area, oss, log) != 0) return 1;
            }
        }
        return remove_empty_clone_dirs(clone_dir, oss, log);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
        return 1;
    }
}

}  // namespace rkoss
