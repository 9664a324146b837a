// mount: mounts a file system the way the platform's mount command does
// (-F type, -o options, special and mount point) and keeps /etc/mnttab
// current. Other machines' NFS exports, disks and CDs do not exist here;
// they are directories of the testbed, attached with real bind mounts:
//   host:/path        /var/lib/testbed/remote/host/path (or a local share
//                     when host is this server)
//   /dev/dsk/...      /var/lib/testbed/devices/dev/dsk/..., type in ".fstype"
//   lofs directory    the directory itself
// Invocations in util-linux's style (-t, long options) go to util-linux's
// mount, so Linux tools inside the sandbox keep working.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "mnttab.h"
#include "options.h"
#include "platform_paths.h"
#include "sharetab.h"
#include "table_file.h"
#include "text.h"

using namespace testbed::platform;

namespace {

// Turns a mount request into a directory to bind (or a tmpfs to make), mounts it and appends a row
// to the mount table. With no operands main lists the table, with one it takes the missing values
// from vfstab, and with two it goes straight to mount_one. There the type, options and mount point
// are checked before the table lock is taken, and the lock is held through the busy check, the
// mount and the table write. The source functions return either a Source or a Failure, and
// mount_one prints the failure and returns its status.
constexpr int kUsageStatus = 2;
constexpr int kFailStatus = 32;
constexpr int kNfsFailStatus = 33;

int usage() {
    std::fprintf(stderr,
                 "Usage:\nmount [-v | -p]\n"
                 "mount [-F FSType] [-V] [current_options] [-o specific_options] "
                 "{special | mount_point}\n"
                 "mount [-F FSType] [-V] [current_options] [-o specific_options] special "
                 "mount_point\n");
    return kUsageStatus;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string format_time(const std::string& seconds) {
    auto n = parse_number(seconds);
    // A time field that is not a number is shown as the epoch instead of stopping the listing.
    std::time_t t = n ? static_cast<std::time_t>(*n) : 0;
    char text[64];
    std::tm tm{};
    ::localtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm);
    return text;
}

// Spells out the access mode and joins the words with slashes, so "rw,intr" becomes
// "read/write/intr".
std::string verbose_options(const std::string& options) {
    std::vector<std::string> words;
    for (const auto& option : split_fields(options, ',')) {
        if (option == "rw")
            words.push_back("read/write");
        else if (option == "ro")
            words.push_back("read only");
        else
            words.push_back(option);
    }
    return join(words, "/");
}

// Style p prints rows in the column order of vfstab, with "-" for the fsck device and pass and
// "no" for mounting at boot. Style v puts the special first and adds the type, while the plain
// form starts with the mount point.
int list(char style) {
    for (const auto& e : read_mnttab(kMnttab)) {
        if (style == 'p')
            std::printf("%s - %s %s - no %s\n", e.special.c_str(), e.mount_point.c_str(),
                        e.fstype.c_str(), e.options.c_str());
        else if (style == 'v')
            std::printf("%s on %s type %s %s on %s\n", e.special.c_str(), e.mount_point.c_str(),
                        e.fstype.c_str(), verbose_options(e.options).c_str(),
                        format_time(e.time).c_str());
        else
            std::printf("%s on %s %s on %s\n", e.mount_point.c_str(), e.special.c_str(),
                        verbose_options(e.options).c_str(), format_time(e.time).c_str());
    }
    return 0;
}

// Whether the host name stands for this server itself.
bool is_this_server(const std::string& host) {
    if (host == "localhost") return true;
    char name[256] = {};
    // One byte is held back so that a name cut off by gethostname still ends in a zero byte.
    if (::gethostname(name, sizeof name - 1) == 0 && host == name) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // A name without an IPv4 address is treated as another host, and nfs_source then looks for it
    // among the simulated ones.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
    bool local = false;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) == 0) {
        for (addrinfo* a = found; a && !local; a = a->ai_next) {
            auto want = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            if ((ntohl(want) >> 24) == 127) local = true;
            for (ifaddrs* i = interfaces; i && !local; i = i->ifa_next) {
                // An interface may have no address at all, and the cast below is valid only for
                // IPv4 entries.
                if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
                if (reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == want)
                    local = true;
            }
        }
        ::freeifaddrs(interfaces);
    }
    ::freeaddrinfo(found);
    return local;
}

// Serves only to choose the error text for a host that has no directory below the remote root.
bool host_resolves(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
    ::freeaddrinfo(found);
    return true;
}

