// Installing OS services from media. Everything is planned and measured
// before the first change; the changes go through an undo journal, so a
// failure at any point leaves the server as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>

#include "failure.h"
#include "files.h"
#include "medium.h"
#include "package.h"
#include "service.h"
#include "softinfo.h"
#include "undo.h"

namespace vorn {

// One object for the whole process, made at the first call; callers get a reference, so a change
// is seen by all of them.
Modes& modes() {
    static Modes m;
    return m;
}

// rfind with position 0 tests only the start: "2.6" and "4.1" match, while "8" and "12.1" do not.
bool older_release(const std::string& version) {
    return version.rfind("2.", 0) == 0 || version.rfind("4.", 0) == 0;
}

// This path and the next two also stand in copy_release in clone.cpp, which looks for the newer
// place first. The lists have to stay in step for a clone to find its release files.
std::string clustertoc_path(const std::string& version) {
    return older_release(version) ? "/var/sadm/install_data/.clustertoc"
                                  : "/var/sadm/system/admin/.clustertoc";
}

std::string cluster_path(const std::string& version) {
    return older_release(version) ? "/var/sadm/install_data/CLUSTER"
                                  : "/var/sadm/system/admin/CLUSTER";
}

std::string inst_release_path(const std::string& version) {
    return older_release(version) ? "/var/sadm/softinfo/INST_RELEASE"
                                  : "/var/sadm/system/admin/INST_RELEASE";
}

namespace {

// The same test as in build_clone_area: roots spooled here as payload trees are the ones copied
// there as trees, so both have to change together.
bool copies_trees(const std::string& version) {
    return version.rfind("4.", 0) == 0;
}

// Keeps the order of first appearance, which decides for example which metacluster counts as the
// first.
template <typename T>
void add_unique(std::vector<T>& v, const T& x) {
    if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
}

// One package of the plan, with where it goes.
struct PlannedPackage {
    Package pkg;
    std::vector<TreeEntry>
        payload;                // what is copied: the payload, or the whole package for a spool
    std::string dest;           // host directory that receives it
    std::string basedir;        // usr, kvm, share: base directory in the service's database
    std::string template_path;  // root: the template directory (server path)
};

// One ISA of one product.
struct Target {
    std::string media_path;
    // Both pointers lead into a Medium held by the Installer, so a Target must not outlive it.
    const Product* product = nullptr;
    const IsaInfo* isa = nullptr;
    std::vector<std::string> platforms, locales, metaclusters;
    std::vector<PlannedPackage> packages;
    bool has_share = false;
};

// Finds the version to show beside an installed package in a conflict. The first package of that
// name counts, whatever its architecture; a package the product lacks is shown with the product's
// revision.
std::string medium_version(const Product& product, const std::string& pkg) {
    for (const auto& r : product.packages)
        if (r.pkg == pkg) return read_package(r.dir).version;
    return product.revision;
}

// An existing installation of the ISA is extended only in upgrade mode.
[[noreturn]] void refuse_reinstall(const Target& t, const std::string& host_db) {
    PackageDb db(host_db);
    for (const auto& p : db.installed()) {
        // The first installed package of this ISA is enough for the record; packages of other ISAs
        // in the same database say nothing about this one.
        if (isa_of_arch(p.arch) != t.isa->isa) continue;
        std::string on_medium = medium_version(*t.product, p.pkg);
        throw Failure(kErrPackageConflict, {p.pkg, t.product->nv(), p.version, on_medium},
                      t.product->nv() + " for " + t.isa->isa + " is installed already (package " +
                          p.instance + ")");
    }
    // The database names no package of the ISA, so the product takes the package's place and the
    // installed version stays empty.
    throw Failure(kErrPackageConflict, {t.product->nv(), t.product->nv(), "", t.product->revision},
                  t.product->nv() + " for " + t.isa->isa + " is installed already");
}

// Carries one request through its stages. resolve() fills targets_, plan() adds the packages to
// them, check_space() sums up needs_ from these, and apply() makes the changes. Each stage depends
// on the results of the one before, so an object is good for a single run().
class Installer {
  public:
    // Only references are kept, so the request, modes and callbacks have to outlive the object.
    Installer(const ModificationRequest& request, const Modes& modes, const Callbacks& callbacks)
        : request_(request), modes_(modes), cb_(callbacks) {}
    ~Installer() {
        // Closing the descriptor also releases the flock taken on it.
        if (lock_fd_ >= 0) ::close(lock_fd_);
    }
    // A copy would close the same lock descriptor a second time.
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    void run() {
        resolve();
        // The lock comes before plan(), so what is read about installed packages cannot be changed
        // by another installation before apply() acts on it. A request that does not fit the media
        // fails earlier, without waiting.
        lock();
        plan();
        check_space();
        try {
            apply();
        } catch (const Failure& f) {
            // Only failures of apply() are turned into space records here; those of the earlier
            // stages reach the caller unchanged.
            fail_back(f);
        }
    }

