// Mounting and unmounting a file system now, with the platform's mount and umount commands, and
// at boot, with its line in a mount table.
#include <limits.h>
#include <rkoss/message_codes.h>
#include <rkoss/mounts.h>
#include <rkoss/sharing.h>
#include <rkoss/table_engine.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/command_line.h"
#include "platform/mount_table.h"

namespace rkoss {

namespace {

constexpr const char* kMountCaller = "mount_filesystem";
constexpr const char* kUnmountCaller = "unmount_filesystem";

// "set -f" keeps the shell from expanding file name patterns in the values. "2>&1" brings error
// messages into the pipe, where run_judged takes them as a sign of failure.
constexpr const char* kMountFormat = "set -f ; (%s -F %s -o %s %s %s) 2>&1";
// Output is thrown away here because undo_mount looks at the exit status alone.
constexpr const char* kUndoFormat = "set -f ; %s %s >/dev/null 2>&1";
constexpr const char* kUnmountFormat = "(set -f ; %s %s) 2>&1";

// Mount table rows: fields end at tabs and blanks, a tab is written between them.
constexpr const char* kVfstabSeparators = "\t ";
constexpr const char* kVfstabComment = "#";
constexpr const char* kNfs = "nfs";
constexpr const char* kHsfs = "hsfs";

// Only an empty value takes the fallback; a "-" is kept as given.
std::string_view value_or(rk_text value, std::string_view fallback) {
    const std::string_view v = value.view();
    return v.empty() ? fallback : v;
}

// Here "-" counts as missing too: a mount needs a real resource and a real mount point, not the
// table's word for none.
bool missing(rk_text value) {
    return value.view().empty() || value.view() == "-";
}

// Whether "ro" is one of the comma-separated options.
bool read_only(std::string_view options) {
    // Whole words are compared, so "root" does not count as "ro". For "rw,ro" the first word spans
    // 0 to 2, the next starts at 3 and matches. After the last word, pos lies beyond the size and
    // the loop ends.
    for (std::size_t pos = 0; pos <= options.size();) {
        std::size_t comma = options.find(',', pos);
        if (comma == std::string_view::npos) comma = options.size();
        if (options.substr(pos, comma - pos) == "ro") return true;
        pos = comma + 1;
    }
    return false;
}

// The outcome of a mount or umount command: whether it started, its first output line, its
// exit status.
struct command_outcome {
    bool started = false;
    std::optional<std::string> first_line;
    int status = -1;
    // Any output counts as failure, even with exit status 0, since a quiet command is the only
    // sign of success accepted here.
    bool ok() const { return started && !first_line && status == 0; }
    // The command's own words come first. The exit status is named only when it ran and printed
    // nothing, as in "exit status 1"; a command that never started gives an empty reason.
    std::string reason() const {
        if (first_line) return *first_line;
        if (!started) return {};
        return "exit status " + std::to_string(status);
    }
};

// Keeps the first output line for the log and the exit status for the verdict. When the shell
// cannot be started, the outcome keeps its initial values, which ok() treats as failure.
command_outcome run_judged(const std::string& line) {
    command_outcome out;
    shell_command run;
    if (!run.start(line, "r")) return out;
    out.started = true;
    std::string piece;
    while (run.read_piece(&piece, 4096)) {
        // Set before the newline is removed, so that even a blank first line counts as output.
        if (!out.first_line) out.first_line.emplace();
        // read_piece returns true only for a piece that is not empty, so back() has a byte to look
        // at. A line longer than 4096 bytes comes in several pieces, joined here until one ends in
        // a newline.
        const bool end = piece.back() == '\n';
        if (end) piece.pop_back();
        out.first_line->append(piece);
        if (end) break;
    }
    // The rest must be read before finish: closing the pipe early could end a command that is
    // still writing, and its status would then be that of the broken pipe.
    run.drain();
    out.status = command_exit_status(run.finish());
    return out;
}

// The mount point as the mount table records it.
std::string recorded_point(std::string_view mount_point) {
    // Links are resolved so that the name can be compared with the mount table's. If that fails,
    // the path is used as it was given.
    char real[PATH_MAX];
    const std::string path(mount_point);
    if (path.size() < PATH_MAX && ::realpath(path.c_str(), real)) return real;
    return path;
}

// Unmounts again what a failed step mounted; a failing undo is logged.
void undo_mount(const std::string& undo, rk_log* log) {
    // A shell that could not be started gives -1 here and is logged as well.
    if (command_exit_status(run_command_line(undo, nullptr)) != 0)
        rk_log_fmtf(log, RK_MSG_COMMAND_FAILED, kMountCaller, undo, "1");
}

// The immediate mount, with the hsfs-then-ufs retry; type receives the type that worked.
int mount_now(std::string* type, std::string_view options, rk_text resource, rk_text mount_point,
              const std::string& undo, rk_log* log) {
    const std::string point = recorded_point(mount_point.view());
    for (int attempt = 0;; ++attempt) {
        const std::optional<std::string> command =
            command_line(kMountFormat, RK_MOUNT_CMD, *type, options, resource, mount_point);
        if (!command) {
            rk_log_fmtf(log, RK_MSG_MOUNT_FAILED, kMountCaller, RK_MOUNT_CMD, resource, "");
            return RK_MSG_MOUNT_FAILED;
        }
        // Counted before each attempt, because the point may already carry a mount. Only a higher
        // count afterwards shows that this command mounted something; undoing without that test
        // could remove an earlier mount.
        const int before = platform::mounts_at(point);
        const command_outcome outcome = run_judged(*command);
        if (outcome.ok()) return 0;
        // Mounted although it complained: what is reported as failed is not left mounted.
        if (outcome.started && platform::mounts_at(point) > before) undo_mount(undo, log);
        rk_log_fmtf(log, RK_MSG_MOUNT_FAILED, kMountCaller, RK_MOUNT_CMD, resource,
                    outcome.reason());
        // At most one retry, and only for a read-only hsfs mount: "hsfs" with "ro,nosuid" is tried
        // again with the default type, with "rw" it fails at once. The first failure stays in the
        // log even when the retry succeeds.
        if (attempt == 0 && *type == kHsfs && read_only(options)) {
            *type = RK_MOUNT_DEFAULT_FSTYPE;
            continue;
        }
        return RK_MSG_MOUNT_FAILED;
    }
}

// The table row: seven fields, keyed on the resource alone.
int mount_row(col_list_holder* row, const std::string_view fields[7]) {
    if (new_col_list(row, kVfstabSeparators, kVfstabComment, nullptr) != 0) return -1;
    col_list* r = &**row;
    // Only column 0 has a text to match, so a row is found by its resource whatever its other
    // fields hold. Columns 1 to 6 pass null for the match and only bring the text to write.
    int failed = new_column(r, 0, 0, 0, fields[0], fields[0], 0);
    for (std::uint16_t i = 1; i < 7; ++i) failed |= new_column(r, i, i, i, nullptr, fields[i], 0);
    if (failed) {
        free_col_list(row);
        return -1;
    }
    return 0;
}

// A relative table path would name a file below whatever directory the caller runs in.
bool refuse_relative_table(std::string_view table_path, const char* caller, rk_log* log) {
    if (table_path.starts_with('/')) return false;
    rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, table_path, "table");
    return true;
}

// Settles defaults and checks every value before anything changes, then mounts, then writes the
// table row. This order matters twice: the row can record the type that really worked, and a mount
// whose row cannot be written can still be undone.
int mount_checked(rk_text resource, rk_text fsck_device, rk_text mount_point, rk_text fs_type,
                  rk_text fsck_pass, rk_text mount_at_boot, rk_text options, rk_text mode,
                  rk_text table, rk_log* log) {
    // The type is settled first because the defaults for options and fsck pass, and whether a fsck
    // device is required, depend on it being nfs.
    std::string type(value_or(fs_type, RK_MOUNT_DEFAULT_FSTYPE));
    const bool nfs = type == kNfs;
    if (fsck_device.view().empty() && !nfs) {
        rk_log_fmtf(log, RK_MSG_PARAMETER_MISSING, kMountCaller, "fsckdev");
        return RK_MSG_PARAMETER_MISSING;
    }
    const std::string_view fsckdev = value_or(fsck_device, "-");
    const std::string_view opts =
        value_or(options, nfs ? RK_MOUNT_NFS_OPTIONS : RK_MOUNT_DEFAULT_OPTIONS);
    const std::string_view pass = value_or(fsck_pass, nfs ? "-" : RK_MOUNT_DEFAULT_FSCK_PASS);
    const std::string_view at_boot = value_or(mount_at_boot, RK_MOUNT_DEFAULT_AT_BOOT);
    if (missing(resource)) {
        rk_log_fmtf(log, RK_MSG_PARAMETER_MISSING, kMountCaller, "resource");
        return RK_MSG_PARAMETER_MISSING;
    }
    if (missing(mount_point)) {
        rk_log_fmtf(log, RK_MSG_PARAMETER_MISSING, kMountCaller, "mountpt");
        return RK_MSG_PARAMETER_MISSING;
    }
    // No bits means that the mode was not understood; otherwise now and boot can be set separately
    // or together.
    const int bits = parse_takeeffect(mode);
    if (bits == 0) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, kMountCaller, mode, "takeeffect");
        return RK_MSG_VALUE_REFUSED;
    }
    const std::string_view table_path = value_or(table, RK_VFSTAB);
    // A blank, tab or newline would split a field or start a line of the table, a "#" turn the
    // rest of it into a comment; the shell's characters would change the mount command.
    // The fields that only the table holds may be "-", the table's word for none.
    const struct {
        rk_text value;
        const char* name;
        bool table_only;
    } fields[] = {{resource, "resource", false},   {fsckdev, "fsckdev", true},
                  {mount_point, "mountpt", false}, {type, "type", false},
                  {pass, "fsckpass", true},        {at_boot, "mountatboot", true},
                  {opts, "options", false}};
    for (const auto& f : fields) {
        if (f.table_only && f.value.view() == "-") continue;
        if (refuse_shell_value(f.value, f.name, kMountCaller, log)) return RK_MSG_VALUE_REFUSED;
    }
    if (refuse_relative_table(table_path, kMountCaller, log)) return RK_MSG_VALUE_REFUSED;

    int result = 0;
    // Stays empty for a boot-only call, so a failed table write then leaves alone a mount that
    // this call did not make.
    std::optional<std::string> undo;
    if (bits & RK_TAKEEFFECT_NOW) {
        // Built before mounting: if the undo line is refused, nothing has been mounted yet.
        undo = command_line(kUndoFormat, RK_UMOUNT_CMD, mount_point);
        if (!undo) {
            rk_log_fmtf(log, RK_MSG_MOUNT_FAILED, kMountCaller, RK_MOUNT_CMD, resource, "");
            return RK_MSG_MOUNT_FAILED;
        }
        result = mount_now(&type, opts, resource, mount_point, *undo, log);
        // mount_now has already undone what its failed attempts left mounted, so nothing remains
        // to undo here.
        if (result != 0) return result;
    }
    if (bits & RK_TAKEEFFECT_BOOT) {
        // Filled only after mount_now, which may have replaced type; views taken earlier could
        // point to its old text.
        const std::string_view row_fields[7] = {
            resource.view(), fsckdev, mount_point.view(), type, pass, at_boot, opts};
        col_list_holder row;
        if (mount_row(&row, row_fields) != 0) {
            rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, kMountCaller);
            result = RK_MSG_OUT_OF_MEMORY;
        } else {
            const int db = replace_db_entry(table_path, &*row, DB_ADD | DB_REPLACE);
            if (db != 0) {
                report_db_error(db, kMountCaller, resource, table_path, log);
                result = RK_MSG_TABLE_ADD_FAILED;
            }
        }
    }
    // Now and at boot agree: what is not recorded for the boot is not left mounted.
    if (result != 0 && undo) undo_mount(*undo, log);
    return result;
}

