/*
 * Checks requests to add OS services, brings remote media into reach over read-only NFS mounts,
 * and drives the install library. rkossadd refuses an empty request and passes the rest to
 * oss_add::run, whose steps call back here: per service the defaults are filled in, the medium is
 * mounted and its contents are compared with the request, and then rkossadd_internal installs all
 * services in one go. The mount point travels in each record's local_mount, which replaces
 * media_path as the medium's location. A process-wide list of mounts ties the mounting, undoing
 * and releasing functions together, so a mount has to be recorded there to be undone.
 */
#include <dirent.h>
#include <rkoss/client.h>
#include <rkoss/clone_area_build.h>
#include <rkoss/command_runner.h>
#include <rkoss/install_library.h>
#include <rkoss/message_codes.h>
#include <rkoss/oss_add.h>
#include <rkoss/sharing.h>
#include <rkoss/validation.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "osservice/oss_add_steps.h"
#include "platform/command_line.h"
#include "platform/mount_table.h"

namespace rkoss {

namespace {

// The remote media this process mounted and has not unmounted yet, in mount order. Kept for
// the life of the process so that every way out, the install family's own exit included, can
// release them.
std::vector<std::string>& recorded_mounts() {
    // Built on first use and handed out by reference. unmount_remote_media erases from this list,
    // so code that unmounts in a loop over it has to walk a copy.
    static std::vector<std::string> mounts;
    return mounts;
}

void forget_mount(const std::string& mount_point) {
    auto& mounts = recorded_mounts();
    mounts.erase(std::remove(mounts.begin(), mounts.end(), mount_point), mounts.end());
}

// Uses lstat, so a dangling link counts as present; any lstat failure counts as absent.
bool entry_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A service without a media host is taken as local to the server. When the host is set but the
// context has no host name, the answer is false.
bool is_server(const rk_oss* service, rk_mgmt_context* context) {
    const char* host = rk_mgmt_context_gethost(context);
    return !service->media_host || (host && *service->media_host == host);
}

// The medium's text as the install library reads it.
std::string medium_of(const rk_oss* service) {
    // The mount point wins once the medium is mounted; a local medium is read from its own path.
    // With neither set the result is an empty text, not a null.
    return service->local_mount ? *service->local_mount : service->media_path.value_or("");
}

// The text is compared exactly, so a mount point must be spelled as it was when mount_remote_media
// recorded it.
bool is_recorded(const std::string& mount_point) {
    const auto& mounts = recorded_mounts();
    return std::find(mounts.begin(), mounts.end(), mount_point) != mounts.end();
}

// Copies the text into the release and returns a pointer to that copy, because the library's
// structures hold bare char pointers. The pointer is valid until free_os_resources clears the
// texts. An absent value stays null instead of becoming an empty text.
char* own(rk_modspec_release* release, const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return release->texts.emplace_back(*text).data();
}

template <typename Entry>
Entry* chain_entry(std::deque<Entry>* store, rk_modspec_release* release, const std::string& name,
                   const rk_oss& service) {
    // Entries link to each other by address. A deque keeps its elements in place when it grows at
    // the end, which a vector would not.
    Entry& e = store->emplace_back();
    e.next = nullptr;
    e.name = own(release, name);
    e.reserved = 0;
    e.os_name = own(release, service.os_name);
    e.version = own(release, service.version);
    e.isa = own(release, service.isa);
    return &e;
}

// Appends an entry per name to the request's one chain of such entries; the chain hangs from
// the media entry of the first service that has any.
template <typename Entry>
void chain_names(std::deque<Entry>* store, rk_modspec_release* release, const rk_oss_list& names,
                 const rk_oss& service, Entry** last, Entry** head, bool* attached) {
    for (const std::string& name : names.value_or(std::vector<std::string>{})) {
        Entry* e = chain_entry(store, release, name, service);
        // last and attached live on from one service to the next, so the chain crosses media. If
        // the first service has locales "de" and "fr" and the second, on another medium, has "es",
        // the first medium's entry heads de, fr, es and the second medium's head stays null.
        if (*last) (*last)->next = e;
        if (!*attached) {
            *head = e;
            *attached = true;
        }
        *last = e;
    }
}

}  // namespace

// Undoes the mounts of a failed check and removes the mount directory. Only what this process
// mounted is undone: a mount point a caller put into a record is never touched.
void oss_add::undo_add_mounts(rk_oss* services, int count, rk_log* log) {
    // Services that share a medium carry the same local_mount. Once the first of them is unmounted
    // its record is gone, so the others skip it.
    for (int i = 0; i < count; ++i)
        if (services[i].local_mount && is_recorded(*services[i].local_mount))
            unmount_remote_media(*services[i].local_mount, log);
    remove_media_mnt(RK_MEDIA_MNT_DIR, log);
}

// Completes the record in place, so later steps can rely on the defaults. The order matters: media
// path and host must be filled in before is_server and the access test read them. Returns 0, or 1
// when the record is unusable.
int verify_oss_add_data(rk_oss* service, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    if (!service || rk_verify_oss_data(service, RK_MSG_ADD_SPEC_INCOMPLETE, log) != 0) return 1;
    if (!service->media_path || service->media_path->empty())
        service->media_path = RK_DEFAULT_MEDIA_PATH;
    if (!service->media_host || service->media_host->empty()) {
        if (const char* host = rk_mgmt_context_gethost(context)) service->media_host = host;
    }
    // Only a medium on this server can be tested by its path here; a remote one is first looked at
    // after verify_remote_media has mounted it.
    if (is_server(service, context) && ::access(service->media_path->c_str(), R_OK) != 0) {
        rk_log_fmtf(log, RK_MSG_MEDIA_UNREADABLE, "verify_oss_add_data", service->media_path,
                    std::strerror(errno));
        return 1;
    }
    // Only an absent list gets the default; a list that is present but empty is left as it is.
    if (!service->clusters) service->clusters = std::vector<std::string>{RK_DEFAULT_METACLUSTER};
    return 0;
}

// Trailing slashes are dropped first, because lstat on a link's name with a slash behind it
// follows the link and would report the directory it leads to, hiding the link from the test
// below.
int create_media_mnt(rk_text dir, rk_log* log) {
    std::string d(dir.view());
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    // The directory lies in the world-writable /tmp: one that is there already is used only when
    // it is a directory of this process's user that nobody else can write to, not a link, so no
    // one else can put a link where a mount point goes and have a medium mounted elsewhere.
    struct stat st {};
    // A directory just made goes through the same tests as one found there, so both cases end in
    // one verdict.
    if ((::mkdir(d.c_str(), 0700) == 0 || errno == EEXIST) && ::lstat(d.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return 0;
    rk_log_fmtf(log, RK_MSG_MKDIR_FAILED, "create_media_mnt", d);
    return 1;
}

// A directory that is already gone counts as removed. One that still holds something is logged and
// returns 1; it is never emptied by force.
int remove_media_mnt(rk_text dir, rk_log* log) {
    std::string d(dir.view());
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    if (::rmdir(d.c_str()) == 0 || errno == ENOENT) return 0;
    rk_log_fmtf(log, RK_MSG_MEDIA_MNT_REMOVE_FAILED, "remove_media_mnt", d, std::strerror(errno));
    return 1;
}

// Builds one path component from host, media path and pid, so different processes get different
// mount points. Host "srv", path "/a/b", directory "/tmp/m/" and pid 42 give "/tmp/m/srv_.a.b_42".
// The directory must end in a slash, since the host is appended directly to it. Any null input
// gives no path.
std::optional<std::string> create_local_media_path(rk_text host, rk_text path, rk_text dir,
                                                   int pid) {
    if (host.is_null() || path.is_null() || dir.is_null()) return std::nullopt;
    std::string dotted(path.view());
    std::replace(dotted.begin(), dotted.end(), '/', '.');
    std::string out(dir.view());
    out.append(host.view()).append("_").append(dotted).append("_").append(std::to_string(pid));
    return out;
}

int mount_remote_media(rk_oss* service, rk_text mount_point, rk_log* log) {
    const std::string point(mount_point.view());
    // Remembers whether this call made the directory, since give_up may remove only what was made
    // here.
    const bool made = ::mkdir(point.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) {
        rk_log_fmtf(log, RK_MSG_MKDIR_FAILED, "mount_remote_media", point);
        return 1;
    }
    // A mount point that was there before the failed mount stays.
    auto give_up = [&] {
        if (made) ::rmdir(point.c_str());
        return 1;
    };
    const std::optional<std::string> line =
        command_line("%s -F nfs -o ro %s:%s %s", shell_syntax{RK_MOUNT_COMMAND},
                     service->media_host, service->media_path, point);
    if (!line) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, "mount_remote_media", point, "mediaPath");
        return give_up();
    }
    if (do_systemcmd(*line, "mount_remote_media", log) != 0) return give_up();
    // Recorded only after the mount command succeeded, so the undoing code does not try to unmount
    // something that was never mounted.
    recorded_mounts().push_back(point);
    return 0;
}

// Unmounts, then removes the mount point. Returns 0 also when the mount point no longer exists, in
// which case only its record is dropped.
int unmount_remote_media(rk_text mount_point, rk_log* log) {
    const std::string point(mount_point.view());
    if (!entry_exists(point)) {
        forget_mount(point);
        return 0;
    }
    const std::optional<std::string> line =
        command_line("%s %s", shell_syntax{RK_UMOUNT_COMMAND}, point);
    // On failure the record stays, so a later release can try again.
    if (!line || do_systemcmd(*line, "unmount_remote_media", log) != 0) return 1;
    // Forgotten before the rmdir: the mount is gone even if the directory cannot be removed.
    forget_mount(point);
    if (::rmdir(point.c_str()) != 0) {
        rk_log_fmtf(log, RK_MSG_MEDIA_MNT_REMOVE_FAILED, "unmount_remote_media", point,
                    std::strerror(errno));
        return 1;
    }
    return 0;
}

void rk_release_media_mounts(rk_log* log) {
    // A copy, because each successful unmount erases from the recorded list while the loop runs.
    // The walk is in reverse, so the latest mount goes first.
    const std::vector<std::string> mounts = recorded_mounts();
    if (mounts.empty()) return;
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) unmount_remote_media(*it, log);
    remove_media_mnt(RK_MEDIA_MNT_DIR, log);
}