  private:
    const ModificationRequest& request_;
    const Modes& modes_;
    const Callbacks& cb_;
    // push_back on a deque leaves references to its elements valid, which the product and isa
    // pointers in targets_ need while further media are read.
    std::deque<Medium> media_;
    std::vector<Target> targets_;
    // Filled by description() and written back by apply().
    std::map<std::string, ServiceDescription> descriptions_;  // by product name
    std::string softinfo_;                                    // host directory
    int lock_fd_ = -1;
    struct Need {
        FsInfo fs;
        long long kb = 0;
        std::string directory;  // server path
    };
    // Keyed by device, so directories on the same file system share one sum and are compared with
    // its free space together.
    std::map<dev_t, Need> needs_;

    // Matches the request against the media.
    void resolve() {
        if (request_.kind != 1)
            throw Failure(kErrRequest, {},
                          "modification kind " + std::to_string(request_.kind) +
                              " is not supported (1 adds services)");
        if (request_.media.empty()) throw Failure(kErrRequest, {}, "the request names no medium");
        for (const auto& m : request_.media) {
            if (m.mode != 1)
                throw Failure(
                    kErrRequest, {},
                    "media mode " + std::to_string(m.mode) + " is not supported (1 installs)");
            if (m.path.empty()) throw Failure(kErrRequest, {}, "a media entry has no path");
            if (m.services.empty())
                throw Failure(kErrRequest, {},
                              "the media entry for " + m.path + " names no service");
            media_.push_back(read_medium(host_path(m.path)));
            const Medium& medium = media_.back();
            for (const auto& s : m.services) {
                // Checked before the medium is searched, so an empty field is reported as
                // incomplete and not as missing from the medium.
                if (s.os.empty() || s.version.empty() || s.isa.empty() || s.platform.empty())
                    throw Failure(kErrIncomplete, {}, "a service entry is incomplete");
                const Product* product = medium.find(s.os, s.version);
                if (!product)
                    throw Failure(kErrNotOnMedium, {},
                                  m.path + " holds no " + s.os + " " + s.version);
                const IsaInfo* isa = product->find_isa(s.isa);
                if (!isa)
                    throw Failure(kErrNotOnMedium, {},
                                  m.path + " holds no " + product->nv() + " for " + s.isa);
                if (std::find(isa->platforms.begin(), isa->platforms.end(), s.platform) ==
                    isa->platforms.end())
                    throw Failure(
                        kErrNotOnMedium, {},
                        m.path + " holds no " + product->nv() + " for " + s.isa + "." + s.platform);
                Target* t = find_target(product->nv(), s.isa);
                // The same product and ISA may be listed several times to add platforms, but only
                // with the same medium path; the paths are compared as text.
                if (t && t->media_path != m.path)
                    throw Failure(kErrTwoMedia, {},
                                  product->nv() + " for " + s.isa + " is requested from " +
                                      t->media_path + " and from " + m.path);
                if (!t) {
                    // push_back may move the earlier targets, so t is fetched anew, and pointers
                    // from find_target are not kept from one entry to the next.
                    targets_.push_back({m.path, product, isa, {}, {}, {}, {}, false});
                    t = &targets_.back();
                }
                add_unique(t->platforms, s.platform);
            }
        }
        for (auto& t : targets_) {
            // A locale or metacluster has to match product, version and ISA together. Entries that
            // fit none of the targets are passed over without an error.
            auto belongs = [&](const NamedRef& n) {
                return n.os == t.product->os && n.version == t.product->version &&
                       n.isa == t.isa->isa;
            };
            for (const auto& l : request_.locales) {
                // A product without a locale table (older releases) reports no
                // locales, and the management library accepts locale requests
                // for it: there is nothing to install for them.
                if (!belongs(l) || t.product->locales.empty()) continue;
                const LocaleInfo* locale = t.product->find_locale(l.name);
                // The product may know the locale but not offer it for this ISA; both cases are
                // refused alike.
                if (!locale || !t.product->locale_available(*locale, *t.isa))
                    throw Failure(kErrNotOnMedium, {},
                                  t.media_path + " holds no locale " + l.name + " for " +
                                      t.product->nv() + " " + t.isa->isa);
                add_unique(t.locales, l.name);
            }
            for (const auto& mc : request_.metaclusters) {
                if (!belongs(mc)) continue;
                if (!t.product->find_metacluster(mc.name))
                    throw Failure(kErrNotOnMedium, {},
                                  t.media_path + " holds no metacluster " + mc.name + " for " +
                                      t.product->nv());
                add_unique(t.metaclusters, mc.name);
            }
            // The default applies only if the request named no metacluster for this target. If the
            // product has no default either, the list stays empty and plan() takes all packages.
            if (t.metaclusters.empty())
                if (const Cluster* d = t.product->default_metacluster())
                    t.metaclusters.push_back(d->id);
        }
    }

