/*
 * Takes a service, named by product name, version and ISA, off a server: ends its shares, deletes
 * its trees, links and boot programs, removes its packages and patches, and edits the table files
 * that describe it. Names are checked before they go into a path, because nearly every deletion is
 * a command line that do_system hands to a shell. Table edits run a filter and replace the file
 * only when the filter succeeded. The package walk and the patch removal share g_patch_list, so
 * the walk has to finish before actually_remove_patches runs. Most functions return nothing and
 * log a refused value instead.
 */
#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <rkoss/client.h>
#include <rkoss/client_root.h>
#include <rkoss/install_library.h>
#include <rkoss/service_removal.h>
#include <rkoss/sharing.h>
#include <rkoss/table_engine.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <new>
#include <string_view>

#include "platform/command_line.h"
#include "platform/table_rewrite.h"

namespace rkoss {

namespace {

// One entry for each patch directory, kept unique by set_patch_state, which looks for the
// directory before it appends. The entries stay from one call to the next until free_patch_list
// clears them.
std::vector<rk_patch_ent> g_patch_list;

// This strerror_r returns a pointer that may lead to a fixed text instead of the buffer, so the
// string is made from the return value and not from the buffer.
std::string error_text(int error) {
    char buffer[256];
    return std::string(::strerror_r(error, buffer, sizeof buffer));
}

// Follows links: a link to a directory counts as a directory, and a path that cannot be examined
// does not.
bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses lstat so that a link counts as present even when its target is gone.
bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool plain_name(rk_text name) {
    return rk_is_plain_name(name) == 1;
}

// The text as a basic regular expression that matches only itself.
std::string literal_bre(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // Escapes the characters that are special in a basic expression: "5.1" becomes "5\.1",
        // which no longer matches "5x1".
        if (std::strchr(".[]*^$\\", c)) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A pattern or program of this library in single quotes, for one word of a command line.
std::optional<std::string> single_quoted(std::string_view text) {
    // A single quote would end the quoted word early, and a newline or a null byte cannot stand in
    // a one-line command. The length 3 is given because the null byte would otherwise end the set
    // itself.
    if (text.find_first_of(std::string_view("'\n\0", 3)) != std::string_view::npos)
        return std::nullopt;
    std::string out = "'";
    out.append(text).append("'");
    return out;
}

// Logs the step with its code and runs the command (output discarded).
template <typename... Args>
void run_step(rk_log* log, int code, rk_text caller, rk_text shown, std::string_view format,
              const Args&... values) {
    // The step is logged before the command line is built, so a refusal appears in the log after
    // the step it stopped. The command's exit status is not looked at.
    rk_log_fmtf(log, code, caller, shown);
    const std::optional<std::string> line = command_line(format, values...);
    if (!line) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, shown, "path");
        return;
    }
    do_system(*line);
}

// Whether every line of the file matches the basic regular expression (an empty file too):
// then "grep -v" of it rightly selects nothing. False when the file cannot be read.
bool every_line_matches(const std::string& file, const std::string& bre) {
    // Without REG_EXTENDED the pattern is read as a basic expression, the same syntax that grep
    // uses by default, so both judge a line alike.
    regex_t pattern;
    if (::regcomp(&pattern, bre.c_str(), REG_NOSUB) != 0) return false;
    // The holder is made only after regcomp succeeded, because regfree may be given only a
    // compiled pattern.
    std::unique_ptr<regex_t, void (*)(regex_t*)> hold(&pattern, ::regfree);
    std::ifstream in(file);
    if (!in) return false;
    for (std::string line; std::getline(in, line);)
        if (::regexec(&pattern, line.c_str(), 0, nullptr, 0) != 0) return false;
    // getline stops at the end of the file and on a read error alike; bad() tells them apart, so a
    // file read only in part is not reported as matching.
    return !in.bad();
}

// Rewrites a table file with what a filter command that reads it prints. The filter runs under
// the table's lock, and only a filter that ran to its end and succeeded replaces the file: a
// failing one would otherwise leave the table empty. "grep -v" of dropped_lines (non-null) that
// selects no line (status 1, no output) has succeeded only when every line of the table does
// match it; any other status 1 is a failure. 0 rewritten or no file, 1 left as it was.
int rewrite_through_filter(const std::string& file, const std::string& filter, rk_text key,
                           rk_text caller, rk_log* log,
                           const std::string* dropped_lines = nullptr) {
    if (!present(file)) return 0;
    systables::rewrite copy;
    systables::lock_holder lock;
    int err = copy.prepare(file, systables::copy_naming::under_lock);
    // err keeps the first failure: the lock is taken only after prepare succeeded, and the copy is
    // opened only once the lock is held.
    if (err == 0) err = lock.take(file, DB_LOCK_WRITE);
    if (err == 0) err = copy.open_copy();
    if (err != 0) {
        report_db_error(err, caller, key, file, log);
        return 1;
    }
    std::string output;
    // The filter's complaints must not become lines of the table.
    const int status = command_exit_status(run_command_line(filter + " 2>/dev/null", &output));
    if (!(status == 0 || (status == 1 && output.empty() && dropped_lines &&
                          every_line_matches(file, *dropped_lines)))) {
        // errno is used only for -1. In that case the condition above ended before
        // every_line_matches was called, so its file reading cannot have changed the value.
        const std::string reason =
            status == -1 ? error_text(errno) : filter + ": exit status " + std::to_string(status);
        rk_log_fmtf(log, RK_MSG_TABLE_UPDATE_FAILED, caller, key, file, reason);
        return 1;
    }
    // The output goes to the copy first, and publish runs only after all of it was written; a
    // failed write therefore never reaches publish.
    err = systables::write_all(copy.fd(), {output});
    if (err == 0) err = copy.publish();
    if (err != 0) {
        report_db_error(err, caller, key, file, log);
        return 1;
    }
    return 0;
}

// Removes every line of the share table that names the path.
void remove_share_lines(const std::string& path, rk_log* log) {
    // grep takes its argument as a pattern, so the dots in the path must be escaped or they would
    // match any character. The unquoted form is kept as well, because the check for an emptied
    // table compiles it directly.
    const std::string bre = literal_bre(path);
    const std::optional<std::string> pattern = single_quoted(bre);
    const std::optional<std::string> filter =
        pattern ? command_line("/usr/bin/grep -v %s %s", shell_syntax{*pattern}, RK_DFSTAB)
                : std::nullopt;
    if (!filter) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, "unshare_dirs", path, "path");
        return;
    }
    // Passing the expression lets the table become empty: if each line names this path, grep
    // prints nothing and exits with 1, which would count as a failure without it.
    rewrite_through_filter(RK_DFSTAB, *filter, path, "unshare_dirs", log, &bre);
}

