/*
 * Configures a client's root on the server so that the client can boot with its root, swap and
 * /usr mounted over NFS. rkossclntmod checks the root path and then runs the stages in order: name
 * service switch, mount table, hosts, reconfigure marker, path_to_inst bootstrap, boot files for
 * x86, identification, and last the boot-configuration tool. A stage that must succeed returns
 * nonzero and ends the run with 1, leaving earlier writes in place; a few others are best effort
 * and go on silently. Files opened here inside the root are reached through resolve_in_client_root
 * or open_in_client_root, while the plainly joined names serve the messages.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <rkoss/boot_files.h>
#include <rkoss/client_config.h>
#include <rkoss/client_modify.h>
#include <rkoss/client_root_files.h>
#include <rkoss/command_runner.h>
#include <rkoss/host_mount.h>
#include <rkoss/message_codes.h>
#include <rkoss/netif.h>
#include <rkoss/sysid.h>
#include <rkoss/validation.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/mount_table.h"
#include "platform/command_line.h"
#include "platform/table_rewrite.h"

namespace rkoss {

namespace {

constexpr const char* kCaller = "rkossclntmod";
constexpr const char* kLoghost = "loghost";
constexpr mode_t kReconfigureMode = 0644;
constexpr mode_t kBootrcMode = 0644;
constexpr mode_t kInitpipeMode = 0600;
constexpr mode_t kMarkerMode = 0644;
// Sizes for the reverse lookup's work buffer: the first try, the second, and the limit below which
// it may still be doubled.
constexpr std::size_t kLookupBuffer = 1024;
constexpr std::size_t kLookupRetryBuffer = 10240;
constexpr std::size_t kLookupBufferMax = 1 << 20;

// The client's boot script, one element per line. write_bootrc adds nothing between elements, so
// each carries its own newline. The ${...} parts are for the boot interpreter on the client and
// must stay as text; escapes are those of C, so the four backslashes in the flag test become two
// in the file.
const char* const kBootrc[] = {
    "# Set Primary Drive Boot Path\n",
    "#setprop boot-path %s\n",
    "# initial properties, set during installation\n",
    "# NOTICE: boot-path and boot-args should be set by this point.\n",
    "#================================================================\n",
    "getprop boot-path bp\n",
    "getprop boot-args bootargs\n",
    "if .streq ( ${bootargs}X , kernel/unixX )\n",
    "\tset bootargs\n",
    "endif\n",
    "\n",
    "# define default values\n",
    "set def_bootfile kernel/unix\t            # set default boot file\n",
    "set ba0 bogus_response\n",
    "set cmd_err 0\n",
    "\n",
    "# display current defaults\n",
    "echo \"                     <<< Current Boot Parameters >>>\n",
    "Boot path: ${bp}\n",
    "Boot args: ${bootargs}\"\n",
    "\n",
    "#comment out following line if auto booting is not desired\n",
    "set boot_timeout 60\n",
    "\n",
    "# display initial boot prompt\n",
    "echo '\n",
    "Type    b [file-name] [boot-flags] <ENTER>      to boot with options\n",
    "or      i <ENTER>                               to enter boot interpreter\n",
    "or      <ENTER>                                 to boot with defaults'\n",
    "\n",
    "if ! .streq ( ${boot_timeout}X , X )\n",
    "\techo \"\n",
    "                  <<< timeout in ${boot_timeout} seconds >>>\"\n",
    "endif\n",
    "\n",
    "echo -n '\n",
    "Select (b)oot or (i)nterpreter: '\n",
    "\n",
    "# read response to boot prompt\n",
    "if .streq ( ${boot_timeout}X , X )\n",
    "\tread  ba0 ba1 ba2 ba3 ba4 ba5 ba6 ba7 ba8\n",
    "else\n",
    "\treadt ${boot_timeout} ba0 ba1 ba2 ba3 ba4 ba5 ba6 ba7 ba8\n",
    "endif\n",
    "\n",
    "# process response to boot prompt\n",
    "# i command\n",
    "if .streq ( ${ba0}X , iX )\n",
    "\techo 'Entering boot interpreter - type ctrl-d to resume boot'\n",
    "\tconsole\n",
    "\tif .streq ( ${bootfile}X , X )          # if bootfile not set\n",
    "\t\tset bootfile $def_bootfile      # set to default\n",
    "\tendif\n",
    "\n",
    "# b command\n",
    "elseif .streq ( ${ba0}X , bX )\n",
    "\tif .strneq ( ${ba1}X , \\\\- , 1 )        # if first arg is a flag\n",
    "\t\tset bootargs $ba1               # save it in bootargs\n",
    "\t\tset bootfile $def_bootfile      # set default boot file\n",
    "\telseif ! .streq ( ${ba1}X , X )         # else if first arg is present\n",
    "\t\tset bootfile $ba1               # set bootfile to it\n",
    "\telse                                    # else\n",
    "\t\tset bootfile $def_bootfile      # set default boot file\n",
    "\tendif\n",
    "\tset bootargs \"$bootargs $ba2 $ba3 $ba4 $ba5 $ba6 $ba7 $ba8\"\n",
    "\tsetprop boot-args \"$bootargs\"\n",
    "\n",
    "# anything else\n",
    "else                                            # no command\n",
    "\tif ! .streq ( ${ba0}X , X )\n",
    "\t\techo \"invalid response: \\\"${ba0}\\\"\"\n",
    "\t\tset cmd_err 1                   # user entered invalid response\n",
    "\tendif\n",
    "\tif .streq ( ${bootfile}X , X )          # if bootfile not set\n",
    "\t\tset bootfile $def_bootfile      # set to default\n",
    "\tendif\n",
    "endif\n",
    "\n",
    "# other stuff\n",
    "\n",
    "setprop whoami $bootfile\n",
    "\n",
    "# 'b', 'i', or <ENTER> are the only valid responses\n",
    "if ( ${cmd_err} == 1 )\n",
    "\tsource /etc/bootrc\n",
    "else\n",
    "\trun $bootfile\n",
    "\techo \"could not run ${bootfile}\"\n",
    "\tset bootfile\n",
    "\tsource /etc/bootrc\n",
    "endif\n",
};

// Makes a missing value and an empty one look the same, so use it just where that difference does
// not matter.
std::string text_of(const std::optional<std::string>& s) {
    return s.value_or("");
}

// Path and reason share one message argument, in the form "path: reason".
void log_file_failure(rk_log* log, const std::string& path, const std::string& reason) {
    rk_log_fmtf(log, RK_MSG_FILE_ACCESS_FAILED, kCaller, path + ": " + reason);
}

// One row of the client's mount table: 0, or 1 after logging 11262.
int mount_row(const std::string& vfstab, const std::string& vfstab_name, std::string device,
              rk_text mount_point, rk_text type, rk_text at_boot, rk_text options, rk_log* log) {
    // The two "-" arguments fill the columns for the device to check and the check pass, which an
    // NFS or swap row does not use. device is this function's own copy because mntadd takes a
    // pointer to it; the message shows it as mntadd left it.
    if (mntadd(vfstab, &device, "-", mount_point, type, "-", at_boot, options) == 0) return 0;
    rk_log_fmtf(log, RK_MSG_TABLE_ADD_FAILED, kCaller, device, vfstab_name);
    return 1;
}

// The glarn directory of the service's /usr is a file system of its own, of type ufs.
bool separate_glarn(const std::string& usr_path) {
    if (usr_path.empty()) return false;
    const std::string glarn = usr_path + "/glarn";
    struct stat usr {
    }, sub{};
    if (::stat(usr_path.c_str(), &usr) != 0 || ::stat(glarn.c_str(), &sub) != 0) return false;
    // The same device number means glarn is an ordinary directory of /usr and comes with the /usr
    // mount. A different one means a file system of its own, which an NFS mount of /usr does not
    // bring along, so the client needs a second row.
    if (usr.st_dev == sub.st_dev) return false;
    // An unknown type is an empty optional, which does not equal "ufs", so the answer is then no.
    return platform::file_system_type(glarn) == std::optional<std::string>("ufs");
}

// Name and aliases of an address through the reentrant reverse lookup: 0 found, 1 no name,
// -1 memory ran out.
int reverse_lookup(const std::string& address, std::string* name,
                   std::vector<std::string>* aliases) {
    // Text that is no dotted address counts as having no name, so the caller passes on to its next
    // interface.
    const std::optional<std::uint32_t> value = rk_dotted_address_value(address);
    if (!value) return 1;
    in_addr addr{};
    // The parsed value is in host order, while the lookup wants network order.
    addr.s_addr = htonl(*value);
    std::vector<char> work;
    std::size_t size = kLookupBuffer;
    for (;;) {
        // Just the growth of the buffer is turned into -1 here; running out of memory while the
        // names are copied leaves as an exception, which get_all_server_names catches.
        try {
            work.resize(size);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        hostent entry{}, *result = nullptr;
        int herr = 0;
        const int r = ::gethostbyaddr_r(&addr, sizeof addr, AF_INET, &entry, work.data(),
                                        work.size(), &result, &herr);
        // ERANGE means the buffer was too small. The sizes run 1024, 10240, 20480 and on by
        // doubling to 655360 and 1310720; the last is above the limit, so another ERANGE there
        // ends the lookup as no name.
        if (r == ERANGE && size < kLookupBufferMax) {
            size = size == kLookupBuffer ? kLookupRetryBuffer : size * 2;
            continue;
        }
        // The result is checked as well as the return value, since an address without an entry can
        // come back as 0 with a null result.
        if (r != 0 || !result || !result->h_name) return 1;
        *name = result->h_name;
        // The entry's strings lie in the work buffer, which goes away on return, so name and
        // aliases are copied out.
        aliases->clear();
        for (char** a = result->h_aliases; a && *a; ++a) aliases->emplace_back(*a);
        return 0;
    }
}

int write_bootrc(const std::string& root, const std::string& name, rk_log* log) {
    std::string path;
    bool exists = false;
    const int r = resolve_in_client_root(root, RK_CLIENT_BOOTRC, &path, RK_ROOT_REGULAR, &exists);
    // Whatever is there already stays, also when it is no regular file.
    if ((r == 0 && exists) || r == RK_ROOT_WRONG_KIND) return 0;
    // ENOENT just means there is no file yet, and the code goes on to create it; other errors end
    // here.
    if (r != 0 && r != ENOENT) {
        log_file_failure(log, name, std::strerror(r));
        return 1;
    }
    int raw = -1;
    // O_EXCL makes the open fail if a file has appeared since the check above, so that one is not
    // overwritten. O_SYNC has each write reach the disk before it returns.
    const int o = open_in_client_root(root, RK_CLIENT_BOOTRC, O_WRONLY | O_CREAT | O_EXCL | O_SYNC,
                                      kBootrcMode, &raw, &path);
    if (o != 0) {
        log_file_failure(log, name, client_root_error_text(o));
        return 1;
    }
    systables::fd_holder fd(raw);
    // The umask may have narrowed the mode given at creation; fchmod sets it exactly.
    int err = ::fchmod(fd.get(), kBootrcMode) == 0 ? 0 : errno;
    // Each line exactly as it stands: line 2 holds a "%s" of its own.
    for (const std::string_view line : rk_bootrc_lines()) {
        if (err != 0) break;
        err = systables::write_all(fd.get(), {line});
    }
    // The descriptor is closed in any case, but an error from close is kept just when none came
    // before it, so the first cause is reported.
    if (const int c = fd.close(); err == 0) err = c;
    // The half-written file is removed. Left in place, it would count as existing on the next run
    // and be kept.
    if (err != 0) {
        ::unlink(path.c_str());
        log_file_failure(log, name, std::strerror(err));
        return 1;
    }
    return 0;
}

// Best effort: nothing is logged and the caller is not told. An old entry is unlinked first,
// because mkfifo fails when the path exists, and chmod then sets the mode without the umask's
// cuts.
void make_initpipe(const std::string& root) {
    std::string path;
    if (resolve_in_client_root(root, RK_CLIENT_INITPIPE, &path, RK_ROOT_ENTRY) != 0) return;
    ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), kInitpipeMode) == 0) ::chmod(path.c_str(), kInitpipeMode);
}

// Without O_TRUNC, a file that is already there keeps its content and its mode. A failure is
// ignored.
void make_empty_file(const std::string& root, const char* relative, mode_t mode) {
    int raw = -1;
    if (open_in_client_root(root, relative, O_WRONLY | O_CREAT, mode, &raw) == 0) ::close(raw);
}

int configure_x86(const rk_oss_client* client, const std::string& root, rk_log* log) {
    std::string module;
    bool exists = false;
    // setser is called just when the module is there as a regular file; a root without it is no
    // error.
    if (resolve_in_client_root(root, RK_SERIAL_MODULE, &module, RK_ROOT_REGULAR, &exists) == 0 &&
        exists)
        setser(module);
    // The one stage here whose failure ends the configuration.
    if (write_bootrc(root, root + "/" + RK_CLIENT_BOOTRC, log) != 0) return 1;
    make_initpipe(root);
    const std::string_view version = rk_text(client->oss.version).view();
    // Releases that start with 2.6 or 2.7 get no marker: "2.7" is left out, "2.8" gets the file.
    if (!version.starts_with("2.6") && !version.starts_with("2.7"))
        make_empty_file(root, RK_CLIENT_KDM_UNCONFIGURED, kMarkerMode);
    return 0;
}

int copy_nsswitch(const std::string& root, rk_log* log) {
    std::string from, to;
    int r = resolve_in_client_root(root, RK_CLIENT_NSSWITCH_FILES, &from);
    // The target is resolved just when the source was, so r keeps the first error.
    if (r == 0) r = resolve_in_client_root(root, RK_CLIENT_NSSWITCH, &to);
    if (r != 0) {
        log_file_failure(log, root + (from.empty() ? RK_CLIENT_NSSWITCH_FILES : RK_CLIENT_NSSWITCH),
                         client_root_error_text(r));
        return 1;
    }
    // The paths are the client's own links followed: the one the shell cannot take is named.
    if (refuse_shell_value(from, "path", kCaller, log) ||
        refuse_shell_value(to, "path", kCaller, log))
        return 1;
    // An empty result means the two paths could not be put into the command; the source is then
    // named as refused and cp does not run.
    const std::optional<std::string> line = command_line("cp %s %s", from, to);
    if (!line) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, kCaller, from, "path");
        return 1;
    }
    return do_systemcmd(*line, kCaller, log) == 0 ? 0 : 1;
}

// Adds the rows in the order the client needs them: the root, the swap file, swapping on it, /usr,
// and then what lies below /usr. With server srv and root /export/root/c1, the first row's device
// is srv:/export/root/c1. A failing row ends the work and leaves the rows before it in the table,
// except the glarn row.
int write_mount_table(const rk_oss_client* client, const std::string& root, rk_log* log) {
    const std::string name = root + RK_CLIENT_VFSTAB;
    std::string vfstab;
    if (const int r = resolve_in_client_root(root, RK_CLIENT_VFSTAB, &vfstab); r != 0) {
        rk_log_fmtf(log, RK_MSG_TABLE_ADD_FAILED, kCaller,
                    text_of(client->root_server) + ":" + root, name);
        return 1;
    }
    const std::string server = text_of(client->root_server) + ":";
    if (mount_row(vfstab, name, server + root, "/", "nfs", "-", "rw", log) != 0) return 1;
    // The swap file is mounted over NFS at /dev/swap, and the next row names that same path as its
    // swap device, so the two belong together in this order.
    if (mount_row(vfstab, name, server + text_of(client->swap), "/dev/swap", "nfs", "-", "-",
                  log) != 0)
        return 1;
    if (mount_row(vfstab, name, "/dev/swap", "-", "swap", "-", "-", log) != 0) return 1;

    const std::string usr_name = root + "/usr";
    std::string usr;
    // The client's root needs a usr directory as the mount point for the /usr row below.
    int made = resolve_in_client_root(root, "usr", &usr, RK_ROOT_DIRECTORY);
    if (made == 0) made = mkdir_path(usr);
    // mkdir_path's -3 is accepted like 0; any other nonzero value, from resolving or from making,
    // ends the work.
    if (made != 0 && made != -3) {
        rk_log_fmtf(log, RK_MSG_MKDIR_FAILED, kCaller, usr_name);
        return 1;
    }
    const std::string usr_path = text_of(client->usr_path);
    if (mount_row(vfstab, name, server + usr_path, "/usr", "nfs", "-", "ro", log) != 0) return 1;
    // Optional: a failure is logged and the configuration goes on.
    if (separate_glarn(usr_path))
        mount_row(vfstab, name, server + usr_path + "/glarn", "/usr/glarn", "nfs", "yes", "ro",
                  log);
    // The kvm row is written just when the client has a path for it; unlike the glarn row, its
    // failure ends the work.
    if (client->kvm_path && !client->kvm_path->empty() &&
        mount_row(vfstab, name, server + *client->kvm_path, "/usr/kvm", "nfs", "-", "ro", log) != 0)
        return 1;
    return 0;
}

int make_reconfigure(const std::string& root, rk_log* log) {
    const std::string name = root + "/" + RK_CLIENT_RECONFIGURE;
    int raw = -1;
    // With neither O_EXCL nor O_TRUNC, a marker that is already there is accepted and its content
    // kept.
    const int r = open_in_client_root(root, RK_CLIENT_RECONFIGURE, O_WRONLY | O_CREAT,
                                      kReconfigureMode, &raw);
    if (r != 0) {
        log_file_failure(log, name, client_root_error_text(r));
        return 1;
    }
    systables::fd_holder fd(raw);
    // Applies to a marker that existed before as well, which open's mode argument would not
    // change.
    int err = ::fchmod(fd.get(), kReconfigureMode) == 0 ? 0 : errno;
    if (const int c = fd.close(); err == 0) err = c;
    if (err != 0) {
        log_file_failure(log, name, std::strerror(err));
        return 1;
    }
    return 0;
}

int write_identification(rk_oss_client* client, const std::string& root, rk_log* log) {
    const std::string_view version = rk_text(client->oss.version).view();
    // A release starting with 2.6 goes through config_sysid_2_6 unless the client brings a sysid
    // text of its own. With such a text, or for any other release, write_sysidcfg does the work.
    if (version.starts_with("2.6") && !client->sysid.text) {
        if (config_sysid_2_6(root, client->oss.isa, client->oss.version, client->boot_server_ip,
                             &client->sysid, log) != 0) {
            rk_log_fmtf(log, RK_MSG_OLD_RELEASE_CONFIG_FAILED, kCaller, client->host_name,
                        client->oss.isa, client->oss.platform, client->oss.os_name,
                        client->oss.version);
            return 1;
        }
        return 0;
    }
    // -1 and -2 come back unlogged and get their message here, with the path taken from sysid;
    // other nonzero results are passed on as a failure without a second message.
    switch (write_sysidcfg(&client->sysid, log, root)) {
        case 0:
            return 0;
        case -1:
            rk_log_fmtf(log, RK_MSG_SYSIDCFG_OPEN_FAILED, kCaller, client->sysid.path);
            return 1;
        case -2:
            rk_log_fmtf(log, RK_MSG_SYSIDCFG_WRITE_INCOMPLETE, kCaller, client->sysid.path);
            return 1;
        default:
            return 1;  // the refused value is logged
    }
}

}  // namespace

// Built on the first call and shared afterwards. The views point at string literals, so they hold
// for the whole run.
const std::vector<std::string_view>& rk_bootrc_lines() {
    static const std::vector<std::string_view> lines(std::begin(kBootrc), std::end(kBootrc));
    return lines;
}

int rebuild_aliases(const rk_oss_client* client, rk_text address, rk_text official_name,
                    const std::vector<std::string>* aliases,
                    std::optional<std::vector<std::string>>* new_aliases, rk_log* log) {
    if (!client) return 1;
    const std::string_view root_server = rk_text(client->root_server).view();
    // The client mounts from root_server, so that name must lead to the boot server's address. It
    // is missing when it is neither the official name nor, after the loop below, one of the
    // aliases.
    bool missing = client->boot_server_ip && address.view() == *client->boot_server_ip &&
                   official_name.view() != root_server;
    bool loghost = false;
    if (aliases) {
        for (const std::string& a : *aliases) {
            if (a == root_server) missing = false;
            if (a == kLoghost) loghost = true;
        }
    }
    if (!loghost && !missing) return 0;
    try {
        std::vector<std::string> rebuilt;
        // The root server's name goes first, ahead of the aliases that are kept.
        if (missing) rebuilt.emplace_back(root_server);
        if (aliases)
            for (const std::string& a : *aliases)
                if (a != kLoghost) rebuilt.push_back(a);
        if (new_aliases) *new_aliases = std::move(rebuilt);
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "rebuild_aliases");
        return 1;
    }
}

int get_all_server_names(rk_oss_client* client, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    if (!client) return 1;
    try {
        const std::string root = text_of(client->root);
        const std::string name = root + "/" + RK_CLIENT_HOSTS;
        std::string hosts;
        const auto fail = [&] {
            rk_log_fmtf(log, RK_MSG_TABLE_ADD_FAILED, "get_all_server_names", client->root_server,
                        name);
            return 1;
        };
        if (resolve_in_client_root(root, RK_CLIENT_HOSTS, &hosts) != 0) return fail();
        const auto fallback = [&] {
            if (set_hosts(hosts, client->boot_server_ip, client->root_server) != 0) return fail();
            return 0;
        };
        std::vector<std::string> interfaces;
        if (get_net_if_names(&interfaces) != 0) return fallback();
        bool written = false;
        for (const std::string& interface : interfaces) {
            std::string address;
            if (get_net_if_ip_addr(interface, &address) != 0) continue;
            const std::optional<std::uint32_t> value = rk_dotted_address_value(address);
            if (!value || *value == 0) continue;
            std::string official;
            std::vector<std::string> aliases;
            const int found = reverse_lookup(address, &official, &aliases);
            // Running out of memory ends the call instead of passing over the interface, so a
            // short list is not taken for a full one.
            if (found < 0) {
                rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "get_all_server_names");
                return 1;
            }
            if (found > 0) continue;
            std::optional<std::vector<std::string>> rebuilt;
            if (rebuild_aliases(client, address, official, &aliases, &rebuilt, log) != 0)
                return fail();
            // An unset rebuilt means the looked-up aliases can stand as they are.
            if (set_hosts(hosts, address, official, rebuilt ? *rebuilt : aliases) != 0)
                return fail();
            written = true;
        }
        return written ? 0 : fallback();
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "get_all_server_names");
        return 1;
    }
}

// Helps a root without a path_to_inst file through its first boot by adding a line to its
// etc/system. Best effort: a failure is neither logged nor returned, and running out of memory is
// swallowed too.
void setup_path_to_inst(const rk_oss_client* client) {
    if (!client || !client->root) return;
    try {
        std::string path;
        bool exists = false;
        const int r = resolve_in_client_root(*client->root, RK_CLIENT_PATH_TO_INST, &path,
                                             RK_ROOT_REGULAR, &exists);
        // An existing file needs no help, and a path that cannot be resolved is left alone.
        if (r != 0 || exists) return;
        int raw = -1;
        // A root without etc/system gets one: the line is all the kernel needs from it.
        if (open_in_client_root(*client->root, RK_CLIENT_SYSTEM, O_WRONLY | O_APPEND | O_CREAT,
                                0644, &raw) != 0)
            return;
        systables::fd_holder fd(raw);
        // O_APPEND above keeps what etc/system already holds. The data is forced to disk just when
        // the whole line was written.
        if (systables::write_all(fd.get(), {RK_PATH_TO_INST_BOOTSTRAP}) == 0) ::fsync(fd.get());
    } catch (const std::bad_alloc&) {
    }
}

// Returns 0 when the root is configured, or 1. Stages after a failed one do not run, so the
// boot-configuration tool is not told of a root that is half done.
int rkossclntmod(rk_oss_client* client, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    if (!client) return 1;
    try {
        // A root of the server's own areas would have its files rewritten.
        if (!rk_is_acceptable_clnt_root(client->root)) {
            rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, kCaller, client->root);
            return 1;
        }
        const std::string root = *client->root;
        if (copy_nsswitch(root, log) != 0) return 1;
        if (write_mount_table(client, root, log) != 0) return 1;
        if (get_all_server_names(client, context) != 0) return 1;
        if (make_reconfigure(root, log) != 0) return 1;
        // Gives no result, so a failure here does not stop the stages after it.
        setup_path_to_inst(client);
        if (rk_is_x86_isa(client->oss.isa) && configure_x86(client, root, log) != 0) return 1;
        if (write_identification(client, root, log) != 0) return 1;
        // Comes last, when the root's files are in place. Its outcome does not change the return
        // value.
        netboot_config_tftp_modify(client->host_name, log);
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kCaller);
        return 1;
    }
}

}  // namespace rkoss
