/*
 * Reads package directories, checks them, and installs their payload into a root or removes it
 * again, keeping that root's package database in step. The usual path is read_package and
 * read_payload, then install_package with a PackageDb for the target root. The database has two
 * halves: one pkginfo per instance, read from disk on each query, and the contents records, held
 * in memory between load() and save() under a file lock. install_package changes the records but
 * leaves save() to its caller, while remove_package saves by itself. Changes made during an
 * install are reported to the Undo journal, those of a removal are not.
 */
#include "package.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "failure.h"
#include "undo.h"

namespace vorn {

const char* kind_name(PackageKind kind) {
    switch (kind) {
        case PackageKind::usr:
            return "usr";
        case PackageKind::root:
            return "root";
        case PackageKind::kvm:
            return "kvm";
        case PackageKind::share:
            return "share";
    }
    // Reached only when the value matches no enumerator, for instance after a cast from an
    // integer.
    return "root";
}

std::optional<PackageKind> kind_from_name(const std::string& name) {
    if (name == "usr") return PackageKind::usr;
    if (name == "root") return PackageKind::root;
    if (name == "kvm") return PackageKind::kvm;
    if (name == "share") return PackageKind::share;
    return std::nullopt;
}

// Text with more than one dot is refused before its parts are looked at, so "a.b.c" fails whatever
// its words are.
bool is_architecture(const std::string& arch) {
    if (arch == "all") return true;
    auto parts = split(arch, '.');
    if (parts.size() > 2) return false;
    for (const auto& p : parts)
        if (!is_isa_or_platform(p)) return false;
    return true;
}

// Without a dot, find() returns npos and substr() keeps the whole text, so "x" and "x.all" both
// give "x".
std::string isa_of_arch(const std::string& arch) {
    if (arch == "all") return "";
    return arch.substr(0, arch.find('.'));
}

namespace {

// Takes off one pair of double quotes. The size test keeps a lone quote character from counting as
// both the opening and the closing one.
std::string unquote(const std::string& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

// The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and count
// as control characters.
bool plain_text(const std::string& text) {
    if (text.empty()) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == ',' || c == ':' || c == '=' ||
               static_cast<unsigned char>(c) < 0x20;
    });
}

// The root is accepted on its own, because cutting off its slash would leave an empty string for
// the relative path check.
bool absolute_clean(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (path == "/") return true;
    return is_relative_path(path.substr(1));
}

// Names in the payload end up as words of contents lines.
bool contents_safe(const std::string& rel) {
    return std::none_of(rel.begin(), rel.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '=' ||
               static_cast<unsigned char>(c) < 0x20;
    });
}

// Joins the parts again with single slashes, so "//usr/./bin/" becomes "/usr/bin" and text without
// usable parts becomes "/". A ".." part is kept as it stands. Contents records are keyed by path,
// so the same place has to be spelled the same way each time.
std::string normalized(const std::string& path) {
    std::string out;
    for (const auto& part : split(path, '/')) {
        if (part.empty() || part == ".") continue;
        out += "/" + part;
    }
    return out.empty() ? "/" : out;
}

// Local time of this machine; install_package stores it as INSTDATE.
std::string now_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%b %d %Y %H:%M", &tm);
    return text;
}

}  // namespace

// One line that does not parse rejects the whole file, and the error names that line. Quotes come
// off after parsing, so callers see NAME="Base" as Base. Package directories and installed
// instances both go through here.
KeyValues read_pkginfo(const std::string& path) {
    std::string text = read_file(path);
    int bad = 0;
    auto kv = parse_key_values(text, &bad);
    if (!kv)
        throw Failure::malformed(server_path(path),
                                 "line " + std::to_string(bad) + " is not KEY=VALUE");
    for (auto& e : *kv) e.value = unquote(e.value);
    return *kv;
}

// Looks at pkginfo alone; the payload may be absent and the directory still counts as a package.
bool is_package_dir(const std::string& dir) {
    auto st = stat_path(dir + "/pkginfo");
    return st && S_ISREG(st->st_mode);
}

