#include <arpa/inet.h>
#include <fcntl.h>
#include <rkoss/client.h>
#include <rkoss/client_root_files.h>
#include <rkoss/line_edit.h>
#include <rkoss/message_codes.h>
#include <rkoss/netcomputer.h>
#include <rkoss/sysid.h>
#include <rkoss/validation.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string_view>

#include "client/sysid_values.h"
#include "platform/nisplus.h"
#include "platform/password_crypt.h"
#include "platform/sysinfo.h"
#include "platform/command_line.h"
#include "platform/table_rewrite.h"

namespace rkoss {

namespace {

using client::given;

constexpr const char* kCaller = "config_sysid_2_6";
constexpr mode_t kFileMode = 0644;
// Tighter than the other files because this one receives the root password.
constexpr mode_t kSysidcfgMode = 0600;
constexpr mode_t kBindingMode = 0755;
// Used in two ways: as a path on the server itself in server_namesrv, and below the client's root
// in name_service_files.
constexpr const char* kYpBinding = "/var/yp/binding/";

// Writes (or appends) the text to a file below the root, with a checked write, flush and
// close. A file that was not written whole is removed, or cut back to what it held before.
int put_file(const std::string& root, std::string_view relative, std::string_view text, bool append,
             mode_t mode, bool secret = false) {
    int raw = -1;
    std::string path;
    bool existed = false;
    // Whether the file existed must be learned before the open, which creates a missing one.
    if (resolve_in_client_root(root, relative, &path, RK_ROOT_REGULAR, &existed) != 0) return 1;
    const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    if (open_in_client_root(root, relative, flags, mode, &raw, &path) != 0) return 1;
    systables::fd_holder fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return 1;
    // The length to return to if an append fails: when a file of 120 bytes has received 30 more
    // before the error, it is cut back to 120.
    const off_t before = append ? st.st_size : 0;
    // A file that holds a secret is root's alone, whatever it was before.
    int err = 0;
    // The mode given to an open applies only to a file it creates, so an existing one is tightened
    // here, before the secret is written into it.
    if (secret && (::fchmod(fd.get(), mode) != 0 || ::fchown(fd.get(), 0, 0) != 0)) err = errno;
    if (err == 0) err = systables::write_all(fd.get(), {text});
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (err != 0 && append) {
        [[maybe_unused]] int cut = ::ftruncate(fd.get(), before);
    }
    // The descriptor is closed in either case, but the result of the close counts only when
    // nothing failed earlier, so the first error is kept.
    if (const int c = fd.close(); err == 0) err = c;
    if (err != 0) {
        // An existing file that was appended to has been cut back above and stays. A truncated
        // file has already lost its old content, so it is removed even if it existed.
        if (!append || !existed) ::unlink(path.c_str());
        return 1;
    }
    return 0;
}

// Runs a command with its input open for writing and closed at once; 0 for exit status 0.
int run_with_closed_input(const std::optional<std::string>& line) {
    // command_line gives null when it cannot build the command, and that counts as a failed run.
    if (!line) return 1;
    shell_command command;
    if (!command.start(*line, "w")) return 1;
    const int status = command.finish();
    return status == 0 ? 0 : 1;
}

// The network number of a server address by its class; null for class E.
std::optional<std::string> network_number(rk_text address) {
    const std::optional<std::uint32_t> value = rk_dotted_address_value(address);
    if (!rk_sysid_valid_host_ip_addr(address) || !value) return std::nullopt;
    const std::uint32_t a = *value;
    std::uint32_t mask;
    if ((a & 0x80000000u) == 0) {
        mask = 0xff000000u;
    } else if ((a & 0xc0000000u) == 0x80000000u) {
        mask = 0xffff0000u;
    } else if ((a & 0xe0000000u) == 0xc0000000u) {
        mask = 0xffffff00u;
    } else if ((a & 0xf0000000u) == 0xe0000000u) {
        mask = 0xf0000000u;
    } else {
        // Class E has no network number.
        return std::nullopt;
    }
    in_addr net{};
    net.s_addr = htonl(a & mask);
    char out[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &net, out, sizeof out)) return std::nullopt;
    return std::string(out);
}

// A domain usable as one directory name below var/yp/binding.
bool usable_nis_domain(std::string_view domain) {
    if (!rk_sysid_valid_domainname(domain)) return false;
    // A name made only of dots, such as "..", would lead out of the binding directory.
    return domain.find_first_not_of('.') != std::string_view::npos;
}

// Makes the directory below the root with its missing parents (an existing one is fine).
int make_directories(const std::string& root, std::string_view relative, mode_t mode) {
    std::size_t end = 0;
    while (end != std::string_view::npos) {
        // Each round takes a longer prefix. Searching from end + 1 skips the leading slash, so
        // /var/yp/binding/x gives /var, /var/yp, /var/yp/binding and, when no slash is left, the
        // whole path.
        end = relative.find('/', end + 1);
        const std::string_view part = relative.substr(0, end);
        if (part.empty() || part == "/") continue;
        std::string path;
        bool exists = false;
        if (resolve_in_client_root(root, part, &path, RK_ROOT_DIRECTORY, &exists) != 0) return 1;
        // A directory that is already there keeps its own mode.
        if (exists) continue;
        // EEXIST covers a directory made by someone else since the test. The chmod follows because
        // mkdir reduces the mode by the umask.
        if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return 1;
        ::chmod(path.c_str(), mode);
    }
    return 0;
}

// Always returns 1, so that a check can log and leave in one statement. The log may be null.
int refuse(rk_log* log, rk_text value, rk_text keyword) {
    if (log) rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, kCaller, value, keyword);
    return 1;
}

