// Network boot files of diskless clients: the boot program of a platform and release in the
// server's boot directories (/tftpboot for TFTP clients, /rplboot for x86 clients booting through
// the remote program load service), the per-client links that lead to it, the client's entry in
// the boot-configuration tool, and the host serial stamped into an x86 client's kernel module.
#pragma once

#include <rkoss/api.h>
#include <rkoss/client.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rkoss {

inline constexpr const char* RK_TFTPBOOT_DIR = "/tftpboot";
inline constexpr const char* RK_RPLBOOT_DIR = "/rplboot";
// The link in /tftpboot that leads to /tftpboot itself, for clients that ask for
// "tftpboot/NAME".
inline constexpr const char* RK_TFTPBOOT_SELF_LINK = "tftpboot";
inline constexpr unsigned RK_BOOT_DIR_MODE = 0755;

// Boot programs in an OS service's /usr tree: "<usr>/platform/<platform>/lib/fs/nfs/<name>".
inline constexpr const char* RK_INETBOOT = "inetboot";
inline constexpr const char* RK_GLUECODE = "gluecode.com";
inline constexpr const char* RK_SMC = "smc.com";

// The server's boot-configuration tool and the caller name its commands are logged under.
inline constexpr const char* RK_CONFIG_TFTP = "/usr/sadm/lib/wbem/config_tftp";
inline constexpr const char* RK_CONFIG_TFTP_CALLER = "config_tftp";
// What the tool keeps of a client: its lines in the Ethernet and boot parameter tables and one
// record named after the host in RK_CONFIG_TFTP_RECORDS. A failed add puts an entry that was
// there before back as it was.
inline constexpr const char* RK_ETHERS_TABLE = "/etc/ethers";
inline constexpr const char* RK_BOOTPARAMS_TABLE = "/etc/bootparams";
inline constexpr const char* RK_CONFIG_TFTP_RECORDS = "/var/sadm/system/config_tftp";

// The x86 kernel module that carries the client's serial, below the client root.
inline constexpr const char* RK_SERIAL_MODULE = "kernel/misc/sysinit";
// First word of the module's .data section; the generator state follows it.
inline constexpr std::uint32_t RK_SERIAL_MARKER = 0x38D4419A;
// Serials are below this.
inline constexpr std::uint32_t RK_SERIAL_LIMIT = 1000000000;

// The boot program's name: "boot.<platform>.<OS name>.<version>" for 4.x releases of the kel3
// and kel4 ISAs, otherwise "inetboot.<platform>.<OS name>_<version>". Null when a name is
// missing.
RKOSS_API std::optional<std::string> make_boot_name(rk_text version, rk_text os_name, rk_text isa,
                                                    rk_text platform);

// Copies "<usr>/platform/<platform>/lib/fs/nfs/<source>" to "<directory>/<target>" with mode 0644
// (not world-writable: every client that boots runs it),
// unless something is at the target already. A missing source is a notice (11445) and gives 0;
// a failed copy logs 11439 and gives 1, and leaves no partial copy behind. Values that cannot
// be used as a file name or on a command line are refused with 11202 (1, nothing runs).
RKOSS_API int install_bootfile(rk_text directory, rk_text source, rk_text usr_path,
                               rk_text platform, rk_text target, rk_log* log);

// The boot directory of TFTP clients, mode 0755, with its self-link: 0 or 1 after logging.
RKOSS_API int make_tftpboot_dir(rk_log* log);

// The boot program and the client's links in /tftpboot (boot_file, ip_address, platform and
// usr_path of the client): 0 or 1 after logging.
RKOSS_API int netboot_sparc(const rk_oss_client* client, rk_log* log);
// The same in /rplboot for x86 clients, with the companion programs (the version decides
// whether the SMC program is used).
RKOSS_API int netboot_x86hw(const rk_oss_client* client, rk_log* log);

// The client's links in /tftpboot and in /rplboot, as (link path, target) in the order they are
// made; empty when the address or a name cannot be used.
RKOSS_API std::vector<std::pair<std::string, std::string>> tftpboot_client_links(rk_text boot_name,
                                                                                 rk_text ip_address,
                                                                                 rk_text platform);
RKOSS_API std::vector<std::pair<std::string, std::string>> rplboot_client_links(rk_text boot_name,
                                                                                rk_text ip_address,
                                                                                rk_text version);