// Clears what ended processes left behind for this one host and media path. The pid at the end of
// a mount point's name tells whose it was.
void rk_release_stale_media_mounts(const rk_oss* service, rk_log* log) {
    if (!service || !service->media_host || !service->media_path) return;
    const std::optional<std::string> any_pid =
        create_local_media_path(service->media_host, service->media_path, RK_MEDIA_MNT_DIR, 0);
    if (!any_pid) return;
    // The path is built with pid 0 and its last character cut off, leaving everything up to the
    // final underscore: "/tmp/m/srv_.a.b_0" becomes "/tmp/m/srv_.a.b_".
    const std::string prefix = any_pid->substr(0, any_pid->size() - 1);
    // Only a process that is gone can no longer release its own mount point.
    auto stale = [&](const std::string& point) {
        if (!point.starts_with(prefix) || point.size() == prefix.size()) return false;
        const std::string_view digits = std::string_view(point).substr(prefix.size());
        // The rest must be digits only, which keeps out media whose names merely begin alike: for
        // the prefix "srv_.a_" the name "srv_.a_7_42" leaves "7_42" and is passed over. Nine
        // digits at most keeps the number within an int.
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
        // Signal 0 only asks whether the process exists. Failure with EPERM means it lives under
        // another user, so only ESRCH counts as gone. Zero is excluded because kill would then
        // address the caller's own process group.
        return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
    };
    bool released = false;
    if (const std::optional<std::vector<std::string>> points = platform::mount_points())
        for (const std::string& point : *points)
            if (stale(point) && unmount_remote_media(point, log) == 0) released = true;
    // A mount point whose mount never came, or was already undone: an empty directory.
    std::string dir(RK_MEDIA_MNT_DIR);
    if (DIR* d = ::opendir(dir.c_str())) {
        // Names are collected first and removed after closedir, so the directory does not change
        // while it is being read.
        std::vector<std::string> empty;
        while (const dirent* e = ::readdir(d)) {
            const std::string point = dir + e->d_name;
            struct stat st {};
            // Being unmounted is checked as well, so that a mount whose unmount failed above is
            // left alone.
            if (stale(point) && ::lstat(point.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                platform::mounts_at(point) == 0)
                empty.push_back(point);
        }
        ::closedir(d);
        for (const std::string& point : empty)
            if (::rmdir(point.c_str()) == 0) released = true;
    }
    if (released) remove_media_mnt(RK_MEDIA_MNT_DIR, log);
}

// Leaves local_mount unset for a medium on this server, so medium_of falls back to media_path. For
// a remote one, the values are checked before a directory is made or a command is run.
int verify_remote_media(rk_oss* service, rk_text mount_dir, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    if (is_server(service, context)) return 0;
    constexpr const char* caller = "verify_remote_media";
    if (refuse_shell_value(service->media_host, "mediaPath", caller, log) != 0 ||
        refuse_shell_value(service->media_path, "mediaPath", caller, log) != 0)
        return 1;
    // The host names the mount point too: "../" in it would place the mount point elsewhere.
    if (!rk_sysid_valid_hostname(service->media_host) &&
        !rk_sysid_valid_host_ip_addr(service->media_host)) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, service->media_host, "mediaPath");
        return 1;
    }
    if (create_media_mnt(mount_dir, log) != 0) return 1;
    const std::optional<std::string> point = create_local_media_path(
        service->media_host, service->media_path, mount_dir, static_cast<int>(::getpid()));
    if (!point) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
        return 1;
    }
    if (mount_remote_media(service, *point, log) != 0) return 1;
    // Set last, so local_mount names only a mount point whose mount succeeded.
    service->local_mount = *point;
    return 0;
}

