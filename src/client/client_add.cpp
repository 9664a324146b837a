// Client add: the steps of the add in their order, what each makes, and the two engines that run
// them (the whole add, and the areas alone for a client root or a clone area).
#include <fcntl.h>
#include <rkoss/boot_files.h>
#include <rkoss/boot_services.h>
#include <rkoss/client.h>
#include <rkoss/client_add.h>
#include <rkoss/client_config.h>
#include <rkoss/client_delete.h>
#include <rkoss/client_registration.h>
#include <rkoss/client_root.h>
#include <rkoss/clone_area.h>
#include <rkoss/command_runner.h>
#include <rkoss/host_mount.h>
#include <rkoss/install_library.h>
#include <rkoss/message_codes.h>
#include <rkoss/netcomputer.h>
#include <rkoss/sharing.h>
#include <rkoss/sysid.h>
#include <rkoss/table_engine.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "client/client_add_steps.h"
#include "platform/command_line.h"

namespace rkoss {

namespace {

using client_add::draw_space;
using client_add::made_item;
using client_add::made_kind;
using client_add::run_state;
using client_add::step;

constexpr const char* kAreasCaller = "rkossclntadd";
constexpr const char* kMkfileCommand = "mkfile %sk %s";
// The window-system tree below a service's /usr, shared on its own when it is a file system.
constexpr const char* kGlarnTree = "/glarn";

bool entry_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

const std::string& text_of(const std::optional<std::string>& value) {
    static const std::string empty;
    return value ? *value : empty;
}

// ---- Directories -----------------------------------------------------------------------------

// Makes a directory and its missing parents, recording each one made: 0, or 1 after 11228.
int make_directories(run_state& s, const std::string& path) {
    std::vector<std::string> missing;
    for (std::string p = path; !p.empty() && p != "/" && !entry_exists(p);) {
        missing.push_back(p);
        const std::size_t slash = p.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        p.erase(slash);
    }
    const int made = mkdir_path(path);
    for (auto p = missing.rbegin(); p != missing.rend(); ++p)
        if (entry_exists(*p)) s.made.push_back({made_kind::directory, *p, {}, {}});
    if (made == 0 || made == -3) return 0;
    rk_log_fmtf(s.log, RK_MSG_MKDIR_FAILED, kAreasCaller, path);
    return 1;
}

// The directory that holds an area file: the path up to its last "/", unless that is the first.
std::optional<std::string> holding_directory(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    return path.substr(0, slash);
}

// ---- What the steps look at --------------------------------------------------------------------

bool is_x86(const rk_oss_client& c) {
    const std::string_view isa = text_of(c.oss.isa);
    return isa.starts_with("i386") || isa.starts_with("i86pc");
}
bool has_dump_file(const rk_oss_client& c) {
    return c.dump_mode == RK_DUMP_OWN_FILE;
}
bool has_swap_file(const rk_oss_client& c) {
    return c.swap_size >= 1;
}
bool has_separate_trees(const rk_oss_client& c) {
    return !text_of(c.kvm_path).empty() || !text_of(c.share_path).empty();
}
bool is_shared_root(const rk_oss_client& c) {
    return c.client_type == RK_CLIENT_QUORLET;
}
bool needs_root_link(const rk_oss_client& c) {
    return !rk_is_std_clnt_root(c.root, c.host_name);
}

std::string makes_root(const rk_oss_client& c) {
    return text_of(c.root);
}
std::string makes_root_copy(const rk_oss_client& c) {
    return text_of(c.root) + " from " + text_of(get_client_clone_path(&c));
}
std::string makes_swap(const rk_oss_client& c) {
    return text_of(c.swap) + " (" + std::to_string(static_cast<std::int64_t>(c.swap_size)) + " MB)";
}
std::string makes_dump(const rk_oss_client& c) {
    return text_of(c.dump) + " (" + std::to_string(static_cast<std::int64_t>(c.dump_size)) + " MB)";
}
std::string makes_mount_points(const rk_oss_client& c) {
    std::string out;
    if (!text_of(c.kvm_path).empty()) out += text_of(c.usr_path) + "/kvm";
    if (!text_of(c.share_path).empty()) {
        if (!out.empty()) out += ' ';
        out += text_of(c.usr_path) + "/share";
    }
    return out;
}
std::string makes_boot_entry(const rk_oss_client& c) {
    return "config_tftp entry of " + text_of(c.host_name);
}

std::vector<std::pair<std::string, std::string>> boot_links(const rk_oss_client& c) {
    return is_x86(c) ? rplboot_client_links(c.boot_file, c.ip_address, c.oss.version)
                     : tftpboot_client_links(c.boot_file, c.ip_address, c.oss.platform);
}
std::string makes_boot_links(const rk_oss_client& c) {
    std::string out;
    for (const auto& [link, target] : boot_links(c)) {
        if (!out.empty()) out += ' ';
        out += link + " -> " + target;
    }
    return out;
}
std::string makes_ref_count(const rk_oss_client& c) {
    return text_of(c.root) + "/" + RK_QUORLET_REF_COUNT;
}
std::string makes_root_link(const rk_oss_client& c) {
    return text_of(rk_get_clnt_root_link(c.host_name)) + " -> " + text_of(c.root);
}
std::string makes_configuration(const rk_oss_client& c) {
    return text_of(c.root) + "/etc (vfstab, inet/hosts, nsswitch.conf, sysidcfg ...)";
}

// The paths the registration shares, in the order it shares them.
std::vector<std::string> share_candidates(const rk_oss_client& c) {
    std::vector<std::string> paths;
    for (const auto* p : {&c.root, &c.swap, &c.dump, &c.usr_path})
        if (!text_of(*p).empty()) paths.push_back(**p);
    if (!text_of(c.usr_path).empty()) paths.push_back(*c.usr_path + kGlarnTree);
    for (const auto* p : {&c.kvm_path, &c.share_path})
        if (!text_of(*p).empty()) paths.push_back(**p);
    return paths;
}
std::string makes_shares(const rk_oss_client& c) {
    std::string out;
    for (const std::string& p : share_candidates(c)) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

// ---- The steps -------------------------------------------------------------------------------

int check_client_data(run_state& s) {
    return verify_clnt_data(s.client, s.context);
}

int check_installed_service(run_state& s) {
    return verify_installed_service(s.client, s.log);
}

int check_paths(run_state& s) {
    return verify_dc_paths(s.client, s.context);
}

int complete_identification(run_state& s) {
    return config_sysid(s.client, s.context);
}

int name_boot_program(run_state& s) {
    rk_oss_client& c = *s.client;
    if (c.boot_file) return 0;
    c.boot_file = make_boot_name(c.oss.version, c.oss.os_name, c.oss.isa, c.oss.platform);
    if (c.boot_file) return 0;
    rk_log_fmtf(s.log, RK_MSG_INTERNAL_ERROR, "rkossdcadd");
    return 1;
}

// The install library's trees reach the client's mount table rows, the shares and the mount
// points the add makes: each must be an absolute path without "." or ".." components and pass
// the shell check, which also keeps a blank or "#" from splitting the mount table row. 0, or 1
// after 11202 with the path and the tree's name.
int refuse_service_trees(const rk_oss_client& c, rk_log* log) {
    for (const auto& [tree, name] : {std::pair{&c.usr_path, "usr_path"},
                                     {&c.kvm_path, "kvm_path"},
                                     {&c.share_path, "share_path"}}) {
        const std::string& path = text_of(*tree);
        if (path.empty()) continue;
        if (refuse_shell_value(path, name, kAreasCaller, log)) return 1;
        if (path.front() != '/' || rk_path_has_dot_component(path)) {
            rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, kAreasCaller, path, name);
            return 1;
        }
    }
    return 0;
}

int read_createroot_info(run_state& s) {
    rk_oss_client& c = *s.client;
    if (!c.oss.os_name || !c.oss.version || !c.oss.isa || !c.oss.platform) {
        rk_log_fmtf(s.log, RK_MSG_CLIENT_SPEC_INCOMPLETE, kAreasCaller, c.oss.spec);
        return 1;
    }
    sw_service request{};
    request.os_name = c.oss.os_name->data();
    request.version = c.oss.version->data();
    request.isa = c.oss.isa->data();
    request.platform = c.oss.platform->data();
    sw_error_info* error = nullptr;
    s.info = rk_get_createroot_info(&request, &error);
    if (!s.info) {
        // An answer without a record says nothing more than that the root cannot be made.
        if (error)
            rk_swmgmt_errors(kAreasCaller, error, s.log);
        else
            rk_log_fmtf(s.log, RK_MSG_CREATE_ROOT_FAILED, kAreasCaller);
        return 1;
    }
    c.usr_path = "";
    c.kvm_path = "";
    c.share_path = "";
    for (const sw_fs_entry* fs = s.info->filesystems; fs; fs = fs->next) {
        if (!fs->mount_point || !fs->server_path) continue;
        const std::string_view mount_point = fs->mount_point;
        if (mount_point == "/usr") c.usr_path = fs->server_path;
        if (mount_point == "/usr/share") c.share_path = fs->server_path;
        if (mount_point == "/usr/kvm") c.kvm_path = fs->server_path;
    }
    if (c.usr_path->empty()) {
        rk_log_fmtf(s.log, RK_MSG_CREATE_ROOT_FAILED, kAreasCaller);
        return 1;
    }
    if (refuse_service_trees(c, s.log)) return 1;
    s.root_need = client_add::root_space_need(s.info->root_kbytes);
    return 0;
}

// The mount points of the separate trees inside the shared /usr; they stay for other clients.
int make_mount_points(run_state& s) {
    const rk_oss_client& c = *s.client;
    for (const auto& [tree, name] : {std::pair{&c.kvm_path, "/kvm"}, {&c.share_path, "/share"}}) {
        if (text_of(*tree).empty()) continue;
        const std::string point = *c.usr_path + name;
        const int made = mkdir_path(point);
        if (made != 0 && made != -3) {
            rk_log_fmtf(s.log, RK_MSG_MKDIR_FAILED, kAreasCaller, point);
            return 1;
        }
    }
    return 0;
}

int check_root_is_new(run_state& s) {
    const std::string& root = text_of(s.client->root);
    if (root.empty()) {
        rk_log_fmtf(s.log, RK_MSG_ROOT_PATH_INVALID, kAreasCaller, root);
        return 1;
    }
    if (nonempty_root_exists(root) || entry_exists(root)) {
        rk_log_fmtf(s.log, RK_MSG_PATH_EXISTS, kAreasCaller, root);
        return 1;
    }
    return 0;
}

int check_root_space(run_state& s) {
    return draw_space(s, "root", *s.client->root, s.root_need);
}

int check_swap(run_state& s) {
    const rk_oss_client& c = *s.client;
    const std::string& swap = text_of(c.swap);
    if (c.client_type != RK_CLIENT_AC && !swap.empty() && entry_exists(swap)) {
        rk_log_fmtf(s.log, RK_MSG_PATH_EXISTS, kAreasCaller, swap);
        return 1;
    }
    const std::int64_t need = static_cast<std::int64_t>(c.swap_size) * 1024;
    if (need < 0 || static_cast<std::uint64_t>(need) > RK_SWAP_MAX_KBYTES) {
        rk_log_fmtf(s.log, RK_MSG_VALUE_REFUSED, kAreasCaller, c.swap_size, "swapsize");
        return 1;
    }
    s.swap_need = static_cast<std::uint64_t>(need);
    if (s.swap_need != 0 && swap.empty()) {
        rk_log_fmtf(s.log, RK_MSG_SWAP_PATH_EMPTY, kAreasCaller, swap);
        return 1;
    }
    return draw_space(s, "swap", swap, s.swap_need);
}

int check_dump(run_state& s) {
    const rk_oss_client& c = *s.client;
    const std::string& dump = text_of(c.dump);
    if (dump.empty()) {
        rk_log_fmtf(s.log, RK_MSG_DUMP_PATH_EMPTY, kAreasCaller, dump);
        return 1;
    }
    if (entry_exists(dump)) {
        rk_log_fmtf(s.log, RK_MSG_PATH_EXISTS, kAreasCaller, dump);
        return 1;
    }
    const std::int64_t need = static_cast<std::int64_t>(c.dump_size) * 1024;
    if (need < 0) {
        rk_log_fmtf(s.log, RK_MSG_VALUE_REFUSED, kAreasCaller, c.dump_size, "dumpsize");
        return 1;
    }
    s.dump_need = static_cast<std::uint64_t>(need);
    return draw_space(s, "dump", dump, s.dump_need);
}

// The root directory itself is made by an exclusive create: one that appeared since the checks
// is not the add's and is left alone.
int make_root_directory(run_state& s, made_kind kind) {
    const std::string& root = *s.client->root;
    if (const std::optional<std::string> parent = holding_directory(root))
        if (make_directories(s, *parent)) return 1;
    const int made = mkdir_path(root);
    if (made == -3) {
        rk_log_fmtf(s.log, RK_MSG_PATH_EXISTS, kAreasCaller, root);
        return 1;
    }
    if (made != 0) {
        rk_log_fmtf(s.log, RK_MSG_MKDIR_FAILED, kAreasCaller, root);
        return 1;
    }
    s.made.push_back({kind, root, {}, {}});
    return 0;
}

int make_client_root(run_state& s) {
    return make_root_directory(s, made_kind::root);
}

// The observer's progress hears how far the copy has come.
std::function<void(const rk_progress&)> progress_of(const run_state& s) {
    if (!s.observer || !s.observer->progress) return {};
    return s.observer->progress;
}

int copy_clone_area(run_state& s) {
    return create_clnt_root(s.client, s.log, progress_of(s)) != 0;
}

int make_area_file(run_state& s, const std::string& path, std::uint64_t need, const char* name) {
    if (const std::optional<std::string> directory = holding_directory(path))
        if (make_directories(s, *directory)) return 1;
    const std::optional<std::string> line = command_line(kMkfileCommand, need, path);
    if (!line) {
        rk_log_fmtf(s.log, RK_MSG_VALUE_REFUSED, kAreasCaller, path, "path");
        return 1;
    }
    // Judged again where it leads now that the root and the directories above exist: a link in
    // the copied clone area (var/crash -> /var/crash) must not let mkfile write a server file.
    if (!rk_is_acceptable_clnt_area(path)) {
        rk_log_fmtf(s.log, RK_MSG_VALUE_REFUSED, kAreasCaller, path, name);
        return 1;
    }
    // Made exclusively, never through a link: a file that appeared at the path since the checks
    // is not the add's, stays as it is and is not taken away by the rollback.
    struct stat created {};
    {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                rk_log_fmtf(s.log, RK_MSG_PATH_EXISTS, kAreasCaller, path);
            else
                rk_log_fmtf(s.log, RK_MSG_FILE_OPERATION_FAILED, kAreasCaller,
                            "open(\"" + path + "\")", std::strerror(errno));
            return 1;
        }
        const int fstat_result = ::fstat(fd, &created);
        ::close(fd);
        // A file that mkfile left half made goes with the rest.
        s.made.push_back({made_kind::area_file, path, {}, {}});
        if (fstat_result != 0) return 1;
    }
    // Still the file made here right before mkfile writes it.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != created.st_ino ||
        now.st_dev != created.st_dev) {
        s.made.pop_back();
        rk_log_fmtf(s.log, RK_MSG_PATH_EXISTS, kAreasCaller, path);
        return 1;
    }
    return do_systemcmd(*line, kAreasCaller, s.log) != 0;
}

