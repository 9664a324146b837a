#include <rkoss/boot_files.h>
#include <rkoss/command_runner.h>
#include <rkoss/host_mount.h>
#include <rkoss/message_codes.h>
#include <rkoss/validation.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/command_line.h"

namespace rkoss {

namespace {

// The exit status of the pair is the chmod's; joined with "&&" a failed copy (a full file
// system leaves part of the program behind) fails the step instead of leaving a cut program
// in place that would never be replaced.
// Readable by the boot servers, writable by root alone: a boot program that anyone could
// replace would run on every client that boots from it.
constexpr const char* kCopyCommand = "cp %s %s && chmod 0644 %s";
// Run through the shell without "set -f": the pattern must expand.
constexpr const char* kRemoveHexCommand = "/usr/bin/rm -f %s/%s";
// Relative to the platform directory: with usr path "/u" and platform "p", install_bootfile looks
// in /u/platform/p/lib/fs/nfs/.
constexpr const char* kBootProgramDir = "lib/fs/nfs";
constexpr const char* kHwSuffix = "hw.com";
constexpr const char* kGlueSuffix = "glue.com";
constexpr const char* kInetbootSuffix = "inetboot";

// Takes the error number as an argument so that callers save errno first; building the message or
// other log arguments may change it.
std::string error_text(int error) {
    return std::generic_category().message(error);
}

// A name that stands alone in a boot directory: one path component, so no link or copy lands
// outside the directory.
bool plain_name(rk_text value) {
    // A NUL counts as a bad character because c_str() would end the path there, and the name used
    // would differ from the name checked. Null and empty values fail too, so a caller that passed
    // this test has at least one character.
    const std::string_view v = value.view();
    return !value.is_null() && !v.empty() && v != "." && v != ".." &&
           v.find('/') == std::string_view::npos && v.find('\0') == std::string_view::npos;
}

// 1 after logging 11202 when the value cannot be used on a command line (or, with plain, as a
// file name in a boot directory).
int refuse(rk_text value, const char* name, bool plain, rk_text caller, rk_log* log) {
    // Callers chain these calls with "||", so the first bad value ends the checks and one
    // operation logs one refusal. Directories and usr paths are passed with plain false because
    // they need their slashes; with plain true, "a/b" is refused.
    if (shell_value_ok(value) && (!plain || plain_name(value))) return 0;
    rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, value, name);
    return 1;
}

std::string join(std::string_view directory, std::string_view name) {
    std::string path(directory);
    path += '/';
    path += name;
    return path;
}

// The address as a 32-bit number, first octet most significant, in eight upper-case digits;
// read as the address validator reads it ("10.0.0.017" is 0A000011).
std::optional<std::string> hex_address(rk_text ip_address) {
    const std::optional<std::uint32_t> address = rk_dotted_address_value(ip_address);
    if (!address) return std::nullopt;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08lX", static_cast<unsigned long>(*address));
    return std::string(digits);
}

// Changes ASCII letters only and ignores the locale, so adding and deleting a client give the same
// link suffix in whatever locale the operation runs.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Makes a boot directory with mode RK_BOOT_DIR_MODE: 0, or 1 after logging 11228 (under the
// caller) or 11437 (under chmod_caller).
int make_boot_dir(const char* directory, rk_text caller, rk_text chmod_caller, rk_log* log) {
    // A result of -3 is accepted like 0. The chmod below runs in both cases and fails if the path
    // is not there.
    const int made = mkdir_path(directory);
    if (made != 0 && made != -3) {
        rk_log_fmtf(log, RK_MSG_MKDIR_FAILED, caller, directory);
        return 1;
    }
    // The explicit chmod sets the exact mode whatever the umask is, and sets it again on later
    // calls for a directory that already exists.
    if (::chmod(directory, RK_BOOT_DIR_MODE) != 0) {
        const int error = errno;
        rk_log_fmtf(log, RK_MSG_BOOTDIR_CHMOD_FAILED, chmod_caller, directory, error_text(error));
        return 1;
    }
    return 0;
}

// A symbolic link; an entry already at the link path is accepted. 0, or 1 after 11441.
int make_link(const std::string& target, const std::string& link, rk_text caller, rk_log* log) {
    // An existing entry is accepted without comparing its target, so a caller that needs a new
    // target must unlink first, as both add functions do. symlink does not check that the target
    // exists, and a relative target is resolved from the directory that holds the link.
    if (::symlink(target.c_str(), link.c_str()) == 0 || errno == EEXIST) return 0;
    rk_log_fmtf(log, RK_MSG_SYMLINK_FAILED, caller, link, target);
    return 1;
}

// Returns 1 so that callers can log and fail in one statement. The netboot functions also use it
// for a null client, which therefore logs the same internal error.
int out_of_memory(rk_text caller, rk_log* log) {
    rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
    return 1;
}

// Runs the tool: 0, or 1 when it could not be run or failed. A failure that printed nothing
// is logged with its exit status, so the log always says why.
int run_config_tftp(const std::optional<std::string>& line, rk_log* log) {
    if (!line) {
        const int error = errno;
        rk_log_fmtf(log, RK_MSG_COMMAND_START_FAILED, RK_CONFIG_TFTP_CALLER, RK_CONFIG_TFTP,
                    error_text(error));
        return 1;
    }
    const int before = rk_log_count(log);
    int status = -1;
    if (do_systemcmd(*line, RK_CONFIG_TFTP_CALLER, log, &status) == 0) return 0;
    if (rk_log_count(log) == before)
        rk_log_fmtf(log, RK_MSG_COMMAND_FAILED, RK_CONFIG_TFTP_CALLER, *line,
                    "exit status " + std::to_string(status));
    return 1;
}

// "TOOL ACTION HOST".
void config_tftp_host(shell_syntax action, rk_text host_name, rk_log* log) {
    try {
        if (refuse(host_name, "host_name", true, RK_CONFIG_TFTP_CALLER, log)) return;
        // The action comes from the fixed words of the two public callers and goes in as shell
        // syntax; the host name is outside data and must pass refuse first.
        run_config_tftp(command_line("%s %s %s", RK_CONFIG_TFTP, action, host_name), log);
    } catch (const std::bad_alloc&) {
        out_of_memory(RK_CONFIG_TFTP_CALLER, log);
    }
}

}  // namespace