    // Returns null if there is no such target. The pointer holds only until targets_ grows.
    Target* find_target(const std::string& nv, const std::string& isa) {
        for (auto& t : targets_)
            if (t.product->nv() == nv && t.isa->isa == isa) return &t;
        return nullptr;
    }

    // One installation at a time on a server.
    void lock() {
        // The directory has to exist before it can be opened for the lock, so it is made directly
        // and not through the journal, which apply() sets up later.
        std::string dir = host_path("/var/sadm/system/admin");
        make_directories(dir, 0755);
        // The server's own package database, where the clone-area build mounts a
        // clone's database to record in it.
        make_directories(host_path("/var/sadm/install"), 0755);
        // The lock lies on the directory itself, so no lock file is left behind. O_CLOEXEC keeps a
        // program started meanwhile from inheriting the descriptor and holding the lock longer.
        lock_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock_fd_ < 0) throw Failure::file(server_path(dir), errno);
        // Waits until the other holder is done; only a signal leads to another try.
        while (::flock(lock_fd_, LOCK_EX) != 0)
            if (errno != EINTR) throw Failure::file(server_path(dir), errno);
        softinfo_ = softinfo_dir_for_writing(root_prefix());
    }

    // Reads a product's description once and then hands out the same object, so that several ISAs
    // of one product add to one description. References stay valid because a map does not move its
    // elements.
    ServiceDescription& description(const Product& product) {
        auto it = descriptions_.find(product.nv());
        if (it != descriptions_.end()) return it->second;
        // A missing file counts as empty text, from which the description of a new product starts.
        auto text = read_file_if_exists(softinfo_ + "/" + product.nv());
        ServiceDescription d = parse_service_description(product.nv(), text.value_or(""));
        return descriptions_.emplace(product.nv(), std::move(d)).first->second;
    }

