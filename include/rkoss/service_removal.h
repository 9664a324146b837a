// Taking an OS service's files off the server once its delete has been validated: its NFS
// shares and share-table lines, its trees under /export (all of them, or only one ISA's part
// when another ISA of the same release stays), its packages and patches, its service
// description ("softinfo") lines or file, the boot files of its platforms, and the directories
// left empty. Every step logs what it is about to do and then runs a command whose output is
// discarded; no step fails the delete.
//
// N, V and I are the service's OS name, version and ISA. Every routine refuses (11202, nothing
// run) a name that is empty, holds a "/" or a character the shell treats specially, so the
// paths formed from them stay inside the service's own directories.
//
// Behaviour callers see beyond the plain steps:
// - The share table and the description file are rewritten under the table lock, through a
//   copy in the same directory with the old mode and owner, flushed and renamed, and only when
//   their filter ran to its end and succeeded; a failed filter leaves the file as it was and is
//   logged as 11264 (pattern, file, reason).
// - Share, kvm and package matches compare the whole OS name, version and ISA: the kvm trees of
//   a service are the entries "N_V_I.<platform>", and a package belongs to ISA I when its
//   architecture is I or begins with "I.".
// - pkgrm always runs with "-R /export/N_V", never on the server's own root.
// - A spooled package's template is removed only when its path lies below
//   /export/root/templates; patch directories are /export/N_V/var/sadm/patch/<id>.
// - The copy of the shared data (/export/share/.copyofN_V) is removed with "rm -rf" like the
//   other copies: a copy of a directory is a directory, which "rm -f" would leave behind.
// - The empty-directory step removes the ISA's usr tree /export/exec/N_V_I.all and its kvm trees
//   /export/exec/kvm/N_V_I.* exactly, not every name that merely begins with N_V_I.
#pragma once

#include <rkoss/api.h>
#include <rkoss/boot_files.h>
#include <rkoss/log.h>
#include <rkoss/text.h>
#include <rkoss/vorn.h>

#include <optional>
#include <string>
#include <vector>