// Values that go into the client's files and its first-boot script, checked before anything
// is written: no control character anywhere, and nothing the shell would read as syntax in
// what the script runs.
int check_values(const rk_sysidcfg& s, rk_text server_address, rk_log* log) {
    const struct {
        const std::optional<std::string>* value;
        const char* keyword;
    } plain[] = {
        {&s.ip_address, "ip_address"},
        {&s.name_service, "name_service"},
        {&s.name_server, "name_server"},
        {&s.name_server_ip[0], "name_server"},
        {&s.netmask, "netmask"},
        {&s.domain_name, "domain_name"},
        {&s.root_password, "root_password"},
        {&s.system_locale, "system_locale"},
        {&s.terminal, "terminal"},
    };
    for (const auto& p : plain) {
        // Unset values pass. A refused root password is recognised by its address in the table and
        // logged as an empty text, so it does not reach the log.
        if (*p.value && client::has_control_char(**p.value))
            return refuse(log, p.value == &s.root_password ? rk_text("") : rk_text(*p.value),
                          p.keyword);
    }
    // The host name is the one value of the set that must be present; config_sysid_2_6 and
    // first_boot_script dereference it without another test.
    if (!given(s.hostname) || !shell_value_ok(s.hostname))
        return refuse(log, s.hostname, "hostname");
    if (given(s.timezone) && !shell_value_ok(s.timezone))
        return refuse(log, s.timezone, "timezone");
    // Either an address or a host name will do. The value ends up as an argument of rdate in the
    // first-boot script.
    if (given(s.timeserver) && !rk_sysid_valid_host_ip_addr(s.timeserver) &&
        !rk_sysid_valid_hostname(s.timeserver))
        return refuse(log, s.timeserver, "timeserver");
    if (!shell_value_ok(server_address)) return refuse(log, server_address, "server address");
    return 0;
}

// Call this only after check_values has passed: host name, time server and time zone are inserted
// without quotes, so a shell character in them would change the script.
std::string first_boot_script(const rk_sysidcfg& s, std::string_view isa) {
    std::string script = "#!/bin/sh\n\n";
    // The interface names are found when the script runs on the client, since the server does not
    // know them. The loop then writes the host name into one /etc/hostname file per interface,
    // leaving out the loopback lo0.
    script += "IF=`/usr/sbin/ifconfig -au | awk -F':' '/flags/ {print $1}'`\n\n";
    script +=
        "for i in $IF; do\n    if [ \"$i\" = \"lo0\" ]; then\n        continue\n    fi\n"
        "    echo " +
        *s.hostname + " > /etc/hostname.${i}\ndone\n";
    script += "rdate " + (given(s.timeserver) ? *s.timeserver : std::string("timehost")) +
              " >/dev/null 2>&1\n";
    // The rtc calls are added for i386 alone, and the one with -z only when a time zone was given.
    if (isa == "i386") {
        if (given(s.timezone)) script += "/usr/sbin/rtc -z " + *s.timezone + " >/dev/null 2>&1\n";
        script += "/usr/sbin/rtc -c >/dev/null 2>&1\n";
    }
    script += "rm -f /etc/rc2.d/S31client.conf\n";
    return script;
}

