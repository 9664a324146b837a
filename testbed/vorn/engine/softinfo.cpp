/*
 * Parses, renders and caches the service description files of a root. The parser sorts KEY=value
 * lines into a ServiceDescription, and the renderer writes them back in an order the parser can
 * read again. read_services_in parses the fitting files of the directory that find_softinfo_dir
 * picks, and InstalledServices indexes them by OS and version. installed_descriptions goes through
 * one process-wide DescriptionCache, which reuses its last result until inotify reports a change,
 * the directory differs or it is told to forget; read_services goes round that cache.
 */
#include "softinfo.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "failure.h"
#include "files.h"

namespace vorn {

// Returns the first match, as a pointer into groups that does not survive the vector's growth.
PlatformGroup* ServiceDescription::group(const std::string& isa) {
    for (auto& g : groups)
        if (g.isa == isa) return &g;
    return nullptr;
}

const PlatformGroup* ServiceDescription::group(const std::string& isa) const {
    for (const auto& g : groups)
        if (g.isa == isa) return &g;
    return nullptr;
}

// The entry for a whole ISA carries the suffix .all: isa "sparc" looks for "sparc.all", while
// kvm_path joins ISA and platform, as in "sparc.sun4u".
std::optional<std::string> ServiceDescription::usr_path(const std::string& isa) const {
    for (const auto& u : usr_paths)
        if (u.arch == isa + ".all") return u.path;
    return std::nullopt;
}

std::optional<std::string> ServiceDescription::kvm_path(const std::string& isa,
                                                        const std::string& platform) const {
    for (const auto& k : kvm_paths)
        if (k.arch == isa + "." + platform) return k.path;
    return std::nullopt;
}

// The parser compares this name with the directory of a spooled package to pair the two lines that
// describe it.
std::string template_name(const std::string& pkg, const std::string& version,
                          const std::string& arch) {
    return pkg + "_" + version + "_" + arch;
}

namespace {

// Splits at the first colon, so the path may hold further ones. A missing colon or an empty part
// before it gives nullopt; an empty path is accepted.
std::optional<ArchPath> arch_path(const std::string& value) {
    size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    return ArchPath{value.substr(0, colon), value.substr(colon + 1)};
}

}  // namespace

// Reads all lines first and pairs ROOT with SPOOLED_ROOT lines afterwards, so the two may come in
// either order. Blank lines and # comments are not kept, so rendering the result loses them.
ServiceDescription parse_service_description(const std::string& nv, const std::string& text) {
    ServiceDescription d;
    d.nv = nv;
    std::vector<ArchPath> spooled_roots;
    struct RootLine {
        std::string arch, pkg, name, version, raw;
    };
    std::vector<RootLine> roots;
    std::vector<std::vector<std::string>> members;  // PLATFORM_MEMBER lines per group
    for (const auto& raw : lines(text)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            d.loose.push_back(line);
            continue;
        }
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "PLATFORM_GROUP") {
            size_t colon = value.find(':');
            // "sparc:sun4m,sun4u" gives isa "sparc" and two platforms. Without a colon, substr
            // takes the whole value as the ISA and the platform list stays empty.
            PlatformGroup g{value.substr(0, colon), {}, {}, {}};
            if (colon != std::string::npos)
                for (const auto& p : split(value.substr(colon + 1), ','))
                    if (!p.empty()) g.platforms.push_back(p);
            d.groups.push_back(std::move(g));
            // members grows in step with d.groups, so one index serves both.
            members.emplace_back();
            continue;
        }
        // Once a group has begun, each later KEY=value line counts as part of the latest group,
        // and keys other than these three are dropped. Header and path lines must therefore come
        // before the first group.
        if (!d.groups.empty()) {
            PlatformGroup& g = d.groups.back();
            if (key == "PLATFORM_MEMBER") {
                members[d.groups.size() - 1].push_back(value);
            } else if (key == "LOCALE") {
                g.locales.push_back(value);
            } else if (key == "METACLUSTER") {
                g.metaclusters.push_back(value);
            }
            continue;
        }
        if (key == "USR_PATH" || key == "KVM_PATH" || key == "SPOOLED_ROOT") {
            auto ap = arch_path(value);
            if (!ap) {
                d.loose.push_back(line);
                continue;
            }
            if (key == "USR_PATH")
                d.usr_paths.push_back(*ap);
            else if (key == "KVM_PATH")
                d.kvm_paths.push_back(*ap);
            else
                spooled_roots.push_back(*ap);
        } else if (key == "ROOT") {
            auto ap = arch_path(value);
            auto fields = ap ? split(ap->path, ',') : std::vector<std::string>{};
            // A value without an arch part has no fields and ends here too, so ap is set below.
            // "sparc:PKGa,Core,Root,1.0" has four fields: package PKGa, version 1.0 and the middle
            // rejoined as "Core,Root".
            if (fields.size() < 3) {
                d.loose.push_back(line);
                continue;
            }
            // The name in the middle may itself hold commas.
            std::vector<std::string> middle(fields.begin() + 1, fields.end() - 1);
            roots.push_back({ap->arch, fields.front(), join(middle, ","), fields.back(), line});
        } else {
            d.header.push_back({key, value});
        }
    }
    // The members name the platforms; the group line only sums them up.
    for (size_t i = 0; i < d.groups.size(); ++i)
        if (!members[i].empty()) d.groups[i].platforms = members[i];
    // A spooled package is a ROOT line with the SPOOLED_ROOT line of its template.
    std::vector<bool> used(spooled_roots.size(), false);
    // Each SPOOLED_ROOT line serves one ROOT line at most. ROOT=sparc:PKGa,Core,1.0 takes the
    // first unused one of arch sparc whose base_of path is PKGa_1.0_sparc. Lines left over on
    // either side go to loose, so rendering still writes them.
    for (const auto& r : roots) {
        bool paired = false;
        for (size_t i = 0; i < spooled_roots.size() && !paired; ++i) {
            if (used[i] || spooled_roots[i].arch != r.arch) continue;
            if (base_of(spooled_roots[i].path) != template_name(r.pkg, r.version, r.arch)) continue;
            used[i] = true;
            paired = true;
            d.spooled.push_back({r.arch, spooled_roots[i].path, r.pkg, r.name, r.version});
        }
        if (!paired) d.loose.push_back(r.raw);
    }
    for (size_t i = 0; i < spooled_roots.size(); ++i)
        if (!used[i])
            d.loose.push_back("SPOOLED_ROOT=" + spooled_roots[i].arch + ":" +
                              spooled_roots[i].path);
    return d;
}