// Version "4.1" with isa "kel4", platform "p" and OS name "os" gives "boot.p.os.4.1"; version
// "2.6" gives "inetboot.p.os_2.6". Both the "4." prefix and a kel3 or kel4 isa are needed for the
// first form. The parts are not checked here: a "/" in one of them is caught later, when the name
// is installed or linked. A null part or lack of memory gives no name.
std::optional<std::string> make_boot_name(rk_text version, rk_text os_name, rk_text isa,
                                          rk_text platform) {
    if (version.is_null() || os_name.is_null() || isa.is_null() || platform.is_null())
        return std::nullopt;
    try {
        const std::string_view v = version.view(), i = isa.view();
        std::string name;
        if (v.starts_with("4.") && (i.starts_with("kel3") || i.starts_with("kel4"))) {
            name.append("boot.").append(platform.view()).append(".");
            name.append(os_name.view()).append(".").append(v);
        } else {
            name.append("inetboot.").append(platform.view()).append(".");
            name.append(os_name.view()).append("_").append(v);
        }
        return name;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// A result of 0 covers three cases: the target was already there, the source is missing (logged,
// but not a failure), or the copy succeeded. So 0 does not prove that the target exists. Refused
// values, a failed copy and lack of memory give 1.
int install_bootfile(rk_text directory, rk_text source, rk_text usr_path, rk_text platform,
                     rk_text target, rk_log* log) {
    constexpr const char* caller = "install_bootfile";
    try {
        // A null usr path becomes the empty one, which skips the check below and makes the source
        // path start at "/platform/", in the server's own root.
        const rk_text usr = usr_path.is_null() ? rk_text("") : usr_path;
        if (refuse(directory, "directory", false, caller, log) ||
            refuse(source, "source", true, caller, log) ||
            (!usr.view().empty() && refuse(usr, "usr_path", false, caller, log)) ||
            refuse(platform, "platform", true, caller, log) ||
            refuse(target, "boot_file", true, caller, log))
            return 1;

        const std::string target_path = join(directory.view(), target.view());
        struct stat st {};
        // Whatever is there already (even a link that leads nowhere) is never replaced, nor
        // written through.
        if (::lstat(target_path.c_str(), &st) == 0) return 0;

        std::string source_path(usr.view());
        source_path.append("/platform/").append(platform.view()).append("/");
        source_path.append(kBootProgramDir).append("/").append(source.view());
        // stat follows links, unlike the lstat on the target: a source that is a link counts by
        // what it leads to, and a dangling one counts as missing.
        if (::stat(source_path.c_str(), &st) != 0) {
            rk_log_fmtf(log, RK_MSG_BOOTFILE_MISSING, caller, source_path);
            return 0;
        }

        const std::optional<std::string> line =
            command_line(kCopyCommand, source_path, target_path, target_path);
        // A command line that could not be built and a command that failed both fall through to
        // the cleanup. Without that removal, the lstat above would take the leftover for an
        // installed program on the next call.
        if (line && do_systemcmd(*line, caller, log) == 0) return 0;
        // Nothing was at the target before the copy: what is there now is a failed copy's.
        ::unlink(target_path.c_str());
        rk_log_fmtf(log, RK_MSG_BOOTFILE_COPY_FAILED, caller, source_path, target_path);
        return 1;
    } catch (const std::bad_alloc&) {
        return out_of_memory(caller, log);
    }
}

int make_tftpboot_dir(rk_log* log) {
    constexpr const char* caller = "make_tftpboot_dir";
    try {
        if (make_boot_dir(RK_TFTPBOOT_DIR, caller, "netboot_sparc", log)) return 1;
        // The link points to its own directory, so a path that goes through the link name reaches
        // the same files as one without it. On later calls the link exists already and is
        // accepted.
        return make_link(".", join(RK_TFTPBOOT_DIR, RK_TFTPBOOT_SELF_LINK), caller, log);
    } catch (const std::bad_alloc&) {
        return out_of_memory(caller, log);
    }
}

// The links come last, so a failed copy stops before any link names the program. No try is needed
// here, as the three functions called turn a lack of memory into a logged 1 themselves.
int netboot_sparc(const rk_oss_client* client, rk_log* log) {
    if (!client) return out_of_memory("netboot_sparc", log);
    if (make_tftpboot_dir(log)) return 1;
    if (install_bootfile(RK_TFTPBOOT_DIR, RK_INETBOOT, client->usr_path, client->oss.platform,
                         client->boot_file, log))
        return 1;
    return add_tftpboot_dir_client(client->boot_file, client->ip_address, client->oss.platform,
                                   log) != 0;
}

int netboot_x86hw(const rk_oss_client* client, rk_log* log) {
    constexpr const char* caller = "netboot_x86hw";
    if (!client) return out_of_memory(caller, log);
    try {
        // make_boot_dir does not catch bad_alloc, which is why this function has its own try.
        if (make_boot_dir(RK_RPLBOOT_DIR, caller, caller, log)) return 1;
        const rk_text usr = client->usr_path, platform = client->oss.platform;
        // The first program is stored under the client's boot file name, the second under its
        // fixed name, so clients share one copy of it and later installs find it in place.
        if (install_bootfile(RK_RPLBOOT_DIR, RK_INETBOOT, usr, platform, client->boot_file, log) ||
            install_bootfile(RK_RPLBOOT_DIR, RK_GLUECODE, usr, platform, RK_GLUECODE, log))
            return 1;
        // For a version such as "2.6" this puts in place the program that the client's hw.com link
        // points to.
        if (rk_text(client->oss.version).view().starts_with('2') &&
            install_bootfile(RK_RPLBOOT_DIR, RK_SMC, usr, platform, RK_SMC, log))
            return 1;
        return add_rplboot_dir_client(client->boot_file, client->ip_address, client->oss.version,
                                      log) != 0;
    } catch (const std::bad_alloc&) {
        return out_of_memory(caller, log);
    }
}

std::vector<std::pair<std::string, std::string>> tftpboot_client_links(rk_text boot_name,
                                                                       rk_text ip_address,
                                                                       rk_text platform) {
    std::vector<std::pair<std::string, std::string>> links;
    const std::optional<std::string> hex = hex_address(ip_address);
    if (!hex || !plain_name(boot_name) || !plain_name(platform)) return links;
    const std::string link = join(RK_TFTPBOOT_DIR, *hex);
    const std::string target(boot_name.view());
    links.emplace_back(link, target);
    links.emplace_back(link + "." + upper(platform.view()), target);
    return links;
}

std::vector<std::pair<std::string, std::string>> rplboot_client_links(rk_text boot_name,
                                                                      rk_text ip_address,
                                                                      rk_text version) {
    std::vector<std::pair<std::string, std::string>> links;
    if (!plain_name(boot_name) || !plain_name(ip_address)) return links;
    const std::string dot = "./";
    const std::string base = join(RK_RPLBOOT_DIR, std::string(ip_address.view()) + ".");
    // Only 2.x releases boot through the SMC program.
    if (version.view().starts_with("2.")) links.emplace_back(base + kHwSuffix, dot + RK_SMC);
    links.emplace_back(base + kGlueSuffix, dot + RK_GLUECODE);
    links.emplace_back(base + kInetbootSuffix, std::string(boot_name.view()));
    return links;
}

int add_tftpboot_dir_client(rk_text boot_name, rk_text ip_address, rk_text platform, rk_log* log) {
    constexpr const char* caller = "add_tftpboot_dir_client";
    try {
        // These checks log what tftpboot_client_links would pass over in silence. After them and
        // the address check below, its list cannot be empty.
        if (refuse(boot_name, "boot_file", true, caller, log) ||
            refuse(platform, "platform", true, caller, log))
            return 1;
        const std::optional<std::string> hex = hex_address(ip_address);
        if (!hex) {
            rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, ip_address, "ip_address");
            return 1;
        }
        // Old links must go first, because make_link would keep an existing one with its old
        // target. The platform is not empty here, so links of the same address for other platforms
        // stay.
        delete_tftpboot_dir_client(ip_address, platform);
        for (const auto& [link, target] : tftpboot_client_links(boot_name, ip_address, platform))
            if (make_link(target, link, caller, log)) return 1;
        return 0;
    } catch (const std::bad_alloc&) {
        return out_of_memory(caller, log);
    }
}

int delete_tftpboot_dir_client(rk_text ip_address, rk_text platform) {
    try {
        // Without an address there is nothing of the client's to tell apart.
        const std::optional<std::string> hex = hex_address(ip_address);
        if (!hex) return 0;
        const std::string link = join(RK_TFTPBOOT_DIR, *hex);
        ::unlink(link.c_str());
        // With a platform, only the bare address link and that platform's link are removed. A
        // platform that is not a plain name leaves just the first removal.
        if (!platform.view().empty()) {
            if (plain_name(platform)) ::unlink((link + "." + upper(platform.view())).c_str());
            return 0;
        }
        // Without a platform, the pattern removes the address link with whatever suffix it has. It
        // holds only hex digits and the star, and since addresses have eight digits, "0A000011*"
        // cannot match the links of another address. Failures are not logged.
        const std::optional<std::string> line =
            command_line(kRemoveHexCommand, RK_TFTPBOOT_DIR, shell_syntax{*hex + "*"});
        if (line) run_command_line(*line, nullptr);
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

int cleanup_tftpboot_dir(rk_text ip_address, rk_text platform) {
    return delete_tftpboot_dir_client(ip_address, platform);
}

int add_rplboot_dir_client(rk_text boot_name, rk_text ip_address, rk_text version, rk_log* log) {
    constexpr const char* caller = "add_rplboot_dir_client";
    try {
        if (refuse(boot_name, "boot_file", true, caller, log) ||
            refuse(ip_address, "ip_address", true, caller, log))
            return 1;
        for (const auto& [path, target] : rplboot_client_links(boot_name, ip_address, version)) {
            // A link that is not there is fine, but one that cannot be removed stops the add:
            // make_link would accept the old entry and the client would boot from the old target.
            // Links made earlier in the loop remain.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                rk_log_fmtf(log, RK_MSG_BOOTLINK_REMOVE_FAILED, caller, path);
                return 1;
            }
            if (make_link(target, path, caller, log)) return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return out_of_memory(caller, log);
    }
}

int delete_rplboot_dir_client(rk_text ip_address) {
    if (!plain_name(ip_address)) return 0;
    try {
        // The release is not known here, so all three names are tried and those that do not exist
        // are passed over.
        for (const char* suffix : {kGlueSuffix, kHwSuffix, kInetbootSuffix})
            ::unlink(join(RK_RPLBOOT_DIR, std::string(ip_address.view()) + "." + suffix).c_str());
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

int cleanup_rplboot_dir(rk_text ip_address) {
    return delete_rplboot_dir_client(ip_address);
}

int netboot_config_tftp(const rk_oss_client* client, rk_log* log) {
    if (!client) return 1;
    try {
        // The tool keeps a record named after the host and looks up the platform's boot
        // files by name: a "/" in either would lead it out of its directories.
        if (refuse(client->host_name, "host_name", true, RK_CONFIG_TFTP_CALLER, log) ||
            refuse(client->ethernet_address, "ethernet_address", false, RK_CONFIG_TFTP_CALLER,
                   log) ||
            refuse(client->oss.platform, "platform", true, RK_CONFIG_TFTP_CALLER, log))
            return 1;
        return run_config_tftp(command_line("%s add %s %s %s", RK_CONFIG_TFTP, client->host_name,
                                            client->ethernet_address, client->oss.platform),
                               log);
    } catch (const std::bad_alloc&) {
        return out_of_memory(RK_CONFIG_TFTP_CALLER, log);
    }
}

// Like the delete below, this sends only the host name, so the tool gets no new ethernet address
// or platform from it.
void netboot_config_tftp_modify(rk_text host_name, rk_log* log) {
    config_tftp_host(shell_syntax{"modify"}, host_name, log);
}

void netboot_config_tftp_delete(rk_text host_name, rk_log* log) {
    config_tftp_host(shell_syntax{"delete"}, host_name, log);
}

}  // namespace rkoss
