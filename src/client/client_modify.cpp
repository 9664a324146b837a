#include <rkoss/client_modify.h>
#include <rkoss/client_root_files.h>
#include <rkoss/line_edit.h>
#include <rkoss/message_codes.h>
#include <rkoss/validation.h>
#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <sstream>
#include <string_view>
#include <vector>

namespace rkoss {

namespace {

// One row of a mount table: device to mount, device to check, mount point, type, check pass,
// mount at boot, options. "-" stands for an empty field.
struct vfstab_row {
    std::vector<std::string> fields;
    std::optional<std::string> field(std::size_t i) const {
        if (i >= fields.size() || fields[i] == "-") return std::nullopt;
        return fields[i];
    }
};

std::vector<std::string> split_blanks(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.emplace_back(line.substr(start, i - start));
    }
    return fields;
}

// The first row whose mount point is the given one; comments and blank lines are skipped.
std::optional<vfstab_row> find_mount_point(std::istream& table, std::string_view mount_point) {
    std::string line;
    while (std::getline(table, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields = split_blanks(line);
        if (fields.empty() || fields[0].starts_with('#')) continue;
        if (fields.size() >= 3 && fields[2] == mount_point) return vfstab_row{std::move(fields)};
    }
    return std::nullopt;
}

std::string trimmed_root(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

int get_vfstab_usr(rk_text root, std::optional<std::string>* server_path) {
    // The client's own mount table, also when it is a link inside the root.
    std::string content;
    if (read_in_client_root(root, RK_CLIENT_VFSTAB, &content) != 0) return -1;
    std::istringstream table(content);
    const std::optional<vfstab_row> row = find_mount_point(table, "/usr");
    if (!row) return 1;
    const std::optional<std::string> device = row->field(0);
    if (!device) return 1;
    const std::size_t colon = device->find(':');
    if (colon == std::string::npos) return 1;
    if (server_path) *server_path = device->substr(colon + 1);
    return 0;
}

int verify_dc_modify_paths(rk_oss_client* client, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    if (!client) return 1;
    std::string path;
    if (client->root) {
        path = trimmed_root(*client->root);
    } else if (client->host_name && !client->host_name->empty()) {
        path = trimmed_root(std::string(RK_DEFAULT_CLIENT_ROOT) + "/" + *client->host_name);
        // A root elsewhere is reached through the client root link: the root is where it leads,
        // and that place is judged, not the link.
        struct stat st {};
        if (std::string target; ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
                                rk_resolve_server_path(path, &target) == 0)
            path = std::move(target);
    }
    if (path.empty()) {
        rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, "verify_dc_modify_paths", path);
        return 1;
    }
    if (path.front() != '/') {
        rk_log_fmtf(log, RK_MSG_ROOT_PATH_RELATIVE, "verify_dc_modify_paths", path);
        return 1;
    }
    // A "." or ".." component would lead the edit into another tree.
    if (rk_path_has_dot_component(path)) {
        rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, "verify_dc_modify_paths", path);
        return 1;
    }
    if (rk_has_shell_special(path)) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, "verify_dc_modify_paths", path, "root");
        return 1;
    }
    if (!rk_is_acceptable_clnt_root(path) || rk_is_other_clients_area(client->host_name, path)) {
        rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, "verify_dc_modify_paths", path);
        return 1;
    }
    if (check_root(path) != 0) {
        rk_log_fmtf(log, RK_MSG_MODIFY_PATH_INACCESSIBLE, "verify_dc_modify_paths",
                    client->host_name, path);
        return 1;
    }
    if (!client->root) client->root = std::move(path);
    return 0;
}

int rkossdcmodify(rk_oss_client* client, rk_mgmt_context* context) {
    if (!client) return 1;
    // Nothing else of a client is changed here; without a time zone there is nothing to do.
    if (!client->sysid.timezone || client->sysid.timezone->empty()) return 0;
    rk_log* log = rk_mgmt_context_getlog(context);
    try {
        if (verify_dc_modify_paths(client, context) != 0) return 1;
        const std::string root = *client->root;

        std::optional<std::string> usr;
        const int found = get_vfstab_usr(root, &usr);
        if (found != 0) {
            rk_log_fmtf(log, found < 0 ? RK_MSG_VFSTAB_UNREADABLE : RK_MSG_VFSTAB_NO_USR,
                        "rkossdcmodify", root + RK_CLIENT_VFSTAB);
            return 1;
        }
        // The OS service tree that holds the /usr the client mounts: its zone files decide.
        const std::size_t slash = usr->rfind('/');
        const std::string service_dir = slash == std::string::npos ? "" : usr->substr(0, slash);
        if (!rk_valid(RK_FIELD_TIMEZONE, client->sysid.timezone, service_dir, log)) return 1;

        // Judged again right before the rewrite, where the root leads now.
        if (!rk_is_acceptable_clnt_root(root)) {
            rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, "rkossdcmodify", root);
            return 1;
        }
        // A zone that was not written is a failed modify, not a success with a notice.
        if (modify_timezone(client->host_name, root, *client->sysid.timezone) != 0) {
            rk_log_fmtf(log, RK_MSG_TIMEZONE_CHANGE_FAILED, "rkossdcmodify",
                        root + RK_CLIENT_INIT_DEFAULTS);
            return 1;
        }
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "rkossdcmodify");
        return 1;
    }
    return 0;
}

}  // namespace rkoss
