#include "osservice/oss_add_steps.h"

#include <rkoss/client.h>
#include <rkoss/clone_area_build.h>
#include <rkoss/command_runner.h>
#include <rkoss/message_codes.h>
#include <rkoss/oss_add.h>
#include <rkoss/service_removal.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

#include "platform/command_line.h"
#include "platform/mount_table.h"

namespace rkoss::oss_add {

namespace {

constexpr const char* kCaller = "rkossadd";
constexpr const char* kDatabase = "/var/sadm/install";
constexpr const char* kDatabaseUnmount = "/usr/sbin/umount /var/sadm/install";

struct run_state {
    rk_oss* services;
    int count;
    rk_mgmt_context* context;
    rk_log* log;
};

struct step {
    const char* name;
    bool per_service;
    // What the step is about to make for the service (or the request); empty: nothing.
    void (*makes)(const run_state&, int index, std::vector<made_thing>*);
    int (*run)(run_state&, int index);  // 0, or 1 after logging
    // What a failure of the step itself leaves undone by the engine is undone here; null: nothing.
    void (*failed)(run_state&);
};

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The topmost component of the path that does not exist yet: making the path makes that one,
// and removing it takes back all that was made below it. Empty when the path exists.
std::string first_absent(const std::string& path) {
    std::string prefix;
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t next = path.find('/', pos + 1);
        prefix = path.substr(0, next == std::string::npos ? path.size() : next);
        if (!exists(prefix)) return prefix;
        if (next == std::string::npos) break;
        pos = next;
    }
    return {};
}

void add_tree(const std::string& path, std::vector<made_thing>* out) {
    const std::string absent = first_absent(path);
    if (absent.empty()) return;
    for (const made_thing& m : *out)
        if (m.kind == made_kind::tree && m.path == absent) return;
    out->push_back({made_kind::tree, absent});
}

std::string product_of(const rk_oss& s) {
    return create_product_name(s.os_name, s.version);
}

// An earlier service of the request on the same remote medium, whose mount this one shares.
const rk_oss* same_medium_before(const run_state& st, int i) {
    const rk_oss& s = st.services[i];
    for (int j = 0; j < i; ++j) {
        const rk_oss& e = st.services[j];
        if (e.media_host == s.media_host && e.media_path == s.media_path) return &e;
    }
    return nullptr;
}

void check_makes(const run_state& st, int i, std::vector<made_thing>* out) {
    if (same_medium_before(st, i)) return;
    const rk_oss& s = st.services[i];
    const char* host = rk_mgmt_context_gethost(st.context);
    if (!s.media_host || !s.media_path || (host && *s.media_host == host)) return;
    const std::optional<std::string> point = create_local_media_path(
        s.media_host, s.media_path, RK_MEDIA_MNT_DIR, static_cast<int>(::getpid()));
    if (!point) return;
    std::string dir(RK_MEDIA_MNT_DIR);
    dir.pop_back();
    if (!exists(dir)) out->push_back({made_kind::mount_point, dir});
    if (!exists(*point)) out->push_back({made_kind::mount_point, *point});
    out->push_back({made_kind::mount, *point});
}

int check_run(run_state& st, int i) {
    rk_oss* s = &st.services[i];
    if (verify_oss_add_data(s, st.context) != 0) return 1;
    // One medium is mounted once for all the services of the request that come from it.
    const rk_oss* earlier = same_medium_before(st, i);
    if (earlier && earlier->local_mount)
        s->local_mount = earlier->local_mount;
    else if (verify_remote_media(s, RK_MEDIA_MNT_DIR, st.context) != 0)
        return 1;
    return verify_service(s, st.context) != 0 ? 1 : 0;
}

// The same service twice in one request would be installed and cloned twice.
int duplicates_run(run_state& st, int) {
    for (int i = 0; i < st.count; ++i)
        for (int j = 0; j < i; ++j) {
            const rk_oss& a = st.services[i];
            const rk_oss& b = st.services[j];
            if (a.os_name == b.os_name && a.version == b.version && a.isa == b.isa &&
                a.platform == b.platform) {
                std::optional<std::string> spec;
                rk_oss_getplatform(&a, &spec);
                rk_log_fmtf(st.log, RK_MSG_VALUE_REFUSED, kCaller, spec, "platform");
                return 1;
            }
        }
    return 0;
}

int clone_check_run(run_state& st, int i) {
    rk_oss* s = &st.services[i];
    return rkosscln_patching(s, st.log) != 0 || rkosscln_exists(s, 1, st.log) != 0 ? 1 : 0;
}

void undo_check_mounts(run_state& st) {
    undo_add_mounts(st.services, st.count, st.log);
}

// The trees an installation makes for a service that was not installed: the service's own
// directories, its description, and the server directories that hold them.
void install_makes(const run_state& st, int, std::vector<made_thing>* out) {
    for (int i = 0; i < st.count; ++i) {
        const rk_oss& s = st.services[i];
        const std::string nv = product_of(s);
        const std::string isa(rk_text(s.isa).view());
        add_tree("/export/" + nv, out);
        add_tree("/export/exec/" + nv + "_" + isa + ".all", out);
        add_tree(
            "/export/exec/kvm/" + nv + "_" + isa + "." + std::string(rk_text(s.platform).view()),
            out);
        add_tree("/export/share/" + nv, out);
        add_tree("/export/root/templates/" + nv, out);
        // The description goes where the family writes it: the older directory only when it
        // is there and the newer one is not.
        const bool older = !exists(RK_SOFTINFO_SERVICES_DIR) && exists(RK_SOFTINFO_DIR);
        add_tree(std::string(older ? RK_SOFTINFO_DIR : RK_SOFTINFO_SERVICES_DIR) + "/" + nv, out);
        add_tree(kDatabase, out);
    }
}

int install_run(run_state& st, int) {
    return rkossadd_internal(st.services, st.count, st.context);
}

void clone_makes(const run_state& st, int i, std::vector<made_thing>* out) {
    const rk_oss& s = st.services[i];
    const std::string area = rk_clonepath(s.os_name, s.version, s.platform);
    add_tree(area, out);
    out->push_back({made_kind::marker, rk_clone_marker_path(s.os_name, s.version, s.platform)});
    if (platform::mounts_at(kDatabase) == 0) out->push_back({made_kind::lofs, kDatabase});
}

int clone_run(run_state& st, int i) {
    return rkossclnadd_internal(&st.services[i], st.context);
}

constexpr std::array<step, 5> kSteps{{
    {"request", false, nullptr, duplicates_run, nullptr},
    {"check", true, check_makes, check_run, undo_check_mounts},
    {"clone check", true, nullptr, clone_check_run, undo_check_mounts},
    {"install", false, install_makes, install_run, nullptr},
    {"clone area", true, clone_makes, clone_run, nullptr},
}};

constexpr const char* kKindTexts[] = {"mount", "mount point", "tree", "marker", "lofs"};

// Tells the reader of the stream what is about to be made; nothing when the log is not a stream.
void announce(const run_state& st, const step& s, int index) {
    if (!s.makes || !st.log || !st.log->raw_stream) return;
    std::vector<made_thing> made;
    s.makes(st, index, &made);
    for (const made_thing& m : made) {
        const rk_text args[] = {s.name, kind_text(m.kind), m.path};
        rk_log_fmtf_write(st.log, RK_MSG_OSS_ADD_MAKES, kCaller, args);
    }
}

// A path the undo may remove: absolute, without "." or ".." components, below one of the trees
// an add makes things in, and reached through no link.
bool removable(const std::string& path) {
    static constexpr std::string_view kTrees[] = {"/export/", "/var/sadm/", "/tmp/os_service_mnt"};
    bool below = false;
    for (std::string_view t : kTrees) below = below || path.starts_with(t);
    if (!below || rk_path_has_dot_component(path)) return false;
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos;
         pos = path.find('/', pos + 1)) {
        struct stat st {};
        if (::lstat(path.substr(0, pos).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

void taken_back(const made_thing& m, rk_log* log) {
    rk_log_fmtf(log, RK_MSG_OSS_ADD_TAKEN_BACK, "rkossadd_cli", kind_text(m.kind), m.path);
}

void undo(const made_thing& m, rk_log* log) {
    constexpr const char* caller = "rkossadd_cli";
    switch (m.kind) {
        case made_kind::mount:
        case made_kind::lofs: {
            if (platform::mounts_at(m.path) == 0) return;
            if (m.kind == made_kind::lofs) {
                if (do_systemcmd(kDatabaseUnmount, caller, log) == 0) taken_back(m, log);
                return;
            }
            const std::optional<std::string> line =
                command_line("%s %s", shell_syntax{RK_UMOUNT_COMMAND}, m.path);
            if (line && do_systemcmd(*line, caller, log) == 0) taken_back(m, log);
            return;
        }
        case made_kind::mount_point:
            if (!exists(m.path) || !removable(m.path)) return;
            if (::rmdir(m.path.c_str()) == 0) {
                taken_back(m, log);
            } else if (errno != ENOTEMPTY && errno != EEXIST) {
                rk_log_fmtf(log, RK_MSG_MEDIA_MNT_REMOVE_FAILED, caller, m.path,
                            std::strerror(errno));
            }
            return;
        case made_kind::marker:
            if (::unlink(m.path.c_str()) == 0) taken_back(m, log);
            return;
        case made_kind::tree: {
            if (!exists(m.path)) return;
            if (!removable(m.path)) {
                rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, caller, m.path);
                return;
            }
            std::error_code error;
            std::filesystem::remove_all(m.path, error);
            if (error)
                rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, caller,
                            "remove_all(\"" + m.path + "\")", error.message());
            else
                taken_back(m, log);
            return;
        }
    }
}

}  // namespace

const char* kind_text(made_kind kind) {
    return kKindTexts[static_cast<int>(kind)];
}

bool kind_of(std::string_view text, made_kind* kind) {
    for (int i = 0; i < static_cast<int>(std::size(kKindTexts)); ++i)
        if (text == kKindTexts[i]) {
            *kind = static_cast<made_kind>(i);
            return true;
        }
    return false;
}

int run(rk_oss* services, int count, rk_mgmt_context* context) {
    run_state st{services, count, context, rk_mgmt_context_getlog(context)};
    for (const step& s : kSteps) {
        const int rounds = s.per_service ? count : 1;
        for (int i = 0; i < rounds; ++i) {
            announce(st, s, i);
            if (s.run(st, i) == 0) continue;
            if (s.failed) s.failed(st);
            return 1;
        }
    }
    return 0;
}

void take_back(const std::vector<made_thing>& made, rk_log* log) {
    for (auto m = made.rbegin(); m != made.rend(); ++m) {
        try {
            undo(*m, log);
        } catch (const std::bad_alloc&) {
            rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "rkossadd_cli");
        }
    }
}

}  // namespace rkoss::oss_add
