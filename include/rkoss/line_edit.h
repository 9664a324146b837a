// Variable files, line-by-line edits of service lists, and the small string and number routines
// the rest of the library uses.
//
// File results follow the table engine: 0, a positive system error number, or -2 (no line
// found), -17 (line already in the requested state), -22 (invalid mode or argument), -26 (lock
// not obtained), DB_NOT_REGULAR_FILE (table_engine.h).
//
// What callers may rely on beyond a literal reading of the line buffers:
// - Lines are whole physical lines of any length, never cut into pieces; continuation lines are
//   not joined.
// - Every line an edit does not change is written back byte for byte.
// - modify_line_in_file and set_env_var keep the file's mode, owner and group (the new copy
//   takes them), and a link stays a link whose target is rewritten.
// - A file that is no regular file (a FIFO, a device, a directory, also at the end of a chain of
//   links) is refused with DB_NOT_REGULAR_FILE by get_env_var, set_env_var and
//   modify_line_in_file before any lock is taken or anything is read; modify_timezone and
//   modify_locale return 1 for such init defaults and run nothing.
// - The rewrites share the table engine's lock, copy naming and failure rules.
#pragma once

#include <rkoss/api.h>
#include <rkoss/text.h>

#include <cstdint>
#include <optional>
#include <string>

namespace rkoss {

// Modes of modify_line_in_file.
inline constexpr int RK_LINE_COMMENT = 1;
inline constexpr int RK_LINE_UNCOMMENT = 2;

// The result of inet_network for a text that is no usable address.
inline constexpr std::uint32_t RK_INET_NONE = 0xffffffffu;

// The client root file that holds the init defaults.
inline constexpr const char* RK_INIT_DEFAULTS = "/etc/default/init";

// Reads the variable set by the first line that begins with "name=": its value ends at the first
// ";" or at the newline. 0 found, -1 not found (value untouched), or the error number of the
// failed open.
RKOSS_API int get_env_var(rk_text path, rk_text name, std::string* value);

// Replaces the first "name=" line by "name=value", or appends "name=value; export name".
// The file is rewritten whole, under the table lock. -22 for an empty name, or a name or value
// that holds a newline, "=" (name only) or a NUL byte.
RKOSS_API int set_env_var(rk_text path, rk_text name, rk_text value);

// Comments (RK_LINE_COMMENT) or uncomments (RK_LINE_UNCOMMENT) the first line that contains the
// search text.
RKOSS_API int modify_line_in_file(rk_text path, rk_text search, int mode);

// The commented form of a line: "#" in front unless its first non-blank character is "#".
RKOSS_API std::string strcomment(rk_text line);
// The uncommented form: the text after the last "#" of the leading run of blanks, tabs and "#".
RKOSS_API std::string struncomment(rk_text line);

// The last occurrence of text in s; the start of s when text is empty or absent; null for null s.
RKOSS_API const char* strrstr(const char* s, const char* text);
RKOSS_API char* strrstr(char* s, const char* text);

// Lower or upper case in place; only the letters A to Z and a to z change.
RKOSS_API char* strlwr(char* s);
RKOSS_API std::string& strlwr(std::string& s);
RKOSS_API char* strupr(char* s);
RKOSS_API std::string& strupr(std::string& s);

// Remove every white-space character, or only the leading and trailing ones, in place: 0.
RKOSS_API int stripwhitespace(std::string* s);
RKOSS_API int trimwhitespace(std::string* s);

// Decimal text of a number; ftoa with two decimals.
RKOSS_API std::string itoa(std::int32_t number);
RKOSS_API std::string ftoa(float number);

// The network number of a dotted address (read as rk_dotted_address_value reads it, so
// "10.0.0.017" is 10.0.0.17, never octal) by its class, in network byte order: the host part
// cleared after one, two or three octets; RK_INET_NONE for a bad text, the all-ones address or
// an address of class D or E. The library's own routine: not the C library's of the same name.
RKOSS_API std::uint32_t inet_network(rk_text dotted);

// The dotted network number of a full or shortened address ("192.168.7" gives "192.168.7.0"),
// or null.
RKOSS_API std::optional<std::string> ip_addr_2_netnum(rk_text address);

// Set TZ or LANG in the init defaults of a client root, through the shell's grep, echo and mv.
// 0, or 1 when a value is refused, the init defaults are no regular file, the shell cannot be
// started, or the file cannot be replaced.
// The host name is not used.
RKOSS_API int modify_timezone(rk_text host, rk_text root, rk_text timezone);
RKOSS_API int modify_locale(rk_text host, rk_text root, rk_text locale);

}  // namespace rkoss
