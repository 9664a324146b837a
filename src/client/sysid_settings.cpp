#include <fcntl.h>
#include <rkoss/client_root_files.h>
#include <rkoss/host_mount.h>
#include <rkoss/message_codes.h>
#include <rkoss/netcomputer.h>
#include <rkoss/sysid.h>
#include <rkoss/validation.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "client/sysid_values.h"
#include "platform/password_crypt.h"
#include "platform/settings_file.h"
#include "platform/sysinfo.h"
#include "platform/table_rewrite.h"

namespace rkoss {

namespace {

using client::given;

constexpr const char* kShadowFile = "etc/shadow";
constexpr const char* kShadowTemp = ".shadow_tmp";
constexpr mode_t kShadowMode = 0400;
constexpr uid_t kShadowOwner = 0;
constexpr gid_t kShadowGroup = 3;

bool is_release_2x(rk_text version) {
    return version.view().starts_with("2.");
}

// Accepts the 13-character form made only of salt characters. encrypt_password uses it to tell a
// real hash from a failure text, and rk_default_root_password to refuse a plain-text setting.
bool is_encrypted_password(std::string_view text) {
    if (text.size() != RK_ENCRYPTED_PASSWORD_LENGTH) return false;
    for (char c : text)
        if (!platform::is_salt_char(c)) return false;
    return true;
}

// Maps the low six bits to one of 64 characters in the order ".", "/", digits, capitals, small
// letters. The two additions skip the gaps in ASCII: 11 gives "9", 12 gives 58 and then 65, "A",
// and 38 gives 84, then 91, then 97, "a".
char salt_char(unsigned value) {
    unsigned c = (value & 077) + '.';
    if (c > '9') c += 7;
    if (c > 'Z') c += 6;
    return static_cast<char>(c);
}

// Replaces a secret by another text, wiping the old bytes first.
void replace_secret(std::optional<std::string>* field, std::optional<std::string> value) {
    // Wiping must come before the assignment, which may free or overwrite the old buffer and leave
    // its bytes out of reach.
    if (*field) platform::wipe(&**field);
    *field = std::move(value);
}

// The server's default root password, logged as 11208 when the settings file is refused.
int default_password(std::optional<std::string>* field, rk_log* log, const char* caller) {
    std::string value, reason;
    const int r = rk_default_root_password(&value, &reason);
    // An absent setting is no error: the field stays as it was, so no root_password line is
    // written for an unset one.
    if (r == 1) return 0;
    if (r != 0) {
        rk_log_fmtf(log, RK_MSG_FILE_ACCESS_FAILED, caller,
                    std::string(RK_SETTINGS_FILE) + ": " + reason);
        return 1;
    }
    replace_secret(field, std::move(value));
    return 0;
}

}  // namespace

int rk_is_x86_isa(rk_text isa) {
    const std::string_view s = isa.view();
    return s.starts_with("i386") || s.starts_with("i86pc") ? 1 : 0;
}

std::string rk_password_salt(unsigned long value) {
    // The lowest six bits make the first character and the next six the second. For 77, which is
    // 64 + 13, the characters stand for 13 and 1, giving "B/".
    return {salt_char(static_cast<unsigned>(value)), salt_char(static_cast<unsigned>(value >> 6))};
}

std::optional<std::string> encrypt_password(rk_text plain) {
    if (plain.is_null()) return std::nullopt;
    try {
        const unsigned long v =
            static_cast<unsigned long>(std::time(nullptr)) + static_cast<unsigned long>(::getpid());
        std::optional<std::string> hashed =
            platform::traditional_crypt(plain.view(), rk_password_salt(v));
        // The platform reports some failures as a text beginning with "*".
        if (!hashed || !is_encrypted_password(*hashed)) return std::nullopt;
        return hashed;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Returns 0 with the password stored, 1 when the setting is absent and 2 when it can't be read or
// isn't in encrypted form. The reason is filled only for 2, and the password only for 0; either
// pointer may be null.
int rk_default_root_password(std::string* password, std::string* reason,
                             const char* settings_file) {
    std::string value, why;
    const int r =
        platform::read_setting(RK_SETTING_DEFAULT_ROOT_PASSWORD, &value, &why, settings_file);
    if (r == platform::kSettingAbsent) return 1;
    if (r != platform::kSettingFound) {
        if (reason) *reason = why;
        return 2;
    }
    if (!is_encrypted_password(value)) {
        platform::wipe(&value);
        if (reason)
            *reason = std::string(RK_SETTING_DEFAULT_ROOT_PASSWORD) +
                      " is not an encrypted password of 13 characters";
        return 2;
    }
    if (password) *password = std::move(value);
    return 0;
}

int verify_nameservice(rk_oss_client* client, int* in_use, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    if (!client) return 1;
    rk_sysidcfg& s = client->sysid;
    try {
        // A server counts as given by name or by first address, and the service name NONE counts
        // as no service. A server without a service, or a service without a server, is refused;
        // with neither, the function succeeds and reports 0 through in_use. On failure in_use is
        // left untouched.
        const bool server = given(s.name_server) || given(s.name_server_ip[0]);
        const bool service =
            given(s.name_service) && !client::equals_ignoring_case(*s.name_service, "NONE");
        if (server && !service) {
            rk_log_fmtf(log, RK_MSG_NAME_SERVICE_MISSING, "verify_nameservice");
            return 1;
        }
        if (service && !server) {
            rk_log_fmtf(log, RK_MSG_NAME_SERVER_MISSING, "verify_nameservice");
            return 1;
        }
        if (!service) {
            if (in_use) *in_use = 0;
            return 0;
        }
        if (!rk_valid(RK_FIELD_NAME_SERVICE, s.name_service, nullptr, log)) return 1;
        // When only one of name and address is given, the other is looked up and stored, because
        // do_name_service needs both: its DNS form writes the addresses only if a name is set too.
        // When both are given they are validated separately, not compared with each other.
        if (given(s.name_server) && !given(s.name_server_ip[0])) {
            if (!rk_valid(RK_FIELD_NAME_SERVER_HOST, s.name_server, nullptr, log)) return 1;
            std::string address;
            if (get_ip_address(s.name_server, &address) != 0 || address.empty()) {
                rk_log_fmtf(log, RK_MSG_NAME_SERVER_UNRESOLVED, "verify_nameservice",
                            s.name_server);
                return 1;
            }
            s.name_server_ip[0] = std::move(address);
        } else if (!given(s.name_server)) {
            if (!rk_valid(RK_FIELD_NAME_SERVER_IP, s.name_server_ip[0], nullptr, log)) return 1;
            std::string host;
            if (get_host_from_ip_address(s.name_server_ip[0], &host) != 0 || host.empty()) {
                rk_log_fmtf(log, RK_MSG_NAME_SERVER_NO_NAME, "verify_nameservice",
                            s.name_server_ip[0]);
                return 1;
            }
            s.name_server = std::move(host);
        } else {
            if (!rk_valid(RK_FIELD_NAME_SERVER_IP, s.name_server_ip[0], nullptr, log)) return 1;
            if (!rk_valid(RK_FIELD_NAME_SERVER_HOST, s.name_server, nullptr, log)) return 1;
        }
        if (given(s.domain_name)) {
            if (!rk_valid(RK_FIELD_DOMAIN_NAME, s.domain_name, nullptr, log)) return 1;
        } else {
            std::string domain;
            // The server's own secure-RPC domain stands in for a missing one. ENOENT gets its own
            // wording because the system text for it would speak of a missing file.
            if (const int err = platform::secure_rpc_domain(&domain); err != 0) {
                rk_log_fmtf(
                    log, RK_MSG_DOMAIN_UNREADABLE, "verify_nameservice",
                    err == ENOENT ? "the server has no secure-RPC domain" : std::strerror(err));
                return 1;
            }
            s.domain_name = std::move(domain);
        }
        if (in_use) *in_use = 1;
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "verify_nameservice");
        return 1;
    }
}

int config_sysid(rk_oss_client* client, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    if (!client) return 1;
    rk_sysidcfg& s = client->sysid;
    try {
        // The path is set even when ready-made text is present, since write_sysidcfg needs it in
        // both cases. Such text replaces the generated file as a whole, so the single settings are
        // neither filled in nor checked.
        s.path = std::string(client->root.value_or("")) + RK_SYSIDCFG_FILE;
        if (s.text) return 0;

        s.isa = client->oss.isa;
        if (!given(s.hostname)) s.hostname = client->host_name;
        if (!rk_valid(RK_FIELD_CLIENT_HOST, s.hostname, nullptr, log)) return 1;
        if (!given(s.ip_address)) s.ip_address = client->ip_address;
        if (!rk_valid(RK_FIELD_CLIENT_IP, s.ip_address, nullptr, log)) return 1;

        int in_use = 0;
        if (verify_nameservice(client, &in_use, context) != 0) return 1;
        // An explicit "none" makes the writer put out a name_service line; an unset field would
        // leave it out. A given NONE is kept in its own spelling, which the writer matches without
        // regard to case.
        if (!in_use && !given(s.name_service)) s.name_service = "none";
        // Without a name service the domain still reaches the older releases' defaultdomain.
        if (!in_use && given(s.domain_name) &&
            !rk_valid(RK_FIELD_DOMAIN_NAME, s.domain_name, nullptr, log))
            return 1;

        if (!given(s.network_interface)) {
            s.network_interface = RK_SYSID_DEFAULT_INTERFACE;
        } else if (!rk_valid(RK_FIELD_NETWORK_INTERFACE, s.network_interface, nullptr, log)) {
            return 1;
        }
        // Releases 2.x know neither IPv6 nor a security policy.
        const bool old_release = is_release_2x(client->oss.version);
        // Resetting both fields, even when the caller gave them, is what keeps them out of the
        // file: the writer skips unset values. For example, version "2.6" drops them, while "10"
        // gets the defaults or has its own values checked.
        if (old_release) {
            s.protocol_ipv6.reset();
            s.security_policy.reset();
        } else {
            if (!given(s.protocol_ipv6)) {
                s.protocol_ipv6 = RK_SYSID_DEFAULT_IPV6;
            } else if (!rk_valid(RK_FIELD_PROTOCOL_IPV6, s.protocol_ipv6, nullptr, log)) {
                return 1;
            }
            if (!given(s.security_policy)) {
                s.security_policy = RK_SYSID_DEFAULT_SECURITY;
            } else if (!rk_valid(RK_FIELD_SECURITY_POLICY, s.security_policy, nullptr, log)) {
                return 1;
            }
        }
        if (!given(s.netmask)) {
            s.netmask = get_servers_netmask(client->boot_server_ip);
        } else if (!rk_valid(RK_FIELD_NETMASK, s.netmask, nullptr, log)) {
            return 1;
        }
        // The locale, timezone and terminal checks below look at this service's root, so it has to
        // be known before them.
        const std::optional<std::string> service_root = get_client_svc_root(client);
        if (!service_root) {
            rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "config_sysid");
            return 1;
        }
        if (!given(s.system_locale)) {
            s.system_locale = RK_SYSID_DEFAULT_LOCALE;
        } else {
            // The returned name replaces the given one, so the file carries the name that the
            // check settled on.
            std::optional<std::string> installed =
                rk_valid_locale(RK_FIELD_SYSTEM_LOCALE, s.system_locale, *service_root, log);
            if (!installed) return 1;
            s.system_locale = std::move(installed);
        }

        // The field holds plain text before this step and a hash after it. Run config_sysid only
        // once on the same settings, since a second pass would take the hash for plain text and
        // encrypt it again.
        if (given(s.root_password)) {
            std::optional<std::string> encrypted = encrypt_password(s.root_password);
            if (!encrypted) {
                replace_secret(&s.root_password, std::nullopt);
                rk_log_fmtf(log, RK_MSG_PASSWORD_ENCRYPT_FAILED, "config_sysid");
                return 1;
            }
            replace_secret(&s.root_password, std::move(encrypted));
        } else if (!client->oss.version || !client->oss.version->starts_with("2.6")) {
            // Only a version starting with "2.6" skips the default password; a missing version
            // does not. A password that was given never reaches this branch.
            if (default_password(&s.root_password, log, "config_sysid") != 0) return 1;
        }

        if (given(s.timezone)) {
            if (!rk_valid(RK_FIELD_TIMEZONE, s.timezone, *service_root, log)) return 1;
        } else {
            const char* tz = std::getenv("TZ");
            s.timezone = tz && *tz ? tz : RK_SYSID_DEFAULT_TIMEZONE;
            if (!rk_valid(RK_FIELD_DEFAULT_TIMEZONE, s.timezone, *service_root, log)) return 1;
        }

        // The boot server is the default, and a valid IP address needs no further check. A host
        // name is validated and stays a name only while a name service is in use; otherwise its
        // address replaces it.
        if (!given(s.timeserver)) s.timeserver = client->boot_server;
        if (given(s.timeserver) && !rk_sysid_valid_host_ip_addr(s.timeserver)) {
            if (!rk_valid(RK_FIELD_TIMESERVER, s.timeserver, nullptr, log)) return 1;
            if (!in_use) {
                // Without a name service the client cannot look the name up itself.
                std::string address;
                if (get_ip_address(s.timeserver, &address) != 0 || address.empty()) {
                    rk_log_fmtf(log, RK_MSG_TIME_SERVER_UNRESOLVED, "config_sysid", s.timeserver);
                    return 1;
                }
                s.timeserver = std::move(address);
            }
        }

        if (given(s.terminal)) {
            if (!rk_valid(RK_FIELD_TERMINAL, s.terminal, *service_root, log)) return 1;
        } else {
            // Unlike the other settings, a default terminal that fails its check doesn't end the
            // run. The fallback is stored without a check of its own.
            s.terminal =
                rk_is_x86_isa(client->oss.isa) ? RK_SYSID_TERMINAL_X86 : RK_SYSID_TERMINAL_OTHER;
            // A service without the usual terminal still gets a client; the entry stays.
            if (!rk_valid(RK_FIELD_TERMINAL, s.terminal, *service_root, log))
                s.terminal = RK_SYSID_TERMINAL_FALLBACK;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "config_sysid");
        return 1;
    }
}

// Returns 1 when done and 0 on failure, the reverse of config_sysid. A null password means there
// is nothing to change and also gives 1, while an empty one is not encrypted and leaves root's
// password field empty.
int update_rootpw(rk_text password, rk_text root) {
    if (password.is_null()) return 1;
    try {
        std::string encrypted;
        if (!password.view().empty()) {
            std::optional<std::string> e = encrypt_password(password);
            if (!e) return 0;
            encrypted = std::move(*e);
        }
        if (!rk_is_acceptable_clnt_root(root)) return 0;
        std::string etc;
        if (resolve_in_client_root(root, "etc", &etc, RK_ROOT_DIRECTORY) != 0) return 0;
        const std::string shadow_path = etc + "/shadow";
        std::string old_text;
        if (read_in_client_root(root, kShadowFile, &old_text) != 0) return 0;
        // The old file must be the shadow file itself, not a link into the tree.
        struct stat st {};
        if (::lstat(shadow_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;

        std::string new_text;
        // With one root line the result can't outgrow this reservation, so the appends don't
        // reallocate and leave copies of the hashes in freed memory, where the later wipe wouldn't
        // reach.
        new_text.reserve(old_text.size() + encrypted.size());
        bool changed = false;
        std::size_t pos = 0;
        while (pos < old_text.size()) {
            std::size_t end = old_text.find('\n', pos);
            end = end == std::string::npos ? old_text.size() : end + 1;
            const std::string_view line(old_text.data() + pos, end - pos);
            pos = end;
            // The search starts after the five characters of "root:", so it finds the colon that
            // ends the password field. For "root:abc:1::" that is position 8, and the new line
            // becomes "root:", the new hash and ":1::". A root line without that colon is copied
            // as it is and doesn't count as a change.
            const std::size_t second = line.starts_with("root:") ? line.find(':', 5) : line.npos;
            if (second == line.npos) {
                new_text.append(line);
                continue;
            }
            new_text.append("root:").append(encrypted).append(line.substr(second));
            changed = true;
        }
        platform::wipe(&old_text);
        if (!changed) return 0;

        // The temporary file sits in the same directory as the shadow file, so the final rename
        // stays on one file system and swaps the files in one step.
        const std::string temp = etc + "/" + kShadowTemp;
        // A copy left by an interrupted update is ours to replace; never a link's target.
        ::unlink(temp.c_str());
        systables::fd_holder fd(::open(
            temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kShadowMode));
        if (!fd) return 0;
        // fchmod is needed because the umask can take bits from the mode given to open. The
        // read-only mode doesn't stop the writes, as the descriptor is already open. fsync comes
        // before the rename so that the new name doesn't reach the disk ahead of its data.
        bool ok = ::fchmod(fd.get(), kShadowMode) == 0 &&
                  ::fchown(fd.get(), kShadowOwner, kShadowGroup) == 0 &&
                  systables::write_all(fd.get(), {new_text}) == 0 && ::fsync(fd.get()) == 0;
        platform::wipe(&new_text);
        // The close comes first in the expression so that it runs even after an earlier failure,
        // and its own error counts too.
        ok = fd.close() == 0 && ok;
        if (!ok || ::rename(temp.c_str(), shadow_path.c_str()) != 0) {
            ::unlink(temp.c_str());
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace rkoss
