// The step list of a client add and its driver: each step says what it makes and how that is
// undone; the driver runs the steps in order, keeps the record of what they made, and on a
// failure walks that record backwards.
#pragma once

#include <rkoss/client.h>
#include <rkoss/client_add.h>
#include <rkoss/context.h>
#include <rkoss/table_engine.h>
#include <rkoss/vorn.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rkoss::client_add {

// What one entry of the record stands for, and so how the rollback takes it back.
enum class made_kind {
    directory,   // a directory made to hold an area: removed when empty
    root,        // the client root and what was copied into it
    clone_area,  // a clone area being filled (clone-area mode)
    area_file,   // a swap or dump file
    boot_entry,  // the client's entry in the boot-configuration tool, made by the add
    // an entry the tool had for the host before the add: its table lines and record put back
    boot_entry_before,
    boot_link,  // a per-client link in a boot directory; a replaced entry is put back
    ref_count,  // one count added to a shared root
    root_link,  // the link at the standard root
    share,      // a share made for the client, now or at boot
    // a share that was there before the add (another client's /usr): its boot lines put back,
    // and shared now again with the options it had
    share_before,
};

// What was at a path before a step replaced it.
struct saved_entry {
    enum class kind { absent, link, file } what = kind::absent;
    std::string content;  // a link's target or a file's bytes
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Lines a table held for an item before the add, to be put back at their places.
struct saved_table {
    std::string table;
    std::vector<db_saved_line> lines;
};

struct made_item {
    made_kind kind;
    std::string path;
    // boot link: the target made; root link: the host name; boot entry: the Ethernet address;
    // share before: the options it was shared with now ("" when only its boot line was there)
    std::string detail;
    saved_entry before;                    // boot link, boot entry before: what was at the path
    std::vector<saved_table> tables = {};  // boot entry before, share before
};

// Free space per file system, drawn on by the areas that lie on it. A file system is told by
// its identifier, or by its device number where the identifier is 0.
struct space_figures {
    std::map<std::pair<int, std::uint64_t>, std::uint64_t> free_kbytes;
};

struct run_state {
    rk_oss_client* client = nullptr;
    rk_mgmt_context* context = nullptr;
    rk_log* log = nullptr;
    const rk_add_observer* observer = nullptr;
    sw_createroot_info* info = nullptr;
    std::uint64_t root_need = 0, swap_need = 0, dump_need = 0;
    space_figures space;
    std::vector<made_item> made;
    // Shares of the client's paths that were there before the add (real paths).
    std::vector<std::string> shared_before;
    // The current shares as the rollback lists them, once, when it first needs them.
    std::optional<std::unordered_map<std::string, std::string>> shares_in_rollback;
    // The space the running step drew: path, need, free before (for the observer).
    std::string drawn_path;
    std::uint64_t drawn_need = 0, drawn_free = 0;
};

struct step {
    const char* name;
    rk_add_action action;
    // What it makes, for the record as the checks before it left it; empty: nothing.
    std::string (*makes)(const rk_oss_client&);
    const char* undone;
    bool (*applies)(const rk_oss_client&);  // null: always
    int (*run)(run_state&);                 // 0, or 1 after logging
};

// Runs the steps that apply, in order. A failing step stops the run, and everything the record
// holds is taken back, newest first. 0 or 1.
int run_steps(std::span<const step> steps, std::size_t first_index, run_state& state);

// Describes the steps without running them.
void describe_steps(std::span<const step> steps, std::size_t first_index,
                    const rk_oss_client& client, std::vector<rk_add_step_info>* out);

// Reads what is at a path now, for putting it back later.
saved_entry save_entry(const std::string& path);

// The words of a table line, as the tables the add reads split them (blanks and tabs).
void line_words(std::string_view line, std::vector<std::string_view>* words);
std::vector<std::string_view> line_words(std::string_view line);

// An Ethernet address as the boot-configuration tool writes it (six hexadecimal bytes in lower
// case without leading zeros, joined by ":"), or the text itself when it is no such address.
std::string canonical_ether(std::string_view text);

// Whether a line of the Ethernet table belongs to the host: it names the host, or the address
// (canonical, as the tool writes and replaces it).
bool ethers_line_of(std::string_view line, std::string_view host, std::string_view ether);
// Whether a line of the boot parameter table is the host's.
bool bootparams_line_of(std::string_view line, std::string_view host);
// Whether a share table line is a share line (active or not) that names the path.
bool share_line_of(std::string_view line, std::string_view path);

// Takes the need from the running figure of the path's file system: 0, or 1 after 11222 (the
// path, need and figure kept in the state for the observer).
int draw_space(run_state& s, const char* area, const std::string& path, std::uint64_t need);

// The path itself when it exists, else its nearest existing ancestor; empty for an empty path.
std::string nearest_existing(std::string path);

// The space a new root needs on its file system, in kilobytes: the root's size with 15% more
// for what the client writes, in whole numbers so that no rounding takes a kilobyte off; 0 for
// a size below 0.
std::uint64_t root_space_need(long long root_kbytes);

}  // namespace rkoss::client_add