// Whether the path is shared now (the server's share table) or at boot (a dfstab line), as a
// whole word.
bool is_shared(const std::string& path) {
    for (const char* table : {RK_SHARETAB, RK_DFSTAB}) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(table, "r"), std::fclose);
        // A table that cannot be opened is skipped, so the answer then rests on the other one.
        if (!f) continue;
        char line[4096];
        while (std::fgets(line, sizeof line, f.get())) {
            const std::string_view text(line);
            // A hit that is only part of a word does not end the search. For "/a/usr" in the line
            // "/a/usr/x /a/usr", the first hit is followed by "/" and fails, the search resumes
            // one character further on, and the second hit ends the text and counts.
            for (std::size_t at = text.find(path); at != std::string_view::npos;
                 at = text.find(path, at + 1)) {
                const bool starts = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t';
                const std::size_t end = at + path.size();
                const bool ends = end == text.size() || text[end] == ' ' || text[end] == '\t' ||
                                  text[end] == '\n';
                if (starts && ends) return true;
            }
        }
    }
    return false;
}

// Ends the share now and then drops its line from the boot table, so that it does not come back at
// the next start. The line goes whatever the unshare command returned, which also covers a path
// that was listed but not shared at the moment.
void unshare_one(const std::string& path, rk_log* log) {
    rk_log_fmtf(log, RK_MSG_UNSHARING_SERVICE_DIR, "unshare_dirs", path);
    if (const std::optional<std::string> line = command_line("%s %s", RK_UNSHARE_CMD, path))
        do_system(*line);
    rk_log_fmtf(log, RK_MSG_SERVICE_DIR_UNSHARED, "unshare_dirs", path);
    remove_share_lines(path, log);
}

// The names in a directory; none when it cannot be read to its end.
std::optional<std::vector<std::string>> directory_names(const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells which. It is
    // cleared before each call because the work in the loop body may set it.
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0) return std::nullopt;
    return names;
}

// The kvm trees of the service: entries of /export/exec/kvm named "N_V_I.<platform>".
std::vector<std::string> kvm_entries(const std::string& prefix) {
    std::vector<std::string> out;
    // An unreadable directory counts as one without entries. A name must be longer than the
    // prefix, so an entry that is the bare prefix with no platform after it is left out.
    for (const std::string& name : directory_names(RK_KVM_DIR).value_or(std::vector<std::string>{}))
        if (name.size() > prefix.size() && name.starts_with(prefix) && plain_name(name))
            out.push_back(name);
    return out;
}

// Accepts the ISA alone or followed by a dot and a platform. For the ISA "sparc", "sparc" and
// "sparc.sun4c" match, while "sparcv9" does not, because its character at index 5 is "v" and not a
// dot. A null architecture matches nothing.
bool isa_matches(const char* architecture, std::string_view isa) {
    if (!architecture) return false;
    const std::string_view a = architecture;
    return a == isa || (a.size() > isa.size() && a.starts_with(isa) && a[isa.size()] == '.');
}

