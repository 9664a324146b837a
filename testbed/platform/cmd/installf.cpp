// installf: records files and directories made outside a package install
// in the package database (<root>/var/sadm/install/contents), creating
// directories and links as described, the way package scripts and the
// management library use it.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "table_file.h"
#include "testbed/contents.h"
#include "text.h"

using namespace testbed::platform;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage:\n"
                 "\tinstallf [-c class] [[-M] -R rootpath] [-V vfstab] pkginst path "
                 "[ftype [major minor] [mode owner group]]\n"
                 "\tinstallf [-c class] [[-M] -R rootpath] [-V vfstab] pkginst -\n"
                 "\tinstallf -f [-c class] [[-M] -R rootpath] [-V vfstab] pkginst\n");
    return 1;
}

// Carries a finished message; main prints it after "installf: ERROR: ", while finalize reports it
// for the path and goes on.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The mode, owner and group given on the command line. Owner and group stay as text, so the record
// keeps them as written, whether name or number.
struct Attributes {
    unsigned mode = 0;
    std::string owner, group;
};

using Record = testbed::contents::Record;
using testbed::contents::format_line;
using testbed::contents::parse_line;

// A numeric owner is taken as the id itself without a lookup. Names are looked up in the running
// system's user database, not in one under the -R root.
uid_t owner_id(const std::string& name) {
    if (auto n = parse_number(name)) return static_cast<uid_t>(*n);
    if (passwd* p = ::getpwnam(name.c_str())) return p->pw_uid;
    throw Error("unknown owner <" + name + ">");
}

gid_t group_id(const std::string& name) {
    if (auto n = parse_number(name)) return static_cast<gid_t>(*n);
    if (group* g = ::getgrnam(name.c_str())) return g->gr_gid;
    throw Error("unknown group <" + name + ">");
}

