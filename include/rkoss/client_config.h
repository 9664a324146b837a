// Client system configuration: turns a root copied from a clone area into the client's own
// (name-service switch, mount table, the server's names in its hosts file, first-boot device
// reconfiguration, x86 boot files, the identification file), after config_sysid (sysid.h)
// completed its settings.
//
// Every file of the root is resolved as the client will see it (client_root_files.h): a link
// in the root never leads the configuration to a file of the server. Writes are checked: a
// boot script that cannot be written whole is removed again and fails (11208).
#pragma once

#include <rkoss/api.h>
#include <rkoss/client.h>
#include <rkoss/context.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rkoss {

// Files of the client root.
inline constexpr const char* RK_CLIENT_NSSWITCH = "/etc/nsswitch.conf";
inline constexpr const char* RK_CLIENT_NSSWITCH_FILES = "/etc/nsswitch.files";
inline constexpr const char* RK_CLIENT_HOSTS = "/etc/inet/hosts";
inline constexpr const char* RK_CLIENT_RECONFIGURE = "/reconfigure";
inline constexpr const char* RK_CLIENT_SYSTEM = "/etc/system";
inline constexpr const char* RK_CLIENT_PATH_TO_INST = "/etc/path_to_inst";
inline constexpr const char* RK_CLIENT_BOOTRC = "etc/bootrc";
inline constexpr const char* RK_CLIENT_INITPIPE = "etc/initpipe";
inline constexpr const char* RK_CLIENT_KDM_UNCONFIGURED = "/etc/.KDMUNCONFIGURED";
inline constexpr const char* RK_PATH_TO_INST_BOOTSTRAP = "set path_to_inst_bootstrap = 1\n";

// The x86 boot script, line by line (each with its newline).
RKOSS_API const std::vector<std::string_view>& rk_bootrc_lines();

// Configures the client root. 0, or 1 after logging (11262, 11228, 11208, 11447, 11423,
// 11425, 11202, or a command's failure); the root is then half configured. A root that the
// shared rule refuses (rk_is_acceptable_clnt_root) is refused with 11362 before anything runs.
// The name service switch is copied between the paths the client's links lead to; one of them
// the shell cannot take is refused with 11202, that path and "path" (not the root).
RKOSS_API int rkossclntmod(rk_oss_client* client, rk_mgmt_context* context);

// Writes a hosts row for every named interface of the server into the client's hosts file, or
// the one row of boot_server_ip and root_server. 0 or 1 after logging.
RKOSS_API int get_all_server_names(rk_oss_client* client, rk_mgmt_context* context);

// The aliases of a server interface for the client: "loghost" dropped, root_server added first
// on the interface that faces the client when it is not yet a name of it. 0 (new_aliases set
// only when the list changes) or 1 after logging 11266.
RKOSS_API int rebuild_aliases(const rk_oss_client* client, rk_text address, rk_text official_name,
                              const std::vector<std::string>* aliases,
                              std::optional<std::vector<std::string>>* new_aliases, rk_log* log);

// Asks for a device tree bootstrap (a line in etc/system) when the root has no path_to_inst; a
// missing etc/system is made (mode 0644) with that line.
RKOSS_API void setup_path_to_inst(const rk_oss_client* client);

}  // namespace rkoss
