// The checks of a client add request, run before anything on the server changes. Each one fills
// in the defaults of the record as it goes, so the steps after it find every field they need.
#include <rkoss/client.h>
#include <rkoss/client_add.h>
#include <rkoss/clone_area_build.h>
#include <rkoss/host_mount.h>
#include <rkoss/install_library.h>
#include <rkoss/message_codes.h>
#include <rkoss/netif.h>
#include <rkoss/validation.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/command_line.h"

namespace rkoss {

namespace {

constexpr const char* kPathsCaller = "verify_dc_paths";
constexpr const char* kDataCaller = "verify_clnt_data";

// Trailing "/" go as long as more than one character remains.
std::string without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

std::string default_area(const char* base, rk_text host_name) {
    std::string path(base);
    path += '/';
    path += host_name.view();
    return path;
}

// The codes verify_clnt_path logs for one kind of area.
struct area_codes {
    int empty, relative, shallow, exists;
};
constexpr area_codes kRootCodes{RK_MSG_ROOT_PATH_INVALID, RK_MSG_ROOT_PATH_RELATIVE,
                                RK_MSG_ROOT_PATH_TOO_SHORT, RK_MSG_ROOT_EXISTS};
constexpr area_codes kSwapCodes{RK_MSG_SWAP_PATH_EMPTY, RK_MSG_SWAP_PATH_RELATIVE,
                                RK_MSG_SWAP_PATH_TOO_SHORT, RK_MSG_SWAP_EXISTS};
constexpr area_codes kDumpCodes{RK_MSG_DUMP_PATH_EMPTY, RK_MSG_DUMP_PATH_RELATIVE,
                                RK_MSG_DUMP_PATH_TOO_SHORT, RK_MSG_DUMP_EXISTS};

// Nothing may be at an area path, not even a link that leads nowhere: a link that leads nowhere
// is 11204, whatever else is there is the area's exists code (verify_clnt_path), and a path whose
// entry cannot be looked at is 11204 too. Then the form and the shell check: 0, or 1 after
// logging.
int check_area(const std::string& path, const area_codes& codes, const char* name, rk_log* log) {
    struct stat st {};
    const bool absolute = !path.empty() && path.front() == '/';
    if (absolute && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::stat(path.c_str(), &st) != 0) {
        rk_log_fmtf(log, RK_MSG_PATH_EXISTS, kPathsCaller, path);
        return 1;
    }
    // A "." or ".." component is no empty swap or dump path: 11202 names the field. (The root's
    // code says "empty or not acceptable" already.)
    if (codes.empty != RK_MSG_ROOT_PATH_INVALID && absolute && rk_path_has_dot_component(path)) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, kPathsCaller, path, name);
        return 1;
    }
    if (verify_clnt_path(path, codes.empty, codes.relative, codes.shallow, codes.exists, log) ||
        refuse_shell_value(path, name, kPathsCaller, log))
        return 1;
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
        rk_log_fmtf(log, RK_MSG_PATH_EXISTS, kPathsCaller, path);
        return 1;
    }
    return 0;
}

// The area rule and the other clients' areas, for one area of the client: 0, or 1 after logging.
// The root is refused with 11362, a swap or dump path with 11202, the path and the area's name:
// neither is empty.
int refuse_area(const std::string& path, const char* name, rk_text host, rk_log* log) {
    const bool root = std::string_view(name) == "root";
    const int code = root ? RK_MSG_ROOT_PATH_INVALID : RK_MSG_VALUE_REFUSED;
    const char* shown = root ? nullptr : name;
    if (!rk_is_acceptable_clnt_area(path) || rk_is_other_clients_area(host, path)) {
        if (shown)
            rk_log_fmtf(log, code, kPathsCaller, path, shown);
        else
            rk_log_fmtf(log, code, kPathsCaller, path);
        return 1;
    }
    return 0;
}

// The placement among the installed services and the mounts, once every area is settled.
int refuse_placement(const rk_oss_client& c, rk_log* log) {
    if (rk_refuse_clnt_area_placement(*c.root, RK_MSG_ROOT_PATH_INVALID, nullptr, kPathsCaller,
                                      log) ||
        rk_refuse_clnt_area_placement(*c.swap, RK_MSG_VALUE_REFUSED, "swap", kPathsCaller, log))
        return 1;
    return c.dump_mode == RK_DUMP_OWN_FILE &&
           rk_refuse_clnt_area_placement(*c.dump, RK_MSG_VALUE_REFUSED, "dump", kPathsCaller, log);
}

