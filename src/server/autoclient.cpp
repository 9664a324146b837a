// Server-side support of autoclients: the autoclient package and install tool in the OS
// service, cached mounts in a client root's mount table, the disk profile and install scripts.
#include <fcntl.h>
#include <rkoss/autoclient.h>
#include <rkoss/client.h>
#include <rkoss/client_root_files.h>
#include <rkoss/command_runner.h>
#include <rkoss/host_mount.h>
#include <rkoss/message_codes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/command_line.h"
#include "platform/table_rewrite.h"
#include "server/command_status.h"

namespace rkoss {

namespace {

using systables::fd_holder;

constexpr const char* kInstalledFormat =
    "grep ARCH=%s /export/Tembrel_%s/var/sadm/pkg/%s*/pkginfo > /dev/null 2>&1";
constexpr const char* kPkgaddFormat =
    "/usr/sbin/pkgadd -S -R /export/Tembrel_%s -a %s -d %s %s < /dev/null >> %s 2>&1";
constexpr const char* kToolPresentFormat = "/usr/bin/ls %s/cosinstall >/dev/null 2>&1";
constexpr const char* kToolCopyFormat = "/usr/bin/cp -p %s/%s/cosinstall %s";
constexpr const char* kInstallDirFormat = "/export/exec/Tembrel_%s_%s.all/usr/sbin/install.d";
// The filter's complaints come back through the pipe; the new table goes to the file.
constexpr const char* kFilterFormat = "awk -f %s %s 2>&1 > %s";
constexpr const char* kMoveFormat = "mv %s %s";
constexpr const char* kMkdirFormat = "/usr/bin/mkdir %s%s 2>&1";
constexpr const char* kScriptCopyFormat = "set -f ; cp %s%s %s/.autoinstall/%s 2>&1";

// The base directory of the autoclient package: "/usr_<architecture>.all" below the service.
constexpr const char* kBaseDirPrefix = "/usr_";
constexpr const char* kAdminTemplate = "/tmp/pkgadmin.XXXXXX";
constexpr const char* kInstallLogTemplate = "/tmp/pkgadd.XXXXXX";
constexpr const char* kFilterTemplate = "/tmp/awk.XXXXXX";
constexpr const char* kTableTemplate = "/tmp/vfstab.XXXXXX";

constexpr const char* kAdminText =
    "mail=\ninstance=unique\npartial=nocheck\nrunlevel=nocheck\nidepend=nocheck\n"
    "rdepend=nocheck\nspace=quit\nsetuid=nocheck\nconflict=nocheck\naction=nocheck\n"
    "basedir=%s\n";

// Each "%s" stands for RK_AC_CACHE_OPTION.
constexpr const char* kEnableProgram =
    "{\t    if(substr($0,1,1) != \"#\" ) { \t\tif (index($0, \"%s\") == 0) { \t\t    if ($3 == "
    "\"/\" || $3 == \"/usr\") { \t\t\tprint $0 \",%s\" \t\t    } else { \t\t\tif ($3 == "
    "\"/usr/glarn\") { \t\t\t    print $0 \",%s\" \t\t\t} else { \t\t\t    print $0 \t\t\t} "
    "\t\t    } \t\t} else print $0 \t    } else print $0 \t    }";
constexpr const char* kDisableProgram =
    "{\t    if(substr($0,1,1) != \"#\" ) { \t\tif(i = index($0,\",%s\")) { \t\t    print "
    "substr($0,1,i-1) \t\t} else { \t\t    if(i = index($0,\",%s\")) { \t\t\tprint "
    "substr($0,1,i-1) \t\t    } else print $0 \t\t} \t    } else print $0 \t    }";

std::string error_text(int error) {
    return std::generic_category().message(error);
}

// 1 (with 11202 logged) when the value cannot stand on a command line, or is empty.
int refuse(rk_text value, const char* name, rk_text caller, rk_log* log) {
    if (value.view().empty()) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, value, name);
        return 1;
    }
    return refuse_shell_value(value, name, caller, log);
}

// A client root: a value as above that also passes the rule for a client root, so that no edit,
// copy or removal below it reaches the server's own files ("/" would make its /etc/vfstab the
// client's table).
int refuse_root(rk_text root, rk_text caller, rk_log* log) {
    if (refuse(root, "root", caller, log)) return 1;
    if (rk_is_acceptable_clnt_root(root) == 1) return 0;
    rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, root, "root");
    return 1;
}