Package read_package(const std::string& dir) {
    Package p;
    p.dir = dir;
    std::string where = server_path(dir + "/pkginfo");
    p.info = read_pkginfo(dir + "/pkginfo");
    // For the required keys an empty value is as bad as a missing one. The optional keys below
    // fall back to their default only when absent: an empty BASEDIR stays empty and is then
    // refused by absolute_clean.
    auto need = [&](const char* key) {
        auto v = value_of(p.info, key);
        if (!v || v->empty()) throw Failure::malformed(where, std::string(key) + " is missing");
        return *v;
    };
    p.pkg = need("PKG");
    p.arch = need("ARCH");
    p.version = need("VERSION");
    p.name = value_of(p.info, "NAME").value_or(p.pkg);
    p.category = value_of(p.info, "CATEGORY").value_or("system");
    p.basedir = value_of(p.info, "BASEDIR").value_or("/");
    if (!is_package_name(p.pkg))
        throw Failure::malformed(where, "PKG " + p.pkg + " is not a package name");
    if (!is_architecture(p.arch))
        throw Failure::malformed(where, "ARCH " + p.arch + " is not an architecture");
    // The version becomes part of template directory names and record lines.
    if (!plain_text(p.version) || !is_name(p.version, ".+-_~"))
        throw Failure::malformed(
            where,
            "VERSION " + p.version + " holds other characters than letters, digits and .+-_~");
    if (!absolute_clean(p.basedir))
        throw Failure::malformed(where, "BASEDIR " + p.basedir + " is not a plain absolute path");
    // An explicit VORN_KIND wins. Otherwise BASEDIR decides: "/" gives root and anything else,
    // such as "/usr", gives usr. The kinds kvm and share are therefore reached only by naming
    // them.
    if (auto kind = value_of(p.info, "VORN_KIND")) {
        auto k = kind_from_name(*kind);
        if (!k)
            throw Failure::malformed(where,
                                     "VORN_KIND " + *kind + " is not usr, root, kvm or share");
        p.kind = *k;
    } else {
        p.kind = p.basedir == "/" ? PackageKind::root : PackageKind::usr;
    }
    for (const auto& id : words(value_of(p.info, "PATCHLIST").value_or(""))) {
        if (!is_package_name(id))
            throw Failure::malformed(where, "patch " + id + " is not a patch identifier");
        p.patches.push_back(id);
    }
    return p;
}

// A package without reloc/ is valid and has an empty payload. The check uses lstat, so a symbolic
// link named reloc is refused like any other non-directory.
std::vector<TreeEntry> read_payload(const Package& pkg) {
    std::string payload = pkg.payload_dir();
    auto st = lstat_path(payload);
    if (!st) return {};
    if (!S_ISDIR(st->st_mode)) throw Failure::malformed(server_path(payload), "not a directory");
    auto entries = scan_tree(payload);
    for (const auto& e : entries) {
        if (!contents_safe(e.rel))
            throw Failure::malformed(server_path(payload + "/" + e.rel),
                                     "a payload name holds a blank or an equal sign");
        // Devices and sockets stop here. install_package relies on this, since its last branch
        // takes whatever is not a directory, file or link for a pipe.
        if (!S_ISDIR(e.st.st_mode) && !S_ISREG(e.st.st_mode) && !S_ISLNK(e.st.st_mode) &&
            !S_ISFIFO(e.st.st_mode))
            throw Failure::malformed(server_path(payload + "/" + e.rel),
                                     "not a file, directory, link or pipe");
        // The target is written into the contents record of the link, so it has to obey the same
        // rule as the names.
        if (S_ISLNK(e.st.st_mode) && !contents_safe(e.target))
            throw Failure::malformed(server_path(payload + "/" + e.rel),
                                     "a link target holds a blank or an equal sign");
    }
    return entries;
}

