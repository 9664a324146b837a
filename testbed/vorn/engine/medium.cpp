/*
 * Loads an installation medium from disk into a Medium holding its Products, and answers queries
 * on the result. read_medium decides which directories count as products and passes each to
 * read_product, which reads the product file, then the package tree, then the cluster and locale
 * stanzas, since those name packages that must already be known. Malformed input ends the load
 * with a thrown Failure, so no partly filled Medium is returned. The lookups return pointers into
 * the Product's or Medium's own vectors, which stay valid only while those vectors are neither
 * changed nor destroyed.
 */
#include "medium.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "failure.h"
#include "files.h"
#include "package.h"
#include "text.h"

namespace vorn {

// Gives null for an unknown ISA; read_product relies on that to detect an ISA declared twice.
const IsaInfo* Product::find_isa(const std::string& isa) const {
    for (const auto& i : isas)
        if (i.isa == isa) return &i;
    return nullptr;
}

const Cluster* Product::find_metacluster(const std::string& id) const {
    for (const auto& c : clusters)
        if (c.meta && c.id == id) return &c;
    return nullptr;
}

const LocaleInfo* Product::find_locale(const std::string& locale) const {
    for (const auto& l : locales)
        if (l.locale == locale) return &l;
    return nullptr;
}

std::vector<const Cluster*> Product::metaclusters() const {
    std::vector<const Cluster*> out;
    for (const auto& c : clusters)
        if (c.meta) out.push_back(&c);
    return out;
}

// The first metacluster flagged as default wins, even if others are flagged too. With no flag the
// first metacluster in file order is used, and null means the product has no metacluster.
const Cluster* Product::default_metacluster() const {
    const Cluster* first = nullptr;
    for (const auto& c : clusters) {
        if (!c.meta) continue;
        if (c.is_default) return &c;
        if (!first) first = &c;
    }
    return first;
}

bool arch_applies(const std::string& arch, const std::string& isa, const std::string* platform) {
    if (arch == "all" || arch == isa || arch == isa + ".all") return true;
    // The dot is part of the compared prefix, so for isa "x86" the arch "x86.pc" passes while
    // "x86_64.pc" does not. A null platform then accepts every platform of the ISA; otherwise the
    // whole string must match.
    if (arch.compare(0, isa.size() + 1, isa + ".") != 0) return false;
    return !platform || arch == isa + "." + *platform;
}

// Each member package must exist in a form usable on this ISA: generic, ISA-wide, or for at least
// one of its declared platforms. A locale without members is therefore available everywhere.
bool Product::locale_available(const LocaleInfo& locale, const IsaInfo& isa) const {
    for (const auto& member : locale.members) {
        bool found = std::any_of(packages.begin(), packages.end(), [&](const PackageRef& p) {
            if (p.pkg != member) return false;
            if (p.arch == "all" || p.arch == isa.isa || p.arch == isa.isa + ".all") return true;
            for (const auto& pl : isa.platforms)
                if (p.arch == isa.isa + "." + pl) return true;
            return false;
        });
        if (!found) return false;
    }
    return true;
}

namespace {

// Walks clusters depth first and appends package names in order of first appearance. A name that
// matches a cluster is treated as a cluster even if a package shares it. The seen set stops
// repeated or circular nesting, and the search of out drops packages reached by more than one
// route.
void expand(const Product& product, const std::string& member, std::set<std::string>& seen,
            std::vector<std::string>& out) {
    for (const auto& c : product.clusters) {
        if (c.id != member) continue;
        if (!seen.insert(c.id).second) return;
        for (const auto& m : c.members) expand(product, m, seen, out);
        return;
    }
    if (std::find(out.begin(), out.end(), member) == out.end()) out.push_back(member);
}

}  // namespace

std::vector<std::string> Product::members_of(const Cluster& cluster) const {
    // Starting with the cluster's own id ends any loop back to it. If A holds B and p1, and B
    // holds p2 and A, the result for A is p2, p1.
    std::set<std::string> seen{cluster.id};
    std::vector<std::string> out;
    for (const auto& m : cluster.members) expand(*this, m, seen, out);
    return out;
}

std::vector<const PackageRef*> Product::select(const IsaInfo& isa,
                                               const std::vector<std::string>& platforms,
                                               const std::vector<std::string>& names) const {
    // The result is ordered by architecture: ISA-wide packages first, then each platform in the
    // order passed in, then generic ones. Within a group the order is that of the packages vector,
    // not of names. One name can appear several times under different architectures, and a
    // platform passed twice yields its packages twice.
    std::vector<const PackageRef*> out;
    auto wanted = [&](const PackageRef& p) {
        return std::find(names.begin(), names.end(), p.pkg) != names.end();
    };
    for (const auto& p : packages)
        if (wanted(p) && (p.arch == isa.isa || p.arch == isa.isa + ".all")) out.push_back(&p);
    for (const auto& pl : platforms)
        for (const auto& p : packages)
            if (wanted(p) && p.arch == isa.isa + "." + pl) out.push_back(&p);
    for (const auto& p : packages)
        if (wanted(p) && p.arch == "all") out.push_back(&p);
    return out;
}

const Product* Medium::find(const std::string& os, const std::string& version) const {
    for (const auto& p : products)
        if (p.os == os && p.version == version) return &p;
    return nullptr;
}

namespace {

KeyValues read_kv(const std::string& path) {
    int bad = 0;
    auto kv = parse_key_values(read_file(path), &bad);
    if (!kv)
        throw Failure::malformed(server_path(path),
                                 "line " + std::to_string(bad) + " is not KEY=VALUE");
    return *kv;
}

std::vector<Stanza> read_stanzas(const std::string& path, const std::vector<std::string>& types) {
    auto text = read_file_if_exists(path);
    // An absent file counts as no stanzas, which makes the cluster and locale files optional.
    if (!text) return {};
    std::string error;
    auto stanzas = parse_stanzas(*text, types, &error);
    if (!stanzas) throw Failure::malformed(server_path(path), error);
    return *stanzas;
}

}  // namespace

Product read_product(const std::string& dir, const std::string& dir_name) {
    Product p;
    p.dir = dir;
    std::string file = dir + "/" + kProductFile;
    std::string shown = server_path(file);
    KeyValues kv = read_kv(file);
    // A missing OS or VERSION becomes an empty string here and is left to the name checks below,
    // while REVISION and NAME have usable defaults.
    p.os = value_of(kv, "OS").value_or("");
    p.version = value_of(kv, "VERSION").value_or("");
    p.revision = value_of(kv, "REVISION").value_or("0");
    p.name = value_of(kv, "NAME").value_or(p.os + " " + p.version);
    if (!is_os_name(p.os)) throw Failure::malformed(shown, "OS is missing or not a name");
    if (!is_version(p.version))
        throw Failure::malformed(shown, "VERSION is missing or not a version");
    if (dir_name != p.nv())
        throw Failure::malformed(shown, "the product directory is not named " + p.nv());
    for (const auto& line : values_of(kv, "ISA")) {
        size_t colon = line.find(':');
        // A line "x86:pc,xen" gives ISA x86 with platforms pc and xen. Without a colon, substr
        // takes the whole line and the platform list stays empty, which is rejected further down.
        IsaInfo isa{line.substr(0, colon), {}};
        if (!is_isa_or_platform(isa.isa))
            throw Failure::malformed(shown, "ISA " + line + " is not an ISA");
        if (colon != std::string::npos)
            for (const auto& pl : split(line.substr(colon + 1), ','))
                if (!pl.empty()) {
                    if (!is_isa_or_platform(pl))
                        throw Failure::malformed(shown,
                                                 "platform " + pl + " is not a platform name");
                    isa.platforms.push_back(pl);
                }
        if (isa.platforms.empty())
            throw Failure::malformed(shown, "ISA " + isa.isa + " has no platforms");
        // This must run before the push_back, or the ISA would find itself.
        if (p.find_isa(isa.isa))
            throw Failure::malformed(shown, "ISA " + isa.isa + " is given twice");
        p.isas.push_back(std::move(isa));
    }
    if (p.isas.empty()) throw Failure::malformed(shown, "no ISA is given");

    // Packages/<arch>/<pkg>
    std::string packages = dir + "/" + kPackagesDir;
    if (auto archs = list_directory(packages)) {
        for (const auto& arch : *archs) {
            // The name check covers every entry here, so a stray file with an unfit name fails the
            // load, whereas one that passes but cannot be listed is skipped.
            if (!is_architecture(arch))
                throw Failure::malformed(server_path(packages + "/" + arch), "not an architecture");
            auto names = list_directory(packages + "/" + arch);
            if (!names) continue;
            for (const auto& name : *names) {
                std::string pdir = packages + "/" + arch + "/" + name;
                // Entries that are not package directories are passed over before their names are
                // checked, so they cannot fail the load.
                if (!is_package_dir(pdir)) continue;
                if (!is_package_name(name))
                    throw Failure::malformed(server_path(pdir), "not a package name");
                p.packages.push_back({arch, name, pdir});
            }
        }
    }
    // Matches by name under any architecture. It looks at p.packages, so it is meaningful only
    // after the scan above.
    auto known_package = [&](const std::string& name) {
        return std::any_of(p.packages.begin(), p.packages.end(),
                           [&](const PackageRef& r) { return r.pkg == name; });
    };

    std::string toc = dir + "/" + kClustertocFile;
    for (auto& s : read_stanzas(toc, {"METACLUSTER", "CLUSTER"})) {
        Cluster c;
        c.id = s.name;
        c.meta = s.type == "METACLUSTER";
        c.name = value_of(s.fields, "NAME").value_or(c.id);
        c.description = value_of(s.fields, "DESC").value_or("");
        c.is_default = value_of(s.fields, "DEFAULT").value_or("") == "yes";
        c.members = values_of(s.fields, "MEMBER");
        if (!is_package_name(c.id))
            throw Failure::malformed(server_path(toc), c.id + " is not a cluster name");
        p.clusters.push_back(std::move(c));
    }
    // Checked in a second pass once all clusters are loaded, so a cluster may name one defined
    // later in the file.
    for (const auto& c : p.clusters)
        for (const auto& m : c.members) {
            bool cluster = std::any_of(p.clusters.begin(), p.clusters.end(),
                                       [&](const Cluster& o) { return o.id == m; });
            if (!cluster && !known_package(m))
                throw Failure::malformed(
                    server_path(toc),
                    c.id + " names " + m + ", which is neither a cluster nor a package");
        }

    std::string loc = dir + "/" + kLocalesFile;
    for (auto& s : read_stanzas(loc, {"LOCALE"})) {
        LocaleInfo l;
        l.locale = s.name;
        l.name = value_of(s.fields, "NAME").value_or(s.name);
        l.members = values_of(s.fields, "MEMBER");
        if (!is_locale_name(l.locale))
            throw Failure::malformed(server_path(loc), l.locale + " is not a locale name");
        // Unlike cluster members, locale members must be packages; locale_available compares them
        // directly with package names and expands nothing.
        for (const auto& m : l.members)
            if (!known_package(m))
                throw Failure::malformed(server_path(loc),
                                         l.locale + " names the missing package " + m);
        p.locales.push_back(std::move(l));
    }
    return p;
}

Medium read_medium(const std::string& path) {
    Medium m;
    m.path = path;
    auto st = stat_path(path);
    if (!st) throw Failure::file(server_path(path), errno);
    if (!S_ISDIR(st->st_mode)) throw Failure::file(server_path(path), ENOTDIR);
    std::vector<std::string> dirs;
    // With a marker, only the directories on its PRODUCT lines are read, and a marker without such
    // lines gives a medium with no products.
    if (auto marker = read_file_if_exists(path + "/" + kMediumMarker)) {
        m.marked = true;
        int bad = 0;
        auto kv = parse_key_values(*marker, &bad);
        if (!kv)
            throw Failure::malformed(server_path(path + "/" + kMediumMarker),
                                     "line " + std::to_string(bad) + " is not KEY=VALUE");
        dirs = values_of(*kv, "PRODUCT");
        for (const auto& d : dirs)
            if (!is_package_name(d))
                throw Failure::malformed(server_path(path + "/" + kMediumMarker),
                                         "PRODUCT " + d + " is not a product directory name");
    } else {
        // Without the marker, any product directory still counts.
        auto names = list_directory(path);
        if (!names) throw Failure::file(server_path(path), ENOENT);
        // Unrelated directories are skipped silently here, while a directory named by the marker
        // must load as a product or the whole read fails.
        for (const auto& n : *names)
            if (is_package_name(n) && stat_path(path + "/" + n + "/" + kProductFile))
                dirs.push_back(n);
    }
    for (const auto& d : dirs) {
        Product product = read_product(path + "/" + d, d);
        // Medium::find returns the first match, so a second product with the same OS and version
        // could never be reached. A marker listing one directory twice ends here.
        if (m.find(product.os, product.version))
            throw Failure::malformed(server_path(path + "/" + d),
                                     "the product is on the medium twice");
        m.products.push_back(std::move(product));
    }
    return m;
}

}  // namespace vorn
