// The undo journal of an installation: every change is recorded as it is
// made, so that a failure can take the server back to where it was.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn {

class Undo {
  public:
    Undo() = default;
    // A journal neither committed nor rolled back rolls back.
    ~Undo();
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

    // Makes a directory and its missing parents, recording the ones it made.
    void make_directories(const std::string& path, mode_t mode);
    void make_directory(const std::string& path, mode_t mode);
    void make_symlink(const std::string& target, const std::string& path);
    // Copies a file to a path; an existing file or link there is put aside
    // and comes back on rollback. Returns the byte-sum checksum.
    unsigned long copy_file(const std::string& source, const std::string& target, mode_t mode);
    // Rewrites a file; its first content (or its absence) comes back on rollback.
    void write_file(const std::string& path, const std::string& content, mode_t mode);
    // Moves an existing file or link out of the way; it comes back on rollback.
    void put_aside(const std::string& path);
    // Records an entry that the caller made itself.
    void made(const std::string& path);

    // Keeps the changes and drops what was put aside.
    void commit();
    // Takes every change back, newest first; false if some change stayed.
    bool rollback();
    bool empty() const { return actions_.empty(); }

  private:
    enum class Kind { made, put_aside, rewritten };
    struct Action {
        Kind kind;
        std::string path;
        std::string aside;                  // put_aside: where the old entry went
        std::optional<std::string> before;  // rewritten: old content
        mode_t mode = 0644;
    };
    std::vector<Action> actions_;
    std::set<std::string> rewritten_;
    bool done_ = false;
};

}  // namespace vorn