// Directories, links and pipes are counted along with the files, each entry on its own for the
// given block size.
long long payload_kbytes(const std::vector<TreeEntry>& payload, unsigned long block) {
    long long kb = 0;
    for (const auto& e : payload) kb += kbytes_on_disk(e.st, block);
    return kb;
}

std::string Admin::get(const std::string& key) const {
    auto it = settings.find(key);
    if (it == settings.end() || it->second.empty()) return "ask";
    return it->second;
}

// When a key occurs twice, the last value stays. Values are trimmed but keep their quotes, unlike
// those from read_pkginfo.
Admin read_admin(const std::string& path) {
    Admin a;
    int bad = 0;
    auto kv = parse_key_values(read_file(path), &bad);
    if (!kv) throw Failure::malformed(path, "line " + std::to_string(bad) + " is not KEY=VALUE");
    for (const auto& e : *kv) a.settings[e.key] = trim(e.value);
    return a;
}

// Values are matched to kAdminKeys by position. A short list leaves the remaining keys empty,
// which Admin::get later reads as "ask", and surplus values are ignored. For example {"",
// "unique"} gives "mail=", "instance=unique" and nine empty settings.
std::string render_admin(const std::vector<std::string>& values) {
    std::string out;
    for (size_t i = 0; i < std::size(kAdminKeys); ++i)
        out += std::string(kAdminKeys[i]) + "=" + (i < values.size() ? values[i] : "") + "\n";
    return out;
}

// The machine's own root is kept as "", and trailing slashes go, because the path methods append
// text that starts with a slash: "/export/r/" becomes "/export/r" and then
// "/export/r/var/sadm/pkg".
PackageDb::PackageDb(const std::string& root) : root_(root == "/" ? "" : root) {
    while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

// Closing the descriptor gives up the lock taken in load(). Copying is deleted, so one object owns
// the descriptor.
PackageDb::~PackageDb() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

namespace {

// More lenient than read_package: a recorded instance with missing keys still gets defaults
// instead of an error, so it can be listed and removed.
InstalledPackage installed_from(const std::string& instance, KeyValues info) {
    InstalledPackage p;
    p.instance = instance;
    // Without PKG the name is taken from the directory up to the first dot, so "abc.2" gives
    // "abc".
    p.pkg = value_of(info, "PKG").value_or(instance.substr(0, instance.find('.')));
    p.name = value_of(info, "NAME").value_or(p.pkg);
    p.arch = value_of(info, "ARCH").value_or("");
    p.version = value_of(info, "VERSION").value_or("");
    p.category = value_of(info, "CATEGORY").value_or("system");
    p.basedir = value_of(info, "BASEDIR").value_or("/");
    p.patches = words(value_of(info, "PATCHLIST").value_or(""));
    // Moved last, because the lines above still read from it.
    p.info = std::move(info);
    return p;
}

}  // namespace

// Reads the disk on each call and needs neither load() nor the lock. A missing package directory
// means nothing is installed, and entries without a regular pkginfo are passed over. A malformed
// pkginfo throws and ends the whole listing.
std::vector<InstalledPackage> PackageDb::installed() const {
    std::vector<InstalledPackage> out;
    auto names = list_directory(pkg_dir());
    if (!names) return out;
    for (const auto& name : *names) {
        std::string info = pkg_dir() + "/" + name + "/pkginfo";
        auto st = stat_path(info);
        if (!st || !S_ISREG(st->st_mode)) continue;
        out.push_back(installed_from(name, read_pkginfo(info)));
    }
    return out;
}

std::optional<InstalledPackage> PackageDb::find(const std::string& instance) const {
    // The name is checked before it becomes part of a path; anything else is simply reported as
    // not installed.
    if (!is_package_name(instance)) return std::nullopt;
    std::string info = pkg_dir() + "/" + instance + "/pkginfo";
    auto st = stat_path(info);
    if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
    return installed_from(instance, read_pkginfo(info));
}

// Compares the recorded package name, not the directory name, so "abc" and "abc.2" are both found
// when their PKG is abc.
std::vector<InstalledPackage> PackageDb::instances_of(const std::string& pkg) const {
    std::vector<InstalledPackage> out;
    for (auto& p : installed())
        if (p.pkg == pkg) out.push_back(std::move(p));
    return out;
}

// Any entry of that name counts as taken, even a directory without pkginfo that installed() would
// skip. Nothing is reserved, so the answer holds only until someone creates the directory.
std::string PackageDb::unused_instance(const std::string& pkg) const {
    if (!lstat_path(pkg_dir() + "/" + pkg)) return pkg;
    for (int n = 2;; ++n) {
        std::string candidate = pkg + "." + std::to_string(n);
        if (!lstat_path(pkg_dir() + "/" + candidate)) return candidate;
    }
}

void PackageDb::load(Undo* undo, bool create) {
    // Only the first successful call has an effect; later calls return at once, whatever their
    // arguments, and keep the records as changed in memory.
    if (loaded_) return;
    std::string dir = parent_of(contents_path());
    // Here no lock is taken and lock_fd_ stays -1, which is how save() later knows that there is
    // nothing to write.
    if (!create && !is_directory(dir)) {
        loaded_ = true;
        return;
    }
    if (undo)
        undo->make_directories(dir, 0755);
    else
        make_directories(dir, 0755);
    // The same lock as the simulated server's installf: the directory that
    // holds the contents file, since the file itself is replaced.
    lock_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd_ < 0) throw Failure::file(server_path(dir), errno);
    // Waits without a limit for another holder; only an interrupting signal makes it try again.
    // The contents are read after the lock is held, so they include what the previous holder
    // saved.
    while (::flock(lock_fd_, LOCK_EX) != 0)
        if (errno != EINTR) throw Failure::file(server_path(dir), errno);
    records_.clear();
    comments_.clear();
    if (auto text = read_file_if_exists(contents_path())) {
        for (const auto& line : lines(*text)) {
            if (line.empty()) continue;
            if (line[0] == '#') {
                // Comment lines are kept apart from the records, and save() puts them at the top
                // of the file, wherever they stood before.
                comments_.push_back(line);
                continue;
            }
            if (auto r = parse_contents_line(line)) records_[r->path] = std::move(*r);
        }
    }
    loaded_ = true;
}

