// Rows of hosts files and mount tables, host lookups, directory paths, links, copies and
// formatting into new strings.
#pragma once

#include <rkoss/api.h>
#include <rkoss/text.h>

#include <cstdarg>
#include <optional>
#include <span>
#include <string>

namespace rkoss {

// Separators and comment delimiter of hosts and mount table rows.
inline constexpr const char* RK_HOSTS_SEPARATORS = "\t ";
inline constexpr const char* RK_TABLE_COMMENT = "#";

// Directories made by mkdir_path.
inline constexpr unsigned RK_MKDIR_MODE = 02755;

// Client type numbers of get_client_index.
inline constexpr int RK_CLIENT_DISKLESS = 1;
inline constexpr int RK_CLIENT_DATALESS = 2;
inline constexpr int RK_CLIENT_DISKFULL = 3;
inline constexpr int RK_CLIENT_AC = 4;
inline constexpr int RK_CLIENT_OS_SERVER = 5;
inline constexpr int RK_CLIENT_QUORLET = 6;
inline constexpr int RK_CLIENT_UNKNOWN = 99;

// Writes "address<TAB>host[<TAB>aliases]" for the address (the key), replacing its line or
// appending one. Aliases equal to the host name are left out; the others are joined by blanks.
// The table engine's result, or -1 when the row cannot be built (also for an empty address).
RKOSS_API int set_hosts(rk_text path, rk_text ip_address, rk_text host,
                        std::span<const std::string> aliases = {});

// Writes a mount table row keyed on the device; null or empty fields are written as "-".
// The host part of the device (before its first ":") is turned to lower case in the caller's
// text. The engine's result, or -1.
RKOSS_API int mntadd(rk_text path, std::string* device, rk_text fsck_device, rk_text mount_point,
                     rk_text fs_type, rk_text fsck_pass, rk_text mount_at_boot, rk_text options);

// The six-column mount table row of older releases.
RKOSS_API int mntadd4x(rk_text path, std::string* field0, rk_text field1, rk_text field2,
                       rk_text field3, rk_text field4, rk_text field5);

// 1 with the number of an exactly spelled client type, 0 for any other text.
RKOSS_API int get_client_index(rk_text type, int* number);

// The dotted IPv4 address of a host through the resolver: 0, or 1 on failure. A host without an
// address leaves the text as it was and still gives 0. A text of digits and dots is an address,
// read as rk_dotted_address_value reads it ("10.0.0.017" gives "10.0.0.17"; the resolver's own
// reading would take 017 for octal 15), and 1 when that reading refuses it ("10.0.17").
RKOSS_API int get_ip_address(rk_text host, std::string* address);

// The official name of the host with a dotted IPv4 address, the address read as
// rk_dotted_address_value reads it (never octal): 0, or 1 on failure.
RKOSS_API int get_host_from_ip_address(rk_text address, std::string* host);

// Makes a directory and its missing parents with RK_MKDIR_MODE: 0 made, -3 already there, -1 no
// parent to make, or a system error number.
RKOSS_API int mkdir_path(rk_text path);

// Makes the symbolic link (and the directory to hold it): 0, also when something is already at
// the link path; -1 on failure.
RKOSS_API int mklink(rk_text target, rk_text link_path);

// Copies a file (copyfile) or a tree (copytree) with cp: -1 for a path that is relative or holds
// a shell special character (nothing runs then), otherwise the exit status of cp.
RKOSS_API int copyfile(rk_text destination, rk_text source);
RKOSS_API int copytree(rk_text destination, rk_text source);

// Formats into a new string: the length of the text; 0 with a null string on failure (an empty
// text gives 0 and an empty string). The format is checked against the arguments at compile time.
RKOSS_API int sprintf_alloc(std::optional<std::string>* out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
RKOSS_API int vsprintf_alloc(std::optional<std::string>* out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

}  // namespace rkoss
