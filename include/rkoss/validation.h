// Field validators: the gate every caller-supplied client setting passes before it reaches a
// file on the server or a command line.
#pragma once

#include <rkoss/api.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace rkoss {

// The 32-bit value of a dotted address, first number on top, as the address and netmask
// validators read it: exactly four non-empty fields of decimal digits, each at most 255;
// leading zeros are decimal ("10.0.0.017" is 10.0.0.17). Null for anything else. Every routine
// that turns a validated address into a number (the boot-file names, the network number of a
// network computer) reads it this way, so an address that passed validation means the same
// address everywhere.
RKOSS_API std::optional<std::uint32_t> rk_dotted_address_value(rk_text text);

// The kinds of client settings that rk_valid checks.
using rk_field_type = int;

inline constexpr rk_field_type RK_FIELD_NAME_SERVICE = 0;
inline constexpr rk_field_type RK_FIELD_DOMAIN_NAME = 1;
inline constexpr rk_field_type RK_FIELD_NAME_SERVER_IP = 2;
inline constexpr rk_field_type RK_FIELD_NAME_SERVER_HOST = 3;
inline constexpr rk_field_type RK_FIELD_NETWORK_INTERFACE = 4;
inline constexpr rk_field_type RK_FIELD_PROTOCOL_IPV6 = 5;
inline constexpr rk_field_type RK_FIELD_CLIENT_HOST = 6;
inline constexpr rk_field_type RK_FIELD_CLIENT_IP = 7;
inline constexpr rk_field_type RK_FIELD_NETMASK = 8;
inline constexpr rk_field_type RK_FIELD_SYSTEM_LOCALE = 9;  // only through rk_valid_locale
inline constexpr rk_field_type RK_FIELD_ROOT_PASSWORD = 10;
inline constexpr rk_field_type RK_FIELD_TIMEZONE = 11;
inline constexpr rk_field_type RK_FIELD_DEFAULT_TIMEZONE = 12;
inline constexpr rk_field_type RK_FIELD_TIMESERVER = 13;
inline constexpr rk_field_type RK_FIELD_SECURITY_POLICY = 14;
inline constexpr rk_field_type RK_FIELD_TERMINAL = 15;
inline constexpr rk_field_type RK_FIELD_ETHERNET_ADDRESS = 16;
inline constexpr rk_field_type RK_FIELD_SERVER_HOST = 17;

// Places inside an OS image, each below the root directory the caller gives.
inline constexpr const char* RK_ZONEINFO_DIR = "/usr/share/lib/zoneinfo";
inline constexpr const char* RK_LOCALE_DIR = "/usr/lib/locale";
inline constexpr const char* RK_TERMINFO_DIR = "/usr/share/lib/terminfo";
inline constexpr const char* RK_SYSID_MESSAGE_DOMAIN = "KELW_INSTALL_SYSID";

// Longest locale name the translation holds; a name from lcttab is cut to it.
inline constexpr std::size_t RK_LOCALE_NAME_MAX = 40;

// Dispatchers. rk_valid returns 1 for a valid value; otherwise 0 with one entry logged.
RKOSS_API int rk_valid(rk_field_type type, rk_text value, rk_text root, rk_log* log);
// The locale as it is to be stored (translated through lcttab), or null with one entry logged
// (nothing for a null locale).
RKOSS_API std::optional<std::string> rk_valid_locale(rk_field_type type, rk_text locale,
                                                     rk_text root, rk_log* log);

// Predicates: 1 valid, 0 invalid; they log nothing.
RKOSS_API int rk_sysid_valid_host_ip_addr(rk_text address);
RKOSS_API int rk_sysid_valid_ip_netmask(rk_text netmask);
RKOSS_API int rk_sysid_valid_domainname(rk_text name);
RKOSS_API int rk_sysid_valid_hostname(rk_text name);
RKOSS_API int rk_sysid_valid_timezone(rk_text timezone, rk_text root);
RKOSS_API int rk_sysid_valid_terminal(rk_text terminal, rk_text root);
RKOSS_API int rk_sysid_valid_network_interface(rk_text value);
RKOSS_API int rk_sysid_valid_yes_or_no(rk_text value);
RKOSS_API int rk_sysid_valid_passwd(rk_text value);
RKOSS_API int rk_sysid_valid_security_policy(rk_text value);
RKOSS_API int rk_valid_ethernet_address(rk_text value);
RKOSS_API int rk_valid_nameservice(rk_text value);

// The installed name of a locale (its lcttab translation, or itself), or null when the locale is
// not installed below root. The two names do the same.
RKOSS_API std::optional<std::string> rk_sysid_valid_install_locale(rk_text locale, rk_text root);
RKOSS_API std::optional<std::string> rk_sysid_valid_system_locale(rk_text locale, rk_text root);

// 1 when the text holds a character the shell treats specially (blank, tab, newline, quotes,
// backquote, "$", "\", ";", "&", "|", "<", ">", parentheses, "*", "?", square brackets, and
// also "~" and "#", anywhere in the text: at the start of a word the shell would put a home
// directory in place of the one and drop the rest of the line as a comment at the other), and
// every control character (bytes 0x00 to 0x1f and 0x7f): a vertical tab, form feed or carriage
// return is refused in every path and name, since the table engine reads it as a blank and a
// root written back would be cut there. Every caller-supplied value that reaches a command line
// without a field check above goes through this first.
RKOSS_API int rk_has_shell_special(rk_text value);

}  // namespace rkoss