// The new record supplies type and attributes, while the list of owners comes from the existing
// one. If "a" owns a directory and "b" is added, the record has b's attributes and the owners a
// and b. Adding the same instance again does not list it twice.
void PackageDb::add(ContentsRecord record, const std::string& instance) {
    auto it = records_.find(record.path);
    if (it != records_.end()) record.packages = it->second.packages;
    if (std::find(record.packages.begin(), record.packages.end(), instance) ==
        record.packages.end())
        record.packages.push_back(instance);
    records_[record.path] = std::move(record);
}

void PackageDb::save(Undo* undo) {
    // Without the lock there is no loaded file to replace, as after load() with create off on a
    // root that has no install directory.
    if (!loaded_ || lock_fd_ < 0) return;
    std::string text;
    for (const auto& c : comments_) text += c + "\n";
    // The map is ordered, so the lines come out sorted by path.
    for (const auto& [path, r] : records_) text += format_contents_record(r) + "\n";
    if (undo)
        undo->write_file(contents_path(), text, 0644);
    else
        write_file_atomic(contents_path(), text, 0644);
}

namespace {

// A directory of the payload must land on a real directory: following a link
// that stands there would let a package write outside its tree.
void check_directory(const std::string& path, const std::string& shown) {
    // Uses lstat, so that a link to a directory is seen as a link. A missing path is fine, as the
    // caller then creates the directory.
    auto st = lstat_path(path);
    if (!st) return;
    if (S_ISLNK(st->st_mode))
        throw Failure::malformed(shown, "a symbolic link stands where the package has a directory");
    if (!S_ISDIR(st->st_mode))
        throw Failure::malformed(shown, "a file stands where the package has a directory");
}

void set_owner(const std::string& path, const struct stat& st) {
    // Without the privilege to give files away (a test outside the simulated
    // server), the files keep the installer's owner.
    if (::lchown(path.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
        throw Failure::file(server_path(path), errno);
}

void set_times(const std::string& path, const struct stat& st) {
    // utimensat expects the access time first, then the modification time. Its result is not
    // checked, so a time that cannot be set does not stop the install.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

void install_package(PackageDb& db, const Package& pkg, const std::vector<TreeEntry>& payload,
                     const std::string& basedir, const std::string& instance,
                     const InstallPolicy& policy, Undo& undo) {
    db.load(&undo);
    // base is the place on this machine. It is empty when a package with basedir "/" goes into the
    // machine's own root, and then there is no directory to create.
    std::string base = db.root() + (basedir == "/" ? "" : basedir);
    if (!base.empty()) undo.make_directories(base, 0755);
    std::vector<std::pair<std::string, struct stat>> directories;
    for (const auto& e : payload) {
        std::string source = pkg.payload_dir() + "/" + e.rel;
        std::string target = base + "/" + e.rel;
        // Records hold paths as seen inside the root. With root "/export/r", basedir "/usr" and
        // entry "bin/x", the file lands in "/export/r/usr/bin/x" and is recorded as "/usr/bin/x".
        std::string recorded = normalized(basedir + "/" + e.rel);
        std::string shown = server_path(target);
        ContentsRecord r;
        r.path = recorded;
        std::string mode = octal_mode(e.st.st_mode), owner = owner_name(e.st.st_uid),
                    group = group_name(e.st.st_gid);
        if (S_ISDIR(e.st.st_mode)) {
            check_directory(target, shown);
            // A directory that already exists keeps its mode, owner and times; only the record is
            // updated with the values from the package.
            if (!lstat_path(target)) {
                undo.make_directory(target, e.st.st_mode & 07777);
                // Permission bits given at creation are reduced by the umask, so the exact mode is
                // set again.
                if (::chmod(target.c_str(), e.st.st_mode & 07777) != 0)
                    throw Failure::file(shown, errno);
                set_owner(target, e.st);
                directories.emplace_back(target, e.st);
            }
            r.ftype = "d";
            r.attributes = {mode, owner, group};
        } else if (S_ISREG(e.st.st_mode)) {
            auto old = db.records().find(recorded);
            // A conflict needs an owner other than this instance. A path owned by this instance
            // alone is a reinstall and passes.
            if (policy.check_conflicts && old != db.records().end() &&
                !old->second.packages.empty() &&
                !(old->second.packages.size() == 1 && old->second.packages[0] == instance)) {
                // Attributes 3 and 4 of a file record are size and checksum, in the order written
                // below. Mode, owner and time may differ without causing a conflict. The source is
                // read for its checksum only when the sizes agree.
                bool same = old->second.ftype == "f" && old->second.attributes.size() == 6 &&
                            old->second.attributes[3] == std::to_string(e.st.st_size) &&
                            old->second.attributes[4] == std::to_string(file_checksum(source));
                if (!same)
                    throw Failure(kErrPackageConflict,
                                  {pkg.pkg, join(old->second.packages, " "), recorded, recorded},
                                  shown + " belongs to " + join(old->second.packages, " "));
            }
            unsigned long sum = undo.copy_file(source, target, e.st.st_mode);
            if (::chmod(target.c_str(), e.st.st_mode & 07777) != 0)
                throw Failure::file(shown, errno);
            set_owner(target, e.st);
            // Has to follow the copy, since writing the data changes the modification time.
            set_times(target, e.st);
            r.ftype = "f";
            r.attributes = {mode,
                            owner,
                            group,
                            std::to_string(e.st.st_size),
                            std::to_string(sum),
                            std::to_string(e.st.st_mtim.tv_sec)};
        } else if (S_ISLNK(e.st.st_mode)) {
            auto st = lstat_path(target);
            bool same = false;
            if (st && S_ISLNK(st->st_mode)) {
                std::string current(4096, '\0');
                // readlink adds no terminator and returns the length, so the buffer is cut to n
                // before comparing. A failure gives -1 and counts as different.
                ssize_t n = ::readlink(target.c_str(), current.data(), current.size());
                same = n >= 0 && current.substr(0, static_cast<size_t>(n)) == e.target;
            }
            if (!same) {
                // The old entry has to leave first, because a link cannot be created over an
                // existing name.
                undo.put_aside(target);
                undo.make_symlink(e.target, target);
                set_owner(target, e.st);
            }
            r.ftype = "s";
            r.target = e.target;
        } else {
            if (!lstat_path(target)) {
                if (::mkfifo(target.c_str(), e.st.st_mode & 07777) != 0)
                    throw Failure::file(shown, errno);
                // The pipe is made directly and not through the journal, so the journal has to be
                // told about it.
                undo.made(target);
                set_owner(target, e.st);
            }
            r.ftype = "p";
            r.attributes = {mode, owner, group};
        }
        db.add(std::move(r), instance);
    }
    // Directories get their times last, after their content was written.
    for (auto it = directories.rbegin(); it != directories.rend(); ++it)
        set_times(it->first, it->second);

    // Works on a copy of the package's pkginfo, in which the instance, the base directory actually
    // used and the time replace the package's own values. It is written after the whole payload,
    // so a new instance whose install throws midway is not yet listed by installed().
    KeyValues info = pkg.info;
    set_value(info, "PKGINST", instance);
    set_value(info, "BASEDIR", basedir);
    set_value(info, "INSTDATE", now_text());
    std::string dir = db.pkg_dir() + "/" + instance;
    undo.make_directories(dir, 0755);
    undo.write_file(dir + "/pkginfo", render_key_values(info), 0644);
}

void remove_package(PackageDb& db, const std::string& instance, std::vector<std::string>* notes) {
    // Creates nothing: in a root without an install directory the records are empty, and only the
    // instance's pkginfo directory is removed below.
    db.load(nullptr, false);
    std::vector<std::string> dirs;
    auto& records = db.records();
    for (auto it = records.begin(); it != records.end();) {
        auto& pkgs = it->second.packages;
        auto mine = std::find(pkgs.begin(), pkgs.end(), instance);
        if (mine == pkgs.end()) {
            ++it;
            continue;
        }
        // Only this owner is dropped. While others remain, both the path on disk and its record
        // stay.
        pkgs.erase(mine);
        if (!pkgs.empty()) {
            ++it;
            continue;
        }
        std::string path = db.root() + it->first;
        auto st = lstat_path(path);
        if (st && S_ISDIR(st->st_mode)) {
            // Directories wait until the files are gone, since rmdir needs them empty.
            dirs.push_back(path);
        } else if (st && ::unlink(path.c_str()) != 0 && notes) {
            notes->push_back(server_path(path) + ": " + std::strerror(errno));
        }
        // The record goes even when the file could not be deleted; the note is then the only
        // trace. erase() returns the next element, so this branch must not advance the iterator.
        it = records.erase(it);
    }
    // Deepest first, so that parents become empty before their turn.
    std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
        // Length is enough for this, as a path is always longer than its parents: "/usr/lib/x"
        // comes before "/usr/lib". Equal lengths are ordered by text to keep the result fixed.
        return a.size() > b.size() || (a.size() == b.size() && a > b);
    });
    // A directory that still holds something, such as files no package recorded, stays without a
    // note, and one that is already gone is no problem either.
    for (const auto& d : dirs)
        if (::rmdir(d.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT &&
            notes)
            notes->push_back(server_path(d) + ": " + std::strerror(errno));
    remove_tree(db.pkg_dir() + "/" + instance);
    db.save(nullptr);
}

}  // namespace vorn