// The client's links /tftpboot/<HEX> and /tftpboot/<HEX>.<PLATFORM> to the boot program, where
// HEX is the address as eight upper-case hexadecimal digits: 0 or 1 after logging. The address
// is read as rk_dotted_address_value (and so the address validator) reads it: "10.0.0.017" gives
// 0A000011, so an address that passed validation never fails here (a mend: it was refused).
RKOSS_API int add_tftpboot_dir_client(rk_text boot_name, rk_text ip_address, rk_text platform,
                                      rk_log* log);
// Removes them; without a platform every /tftpboot name that begins with the client's HEX goes.
// Errors are ignored: always 0.
RKOSS_API int delete_tftpboot_dir_client(rk_text ip_address, rk_text platform);
RKOSS_API int cleanup_tftpboot_dir(rk_text ip_address, rk_text platform);

// The client's links /rplboot/<IP>.hw.com (2.x releases), <IP>.glue.com and <IP>.inetboot,
// replacing whatever is at those names: 0 or 1 after logging.
RKOSS_API int add_rplboot_dir_client(rk_text boot_name, rk_text ip_address, rk_text version,
                                     rk_log* log);
// Removes the three links, ignoring errors: always 0. The shared boot programs stay.
RKOSS_API int delete_rplboot_dir_client(rk_text ip_address);
RKOSS_API int cleanup_rplboot_dir(rk_text ip_address);

// The client's entries in the boot-configuration tool, run with do_systemcmd under
// RK_CONFIG_TFTP_CALLER: "add HOST ETHER PLATFORM" (host_name, ethernet_address, platform of the
// client), "modify HOST", "delete HOST". A failed tool leaves do_systemcmd's entry (11252 with
// the tool's output, or with its exit status when it printed nothing), a value that cannot go
// on a command line 11202 (nothing runs). The add's outcome is also returned, 0 or 1: a client
// whose boot entry could not be made cannot boot, so client add fails and is taken back then,
// rather than going on after the failure.
// Refused so (a mend, the tool would take them as other words or other files): any value with
// shell syntax, "~" and "#" included wherever they stand; a host name or platform that is empty,
// "." or "..", or holds a "/".
RKOSS_API int netboot_config_tftp(const rk_oss_client* client, rk_log* log);
RKOSS_API void netboot_config_tftp_modify(rk_text host_name, rk_log* log);
RKOSS_API void netboot_config_tftp_delete(rk_text host_name, rk_log* log);

// Stamps fresh generator state into the .data section of an x86 kernel module (a 32-bit
// little-endian ELF file) and keeps the file's times: the serial the client derives from it
// (below RK_SERIAL_LIMIT), -1 on an input/output error, -2 when the file has no .data section
// or the section does not begin with RK_SERIAL_MARKER, and also when the two words after the
// marker would reach past the end of the file (the file is never grown; it is not changed then).
RKOSS_API long setser(rk_text module_path);

// One step of the minimal standard generator: state * 16807 modulo 2147483647, by Schrage's
// method; a state of 0 gives 2147483647.
RKOSS_API std::uint32_t serial_generator_next(std::uint32_t state);
// The serial of a seed: three successive draws s1, s2, s3 (drawn again from state 0 when
// s3 gives a serial of 0); the serial is s3 modulo RK_SERIAL_LIMIT. words receives s1 and s2,
// the state written into the module. A seed outside the generator's range is first reduced
// into it.
RKOSS_API std::uint32_t serial_from_seed(std::int64_t seed, std::uint32_t words[2]);

// Seeks to the offset from the start of the file and reads up to length bytes: the number of
// bytes read (fewer only at the end of the file), or -1.
RKOSS_API long srd(int fd, long offset, void* buffer, std::size_t length);

// Values of little-endian fields as read into memory, in host order; and a host value turned
// into its little-endian representation for writing.
RKOSS_API std::uint16_t localize_elf_half(std::uint16_t value);
RKOSS_API std::uint32_t localize_elf_word(std::uint32_t value);
RKOSS_API std::uint32_t localize_elf_off(std::uint32_t value);
RKOSS_API std::uint32_t x86ize_long(std::uint32_t value);

}  // namespace rkoss
