// System identification of a diskless client: completing and checking its settings, the root
// password, the sysidcfg file the client reads at its first boot, and the older releases'
// identification files.
//
// Secrets: the caller's plain root password is replaced by its encrypted form in the record and
// its bytes are overwritten; it is never logged nor written to a file. sysidcfg, which holds the
// encrypted password, is made with mode 0600 and owner 0.
//
// The server's default root password for new clients is the setting "default_root_password"
// of the library's settings file /etc/rkoss/settings (see README): an encrypted password of 13
// characters of the salt alphabet (".", "/", digits, letters), as crypt(3) makes it with a
// two-character salt. The file must be a regular file owned by root that nobody else may read
// or change; otherwise the configuration that needs it fails (11208 with the file and the
// reason). Without the file or the setting a client gets no root password line.
//
// Every file these routines write below a client root is resolved as the client will see it
// (client_root_files.h).
#pragma once

#include <rkoss/api.h>
#include <rkoss/client.h>
#include <rkoss/context.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

#include <cstdio>
#include <optional>
#include <string>

namespace rkoss {

// The library's settings file and the name of the default root password in it.
inline constexpr const char* RK_SETTINGS_FILE = "/etc/rkoss/settings";
inline constexpr const char* RK_SETTING_DEFAULT_ROOT_PASSWORD = "default_root_password";

// Defaults of the identification settings.
inline constexpr const char* RK_SYSID_DEFAULT_TIMEZONE = "US/Eastern";
inline constexpr const char* RK_SYSID_DEFAULT_LOCALE = "C";
inline constexpr const char* RK_SYSID_DEFAULT_INTERFACE = "primary";
inline constexpr const char* RK_SYSID_DEFAULT_IPV6 = "no";
inline constexpr const char* RK_SYSID_DEFAULT_SECURITY = "none";
inline constexpr const char* RK_SYSID_TERMINAL_X86 = "AT386";
inline constexpr const char* RK_SYSID_TERMINAL_OTHER = "xterms";
inline constexpr const char* RK_SYSID_TERMINAL_FALLBACK = "kel";

// Length of an encrypted password.
inline constexpr std::size_t RK_ENCRYPTED_PASSWORD_LENGTH = 13;

// 1 for an x86 ISA (beginning with "i386" or "i86pc").
RKOSS_API int rk_is_x86_isa(rk_text isa);

// Completes the client's identification settings with their defaults and checks every value,
// before anything of the client is made. A caller's complete sysidcfg text skips everything
// but the path. 0, or 1 with one entry logged (the validators' codes, 11505, 11507, 11509,
// 11511, 11513, 11515, 11519, 11266; 11208 for an unusable settings file). An empty root
// password counts as none given. The time server counts as a dotted address only when
// rk_sysid_valid_host_ip_addr accepts it; anything else is checked as a host name. A domain
// given without a name service is checked as well (11521): the older releases write it into the
// client's /etc/defaultdomain, which its boot scripts read as words.
RKOSS_API int config_sysid(rk_oss_client* client, rk_mgmt_context* context);

// Checks the name service settings and completes the name server's address or name and the
// domain. *in_use is 1 when a name service is in use. 0 or 1 after logging. A server without a
// secure-RPC domain (empty, or "(none)") fails with 11519 when the domain is needed.
RKOSS_API int verify_nameservice(rk_oss_client* client, int* in_use, rk_mgmt_context* context);

// The encrypted form of the plain text (crypt(3), a salt from the time and the process id), or
// null when the encryption fails or its result is not 13 characters of the salt alphabet.
RKOSS_API std::optional<std::string> encrypt_password(rk_text plain);

// The salt for a number: its low 6 bits, then the next 6 bits, as salt characters.
RKOSS_API std::string rk_password_salt(unsigned long value);

// Sets the root password in <root>/etc/shadow: 1 when the root line was rewritten, 0 when
// nothing changed (also when no line begins with "root:"); a null password gives 1 without
// change. A non-empty password is encrypted first. The new file is made exclusively beside the
// old one and renamed over it with mode 0400 and owner 0:3; a shadow file that is a link or not
// a regular file is left alone (0), and so is a root that rk_is_acceptable_clnt_root refuses.
// A "root:" line without a second colon stays as it is; lines may be of any length.
RKOSS_API int update_rootpw(rk_text password, rk_text root);

// The server's default root password setting: 0 with the value, 1 when none is set, 2 when
// the settings file is refused or the value is no encrypted password (reason set; the value
// never appears in it).
RKOSS_API int rk_default_root_password(std::string* password, std::string* reason,
                                       const char* settings_file = RK_SETTINGS_FILE);

// Writes sysidcfg at sysid->path: the caller's text unchanged, or the lines of the settings.
// 0; -1 the file cannot be opened; -2 it was not written completely (a failed or short write
// or close: the partial file is removed); -3 a value was refused before the file was opened
// (11202 with the value and its keyword logged; a root password is logged as an empty text):
// a control character anywhere, or a blank, "{" or "}" in a value of a line with sub-settings.
// With a client root, the path must lie below it and is resolved as the client sees it.
// The file is made with mode 0600, owner 0.
RKOSS_API int write_sysidcfg(const rk_sysidcfg* sysid, rk_log* log = nullptr,
                             rk_text client_root = nullptr);

// The generated lines, each or nothing when its main field is not set. 0, or -1 when the
// stream refused a write.
RKOSS_API int do_name_service(const rk_sysidcfg* sysid, std::FILE* stream);
RKOSS_API int do_network_interface(const rk_sysidcfg* sysid, std::FILE* stream);
RKOSS_API int do_security_policy(const rk_sysidcfg* sysid, std::FILE* stream);
RKOSS_API int do_keyboard(const rk_sysidcfg* sysid, std::FILE* stream);
RKOSS_API int do_display(const rk_sysidcfg* sysid, std::FILE* stream);
RKOSS_API int do_pointer(const rk_sysidcfg* sysid, std::FILE* stream);

// The whole generated sysidcfg text of the settings (no caller text), or null when memory ran
// out.
RKOSS_API std::optional<std::string> rk_sysidcfg_text(const rk_sysidcfg* sysid);

// Older releases (2.6): the identification files and first-boot script of the client root.
// Files below the root, in the order they are written.
inline constexpr const char* RK_SYSID26_FIRST_BOOT = "/etc/rc2.d/S31client.conf";
inline constexpr const char* RK_SYSID26_STATE = "/etc/.sysIDtool.state";

// Name services of server_namesrv.
inline constexpr int RK_NAMESRV_NONE = 0;
inline constexpr int RK_NAMESRV_NIS = 1;
inline constexpr int RK_NAMESRV_NISPLUS = 2;

// 0, or 1 when a file cannot be written (a failed write removes that partial file), a command
// fails, the server's domain cannot be read or a name service needs the domain the server does
// not have (without a name service, a server without a secure-RPC domain leaves the client's
// /etc/defaultdomain empty), the netmask is unknown (an address of class D or
// E), a NIS domain cannot name a directory (also one made only of dots), the root is refused by
// rk_is_acceptable_clnt_root, or a value cannot be placed (11202 logged when a log is given):
// a control character in any value, or a host name, time zone or time server that the shell
// would read as more than one word in the first-boot script (a time server that
// rk_sysid_valid_host_ip_addr refuses must be a valid host name). What was written before a
// failure stays.
RKOSS_API int config_sysid_2_6(rk_text root, rk_text isa, rk_text version, rk_text server_address,
                               const rk_sysidcfg* sysid, rk_log* log = nullptr);

// The server's own name service for the domain: RK_NAMESRV_NISPLUS, RK_NAMESRV_NIS or
// RK_NAMESRV_NONE.
RKOSS_API int server_namesrv(rk_text domain);

}  // namespace rkoss