// A directory holding nothing but the given names (a readable one only).
bool holds_only(const std::string& path, std::initializer_list<std::string_view> allowed) {
    // The allowed names need not be there: an empty directory passes too. One that is missing or
    // unreadable fails, so the caller leaves it alone.
    const std::optional<std::vector<std::string>> names = directory_names(path);
    if (!names) return false;
    return std::all_of(names->begin(), names->end(), [&](const std::string& n) {
        return std::find(allowed.begin(), allowed.end(), n) != allowed.end();
    });
}

std::string product_of(rk_text os_name, rk_text version) {
    return create_product_name(os_name, version);
}

// The result serves both as the key of a patch in g_patch_list and as the path that
// actually_remove_patches deletes, so a change here affects both.
std::string patch_directory(rk_text product, rk_text patch_id) {
    return std::string(RK_EXPORT_DIR) + "/" + std::string(product.view()) + "/var/sadm/patch/" +
           std::string(patch_id.view());
}

std::vector<rk_patch_ent>::iterator find_patch(const std::string& directory) {
    return std::find_if(g_patch_list.begin(), g_patch_list.end(),
                        [&](const rk_patch_ent& e) { return e.directory == directory; });
}

// keep_existing decides which of two reports wins: with true the first state stands, with false
// the new state replaces it. A product or patch name that is not plain is dropped without a
// message, since it would become part of a path that is deleted later.
void set_patch_state(rk_text product, rk_text patch_id, int state, bool keep_existing) {
    if (!plain_name(product) || !plain_name(patch_id)) return;
    const std::string directory = patch_directory(product, patch_id);
    auto it = find_patch(directory);
    if (it == g_patch_list.end())
        g_patch_list.push_back({directory, state});
    else if (!keep_existing)
        it->state = state;
}

}  // namespace

// A plain name can stand as one component of a path: "/" would add levels, "." and ".." would lead
// to the directory itself or its parent, and an empty name would leave the parent as the target.
// It must also be acceptable as a value in a shell command.
int rk_is_plain_name(rk_text name) {
    const std::string_view n = name.view();
    return !n.empty() && n.find('/') == std::string_view::npos && n != "." && n != ".." &&
                   shell_value_ok(name)
               ? 1
               : 0;
}