int make_swap_file(run_state& s) {
    return make_area_file(s, *s.client->swap, s.swap_need, "swap");
}

int make_dump_file(run_state& s) {
    return make_area_file(s, *s.client->dump, s.dump_need, "dump");
}

// The lines of a table that belong to something, read once; false when the table exists but
// cannot be read.
bool lines_of(const char* table, const std::function<bool(std::string_view)>& belongs,
              const std::vector<std::string_view>& needles, std::vector<db_saved_line>* out) {
    out->clear();
    const int result = walk_db_lines(
        table,
        [&](const db_line& line) {
            if (belongs(line.text)) out->push_back({line.number, std::string(line.raw)});
            return 0;
        },
        needles);
    return result == 0 || result == ENOENT;
}

// The entry the boot-configuration tool has of the host now: its lines in the Ethernet and boot
// parameter tables and its record. False with the reason logged when a table cannot be read.
bool read_boot_entry(run_state& s, made_item* entry) {
    const rk_oss_client& c = *s.client;
    const std::string& host = text_of(c.host_name);
    entry->kind = made_kind::boot_entry_before;
    entry->path = host;
    entry->detail = client_add::canonical_ether(text_of(c.ethernet_address));
    entry->tables = {{RK_BOOTPARAMS_TABLE, {}}, {RK_ETHERS_TABLE, {}}};
    const auto of_host = [&](std::string_view line) {
        return client_add::bootparams_line_of(line, host);
    };
    const auto of_ether = [&](std::string_view line) {
        return client_add::ethers_line_of(line, host, entry->detail);
    };
    for (auto& [table, lines] : entry->tables) {
        const bool bootparams = table == RK_BOOTPARAMS_TABLE;
        if (bootparams ? lines_of(RK_BOOTPARAMS_TABLE, of_host, {host}, &lines)
                       : lines_of(RK_ETHERS_TABLE, of_ether, {host, entry->detail}, &lines))
            continue;
        const int error = errno;
        rk_log_fmtf(s.log, RK_MSG_FILE_OPERATION_FAILED, kAreasCaller, table,
                    std::generic_category().message(error));
        return false;
    }
    entry->before = client_add::save_entry(std::string(RK_CONFIG_TFTP_RECORDS) + "/" + host);
    return true;
}