int name_service_files(const std::string& root, const rk_sysidcfg& s, const std::string& domain,
                       rk_log* log) {
    int service = RK_NAMESRV_NONE;
    if (s.name_service) {
        // A service that is named but is neither NIS nor NIS+ leaves RK_NAMESRV_NONE, which
        // selects nsswitch.files. The server's own setup is consulted only when no service is
        // named.
        if (client::equals_ignoring_case(*s.name_service, "NIS")) service = RK_NAMESRV_NIS;
        if (client::equals_ignoring_case(*s.name_service, "NIS+")) service = RK_NAMESRV_NISPLUS;
    } else {
        service = server_namesrv(domain);
    }
    const char* switch_file = service == RK_NAMESRV_NISPLUS ? "/etc/nsswitch.nisplus"
                              : service == RK_NAMESRV_NIS   ? "/etc/nsswitch.nis"
                                                            : "/etc/nsswitch.files";
    std::string from, to;
    // Source and target both lie below the client's root, so the client gets the switch file of
    // its own release and not the server's.
    if (resolve_in_client_root(root, switch_file, &from) != 0 ||
        resolve_in_client_root(root, "/etc/nsswitch.conf", &to) != 0)
        return 1;
    if (run_with_closed_input(command_line("cp %s %s\n", from, to)) != 0) return 1;
    if (service == RK_NAMESRV_NISPLUS) {
        std::string cold_start;
        if (resolve_in_client_root(root, platform::kNisColdStartFile, &cold_start) != 0) return 1;
        // Here the source is the server's own cold start file, copied to the same place below the
        // client's root.
        return run_with_closed_input(
            command_line("cp %s %s\n", platform::kNisColdStartFile, cold_start));
    }
    if (service != RK_NAMESRV_NIS) return 0;

    // The domain becomes a directory name below, so it is checked before the first NIS file is
    // written.
    if (!usable_nis_domain(domain)) return refuse(log, domain, "domain_name");
    if (put_file(root, "/var/yp/aliases", domain + " " + domain + "\nypservers ypservers\n", true,
                 kFileMode) != 0)
        return 1;
    const std::string binding_relative = std::string(kYpBinding) + domain;
    if (make_directories(root, binding_relative, kBindingMode) != 0) return 1;
    // Without a name server the binding directory is still made, but no ypservers file is put into
    // it.
    if (given(s.name_server) && put_file(root, binding_relative + "/ypservers",
                                         *s.name_server + "\n", true, kFileMode) != 0)
        return 1;
    return 0;
}

}  // namespace

// Tells which name service this server uses for a domain, judging by its own files. An empty
// domain, or one with a slash that would alter the path built below, gives RK_NAMESRV_NONE, as
// does running out of memory.
int server_namesrv(rk_text domain_text) {
    const std::string_view domain = domain_text.view();
    if (domain.empty() || domain.find('/') != std::string_view::npos) return RK_NAMESRV_NONE;
    try {
        // NIS+ is tried first, and only when the cold start file is readable; if the directory is
        // not found, the search falls through to NIS.
        if (::access(platform::kNisColdStartFile, R_OK) == 0) {
            std::string directory(domain);
            // The lookup takes a fully qualified name, so example.com is passed as example.com.
            // with a closing dot.
            if (directory.back() != '.') directory += '.';
            if (platform::nisplus_directory_found(directory)) return RK_NAMESRV_NISPLUS;
        }
        const std::string binding = std::string(kYpBinding) + std::string(domain);
        struct stat st {};
        return ::stat(binding.c_str(), &st) == 0 ? RK_NAMESRV_NIS : RK_NAMESRV_NONE;
    } catch (const std::bad_alloc&) {
        return RK_NAMESRV_NONE;
    }
}