// What a resource resolved to. When read_only is set, the mount is made read-only whatever the
// options asked for.
struct Source {
    std::string directory;  // what is bound at the mount point
    bool read_only = false;
};

// The status becomes the exit status of the command, and the message is printed as it stands, so
// it carries its own prefix.
struct Failure {
    int status;
    std::string message;
};

using Resolved = std::pair<std::optional<Source>, std::optional<Failure>>;

// A Resolved holds exactly one of its two halves, and callers test the second one to tell failure
// from success.
Resolved fail(int status, std::string message) {
    return {std::nullopt, Failure{status, message}};
}

// Splits at the first colon and needs a host before it and an absolute path after it:
// "fs1:/export/a" gives host fs1 and path /export/a. A local host is checked against the share
// table, any other against its directory below the remote root.
Resolved nfs_source(const std::string& special) {
    auto colon = special.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= special.size() ||
        special[colon + 1] != '/')
        return fail(kNfsFailStatus, "nfs mount: " + special + ": invalid resource name");
    std::string host = special.substr(0, colon);
    std::string path = normalize_path(special.substr(colon + 1));
    if (is_this_server(host)) {
        std::string local = resolve_path(path);
        if (!exists(local))
            return fail(kNfsFailStatus, "nfs mount: " + special + ": No such file or directory");
        // The first share that contains the path decides, so the order of the table matters when
        // shares are nested. No matching share means the path is refused, even though it exists.
        for (const auto& share : read_sharetab(kSharetab)) {
            if (path_within(local, share.path)) {
                bool ro = false;
                for (const auto& o : parse_options(share.options))
                    if (o.name == "ro" && !o.value) ro = true;
                return {Source{local, ro}, std::nullopt};
            }
        }
        return fail(kNfsFailStatus, "nfs mount: " + special + ": Permission denied");
    }
    std::string host_root = std::string(kRemoteRoot) + "/" + host;
    // The host's directory is what makes it exist as an NFS server. Without it, a name that
    // resolves is reported as a machine without the NFS service, and one that does not as an
    // unknown host.
    if (!is_directory(host_root)) {
        if (host_resolves(host))
            return fail(kNfsFailStatus, "nfs mount: " + host + ": : RPC: Program not registered");
        return fail(kNfsFailStatus, "nfs mount: " + host + ": : RPC: Unknown host");
    }
    std::string exported = host_root + path;
    if (!exists(exported))
        return fail(kNfsFailStatus, "nfs mount: " + special + ": No such file or directory");
    return {Source{exported, false}, std::nullopt};
}

// The type is the first word of the file beside the device directory. A missing or empty file
// means ufs.
std::string device_type(const std::string& device_dir) {
    std::ifstream in(device_dir + ".fstype");
    std::string type;
    if (in >> type) return type;
    return "ufs";
}

// Checks in order that the device directory exists, that its recorded type is the one asked for,
// that write access is not demanded of an hsfs device, and that the device is not mounted yet. The
// first check that fails decides the message.
Resolved device_source(const std::string& fstype, const std::string& special,
                       const std::string& options) {
    std::string dir = std::string(kDeviceRoot) + normalize_path(special);
    if (special.empty() || special[0] != '/' || !is_directory(dir))
        return fail(kFailStatus, "mount: " + special + " no such device");
    if (device_type(dir) != fstype)
        return fail(kFailStatus, "mount: " + special + " is not this fstype");
    if (fstype == "hsfs" && has_option(options, "rw"))
        return fail(kFailStatus, "mount: " + special + " write-protected");
    // A device may be mounted at one place only. The comparison uses the special as typed, and
    // only disk types are looked at, since rows of other types do not stand for a device in use.
    for (const auto& e : read_mnttab(kMnttab))
        if (e.special == special && (e.fstype == "ufs" || e.fstype == "hsfs"))
            return fail(kFailStatus, "mount: " + special + " is already mounted");
    // An hsfs device is read-only even when the options do not mention an access mode.
    return {Source{dir, fstype == "hsfs"}, std::nullopt};
}

Resolved lofs_source(const std::string& special) {
    if (!exists(special))
        return fail(kFailStatus, "mount: " + special + ": No such file or directory");
    return {Source{resolve_path(special), false}, std::nullopt};
}

