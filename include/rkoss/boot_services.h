// The services a diskless client boots from, brought up on the server after the client is
// added: reverse address resolution (in.rarpd), boot parameters (rpc.bootparamd), NFS (mountd,
// nfsd), and the boot program's transfer, by TFTP (in.tftpd through inetd) or for x86 clients
// by the remote program load daemon (rpld). A daemon program renamed with a trailing "-" is
// switched off; it is renamed back before it is started.
#pragma once

#include <rkoss/api.h>
#include <rkoss/client.h>
#include <rkoss/context.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

namespace rkoss {

inline constexpr const char* RK_RARPD_PATH = "/usr/sbin/in.rarpd";
inline constexpr const char* RK_BOOTPARAMD_PATH = "/usr/sbin/rpc.bootparamd";
inline constexpr const char* RK_TFTPD_PATH = "/usr/sbin/in.tftpd";
inline constexpr const char* RK_RPLD_PATH = "/usr/sbin/rpld";
inline constexpr const char* RK_INETD_CONF = "/etc/inet/inetd.conf";
inline constexpr const char* RK_INETCONV = "/usr/sbin/inetconv";
// The command name inetd runs under; the TFTP line names its server by this text.
inline constexpr const char* RK_INETD_NAME = "inetd";
inline constexpr const char* RK_TFTPD_NAME = "in.tftpd";

// The TFTP probe: a read request for "/xx" sent to port 69, answered by the file xx in the
// boot directory, which holds "junk" and a newline.
inline constexpr int RK_TFTP_PORT = 69;
inline constexpr const char* RK_TFTP_PROBE_FILE = "/xx";
inline constexpr int RK_TFTP_PROBE_ATTEMPTS = 5;
inline constexpr int RK_TFTP_PROBE_TIMEOUT_MS = 2000;  // per attempt
// After inetd was told to read its configuration again, the probe is retried until it is
// answered, this long at most, before the configuration is converted.
inline constexpr int RK_INETD_RELOAD_WAIT_MS = 5000;
// How long a started RPC daemon is given to register with the port mapper.
inline constexpr int RK_BOOT_SERVICE_WAIT_MS = 3000;

// The DHCP server packages looked for by enable_dhcp_bootp, and the release on which their
// absence has a message of its own.
inline constexpr const char* RK_DHCP_SERVER_PACKAGES[] = {"KELWdhcsr", "KELWdhcsu"};
inline constexpr const char* RK_DHCP_OLD_RELEASE = "5.5.1";

// Makes sure every service the client boots from runs: enable_EZ_booting, then
// enable_diskless_booting for the client's ISA (oss.isa) and the context's server host name,
// then for an autoclient (client_type RK_CLIENT_AC) setup_autoclient_service under the caller
// name "check_server_status" with the ISA and the OS version. 0, or 1 after logging. On a
// server whose services run nothing is started and no time is spent waiting.
RKOSS_API int check_server_status(const rk_oss_client* client, rk_mgmt_context* context);

// in.rarpd (serving every interface) and rpc.bootparamd: each is started when the process table
// shows none; a defunct one or an unreadable table counts as running. A started rpc.bootparamd
// counts only once it has registered with the port mapper (RK_BOOT_SERVICE_WAIT_MS at most):
// the daemon detaches before it registers, and without a port mapper it never answers, so a
// start whose exit status alone says success is not taken for a serving daemon. 0, or 1 after
// 11206.
RKOSS_API int enable_EZ_booting(rk_log* log);

// The NFS daemons, then for an x86 client (ISA beginning with "i386" or "i86pc") rpld, started
// unless one runs (a defunct rpld is started again); for other clients the TFTP service: the
// first line of /etc/inet/inetd.conf that names in.tftpd is switched on (11254 and 1 when that
// fails). A line switched on now makes inetd (the process whose command name is exactly
// "inetd", never a program that merely names its files) read its configuration again (11390
// and 1 when the signal fails), waits for the service to answer, RK_INETD_RELOAD_WAIT_MS at
// most, and runs inetconv. Then the probe: no answer logs 11256 (line just switched on) or
// 11258 (line already on) with the host name as fourth argument, and still gives 0.
RKOSS_API int enable_diskless_booting(rk_text isa, rk_text host, rk_log* log);

// Whether the TFTP service answers: the probe file is put into /tftpboot, a 16-byte read
// request for it goes to port 69 of the loopback address (of the host, given by name or dotted
// address, when one is given), up to RK_TFTP_PROBE_ATTEMPTS times, each waiting
// RK_TFTP_PROBE_TIMEOUT_MS for any datagram; the probe file is removed again. A probe file that
// was there before is neither overwritten nor removed. 1 when an answer came, or when the probe
// could not be sent (nothing logged then); 0 when nothing answered or the port was refused.
RKOSS_API int tftpd_responds(rk_text host, rk_log* log);

// Whether both DHCP server packages are installed for the server's architecture (ARCH line of
// /var/sadm/pkg/PKG/pkginfo): 0, or 1 after logging the first missing one (11214 on release
// 5.5.1, 11212 otherwise).
RKOSS_API int enable_dhcp_bootp(rk_log* log);

}  // namespace rkoss
