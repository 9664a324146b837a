#include <fcntl.h>
#include <rkoss/client.h>
#include <rkoss/client_root.h>
#include <rkoss/clone_area.h>
#include <rkoss/command_runner.h>
#include <rkoss/message_codes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "client/quiet_command.h"
#include "platform/command_line.h"

namespace rkoss {

namespace {

constexpr const char* kCaller = "create_clone_area";
constexpr const char* kCopyPhase = "clone area copy";

constexpr const char* kPkgaddFormat = "/usr/sbin/pkgadd -S -n -R %s -a %s -d %s all";
// The clone's package database is mounted over the server's for installf, which knows no
// other root for this record.
constexpr const char* kDatabaseMountFormat = "mount -f lofs %s/var/sadm/install /var/sadm/install";
constexpr const char* kRecordUsr = "installf KELWcsr /usr d 0775 root sys";
constexpr const char* kDatabaseUnmount = "umount /var/sadm/install";
constexpr const char* kCopyNewFormat = "set -f ; /bin/cp /export/%s_%s%s %s%s >> /dev/null 2>&1";
constexpr const char* kCopyOldFormat = "/bin/cp /export/%s_%s%s %s%s";

constexpr std::string_view kAdminLines =
    "mail=\n"
    "instance=unique\n"
    "partial=nocheck\n"
    "runlevel=nocheck\n"
    "idepend=nocheck\n"
    "rdepend=nocheck\n"
    "space=quit\n"
    "setuid=nocheck\n"
    "conflict=nocheck\n"
    "action=nocheck\n"
    "basedir=/\n";

// The build state: one clone area is built at a time in a process.
struct build_state {
    std::string admin_file;
    bool admin_exists = false;
    // Set once a source has gone in; from then on cleanup leaves the directories alone.
    bool installed = false;
};
build_state state;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// write may take only part of the text: after 10 of 30 bytes the loop goes on with the other 20. A
// call interrupted by a signal is repeated.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Removes the administration file when the build ends, whichever way it ends.
struct admin_file_guard {
    ~admin_file_guard() {
        if (state.admin_exists) ::unlink(state.admin_file.c_str());
        state.admin_exists = false;
    }
};

std::string service_area(const rk_oss_client& r) {
    return std::string(RK_EXPORT_DIR) + "/" + create_product_name(r.oss.os_name, r.oss.version);
}

// Copies one release file, the newer location when the service has it, else the older one.
int copy_release_file(const rk_oss_client& r, const char* newer, const char* older, rk_log* log) {
    // The service's area decides, not the clone. The chosen path is then used on both sides of the
    // copy, below the service and below the root.
    const bool has_newer = exists(service_area(r) + newer);
    const char* where = has_newer ? newer : older;
    return run_quiet_command(
        command_line(has_newer ? kCopyNewFormat : kCopyOldFormat, *r.oss.os_name, *r.oss.version,
                     shell_syntax{where}, *r.root, shell_syntax{where}),
        kCaller, log);
}

// The installed metacluster: the line appended to the newer file, or the file copied. A copy
// that fails is logged; a line that cannot be appended is not.
int write_cluster_file(const rk_oss_client& r, rk_log* log, bool* logged) {
    std::optional<std::string> metacluster;
    if (r.oss.clusters && !r.oss.clusters->empty()) metacluster = r.oss.clusters->front();
    if (!exists(service_area(r) + RK_CLUSTER_NEW) || !metacluster || metacluster->empty()) {
        *logged = true;
        return copy_release_file(r, RK_CLUSTER_NEW, RK_CLUSTER_OLD, log);
    }
    const std::string path = *r.root + RK_CLUSTER_NEW;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    const bool written = write_all(fd, "CLUSTER=" + *metacluster + "\n");
    const bool closed = ::close(fd) == 0;
    return written && closed ? 0 : 1;
}

// Checks every value that reaches a command line or a file before anything is made.
int refuse_values(const rk_oss_client& r, const sw_pkg_source* sources, rk_log* log) {
    if (!r.root || r.root->empty() || !r.oss.os_name || !r.oss.version) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kCaller);
        return 1;
    }
    // The area is made, chowned and filled as the install tool's root: only a directory below
    // the clone areas' base may be one ("/" would have the service installed over the server).
    const std::string base = std::string(RK_DEFAULT_CLIENT_ROOT) + "/clone/";
    if (!r.root->starts_with(base) ||
        r.root->find_first_not_of('/', base.size()) == std::string::npos ||
        rk_path_has_dot_component(*r.root)) {
        rk_log_fmtf(log, RK_MSG_ROOT_PATH_INVALID, kCaller, *r.root);
        return 1;
    }
    if (refuse_shell_value(*r.root, "root", kCaller, log) ||
        refuse_shell_value(*r.oss.os_name, "os_name", kCaller, log) ||
        refuse_shell_value(*r.oss.version, "version", kCaller, log))
        return 1;
    if (r.oss.clusters && !r.oss.clusters->empty() && !r.oss.clusters->front().empty() &&
        refuse_shell_value(r.oss.clusters->front(), "metacluster", kCaller, log))
        return 1;
    for (const sw_pkg_source* p = sources; p; p = p->next)
        if (refuse_shell_value(p->directory, "package source", kCaller, log)) return 1;
    return 0;
}

