/*
 * Carries out file changes and journals them so that they can be taken back. The operations append
 * to actions_, and rollback walks that list backwards, so that what was built on an earlier change
 * is gone before that change is undone. commit instead deletes the files put aside and forgets the
 * rest. Both set done_, after which the destructor does nothing.
 */
#include "undo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "failure.h"
#include "files.h"

namespace vorn {

Undo::~Undo() {
    if (!done_ && !actions_.empty()) rollback();
}

void Undo::make_directories(const std::string& path, mode_t mode) {
    for (auto& dir : vorn::make_directories(path, mode)) made(dir);
}

void Undo::make_directory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) {
        // A directory that was already there is accepted but not recorded, so rollback leaves it
        // alone.
        if (errno == EEXIST && is_directory(path)) return;
        throw Failure::file(server_path(path), errno);
    }
    made(path);
}

void Undo::make_symlink(const std::string& target, const std::string& path) {
    if (::symlink(target.c_str(), path.c_str()) != 0) throw Failure::file(server_path(path), errno);
    made(path);
}

void Undo::put_aside(const std::string& path) {
    auto st = lstat_path(path);
    if (!st) return;
    if (S_ISDIR(st->st_mode)) throw Failure::file(server_path(path), EISDIR);
    std::string aside = path + ".vorn-undo";
    // Takes the first free name beside the file: .vorn-undo, then .vorn-undo1, .vorn-undo2.
    // Staying in the same directory lets a plain rename move it there and back.
    for (int n = 1; lstat_path(aside); ++n) aside = path + ".vorn-undo" + std::to_string(n);
    if (::rename(path.c_str(), aside.c_str()) != 0) throw Failure::file(server_path(path), errno);
    actions_.push_back({Kind::put_aside, path, aside, std::nullopt, 0});
}

unsigned long Undo::copy_file(const std::string& source, const std::string& target, mode_t mode) {
    // The old entry must be journaled before the new one: rollback then removes the copy first and
    // renames the old entry into its place.
    put_aside(target);
    unsigned long sum = vorn::copy_file(source, target, mode);
    made(target);
    return sum;
}

void Undo::write_file(const std::string& path, const std::string& content, mode_t mode) {
    // Only the first write to a path saves its content; saving again would record this journal's
    // own output as the state to restore.
    if (!rewritten_.count(path)) {
        Action a{Kind::rewritten, path, {}, read_file_if_exists(path), mode};
        if (auto st = stat_path(path)) a.mode = st->st_mode & 07777;
        actions_.push_back(std::move(a));
        rewritten_.insert(path);
    }
    write_file_atomic(path, content, mode);
}

void Undo::made(const std::string& path) {
    actions_.push_back({Kind::made, path, {}, {}, 0});
}

void Undo::commit() {
    for (const auto& a : actions_)
        if (a.kind == Kind::put_aside) ::unlink(a.aside.c_str());
    actions_.clear();
    rewritten_.clear();
    done_ = true;
}

bool Undo::rollback() {
    bool complete = true;
    for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) {
        const Action& a = *it;
        switch (a.kind) {
            case Kind::made: {
                auto st = lstat_path(a.path);
                if (!st) break;
                // rmdir removes only an empty directory, so one that has gained unrecorded entries
                // stays and makes the result false.
                int rc = S_ISDIR(st->st_mode) ? ::rmdir(a.path.c_str()) : ::unlink(a.path.c_str());
                if (rc != 0 && errno != ENOENT) complete = false;
                break;
            }
            case Kind::put_aside:
                if (::rename(a.aside.c_str(), a.path.c_str()) != 0) complete = false;
                break;
            case Kind::rewritten:
                try {
                    if (a.before)
                        write_file_atomic(a.path, *a.before, a.mode);
                    else if (::unlink(a.path.c_str()) != 0 && errno != ENOENT)
                        complete = false;
                } catch (const Failure&) {
                    complete = false;
                }
                break;
        }
    }
    actions_.clear();
    rewritten_.clear();
    done_ = true;
    return complete;
}

}  // namespace vorn