// The command goes in as shell syntax, so patterns and quotes in it keep their effect, and callers
// must have checked each value in it beforehand. Returns the exit status, or -1 when the line
// could not be built or memory ran out.
int do_system(rk_text command) {
    try {
        const std::optional<std::string> line =
            command_line("%s > /dev/null 2>&1", shell_syntax{command.view()});
        if (!line) return -1;
        return command_exit_status(run_command_line(*line, nullptr));
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Returns 0 when all three names are plain and 1 when one is refused, so callers stop on a nonzero
// result. The first refused name is logged and the rest are not examined.
int rk_service_names_ok(rk_text os_name, rk_text version, rk_text isa, rk_text caller,
                        rk_log* log) {
    const std::pair<rk_text, const char*> names[] = {
        {os_name, "os_name"}, {version, "version"}, {isa, "isa"}};
    for (const auto& [value, name] : names) {
        if (plain_name(value)) continue;
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, value, name);
        return 1;
    }
    return 0;
}

// The kvm trees to unshare are found by listing their directory, so this has to run while they
// still exist, before remove_all_of_service or remove_empty_dirs.
void unshare_dirs(rk_text os_name, rk_text version, rk_text isa, rk_log* log) {
    if (rk_service_names_ok(os_name, version, isa, "unshare_dirs", log)) return;
    const std::string nvi = product_of(os_name, version) + "_" + std::string(isa.view());
    const std::string usr = std::string(RK_EXEC_DIR) + "/" + nvi + ".all/usr";
    unshare_one(usr, log);
    // The window system's tree that client add shares beside the ISA's /usr.
    if (is_shared(usr + RK_WINDOW_SYSTEM_TREE)) unshare_one(usr + RK_WINDOW_SYSTEM_TREE, log);
    // The dot after the ISA keeps the trees of another ISA whose name merely starts the same, such
    // as "sparcv9" beside "sparc", out of the list.
    for (const std::string& entry : kvm_entries(nvi + "."))
        unshare_one(std::string(RK_KVM_DIR) + "/" + entry + "/usr/kvm", log);
}

void unshare_shared_data(rk_text os_name, rk_text version, rk_log* log) {
    // No ISA is involved here; "all" is a fixed plain name that satisfies the check.
    if (rk_service_names_ok(os_name, version, "all", "unshare_dirs", log)) return;
    const std::string data = std::string(RK_SHARE_DATA_DIR) + "/" + product_of(os_name, version);
    if (is_shared(data)) unshare_one(data, log);
}

void remove_all_of_service(rk_text os_name, rk_text version, rk_text isa, rk_log* log) {
    constexpr const char* caller = "remove_all_of_service";
    if (rk_service_names_ok(os_name, version, isa, caller, log)) return;
    const std::string nv = product_of(os_name, version);
    const std::string nvi = nv + "_" + std::string(isa.view());
    const std::string e = RK_EXPORT_DIR;
    // Every path is a fixed directory of the server followed by names that hold no "/": each
    // one lies inside what belongs to this service.
    const std::string paths[] = {
        e + "/" + nv,
        e + "/.copyof" + nv,
        std::string(RK_EXEC_DIR) + "/" + nvi + ".all",
        std::string(RK_EXEC_DIR) + "/.copyof" + nvi + ".all",
        std::string(RK_KVM_DIR) + "/" + nvi + ".*",
        std::string(RK_TEMPLATES_DIR) + "/" + nv,
        std::string(RK_SHARE_DATA_DIR) + "/" + nv,
        std::string(RK_SHARE_DATA_DIR) + "/.copyof" + nv,
    };
    // For the kvm pattern the last two characters are cut off and written into the format instead:
    // "X.*" is passed as the value "X" and the format adds ".*". The star then reaches the shell
    // as a pattern, while the name part still goes through the value check.
    for (const std::string& path : paths) {
        // The kvm trees are a pattern of the library's own, expanded by the shell.
        if (path.ends_with(".*"))
            run_step(log, RK_MSG_REMOVING_SERVICE_DIR, caller, path, "/usr/bin/rm -rf %s.*",
                     std::string_view(path).substr(0, path.size() - 2));
        else
            run_step(log, RK_MSG_REMOVING_SERVICE_DIR, caller, path, "/usr/bin/rm -rf %s", path);
    }
    // The patching marker of the clone areas, when a patch run left it.
    const std::string marker = std::string(RK_DEFAULT_CLIENT_ROOT) + "/.copyof" + nv;
    // Looking first avoids a removal message for a marker that is not there. lstat also finds one
    // that is a link without a target.
    struct stat st {};
    if (::lstat(marker.c_str(), &st) == 0)
        run_step(log, RK_MSG_REMOVING_SERVICE_DIR, caller, marker, "/usr/bin/rm -rf %s", marker);
    // The description of the service is a single file named after the product, hence rm without
    // -r. If no softinfo directory exists, find_softinfo_dir has already logged it and there is
    // nothing to delete.
    if (const std::optional<std::string> dir = find_softinfo_dir(log)) {
        rk_log_fmtf(log, RK_MSG_REMOVING_SOFTINFO, caller, *dir, os_name, version);
        if (const std::optional<std::string> line = command_line("/usr/bin/rm %s", *dir + "/" + nv))
            do_system(*line);
    }
}

void remove_isa_from_symlinks(rk_text os_name, rk_text version, rk_text isa, rk_log* log) {
    constexpr const char* caller = "remove_isa_from_symlinks";
    if (rk_service_names_ok(os_name, version, isa, caller, log)) return;
    const std::string nv = product_of(os_name, version);
    const std::string i(isa.view());
    const std::string e = RK_EXPORT_DIR;
    // Both the product tree and its ".copyof" twin carry a link for the ISA. With -f a link that
    // is absent is no error.
    for (const std::string& link :
         {e + "/" + nv + "/usr_" + i + ".all", e + "/.copyof" + nv + "/usr_" + i + ".all"})
        run_step(log, RK_MSG_REMOVING_ISA_LINK, caller, link, "/usr/bin/rm -f %s", link);
    // There is one kvm link for each platform, so the end of the name is left to the shell, and
    // only the part before ".*" is passed as a value.
    const std::string kvm = e + "/" + nv + "/usr.kvm_" + i;
    run_step(log, RK_MSG_REMOVING_ISA_LINK, caller, kvm + ".*", "/usr/bin/rm -f %s.*", kvm);
}

// Removes one ISA and leaves the product's own tree in place. If the installed records cannot be
// loaded, no package is removed, but the links, the copy and the description lines are still dealt
// with.
void do_remove_service_partial(rk_text os_name, rk_text version, rk_text isa, rk_log* log) {
    if (rk_service_names_ok(os_name, version, isa, "do_remove_service_partial", log)) return;
    if (sw_module* installed = rk_load_installed("/", 0)) {
        find_pkgs_to_remove_in_media(installed, os_name, version, isa, log);
        // The records are released only after the walk, which reads names and paths straight from
        // them.
        rk_unload_media(installed);
    }
    remove_isa_from_symlinks(os_name, version, isa, log);
    const std::string copy = std::string(RK_EXEC_DIR) + "/.copyof" + product_of(os_name, version) +
                             "_" + std::string(isa.view()) + ".all";
    run_step(log, RK_MSG_REMOVING_SERVICE_DIR, "remove_all_of_service", copy, "/usr/bin/rm -rf %s",
             copy);
    // Must follow the package walk: only then is it known which patches are still named by a
    // package that stays.
    actually_remove_patches();
    clean_up_softinfo(os_name, version, isa, log);
}

void remove_boot_files(const sw_service_list* installed, rk_text os_name, rk_text version,
                       rk_text isa, rk_log* log) {
    constexpr const char* caller = "remove_boot_files";
    // With no installed services there is nothing to compare, and the boot directories are left as
    // they are too.
    if (!installed || installed->count <= 0) return;
    if (rk_service_names_ok(os_name, version, isa, caller, log)) return;
    const std::string_view i = isa.view();
    // Boot programs of each platform, by the ISA's naming; the bracket and the blanks between
    // the names are patterns of the library's own.
    const char* format = i == "sparc"  ? "/tftpboot/inetboot.%s.%s[_.]%s"
                         : i == "i386" ? "/rplboot/inetboot.%s.%s_%s"
                         : i == "ppc"  ? "/tftpboot/inetboot.%s.%s_%s"
                         : i == "kel4" ? "/tftpboot/boot.%s.%s.%s"
                                       : nullptr;
    // With platform "sun4c", name "A", version "5.1" and the ISA "sparc" the pattern is
    // "/tftpboot/inetboot.sun4c.A[_.]5.1", which takes the names with "A_5.1" and with "A.5.1". An
    // ISA without a format skips the loop, but the directory checks below still run.
    if (format) {
        // The list covers all services, so only entries with the same name, version and ISA count;
        // each one supplies a platform. An entry that lacks one of the three is passed over.
        for (const sw_service* s = installed->services; s; s = s->next) {
            if (!s->os_name || !s->version || !s->isa || os_name.view() != s->os_name ||
                version.view() != s->version || i != s->isa)
                continue;
            if (!plain_name(s->platform)) {
                rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, s->platform, "platform");
                continue;
            }
            // The values are checked while the pattern is built. The finished pattern then goes
            // into rm as shell syntax, because as a plain value its bracket would not act as a
            // pattern.
            const std::optional<std::string> pattern =
                command_line(format, s->platform, os_name, version);
            if (!pattern) continue;
            rk_log_fmtf(log, RK_MSG_REMOVING_BOOT_FILES, caller, *pattern);
            if (const std::optional<std::string> line =
                    command_line("/bin/rm -f %s", shell_syntax{*pattern}))
                do_system(*line);
        }
    }
    // Comes after the loop, since deleting the last boot program may be what leaves the directory
    // with nothing else in it.
    if (holds_only(RK_TFTPBOOT_DIR, {"tftpboot"})) {
        rk_log_fmtf(log, RK_MSG_REMOVING_BOOT_DIR, caller, RK_TFTPBOOT_DIR);
        // The command spells the directory out, while the test and the message use
        // RK_TFTPBOOT_DIR; the two have to be changed together. The same holds for the other
        // directory below.
        do_system("/bin/rm -rf /tftpboot");
    }
    // These two files do not count as use of the directory: when nothing else is left, they are
    // deleted along with it.
    if (holds_only(RK_RPLBOOT_DIR, {"gluecode.com", "smc.com"})) {
        rk_log_fmtf(log, RK_MSG_REMOVING_BOOT_DIR, caller, RK_RPLBOOT_DIR);
        do_system("/bin/rm -rf /rplboot");
    }
}

