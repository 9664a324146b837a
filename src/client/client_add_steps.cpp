/*
 * Runs a client add as an ordered list of steps and, when one fails, takes back what was made so
 * far. run_steps calls the steps that apply; they add to the record in the shared run_state, and
 * rollback walks that record from its newest entry to its oldest, with undo choosing the way back
 * by the entry's kind. Entries that replaced something depend on save_entry and on saved table
 * lines, so both must be taken before the step writes. The line tests decide which table lines
 * belong to a host or a path. Each undone entry gets a scratch log of its own, and it reaches the
 * operation's log just when the undo failed.
 */
#include "client/client_add_steps.h"

#include <fcntl.h>
#include <rkoss/boot_files.h>
#include <rkoss/client_delete.h>
#include <rkoss/client_registration.h>
#include <rkoss/client_root.h>
#include <rkoss/message_codes.h>
#include <rkoss/netcomputer.h>
#include <rkoss/sharing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <new>
#include <string_view>
#include <system_error>

#include "platform/command_line.h"

namespace rkoss::client_add {

namespace {

constexpr const char* kCaller = "rkossdcadd";

// Takes the text from generic_category, which returns a string of its own, so no static buffer is
// shared as with strerror.
std::string error_text(int error) {
    return std::generic_category().message(error);
}

// lstat does not follow links, so a link whose target is gone still counts as existing. Any
// failure of lstat counts as not there, a directory that cannot be searched as well as ENOENT.
bool entry_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes the failed call as it would stand in source, for use as a message argument: "unlink" and
// "/a/b" give unlink("/a/b").
std::string call_text(const char* call, const std::string& path) {
    std::string text(call);
    text += "(\"";
    text += path;
    text += "\")";
    return text;
}

// Copies the entries of the scratch log into the operation's log, oldest first, so they keep
// their order there, as warnings: the failure that started the rollback stays the operation's
// error.
void keep_entries(const rk_log& scratch, rk_log* log) {
    for (auto e = scratch.entries.rbegin(); e != scratch.entries.rend(); ++e) {
        std::vector<rk_text> args;
        args.reserve(e->argv.size());
        for (const auto& a : e->argv) args.emplace_back(a);
        rk_log_fmtv_as(log, RK_SEVERITY_WARNING, e->msgcode, e->caller, args);
    }
}

// Removes a whole tree through the shell's rm, as client delete removes a root. The path is
// the one the add made; it is checked again before anything runs.
int remove_tree(const std::string& path, rk_log* scratch) {
    // No line comes back when the path cannot be put into the shell command; the value is then
    // logged as refused and nothing runs.
    const std::optional<std::string> line = command_line(RK_REMOVE_TREE_FORMAT, path);
    if (!line) {
        rk_log_fmtf(scratch, RK_MSG_VALUE_REFUSED, kCaller, path, "root");
        return 1;
    }
    if (is_removable_root(path, scratch) != 0) return 1;
    do_remove(*line, scratch);
    // Success is judged by the path itself: the tree counts as removed when lstat no longer finds
    // its top.
    return entry_exists(path) ? 1 : 0;
}

// Makes the saved link or file anew. symlink, and open with O_EXCL, both fail when something is at
// the path, so callers free it first and an entry that appeared meanwhile is not overwritten. An
// entry of kind absent must not come here, as it would be made as an empty file.
int put_back(const std::string& path, const saved_entry& before, rk_log* scratch) {
    if (before.what == saved_entry::kind::link) {
        if (::symlink(before.content.c_str(), path.c_str()) == 0) return 0;
        rk_log_fmtf(scratch, RK_MSG_SYMLINK_FAILED, kCaller, path, before.content);
        return 1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, before.mode);
    bool ok = fd >= 0;
    if (ok) {
        // write may take fewer bytes than asked: of 10000 with 4096 taken, remove_prefix leaves
        // 5904 for the next round. EINTR repeats the same rest, and a return of 0 ends the loop as
        // a failure instead of spinning. Empty content skips the loop and leaves an empty file.
        std::string_view rest = before.content;
        while (ok && !rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
        }
        // Owner first, mode second: a change of owner can clear the set-user-ID and set-group-ID
        // bits, which fchmod then sets again. fchmod also restores what the umask took from the
        // mode given to open.
        ok = ::fchown(fd, before.uid, before.gid) == 0 && ::fchmod(fd, before.mode) == 0 && ok;
        // close stands before the && so that the descriptor is released after an earlier failure
        // too, and an error that shows up at close still counts.
        ok = ::close(fd) == 0 && ok;
    }
    if (ok) return 0;
    const int error = errno;
    rk_log_fmtf(scratch, RK_MSG_FILE_OPERATION_FAILED, kCaller, call_text("open", path),
                error_text(error));
    return 1;
}

// A boot link the add made: removed when it is still the add's; what it replaced is put back.
int undo_boot_link(const made_item& item, rk_log* scratch) {
    char target[4096];
    const ssize_t n = ::readlink(item.path.c_str(), target, sizeof target);
    // readlink adds no terminating null, so the view is built from the returned length. A missing
    // path or an entry that is no link gives -1 and is not ours; such an entry is left alone.
    const bool ours =
        n >= 0 && std::string_view(target, static_cast<std::size_t>(n)) == item.detail;
    if (ours && ::unlink(item.path.c_str()) != 0) {
        const int error = errno;
        rk_log_fmtf(scratch, RK_MSG_FILE_OPERATION_FAILED, kCaller, call_text("unlink", item.path),
                    error_text(error));
        return 1;
    }
    // With nothing saved the work is done. With something still at the path, because another entry
    // took the link's place, the saved one is not put over it.
    if (item.before.what == saved_entry::kind::absent || entry_exists(item.path)) return 0;
    return put_back(item.path, item.before, scratch);
}

int remove_entry(const std::string& path, int (*call)(const char*), const char* name,
                 rk_log* scratch);

// The current shares, listed once per rollback; null when they cannot be listed.
const std::unordered_map<std::string, std::string>* rollback_shares(run_state& state) {
    // A failed listing is not kept: the next entry that needs the shares tries again. Its messages
    // go to a log that is thrown away, and the caller decides what null means. The pointer leads
    // into the state and holds until that index is reset.
    if (!state.shares_in_rollback) {
        rk_log ignored;
        rk_log_init(&ignored);
        std::vector<sharefs_ent> list;
        const int listed = get_sharefs_ents(&list, &ignored);
        rk_log_delete(&ignored);
        if (listed != 0) return nullptr;
        state.shares_in_rollback = rk_index_shares(list);
    }
    return &*state.shares_in_rollback;
}

// Puts a table's saved lines back in place of the lines that now belong to the item.
int restore_table(const saved_table& saved, const std::string& key,
                  const std::function<bool(std::string_view)>& belongs, rk_log* scratch) {
    const int result = restore_db_lines(saved.table, belongs, saved.lines);
    // ENOENT is no failure when no lines were saved: a table that is not there holds nothing to
    // remove, and there is nothing to put back.
    if (result == 0 || (result == ENOENT && saved.lines.empty())) return 0;
    report_db_error(result, kCaller, key, saved.table, scratch);
    return 1;
}

// The record the boot-configuration tool had of the host, put back as it was (or removed when
// there was none).
int restore_record(const std::string& path, const saved_entry& before, rk_log* scratch) {
    const saved_entry now = save_entry(path);
    if (before.what == saved_entry::kind::absent) {
        if (now.what == saved_entry::kind::absent) return 0;
        return remove_entry(path, ::unlink, "unlink", scratch);
    }
    // Kind, content, mode and owners must all agree for the record to be left untouched. Otherwise
    // the present one is unlinked before the saved one is written, since put_back needs a free
    // path.
    if (now.what == before.what && now.content == before.content && now.mode == before.mode &&
        now.uid == before.uid && now.gid == before.gid)
        return 0;
    if (now.what != saved_entry::kind::absent && remove_entry(path, ::unlink, "unlink", scratch))
        return 1;
    return put_back(path, before, scratch);
}

// For this kind the item's path holds the host name, not a file path, and detail the Ethernet
// address. Failures are gathered with |= so that a table that cannot be restored does not keep the
// other tables or the record from being put back.
int undo_boot_entry_before(const made_item& item, rk_log* scratch) {
    const std::string& host = item.path;
    int failed = 0;
    for (const saved_table& t : item.tables) {
        const bool bootparams = t.table == RK_BOOTPARAMS_TABLE;
        failed |= restore_table(
            t, host,
            [&](std::string_view line) {
                return bootparams ? bootparams_line_of(line, host)
                                  : ethers_line_of(line, host, item.detail);
            },
            scratch);
    }
    failed |=
        restore_record(std::string(RK_CONFIG_TFTP_RECORDS) + "/" + host, item.before, scratch);
    return failed;
}

// A share that was there before: its boot lines as they were, and shared now as it was.
int undo_share_before(const made_item& item, run_state& state, rk_log* scratch) {
    int failed = 0;
    for (const saved_table& t : item.tables)
        failed |= restore_table(
            t, item.path, [&](std::string_view line) { return share_line_of(line, item.path); },
            scratch);
    // When the shares cannot be listed, now is null and shared_now false: a path that had options
    // is shared again, and one without is left as it is.
    const auto* now = rollback_shares(state);
    const auto found = now ? now->find(item.path) : decltype(now->end()){};
    const bool shared_now = now && found != now->end();
    // detail holds the options in force before the add. With "ro" saved, a path now shared with
    // "ro" needs nothing, while one shared with "rw" or not at all is shared again with "ro". An
    // empty detail means it was not shared then, so a share found now is withdrawn.
    if (!item.detail.empty() && !(shared_now && found->second == item.detail)) {
        std::string resolved;
        if (sharefs(nullptr, item.detail, nullptr, item.path, RK_TAKEEFFECT_NOWONLY, 0, &resolved,
                    scratch) != 0)
            failed = 1;
    } else if (item.detail.empty() && shared_now) {
        failed |= unshare_client_dir(item.path, scratch);
    }
    return failed;
}

// Removes one entry with the call (unlink or rmdir); one already gone counts as removed.
int remove_entry(const std::string& path, int (*call)(const char*), const char* name,
                 rk_log* scratch) {
    if (call(path.c_str()) == 0 || errno == ENOENT) return 0;
    // Copied at once, since building the text and logging may change errno.
    const int error = errno;
    rk_log_fmtf(scratch, RK_MSG_FILE_OPERATION_FAILED, kCaller, call_text(name, path),
                error_text(error));
    return 1;
}

// Takes back one entry of the record: 0, or 1 with the reason in the scratch log.
int undo(const made_item& item, run_state& state, rk_log* scratch) {
    const rk_oss_client& client = *state.client;
    switch (item.kind) {
        case made_kind::directory:
            // rmdir refuses a directory that still has entries, so whatever else was put there
            // keeps it, and the refusal is reported.
            return remove_entry(item.path, ::rmdir, "rmdir", scratch);
        case made_kind::root:
            // The rule client delete applies; the checks refused any other root before it was made.
            if (!rk_is_acceptable_clnt_root(item.path)) {
                rk_log_fmtf(scratch, RK_MSG_ROOT_PATH_INVALID, kCaller, item.path);
                return 1;
            }
            return remove_tree(item.path, scratch);
        case made_kind::clone_area: {
            // The path is worked out again from the client and must equal the recorded one,
            // without dot components, before a whole tree is removed.
            const std::optional<std::string> clone = get_client_clone_path(&client);
            if (!clone || *clone != item.path || rk_path_has_dot_component(item.path)) {
                rk_log_fmtf(scratch, RK_MSG_ROOT_PATH_INVALID, kCaller, item.path);
                return 1;
            }
            return remove_tree(item.path, scratch);
        }
        case made_kind::area_file:
            // Judged again where it leads now: a link put on its way is never followed.
            if (!rk_is_acceptable_clnt_area(item.path)) {
                rk_log_fmtf(scratch, RK_MSG_VALUE_REFUSED, kCaller, item.path, "path");
                return 1;
            }
            return remove_entry(item.path, ::unlink, "unlink", scratch);
        case made_kind::boot_entry: {
            // The outcome is read from the log: a message added during the call means the deletion
            // failed.
            const int before = rk_log_count(scratch);
            netboot_config_tftp_delete(item.path, scratch);
            return rk_log_count(scratch) != before;
        }
        case made_kind::boot_entry_before:
            return undo_boot_entry_before(item, scratch);
        case made_kind::boot_link:
            return undo_boot_link(item, scratch);
        case made_kind::ref_count:
            if (decrease_quorlet_reference_count(item.path) == 0) return 0;
            rk_log_fmtf(scratch, RK_MSG_FILE_OPERATION_FAILED, kCaller,
                        call_text("decrease_quorlet_reference_count", item.path), "");
            return 1;
        case made_kind::root_link:
            return rk_remove_clnt_root_link(item.path, item.detail, scratch);
        case made_kind::share: {
            // A share that failed may have left no more than its (disabled) boot line: a path
            // that is not shared now counts as withdrawn.
            std::string resolved;
            const int unshared =
                unsharefs(nullptr, item.path, nullptr, RK_TAKEEFFECT_NOWONLY, &resolved, scratch);
            // Runs after a failed unsharefs too, so that the boot line still goes; either failure
            // is reported.
            const int dropped = rm_clnt_share(item.path, scratch);
            return unshared != 0 || dropped != 0;
        }
        case made_kind::share_before:
            return undo_share_before(item, state, scratch);
    }
    return 0;
}

// Walks the record backwards. Only what could not be taken back reaches the operation's log.
void rollback(run_state& state) {
    // Later entries can lie inside earlier ones: a file or link must go before rmdir can remove
    // the directory made to hold it.
    for (auto item = state.made.rbegin(); item != state.made.rend(); ++item) {
        rk_log scratch;
        rk_log_init(&scratch);
        if (undo(*item, state, &scratch) != 0) {
            // A failure without a message of its own gets one that names the path, so the leftover
            // does not go unreported.
            if (rk_log_count(&scratch) == 0)
                rk_log_fmtf(&scratch, RK_MSG_FILE_OPERATION_FAILED, kCaller, item->path, "");
            keep_entries(scratch, state.log);
        }
        rk_log_delete(&scratch);
    }
    // Emptied so that a second rollback on this state cannot undo an entry twice, which for a
    // shared root would take off one count too many.
    state.made.clear();
}

// A null applies means the step applies; a null makes or undone leaves that field at its default.
// makes reads the client as it is at the time of this call.
rk_add_step_info info_of(const step& s, std::size_t index, const rk_oss_client& client) {
    rk_add_step_info info;
    info.index = static_cast<int>(index);
    info.name = s.name;
    info.action = s.action;
    info.applies = !s.applies || s.applies(client);
    if (s.makes) info.makes = s.makes(client);
    if (s.undone) info.undone = s.undone;
    return info;
}

}  // namespace

// The kind stays absent for a missing path, for a link or file that cannot be opened, and for
// directories and devices, although the last have mode and owner filled in. Test the kind, not the
// mode, to learn whether there is something to put back.
saved_entry save_entry(const std::string& path) {
    saved_entry saved;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return saved;
    // Keeps the permission, set-ID and sticky bits and drops the file type, which is the form open
    // and fchmod take.
    saved.mode = st.st_mode & 07777;
    saved.uid = st.st_uid;
    saved.gid = st.st_gid;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n < 0) return saved;
        saved.what = saved_entry::kind::link;
        saved.content.assign(target, static_cast<std::size_t>(n));
    } else if (S_ISREG(st.st_mode)) {
        // O_NOFOLLOW makes the open fail when a link has taken the file's place since lstat, so
        // the link target's bytes are not saved as this file's.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return saved;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            saved.content.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        saved.what = saved_entry::kind::file;
    }
    return saved;
}