    // Decides what is to be installed and where, without changing the server. Conflicts and
    // misplaced packages are found here, while there is nothing to take back yet.
    void plan() {
        for (auto& t : targets_) {
            ServicePaths sp(t.product->nv());
            ServiceDescription& desc = description(*t.product);
            std::string db_root = host_path(sp.shared());
            // A group for the ISA in the description is the sign that it is installed.
            if (desc.group(t.isa->isa) && !modes_.upgrade) refuse_reinstall(t, db_root);

            std::vector<std::string> names;
            if (t.metaclusters.empty()) {
                // A product without metaclusters installs everything.
                for (const auto& r : t.product->packages) add_unique(names, r.pkg);
            }
            // Metaclusters and locales may share packages; add_unique keeps such a package from
            // being planned twice.
            for (const auto& id : t.metaclusters)
                for (const auto& n : t.product->members_of(*t.product->find_metacluster(id)))
                    add_unique(names, n);
            for (const auto& l : t.locales)
                for (const auto& n : t.product->find_locale(l)->members) add_unique(names, n);

            PackageDb db(db_root);
            auto installed = db.installed();
            for (const PackageRef* ref : t.product->select(*t.isa, t.platforms, names)) {
                Package pkg = read_package(ref->dir);
                std::string shown = server_path(ref->dir);
                // The place on the medium was used to select the package, so its own pkginfo has
                // to say the same; otherwise a package of another architecture could slip in.
                if (pkg.pkg != ref->pkg || pkg.arch != ref->arch)
                    throw Failure::malformed(shown + "/pkginfo",
                                             "PKG and ARCH do not match the package's place " +
                                                 ref->arch + "/" + ref->pkg);
                // Only shared packages may be independent of the ISA, because the paths and base
                // directories of the other kinds are built from it.
                if (pkg.kind != PackageKind::share && pkg.arch == "all")
                    throw Failure::malformed(shown + "/pkginfo",
                                             std::string("a ") + kind_name(pkg.kind) +
                                                 " package needs the architecture of an ISA");
                PlannedPackage pp{pkg, {}, {}, {}, {}};
                std::string installed_version;
                if (pkg.kind == PackageKind::root) {
                    // Root packages serve only diskless clients, so without that mode they are
                    // neither spooled nor counted for space.
                    if (!modes_.diskless) continue;
                    std::string tname = template_name(pkg.pkg, pkg.version, pkg.arch);
                    pp.template_path = sp.templates() + "/" + tname;
                    // Root packages are looked up in the description's spooled list; the other
                    // kinds are looked up in the package database further down.
                    for (const auto& s : desc.spooled)
                        if (s.pkg == pkg.pkg && s.arch == pkg.arch) installed_version = s.version;
                    // The template directory exists although no record mentions it, so its origin
                    // is unknown. It is refused here and not written into.
                    if (installed_version.empty() && lstat_path(host_path(pp.template_path)))
                        throw Failure::file(pp.template_path, EEXIST);
                    // A tree release puts the payload itself into the template directory. Other
                    // releases put the whole package directory below it, under the package's name,
                    // where it can be installed from later. spool() has to make the same choice.
                    if (copies_trees(t.product->version)) {
                        pp.dest = host_path(pp.template_path);
                        pp.payload = read_payload(pkg);
                    } else {
                        pp.dest = host_path(pp.template_path) + "/" + pkg.pkg;
                        pp.payload = scan_tree(pkg.dir);
                    }
                } else {
                    std::string dest;
                    if (pkg.kind == PackageKind::usr) {
                        // Its payload is usr/...: installed below the service root.
                        pp.basedir = "/usr_" + t.isa->isa + ".all";
                        dest = sp.exec(t.isa->isa);
                    } else if (pkg.kind == PackageKind::kvm) {
                        // For "sparc.sun4u" this gives "sun4u". Without a dot, find returns npos,
                        // npos + 1 is 0 and the whole text comes back, so the next line tests for
                        // the dot separately.
                        std::string platform = pkg.arch.substr(pkg.arch.find('.') + 1);
                        if (pkg.arch.find('.') == std::string::npos || platform == "all")
                            throw Failure::malformed(
                                shown + "/pkginfo",
                                "a kvm package needs the architecture of a platform");
                        pp.basedir = "/usr.kvm_" + pkg.arch;
                        dest = sp.kvm(t.isa->isa, platform);
                    } else {
                        pp.basedir = "/usr.share";
                        dest = sp.share();
                        t.has_share = true;
                    }
                    // The base directory is compared as well, since it tells apart instances of
                    // one package that serve different ISAs or platforms.
                    for (const auto& i : installed)
                        if (i.pkg == pkg.pkg && i.arch == pkg.arch && i.basedir == pp.basedir)
                            installed_version = i.version;
                    pp.dest = host_path(dest);
                    pp.payload = read_payload(pkg);
                    // Checked while planning, so a payload that strays is refused before the first
                    // change.
                    if (pkg.kind == PackageKind::usr) check_usr_payload(pkg, pp.payload);
                }
                if (!installed_version.empty()) {
                    // This lets an upgrade add a platform or locale: packages already there in the
                    // same version are skipped and only the new ones are planned. Another version
                    // is a conflict, since both could not share the same paths.
                    if (installed_version == pkg.version) continue;  // already in place
                    throw Failure(kErrPackageConflict,
                                  {pkg.pkg, t.product->nv(), installed_version, pkg.version},
                                  pkg.pkg + " of " + t.product->nv() + " is installed in version " +
                                      installed_version + ", the medium has " + pkg.version);
                }
                t.packages.push_back(std::move(pp));
            }
        }
    }

