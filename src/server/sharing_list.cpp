// The list of current shares, the take-effect modes, and the reporting of table engine failures
// that sharing and mounting have in common.
#include <rkoss/client_registration.h>
#include <rkoss/message_codes.h>
#include <rkoss/sharing.h>
#include <rkoss/table_engine.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <system_error>

#include "platform/command_line.h"

namespace rkoss {

namespace {

// The next blank-separated word of the text, from pos on; empty at the end.
std::string_view next_word(std::string_view text, std::size_t* pos) {
    const std::size_t start = text.find_first_not_of(" \t", *pos);
    if (start == std::string_view::npos) {
        *pos = text.size();
        return {};
    }
    std::size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    *pos = end;
    return text.substr(start, end - start);
}

// Reads the command's whole output in large pieces; a signal that interrupts a read does not
// end it.
void read_output(shell_command& command, std::string* out) {
    out->clear();
    std::FILE* stream = command.stream();
    if (!stream) return;
    char buffer[65536];
    std::size_t n;
    while ((n = fread_retrying(buffer, sizeof buffer, stream)) > 0) out->append(buffer, n);
}

// Starts the share listing; its start failure logged under the caller's name.
int start_listing(shell_command* command, const char* caller, rk_log* log) {
    if (command->start(RK_SHARE_CMD, "r")) return 0;
    const int error = errno;
    rk_log_fmtf(log, RK_MSG_COMMAND_START_FAILED, caller, RK_SHARE_CMD,
                std::generic_category().message(error));
    return RK_MSG_COMMAND_START_FAILED;
}

}  // namespace

int parse_takeeffect(rk_text mode) {
    const std::string_view m = mode.view();
    if (m.empty() || m == RK_TAKEEFFECT_NOWANDBOOT) return RK_TAKEEFFECT_NOW | RK_TAKEEFFECT_BOOT;
    if (m == RK_TAKEEFFECT_NOWONLY) return RK_TAKEEFFECT_NOW;
    if (m == RK_TAKEEFFECT_BOOTONLY) return RK_TAKEEFFECT_BOOT;
    return 0;
}

int get_sharefs_ents(std::vector<sharefs_ent>* list, rk_log* log) {
    static constexpr const char* caller = "get_sharefs_ents";
    list->clear();
    try {
        // The listing's own complaints go to the error output, so they are never taken for
        // shares.
        shell_command command;
        if (const int failed = start_listing(&command, caller, log)) return failed;
        try {
            // Each line: the resource, the path, the options, then the quoted description.
            std::string output;
            read_output(command, &output);
            const std::string_view all = output;
            for (std::size_t at = 0; at < all.size();) {
                std::size_t nl = all.find('\n', at);
                if (nl == std::string_view::npos) nl = all.size();
                const std::string_view line = all.substr(at, nl - at);
                at = nl + 1;
                std::size_t pos = 0;
                next_word(line, &pos);
                sharefs_ent entry;
                entry.path = next_word(line, &pos);
                entry.options = next_word(line, &pos);
                list->push_back(std::move(entry));
            }
        } catch (const std::bad_alloc&) {
            command.drain();
            list->clear();
        }
        return command_exit_status(command.finish());
    } catch (const std::bad_alloc&) {
        list->clear();
        rk_log_fmtf(log, RK_MSG_COMMAND_START_FAILED, caller, RK_SHARE_CMD,
                    std::generic_category().message(ENOMEM));
        return RK_MSG_COMMAND_START_FAILED;
    }
}

int rk_find_shares(const std::vector<std::string>& paths, rk_share_index* found, rk_log* log) {
    static constexpr const char* caller = "get_sharefs_ents";
    found->clear();
    try {
        shell_command command;
        if (const int failed = start_listing(&command, caller, log)) return failed;
        std::string output;
        read_output(command, &output);
        const std::string_view all = output;
        // Only the lines that hold a path asked for are split: each path is looked for in the
        // whole output at once, so a long listing costs its read and little more.
        for (const std::string& path : paths) {
            if (path.empty() || found->count(path)) continue;
            for (std::size_t hit = all.find(path); hit != std::string_view::npos;
                 hit = all.find(path, hit + 1)) {
                const std::size_t nl = hit == 0 ? std::string_view::npos : all.rfind('\n', hit - 1);
                const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
                std::size_t end = all.find('\n', hit);
                if (end == std::string_view::npos) end = all.size();
                const std::string_view line = all.substr(start, end - start);
                std::size_t pos = 0;
                next_word(line, &pos);
                if (next_word(line, &pos) != path) continue;
                const std::string_view options = next_word(line, &pos);
                // The first entry of the path with options decides, as for match_share_opts.
                auto [at, fresh] = found->try_emplace(path, options);
                if (!fresh && at->second.empty()) at->second = options;
                if (!at->second.empty()) break;
            }
        }
        return command_exit_status(command.finish());
    } catch (const std::bad_alloc&) {
        found->clear();
        rk_log_fmtf(log, RK_MSG_COMMAND_START_FAILED, caller, RK_SHARE_CMD,
                    std::generic_category().message(ENOMEM));
        return RK_MSG_COMMAND_START_FAILED;
    }
}

void free_sharefs_ents(std::vector<sharefs_ent>* list) {
    list->clear();
    list->shrink_to_fit();
}

int match_sharefs_ent(rk_text path, rk_text options, rk_log* log) {
    std::vector<sharefs_ent> list;
    get_sharefs_ents(&list, log);
    for (const sharefs_ent& entry : list)
        if (entry.path == path.view()) return entry.options == options.view() ? 1 : 0;
    return 0;
}

std::string get_sharefs_ent(rk_text path, rk_log* log) {
    std::vector<sharefs_ent> list;
    get_sharefs_ents(&list, log);
    for (const sharefs_ent& entry : list)
        if (entry.path == path.view()) return entry.options;
    return {};
}

int report_db_error(int result, rk_text caller, rk_text key, rk_text file, rk_log* log) {
    const int error = result == INT_MIN ? INT_MAX : std::abs(result);
    // A lock not obtained and a missing line have messages of their own.
    const bool own_message = result == -26 || result == -2;
    std::string reason;
    try {
        if (!own_message) reason = ": " + std::generic_category().message(error);
    } catch (const std::bad_alloc&) {
        reason.clear();
    }
    rk_log_fmtf(log, RK_MSG_TABLE_UPDATE_FAILED, caller, key, file, reason);
    if (result == -26) rk_log_fmtf(log, RK_MSG_TABLE_LOCKED, "", file, db_lock_path(file));
    if (result == -2) rk_log_fmtf(log, RK_MSG_TABLE_NO_MATCH, "", key, file);
    return own_message ? result : error;
}

}  // namespace rkoss
