#include "client/client_add_steps.h"

#include <fcntl.h>
#include <rkoss/boot_files.h>
#include <rkoss/client_delete.h>
#include <rkoss/client_root.h>
#include <rkoss/message_codes.h>
#include <rkoss/netcomputer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string_view>
#include <system_error>

#include "platform/command_line.h"

namespace rkoss::client_add {

namespace {

constexpr const char* kCaller = "rkossdcadd";

std::string error_text(int error) {
    return std::generic_category().message(error);
}

bool entry_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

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
    const std::optional<std::string> line = command_line(RK_REMOVE_TREE_FORMAT, path);
    if (!line) {
        rk_log_fmtf(scratch, RK_MSG_VALUE_REFUSED, kCaller, path, "root");
        return 1;
    }
    if (is_removable_root(path, scratch) != 0) return 1;
    do_remove(*line, scratch);
    return entry_exists(path) ? 1 : 0;
}

int put_back(const std::string& path, const saved_entry& before, rk_log* scratch) {
    if (before.what == saved_entry::kind::link) {
        if (::symlink(before.content.c_str(), path.c_str()) == 0) return 0;
        rk_log_fmtf(scratch, RK_MSG_SYMLINK_FAILED, kCaller, path, before.content);
        return 1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, before.mode);
    bool ok = fd >= 0;
    if (ok) {
        std::string_view rest = before.content;
        while (ok && !rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ok = ::fchown(fd, before.uid, before.gid) == 0 && ::fchmod(fd, before.mode) == 0 && ok;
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
    const bool ours =
        n >= 0 && std::string_view(target, static_cast<std::size_t>(n)) == item.detail;
    if (ours && ::unlink(item.path.c_str()) != 0) {
        const int error = errno;
        rk_log_fmtf(scratch, RK_MSG_FILE_OPERATION_FAILED, kCaller, call_text("unlink", item.path),
                    error_text(error));
        return 1;
    }
    if (item.before.what == saved_entry::kind::absent || entry_exists(item.path)) return 0;
    return put_back(item.path, item.before, scratch);
}

// Removes one entry with the call (unlink or rmdir); one already gone counts as removed.
int remove_entry(const std::string& path, int (*call)(const char*), const char* name,
                 rk_log* scratch) {
    if (call(path.c_str()) == 0 || errno == ENOENT) return 0;
    const int error = errno;
    rk_log_fmtf(scratch, RK_MSG_FILE_OPERATION_FAILED, kCaller, call_text(name, path),
                error_text(error));
    return 1;
}

// Takes back one entry of the record: 0, or 1 with the reason in the scratch log.
int undo(const made_item& item, const run_state& state, rk_log* scratch) {
    const rk_oss_client& client = *state.client;
    switch (item.kind) {
        case made_kind::directory:
            return remove_entry(item.path, ::rmdir, "rmdir", scratch);
        case made_kind::root:
            // The rule client delete applies; the checks refused any other root before it was made.
            if (!rk_is_acceptable_clnt_root(item.path)) {
                rk_log_fmtf(scratch, RK_MSG_ROOT_PATH_INVALID, kCaller, item.path);
                return 1;
            }
            return remove_tree(item.path, scratch);
        case made_kind::clone_area: {
            const std::optional<std::string> clone = get_client_clone_path(&client);
            if (!clone || *clone != item.path || rk_path_has_dot_component(item.path)) {
                rk_log_fmtf(scratch, RK_MSG_ROOT_PATH_INVALID, kCaller, item.path);
                return 1;
            }
            return remove_tree(item.path, scratch);
        }
        case made_kind::area_file:
            return remove_entry(item.path, ::unlink, "unlink", scratch);
        case made_kind::boot_entry: {
            const int before = rk_log_count(scratch);
            netboot_config_tftp_delete(item.path, scratch);
            return rk_log_count(scratch) != before;
        }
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
            const int unshared = item.detail == "now" ? unshare_client_dir(item.path, scratch) : 0;
            const int dropped = rm_clnt_share(item.path, scratch);
            return unshared != 0 || dropped != 0;
        }
    }
    return 0;
}

// Walks the record backwards. Only what could not be taken back reaches the operation's log.
void rollback(run_state& state) {
    for (auto item = state.made.rbegin(); item != state.made.rend(); ++item) {
        rk_log scratch;
        rk_log_init(&scratch);
        if (undo(*item, state, &scratch) != 0) {
            if (rk_log_count(&scratch) == 0)
                rk_log_fmtf(&scratch, RK_MSG_FILE_OPERATION_FAILED, kCaller, item->path, "");
            keep_entries(scratch, state.log);
        }
        rk_log_delete(&scratch);
    }
    state.made.clear();
}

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

saved_entry save_entry(const std::string& path) {
    saved_entry saved;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return saved;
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

int run_steps(std::span<const step> steps, std::size_t first_index, run_state& state) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const step& s = steps[i];
        if (s.applies && !s.applies(*state.client)) continue;
        const bool check_only = state.observer && state.observer->check_only;
        if (check_only && s.action != rk_add_action::check) continue;
        const bool observed = state.observer && (state.observer->before || state.observer->after);
        rk_add_step_info info;
        if (observed) info = info_of(s, first_index + i, *state.client);
        if (observed && state.observer->before) state.observer->before(info);
        int result = 1;
        try {
            result = s.run(state) != 0 ? 1 : 0;
        } catch (const std::bad_alloc&) {
            rk_log_fmtf(state.log, RK_MSG_INTERNAL_ERROR, kCaller);
        }
        if (!state.drawn_path.empty()) {
            info.space_path = std::move(state.drawn_path);
            info.need_kbytes = state.drawn_need;
            info.free_kbytes = state.drawn_free;
            state.drawn_path.clear();
        }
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

}  // namespace rkoss::client_add