    // Adds an amount to the sum of the file system that holds host_dir, or will hold it. A need of
    // 0 makes no entry, so a file system that receives nothing is not checked, unless force is
    // set.
    void need(const std::string& host_dir, long long kb, bool force = false) {
        if (kb <= 0 && !force) return;
        FsInfo fs = fs_info(host_dir);
        auto it = needs_.find(fs.device);
        // The first directory charged to a device is the one named in a shortage, even if later
        // ones need more.
        if (it == needs_.end())
            it = needs_.emplace(fs.device, Need{fs, 0, server_path(host_dir)}).first;
        it->second.kb += kb;
    }

    void check_space() {
        for (const auto& t : targets_) {
            ServicePaths sp(t.product->nv());
            std::string shared = host_path(sp.shared());
            unsigned long block = fs_info(shared).block;
            // A block in KB but at least 1: blocks of 8192 bytes give 8, so the 8 blocks below
            // come to 64 KB; blocks of 512 bytes would give 0 and count as 1.
            long long per_block = static_cast<long long>(block / 1024 ? block / 1024 : 1);
            // Directories and links of the service, the release files.
            need(shared, 8 * per_block, true);
            need(host_path(sp.usr(t.isa->isa)), 2 * per_block, true);
            long long records = 0;
            for (const auto& p : t.packages) {
                unsigned long b = fs_info(p.dest).block;
                // The payload is measured with the block size of its own destination, which may
                // differ from that of the shared tree; one more block is added for each package.
                need(p.dest, payload_kbytes(p.payload, b) + static_cast<long long>(b / 1024));
                // Spooled root packages are copied without being recorded in the service's package
                // database, so they add no lines to its contents file.
                if (p.pkg.kind != PackageKind::root)
                    records += static_cast<long long>(p.payload.size());
                need(shared, 2 * per_block);  // the instance's pkginfo
            }
            // The contents file: about a hundred bytes a line.
            need(shared, (records * 128) / 1024 + per_block);
        }
        need(softinfo_, 4);
        std::vector<SpaceShortage> short_of;
        for (const auto& [dev, n] : needs_) {
            // Tested first, because a read-only file system may show plenty of free space and
            // still take nothing.
            if (n.fs.readonly)
                short_of.push_back(
                    {server_path(n.fs.mount_point), n.directory, n.fs.available_kb, n.kb, true});
            else if (n.kb > n.fs.available_kb)
                short_of.push_back(
                    {server_path(n.fs.mount_point), n.directory, n.fs.available_kb, n.kb, false});
        }
        // The loop goes through all file systems before this throw, so the caller learns of every
        // shortage found at once.
        if (!short_of.empty()) throw Failure::space(std::move(short_of));
    }