bool names_host(const made_item& entry) {
    return entry.before.what != client_add::saved_entry::kind::absent ||
           !entry.tables[0].lines.empty() || !entry.tables[1].lines.empty();
}

// An entry the tool had of the host before (a client added by hand, one an earlier delete left)
// is put back as it was when the add fails; one the add made is deleted with the tool. A failed
// tool fails the add: without its entry the client cannot boot.
int make_boot_entry(run_state& s) {
    made_item entry;
    if (!read_boot_entry(s, &entry)) return 1;
    const bool before = names_host(entry);
    if (before) s.made.push_back(entry);
    const int failed = netboot_config_tftp(s.client, s.log);
    if (before) return failed;
    // After a failure only what the tool left behind is taken back.
    made_item after;
    if (!failed || (read_boot_entry(s, &after) && names_host(after)))
        s.made.push_back({made_kind::boot_entry, entry.path, entry.detail, {}, {}});
    return failed;
}

int make_boot_files(run_state& s) {
    // Every link is recorded with what was at its place before, so a half-made set goes too.
    for (const auto& [link, target] : boot_links(*s.client))
        s.made.push_back({made_kind::boot_link, link, target, client_add::save_entry(link)});
    return is_x86(*s.client) ? netboot_x86hw(s.client, s.log) : netboot_sparc(s.client, s.log);
}