std::string render_service_description(const ServiceDescription& d) {
    std::string out = render_key_values(d.header);
    for (const auto& u : d.usr_paths) out += "USR_PATH=" + u.arch + ":" + u.path + "\n";
    for (const auto& k : d.kvm_paths) out += "KVM_PATH=" + k.arch + ":" + k.path + "\n";
    for (const auto& s : d.spooled) {
        out += "SPOOLED_ROOT=" + s.arch + ":" + s.template_path + "\n";
        out += "ROOT=" + s.arch + ":" + s.pkg + "," + s.name + "," + s.version + "\n";
    }
    // Loose lines must precede the groups: a KEY=value line after PLATFORM_GROUP would be read as
    // part of that group and lost.
    for (const auto& l : d.loose) out += l + "\n";
    for (const auto& g : d.groups) {
        out += "PLATFORM_GROUP=" + g.isa + ":" + join(g.platforms, ",") + "\n";
        for (const auto& p : g.platforms) out += "PLATFORM_MEMBER=" + p + "\n";
        for (const auto& l : g.locales) out += "LOCALE=" + l + "\n";
        for (const auto& m : g.metaclusters) out += "METACLUSTER=" + m + "\n";
    }
    return out;
}

std::optional<std::string> find_softinfo_dir(const std::string& root) {
    // The order is the preference: kServicesDir wins when both directories exist.
    for (const char* dir : {kServicesDir, kSoftinfoDir}) {
        std::string path = root + dir;
        if (is_directory(path)) return path;
    }
    return std::nullopt;
}