// The words are views into the line, whose text must outlive them. The vector is cleared first, so
// one can be reused from line to line. A carriage return counts as a blank and does not stick to
// the last word; a blank line gives no words.
void line_words(std::string_view line, std::vector<std::string_view>* words) {
    words->clear();
    constexpr std::string_view blanks = " \t\r";
    for (std::size_t start = line.find_first_not_of(blanks); start != std::string_view::npos;) {
        std::size_t end = line.find_first_of(blanks, start);
        if (end == std::string_view::npos) end = line.size();
        words->push_back(line.substr(start, end - start));
        start = line.find_first_not_of(blanks, end);
    }
}

std::vector<std::string_view> line_words(std::string_view line) {
    std::vector<std::string_view> words;
    line_words(line, &words);
    return words;
}

// "08:00:20:0A:0b:0C" becomes "8:0:20:a:b:c". An empty part, one of three digits, a character that
// is not hexadecimal, or a count other than six gives the text back unchanged.
std::string canonical_ether(std::string_view text) {
    std::string out;
    std::size_t parts = 0;
    // The test is <= so that a trailing colon yields one more, empty part and is refused: for "a:"
    // the second round starts at 2, the size. Without it, at ends at size + 1 and the loop stops.
    for (std::size_t at = 0; at <= text.size(); ++parts) {
        std::size_t colon = text.find(':', at);
        if (colon == std::string_view::npos) colon = text.size();
        const std::string_view part = text.substr(at, colon - at);
        if (part.empty() || part.size() > 2 ||
            part.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return std::string(text);
        // The checks above leave one or two hexadecimal digits, so stoul cannot throw and the
        // value is at most 255, which fits hex with its null.
        const unsigned value = static_cast<unsigned>(std::stoul(std::string(part), nullptr, 16));
        char hex[4];
        std::snprintf(hex, sizeof hex, "%x", value);
        if (!out.empty()) out += ':';
        out += hex;
        at = colon + 1;
    }
    return parts == 6 ? out : std::string(text);
}

namespace {

// The next word of a line from pos on (blanks and tabs end it); empty at the end.
std::string_view next_word(std::string_view line, std::size_t* pos) {
    constexpr std::string_view blanks = " \t\r";
    const std::size_t start = line.find_first_not_of(blanks, *pos);
    if (start == std::string_view::npos) {
        *pos = line.size();
        return {};
    }
    std::size_t end = line.find_first_of(blanks, start);
    if (end == std::string_view::npos) end = line.size();
    *pos = end;
    return line.substr(start, end - start);
}

}  // namespace

bool ethers_line_of(std::string_view line, std::string_view host, std::string_view ether) {
    if (line.starts_with('#')) return false;
    std::size_t pos = 0;
    const std::string_view address = next_word(line, &pos);
    if (address.empty()) return false;
    // For host h1 and address 8:0:20:a:b:c, both "8:0:0:0:0:1 h1" and "8:0:20:a:b:c old" belong.
    // Addresses are compared as text, so ether must already be canonical; when it is empty, just
    // the name counts.
    if (next_word(line, &pos) == host) return true;
    // The tool replaces the line of the address as it writes it, in its own form.
    return !ether.empty() && address == ether;
}

bool bootparams_line_of(std::string_view line, std::string_view host) {
    if (line.starts_with('#')) return false;
    constexpr std::string_view blanks = " \t\r";
    const std::size_t start = line.find_first_not_of(blanks);
    if (start == std::string_view::npos) return false;
    std::size_t end = line.find_first_of(blanks, start);
    if (end == std::string_view::npos) end = line.size();
    // The first word must equal the host as a whole, so a line of another host that mentions this
    // one further on does not match.
    return line.substr(start, end - start) == host;
}

bool share_line_of(std::string_view line, std::string_view path) {
    const std::vector<std::string_view> w = line_words(line);
    // "#share" as one word is a switched-off share line; "# share" splits into two words and
    // counts as a comment.
    if (w.empty() || (w[0] != "share" && w[0] != "#share")) return false;
    // The path must be a whole word, so /export/a does not match /export/ab. It may stand anywhere
    // after the first word, which spares parsing the options.
    return std::find(w.begin() + 1, w.end(), path) != w.end();
}

// The record is kept after success, so when several lists run on one state, a failure in a later
// one also takes back what the earlier ones made. first_index shifts the reported numbers: with 5,
// the third step is reported as 7.
int run_steps(std::span<const step> steps, std::size_t first_index, run_state& state) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const step& s = steps[i];
        // Asked when the step's turn comes, so changes that earlier steps made to the client
        // count.
        if (s.applies && !s.applies(*state.client)) continue;
        const bool check_only = state.observer && state.observer->check_only;
        if (check_only && s.action != rk_add_action::check) continue;
        const bool observed = state.observer && (state.observer->before || state.observer->after);
        rk_add_step_info info;
        // Built before the step runs, so that makes sees the client as the step finds it.
        if (observed) info = info_of(s, first_index + i, *state.client);
        if (observed && state.observer->before) state.observer->before(info);
        int result = 1;
        // result starts as 1, so running out of memory counts as a failed step and whatever it had
        // recorded by then is rolled back.
        try {
            result = s.run(state) != 0 ? 1 : 0;
        } catch (const std::bad_alloc&) {
            rk_log_fmtf(state.log, RK_MSG_INTERNAL_ERROR, kCaller);
        }
        // A path here means this step drew space. It is cleared so that the next step's report
        // does not carry these figures.
        if (!state.drawn_path.empty()) {
            info.space_path = std::move(state.drawn_path);
            info.need_kbytes = state.drawn_need;
            info.free_kbytes = state.drawn_free;
            state.drawn_path.clear();
        }
        // Called before the rollback, so the observer learns which step failed before anything is
        // taken back.
        if (observed && state.observer->after) state.observer->after(info, result);
        if (result != 0) {
            rollback(state);
            return 1;
        }
    }
    return 0;
}

void describe_steps(std::span<const step> steps, std::size_t first_index,
                    const rk_oss_client& client, std::vector<rk_add_step_info>* out) {
    for (std::size_t i = 0; i < steps.size(); ++i)
        out->push_back(info_of(steps[i], first_index + i, client));
}

std::uint64_t root_space_need(long long root_kbytes) {
    constexpr std::uint64_t kRootNeedPercent = 115;
    // Multiplies before dividing: 150 gives 17250 / 100 = 172, where dividing first would give
    // 115. For 100 the result is exactly 115, while 100 * 1.15 in floating point falls just below
    // it and would be cut to 114.
    return static_cast<std::uint64_t>(std::max(0LL, root_kbytes)) * kRootNeedPercent / 100;
}

}  // namespace rkoss::client_add