int count_shared_root(run_state& s) {
    if (increase_quorlet_reference_count(*s.client->root) == 0)
        s.made.push_back({made_kind::ref_count, *s.client->root, {}, {}});
    return 0;
}

int make_root_link(run_state& s) {
    const rk_oss_client& c = *s.client;
    if (create_clnt_root_link(&c, s.log)) return 1;
    if (needs_root_link(c)) s.made.push_back({made_kind::root_link, *c.root, *c.host_name, {}});
    return 0;
}

int configure_client(run_state& s) {
    return rkossclntmod(s.client, s.context);
}

std::string real_or_given(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Looks texts up by view, without a copy.
struct text_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// The current shares of the paths; false with the failure logged when they cannot be listed.
// The listing logs only a command it cannot start, and says so by its result: that decides, not
// a count of entries, which a log in record stream mode does not keep.
bool current_shares(rk_log* log, const std::vector<std::string>& paths, rk_share_index* found) {
    const int result = rk_find_shares(paths, found, log);
    if (result == 0) return true;
    if (result != RK_MSG_COMMAND_START_FAILED)
        rk_log_fmtf(log, RK_MSG_COMMAND_FAILED, kAreasCaller, RK_SHARE_CMD, result);
    return false;
}

// Shares made for this client are recorded, to be withdrawn again; a share that was there before
// (another client's /usr) is recorded with its boot lines and options, to be put back as it was
// should the registration or a later step fail. The shares are listed and the share table read
// once, before the registration, which checks the shared trees against that listing.
int share_client_areas(run_state& s) {
    std::vector<std::string> candidates;
    for (const std::string& path : share_candidates(*s.client)) {
        const std::string real = real_or_given(path);
        if (!contains(candidates, real)) candidates.push_back(real);
    }
    rk_share_index now;
    // Without the list the add cannot tell its own shares from others' later: it stops here.
    if (!current_shares(s.log, candidates, &now)) return 1;
    // The share table's lines of every candidate, from one read.
    std::unordered_map<std::string, std::vector<db_saved_line>, text_hash, std::equal_to<>> lines;
    for (const std::string& path : candidates) lines[path];
    std::vector<std::string_view> words;
    const std::vector<std::string_view> needles(candidates.begin(), candidates.end());
    const int read = walk_db_lines(
        RK_DFSTAB,
        [&](const db_line& line) {
            client_add::line_words(line.text, &words);
            if (words.empty() || (words[0] != "share" && words[0] != "#share")) return 0;
            for (std::size_t i = 1; i < words.size(); ++i) {
                const auto at = lines.find(words[i]);
                if (at == lines.end()) continue;
                if (at->second.empty() || at->second.back().number != line.number)
                    at->second.push_back({line.number, std::string(line.raw)});
            }
            return 0;
        },
        needles);
    if (read != 0 && read != ENOENT) {
        report_db_error(read, kAreasCaller, RK_DFSTAB, RK_DFSTAB, s.log);
        return 1;
    }
    s.shared_before.clear();
    for (const std::string& path : candidates) {
        const auto shared = now.find(path);
        std::vector<db_saved_line>& boot = lines[path];
        if (shared == now.end() && boot.empty()) {
            s.made.push_back({made_kind::share, path, {}, {}, {}});
            continue;
        }
        s.shared_before.push_back(path);
        made_item item{made_kind::share_before,
                       path,
                       shared == now.end() ? std::string() : shared->second,
                       {},
                       {}};
        item.tables.push_back({RK_DFSTAB, std::move(boot)});
        s.made.push_back(std::move(item));
    }
    return setup_server_info_listed(s.client, s.context, now);
}

int start_boot_services(run_state& s) {
    return check_server_status(s.client, s.context);
}

int make_clone_directory(run_state& s) {
    return make_root_directory(s, made_kind::clone_area);
}

int fill_clone_area(run_state& s) {
    bool logged = false;
    if (create_clone_area(s.client, s.info->package_sources, s.log, &logged, progress_of(s)) == 0)
        return 0;
    // Preparing the clone area fails without a message of its own.
    if (!logged) rk_log_fmtf(s.log, RK_MSG_MKDIR_FAILED, kAreasCaller, s.client->root);
    return 1;
}

using rk_add_action::check;
using rk_add_action::command;
using rk_add_action::filesystem;

constexpr const char* kNothing = nullptr;
constexpr const char* kStays = "stays (shared by the service's clients)";

// The whole client add, in order. The areas (rkossclntadd's part) start at kAreasFirst.
const step kClientAdd[] = {
    {"client and server", check, nullptr, kNothing, nullptr, check_client_data},
    {"installed service", check, nullptr, kNothing, nullptr, check_installed_service},
    {"area paths", check, nullptr, kNothing, nullptr, check_paths},
    {"identification settings", check, nullptr, kNothing, nullptr, complete_identification},
    {"boot program name", check, nullptr, kNothing, nullptr, name_boot_program},
    // rkossclntadd
    {"create-root information", check, nullptr, kNothing, nullptr, read_createroot_info},
    {"mount points in /usr", filesystem, makes_mount_points, kStays, has_separate_trees,
     make_mount_points},
    {"root is new", check, nullptr, kNothing, nullptr, check_root_is_new},
    {"root space", check, nullptr, kNothing, nullptr, check_root_space},
    {"swap path and space", check, nullptr, kNothing, nullptr, check_swap},
    {"dump path and space", check, nullptr, kNothing, has_dump_file, check_dump},
    {"root directory", filesystem, makes_root,
     "removed with its contents, and the directories made to hold it", nullptr, make_client_root},
    {"root contents", filesystem, makes_root_copy,
     "removed with the root; the mode of the roots' parent stays", nullptr, copy_clone_area},
    {"swap file", command, makes_swap, "removed, and the directories made to hold it",
     has_swap_file, make_swap_file},
    {"dump file", command, makes_dump, "removed, and the directories made to hold it",
     has_dump_file, make_dump_file},
    {"boot configuration entry", command, makes_boot_entry,
     "deleted when the add made it, put back as it was when it was there before", nullptr,
     make_boot_entry},
    {"boot files and links", filesystem, makes_boot_links,
     "the client's links removed, replaced ones put back; boot programs stay", nullptr,
     make_boot_files},
    {"shared root count", filesystem, makes_ref_count, "decreased again", is_shared_root,
     count_shared_root},
    {"root link", filesystem, makes_root_link, "removed", needs_root_link, make_root_link},
    // the rest of the client add
    {"client configuration", filesystem, makes_configuration, "removed with the root", nullptr,
     configure_client},
    {"shares", command, makes_shares,
     "the shares made for the client withdrawn, now and at boot; those there before put back",
     nullptr, share_client_areas},
    {"boot services", command, nullptr, "daemons stay running", nullptr, start_boot_services},
};
constexpr std::size_t kAreasFirst = 5;
constexpr std::size_t kAreasEnd = 19;

// rkossclntadd for a clone area: the checks of the areas, then the clone area made and filled.
const step kCloneArea[] = {
    kClientAdd[5],
    kClientAdd[6],
    kClientAdd[7],
    kClientAdd[8],
    {"clone area directory", filesystem, makes_root,
     "removed with its contents, and the "
     "directories made to hold it",
     nullptr, make_clone_directory},
    {"clone area contents", command, nullptr, "removed with the clone area", nullptr,
     fill_clone_area},
};

std::span<const step> whole_add() {
    return kClientAdd;
}
std::span<const step> areas() {
    return std::span<const step>(kClientAdd).subspan(kAreasFirst, kAreasEnd - kAreasFirst);
}

run_state start(rk_oss_client* client, rk_mgmt_context* context, const rk_add_observer* observer) {
    run_state s;
    s.client = client;
    s.context = context;
    s.log = rk_mgmt_context_getlog(context);
    s.observer = observer;
    return s;
}

}  // namespace

