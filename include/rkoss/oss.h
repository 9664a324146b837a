// The OS service record, its platform spec, list and remote path texts, and the
// default directory roots of the OS server.
#pragma once

#include <rkoss/api.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

#include <optional>
#include <string>
#include <vector>

namespace rkoss {

// A list that may be null; a null list and an empty one are different texts.
using rk_oss_list = std::optional<std::vector<std::string>>;

struct rk_oss {
    std::optional<std::string> os_name;
    std::optional<std::string> version;
    std::optional<std::string> isa;
    std::optional<std::string> platform;  // "all" in a delete request: every platform
    std::optional<std::string> spec;      // the platform spec as the caller gave it
    rk_oss_list clusters;
    rk_oss_list locales;
    std::optional<std::string> media_path;
    std::optional<std::string> media_host;  // null or the server's own name: local
    rk_oss_list platforms;                  // platforms the service supports
    std::optional<std::string> local_mount;
};

inline constexpr const char* RK_DEFAULT_CLIENT_ROOT = "/export/root";
inline constexpr const char* RK_DEFAULT_CLONE_ROOT = "/export/root";
inline constexpr const char* RK_DEFAULT_SWAP_ROOT = "/export/swap";
inline constexpr const char* RK_DEFAULT_DUMP_ROOT = "/export/dump";

RKOSS_API rk_oss* rk_oss_init(rk_oss* record);
// Releases every field of each of the count records; the array stays.
RKOSS_API void rk_oss_free(rk_oss* records, int count);
RKOSS_API void oss_list_free(rk_oss_list* list);

RKOSS_API int rk_parse_platform_spec(rk_oss* record, rk_text text);
RKOSS_API int rk_oss_getplatform(const rk_oss* record, std::optional<std::string>* out);

RKOSS_API int rk_parse_cli_list(rk_oss_list* out, rk_text text);
RKOSS_API int rk_parse_cluster_list(rk_oss* record, rk_text text);
RKOSS_API int rk_parse_locale_list(rk_oss* record, rk_text text);
RKOSS_API int rk_parse_supported_platforms_list(rk_oss* record, rk_text text);
RKOSS_API int rk_ossarray_to_list(const rk_oss_list& list, std::optional<std::string>* out);

RKOSS_API int rk_make_remote_path(rk_text host, rk_text path, std::optional<std::string>* out);
RKOSS_API int rk_parse_remote_path(rk_text text, std::optional<std::string>* host,
                                   std::optional<std::string>* path);
RKOSS_API int rk_oss_getmediapath(const rk_oss* record, std::optional<std::string>* out);
RKOSS_API int rk_parse_media_path(rk_oss* record, rk_text text);

// 0 when the four name fields are set, else 1 with the code logged.
RKOSS_API int rk_verify_oss_data(const rk_oss* record, int code, rk_log* log);

RKOSS_API const char* rk_get_default_client_root();
RKOSS_API const char* rk_get_default_clone_root();
RKOSS_API const char* rk_get_default_swap_root();
RKOSS_API const char* rk_get_default_dump_root();

// The clone area of an OS service for one platform.
RKOSS_API std::string rk_clonepath(rk_text os_name, rk_text version, rk_text platform);

}  // namespace rkoss
