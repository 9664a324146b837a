#include "nfs_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <nfsc/libnfs-raw-mount.h>
#include <nfsc/libnfs.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "daemons.h"
#include "options.h"
#include "platform_paths.h"
#include "rpc_registry.h"
#include "table_file.h"
#include "text.h"

namespace testbed::platform {

namespace {

const std::string kIds = std::string(kNfsState) + "/export-ids";
const std::string kExports = std::string(kNfsState) + "/exports.conf";
const std::string kConfig = std::string(kNfsState) + "/ganesha.conf";
const std::string kPidFile = std::string(kNfsState) + "/ganesha.pid";
const std::string kLogFile = std::string(kNfsState) + "/ganesha.log";

// The server's own view of every export, over its loopback address only: read-only and
// without root, so that share can see when an export is live and the server's own checks
// can mount what it shares. Clients on the network get what the options say.
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kExportRoot = "/export";
constexpr unsigned long kMountProgram = 100005;
constexpr unsigned long kMountVersion = 3;

constexpr const char* kConfigText =
    "# The simulated server's NFS service; the exports follow the share table.\n"
    "NFS_CORE_PARAM { Protocols = 3; Enable_NLM = false; Enable_RQUOTA = false; }\n"
    "# Its recovery state lies with the testbed's own, not in the server's /var/lib/nfs.\n"
    "NFSV4 { Graceless = true; RecoveryRoot = \"/var/lib/testbed/nfs/recovery\"; }\n"
    "NFS_KRB5 { Active_krb5 = false; }\n"
    "# The server's own programs change the exported trees behind its back: nothing of them\n"
    "# is kept between requests.\n"
    "MDCACHE { Dir_Chunk = 0; }\n"
    "%include \"/var/lib/testbed/nfs/exports.conf\"\n";

// Export ids stay fixed per path for the life of the server: the NFS server refuses a reload
// that gives an existing id another path.
class ExportIds {
  public:
    ExportIds() {
        for (const auto& line : read_lines(kIds)) {
            auto fields = split_fields(line, '\t');
            if (fields.size() != 2) continue;
            auto id = parse_number(fields[0]);
            if (!id) continue;
            ids_[fields[1]] = static_cast<unsigned>(*id);
            if (*id >= next_) next_ = static_cast<unsigned>(*id) + 1;
        }
    }
    unsigned of(const std::string& path) {
        auto [it, added] = ids_.try_emplace(path, next_);
        if (added) {
            ++next_;
            lines_added_.push_back(std::to_string(it->second) + "\t" + path);
        }
        return it->second;
    }
    std::optional<unsigned> find(const std::string& path) const {
        auto it = ids_.find(path);
        if (it == ids_.end()) return std::nullopt;
        return it->second;
    }
    void save() {
        if (lines_added_.empty()) return;
        std::FILE* f = std::fopen(kIds.c_str(), "a");
        if (!f) throw std::runtime_error(kIds + ": " + system_error_text(errno));
        for (const auto& line : lines_added_) std::fprintf(f, "%s\n", line.c_str());
        if (std::fclose(f) != 0) throw std::runtime_error(kIds + ": " + system_error_text(errno));
    }

  private:
    std::unordered_map<std::string, unsigned> ids_;
    unsigned next_ = 2;  // 0 and 1 are the server's own
    std::vector<std::string> lines_added_;
};

// The IPv4 addresses of a host list entry ("name", "address", "@network[/len]").
std::vector<std::string> addresses_of(const std::string& entry) {
    if (entry.empty() || entry[0] == '-') return {};
    if (entry[0] == '@') {
        std::string net = entry.substr(1);
        if (net.find('/') != std::string::npos) return {net};
        // "@10.0.0" names the network by its leading bytes.
        int bytes = 1 + static_cast<int>(std::count(net.begin(), net.end(), '.'));
        while (std::count(net.begin(), net.end(), '.') < 3) net += ".0";
        return {net + "/" + std::to_string(8 * bytes)};
    }
    if (entry == "*") return {"*"};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(entry.c_str(), nullptr, &hints, &found) != 0) return {};
    std::vector<std::string> out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET_ADDRSTRLEN];
        auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
    }
    ::freeaddrinfo(found);
    return out;
}