void create_root_cleanup(rk_oss_client* client, rk_log* log) {
    if (client) rk_remove_made_client(client, log);
}

int rk_dcadd_observed(rk_oss_client* client, rk_mgmt_context* context,
                      const rk_add_observer* observer) {
    if (!client || !context) return 1;
    client->client_type = RK_CLIENT_DISKLESS;
    client->create_root = 1;
    run_state s = start(client, context, observer);
    return client_add::run_steps(whole_add(), 0, s);
}

int rk_dcadd_check(rk_oss_client* client, rk_mgmt_context* context,
                   const rk_add_observer* observer) {
    rk_add_observer checks;
    if (observer) checks = *observer;
    checks.check_only = true;
    return rk_dcadd_observed(client, context, &checks);
}

int rkossdcadd(rk_oss_client* client, rk_mgmt_context* context) {
    return rk_dcadd_observed(client, context, nullptr);
}

int rkossclntadd(rk_oss_client* client, rk_mgmt_context* context) {
    if (!client || !context) return 1;
    run_state s = start(client, context, nullptr);
    if (client->create_root == 0) return client_add::run_steps(kCloneArea, 0, s);
    return client_add::run_steps(areas(), kAreasFirst, s);
}

std::vector<rk_add_step_info> rk_dcadd_plan(const rk_oss_client* client, bool areas_only) {
    std::vector<rk_add_step_info> plan;
    if (!client) return plan;
    try {
        if (areas_only && client->create_root == 0)
            client_add::describe_steps(kCloneArea, 0, *client, &plan);
        else if (areas_only)
            client_add::describe_steps(areas(), kAreasFirst, *client, &plan);
        else
            client_add::describe_steps(whole_add(), 0, *client, &plan);
    } catch (const std::bad_alloc&) {
        plan.clear();
    }
    return plan;
}

}  // namespace rkoss