// Accepts one to five octal digits, so the value cannot overflow. "755" goes 7, then 7*8+5 = 61,
// then 61*8+5 = 493, which is 0755.
unsigned parse_mode(const std::string& text) {
    if (text.empty() || text.size() > 5) throw Error("invalid mode <" + text + ">");
    unsigned mode = 0;
    for (char c : text) {
        if (c < '0' || c > '7') throw Error("invalid mode <" + text + ">");
        mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    return mode;
}

std::string octal(unsigned mode) {
    char text[16];
    // The mask removes the file type bits that st_mode also holds: 0100644 is written as "0644".
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// Falls back to the number when the id has no name, a form that owner_id accepts again in
// finalize.
std::string name_of_owner(uid_t uid) {
    if (passwd* p = ::getpwuid(uid)) return p->pw_name;
    return std::to_string(uid);
}

std::string name_of_group(gid_t gid) {
    if (group* g = ::getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

// Adds up the bytes and keeps the low 32 bits; a file holding "AB" gives 65 + 66 = 131. The order
// of the bytes does not affect the result.
unsigned long checksum(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned long sum = 0;
    char buffer[65536];
    // The last block is usually short, which makes read fail although bytes arrived. The gcount
    // test lets that block be summed, and the check below then ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            sum += static_cast<unsigned char>(buffer[i]);
        if (!in) break;
    }
    return sum & 0xffffffffUL;
}

// Works for one package and class under one root. Each add makes or checks its path on disk at
// once but only queues the record; commit then writes the queued records together. If an add
// throws, main never reaches commit, so that run records nothing. Finalize works from the saved
// table instead and needs no add before it.
class Installer {
  public:
    Installer(std::string root, std::string klass, std::string pkg)
        : root_(std::move(root)), class_(std::move(klass)), pkg_(std::move(pkg)) {
        // An empty root_ stands for "/", so joining it with an absolute path never doubles the
        // slash.
        contents_ = root_ + "/var/sadm/install/contents";
    }

    // Adds or updates one path; the words follow the path on the command line.
    void add(const std::string& spec, const std::vector<std::string>& words) {
        std::string path = spec, target;
        // A link is given as path=target and split at the first '='; "/usr/bin/vi=../lib/ex" gives
        // the path "/usr/bin/vi" and the target "../lib/ex".
        auto eq = spec.find('=');
        if (eq != std::string::npos) {
            path = spec.substr(0, eq);
            target = spec.substr(eq + 1);
        }
        if (path.empty() || path[0] != '/') throw Error("<" + path + "> is not an absolute path");
        std::string on_disk = root_ + path;

        std::string ftype;
        // Index of the next unread word. For "c 13 2 0666 root sys" it is 1 after the type and 3
        // after the device numbers, leaving exactly the three attributes.
        size_t next = 0;
        if (next < words.size()) ftype = words[next++];
        std::vector<std::string> device;
        if (ftype == "b" || ftype == "c") {
            if (words.size() < next + 2)
                throw Error("major/minor device numbers missing for <" + path + ">");
            device = {words[next], words[next + 1]};
            next += 2;
        }
        std::optional<Attributes> attributes;
        if (next < words.size()) {
            // Mode, owner and group come together or not at all; a missing or extra word is
            // refused before the disk is touched.
            if (words.size() != next + 3) throw Error("invalid attributes for <" + path + ">");
            attributes = Attributes{parse_mode(words[next]), words[next + 1], words[next + 2]};
        }

        struct stat st {};
        // lstat looks at the link itself, so a symbolic link counts as present even when its
        // target is missing.
        bool present = ::lstat(on_disk.c_str(), &st) == 0;
        if (ftype.empty()) {
            if (!present) {
                std::string message(1, '<');
                message.append(path).append("> does not exist; file type is required");
                throw Error(message);
            }
            ftype.assign(1, S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 's' : 'f');
        }

        if (ftype == "d" || ftype == "x") {
            // Makes a single level only, so the parent directory must already exist. The umask may
            // reduce the mode here; the chmod further down sets it exactly.
            if (!present && ::mkdir(on_disk.c_str(), attributes ? attributes->mode : 0755) != 0)
                throw Error("unable to create <" + path + ">: " + std::strerror(errno));
        } else if (ftype == "s" || ftype == "l") {
            if (target.empty()) throw Error("no link target given for <" + path + ">");
            if (!present) {
                // A symbolic link stores its target text unchanged, whereas a hard link needs the
                // existing file now and so looks for it under the root.
                int rc = ftype == "s" ? ::symlink(target.c_str(), on_disk.c_str())
                                      : ::link((root_ + target).c_str(), on_disk.c_str());
                if (rc != 0)
                    throw Error("unable to create link <" + path + ">: " + std::strerror(errno));
            }
        } else if (ftype == "f" || ftype == "e" || ftype == "v" || ftype == "b" || ftype == "c" ||
                   ftype == "p") {
            if (!present) throw Error("<" + path + "> does not exist");
        } else {
            throw Error("invalid file type <" + ftype + "> for <" + path + ">");
        }
        // An existing path keeps its attributes until the install is
        // finalized (installf -f); a new one gets them now.
        if (attributes && !present && ftype != "s" && ftype != "l") {
            if (::chmod(on_disk.c_str(), attributes->mode) != 0 ||
                ::lchown(on_disk.c_str(), owner_id(attributes->owner),
                         group_id(attributes->group)) != 0)
                throw Error("unable to set attributes of <" + path + ">: " + std::strerror(errno));
        }
        // Read again because the first lstat found nothing for a path that was created above, and
        // the record needs its current values.
        if (::lstat(on_disk.c_str(), &st) != 0)
            throw Error("<" + path + ">: " + std::strerror(errno));

        Record r{path, target, ftype, class_, {}, {}};
        std::string mode = octal(st.st_mode), owner = name_of_owner(st.st_uid),
                    group = name_of_group(st.st_gid);
        // Given attributes take precedence over those on disk, so the table can hold a mode that
        // an existing path only receives from finalize.
        if (attributes) {
            mode = octal(attributes->mode);
            owner = attributes->owner;
            group = attributes->group;
        }
        if (ftype == "d" || ftype == "x" || ftype == "p") {
            r.attributes = {mode, owner, group};
        } else if (ftype == "b" || ftype == "c") {
            // Device records put major and minor ahead of the mode; finalize relies on this
            // position. Links get no attributes at all.
            r.attributes = {device[0], device[1], mode, owner, group};
        } else if (ftype == "f" || ftype == "e" || ftype == "v") {
            r.attributes = {mode,
                            owner,
                            group,
                            std::to_string(st.st_size),
                            std::to_string(checksum(on_disk)),
                            std::to_string(st.st_mtime)};
        }
        updates_.push_back(r);
    }

    // Writes the collected records, merging package lists of shared paths.
    void commit() {
        if (updates_.empty()) return;
        make_dirs(root_ + "/var/sadm/install");
        // Held from the read to the write, so that another holder of the lock cannot change the
        // table in between.
        TableLock lock(contents_);
        // Sorting by path also puts a directory before its contents, as "/opt/a" sorts before
        // "/opt/a/b". Finalize makes missing directories one level at a time in table order and
        // depends on this.
        std::map<std::string, std::string> lines;  // path -> line, kept sorted
        std::vector<std::string> comments;
        for (const auto& line : read_lines(contents_)) {
            if (line.empty()) continue;
            if (line[0] == '#') {
                comments.push_back(line);
                continue;
            }
            if (auto r = parse_line(line)) lines[r->path] = line;
        }
        // The new record replaces the old type, class and attributes, but the packages already
        // listed stay. If KELWa owns the path and KELWb adds it, both are listed. A path queued
        // twice finds its own earlier line here, and the package is still listed once.
        for (auto& r : updates_) {
            std::vector<std::string> packages;
            if (auto it = lines.find(r.path); it != lines.end())
                if (auto old = parse_line(it->second)) packages = old->packages;
            bool listed = false;
            for (const auto& p : packages) listed |= p == pkg_;
            if (!listed) packages.push_back(pkg_);
            r.packages = packages;
            lines[r.path] = format_line(r);
        }
        std::vector<std::string> out = comments;
        for (auto& [path, line] : lines) out.push_back(line);
        write_lines(contents_, out);
    }

    // Ends the package's changes: directories recorded for it are made and
    // every recorded path gets its recorded mode, owner and group.
    int finalize() {
        int status = 0;
        for (const auto& line : read_lines(contents_)) {
            auto r = parse_line(line);
            if (!r) continue;
            bool mine = false;
            for (const auto& p : r->packages) mine |= p == pkg_;
            if (!mine) continue;
            std::string path = r->path, on_disk = root_ + path;
            bool directory = r->ftype == "d" || r->ftype == "x";
            struct stat st {};
            // The mkdir is tried only when the path is missing and recorded as a directory; any
            // other missing path is an error. The recorded mode replaces 0755 below.
            if (::lstat(on_disk.c_str(), &st) != 0 &&
                (!directory || ::mkdir(on_disk.c_str(), 0755) != 0)) {
                std::fprintf(stderr, "%s\n    pathname does not exist\n", path.c_str());
                status = 1;
                continue;
            }
            // Skips major and minor in device records, so that at, at + 1 and at + 2 are mode,
            // owner and group for every type.
            size_t at = r->ftype == "b" || r->ftype == "c" ? 2 : 0;
            if (r->ftype == "s" || r->ftype == "l" || r->attributes.size() < at + 3) continue;
            // Caught inside the loop so that an unknown owner or invalid mode affects only its own
            // path.
            try {
                if (::chmod(on_disk.c_str(), parse_mode(r->attributes[at])) != 0 ||
                    ::lchown(on_disk.c_str(), owner_id(r->attributes[at + 1]),
                             group_id(r->attributes[at + 2])) != 0)
                    throw Error(std::strerror(errno));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n    unable to set attributes: %s\n", path.c_str(),
                             e.what());
                status = 1;
            }
        }
        return status;
    }

  private:
    std::string root_, class_, pkg_, contents_;
    std::vector<Record> updates_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string klass = "none", root;
    bool finalize = false;
    int c;
    while ((c = getopt(argc, argv, "c:R:MV:f")) != -1) {
        switch (c) {
            case 'c':
                klass = optarg;
                break;
            case 'R':
                root = optarg;
                break;
            case 'M':
            case 'V':
                break;
            case 'f':
                finalize = true;
                break;
            default:
                return usage();
        }
    }
    if (!root.empty() && root != "/" && root[0] != '/') return usage();
    // Installer expects the empty string for the real root.
    if (root == "/") root.clear();
    int operands = argc - optind;
    try {
        if (finalize) {
            if (operands != 1) return usage();
            return Installer(root, klass, argv[optind]).finalize();
        }
        if (operands < 2) return usage();
        Installer installer(root, klass, argv[optind]);
        // Reads one path description per line, in the same word order as the command line. All
        // lines are added before the single commit, so the table is rewritten once.
        if (std::string(argv[optind + 1]) == "-" && operands == 2) {
            std::string line;
            while (std::getline(std::cin, line)) {
                auto w = split_words(line);
                if (w.empty()) continue;
                installer.add(w[0], std::vector<std::string>(w.begin() + 1, w.end()));
            }
        } else {
            installer.add(argv[optind + 1],
                          std::vector<std::string>(argv + optind + 2, argv + argc));
        }
        installer.commit();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "installf: ERROR: %s\n", e.what());
        return 1;
    }
}