// One resolution per name for the whole export list: the same client names recur in every
// share of a client, and each lookup reads the host table.
std::vector<std::string> host_list(const std::string& value) {
    static std::unordered_map<std::string, std::vector<std::string>> resolved;
    std::vector<std::string> out;
    for (const auto& entry : split_fields(value, ':')) {
        auto it = resolved.find(entry);
        if (it == resolved.end()) it = resolved.emplace(entry, addresses_of(entry)).first;
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

// The export block of one share, its options read as the platform means them: "rw" and "ro"
// alone set every host's access, with a host list only those hosts'; root= keeps uid 0 for the
// hosts named (with the access they have); anon= maps the others' root.
std::string export_block(unsigned id, const ShareEntry& share) {
    std::string all = "None";
    bool any_access_option = false;
    std::map<std::string, std::string> access;  // address -> RW / RO
    std::set<std::string> root;
    std::optional<std::string> anon;
    for (const auto& o : parse_options(share.options)) {
        if (o.name == "rw" || o.name == "ro") {
            any_access_option = true;
            const std::string kind = o.name == "rw" ? "RW" : "RO";
            if (!o.value) {
                all = kind;
                continue;
            }
            for (const auto& a : host_list(*o.value)) {
                // A host named in both lists may write, as on the platform.
                auto [it, added] = access.try_emplace(a, kind);
                if (!added && kind == "RW") it->second = kind;
            }
        } else if (o.name == "root" && o.value) {
            for (const auto& a : host_list(*o.value)) root.insert(a);
        } else if (o.name == "anon" && o.value && parse_number(*o.value)) {
            anon = *o.value;
        }
    }
    if (!any_access_option) all = "RW";
    // One client block per kind of treatment; the first block naming a host decides.
    std::map<std::pair<std::string, bool>, std::vector<std::string>> groups;
    for (const auto& [a, kind] : access) groups[{kind, root.count(a) > 0}].push_back(a);
    for (const auto& a : root)
        if (!access.count(a) && all != "None") groups[{all, true}].push_back(a);
    std::string text =
        "EXPORT {\n\tExport_Id = " + std::to_string(id) + ";\n\tPath = \"" + share.path +
        "\";\n\tProtocols = 3;\n\tAttr_Expiration_Time = 0;\n\tAccess_Type = " + all +
        ";\n\tSquash = Root_Squash;\n";
    if (anon) text += "\tAnonymous_Uid = " + *anon + ";\n";
    text += "\tFSAL { Name = VFS; }\n";
    for (const auto& [key, hosts] : groups)
        text += "\tCLIENT { Clients = " + join(hosts, ", ") +
                "; Protocols = 3; Access_Type = " + key.first +
                "; Squash = " + (key.second ? "No_Root_Squash" : "Root_Squash") + "; }\n";
    text += std::string("\tCLIENT { Clients = ") + kLoopback +
            "; Protocols = 3; Access_Type = RO; Squash = Root_Squash; }\n}\n";
    return text;
}

// The server exports directories only, through file handles of their file system.
bool servable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    alignas(file_handle) char buffer[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(buffer);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    return ::name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mount_id, 0) == 0;
}

bool process_is_ganesha(int pid) {
    std::string comm;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
    if (!f) return false;
    char buffer[64] = {};
    if (std::fgets(buffer, sizeof buffer, f)) comm = buffer;
    std::fclose(f);
    // The server names its threads, but its main thread keeps the program's name.
    return comm.rfind("ganesha", 0) == 0;
}

// Whether the loopback view of the export list shows the path.
bool exported(const std::string& path) {
    exportnode* list = mount_getexports(kLoopback);
    bool found = false;
    for (exportnode* e = list; e; e = e->ex_next)
        if (e->ex_dir && path == e->ex_dir) found = true;
    if (list) mount_free_export_list(list);
    return found;
}

// Copies the tree below `from` into `to` (an empty directory): kinds, modes, owners, links.
void copy_tree(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string source = it->path().string();
        const std::string target = to + source.substr(from.size());
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            ::mkdir(target.c_str(), st.st_mode & 07777);
        } else if (S_ISLNK(st.st_mode)) {
            fs::create_symlink(fs::read_symlink(it->path()), target);
        } else if (S_ISREG(st.st_mode)) {
            fs::copy_file(it->path(), target);
        } else {
            ::mknod(target.c_str(), st.st_mode, st.st_rdev);
        }
        ::lchown(target.c_str(), st.st_uid, st.st_gid);
        if (!S_ISLNK(st.st_mode)) ::chmod(target.c_str(), st.st_mode & 07777);
    }
}