// Unmounts first and edits the table second. A failed unmount returns before the table is touched,
// so a file system that is still mounted keeps its boot line.
int unmount_checked(rk_text mount_point, rk_text mode, rk_text table, rk_log* log) {
    if (missing(mount_point)) {
        rk_log_fmtf(log, RK_MSG_PARAMETER_MISSING, kUnmountCaller, "mountpt");
        return RK_MSG_PARAMETER_MISSING;
    }
    const int bits = parse_takeeffect(mode);
    if (bits == 0) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, kUnmountCaller, mode, "takeeffect");
        return RK_MSG_VALUE_REFUSED;
    }
    const std::string_view table_path = value_or(table, RK_VFSTAB);
    if (refuse_shell_value(mount_point, "mountpt", kUnmountCaller, log) ||
        refuse_relative_table(table_path, kUnmountCaller, log))
        return RK_MSG_VALUE_REFUSED;

    if (bits & RK_TAKEEFFECT_NOW) {
        const std::optional<std::string> command =
            command_line(kUnmountFormat, RK_UMOUNT_CMD, mount_point);
        // A refused line yields a default outcome, which is not ok and has an empty reason, so
        // both kinds of failure share the report below.
        const command_outcome outcome = command ? run_judged(*command) : command_outcome{};
        if (!outcome.ok()) {
            rk_log_fmtf(log, RK_MSG_UNMOUNT_FAILED, kUnmountCaller, RK_UMOUNT_CMD, mount_point,
                        outcome.reason());
            return RK_MSG_UNMOUNT_FAILED;
        }
    }
    if (bits & RK_TAKEEFFECT_BOOT) {
        col_list_holder key;
        if (new_col_list(&key, kVfstabSeparators, kVfstabComment, nullptr) != 0 ||
            new_column(&*key, 2, 2, 2, mount_point, nullptr, 0) != 0) {
            rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, kUnmountCaller);
            return RK_MSG_OUT_OF_MEMORY;
        }
        const int db = remove_db_entry(table_path, &*key);
        if (db != 0) {
            report_db_error(db, kUnmountCaller, mount_point, table_path, log);
            return RK_MSG_TABLE_ADD_FAILED;
        }
    }
    return 0;
}

}  // namespace

// A failed allocation anywhere below becomes a logged return code here instead of an exception
// that reaches the caller.
int mount_filesystem(rk_text resource, rk_text fsck_device, rk_text mount_point, rk_text fs_type,
                     rk_text fsck_pass, rk_text mount_at_boot, rk_text options, rk_text mode,
                     rk_text table, rk_log* log) {
    try {
        return mount_checked(resource, fsck_device, mount_point, fs_type, fsck_pass, mount_at_boot,
                             options, mode, table, log);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, kMountCaller);
        return RK_MSG_OUT_OF_MEMORY;
    }
}

int unmount_filesystem(rk_text mount_point, rk_text mode, rk_text table, rk_log* log) {
    try {
        return unmount_checked(mount_point, mode, table, log);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_OUT_OF_MEMORY, kUnmountCaller);
        return RK_MSG_OUT_OF_MEMORY;
    }
}

}  // namespace rkoss
