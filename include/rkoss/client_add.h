// Adding a diskless client: the checks of the request, the areas made for it on the server (root
// copied from the clone area, swap and dump files, boot files and links, the root link), its
// configuration, shares and boot services, and the removal of exactly what a failed add made.
//
// The add is one ordered list of steps. Each step says what it makes and how that is undone; one
// driver runs them, records every thing a step made, and on a failure walks that record backwards.
// The same list, described without running it, is the plan of an add (rk_dcadd_plan), and its
// checks run alone are the check-only add (rk_dcadd_check), which changes nothing.
//
// Where this add behaves differently from a plain reading of its outline, callers see:
//  - a failed add removes only what it made and never changes for good what other clients use:
//    a root, swap, dump or link that was there before stays; boot links it replaced, an entry
//    the boot-configuration tool had of the host before (its lines in /etc/ethers and
//    /etc/bootparams and its record, which the tool's add rewrites) and the shares of the
//    client's paths that were there before (a service's /usr that other clients mount) are put
//    back as they were: table lines byte for byte at their places, a share shared again now with
//    the options it had. Re-sharing such a tree may still withdraw it for a moment: sharefs takes
//    back a share it could not record at boot, and leaves a disabled ("#share") line; the
//    rollback then restores both. Directories the add made to hold the areas go again; mount
//    points in the shared /usr, shared boot programs and the mode of the roots' parent stay.
//    The add lists the current shares and reads the share table once, before it registers the
//    client (the registration checks the shared trees against that listing); a list that cannot
//    be had stops the add there;
//  - a boot-configuration tool that fails (or a value it cannot be given) fails the add, which
//    is then taken back: a client without its Ethernet and boot parameter entries cannot boot.
//    The tool's output is in the failure (11252), or its exit status when it printed nothing;
//  - the rollback goes on after a removal that failed, and each thing it could not remove adds
//    its failure to the operation's log as a warning, after the failing step's own entry, which
//    stays the operation's error (rk_log_cause; the Java log gets that entry as the error and the
//    rollback's as warnings); the add still fails; a rollback that removed everything logs
//    nothing;
//  - the root directory is made by an exclusive create of its last component: a root that
//    appears meanwhile is 11204 and is left alone; swap and dump paths are looked at without
//    following links, so a link at either path, even one that leads nowhere, is 11204;
//  - a root that client delete would refuse (rk_is_acceptable_clnt_root, judged where the path
//    leads) is refused with 11362 before anything is made; a swap or dump path outside that rule,
//    or with a "." or ".." component, with 11202, the path and "swap" or "dump" (11370 and 11378
//    say the path is empty, which it is not). Root, swap and dump are refused (11202 with the
//    later one's name) when one is, holds or lies in another, a swap equal to the root too, as
//    written or where they lead: the removal of one would take the other along. An area in an
//    installed service's tree or holding a mount point is refused as client delete refuses it
//    (rk_refuse_clnt_area_placement), so that whatever an add makes a delete can remove;
//  - an address or Ethernet address that belongs to another client (a host the Ethernet table
//    /etc/ethers or the boot parameters name, whose address is the request's; an Ethernet
//    address of the Ethernet table, compared byte by byte) is refused with 11202, the value and
//    "ipAddress" or "ethernetAddress", before anything changes, unless the other is the same
//    host: the add would take over that client's boot links and boot entry;
//  - swap and dump files are made exclusively: right before mkfile the path is judged again by
//    the area rule where it leads now (a link copied from the clone area, var/crash ->
//    /var/crash, would let mkfile write a server file: 11202), then created with O_EXCL and
//    O_NOFOLLOW (an entry that appeared since the checks is 11204 and is left as it is, and the
//    rollback never removes it), and mkfile runs only on the file made so;
//  - sizes are computed in 64 bits: a swap size of 4194304 MB is refused with 11202, not taken
//    as 0; a dump size below 0 is refused with 11202 and "dumpsize"; the root's need is the
//    install library's figure times 115 / 100 in whole kilobytes;
//  - areas on one file system draw on one running figure of free space, the file system told by
//    its identifier, or by its device number where the identifier is 0; paths of any length are
//    measured whole;
//  - the install library answering a create-root request with no error record logs 11280;
//  - in clone-area mode (create_root 0) a failure removes the partly filled clone area, which
//    must be the clone area of the record's service and platform, and nothing else.
//  - the /usr, /usr/kvm and /usr/share trees the install library names for the service are
//    refused with 11202 (the path and "usr_path", "kvm_path" or "share_path") before anything is
//    made when one is not absolute, holds a "." or ".." component or fails the shell check: they
//    become rows of the client's mount table (a blank or "#" would split one), shares and mount
//    points in the shared /usr.
#pragma once

#include <rkoss/api.h>
#include <rkoss/client.h>
#include <rkoss/context.h>
#include <rkoss/log.h>
#include <rkoss/text.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rkoss {

// The largest swap file, in kilobytes (999 megabytes).
inline constexpr std::uint64_t RK_SWAP_MAX_KBYTES = 1022976;
// Swap and dump size in megabytes when the caller gave none.
inline constexpr int RK_DEFAULT_AREA_MBYTES = 24;