// Falls back to kServicesDir when neither directory exists, but does not create it.
std::string softinfo_dir_for_writing(const std::string& root) {
    return find_softinfo_dir(root).value_or(root + kServicesDir);
}

namespace {

std::string product_key(const std::string& os, const std::string& version) {
    // The NUL keeps the parts apart; without it "a" + "bc" and "ab" + "c" would be the same key.
    return os + '\0' + version;
}

}  // namespace

// emplace keeps the first entry, so of two descriptions with the same OS and version find returns
// the earlier. The map holds positions, so descriptions must not be reordered afterwards.
InstalledServices::InstalledServices(ServiceDescriptions all) : descriptions(std::move(all)) {
    for (std::size_t i = 0; i < descriptions.size(); ++i)
        by_product_.emplace(product_key(descriptions[i].os(), descriptions[i].version()), i);
}

// The pointer leads into descriptions, so the caller must keep this object alive while using it.
const ServiceDescription* InstalledServices::find(const std::string& os,
                                                  const std::string& version) const {
    auto it = by_product_.find(product_key(os, version));
    return it == by_product_.end() ? nullptr : &descriptions[it->second];
}

namespace {

// links, when given, tells whether a description is a link (whose target's changes a watch
// on this directory does not see).
ServiceDescriptions read_services_in(const std::string& dir, bool* links = nullptr) {
    ServiceDescriptions out;
    if (links) *links = false;
    auto names = list_directory(dir);
    if (!names) return out;
    for (const auto& name : *names) {
        // Only product names: the directory also holds other release files.
        size_t us = name.find('_');
        // The underscore needs text on both sides: "Product_2.1" passes, while "_2.1", "Product_"
        // and ".a_b" do not.
        if (us == std::string::npos || us == 0 || us + 1 == name.size() || name[0] == '.') continue;
        std::string path = dir + "/" + name;
        auto st = stat_path(path);
        if (!st || !S_ISREG(st->st_mode)) continue;
        if (links) {
            // A failed lstat_path counts as a link, which errs towards not caching. The flag is
            // set before parsing, so a file skipped below for lack of OS or version still counts.
            auto own = lstat_path(path);
            if (!own || S_ISLNK(own->st_mode)) *links = true;
        }
        ServiceDescription d = parse_service_description(name, read_file(path));
        if (d.os().empty() || d.version().empty()) continue;
        out.push_back(std::move(d));
    }
    return out;
}

// The kept descriptions of one directory and the watch that tells when they are stale.
class DescriptionCache {
  public:
    DescriptionCache() = default;
    ~DescriptionCache() { close_watch(); }
    // The object owns a descriptor; a copy would close it a second time.
    DescriptionCache(const DescriptionCache&) = delete;
    DescriptionCache& operator=(const DescriptionCache&) = delete;

    // Hands out the kept result only if the root, path, device and inode match, no event came in
    // and the watch is alive; otherwise it reads afresh. Callers share a const snapshot, which
    // stays valid after the cache has moved on.
    std::shared_ptr<const InstalledServices> get(const std::string& root) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A child forked from the process shares the watch's queue: it keeps nothing.
        if (fd_ >= 0 && owner_ != ::getpid()) {
            // Closing affects only the child's descriptor. Reading the shared queue would take
            // events from the parent, and removing the watch would end it for the parent too.
            close_watch();
            kept_.reset();
        }
        auto dir = find_softinfo_dir(root);
        if (!dir) {
            kept_.reset();
            return std::make_shared<const InstalledServices>(ServiceDescriptions{});
        }
        auto st = stat_path(*dir);
        const bool same_dir =
            st && root == root_ && *dir == dir_ && st->st_dev == device_ && st->st_ino == inode_;
        // Reading the queue empties it, so it is read even when the directory moved.
        const bool changed = drain_events();
        // drain_events may just have set wd_ to -1; without a live watch, silence proves nothing.
        if (kept_ && same_dir && !changed && wd_ >= 0) return kept_;