// Needs the medium to be readable already: for a remote service verify_remote_media must have run.
// Returns 0 only when one entry matches in all four values and the locales and metaclusters match
// too.
int verify_service(rk_oss* service, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    constexpr const char* caller = "verify_service";
    const std::string medium = medium_of(service);
    sw_service_list* list = nullptr;
    if (rk_get_avail_services(&list, medium.c_str(), log) != 0 || !list) return 1;
    // A value missing on either side is no match, so two absent values do not count as equal.
    auto same = [](const char* a, const std::optional<std::string>& b) {
        return a && b && *b == a;
    };
    bool name = false, version = false, isa = false, triple = false, found = false;
    // name, version and isa gather matches over different entries, while triple and found need
    // them in a single one. The difference decides which message is logged.
    for (const sw_service* e = list->services; e && !found; e = e->next) {
        name = name || same(e->os_name, service->os_name);
        version = version || same(e->version, service->version);
        isa = isa || same(e->isa, service->isa);
        const bool all = same(e->os_name, service->os_name) && same(e->version, service->version) &&
                         same(e->isa, service->isa);
        triple = triple || all;
        found = all && same(e->platform, service->platform);
    }
    if (!found) {
        // OS, version and ISA were found together, so only the platform is missing from the
        // medium.
        if (triple) {
            rk_log_fmtf(log, RK_MSG_MEDIA_NO_PLATFORM, caller, service->platform, medium);
            return 1;
        }
        // Each value that no entry offers is named; values offered only apart count as the ISA.
        if (!isa || (name && version))
            rk_log_fmtf(log, RK_MSG_MEDIA_NO_ISA, caller, service->isa, medium);
        // Suppose the request is A, 1, sparc and the medium has A, 1, i386 and B, 2, sparc. All
        // three flags are true but triple is not, so only the ISA message above is logged. If
        // nothing matches at all, all three messages are.
        if (!version)
            rk_log_fmtf(log, RK_MSG_MEDIA_NO_VERSION, caller, service->os_name, service->version,
                        medium);
        if (!name) rk_log_fmtf(log, RK_MSG_MEDIA_NO_OS, caller, service->os_name, medium);
        return 1;
    }
    // A locale or metacluster the medium does not offer, named when it is known.
    auto refuse = [&](const std::optional<std::string>& name, int named, int unnamed) {
        if (name)
            rk_log_fmtf(log, named, caller, name, service->media_path, service->isa,
                        service->platform, service->os_name, service->version);
        else
            rk_log_fmtf(log, unnamed, caller, service->isa, service->platform, service->os_name,
                        service->version, service->media_path);
        return 1;
    };
    std::optional<std::string> unmatched;
    if (rk_match_locale(service, &unmatched, list->locales) != 0)
        return refuse(unmatched, RK_MSG_MEDIA_LOCALE_MISSING, RK_MSG_MEDIA_LOCALES_UNMATCHED);
    // The same variable serves both matches; a name left from the locales must not be reported as
    // a metacluster.
    unmatched.reset();
    if (rk_match_metacluster(service, &unmatched, list->metaclusters) != 0)
        return refuse(unmatched, RK_MSG_MEDIA_CLUSTER_MISSING, RK_MSG_MEDIA_CLUSTERS_UNMATCHED);
    return 0;
}