namespace rkoss {

// Where the services' description files are kept: the first directory of the two that exists.
inline constexpr const char* RK_SOFTINFO_SERVICES_DIR = "/var/sadm/system/admin/services";
inline constexpr const char* RK_SOFTINFO_DIR = "/var/sadm/softinfo";
// Trees of the OS services below /export.
inline constexpr const char* RK_EXEC_DIR = "/export/exec";
inline constexpr const char* RK_KVM_DIR = "/export/exec/kvm";
inline constexpr const char* RK_TEMPLATES_DIR = "/export/root/templates";
inline constexpr const char* RK_SHARE_DATA_DIR = "/export/share";
// The server's table of what is shared now, which the platform's share keeps.
inline constexpr const char* RK_SHARETAB = "/etc/dfs/sharetab";
// The window system's tree inside an ISA's usr tree, which client add shares.
inline constexpr const char* RK_WINDOW_SYSTEM_TREE = "/glarn";

// States of a patch directory on the patch list.
inline constexpr int RK_PATCH_REMOVE = 1;  // every package seen so far that names it goes
inline constexpr int RK_PATCH_KEEP = 2;    // a package that stays needs it

struct rk_patch_ent {
    std::string directory;  // /export/N_V/var/sadm/patch/<id>
    int state = RK_PATCH_REMOVE;
};

// Runs "COMMAND > /dev/null 2>&1" through the shell (file-name patterns are expanded) and
// waits: the command's exit status, or -1 when the shell cannot be started.
RKOSS_API int do_system(rk_text command);

// 1 when the name may stand as one component of a path and one word of a command: not empty,
// no "/", not "." or "..", nothing the shell treats specially; else 0.
RKOSS_API int rk_is_plain_name(rk_text name);

// 0 when the OS name, version and ISA may form the service's paths, else 1 with 11202 logged
// for the first one refused.
RKOSS_API int rk_service_names_ok(rk_text os_name, rk_text version, rk_text isa, rk_text caller,
                                  rk_log* log);

// Besides the ISA's usr tree and kvm trees, the window system's tree below the usr tree
// (RK_WINDOW_SYSTEM_TREE) is withdrawn too when it is shared, since client add shares it.
RKOSS_API void unshare_dirs(rk_text os_name, rk_text version, rk_text isa, rk_log* log);
// Withdraws the release's shared data (/export/share/<N_V>, the clients' /usr/share) when it is
// shared; the delete does so only when no other ISA of the release stays.
RKOSS_API void unshare_shared_data(rk_text os_name, rk_text version, rk_log* log);
// Also removes the clone areas' patching marker /export/root/.copyof<N_V> when it is there.
RKOSS_API void remove_all_of_service(rk_text os_name, rk_text version, rk_text isa, rk_log* log);
RKOSS_API void do_remove_service_partial(rk_text os_name, rk_text version, rk_text isa,
                                         rk_log* log);
// The installed list is the one taken before the removal began: it names every platform.
RKOSS_API void remove_boot_files(const sw_service_list* installed, rk_text os_name, rk_text version,
                                 rk_text isa, rk_log* log);
RKOSS_API void remove_empty_dirs(rk_text os_name, rk_text version, rk_text isa, rk_log* log);
RKOSS_API void remove_isa_from_symlinks(rk_text os_name, rk_text version, rk_text isa, rk_log* log);

// The description directory, or none (11336 logged).
RKOSS_API std::optional<std::string> find_softinfo_dir(rk_log* log);
// Removes the lines matching the basic regular expression from the description file of that
// name. 0 when the file was rewritten (or there is none to edit), 1 when it was left as it was.
// A pattern holding a single quote, a newline or a NUL byte is refused (11202). Here and in
// the share-table edit of unshare_dirs, a filter that prints nothing with status 1 empties the
// file only when every line of it really matches the pattern (checked in process); otherwise,
// and for the platform group's awk filter always, status 1 is a failure (11264) and the file
// stays as it was.
RKOSS_API int softinfo_file_edit(rk_text file_name, rk_text pattern, rk_log* log);
// Removes the ISA's USR_PATH and KVM_PATH lines and its platform group.
RKOSS_API void clean_up_softinfo(rk_text os_name, rk_text version, rk_text isa, rk_log* log);
RKOSS_API void remove_pkg_from_softinfo(rk_text product, rk_text template_path, rk_text package,
                                        rk_text architecture, rk_text version, rk_log* log);
// Only a template below /export/root/templates goes, and only where the templates directory
// really is (rk_placed_within): a link inside it that leads elsewhere is refused (11202).
RKOSS_API void remove_pkg_from_template(rk_text template_path, rk_log* log);

// Removes the ISA's packages of the product named N_V from an installed-software description
// (a media record, then product records): 0, or -1 with 11417, 11419 or 11421 logged for an
// unexpected record, which ends the search there.
RKOSS_API int find_pkgs_to_remove_in_media(const sw_module* installed, rk_text os_name,
                                           rk_text version, rk_text isa, rk_log* log);
RKOSS_API void find_pkgs_to_remove(const sw_module* records, rk_text root, rk_text product,
                                   rk_text isa, rk_log* log);
RKOSS_API void find_pkgs_to_remove_in_pkg(const sw_module* package, rk_text root, rk_text product,
                                          rk_text isa, rk_log* log);
// The root is not used: the package is removed from the service's root /export/N_V.
RKOSS_API void remove_service_do_pkgrm(rk_text root, rk_text product, rk_text package, rk_log* log);

// The process-wide patch list; one removal at a time per process.
RKOSS_API void add_to_rm_patches_list(rk_text product, rk_text patch_id);
RKOSS_API void remove_from_rm_patches_list(rk_text product, rk_text patch_id);
// Removes the patch directories marked for removal, each only when it really lies in its
// service's tree /export/<product> (rk_placed_within): a link in that tree, such as var to the
// server's own /var, leaves the directory it leads to alone.
RKOSS_API void actually_remove_patches();
RKOSS_API const std::vector<rk_patch_ent>& rk_patch_list();
RKOSS_API void free_patch_list();

}  // namespace rkoss
