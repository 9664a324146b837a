// The step list of an OS service add and its driver: each step says what it is about to make on
// the server and how that is taken back. The OS service command runs the steps; in raw stream
// mode it writes one record per thing a step is about to make before the step makes it, so the
// native add entry, which reads the stream, knows what a command that ended abnormally (killed,
// or gone without its status) had made, and takes exactly that back with the same undo.
#pragma once

#include <rkoss/context.h>
#include <rkoss/log.h>
#include <rkoss/oss.h>

#include <string>
#include <vector>

namespace rkoss::oss_add {

// What one thing made stands for, and so how it is taken back.
enum class made_kind {
    mount,        // a remote medium mounted at the path: unmounted
    mount_point,  // a mount point directory the add made: removed when empty
    tree,         // a directory tree that did not exist before: removed whole
    marker,       // the mark of a clone area being built: removed
    lofs,         // the clone's package database mounted at the server's /var/sadm/install
};

struct made_thing {
    made_kind kind;
    std::string path;
};

// The text of a kind in the stream's records, and back; false for an unknown text.
const char* kind_text(made_kind kind);
bool kind_of(std::string_view text, made_kind* kind);

// Runs the add's steps for the services, in order; 0 or 1. Each failing step fails the way
// the add always has (a failed check unmounts, a failed clone area keeps the installed service).
int run(rk_oss* services, int count, rk_mgmt_context* context);

// Unmounts what the checks of this process mounted for the services; removes the mount
// directory when it is empty.
void undo_add_mounts(rk_oss* services, int count, rk_log* log);

// What the records of the stream (the newest count entries of the log) say was about to be
// made, in order; the records are taken out of the log.
std::vector<made_thing> take_made_records(rk_log* log, int count);

// Takes back what a command that ended abnormally had made, newest first; once its process
// group is gone, since a mount or unmount it started may still be running. Problems are logged.
void take_back(const std::vector<made_thing>& made, rk_log* log);

}  // namespace rkoss::oss_add