// ---- The checks of a request -----------------------------------------------------------------

// Client and server identity: the platform spec is complete (11465), the server interface that
// faces the client gives root_server, boot_server and boot_server_ip, the host name, address,
// Ethernet address and both server names pass their field checks, the address and Ethernet
// address belong to no other client (11202, see above), and the boot server has an address
// (11537). 0, or 1 after logging.
RKOSS_API int verify_clnt_data(rk_oss_client* client, rk_mgmt_context* context);

// The requested OS service and platform are installed and the platform's clone area exists:
// 0; 1 after logging 11497, 11499, 11501, 11503 or 11495; or the failure of the installed-service
// listing.
RKOSS_API int verify_installed_service(rk_oss_client* client, rk_log* log);

// Root, swap and dump paths: defaults below /export/root, /export/swap for the host, trailing
// "/" removed, form and non-existence checked, swap and dump sizes defaulted to 24 MB. A dump
// path equal to the swap path means dumps go to swap. Each area must pass the rule for a client
// area (rk_is_acceptable_clnt_area) that client delete applies, also where a link in its
// directory puts it (11362, or 11202 with "swap" or "dump"), lie in no area the boot parameters
// give another host, and overlap no other area of the client: nothing is made that the delete
// would refuse to remove. 0, or 1 after logging.
RKOSS_API int verify_dc_paths(rk_oss_client* client, rk_mgmt_context* context);

// ---- The add ---------------------------------------------------------------------------------

// Adds the client: checks, identification settings, areas, configuration, shares and boot
// services. On a failure after the checks everything the add made is removed again. 0 or 1.
RKOSS_API int rkossdcadd(rk_oss_client* client, rk_mgmt_context* context);

// Makes the client's areas and boot files (create_root 1), or makes and fills the clone area at
// root (create_root 0, for OS service add). On a failure what it made is removed. 0 or 1.
RKOSS_API int rkossclntadd(rk_oss_client* client, rk_mgmt_context* context);

// The file-system status of the path, or of its nearest existing ancestor when the path does not
// exist yet: the status call's result; -1 for a null or empty path.
RKOSS_API int fsinfo(rk_text path, struct statvfs* status);

// Runs client delete on the record, logging into log: rk_remove_made_client, since the
// server's records do not name the areas of a half-made client yet.
RKOSS_API void create_root_cleanup(rk_oss_client* client, rk_log* log);

// ---- The steps -------------------------------------------------------------------------------

// What a step does to the server.
enum class rk_add_action {
    check,       // looks, changes nothing
    filesystem,  // makes directories, files or links itself
    command,     // runs commands of the platform
};

// One step of an add, as a plan shows it and as an observer is told about it.
struct rk_add_step_info {
    int index = 0;     // position in the add's list, from 0
    std::string name;  // "root directory"
    rk_add_action action = rk_add_action::check;
    std::string makes;    // what it makes for this client ("/export/root/client1"), or empty
    std::string undone;   // how a failed add takes it back, or what stays
    bool applies = true;  // false: skipped for this client (no dump file, a SPARC client ...)
    // A check that draws on free space (root, swap, dump), as told to the observer's after: the
    // area's path, its need and what its file system had free before it drew, in kilobytes.
    std::string space_path;
    std::uint64_t need_kbytes = 0;
    std::uint64_t free_kbytes = 0;
};

// How far a long step (the copy of a root or clone area) has come: done of total in its unit
// ("bytes" or "entries"; total 0 when it is not known in advance).
struct rk_progress {
    std::string phase;  // "root copy"
    std::string unit;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// Told before every step that applies and after the step, with its result (0 or 1).
struct rk_add_observer {
    std::function<void(const rk_add_step_info&)> before;
    std::function<void(const rk_add_step_info&, int result)> after;
    // Told now and then during a long step, from the calling thread (the library starts none).
    std::function<void(const rk_progress&)> progress;
    // Only the steps that look are run (and told about); the ones that would change the server
    // are left out, so nothing is made and nothing is taken back.
    bool check_only = false;
};

// The steps of an add of the record, in order: the whole client add (create_root 1, the record's
// defaults as the checks left them), or rkossclntadd's own steps (areas_only).
RKOSS_API std::vector<rk_add_step_info> rk_dcadd_plan(const rk_oss_client* client,
                                                      bool areas_only = false);

// rkossdcadd with an observer (null: none), for progress reports and for tests that make the
// server fail at a given step.
RKOSS_API int rk_dcadd_observed(rk_oss_client* client, rk_mgmt_context* context,
                                const rk_add_observer* observer);

// Every check of an add (request, installed service and clone area, paths, identification
// settings, create-root information, free space), changing nothing: rk_dcadd_observed with
// check_only set. Afterwards rk_dcadd_plan(client) describes what the add would make. 0 or 1.
RKOSS_API int rk_dcadd_check(rk_oss_client* client, rk_mgmt_context* context,
                             const rk_add_observer* observer);

}  // namespace rkoss