// The path and where it leads.
std::vector<std::string> forms_of(const std::string& path) {
    std::vector<std::string> forms{path};
    std::string real;
    if (rk_resolve_server_path(path, &real) == 0 && real != path) forms.push_back(std::move(real));
    return forms;
}

// Whether one area is, holds or lies in the other, as written or where they lead: a removal of
// the one would take the other along.
bool areas_overlap(const std::string& a, const std::string& b) {
    for (const std::string& x : forms_of(a))
        for (const std::string& y : forms_of(b))
            if (rk_path_at_or_below(x, y) || rk_path_at_or_below(y, x)) return true;
    return false;
}

// The boot-configuration tool's tables of the clients it knows.
constexpr const char* kEthersTable = "/etc/ethers";
constexpr const char* kBootparamsTable = "/etc/bootparams";

// The six bytes of an Ethernet address, however each is written (2:0:a or 02:00:0A).
std::optional<std::vector<unsigned>> ether_bytes(std::string_view text) {
    std::vector<unsigned> bytes;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(':', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (part.empty() || part.size() > 2) return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes.push_back(value);
        start = end + 1;
    }
    if (bytes.size() != 6) return std::nullopt;
    return bytes;
}

// The first two words of each line of a table that is no comment.
std::vector<std::pair<std::string, std::string>> table_words(const char* path) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::ifstream table(path);
    for (std::string line; std::getline(table, line);) {
        std::istringstream words(line);
        std::string first, second;
        if (!(words >> first) || first.starts_with("#")) continue;
        words >> second;
        rows.emplace_back(std::move(first), std::move(second));
    }
    return rows;
}

// An add whose address or Ethernet address belongs to another client would take over that
// client's boot links and boot entry: refused with 11202, the value and the field's name, unless
// the other is the same client.
int refuse_taken_address(const rk_oss_client& c, rk_log* log) {
    const std::string host(rk_text(c.host_name).view());
    const std::vector<std::pair<std::string, std::string>> ethers = table_words(kEthersTable);
    if (const auto wanted = c.ethernet_address ? ether_bytes(*c.ethernet_address) : std::nullopt) {
        for (const auto& [ether, name] : ethers) {
            if (name != host && ether_bytes(ether) == wanted) {
                rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, kDataCaller, c.ethernet_address,
                            "ethernetAddress");
                return 1;
            }
        }
    }
    const std::optional<std::uint32_t> address =
        c.ip_address ? rk_dotted_address_value(*c.ip_address) : std::nullopt;
    if (!address) return 0;
    std::vector<std::string> clients;
    for (const auto& row : ethers) clients.push_back(row.second);
    for (const auto& row : table_words(kBootparamsTable)) clients.push_back(row.first);
    for (const std::string& name : clients) {
        if (name.empty() || name == host) continue;
        std::string other;
        if (get_ip_address(name, &other) == 0 && rk_dotted_address_value(other) == address) {
            rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, kDataCaller, c.ip_address, "ipAddress");
            return 1;
        }
    }
    return 0;
}

// Whether the installed services hold the record's service, part by part.
struct service_match {
    bool isa = false, platform = false, os_name = false, version = false, all = false;
};

bool same(const char* a, const std::optional<std::string>& b) {
    return a && b && *b == a;
}

}  // namespace

int verify_clnt_data(rk_oss_client* client, rk_mgmt_context* context) {
    constexpr const char* caller = "verify_clnt_data";
    if (!client || !context) return 1;
    rk_log* log = rk_mgmt_context_getlog(context);
    try {
        if (rk_verify_oss_data(&client->oss, RK_MSG_CLIENT_SPEC_INCOMPLETE, log)) return 1;
        if (!client->boot_server) {
            if (const char* host = rk_mgmt_context_gethost(context)) client->boot_server = host;
        }
        if (!client->root_server) client->root_server = client->boot_server;
        if (rk_get_best_server_netif(client, log)) return 1;

        const struct {
            rk_field_type type;
            const std::optional<std::string>& value;
        } fields[] = {
            {RK_FIELD_CLIENT_HOST, client->host_name},
            {RK_FIELD_CLIENT_IP, client->ip_address},
            {RK_FIELD_ETHERNET_ADDRESS, client->ethernet_address},
            {RK_FIELD_SERVER_HOST, client->boot_server},
            {RK_FIELD_SERVER_HOST, client->root_server},
        };
        for (const auto& field : fields)
            if (rk_valid(field.type, field.value, nullptr, log) != 1) return 1;
        if (refuse_taken_address(*client, log)) return 1;

        if (client->boot_server_ip) return 0;
        std::string address;
        if (get_ip_address(client->boot_server, &address) != 0 || address.empty()) {
            rk_log_fmtf(log, RK_MSG_SERVER_UNRESOLVED, caller, client->boot_server);
            return 1;
        }
        client->boot_server_ip = std::move(address);
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
        return 1;
    }
}