void remove_empty_dirs(rk_text os_name, rk_text version, rk_text isa, rk_log* log) {
    constexpr const char* caller = "remove_empty_dirs";
    if (rk_service_names_ok(os_name, version, isa, caller, log)) return;
    rk_log_fmtf(log, RK_MSG_REMOVING_EMPTY_DIRS, caller);
    const std::string nv = product_of(os_name, version);
    const std::string nvi = nv + "_" + std::string(isa.view());
    // The order matters: a directory inside another comes first, so that the outer one can be
    // empty when its turn comes. The service's own two trees go with their contents, whereas the
    // shared directories get rmdir, which refuses a directory that still holds something of
    // another service.
    const std::optional<std::string> lines[] = {
        command_line("/usr/bin/rm -rf %s", std::string(RK_EXEC_DIR) + "/" + nvi + ".all"),
        command_line("/usr/bin/rm -rf %s.*", std::string(RK_KVM_DIR) + "/" + nvi),
        command_line("/usr/bin/rmdir %s", RK_KVM_DIR),
        command_line("/usr/bin/rmdir %s", RK_EXEC_DIR),
        command_line("/usr/bin/rmdir %s", std::string(RK_TEMPLATES_DIR) + "/" + nv),
        command_line("/usr/bin/rmdir %s", RK_TEMPLATES_DIR),
        command_line("/usr/bin/rmdir %s", RK_DEFAULT_CLIENT_ROOT),
        command_line("/usr/bin/rmdir %s", RK_SHARE_DATA_DIR),
        command_line("/usr/bin/rmdir %s", RK_DEFAULT_SWAP_ROOT),
    };
    // The results are ignored, because a failing rmdir is the ordinary outcome while other
    // services remain.
    for (const auto& line : lines)
        if (line) do_system(*line);
}