// Solaris writes tmpfs sizes as bytes or with k, m, g suffixes; so does Linux.
std::string tmpfs_data(const std::string& options) {
    std::string data;
    for (const auto& o : parse_options(options)) {
        // Only these two options go to the kernel, which rejects a tmpfs mount with data it does
        // not know. The access mode travels as a mount flag instead, so "ro,size=64m" yields
        // "size=64m".
        if ((o.name == "size" || o.name == "mode") && o.value) {
            if (!data.empty()) data += ",";
            data += o.name + "=" + *o.value;
        }
    }
    return data;
}

// Builds the options column from the access mode that took effect, not the one requested. For an
// hsfs mount with "nosuid" it starts "ro,nosuid", and the word from device_option comes last.
std::string recorded_options(bool read_only, const std::string& options,
                             const std::string& mount_point) {
    std::vector<std::string> words{read_only ? "ro" : "rw"};
    for (const auto& o : parse_options(options)) {
        // These are dropped because the first word already states the mode, and a second one could
        // contradict it.
        if (o.name == "ro" || o.name == "rw") continue;
        words.push_back(o.value ? o.name + "=" + *o.value : o.name);
    }
    words.push_back(device_option(mount_point));
    return join(words, ",");
}

// Makes one mount and records it. Everything that can be refused is checked before the mount call,
// so an error up to that point leaves both the mounts and the table as they were.
int mount_one(std::string fstype, const std::string& options, const std::string& special,
              const std::string& mount_point_operand, bool read_only, bool no_table, bool overlay) {
    // A colon marks a host:/path resource: "fs1:/export/a" becomes nfs and "/dev/dsk/c0t1d0s0"
    // becomes ufs.
    if (fstype.empty()) fstype = special.find(':') != std::string::npos ? "nfs" : "ufs";
    static const char* const known[] = {"nfs", "ufs", "hsfs", "lofs", "tmpfs"};
    bool is_known = false;
    for (const char* k : known) is_known |= fstype == k;
    if (!is_known) {
        std::fprintf(stderr, "mount: %s: unknown file system type\n", fstype.c_str());
        return kFailStatus;
    }
    if (auto bad = invalid_mount_option(fstype, options)) {
        std::fprintf(stderr, "%s: illegal option: %s\n", fstype == "nfs" ? "nfs mount" : "mount",
                     bad->c_str());
        return kFailStatus;
    }
    if (!is_directory(mount_point_operand)) {
        std::fprintf(stderr, "mount: %s: No such file or directory\n", mount_point_operand.c_str());
        return kFailStatus;
    }
    // The resolved path is what gets compared and recorded, so different spellings of one
    // directory count as the same mount point.
    std::string mount_point = resolve_path(mount_point_operand);
    read_only = read_only || has_option(options, "ro");

    // Held until the function returns. The rows read next are the ones written back at the end, so
    // a change by another holder of the lock in between would be lost without it.
    TableLock lock(kMnttab);
    auto entries = read_mnttab(kMnttab);
    // An overlay mount may cover an existing one, which then leaves two rows with the same mount
    // point.
    if (!overlay) {
        for (const auto& e : entries) {
            if (e.mount_point == mount_point) {
                std::fprintf(stderr, "mount: %s is busy\n", mount_point.c_str());
                return kFailStatus;
            }
        }
    }

    Resolved resolved;
    if (fstype == "nfs")
        resolved = nfs_source(special);
    else if (fstype == "ufs" || fstype == "hsfs")
        resolved = device_source(fstype, special, options);
    else if (fstype == "lofs")
        resolved = lofs_source(special);
    else
        resolved = {Source{}, std::nullopt};
    if (resolved.second) {
        std::fprintf(stderr, "%s\n", resolved.second->message.c_str());
        return resolved.second->status;
    }
    Source source = *resolved.first;
    // Three things can make the mount read-only: the flag, the "ro" option and the source itself.
    read_only = read_only || source.read_only;

    int rc;
    if (fstype == "tmpfs") {
        std::string data = tmpfs_data(options);
        // tmpfs needs no source directory. An empty special is mounted, and later recorded, as
        // "swap".
        rc = ::mount(special.empty() ? "swap" : special.c_str(), mount_point.c_str(), "tmpfs",
                     read_only ? MS_RDONLY : 0, data.empty() ? nullptr : data.c_str());
    } else {
        rc = ::mount(source.directory.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr);
        // Linux ignores MS_RDONLY on the call that creates a bind mount, so read-only access takes
        // a second call that remounts it.
        if (rc == 0 && read_only) {
            rc = ::mount(nullptr, mount_point.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                         nullptr);
            // A failed remount would leave a writable mount behind, so it is detached again. errno
            // is put back because the message below must name the remount's error.
            if (rc != 0) {
                int saved = errno;
                ::umount2(mount_point.c_str(), MNT_DETACH);
                errno = saved;
            }
        }
    }
    if (rc != 0) {
        std::fprintf(stderr, "mount: %s: %s\n", mount_point.c_str(), std::strerror(errno));
        return kFailStatus;
    }
    // With -m the mount is made but the table is not touched.
    if (!no_table) {
        entries.push_back({special.empty() ? "swap" : special, mount_point, fstype,
                           recorded_options(read_only, options, mount_point),
                           std::to_string(std::time(nullptr))});
        write_mnttab(kMnttab, entries);
    }
    // A device may make mount print a notice although the mount is made.
    if (fstype == "ufs" || fstype == "hsfs") {
        std::ifstream notice(std::string(kDeviceRoot) + normalize_path(special) + ".notice");
        std::string line;
        while (std::getline(notice, line)) std::fprintf(stderr, "%s\n", line.c_str());
    }
    return 0;
}