// logged tells, for a failure, whether its reason was logged.
int fill_clone_area(const rk_oss_client& r, const sw_pkg_source* sources, rk_log* log,
                    bool* logged, const std::function<void(const rk_progress&)>& progress) {
    *logged = true;
    if (refuse_values(r, sources, log)) return 1;
    const std::string& area = *r.root;
    const bool old_release = r.oss.version->starts_with("4.");
    admin_file_guard admin_removal;
    if (const int status = setup_environment(area)) {
        *logged = false;
        return status;
    }

    state.installed = false;
    for (const sw_pkg_source* p = sources; p; p = p->next) {
        const int status =
            old_release ? run_tree_copy(p->directory, area, kCaller, log, progress, kCopyPhase)
                        : run_quiet_command(
                              command_line(kPkgaddFormat, area, state.admin_file, p->directory),
                              kCaller, log);
        if (status != 0) {
            cleanup(area);
            return status;
        }
        state.installed = true;
    }
    if (old_release) return 0;

    if (do_systemcmd(command_line(kDatabaseMountFormat, area), kCaller, log) == 0) {
        do_systemcmd(kRecordUsr, kCaller, log);
        if (const int status = do_systemcmd(kDatabaseUnmount, kCaller, log, nullptr, logged))
            return status;
    }

    if (const int status = copy_release_file(r, RK_CLUSTERTOC_NEW, RK_CLUSTERTOC_OLD, log)) {
        cleanup(area);
        return status;
    }
    if (const int status = write_cluster_file(r, log, logged)) {
        cleanup(area);
        return status;
    }
    if (const int status = copy_release_file(r, RK_INST_RELEASE_NEW, RK_INST_RELEASE_OLD, log)) {
        cleanup(area);
        return status;
    }
    return 0;
}

}  // namespace

// Returns 0, an errno value when a directory fails, or -1 when the administration file does. The
// state is reset first, so that a name or flag left from an earlier build can't steer the cleanup
// of this one.
int setup_environment(rk_text clone_area) {
    state = build_state{};
    std::size_t made = 0;
    for (const char* directory : RK_CLONE_DIRECTORIES) {
        const int error = mkdir_chown(clone_area, directory, RK_CLONE_DIRECTORY_MODE,
                                      RK_CLONE_DIRECTORY_OWNER, RK_CLONE_DIRECTORY_GROUP);
        if (error != 0) {
            // Undone from last to first, so a directory listed after its parent goes before it.
            while (made > 0) {
                std::string path(clone_area.view());
                path += RK_CLONE_DIRECTORIES[--made];
                ::rmdir(path.c_str());
            }
            return error;
        }
        ++made;
    }
    // mkstemp writes the real name into its argument, so it gets a copy of the template that it
    // may change.
    std::string name(RK_CLONE_ADMIN_TEMPLATE);
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        cleanup(clone_area);
        return -1;
    }
    // Noted before the write, so that cleanup finds the file when the write or the close fails.
    state.admin_file = name;
    state.admin_exists = true;
    const bool written = write_all(fd, kAdminLines);
    if (::close(fd) != 0 || !written) {
        cleanup(clone_area);
        return -1;
    }
    return 0;
}

void cleanup(rk_text clone_area) {
    if (state.admin_exists) {
        ::unlink(state.admin_file.c_str());
        state.admin_exists = false;
    }
    if (state.installed) return;
    // rmdir takes only empty directories, so one that already holds files stays.
    for (auto d = std::rbegin(RK_CLONE_DIRECTORIES); d != std::rend(RK_CLONE_DIRECTORIES); ++d) {
        std::string path(clone_area.view());
        path += *d;
        ::rmdir(path.c_str());
    }
}

int create_clone_area(const rk_oss_client* client, const sw_pkg_source* sources, rk_log* log,
                      bool* logged) {
    return create_clone_area(client, sources, log, logged, {});
}

int create_clone_area(const rk_oss_client* client, const sw_pkg_source* sources, rk_log* log,
                      bool* logged, const std::function<void(const rk_progress&)>& progress) {
    bool explained = false;
    if (logged) *logged = false;
    if (!client) return 1;
    try {
        const int status = fill_clone_area(*client, sources, log, &explained, progress);
        if (logged) *logged = status != 0 && explained;
        return status;
    } catch (const std::bad_alloc&) {
        if (logged) *logged = true;
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kCaller);
        cleanup(client->root);
        return 1;
    }
}

}  // namespace rkoss