// The same for a plain file name: no "/" either.
int refuse_name(rk_text value, const char* name, rk_text caller, rk_log* log) {
    if (refuse(value, name, caller, log)) return 1;
    if (value.view().find('/') == std::string_view::npos) return 0;
    rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, value, name);
    return 1;
}

// An architecture or version names one directory (/util/<architecture>,
// /export/Tembrel_<version>): a plain name that is neither "." nor "..", so that the package
// tool's root and source never leave the directories they are made in.
int refuse_part(rk_text value, const char* name, rk_text caller, rk_log* log) {
    if (refuse_name(value, name, caller, log)) return 1;
    if (value.view() != "." && value.view() != "..") return 0;
    rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, value, name);
    return 1;
}

// A new empty file from the template: its path, or null with errno set.
std::optional<std::string> unique_file(const char* pattern, fd_holder* fd) {
    std::string path = pattern;
    fd->reset(::mkstemp(path.data()));
    if (!*fd) return std::nullopt;
    return path;
}

// Writes all of the text: false with errno set when it cannot.
bool write_text(int fd, std::string_view text) {
    const int error = systables::write_all(fd, {text});
    if (error != 0) errno = error;
    return error == 0;
}

std::string fill(std::string_view text, std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
            out.append(value);
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The reason a command failed: its first output line, or its exit status.
std::string failure_reason(const std::string& output, int status) {
    const std::string first = output.substr(0, output.find('\n'));
    if (!first.empty()) return first;
    return "exit status " + std::to_string(status);
}

// Runs the awk program over the root's mount table and puts the result in its place.
int filter_mount_table(rk_text root, const char* program_text, const char* caller, rk_log* log) {
    if (refuse_root(root, caller, log)) return 1;
    // The client may write its root: its directories are looked up as the client sees them, so
    // a link it made of its /etc leads to a directory inside the root, never the server's /etc.
    std::string etc;
    if (resolve_in_client_root(root, "etc", &etc, RK_ROOT_DIRECTORY) != 0) {
        rk_log_fmtf(log, RK_MSG_FILE_ACCESS_FAILED, caller, std::string(root.view()) + "/etc");
        return 1;
    }
    const std::string table = etc + "/vfstab";
    // A link at the table itself would have a file of the server read into the client's table.
    struct stat link_st {};
    if (::lstat(table.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
        rk_log_fmtf(log, RK_MSG_FILE_ACCESS_FAILED, caller, table + ": a symbolic link");
        return 1;
    }
    fd_holder program_fd;
    const std::optional<std::string> program = unique_file(kFilterTemplate, &program_fd);
    if (!program) {
        rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, caller, "fopen", error_text(errno));
        return 1;
    }
    struct remover {
        std::string path;
        ~remover() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } program_file{*program}, table_file{};
    if (!write_text(program_fd.get(), fill(program_text, RK_AC_CACHE_OPTION)) ||
        program_fd.close() != 0) {
        rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, caller, "fprintf", error_text(errno));
        return 1;
    }
    fd_holder table_fd;
    const std::optional<std::string> new_table = unique_file(kTableTemplate, &table_fd);
    if (!new_table) {
        rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, caller, "fopen", error_text(errno));
        return 1;
    }
    table_file.path = *new_table;
    // The new table keeps the old one's mode and owner when it takes its place.
    struct stat old {};
    if (::stat(table.c_str(), &old) == 0) {
        if (::fchmod(table_fd.get(), old.st_mode & 07777) != 0 ||
            ::fchown(table_fd.get(), old.st_uid, old.st_gid) != 0) {
            rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, caller, "fchmod", error_text(errno));
            return 1;
        }
    }
    table_fd.reset();

    std::string output;
    int status = run_for_status(command_line(kFilterFormat, *program, table, *new_table), &output);
    if (status != 0) {
        rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, caller, "awk",
                    status < 0 ? error_text(errno) : failure_reason(output, status));
        return 1;
    }
    status = run_for_status(command_line(kMoveFormat, *new_table, table), &output);
    if (status != 0) {
        rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, caller, "mv",
                    status < 0 ? error_text(errno) : failure_reason(output, status));
        return 1;
    }
    table_file.path.clear();
    return 0;
}

