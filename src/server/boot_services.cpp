// Bringing up the services a diskless client boots from, and proving that TFTP answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <rkoss/autoclient.h>
#include <rkoss/boot_files.h>
#include <rkoss/boot_services.h>
#include <rkoss/command_runner.h>
#include <rkoss/host_mount.h>
#include <rkoss/line_edit.h>
#include <rkoss/message_codes.h>
#include <rkoss/sharing.h>
#include <rkoss/validation.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/proc_table.h"
#include "platform/sysinfo.h"
#include "platform/command_line.h"
#include "server/command_status.h"
#include "server/condition_wait.h"
#include "server/rpc_registration.h"
#include "server/tftp_wait.h"
#include "platform/table_rewrite.h"

namespace rkoss {

namespace {

using systables::fd_holder;

constexpr const char* kProbeWriteFormat =
    "(/bin/echo junk> /%s%s; chmod 0666 /%s%s) > /dev/null 2>&1";
constexpr const char* kProbeRemoveFormat = "/bin/rm /%s%s";
constexpr const char* kInetconvFormat = "%s > /dev/null 2>&1";
constexpr const char* kDhcpPackageFormat = "grep ARCH=%s /var/sadm/pkg/%s/pkginfo >/dev/null 2>&1";

// The read request: opcode 1, the file name, the transfer mode, and one more zero byte.
constexpr unsigned char kProbePacket[16] = {0,   1,   '/', 'x', 'x', 0,   'n', 'e',
                                            't', 'a', 's', 'c', 'i', 'i', 0,   0};

std::string start_failure_reason(const char* path, const char* argument) {
    std::string command = path;
    if (argument) command.append(" ").append(argument);
    return "the command \"" + command + "\" failed";
}

// A daemon program switched off by renaming comes back under its own name. Without a
// switched-off program the rename fails, which is the usual case and no error.
void restore_disabled(const char* path) {
    const std::string disabled = std::string(path) + "-";
    std::rename(disabled.c_str(), path);
}

// Starts the daemon: 0, or 1 after 11206 under the caller's name.
int start_or_report(const char* path, const char* caller, rk_log* log) {
    if (start_daemon(path, nullptr, log) == 0) return 0;
    rk_log_fmtf(log, RK_MSG_DAEMON_START_FAILED, caller, path, start_failure_reason(path, "-a"));
    return 1;
}

bool is_x86(std::string_view isa) {
    return isa.starts_with("i386") || isa.starts_with("i86pc");
}

// The live process whose command name is exactly inetd. A program that merely names inetd's
// files in its arguments (an editor of inetd.conf) is never taken for it.
pid_t find_inetd() {
    platform::process_table table;
    if (!table.open()) return 0;
    platform::process_info p;
    while (table.next(&p))
        if (!p.defunct && p.pid > 0 && p.name == RK_INETD_NAME) return p.pid;
    return 0;
}

// The system's text for an error number, or the number when it has none.
std::string error_text_or_number(int result) {
    const int error = result < 0 ? -result : result;
    std::string text = std::generic_category().message(error);
    if (text.empty() || text.starts_with("Unknown error")) return std::to_string(result);
    return text;
}

enum class answer { came, silent, refused, failed, unusable };

// One probe file in the boot directory for the span of one or more requests; one made by
// somebody else is left as it is.
class tftp_probe {
  public:
    explicit tftp_probe(rk_log* log) {
        // Its failure is logged; the request still tells whether anything answers.
        make_tftpboot_dir(log);
        const std::string path = std::string(RK_TFTPBOOT_DIR) + RK_TFTP_PROBE_FILE;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) return;
        run_for_status(command_line(kProbeWriteFormat, RK_TFTPBOOT_DIR, RK_TFTP_PROBE_FILE,
                                    RK_TFTPBOOT_DIR, RK_TFTP_PROBE_FILE));
        made_ = ::lstat(path.c_str(), &st) == 0;
    }
    ~tftp_probe() {
        if (made_)
            run_for_status(command_line(kProbeRemoveFormat, RK_TFTPBOOT_DIR, RK_TFTP_PROBE_FILE));
    }
    tftp_probe(const tftp_probe&) = delete;
    tftp_probe& operator=(const tftp_probe&) = delete;