// One operand: the rest comes from the boot-time mount table.
std::optional<std::vector<std::string>> vfstab_entry(const std::string& operand) {
    // The mount point is also compared in resolved form, so a relative path finds its row. The
    // special is compared only as typed.
    std::string resolved = resolve_path(operand);
    for (const auto& line : read_lines(kVfstab)) {
        if (line.empty() || line[0] == '#') continue;
        auto f = split_words(line);
        // A row needs all seven columns, because the caller reads up to index 6: special at 0,
        // mount point at 2, type at 3 and options at 6. The first matching row wins.
        if (f.size() < 7) continue;
        if (f[0] == operand || f[2] == operand || f[2] == resolved) return f;
    }
    return std::nullopt;
}

// One "-t" or long option anywhere before a "--" sends the whole command line to util-linux. An
// argument that merely begins with -t, such as "-tnfs", does not count.
bool linux_style(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") break;
        if (a == "-t" || a.rfind("--", 0) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (linux_style(argc, argv)) {
        // execv replaces this process, so the lines after it run only when the call failed.
        argv[0] = const_cast<char*>("mount");
        ::execv("/usr/bin/mount", argv);
        std::fprintf(stderr, "mount: /usr/bin/mount: %s\n", std::strerror(errno));
        return kFailStatus;
    }
    std::string fstype, options;
    bool read_only = false, no_table = false, overlay = false;
    char list_style = 0;
    int c;
    while ((c = getopt(argc, argv, "F:f:o:rmOpvV")) != -1) {
        switch (c) {
            case 'F':
            case 'f':
                fstype = optarg;
                break;
            case 'o':
                options = optarg;
                break;
            case 'r':
                read_only = true;
                break;
            case 'm':
                no_table = true;
                break;
            case 'O':
                overlay = true;
                break;
            case 'p':
            case 'v':
                // If both listing options are given, the last one decides the style.
                list_style = static_cast<char>(c);
                break;
            case 'V':
                break;
            default:
                return usage();
        }
    }
    int operands = argc - optind;
    try {
        if (operands == 0) {
            // A type or options without an operand are refused, since the listing cannot filter by
            // them.
            if (!fstype.empty() || !options.empty()) return usage();
            return list(list_style);
        }
        if (list_style) return usage();
        if (operands == 1) {
            auto f = vfstab_entry(argv[optind]);
            if (!f) {
                std::fprintf(stderr, "mount: Mount point cannot be determined\n");
                return kFailStatus;
            }
            // Values from the command line win, and the table only fills in what was left out. A
            // "-" in the options column stands for no options.
            if (fstype.empty()) fstype = (*f)[3];
            if (options.empty() && (*f)[6] != "-") options = (*f)[6];
            return mount_one(fstype, options, (*f)[0], (*f)[2], read_only, no_table, overlay);
        }
        if (operands != 2) return usage();
        return mount_one(fstype, options, argv[optind], argv[optind + 1], read_only, no_table,
                         overlay);
    } catch (const std::exception& e) {
        // Exceptions raised while reading, locking or writing the tables end here as an ordinary
        // mount failure.
        std::fprintf(stderr, "mount: %s\n", e.what());
        return kFailStatus;
    }
}