bool has_mounts_below(const std::string& path) {
    for (const auto& line : read_lines("/proc/self/mountinfo")) {
        auto fields = split_words(line);
        if (fields.size() > 4 && is_proper_ancestor(path, fields[4])) return true;
    }
    return false;
}

// The NFS server serves through file handles, which the sandbox's overlay root does not give:
// before it starts, the exported tree (/export, where it leads) moves onto a file system of
// its own with what it holds, as on a server whose /export is a disk slice.
void give_exports_handles() {
    make_dirs(kExportRoot);
    const std::string root = resolve_path(kExportRoot);
    if (servable(root) || has_mounts_below(root)) return;
    const std::string stage = std::string(kNfsState) + "/export-stage";
    make_dirs(stage);
    if (::mount("export", stage.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) return;
    struct stat st {};
    if (::stat(root.c_str(), &st) == 0) {
        ::chmod(stage.c_str(), st.st_mode & 07777);
        ::chown(stage.c_str(), st.st_uid, st.st_gid);
    }
    try {
        copy_tree(root, stage);
    } catch (const std::exception&) {
        ::umount2(stage.c_str(), MNT_DETACH);
        return;
    }
    if (::mount(stage.c_str(), root.c_str(), nullptr, MS_MOVE, nullptr) != 0)
        ::umount2(stage.c_str(), MNT_DETACH);
}

// The server's message bus, for changing one export without reading them all again: a bus
// of the sandbox's own, at the system bus's address, that lets root do anything.
constexpr const char* kBusProgram = "/usr/bin/dbus-daemon";
constexpr const char* kBusClient = "/usr/bin/dbus-send";
constexpr const char* kBusSocket = "/run/dbus/system_bus_socket";
const std::string kBusConfig = std::string(kNfsState) + "/bus.conf";
const std::string kExportFiles = std::string(kNfsState) + "/exports.d";
constexpr const char* kBusConfigText =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen>\n"
    "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
    "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";

bool bus_runs() {
    return ::access(kBusSocket, F_OK) == 0;
}

void start_bus() {
    if (bus_runs() || ::access(kBusProgram, X_OK) != 0) return;
    make_dirs("/run/dbus");
    std::FILE* f = std::fopen(kBusConfig.c_str(), "w");
    if (!f) return;
    std::fputs(kBusConfigText, f);
    std::fclose(f);
    run_detached({kBusProgram, "--config-file=" + kBusConfig, "--fork", "--nopidfile"});
}

// One call of the NFS server's export manager; it returns once the change is live.
bool export_manager(const std::vector<std::string>& call) {
    std::vector<std::string> args{kBusClient,
                                  "--system",
                                  "--print-reply",
                                  "--reply-timeout=5000",
                                  "--dest=org.ganesha.nfsd",
                                  "/org/ganesha/nfsd/ExportMgr"};
    args.insert(args.end(), call.begin(), call.end());
    return run_detached(args) == 0;
}

bool export_manager_usable() {
    return bus_runs() && ::access(kBusClient, X_OK) == 0;
}

std::string export_file(unsigned id) {
    return kExportFiles + "/" + std::to_string(id) + ".conf";
}

}  // namespace

void write_exports_file(const std::vector<ShareEntry>& shares);