int verify_installed_service(rk_oss_client* client, rk_log* log) {
    constexpr const char* caller = "verify_installed_service";
    if (!client) return 1;
    sw_service_list* list = nullptr;
    if (const int result = rk_get_installed_services(&list, log); result != 0) return result;

    const rk_oss& oss = client->oss;
    service_match match;
    for (const sw_service* s = list ? list->services : nullptr; s && !match.all; s = s->next) {
        if (!s->os_name || !s->version || !s->isa || !s->platform) continue;
        if (!same(s->isa, oss.isa)) continue;
        match.isa = true;
        const bool platform = same(s->platform, oss.platform);
        const bool os_name = same(s->os_name, oss.os_name);
        const bool version = same(s->version, oss.version);
        match.platform |= platform;
        match.os_name |= os_name;
        match.version |= version;
        match.all = platform && os_name && version;
    }
    // The library's list is abandoned while it stays loaded.
    rkstubfreedebug();

    if (match.all) {
        // A clone area still being built (or left so by a killed build) is none.
        if (rk_clone_area_complete(oss.os_name, oss.version, oss.platform)) return 0;
        rk_log_fmtf(log, RK_MSG_NO_SERVICE_FOR_PLATFORM, caller, oss.platform);
        return 1;
    }
    if (!match.isa)
        rk_log_fmtf(log, RK_MSG_NO_SERVICE_FOR_ISA, caller, oss.isa);
    else if (!match.version)
        rk_log_fmtf(log, RK_MSG_NO_SERVICE_FOR_VERSION, caller, oss.os_name, oss.version);
    else if (!match.os_name)
        rk_log_fmtf(log, RK_MSG_NO_SERVICE_FOR_OS, caller, oss.os_name);
    else if (!match.platform)
        rk_log_fmtf(log, RK_MSG_NO_SERVICE_FOR_PLATFORM, caller, oss.platform);
    else
        rk_log_fmtf(log, RK_MSG_OSS_NOT_INSTALLED, caller, oss.isa, oss.platform, oss.os_name,
                    oss.version);
    return 1;
}

int verify_dc_paths(rk_oss_client* client, rk_mgmt_context* context) {
    if (!client || !context) return 1;
    rk_log* log = rk_mgmt_context_getlog(context);
    try {
        const std::string root = without_trailing_slashes(
            client->root
                ? std::string_view(*client->root)
                : std::string_view(default_area(RK_DEFAULT_CLIENT_ROOT, client->host_name)));
        if (check_area(root, kRootCodes, "root", log)) return 1;
        // A root that client delete would refuse to remove is never made.
        if (refuse_area(root, "root", client->host_name, log)) return 1;
        client->root = root;
        if (clnt_root_link_exists(client, log)) return 1;

        const std::string swap = without_trailing_slashes(
            client->swap ? std::string_view(*client->swap)
                         : std::string_view(default_area(RK_DEFAULT_SWAP_ROOT, client->host_name)));
        if (check_area(swap, kSwapCodes, "swap", log)) return 1;
        // Client delete removes a swap or dump file only where it would remove a root.
        if (refuse_area(swap, "swap", client->host_name, log)) return 1;
        if (areas_overlap(swap, root)) {
            rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, kPathsCaller, swap, "swap");
            return 1;
        }
        client->swap = swap;
        if (client->swap_size < 1) client->swap_size = RK_DEFAULT_AREA_MBYTES;

        client->dump_mode = RK_DUMP_TO_SWAP;
        if (!client->dump) return refuse_placement(*client, log);
        const std::string dump = without_trailing_slashes(*client->dump);
        // Dumps go to the swap file; the caller's text stays as it was given.
        if (dump == swap) return refuse_placement(*client, log);
        if (check_area(dump, kDumpCodes, "dump", log)) return 1;
        if (refuse_area(dump, "dump", client->host_name, log)) return 1;
        if (areas_overlap(dump, root) || areas_overlap(dump, swap)) {
            rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, kPathsCaller, dump, "dump");
            return 1;
        }
        client->dump_mode = RK_DUMP_OWN_FILE;
        client->dump = dump;
        if (client->dump_size <= 0) client->dump_size = RK_DEFAULT_AREA_MBYTES;
        return refuse_placement(*client, log);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kPathsCaller);
        return 1;
    }
}

}  // namespace rkoss