int config_sysid_2_6(rk_text root_text, rk_text isa, rk_text version, rk_text server_address,
                     const rk_sysidcfg* sysid, rk_log* log) {
    (void)version;
    if (!sysid || !rk_is_acceptable_clnt_root(root_text)) return 1;
    const rk_sysidcfg& s = *sysid;
    try {
        if (check_values(s, server_address, log) != 0) return 1;
        const std::string root(root_text.view());
        const std::string& host = *s.hostname;

        std::string hosts = std::string(s.ip_address.value_or("")) + "\t" + host + "\tloghost\n";
        if (given(s.name_service) && given(s.name_server) && given(s.name_server_ip[0]))
            hosts += *s.name_server_ip[0] + "\t" + *s.name_server + "\n";
        if (put_file(root, "/etc/hosts", hosts, true, kFileMode) != 0) return 1;
        if (put_file(root, "/etc/nodename", host + "\n", false, kFileMode) != 0) return 1;
        const std::string transport = host + " " + host + "\n";
        for (const char* file :
             {"/etc/net/ticlts/hosts", "/etc/net/ticots/hosts", "/etc/net/ticotsord/hosts"})
            if (put_file(root, file, transport, false, kFileMode) != 0) return 1;

        const std::optional<std::string> network = network_number(server_address);
        const std::optional<std::string> netmask =
            given(s.netmask) ? s.netmask : get_servers_netmask(server_address);
        if (!network || !netmask) return 1;
        if (put_file(root, "/etc/inet/netmasks", *network + " " + *netmask + "\n", true,
                     kFileMode) != 0)
            return 1;

        std::string domain;
        if (given(s.domain_name)) {
            domain = *s.domain_name;
        } else if (const int err = platform::secure_rpc_domain(&domain); err != 0) {
            // A server without a domain leaves a client without a name service without one
            // too; only NIS and NIS+ need a domain.
            const bool needs_domain =
                given(s.name_service) && !client::equals_ignoring_case(*s.name_service, "NONE");
            if (err != ENOENT || needs_domain) return 1;
            domain.clear();
        }
        if (client::has_control_char(domain)) return refuse(log, domain, "domain_name");
        if (put_file(root, "/etc/defaultdomain", domain.empty() ? domain : domain + "\n", false,
                     kFileMode) != 0)
            return 1;

        if (name_service_files(root, s, domain, log) != 0) return 1;

        std::string password;
        if (given(s.root_password)) {
            password = *s.root_password;
        } else {
            std::string reason;
            const int r = rk_default_root_password(&password, &reason);
            if (r == 2) {
                if (log)
                    rk_log_fmtf(log, RK_MSG_FILE_ACCESS_FAILED, kCaller,
                                std::string(RK_SETTINGS_FILE) + ": " + reason);
                return 1;
            }
        }
        if (!password.empty()) {
            std::string line = "root_password=" + password + "\n";
            platform::wipe(&password);
            const int r = put_file(root, RK_SYSIDCFG_FILE, line, true, kSysidcfgMode, true);
            platform::wipe(&line);
            if (r != 0) return 1;
        }

        if (given(s.timezone)) modify_timezone(host, root, *s.timezone);
        if (given(s.system_locale)) modify_locale(host, root, *s.system_locale);

        const std::string terminal = given(s.terminal)      ? *s.terminal
                                     : isa.view() == "i386" ? "AT386"
                                                            : "kel";
        const std::string state =
            "1\t# System previously configured?\n"
            "1\t# Bootparams succeeded?\n"
            "1\t# System is on a network?\n"
            "1\t# Autobinder succeeded?\n"
            "1\t# Network has subnets?\n"
            "0\t# root password prompted for?\n"
            "1\t# locale and term prompted for?\n" +
            terminal + "\n";
        if (put_file(root, RK_SYSID26_STATE, state, false, kFileMode) != 0) return 1;
        if (put_file(root, RK_SYSID26_FIRST_BOOT, first_boot_script(s, isa.view()), false,
                     kFileMode) != 0)
            return 1;
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

}  // namespace rkoss
