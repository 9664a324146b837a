// Client modify: the one setting it changes is the client's time zone.
#pragma once

#include <rkoss/api.h>
#include <rkoss/client.h>
#include <rkoss/context.h>
#include <rkoss/text.h>

#include <optional>
#include <string>

namespace rkoss {

// The client's mount table and init defaults, below its root.
inline constexpr const char* RK_CLIENT_VFSTAB = "/etc/vfstab";
inline constexpr const char* RK_CLIENT_INIT_DEFAULTS = "/etc/default/init";

// Sets the client's time zone when the request names one. 0 or 1.
RKOSS_API int rkossdcmodify(rk_oss_client* client, rk_mgmt_context* context);

// Finds the client's root (the given one, or its standard root) and checks it; a client without
// a root gets the path that was used. A standard root that is the client root link is followed:
// the root it leads to is judged and handed back. A root the client area rule refuses where it
// leads (rk_is_acceptable_clnt_root), or one in an area the boot parameters give another host,
// is refused with 11362, and judged again right before the init defaults are rewritten. 0 or 1.
RKOSS_API int verify_dc_modify_paths(rk_oss_client* client, rk_mgmt_context* context);

// The server path the client mounts as /usr, from <root>/etc/vfstab: 0 with the text after the
// device's first ":"; 1 when there is no /usr entry or its device has no ":"; -1 when the mount
// table cannot be opened.
RKOSS_API int get_vfstab_usr(rk_text root, std::optional<std::string>* server_path);

}  // namespace rkoss