// Turns the records into the library's linked request: media, each with its services, plus one
// chain of locales and one of metaclusters. The release owns every node and text, so it must
// outlive any use of the request. On 1 it may be partly filled, and the caller passes it to
// free_os_resources.
int osservice_to_modspec(const rk_oss* services, int count, int kind, int media_mode,
                         rk_modspec_release* release) {
    try {
        release->request.kind = kind;
        release->request.media = nullptr;
        sw_media* last_media = nullptr;
        sw_locale* last_locale = nullptr;
        sw_metacluster* last_cluster = nullptr;
        bool locales_attached = false, clusters_attached = false;
        for (int i = 0; i < count; ++i) {
            const rk_oss& s = services[i];
            const std::string path = medium_of(&s);
            sw_media* media = nullptr;
            // Services on the same medium share one media entry. Two services from "/a" and one
            // from "/b" give two media, the first with two services.
            for (sw_media* m = release->request.media; m; m = m->next)
                if (m->path && path == m->path) media = m;
            if (!media) {
                media = &release->media.emplace_back();
                *media = sw_media{};
                media->mode = media_mode;
                media->path = own(release, path);
                if (last_media)
                    last_media->next = media;
                else
                    release->request.media = media;
                last_media = media;
            }
            sw_service& entry = release->services.emplace_back();
            entry = sw_service{};
            entry.os_name = own(release, s.os_name);
            entry.version = own(release, s.version);
            entry.isa = own(release, s.isa);
            entry.platform = own(release, s.platform);
            // Walks to the end of the medium's chain, so services keep the order of the request.
            sw_service** tail = &media->services;
            while (*tail) tail = &(*tail)->next;
            *tail = &entry;
            chain_names(&release->locales, release, s.locales, s, &last_locale, &media->locales,
                        &locales_attached);
            chain_names(&release->metaclusters, release, s.clusters, s, &last_cluster,
                        &media->metaclusters, &clusters_attached);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

// Ends a request on success and failure alike. Accepts a null release, and then only the mounts
// are dealt with.
int free_os_resources(rk_modspec_release* release, rk_log* log) {
    if (release) {
        // The request is emptied before the stores it points into, so it holds no pointers to
        // cleared entries.
        release->request = sw_mod_spec{};
        release->media.clear();
        release->services.clear();
        release->locales.clear();
        release->metaclusters.clear();
        release->texts.clear();
    }
    // Unmounts everything this process has recorded, not just this request's media. The copy is
    // needed because unmounting erases from the list.
    for (const std::string& point : std::vector<std::string>(recorded_mounts()))
        unmount_remote_media(point, log);
    // Only an empty directory goes; one still holding another add's mount point stays quietly.
    ::rmdir(std::string(RK_MEDIA_MNT_DIR).c_str());
    return 0;
}

// Returns 1 with the target when one of the service's two directories is a link, 0 when neither
// is, and RK_MSG_INTERNAL_ERROR when memory runs out. The first link found ends the search.
int check_symlink(const rk_oss* service, std::string* target) {
    try {
        const std::string product = create_product_name(service->os_name, service->version);
        for (const std::string& path :
             {"/export/" + product, "/export/exec/" + product + "_" +
                                        std::string(rk_text(service->isa).view()) + ".all"}) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
            // A link's size is the length of its target; 256 stands in where the system reports
            // none.
            std::string buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1,
                               '\0');
            const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
            if (n < 0) continue;
            // readlink writes no terminating zero, so the text is cut to the count it returned.
            buffer.resize(static_cast<std::size_t>(n));
            // A relative target is read from the link's own directory, as the system does.
            if (!buffer.empty() && buffer.front() != '/')
                buffer = path.substr(0, path.rfind('/') + 1) + buffer;
            *target = std::move(buffer);
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return RK_MSG_INTERNAL_ERROR;
    }
}

// Makes sure that each linked product directory leads to a real directory before the installation
// writes through it. Only the last component is made, so a missing parent is a failure. A return
// of 1 has been logged here; RK_MSG_INTERNAL_ERROR is left for the caller to log.
int check_symlinks(const rk_oss* services, int count, std::vector<std::string>* made, rk_log* log) {
    for (int i = 0; i < count; ++i) {
        std::string target;
        const int found = check_symlink(&services[i], &target);
        if (found == RK_MSG_INTERNAL_ERROR) return found;
        if (found != 1) continue;
        if (::mkdir(target.c_str(), 0755) == 0) {
            if (made) made->push_back(target);
            continue;
        }
        struct stat st {};
        // stat follows links, so a target that is itself a link to a directory is accepted.
        if (errno == EEXIST && ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        rk_log_fmtf(log, RK_MSG_MKDIR_FAILED, "check_symlinks", target);
        return 1;
    }
    return 0;
}

// Empties the list only; the directories themselves stay on disk.
void cleanup_symlinks(std::vector<std::string>* made) {
    if (made) made->clear();
}

// Expects records that the check steps of oss_add::run have completed. Every way out passes
// through free_os_resources, so the media are unmounted when it returns, unless an unmount failed.
int rkossadd_internal(rk_oss* services, int count, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    rk_modspec_release release;
    if (osservice_to_modspec(services, count, SW_MOD_ADD, SW_MEDIA_MODE_INSTALL, &release) != 0) {
        free_os_resources(&release, log);
        return 1;
    }
    std::vector<std::string> made;
    const int links = check_symlinks(services, count, &made, log);
    cleanup_symlinks(&made);
    if (links != 0) {
        if (links == RK_MSG_INTERNAL_ERROR)
            rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "check_symlinks");
        free_os_resources(&release, log);
        return 1;
    }
    sw_error_info* error = nullptr;
    // Both settings hold for the whole process, so they are put back right after the call, before
    // its result is looked at.
    rk_set_is_upgrade(1);
    rk_set_disklessclient_mode();
    const int rc = rk_execute_service_modification(&release.request, &error);
    rk_unset_disklessclient_mode();
    rk_set_is_upgrade(0);
    // Not earlier, since the library reads the request and the mounted media during the call.
    free_os_resources(&release, log);
    // File serving is turned on only after a successful installation. If that fails the result is
    // 1, although the services are installed.
    if (rc == 0) return enable_nfs_file_serving(log) == 0 ? 0 : 1;
    // An error of kind 5 is not passed on to the log, but the result is still 1.
    if (error && error->kind != 5) rk_swmgmt_errors("rkossadd_internal", error, log);
    return 1;
}

int rkossadd(rk_oss* services, int count, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    // Refused here because with a count of zero the per-service steps would run no rounds, and the
    // install step would still be called with nothing to install.
    if (!services || count <= 0) {
        rk_log_fmtf(log, RK_MSG_NO_OS_SERVICE, "rkossadd");
        return 1;
    }
    return oss_add::run(services, count, context);
}

}  // namespace rkoss