// The services directory is preferred when both exist. Callers get no value when neither is a
// directory, and the message has then been logged.
std::optional<std::string> find_softinfo_dir(rk_log* log) {
    if (is_directory(RK_SOFTINFO_SERVICES_DIR)) return std::string(RK_SOFTINFO_SERVICES_DIR);
    if (is_directory(RK_SOFTINFO_DIR)) return std::string(RK_SOFTINFO_DIR);
    rk_log_fmtf(log, RK_MSG_SOFTINFO_MISSING, "find_softinfo_dir", RK_SOFTINFO_DIR);
    return std::nullopt;
}

namespace {

// Edits the description file through a filter: "grep -v" of a pattern, or an awk program.
int edit_description(rk_text file_name, rk_text program, bool awk, rk_log* log) {
    constexpr const char* caller = "softinfo_file_edit";
    const std::optional<std::string> quoted = single_quoted(program.view());
    // The program is put between single quotes for the shell, so one that contains a single quote
    // or a newline is refused before any file is touched.
    if (!quoted || !plain_name(file_name)) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, quoted ? file_name : program,
                    quoted ? "file" : "pattern");
        return 1;
    }
    const std::optional<std::string> dir = find_softinfo_dir(log);
    if (!dir) return 1;
    const std::string file = *dir + "/" + std::string(file_name.view());
    const std::optional<std::string> filter = command_line(
        awk ? "/usr/bin/awk %s %s" : "/usr/bin/grep -v %s %s", shell_syntax{*quoted}, file);
    if (!filter) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, file, "file");
        return 1;
    }
    // Only the grep form hands its pattern on, since a status of 1 can mean success there; for awk
    // any nonzero status leaves the file as it was.
    const std::string bre(program.view());
    return rewrite_through_filter(file, *filter, program, caller, log, awk ? nullptr : &bre);
}

}  // namespace

// Drops the lines that match the basic expression. Returns 0 when the file was rewritten or does
// not exist, and 1 when a value was refused, no softinfo directory was found or the rewrite
// failed.
int softinfo_file_edit(rk_text file_name, rk_text pattern, rk_log* log) {
    return edit_description(file_name, pattern, false, log);
}

void clean_up_softinfo(rk_text os_name, rk_text version, rk_text isa, rk_log* log) {
    if (rk_service_names_ok(os_name, version, isa, "clean_up_softinfo", log)) return;
    const std::string nv = product_of(os_name, version);
    // The names become part of expressions, so their dots are escaped first; the product name
    // itself stays unescaped where it serves as the file name.
    const std::string i = literal_bre(isa.view());
    const std::string nvi = literal_bre(nv) + "_" + i;
    // For product "A_5.1" and ISA "sparc" this drops exactly the line
    // "USR_PATH=sparc.all:/export/exec/A_5.1_sparc.all/usr". The path is written out here, so it
    // has to agree with RK_EXEC_DIR.
    softinfo_file_edit(nv, "^USR_PATH=" + i + "\\.all:/export/exec/" + nvi + "\\.all/usr$", log);
    softinfo_file_edit(nv, "^KVM_PATH=" + i + "\\.[^:]*:/export/exec/kvm/" + nvi + "\\..*/usr/kvm$",
                       log);
    // The ISA's group runs from its PLATFORM_GROUP line up to the next group's.
    const std::string program = "/^PLATFORM_GROUP=" + i +
                                ":/ {    found = 1;    FS=\"=\";    next;}{    if(found && $1 == "
                                "\"PLATFORM_GROUP\") found = 0;    if(!found || $1 == "
                                "\"PLATFORM_GROUP\") print $0;}";
    // The group's first line sets found and is skipped, and later lines are dropped until another
    // PLATFORM_GROUP line clears it. Of "PLATFORM_GROUP=sparc:a", "X=1" and
    // "PLATFORM_GROUP=i386:b" only the last is printed. FS becomes "=" from the next line on,
    // which makes $1 the word before the equals sign.
    edit_description(nv, program, true, log);
}

void remove_pkg_from_softinfo(rk_text product, rk_text template_path, rk_text package,
                              rk_text architecture, rk_text version, rk_log* log) {
    constexpr const char* caller = "remove_pkg_from_softinfo";
    rk_log_fmtf(log, RK_MSG_REMOVING_SOFTINFO_PACKAGE, caller, architecture, package, product);
    for (const auto& [value, name] : {std::pair<rk_text, const char*>{template_path, "template"},
                                      {package, "package"},
                                      {architecture, "architecture"},
                                      {version, "version"}}) {
        // An empty value is refused because it would leave a gap in the expressions below and they
        // would no longer describe this package. The product is not in this list; edit_description
        // checks it as a file name.
        if (shell_value_ok(value) && !value.view().empty()) continue;
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, value, name);
        return;
    }
    std::string arch(architecture.view());
    // The description lines name an architecture with its platform, so "sparc" is looked up as
    // "sparc.all", while "sparc.sun4c" stays as it is.
    if (arch.find('.') == std::string::npos) arch += ".all";
    const std::string a = literal_bre(arch);
    softinfo_file_edit(product,
                       "^SPOOLED_ROOT=" + a + ":" + literal_bre(template_path.view()) + "$", log);
    // The field between the package and the version may hold any text; the anchors at both ends
    // and the literal fields around it tie the match to this package and version.
    softinfo_file_edit(product,
                       "^ROOT=" + a + ":" + literal_bre(package.view()) + ",.*," +
                           literal_bre(version.view()) + "$",
                       log);
}