    // Sends the request on a fresh socket and waits up to the timeout for any datagram.
    static answer ask(const sockaddr_in& to, int timeout_ms) {
        fd_holder fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!fd) return answer::unusable;
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
            return answer::unusable;
        // The answer comes from another port than 69 (the transfer's own), so the socket is
        // not bound to the service's address; it still learns at once when nothing listens
        // there (the port is refused).
        const int on = 1;
        ::setsockopt(fd.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
        if (::sendto(fd.get(), kProbePacket, sizeof kProbePacket, 0,
                     reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) != static_cast<ssize_t>(sizeof kProbePacket))
            return answer::unusable;
        using clock = std::chrono::steady_clock;
        const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            pollfd p{fd.get(), POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            const int ready = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (ready < 0 && errno == EINTR) continue;
            break;
        }
        unsigned char buffer[5];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n >= 1) return answer::came;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return answer::silent;
        if (n < 0 && errno == ECONNREFUSED) return answer::refused;
        return answer::failed;
    }

  private:
    bool made_ = false;
};

// The address a probe goes to: the loopback address, or the host's.
bool probe_address(rk_text host, sockaddr_in* to) {
    *to = {};
    to->sin_family = AF_INET;
    to->sin_port = htons(static_cast<std::uint16_t>(RK_TFTP_PORT));
    if (host.view().empty()) {
        to->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    std::string address(host.view());
    if (get_ip_address(host, &address) != 0) return false;
    const std::optional<std::uint32_t> value = rk_dotted_address_value(address);
    if (!value) return false;
    to->sin_addr.s_addr = htonl(*value);
    return true;
}

// The probe proper, with the probe file already in place: 1 answered or not probed, 0 silent.
int probe_answers(rk_text host) {
    sockaddr_in to{};
    if (!probe_address(host, &to)) return 1;
    for (int attempt = 0; attempt < RK_TFTP_PROBE_ATTEMPTS; ++attempt) {
        switch (tftp_probe::ask(to, RK_TFTP_PROBE_TIMEOUT_MS)) {
            case answer::came:
            case answer::unusable:
                return 1;
            case answer::silent:
                continue;
            case answer::refused:
            case answer::failed:
                return 0;
        }
    }
    return 0;
}

int enable_tftp(rk_text host, rk_log* log) {
    static constexpr const char* caller = "enable_diskless_booting";
    restore_disabled(RK_TFTPD_PATH);
    const int result = modify_line_in_file(RK_INETD_CONF, RK_TFTPD_NAME, RK_LINE_UNCOMMENT);
    if (result != 0 && result != -17) {
        rk_log_fmtf(log, RK_MSG_TFTP_ENABLE_FAILED, caller, RK_TFTPD_NAME, RK_INETD_CONF,
                    error_text_or_number(result));
        return 1;
    }
    const tftp_probe probe(log);
    int silent_code = RK_MSG_TFTP_SILENT;
    if (result == 0) {
        silent_code = RK_MSG_TFTP_SILENT_AFTER_ENABLE;
        const pid_t inetd = find_inetd();
        if (inetd > 0) {
            const int signalled = ::kill(inetd, SIGHUP);
            if (signalled != 0) {
                rk_log_fmtf(log, RK_MSG_INETD_HUP_FAILED, caller, static_cast<int>(inetd),
                            signalled);
                return 1;
            }
            // inetd reads its configuration in its own time; the service answers once it has.
            sockaddr_in local{};
            probe_address(nullptr, &local);
            wait_for_tftp_answer(local, std::chrono::milliseconds(RK_INETD_RELOAD_WAIT_MS));
        }
        // Its result does not matter: where the platform has no service conversion, inetd
        // itself serves the line.
        run_for_status(command_line(kInetconvFormat, RK_INETCONV));
    }
    if (!probe_answers(nullptr))
        rk_log_fmtf(log, silent_code, caller, RK_INETD_CONF, RK_TFTPD_NAME, RK_INETD_NAME, host);
    return 0;
}

}  // namespace