        kept_.reset();
        // The watch is set before the directory is read: a change made while it is read
        // shows at the next call.
        const bool watching = watch(*dir);
        // Discards events from before the read, among them the IN_IGNORED that letting go of an
        // old watch produces. Left in the queue, they would make the next call read again for
        // nothing.
        drain_events();
        bool links = false;
        auto fresh = std::make_shared<const InstalledServices>(read_services_in(*dir, &links));
        // If any condition fails, the fresh result is still returned but not kept, so the next
        // call reads the directory again.
        if (watching && st && !links) {
            kept_ = fresh;
            root_ = root;
            dir_ = *dir;
            device_ = st->st_dev;
            inode_ = st->st_ino;
        }
        return fresh;
    }

    // Leaves the watch in place; the empty kept_ alone forces the next get to read.
    void forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        kept_.reset();
    }

  private:
    bool watch(const std::string& dir) {
        if (fd_ < 0) {
            // IN_NONBLOCK is required: drain_events reads until the queue is empty and would
            // otherwise block with the mutex held.
            fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd_ < 0) return false;
            owner_ = ::getpid();
            wd_ = -1;
        }
        // For a directory already watched the kernel returns the same number, so the watch is not
        // removed below. The mask leaves out opening and reading, so the cache's own reads raise
        // no events. On failure wd is -1 and the old watch goes as well.
        const int wd = ::inotify_add_watch(fd_, dir.c_str(),
                                           IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                               IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        // One directory at a time: the one watched before (moved away, or no longer the one
        // in use) is let go.
        if (wd_ >= 0 && wd_ != wd) ::inotify_rm_watch(fd_, wd_);
        wd_ = wd;
        return wd_ >= 0;
    }

    // true when anything happened since the last call; a watch the kernel dropped (its
    // directory removed) is forgotten.
    bool drain_events() {
        if (fd_ < 0) return false;
        bool any = false;
        // The buffer is read as inotify_event structures, hence the alignment.
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Anything but an empty queue: the watch cannot be trusted.
                if (n < 0 && errno != EAGAIN) {
                    close_watch();
                    return true;
                }
                return any;
            }
            any = true;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
                // Only the current watch counts: a late IN_IGNORED for an earlier one must not
                // clear wd_.
                if ((e->mask & IN_IGNORED) != 0 && e->wd == wd_) wd_ = -1;
                // Events vary in length: a 16-byte header followed by len bytes of name. With len
                // 16 the next one starts 32 bytes on.
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            }
        }
    }

    // Closing the descriptor drops its watches. kept_ may remain, but wd_ at -1 stops get from
    // returning it.
    void close_watch() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        wd_ = -1;
    }

    // Held by get and forget for their whole run; the private methods expect it to be locked
    // already.
    std::mutex mutex_;
    int fd_ = -1, wd_ = -1;
    // The process that opened fd_; a different getpid() reveals a fork.
    pid_t owner_ = 0;
    std::shared_ptr<const InstalledServices> kept_;
    std::string root_, dir_;
    // With the inode, identifies the directory kept_ was read from, so a new directory under the
    // same path is noticed.
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

DescriptionCache& description_cache() {
    static DescriptionCache cache;
    return cache;
}

}  // namespace

ServiceDescriptions read_services(const std::string& root) {
    auto dir = find_softinfo_dir(root);
    return dir ? read_services_in(*dir) : ServiceDescriptions{};
}

// The cache holds one root at a time, so a changed root_prefix() leads to a fresh read.
std::shared_ptr<const InstalledServices> installed_descriptions() {
    return description_cache().get(root_prefix());
}

void forget_installed_descriptions() {
    description_cache().forget();
}

}  // namespace vorn