void remove_pkg_from_template(rk_text template_path, rk_log* log) {
    constexpr const char* caller = "remove_pkg_from_template";
    const std::string_view path = template_path.view();
    // The slash at the end keeps out a neighbour whose name only begins like the templates
    // directory, and the length test refuses the directory itself. A path that does not exist
    // skips the placement test, as there is nothing to resolve.
    const std::string base = std::string(RK_TEMPLATES_DIR) + "/";
    // A path read from a data record: only a template below the templates directory goes, and
    // only where that directory really is (a link inside it may lead anywhere).
    if (!path.starts_with(base) || path.size() == base.size() ||
        rk_path_has_dot_component(template_path) || !shell_value_ok(template_path) ||
        (present(std::string(path)) && rk_placed_within(template_path, RK_TEMPLATES_DIR) != 1)) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, template_path, "template");
        return;
    }
    run_step(log, RK_MSG_REMOVING_TEMPLATE_PACKAGE, caller, template_path, "/usr/bin/rm -rf %s",
             template_path);
}

int find_pkgs_to_remove_in_media(const sw_module* installed, rk_text os_name, rk_text version,
                                 rk_text isa, rk_log* log) {
    constexpr const char* caller = "find_pkgs_to_remove_in_media";
    // No installed records is a normal state with nothing to do, so it is not an error.
    if (!installed) return 0;
    if (installed->type != SW_REC_DESCRIPTION) {
        rk_log_fmtf(log, RK_MSG_SWINFO_BAD_RECORD_TYPE, caller, installed->type);
        return -1;
    }
    if (installed->desc_type != SW_DESC_MEDIA) {
        rk_log_fmtf(log, RK_MSG_SWINFO_NOT_MEDIA, caller, installed->desc_type);
        return -1;
    }
    const std::string nv = product_of(os_name, version);
    // The products follow the media record through next. A record of the wrong kind ends the walk
    // with -1, but products before it have already been dealt with.
    for (const sw_module* p = installed->next; p; p = p->next) {
        if (p->type != SW_REC_DESCRIPTION) {
            rk_log_fmtf(log, RK_MSG_SWINFO_BAD_RECORD_TYPE, caller, p->type);
            return -1;
        }
        if (p->desc_type != SW_DESC_PRODUCT) {
            rk_log_fmtf(log, RK_MSG_SWINFO_NOT_PRODUCT, caller, p->desc_type);
            return -1;
        }
        if (p->name && nv == p->name)
            find_pkgs_to_remove(p->sub, installed->directory, nv, isa, log);
    }
    return 0;
}

void find_pkgs_to_remove(const sw_module* records, rk_text root, rk_text product, rk_text isa,
                         rk_log* log) {
    for (const sw_module* r = records; r; r = r->next) {
        // The package is handled first, and then the records below any record are walked, whatever
        // its type, so packages nested at any depth are reached.
        if (r->type == SW_REC_PACKAGE) find_pkgs_to_remove_in_pkg(r, root, product, isa, log);
        if (r->sub) find_pkgs_to_remove(r->sub, root, product, isa, log);
    }
}

void find_pkgs_to_remove_in_pkg(const sw_module* package, rk_text root, rk_text product,
                                rk_text isa, rk_log* log) {
    if (!package) return;
    // The architecture list may be missing; the package then counts as not belonging to this ISA,
    // and its patches are marked to be kept.
    const char* architecture = package->arch ? package->arch->text : nullptr;
    const bool ours = isa_matches(architecture, isa.view());
    // Tells note_patch below how to mark the patches. It becomes true once remove_service_do_pkgrm
    // has been called, and stays false for a spooled package, whose patches are therefore kept.
    bool removed = false;
    if (ours && package->pkg_kind == SW_PKG_SHARED) {
        // The instance name is preferred when there is one, and the package name stands in for it
        // otherwise. With neither, nothing is removed.
        const char* name = package->instance ? package->instance : package->name;
        if (name) {
            remove_service_do_pkgrm(root, product, name, log);
            removed = true;
        }
    } else if (ours && package->pkg_kind == SW_PKG_SPOOLED && package->template_path) {
        remove_pkg_from_template(package->template_path, log);
        remove_pkg_from_softinfo(product, package->template_path, package->name, architecture,
                                 package->version, log);
    }
    // A patch may be named by several packages. If one that goes and one that stays both name it,
    // it ends up kept in either order, since keeping overrides a removal and a removal never
    // overrides keeping.
    auto note_patch = [&](const char* id) {
        if (!id) return;
        if (removed)
            add_to_rm_patches_list(product, id);
        else
            remove_from_rm_patches_list(product, id);
    };
    // The single patch_id counts only when the package has no list of patches.
    if (package->patches) {
        for (const sw_string_list* p = package->patches; p; p = p->next) note_patch(p->text);
    } else {
        note_patch(package->patch_id);
    }
    // Packages in these lists are judged anew, each by its own architecture and kind, so one may
    // stay although the package that holds it goes.
    for (const sw_module* list : {package->list1, package->list2})
        for (const sw_module* m = list; m; m = m->next)
            if (m->type == SW_REC_PACKAGE) find_pkgs_to_remove_in_pkg(m, root, product, isa, log);
}