void write_exports_file(const std::vector<ShareEntry>& shares) {
    make_dirs(kNfsState);
    ExportIds ids;
    std::string text = "# Written by share and unshare from /etc/dfs/sharetab.\n";
    for (const auto& share : shares) {
        if (share.fstype != "nfs" || !servable(share.path)) continue;
        text += export_block(ids.of(share.path), share);
    }
    ids.save();
    const std::string temporary = kExports + ".new";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) throw std::runtime_error(temporary + ": " + system_error_text(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), kExports.c_str()) != 0)
        throw std::runtime_error(kExports + ": " + system_error_text(errno));
}

int nfs_server_pid() {
    auto lines = read_lines(kPidFile);
    if (lines.empty()) return 0;
    auto pid = parse_number(lines[0]);
    if (!pid || *pid == 0) return 0;
    return process_is_ganesha(static_cast<int>(*pid)) ? static_cast<int>(*pid) : 0;
}

bool start_nfs_server() {
    if (nfs_server_pid() > 0) return true;
    if (::access(kGaneshaProgram, X_OK) != 0) return false;
    make_dirs(kNfsState);
    give_exports_handles();
    make_dirs("/var/run/ganesha");
    make_dirs(std::string(kNfsState) + "/recovery");
    // The server finds the bus at its start, or never.
    start_bus();
    std::FILE* f = std::fopen(kConfig.c_str(), "w");
    if (!f) return false;
    std::fputs(kConfigText, f);
    std::fclose(f);
    // Shares made before the start, now that their trees can be served; under the table's
    // lock, so that a share meanwhile neither goes missing nor takes the same export id.
    TableLock lock(kSharetab);
    write_exports_file(read_sharetab(kSharetab));
    if (run_detached({kGaneshaProgram, "-f", kConfig, "-L", kLogFile, "-p", kPidFile, "-N",
                      "NIV_EVENT"}) != 0)
        return false;
    // The server detaches at once and registers a moment later; a share made meanwhile must
    // not be missed, so its start is over once its mount service answers.
    for (int i = 0; i < 400; ++i) {
        if (nfs_server_pid() > 0 && rpc_registered(kMountProgram, kMountVersion)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nfs_server_pid() > 0;
}

void stop_nfs_server() {
    const int pid = nfs_server_pid();
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 400 && process_is_ganesha(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

namespace {

// Without the export manager: the whole list written and read again, then the wait.
void reload_all(const std::vector<ShareEntry>& shares, const std::string& path, bool shared) {
    const int pid = nfs_server_pid();
    write_exports_file(shares);
    ::kill(pid, SIGHUP);
    // A share the server cannot serve never appears; its wait is not taken.
    if (shared && !servable(path)) return;
    for (int i = 0; i < 600; ++i) {
        if (exported(path) == shared) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

void nfs_export_share(const std::vector<ShareEntry>& shares, const ShareEntry& share) {
    if (nfs_server_pid() <= 0) return;
    if (!export_manager_usable()) return reload_all(shares, share.path, true);
    if (share.fstype != "nfs" || !servable(share.path)) return;
    make_dirs(kExportFiles);
    ExportIds ids;
    const unsigned id = ids.of(share.path);
    ids.save();
    const std::string file = export_file(id);
    write_lines(file, {export_block(id, share)});
    const std::string which = "string:EXPORT(Export_Id=" + std::to_string(id) + ")";
    // A path shared again has its export changed in place.
    if (!export_manager({"org.ganesha.nfsd.exportmgr.AddExport", "string:" + file, which}))
        export_manager({"org.ganesha.nfsd.exportmgr.UpdateExport", "string:" + file, which});
}

void nfs_withdraw_share(const std::vector<ShareEntry>& shares, const std::string& path) {
    if (nfs_server_pid() <= 0) return;
    if (!export_manager_usable()) return reload_all(shares, path, false);
    ExportIds ids;
    if (auto id = ids.find(path))
        export_manager(
            {"org.ganesha.nfsd.exportmgr.RemoveExport", "uint16:" + std::to_string(*id)});
}

}  // namespace testbed::platform