    void apply() {
        Undo undo;
        // Targets of the same product share one database object; two separate ones would each save
        // without the other's additions.
        std::map<std::string, std::unique_ptr<PackageDb>> dbs;
        try {
            for (auto& t : targets_) apply_target(t, undo, dbs);
            // The databases are saved once, after the last target, and the descriptions follow. A
            // description therefore names an ISA only after its packages are in place.
            for (auto& [nv, db] : dbs) db->save(&undo);
            undo.make_directories(softinfo_, 0755);
            for (const auto& [nv, desc] : descriptions_)
                undo.write_file(softinfo_ + "/" + nv, render_service_description(desc), 0644);
        } catch (...) {
            // If something could not be taken back, the caller's cleanup_and_exit is told with 1.
            // Should it return, or be unset, the original failure is thrown on.
            bool complete = undo.rollback();
            if (!complete && cb_.cleanup_and_exit) cb_.cleanup_and_exit(1);
            throw;
        }
        // Reached only if nothing threw, so the changes become final together for all targets.
        undo.commit();
    }

    // Installs the planned packages of one target and updates the description in memory; apply()
    // writes it out later. The directories and links come first because the packages are installed
    // below them.
    void apply_target(Target& t, Undo& undo,
                      std::map<std::string, std::unique_ptr<PackageDb>>& dbs) {
        const Product& product = *t.product;
        const std::string& isa = t.isa->isa;
        ServicePaths sp(product.nv());
        std::string shared = host_path(sp.shared());
        undo.make_directories(shared, 0755);
        undo.make_directories(host_path(sp.usr(isa)), 0755);
        // lstat also finds a dangling link, so a link made for an earlier ISA or installation is
        // kept and not made again.
        if (!lstat_path(host_path(sp.usr_link(isa))))
            undo.make_symlink(sp.usr_link_target(isa), host_path(sp.usr_link(isa)));
        undo.make_directories(host_path(sp.share()), 0755);
        // The relative target leads to the same place whether the tree is seen through the
        // VORN_ROOT prefix or as the server's own.
        if (!lstat_path(host_path(sp.share_link())))
            undo.make_symlink("../share/" + product.nv(), host_path(sp.share_link()));

        auto& db = dbs[product.nv()];
        // operator[] has just put in a null pointer if this is the product's first target.
        if (!db) db = std::make_unique<PackageDb>(shared);
        ServiceDescription& desc = description(product);
        std::map<std::string, std::vector<std::string>> patches;  // patch -> instances

        for (const auto& p : t.packages) {
            if (cb_.interactive_pkgadd) cb_.interactive_pkgadd();
            // A return of 0 declines the package. The exception makes apply() roll back the
            // packages installed before it too, so the request is carried out whole or not at all.
            if (cb_.start_pkgadd && cb_.start_pkgadd() == 0)
                throw Failure(kErrCancelled, {},
                              "the installation of " + p.pkg.pkg + " was declined");
            if (p.pkg.kind == PackageKind::root) {
                spool(p, product.version, undo);
                desc.spooled.push_back({p.pkg.arch, p.template_path, p.pkg.pkg,
                                        record_name(p.pkg.name), p.pkg.version});
                // A spooled package has no instance in the database, so its plain name is listed
                // under the patch.
                for (const auto& id : p.pkg.patches) add_unique(patches[id], p.pkg.pkg);
            } else {
                if (p.pkg.kind == PackageKind::kvm) {
                    // plan() has already refused kvm packages without a dot in the architecture,
                    // so the text after it is the platform.
                    std::string platform = p.pkg.arch.substr(p.pkg.arch.find('.') + 1);
                    std::string link = host_path(sp.kvm_link(isa, platform));
                    undo.make_directories(host_path(sp.kvm(isa, platform)), 0755);
                    if (!lstat_path(link))
                        undo.make_symlink(
                            "../exec/kvm/" + product.nv() + "_" + p.pkg.arch + "/usr/kvm", link);
                    // Several kvm packages may serve one platform, but its path is listed once.
                    bool listed = false;
                    for (const auto& k : desc.kvm_paths) listed |= k.arch == p.pkg.arch;
                    if (!listed) desc.kvm_paths.push_back({p.pkg.arch, sp.kvm(isa, platform)});
                }
                std::string instance = db->unused_instance(p.pkg.pkg);
                install_package(*db, p.pkg, p.payload, p.basedir, instance, InstallPolicy{}, undo);
                for (const auto& id : p.pkg.patches) add_unique(patches[id], instance);
            }
            if (cb_.end_pkgadd) cb_.end_pkgadd();
        }

        write_release_files(t, undo);
        for (const auto& [id, instances] : patches) write_patch(sp, id, instances, undo);

        // The description.
        if (!value_of(desc.header, "OS")) {
            set_value(desc.header, "OS", product.os);
            set_value(desc.header, "VERSION", product.version);
            set_value(desc.header, "REVISION", product.revision);
            set_value(desc.header, "NAME", product.name);
            set_value(desc.header, "MEDIUM", t.media_path);
        }
        if (t.has_share) set_value(desc.header, "SHARE_PATH", sp.share());
        bool listed = false;
        for (const auto& u : desc.usr_paths) listed |= u.arch == isa + ".all";
        if (!listed) desc.usr_paths.push_back({isa + ".all", sp.usr(isa)});
        // In upgrade mode the ISA may have a group already, which is then extended. For a new one
        // the pointer is taken after push_back, since that may move the groups.
        PlatformGroup* g = desc.group(isa);
        if (!g) {
            desc.groups.push_back({isa, {}, {}, {}});
            g = &desc.groups.back();
        }
        for (const auto& p : t.platforms) add_unique(g->platforms, p);
        for (const auto& l : t.locales) add_unique(g->locales, l);
        for (const auto& m : t.metaclusters) add_unique(g->metaclusters, m);
    }

