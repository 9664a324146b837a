// The diskless client record every client engine works on, its system identification settings,
// and the path rules the client engines share.
#pragma once

#include <rkoss/api.h>
#include <rkoss/host_mount.h>
#include <rkoss/log.h>
#include <rkoss/oss.h>
#include <rkoss/text.h>

#include <array>
#include <optional>
#include <string>

namespace rkoss {

// Dump modes: dumps go to the swap file, or to a dump file of the client's own.
inline constexpr int RK_DUMP_TO_SWAP = 1;
inline constexpr int RK_DUMP_OWN_FILE = 2;

// Settings of the client's sysidcfg file.
struct rk_sysidcfg {
    std::optional<std::string> path;
    std::optional<std::string> text;  // complete contents from the caller, written unchanged
    std::optional<std::string> name_service;
    std::optional<std::string> name_server;
    std::array<std::optional<std::string>, 3> name_server_ip;
    std::optional<std::string> domain_name;
    std::array<std::optional<std::string>, 6> search;
    std::optional<std::string> network_interface;
    std::optional<std::string> protocol_ipv6;
    std::optional<std::string> hostname;
    std::optional<std::string> ip_address;
    std::optional<std::string> netmask;
    int dhcp = 0;
    std::optional<std::string> system_locale;
    std::optional<std::string> timeserver;
    std::optional<std::string> timezone;
    std::optional<std::string> root_password;  // plain until it is replaced by its encrypted form
    std::optional<std::string> terminal;
    std::optional<std::string> monitor;
    std::optional<std::string> keyboard;
    std::optional<std::string> layout;
    std::optional<std::string> display;
    std::optional<std::string> display_size;
    int display_depth = 0;  // 0: not set
    std::optional<std::string> display_resolution;
    std::optional<std::string> pointer;
    int nbuttons = 0;  // 0: not set
    int irq = -1;      // -1: not set
    std::optional<std::string> security_policy;
    std::optional<std::string> default_realm;
    std::optional<std::string> admin_server;
    std::array<std::optional<std::string>, 4> kdc;
    std::optional<std::string> isa;
};

// The internal diskless client record. The OS service comes first, so the routines that take an
// rk_oss are handed &client.oss without a copy.
struct rk_oss_client {
    rk_oss oss;
    std::optional<std::string> host_name;
    std::optional<std::string> ip_address;
    std::optional<std::string> ethernet_address;
    std::optional<std::string> root;
    std::optional<std::string> swap;
    int swap_size = 0;  // megabytes
    int dump_mode = RK_DUMP_TO_SWAP;
    std::optional<std::string> dump;
    int dump_size = 0;  // megabytes
    std::optional<std::string> boot_file;
    int create_root = 0;  // 1: root made from the clone area; 0: the engine builds the clone area
    int client_type = 0;  // RK_CLIENT_DISKLESS, RK_CLIENT_AC or RK_CLIENT_QUORLET (host_mount.h)
    std::optional<std::string> root_server;  // the server's name as the client sees it
    std::optional<std::string> boot_server_ip;
    std::optional<std::string> boot_server;
    std::optional<std::string> usr_path;
    std::optional<std::string> kvm_path;
    std::optional<std::string> share_path;
    rk_sysidcfg sysid;
};

// Fixed places on the server; the client roots themselves are RK_DEFAULT_CLIENT_ROOT (oss.h).
inline constexpr const char* RK_EXPORT_DIR = "/export";
inline constexpr const char* RK_SYSIDCFG_FILE = "/etc/sysidcfg";
inline constexpr const char* RK_PATCHING_MARKER = "/var/fileindexbefore";

RKOSS_API void rkossclntinit(rk_oss_client* client);
RKOSS_API void rkossclntfree(rk_oss_client* client);
RKOSS_API void sysidcfg_init(rk_sysidcfg* sysid);
RKOSS_API void sysidcfg_free(rk_sysidcfg* sysid);

// "<OS name>_<version>", e.g. Tembrel_10.
RKOSS_API std::string create_product_name(rk_text os_name, rk_text version);
// "/export/<OS name>_<version>/usr_<ISA>.all": where the validators find the service's files.
// Null when the record lacks one of the three names.
RKOSS_API std::optional<std::string> get_client_svc_root(const rk_oss_client* client);
// The clone area of the service's platform under /export/root; null when a name is missing.
RKOSS_API std::optional<std::string> get_client_clone_path(const rk_oss* oss);
RKOSS_API std::optional<std::string> get_client_clone_path(const rk_oss_client* client);
// "<base>/clone/<product>[/<platform>]" into out; returns the base used (the caller's when
// non-empty, else /export/root).
RKOSS_API std::string create_clonepath(rk_text base, rk_text platform, rk_text product,
                                       std::string* out);
// "<base>/.copyof<product>/var/fileindexbefore" into out; returns the base used.
RKOSS_API std::string create_copyofpath(rk_text base, rk_text product, std::string* out);

// 1 when the path's status cannot be read (it does not exist), 0 when it exists.
RKOSS_API int check_root(rk_text path);
// 1 when the path opens as a directory, else 0.
RKOSS_API int nonempty_root_exists(rk_text path);

RKOSS_API const char* rk_get_default_clnt_root();
RKOSS_API const char* rk_get_default_clnt_swap();
// 1 when root is exactly /export/root/<host>.
RKOSS_API int rk_is_std_clnt_root(rk_text root, rk_text host_name);

// A client whose root lies elsewhere is reached through a link at its standard root.
RKOSS_API std::optional<std::string> rk_get_clnt_root_link(rk_text host_name);
RKOSS_API int clnt_root_link_exists(const rk_oss_client* client, rk_log* log);
RKOSS_API int create_clnt_root_link(const rk_oss_client* client, rk_log* log);
// Removes the link /export/root/<host> of a root elsewhere: 0 (also when there is none or the
// root is the standard one), or 1 with 11569 logged; a file or directory at the link's place is
// not a link and is never removed (11569).
RKOSS_API int rk_remove_clnt_root_link(rk_text root, rk_text host_name, rk_log* log);

// 1 when the clone area of the service's platform exists (11342 logged when log_flag is set).
RKOSS_API int rkosscln_exists(const rk_oss* oss, int log_flag, rk_log* log);
// 1 with 11344 logged when the service is being patched.
RKOSS_API int rkosscln_patching(const rk_oss* oss, rk_log* log);

// 0 when a client area path is acceptable, else 1 with one of the given codes logged.
// exists_code 0: an existing path is fine.
RKOSS_API int verify_clnt_path(rk_text path, int empty_code, int relative_code, int shallow_code,
                               int exists_code, rk_log* log);

// 1 when a component of the path is "." or "..".
RKOSS_API int rk_path_has_dot_component(rk_text path);

// 1 when path is tree itself or lies below it, by whole components ("/" holds every path);
// both are compared as given.
RKOSS_API int rk_path_at_or_below(rk_text path, rk_text tree);

// The client area path rule. One rule judges every path that is, or may become, a client's
// root, swap or dump area, applied by every engine that makes, edits or removes one (client add,
// delete and modify, the client's configuration files, the identification settings, the
// shared-root reference count, the autoclient mount table) and again right before each
// destructive step (a recursive removal or change of owner, an unlink, a file made or rewritten
// below a root). A path is judged where it leads on the server: every existing component is read
// with lstat and a link is followed (rk_resolve_server_path). Trailing "/" are ignored and
// repeated "/" count as one. Refused (0):
//  - a relative path, fewer than two components, a "." or ".." component, a NUL byte;
//  - a path that equals or is an ancestor of one of the server's own areas ("/", /export,
//    /export/root, /export/swap, /export/dump, /export/exec, /usr, /etc, /var, /opt, /tftpboot,
//    /rplboot), or lies below /usr, /etc, /var, /opt, /export/exec, /export/root/clone or
//    /export/root/templates;
//  - a path whose resolved form, or the place where a removal of it acts (its directory
//    resolved, its own name kept), is refused by the rule above, or holds one of those areas
//    where a link puts it elsewhere;
//  - a path with a link anywhere in it that leads out of the real place of its area directory:
//    /export/root, /export/swap or /export/dump for a path below one of them, else its first
//    component (/export2 for /export2/client1). So /export/root/client9 -> / and a dump
//    /export/root/c1/var/crash/c1.dump with var/crash -> /var/crash are refused, while links
//    of the server's own layout (/export -> /data/export) are followed;
//  - a path with a link in it that leads into an area the boot parameter table gives a client,
//    an area the path does not name as written (/export/root/lnk2 -> /export/root/client2).
// 1 when acceptable. A root of "/" would let an edit of the client's files rewrite the
// server's own, and a removal take the server with it. The client root link
// (/export/root/<host> -> the real root) is itself such a link: client modify without a root
// follows it and judges the root it leads to.
RKOSS_API int rk_is_acceptable_clnt_root(rk_text root);

// The same rule for a swap or dump file and a root about to be made. Client add and client
// delete apply one rule, so that nothing is made that the delete would refuse to remove.
RKOSS_API int rk_is_acceptable_clnt_area(rk_text path);

// Links one resolution of a server path follows at the most (more: ELOOP).
inline constexpr int RK_SERVER_LINK_MAX = 40;

// Where the absolute path leads on the server: each existing component read with lstat, a link
// replaced by its target (an absolute one from "/"), ".." taken after resolution, the part from
// the first missing component on kept as written. 0 with the path in *resolved; EINVAL (not
// absolute, NUL byte), ELOOP, ENOTDIR (a component on the way is no directory) or the error of
// reading an entry.
RKOSS_API int rk_resolve_server_path(rk_text path, std::string* resolved);

// 1 when the boot parameter table (/etc/bootparams) gives a host other than host an area that
// is, holds or lies in the path, compared as written and as resolved.
RKOSS_API int rk_is_other_clients_area(rk_text host, rk_text path);

// 1 when the server's own records of the host name the path as one of its areas: a root=,
// swap= or dump= word of its boot parameter entry, or a boot-time share of the path
// (/etc/dfs/dfstab) whose rw= or root= list names the host; compared as written and as resolved.
RKOSS_API int rk_is_recorded_clnt_area(rk_text host, rk_text path);

// The placement of a client area among the server's trees: an area that is, holds or lies in
// an installed OS service's area (/export/<OS name>_<version>), or holds a mount point, is
// refused with code under the caller's name, with the path and, when name is given, the name.
// 0, or 1 after logging (the installed services' error when they cannot be listed, 11352 when
// the mount table cannot be read). Client add and client delete both apply it, to root, swap
// and dump: a root below a service's tree (/export/Tembrel_10/r4client) is refused by both, so
// that no client is made that could never be deleted.
RKOSS_API int rk_refuse_clnt_area_placement(rk_text path, int code, const char* name,
                                            const char* caller, rk_log* log);

}  // namespace rkoss