void remove_service_do_pkgrm(rk_text root, rk_text product, rk_text package, rk_log* log) {
    constexpr const char* caller = "remove_service_do_pkgrm";
    (void)root;
    if (!plain_name(product) || !plain_name(package)) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, plain_name(product) ? package : product,
                    "package");
        return;
    }
    // Always the service's own root: a package database of the server itself is never touched.
    const std::string service_root = std::string(RK_EXPORT_DIR) + "/" + std::string(product.view());
    // pkginfo -q prints nothing and answers through its status: nonzero means the package is not
    // installed under this root, so there is nothing to remove and no message is logged.
    if (const std::optional<std::string> query =
            command_line("/usr/bin/pkginfo -q -R %s %s", service_root, package);
        !query || do_system(*query) != 0)
        return;

    // The first and last settings are empty and those between are "nocheck", because pkgrm -n
    // cannot ask anyone and would stop at a check that needs an answer. The strings are modifiable
    // objects since the array takes char pointers, and they must live until rk_admin_write
    // returns.
    std::string empty, nocheck = "nocheck";
    char* settings[SW_ADMIN_SETTINGS];
    settings[0] = empty.data();
    for (int k = 1; k < SW_ADMIN_SETTINGS - 1; ++k) settings[k] = nocheck.data();
    settings[SW_ADMIN_SETTINGS - 1] = empty.data();
    const char* admin = rk_admin_write(0, settings) == 0 ? rk_getset_admin_file(0) : nullptr;
    if (!admin || !shell_value_ok(admin)) {
        rk_log_fmtf(log, RK_MSG_FILE_OPERATION_FAILED, caller, "admin_write", admin ? admin : "");
        return;
    }
    // Keeps its own copy of the path, as it is needed again after pkgrm has run, to delete the
    // file.
    const std::string admin_file = admin;
    rk_log_fmtf(log, RK_MSG_REMOVING_PACKAGE, caller, package, product);
    if (const std::optional<std::string> line =
            command_line("/usr/sbin/pkgrm -n -a %s -R %s %s", admin_file, service_root, package))
        do_system(*line);
    // The admin file is the family's own temporary file in /tmp; nothing else is unlinked.
    if (admin_file.starts_with("/tmp/") && !rk_path_has_dot_component(admin_file))
        ::unlink(admin_file.c_str());
}

// Marks a patch for removal only if it is not listed yet; one that was marked to be kept stays so.
void add_to_rm_patches_list(rk_text product, rk_text patch_id) {
    set_patch_state(product, patch_id, RK_PATCH_REMOVE, true);
}

// Overrides an earlier mark for removal. A patch not listed yet is entered as kept, so that a
// later package cannot mark it for removal.
void remove_from_rm_patches_list(rk_text product, rk_text patch_id) {
    set_patch_state(product, patch_id, RK_PATCH_KEEP, false);
}

void actually_remove_patches() {
    for (const rk_patch_ent& e : g_patch_list) {
        if (e.state != RK_PATCH_REMOVE) continue;
        // The patch directory lies in the service's tree, /export/<product>/var/sadm/patch/<id>;
        // a link in that tree (var to the server's own /var) must not take the server's along.
        const std::size_t tree_end = e.directory.find('/', std::strlen(RK_EXPORT_DIR) + 1);
        // The search starts at the product name, so it finds the slash after it: in
        // "/export/A_5.1/var/sadm/patch/7" it starts at index 8 and stops at 13, which gives the
        // tree "/export/A_5.1". An entry that does not resolve to a place inside that tree is
        // skipped without a message.
        if (tree_end == std::string::npos ||
            rk_placed_within(e.directory, e.directory.substr(0, tree_end)) != 1)
            continue;
        if (const std::optional<std::string> line = command_line("/usr/bin/rm -rf %s", e.directory))
            do_system(*line);
    }
}

// Refers to the live list, so later marks show up in it, and adding or clearing entries
// invalidates iterators and references to its elements.
const std::vector<rk_patch_ent>& rk_patch_list() {
    return g_patch_list;
}

// Until this is called, marks from an earlier walk keep their effect on the next one: a patch once
// kept stays kept.
void free_patch_list() {
    g_patch_list.clear();
}

}  // namespace rkoss