    // A usr package fills the /usr tree and nothing else of the service root.
    static void check_usr_payload(const Package& pkg, const std::vector<TreeEntry>& payload) {
        // The slash in "usr/" matters: "usr" and "usr/bin" pass, while "usr2/bin" is refused.
        for (const auto& e : payload)
            if (e.rel != "usr" && e.rel.rfind("usr/", 0) != 0)
                throw Failure::malformed(server_path(pkg.payload_dir() + "/" + e.rel),
                                         "a usr package holds " + e.rel + " outside usr/");
    }

    static std::string record_name(std::string name) {
        // A name such as "Core,Root" is recorded as "Core Root".
        std::replace(name.begin(), name.end(), ',', ' ');
        return name;
    }

    // A spooled package: the package directory below its template (or, for
    // releases whose roots are copied as trees, the payload tree itself).
    void spool(const PlannedPackage& p, const std::string& version, Undo& undo) {
        undo.make_directories(p.dest, 0755);
        // The relative paths in the payload were scanned from this directory, so the choice has to
        // match the one in plan(), or the copies would look for their sources in the wrong place.
        std::string source = copies_trees(version) ? p.pkg.payload_dir() : p.pkg.dir;
        for (const auto& e : p.payload) {
            std::string from = source + "/" + e.rel, to = p.dest + "/" + e.rel;
            if (S_ISDIR(e.st.st_mode)) {
                // The payload lists parents before their children, so the directory exists when
                // its entries are copied.
                undo.make_directory(to, e.st.st_mode & 07777);
                ::chmod(to.c_str(), e.st.st_mode & 07777);
            } else if (S_ISREG(e.st.st_mode)) {
                undo.copy_file(from, to, e.st.st_mode);
                ::chmod(to.c_str(), e.st.st_mode & 07777);
                // Copying gives the new file the current time, so the source's times are put back
                // once the data is written.
                struct timespec times[2] = {e.st.st_atim, e.st.st_mtim};
                ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
            } else if (S_ISLNK(e.st.st_mode)) {
                undo.make_symlink(e.target, to);
            } else {
                if (::mkfifo(to.c_str(), e.st.st_mode & 07777) != 0)
                    throw Failure::file(server_path(to), errno);
                // mkfifo is called directly here, so the journal has to be told of the new entry
                // by hand, and only after it was made.
                undo.made(to);
            }
            // EPERM is accepted, so a process that may not change owners can still spool the
            // package.
            if (::lchown(to.c_str(), e.st.st_uid, e.st.st_gid) != 0 && errno != EPERM)
                throw Failure::file(server_path(to), errno);
        }
    }