bool wait_for_tftp_answer(const sockaddr_in& to, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + limit;
    bool came = false;
    wait_until(limit, [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        const int timeout =
            static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 200)));
        const answer a = tftp_probe::ask(to, timeout);
        came = a == answer::came;
        return came || a == answer::unusable;
    });
    return came;
}

int enable_EZ_booting(rk_log* log) {
    static constexpr const char* caller = "enable_EZ_booting";
    try {
        restore_disabled(RK_RARPD_PATH);
        if (check_rarpd(nullptr) == RK_DAEMON_NOT_RUNNING &&
            start_or_report(RK_RARPD_PATH, caller, log))
            return 1;
        restore_disabled(RK_BOOTPARAMD_PATH);
        if (check_daemon("rpc.bootparamd") != RK_DAEMON_NOT_RUNNING) return 0;
        if (start_daemon(RK_BOOTPARAMD_PATH, nullptr, log) != 0) {
            rk_log_fmtf(log, RK_MSG_DAEMON_START_FAILED, caller, RK_BOOTPARAMD_PATH,
                        start_failure_reason(RK_BOOTPARAMD_PATH, nullptr));
            return 1;
        }
        if (!wait_for_rpc_registration(RK_BOOTPARAM_PROGRAM,
                                       std::chrono::milliseconds(RK_BOOT_SERVICE_WAIT_MS))) {
            rk_log_fmtf(log, RK_MSG_DAEMON_START_FAILED, caller, RK_BOOTPARAMD_PATH,
                        std::string("it started but did not register with the port mapper "
                                    "(is rpcbind running?)"));
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, caller);
        return 1;
    }
}

int enable_diskless_booting(rk_text isa, rk_text host, rk_log* log) {
    static constexpr const char* caller = "enable_diskless_booting";
    try {
        if (enable_nfs_file_serving(log) != 0) return 1;
        if (is_x86(isa.view())) {
            // Any state but a live rpld (a defunct one, an unreadable table) calls for a start.
            if (check_daemon("rpld") == RK_DAEMON_RUNNING) return 0;
            return start_or_report(RK_RPLD_PATH, caller, log);
        }
        return enable_tftp(host, log);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, caller);
        return 1;
    }
}

int tftpd_responds(rk_text host, rk_log* log) {
    try {
        const tftp_probe probe(log);
        return probe_answers(host);
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

int check_server_status(const rk_oss_client* client, rk_mgmt_context* context) {
    static constexpr const char* caller = "check_server_status";
    rk_log* log = rk_mgmt_context_getlog(context);
    if (!client) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, caller);
        return 1;
    }
    if (enable_EZ_booting(log) != 0) return 1;
    if (enable_diskless_booting(client->oss.isa, rk_mgmt_context_gethost(context), log) != 0)
        return 1;
    if (client->client_type == RK_CLIENT_AC &&
        setup_autoclient_service(caller, client->oss.isa, client->oss.version, log) != 0)
        return 1;
    return 0;
}

int enable_dhcp_bootp(rk_log* log) {
    static constexpr const char* caller = "enable_dhcp_bootp";
    try {
        const std::string release = platform::system_release().value_or("");
        const std::string architecture = platform::system_architecture().value_or("");
        const int code = release == RK_DHCP_OLD_RELEASE ? RK_MSG_DHCP_PACKAGE_MISSING_551
                                                        : RK_MSG_DHCP_PACKAGE_MISSING;
        for (const char* package : RK_DHCP_SERVER_PACKAGES) {
            // An architecture the shell would read otherwise cannot name an installed package.
            if (run_for_status(command_line(kDhcpPackageFormat, architecture, package)) != 0) {
                rk_log_fmtf(log, code, caller, package);
                return 1;
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, caller);
        return 1;
    }
}

}  // namespace rkoss
