// What media offer, what is installed, what a client root needs and what a
// root holds.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "failure.h"
#include "files.h"
#include "medium.h"
#include "package.h"
#include "service.h"
#include "softinfo.h"

namespace vorn {

namespace {

// The platform is demanded only by create_root_info; the platform listings ask for it and so
// cannot require it.
bool complete(const ServiceRef& s, bool with_platform) {
    return !s.os.empty() && !s.version.empty() && !s.isa.empty() &&
           (!with_platform || !s.platform.empty());
}

// Builds the name used in messages: ISA "i", platform "p", OS "X" and version "2" give "i.p.X_2",
// or "i.X_2" without a platform.
std::string shown(const ServiceRef& s) {
    return s.isa + (s.platform.empty() ? "" : "." + s.platform) + "." + s.os + "_" + s.version;
}

}  // namespace

// Flattens the medium into one service entry per ISA and platform. Locales are listed only for
// ISAs that have all their packages, metaclusters for every ISA without such a check. A product
// with two ISAs of three platforms each and two metaclusters gives six services and four
// metacluster entries.
ServiceListing available_services(const std::string& media) {
    Medium m = read_medium(host_path(media));
    ServiceListing out;
    for (const auto& p : m.products)
        for (const auto& isa : p.isas) {
            for (const auto& pl : isa.platforms)
                out.services.push_back({p.os, p.version, isa.isa, pl});
            for (const auto& l : p.locales)
                if (p.locale_available(l, isa))
                    out.locales.push_back({l.locale, p.os, p.version, isa.isa});
            for (const Cluster* c : p.metaclusters())
                out.metaclusters.push_back({c->id, p.os, p.version, isa.isa});
        }
    return out;
}

// Gives the same kind of listing from the recorded service descriptions. Locales and metaclusters
// are stored per platform group there, so nothing has to be checked against packages.
ServiceListing installed_services() {
    ServiceListing out;
    auto installed = installed_descriptions();
    for (const auto& d : installed->descriptions)
        for (const auto& g : d.groups) {
            for (const auto& pl : g.platforms)
                out.services.push_back({d.os(), d.version(), g.isa, pl});
            for (const auto& l : g.locales) out.locales.push_back({l, d.os(), d.version(), g.isa});
            for (const auto& m : g.metaclusters)
                out.metaclusters.push_back({m, d.os(), d.version(), g.isa});
        }
    return out;
}

std::vector<std::string> available_platforms(const std::string& media, const ServiceRef& s) {
    if (!complete(s, false)) throw Failure(kErrIncomplete, {}, "the service entry is incomplete");
    Medium m = read_medium(host_path(media));
    const Product* p = m.find(s.os, s.version);
    // A missing product and a missing ISA end in the same error. The pointers lead into m, so the
    // platform list is copied out before m goes.
    const IsaInfo* isa = p ? p->find_isa(s.isa) : nullptr;
    if (!isa)
        throw Failure(kErrNotOnMedium, {},
                      media + " holds no " + s.isa + "." + s.os + "_" + s.version);
    return isa->platforms;
}

std::vector<std::string> installed_platforms(const ServiceRef& s) {
    if (!complete(s, false)) throw Failure(kErrIncomplete, {}, "the service entry is incomplete");
    // d and g point into these descriptions, so this pointer has to be held until the platforms
    // are copied.
    auto installed = installed_descriptions();
    const ServiceDescription* d = installed->find(s.os, s.version);
    const PlatformGroup* g = d ? d->group(s.isa) : nullptr;
    // A group without platforms counts as not installed, whereas available_platforms would return
    // an empty list for such an ISA.
    if (!g || g->platforms.empty())
        throw Failure(kErrNotInstalled, {},
                      s.isa + "." + s.os + "_" + s.version + " is not installed");
    return g->platforms;
}

// Works in two steps: first the file systems a client mounts from the service, then the templates
// its root is filled from, with their total size. Paths in the answer are the recorded ones;
// host_path is used only to look at them on this machine.
CreateRootInfo create_root_info(const ServiceRef& s) {
    if (!complete(s, true)) throw Failure(kErrIncomplete, {}, "the service entry is incomplete");
    auto installed = installed_descriptions();
    const ServiceDescription* d = installed->find(s.os, s.version);
    const PlatformGroup* g = d ? d->group(s.isa) : nullptr;
    if (!g || std::find(g->platforms.begin(), g->platforms.end(), s.platform) == g->platforms.end())
        throw Failure(kErrNotInstalled, {}, shown(s) + " is not installed");
    // The /usr tree is mandatory: a description without one is malformed, and a recorded path
    // without a directory is a file error. The kvm and share trees below are added only if the
    // description names them.
    auto usr = d->usr_path(s.isa);
    if (!usr) throw Failure::malformed(d->nv, "the description names no /usr tree for " + s.isa);
    if (!is_directory(host_path(*usr))) throw Failure::file(*usr, ENOENT);

    CreateRootInfo info;
    info.filesystems.push_back({"/usr", *usr});
    if (auto kvm = d->kvm_path(s.isa, s.platform)) info.filesystems.push_back({"/usr/kvm", *kvm});
    if (auto share = value_of(d->header, "SHARE_PATH"))
        info.filesystems.push_back({"/usr/share", *share});

    // Tells two template layouts apart by version. For "4.x" a template is counted as one tree
    // with everything in it; otherwise it holds package directories, of which only the payload
    // counts. Matching at position 0 means that "14.0" is not taken for a "4." version.
    bool trees = s.version.rfind("4.", 0) == 0;
    for (const auto& sp : d->spooled) {
        // Skips spooled packages meant for another ISA or platform, so neither their template nor
        // their size is included.
        if (!arch_applies(sp.arch, s.isa, &s.platform)) continue;
        std::string dir = host_path(sp.template_path);
        if (!is_directory(dir)) throw Failure::file(sp.template_path, ENOENT);
        info.sources.push_back(sp.template_path);
        unsigned long block = 4096;
        if (trees) {
            for (const auto& e : scan_tree(dir)) info.kbytes += kbytes_on_disk(e.st, block);
            continue;
        }
        auto names = list_directory(dir);
        // A directory that cannot be listed adds nothing to the size, and entries without pkginfo
        // are passed over. A malformed package, however, throws and ends the query.
        for (const auto& name : names.value_or(std::vector<std::string>{})) {
            std::string pdir = dir + "/" + name;
            if (!is_package_dir(pdir)) continue;
            Package pkg = read_package(pdir);
            info.kbytes += payload_kbytes(read_payload(pkg), block);
        }
    }
    return info;
}

namespace {

// Packages with the same name (one instance per architecture) hang together:
// the first in the list, the others as its further instances.
void add_grouped(std::vector<PackageNode>& list, PackageNode node) {
    // The kind has to match too, so a spooled package does not end up under an installed one of
    // the same name. Groups keep the order in which their first member was added.
    for (auto& n : list)
        if (n.name == node.name && n.kind == node.kind) {
            n.more.push_back(std::move(node));
            return;
        }
    list.push_back(std::move(node));
}

std::vector<PackageNode> installed_nodes(const std::string& root) {
    std::vector<PackageNode> out;
    // The temporary database is never loaded, so no lock is taken. The returned vector owns its
    // data and outlives it.
    for (const auto& p : PackageDb(root).installed()) {
        PackageNode n;
        n.name = p.pkg;
        n.instance = p.instance;
        n.version = p.version;
        // One instance may list several architectures, separated by commas.
        n.arch = split(p.arch, ',');
        n.kind = 0;
        n.patches = p.patches;
        add_grouped(out, std::move(n));
    }
    return out;
}

// The ISA-wide architectures first, then those of platforms, then the rest.
std::vector<std::string> architectures(const std::vector<PackageNode>& packages) {
    // Each list keeps the order of first appearance and holds no duplicates. For example "i.p",
    // "i" and "i.all" come out as "i.all", "i.p", "i".
    std::vector<std::string> whole, dotted, plain;
    auto add = [&](const std::string& a) {
        bool all = a.size() > 4 && a.compare(a.size() - 4, 4, ".all") == 0;
        auto& list = all ? whole : a.find('.') != std::string::npos ? dotted : plain;
        if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
    };
    for (const auto& p : packages) {
        for (const auto& a : p.arch) add(a);
        for (const auto& m : p.more)
            for (const auto& a : m.arch) add(a);
    }
    whole.insert(whole.end(), dotted.begin(), dotted.end());
    whole.insert(whole.end(), plain.begin(), plain.end());
    return whole;
}

}  // namespace

// Returns nothing when the root is no directory; an empty root means "/". The root's own OS comes
// first in the products, followed by the services installed there.
std::optional<InstalledDescription> describe_installed(const std::string& root, int flags) {
    std::string host = host_path(root.empty() ? "/" : root);
    if (!is_directory(host)) return std::nullopt;
    std::string base = host == "/" ? "" : host;
    while (!base.empty() && base.back() == '/') base.pop_back();
    InstalledDescription out;
    out.root = root;
    bool packages = (flags & kDescribeProductsOnly) == 0;

    // The root's own OS, as its release description names it.
    std::optional<std::string> release;
    // The first of the two files that exists wins, and the second is then not read.
    for (const char* at :
         {"/var/sadm/system/admin/INST_RELEASE", "/var/sadm/softinfo/INST_RELEASE"})
        if ((release = read_file_if_exists(base + at))) break;
    if (release) {
        // A release file that does not parse is treated as empty. It then has no OS name, and the
        // root's own product is left out below.
        auto kv = parse_key_values(*release).value_or(KeyValues{});
        ProductNode p;
        p.name = value_of(kv, "OS").value_or("");
        p.version = value_of(kv, "VERSION").value_or("");
        // Read even when only products are wanted, because the architecture list is derived from
        // the packages. That has to happen before the nodes are moved away.
        auto nodes = installed_nodes(base);
        p.arch = architectures(nodes);
        if (packages) p.packages = std::move(nodes);
        if (!p.name.empty()) out.products.push_back(std::move(p));
    }

    // The OS services installed there.
    auto services = base == root_prefix()
                        ? installed_descriptions()
                        : std::make_shared<const InstalledServices>(read_services(base));
    for (const auto& d : services->descriptions) {
        ProductNode p;
        p.name = d.nv;
        p.version = d.version();
        for (const auto& g : d.groups) p.arch.push_back(g.isa + ".all");
        if (packages) {
            // The shared tree of a service is read like a root with its own package database.
            p.packages = installed_nodes(base + ServicePaths(d.nv).shared());
            for (const auto& s : d.spooled) {
                PackageNode n;
                n.name = s.pkg;
                n.instance = s.pkg;
                n.version = s.version;
                n.arch = {s.arch};
                // Differs from the 0 of installed packages, which keeps the two apart in
                // add_grouped.
                n.kind = 4;
                n.template_path = s.template_path;
                std::string info = base + s.template_path + "/" + s.pkg + "/pkginfo";
                // The description itself supplies no patches here; they come from the pkginfo in
                // the template, and without that file the list stays empty.
                if (stat_path(info))
                    n.patches = words(value_of(read_pkginfo(info), "PATCHLIST").value_or(""));
                add_grouped(p.packages, std::move(n));
            }
        }
        out.products.push_back(std::move(p));
    }
    return out;
}

// The caller owns the returned file and has to delete it.
std::string write_admin_file(const std::vector<std::string>& values) {
    std::string path = "/tmp/vornadmin.XXXXXX";
    // Replaces the X characters in path itself and creates the file, so the name is already
    // reserved when the content is written.
    int fd = ::mkstemp(path.data());
    if (fd < 0) throw Failure::file("/tmp", errno);
    ::close(fd);
    // If writing fails, the reserved file is removed and the same exception goes on to the caller.
    try {
        write_file_atomic(path, render_admin(values), 0644);
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    return path;
}

}  // namespace vorn