    void write_release_files(const Target& t, Undo& undo) {
        const Product& product = *t.product;
        std::string shared = host_path(ServicePaths(product.nv()).shared());
        auto put = [&](const std::string& rel, const std::string& content) {
            // A file that is there already is kept, so a further ISA or an upgrade does not
            // replace what the first installation wrote.
            std::string path = shared + rel;
            if (lstat_path(path)) return;
            undo.make_directories(parent_of(path), 0755);
            undo.write_file(path, content, 0644);
        };
        // A product without this file on the medium gets an empty one.
        put(clustertoc_path(product.version),
            read_file_if_exists(product.dir + "/" + kClustertocFile).value_or(""));
        // Only the first metacluster is named; without one the line is just "CLUSTER=".
        put(cluster_path(product.version),
            "CLUSTER=" + (t.metaclusters.empty() ? std::string() : t.metaclusters.front()) + "\n");
        put(inst_release_path(product.version), "OS=" + product.os +
                                                    "\nVERSION=" + product.version +
                                                    "\nREV=" + product.revision + "\n");
    }

    // Merges the instances into the patch's record. A patch may come with packages of several
    // ISAs, so those listed by earlier installations are kept and only new ones are appended.
    void write_patch(const ServicePaths& sp, const std::string& id,
                     const std::vector<std::string>& instances, Undo& undo) {
        std::string dir = host_path(sp.patches() + "/" + id);
        undo.make_directories(dir, 0755);
        std::string file = dir + "/patchinfo";
        KeyValues kv;
        // If the file is missing or does not parse, the record starts empty.
        if (auto text = read_file_if_exists(file))
            if (auto parsed = parse_key_values(*text)) kv = *parsed;
        set_value(kv, "PATCHID", id);
        std::vector<std::string> packages = words(value_of(kv, "PACKAGES").value_or(""));
        for (const auto& i : instances) add_unique(packages, i);
        set_value(kv, "PACKAGES", join(packages, " "));
        undo.write_file(file, render_key_values(kv), 0644);
    }

    // A failed change: the journal took everything back already. A full or
    // read-only file system becomes a space record.
    [[noreturn]] void fail_back(const Failure& f) {
        int e = f.error_number();
        // Only a file failure caused by a full, over-quota or read-only file system is converted;
        // everything else goes on as it came.
        if (f.kind() != kErrFile || (e != ENOSPC && e != EDQUOT && e != EROFS)) throw f;
        std::string path = f.texts().empty() ? std::string("/") : f.texts()[0];
        // Measured now, after the rollback, so the free space may be larger than at the moment of
        // the failure.
        FsInfo fs = fs_info(host_path(path));
        std::string directory = path;
        long long needed = 0;
        // The planned sum for this device gives the better figures; a device that was not planned
        // for is reported with the failed path itself.
        if (auto it = needs_.find(fs.device); it != needs_.end()) {
            directory = it->second.directory;
            needed = it->second.kb;
        }
        // The need is set above the free space, so the record shows a shortage even where the
        // estimate seemed to fit: 500 KB planned with 800 KB free is reported as 801 KB needed.
        SpaceShortage s{server_path(fs.mount_point), directory, fs.available_kb,
                        std::max(needed, fs.available_kb + 1), e == EROFS};
        throw Failure::space({s});
    }
};

}  // namespace

void install_services(const ModificationRequest& request, const Modes& m,
                      const Callbacks& callbacks) {
    // Whatever the outcome, the descriptions are read anew afterwards.
    struct Forget {
        // A destructor runs on a normal return and on an exception alike. The Installer is a
        // temporary that ends first, so the lock is already released by then.
        ~Forget() { forget_installed_descriptions(); }
    } forget;
    Installer(request, m, callbacks).run();
}

}  // namespace vorn