// The client's autoinstall directory, made when missing. The client may write its root: a link
// in its place would lead the copies into the server's own directories, so only a directory
// counts. 0, or 1 after 11208.
int autoinstall_dir(rk_text root, const char* caller, std::string* dir, rk_log* log) {
    *dir = std::string(root.view()) + RK_AC_AUTOINSTALL_DIR;
    struct stat st {};
    if (::lstat(dir->c_str(), &st) != 0) {
        std::string ignored;
        run_for_status(command_line(kMkdirFormat, root, RK_AC_AUTOINSTALL_DIR), &ignored);
    }
    if (::lstat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    rk_log_fmtf(log, RK_MSG_FILE_ACCESS_FAILED, caller, *dir);
    return 1;
}

// The cache directory below the root, looked up as the client sees its directories; the name
// itself is not followed. Null when a directory on the way cannot be looked up.
std::optional<std::string> cache_dir(rk_text root) {
    std::string cache;
    if (resolve_in_client_root(root, RK_AC_CACHE_DIR, &cache, RK_ROOT_ENTRY) != 0)
        return std::nullopt;
    return cache;
}

// A link at a copy's target would have the copy written through it, wherever it leads; it goes
// before the copy (a file there is replaced by the copy anyway).
void drop_link(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
}

}  // namespace

std::optional<std::string> make_admin_file(rk_text base_directory) {
    try {
        fd_holder fd;
        std::optional<std::string> path = unique_file(kAdminTemplate, &fd);
        if (!path) return std::nullopt;
        if (!write_text(fd.get(), fill(kAdminText, base_directory.view())) || fd.close() != 0) {
            const int error = errno;
            ::unlink(path->c_str());
            errno = error;
            return std::nullopt;
        }
        return path;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return std::nullopt;
    }
}

void do_pkgadd_failure(rk_text caller, rk_text directory, int exit_status, rk_text install_log,
                       rk_log* log) {
    try {
        const std::string path(install_log.view());
        fd_holder fd(path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            rk_log_fmtf(log, RK_MSG_AC_PKGADD_LOG_UNREADABLE, caller, directory, exit_status);
            return;
        }
        std::string text(RK_AC_PKGADD_LOG_MAX, '\0');
        std::size_t have = 0;
        while (have < text.size()) {
            const ssize_t n = ::read(fd.get(), text.data() + have, text.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        text.resize(have);
        if (have == RK_AC_PKGADD_LOG_MAX) text.append(".....");
        rk_log_fmtf(log, RK_MSG_AC_PKGADD_FAILED, caller, directory, text);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, caller);
    }
}

int do_ac_pkgadd(rk_text caller, rk_text architecture, rk_text version, rk_text directory,
                 rk_text package, rk_log* log) {
    try {
        if (refuse_part(architecture, "architecture", caller, log) ||
            refuse_part(version, "version", caller, log) ||
            refuse(directory, "directory", caller, log) ||
            refuse_name(package, "package", caller, log))
            return 1;
        // Installed already: an instance's record names the architecture.
        if (run_for_status(command_line(kInstalledFormat, architecture, version, package)) == 0)
            return 0;
        const std::string package_dir =
            std::string(directory.view()) + "/" + std::string(package.view());
        struct stat st {};
        if (::stat(package_dir.c_str(), &st) != 0) {
            rk_log_fmtf(log, RK_MSG_PACKAGE_DIR_MISSING, caller, package_dir);
            return 1;
        }
        fd_holder log_fd;
        const std::optional<std::string> install_log = unique_file(kInstallLogTemplate, &log_fd);
        if (!install_log) {
            rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, caller, "mkstemp", error_text(errno));
            return 1;
        }
        log_fd.reset();
        std::string base(kBaseDirPrefix);
        base.append(architecture.view()).append(".all");
        const std::optional<std::string> admin = make_admin_file(base);
        if (!admin) {
            // Without it the package tool would ask, or use the server's own defaults.
            rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, caller, "make_admin_file",
                        error_text(errno));
            ::unlink(install_log->c_str());
            return 1;
        }
        int status = run_for_status(
            command_line(kPkgaddFormat, version, *admin, directory, package, *install_log));
        if (status != 0) {
            if (status < 0) status = 1;
            do_pkgadd_failure(caller, directory, status, *install_log, log);
        }
        ::unlink(admin->c_str());
        ::unlink(install_log->c_str());
        return status;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, caller);
        return 1;
    }
}

