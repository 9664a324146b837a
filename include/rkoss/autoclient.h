// Server-side support of autoclients (client type RK_CLIENT_AC), which mount their root, /usr and
// window-system trees through a file system cache: the autoclient package in the client's OS
// service and its install tool, cached mounts in a client root's mount table switched on and
// off, and the disk profile and install scripts in the root's autoinstall directory.
//
// Every value that reaches a command line (client root, architecture, version, directories,
// package, profile and script names) is refused with 11202 and the name of its argument when
// it holds a character the shell treats specially; nothing runs then. Profile and script names
// are plain file names: one holding "/" is refused the same way, so no name reaches a file
// outside the directory it is taken from or copied into. An architecture or version names one
// directory too (/util/<architecture>, /export/Tembrel_<version>): one holding "/", or being
// "." or "..", is refused the same way, so the package tool never installs into or from a
// directory elsewhere (a version "10/../../../tmp/evil" would make /tmp/evil its root). Since the
// client may write its own root, "<root>/.autoinstall" must be a directory, not a link (11208
// otherwise), and a link at the name a profile or script is copied to is removed first, so no copy
// is written through it into a file of the server. The client root must also pass the rule for a
// client root (rk_is_acceptable_clnt_root): "/", a server area, a path below /etc, /usr ... or one
// with a
// "." or ".." component is refused with 11202 and "root" before anything is read or written.
#pragma once

#include <rkoss/api.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

#include <optional>
#include <string>

namespace rkoss {

inline constexpr const char* RK_AC_PACKAGE = "KELWacdmn";
// Packages and the install tool come from "<prefix>/util/<architecture>"; the prefix is empty.
inline constexpr const char* RK_AC_UTIL_DIR = "/util";
inline constexpr const char* RK_AC_INSTALL_TOOL = "cosinstall";
// The word added to the options of cached mounts, and the cache directory below a client root.
inline constexpr const char* RK_AC_CACHE_OPTION = "disconnectable";
inline constexpr const char* RK_AC_CACHE_DIR = "/etc/fs/cachefs";
inline constexpr const char* RK_AC_AUTOINSTALL_DIR = "/.autoinstall";
inline constexpr const char* RK_AC_SCRIPTS_DIR = "/Scripts/";
// do_pkgadd_failure reports at most this much of the package tool's log.
inline constexpr std::size_t RK_AC_PKGADD_LOG_MAX = 3696;

// Installs the autoclient package into the OS service of the architecture and version, and
// copies the install tool into "/export/exec/Tembrel_<version>_<arch>.all/usr/sbin/install.d"
// unless it is there. A package already installed and a tool in place run no install and no
// copy. 0, or 1 after logging under the caller's name.
RKOSS_API int setup_autoclient_service(rk_text caller, rk_text architecture, rk_text version,
                                       rk_log* log);

// Adds the package from the directory to "/export/Tembrel_<version>" unless an instance of it
// for the architecture is installed there already (the ARCH line of one of its
// var/sadm/pkg/<package>*/pkginfo files): 0 when present or installed; 1 when the package
// directory is missing (11210) or no administration file can be made (11250, the package tool
// is not run); otherwise the package tool's exit status, after do_pkgadd_failure. The tool
// reads no input (standard input is /dev/null).
RKOSS_API int do_ac_pkgadd(rk_text caller, rk_text architecture, rk_text version, rk_text directory,
                           rk_text package, rk_log* log);

// Logs a failed package install: 11290 with the directory and the first RK_AC_PKGADD_LOG_MAX
// bytes of the install log (followed by "....." when that much was read), or 11292 with the
// directory and the exit status when the log cannot be read.
RKOSS_API void do_pkgadd_failure(rk_text caller, rk_text directory, int exit_status,
                                 rk_text install_log, rk_log* log);

// Writes a package administration file for the base directory to a new file in /tmp
// ("pkgadmin." and a unique end): its path, or null (errno set) when it cannot be written. The
// caller removes it.
RKOSS_API std::optional<std::string> make_admin_file(rk_text base_directory);

// Switches the mount table of the client root to cached mounts: every line that is no comment,
// mounts "/", "/usr" or "/usr/glarn" and lacks the word gets "," and RK_AC_CACHE_OPTION; the
// cache directory is made. disable_chart cuts every line at its first "," RK_AC_CACHE_OPTION
// (dropping what follows) and removes the cache directory. The table keeps its mode and owner;
// a table that is a symbolic link is refused (11208), since the client may write its root and
// the filter would copy the link's target, a file of the server, into the client's table.
// For the same reason the root's etc directory and the cache directory's parents are looked up
// as the client sees them (resolve_in_client_root): a link the client made of one of them leads
// inside the root, never to the server's /etc; one that cannot be followed so is refused (11208
// with "<root>/etc" for the table, 11228 with the cache directory) before anything runs.
// 0, or 1 after 11250 (the failing step and the reason), 11208 or 11228.
RKOSS_API int enable_chart(rk_text root, rk_log* log);
RKOSS_API int disable_chart(rk_text root, rk_log* log);

// Copies the profile "/<directory>/<profile>" into "<root>/.autoinstall/<profile>" and makes
// "<root>/.autoinstall/profile" a link to it (a profile named "profile" is itself that file).
// 0, or 1 after 11208 (the source path, or the link that cannot be made) or 11202. The first
// argument is not used.
RKOSS_API int set_ac_disk_config(rk_text unused, rk_text root, rk_text directory, rk_text profile,
                                 rk_log* log);

// Copies the scripts "/Scripts/<name>" to "<root>/.autoinstall/preinstall" and ".../postinstall";
// an empty name stands for a script that is not wanted. 0, or 1 after 11240 (the script name) or
// 11202. The first argument is not used.
RKOSS_API int setup_ac_install_scripts(rk_text unused, rk_text root, rk_text preinstall,
                                       rk_text postinstall, rk_log* log);

}  // namespace rkoss