int setup_autoclient_service(rk_text caller, rk_text architecture, rk_text version, rk_log* log) {
    try {
        if (refuse_part(architecture, "architecture", caller, log) ||
            refuse_part(version, "version", caller, log))
            return 1;
        const std::string util =
            std::string(RK_AC_UTIL_DIR) + "/" + std::string(architecture.view());
        if (do_ac_pkgadd(caller, architecture, version, util, RK_AC_PACKAGE, log) != 0) return 1;
        const std::optional<std::string> install_dir =
            command_line(kInstallDirFormat, version, architecture);
        if (!install_dir) return 1;
        if (run_for_status(command_line(kToolPresentFormat, *install_dir)) == 0) return 0;
        const std::optional<std::string> copy =
            command_line(kToolCopyFormat, RK_AC_UTIL_DIR, architecture, *install_dir);
        if (!copy) return 1;
        return do_systemcmd(*copy, caller, log) == 0 ? 0 : 1;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, caller);
        return 1;
    }
}

int enable_chart(rk_text root, rk_log* log) {
    static constexpr const char* caller = "enable_chart";
    try {
        if (filter_mount_table(root, kEnableProgram, caller, log)) return 1;
        const std::optional<std::string> found = cache_dir(root);
        const std::string cache = found ? *found : std::string(root.view()) + RK_AC_CACHE_DIR;
        if (!found) {
            rk_log_fmtf(log, RK_MSG_MKDIR_FAILED, caller, cache);
            return 1;
        }
        if (::mkdir(cache.c_str(), 0775) == 0) {
            // The mode asked for, whatever the process's file creation mask.
            ::chmod(cache.c_str(), 0775);
        } else if (errno != EEXIST) {
            rk_log_fmtf(log, RK_MSG_MKDIR_FAILED, caller, cache);
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, caller);
        return 1;
    }
}

int disable_chart(rk_text root, rk_log* log) {
    static constexpr const char* caller = "disable_chart";
    try {
        if (filter_mount_table(root, kDisableProgram, caller, log)) return 1;
        // A cache directory that is gone already, or still holds a cache, is no failure.
        if (const std::optional<std::string> cache = cache_dir(root)) ::rmdir(cache->c_str());
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, caller);
        return 1;
    }
}

int set_ac_disk_config(rk_text, rk_text root, rk_text directory, rk_text profile, rk_log* log) {
    static constexpr const char* caller = "set_ac_disk_config";
    try {
        if (refuse_root(root, caller, log) || refuse(directory, "directory", caller, log) ||
            refuse_name(profile, "profile", caller, log))
            return 1;
        std::string dir;
        if (autoinstall_dir(root, caller, &dir, log)) return 1;
        std::string source(1, '/');
        source.append(directory.view()).append("/").append(profile.view());
        const std::string target = dir + "/" + std::string(profile.view());
        drop_link(target);
        if (copyfile(target, source) != 0) {
            rk_log_fmtf(log, RK_MSG_FILE_ACCESS_FAILED, caller, source);
            return 1;
        }
        // A profile named "profile" is the file the link would stand for: it stays.
        if (profile.view() == "profile") return 0;
        const std::string link = dir + "/profile";
        ::unlink(link.c_str());
        if (mklink(profile, link) != 0) {
            rk_log_fmtf(log, RK_MSG_FILE_ACCESS_FAILED, caller, link);
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, caller);
        return 1;
    }
}

int setup_ac_install_scripts(rk_text, rk_text root, rk_text preinstall, rk_text postinstall,
                             rk_log* log) {
    static constexpr const char* caller = "setup_ac_install_scripts";
    try {
        const struct {
            rk_text name;
            const char* argument;
        } scripts[] = {{preinstall, "preinstall"}, {postinstall, "postinstall"}};
        bool wanted = false;
        for (const auto& s : scripts) {
            if (s.name.view().empty()) continue;
            wanted = true;
            if (refuse_name(s.name, s.argument, caller, log)) return 1;
        }
        if (!wanted) return 0;
        if (refuse_root(root, caller, log)) return 1;
        std::string dir;
        if (autoinstall_dir(root, caller, &dir, log)) return 1;
        for (const auto& s : scripts) {
            if (s.name.view().empty()) continue;
            drop_link(dir + "/" + s.argument);
            std::string output;
            if (run_for_status(
                    command_line(kScriptCopyFormat, RK_AC_SCRIPTS_DIR, s.name, root, s.argument),
                    &output) != 0) {
                rk_log_fmtf(log, RK_MSG_AC_SCRIPT_COPY_FAILED, caller, s.name);
                return 1;
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, caller);
        return 1;
    }
}

}  // namespace rkoss
