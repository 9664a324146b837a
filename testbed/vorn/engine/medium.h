// Installation media: a directory holding one or more products (an OS name
// and version), each with its ISAs and platforms, metaclusters, locales and
// packages. The format is described in testbed/media/README.md.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorn {

inline constexpr const char* kMediumMarker = ".vornmedia";
inline constexpr const char* kProductFile = ".product";
inline constexpr const char* kClustertocFile = ".clustertoc";
inline constexpr const char* kLocalesFile = ".locales";
inline constexpr const char* kPackagesDir = "Packages";

struct IsaInfo {
    std::string isa;
    std::vector<std::string> platforms;
};

// A metacluster or a cluster of the metacluster table.
struct Cluster {
    std::string id;
    bool meta = false;
    bool is_default = false;
    std::string name, description;
    std::vector<std::string> members;  // clusters or package names
};

struct LocaleInfo {
    std::string locale;
    std::string name;
    std::vector<std::string> members;  // package names
};

// A package directory of a product: Packages/<arch>/<pkg>.
struct PackageRef {
    std::string arch;
    std::string pkg;
    std::string dir;  // on this machine
};

struct Product {
    std::string dir;  // on this machine
    std::string os, version, revision, name;
    std::vector<IsaInfo> isas;
    std::vector<Cluster> clusters;
    std::vector<LocaleInfo> locales;
    std::vector<PackageRef> packages;

    std::string nv() const { return os + "_" + version; }
    const IsaInfo* find_isa(const std::string& isa) const;
    const Cluster* find_metacluster(const std::string& id) const;
    const LocaleInfo* find_locale(const std::string& locale) const;
    std::vector<const Cluster*> metaclusters() const;
    // The metacluster marked DEFAULT=yes, else the first one.
    const Cluster* default_metacluster() const;
    // Whether every package of the locale exists for the ISA.
    bool locale_available(const LocaleInfo& locale, const IsaInfo& isa) const;
    // Package names a metacluster holds, clusters expanded.
    std::vector<std::string> members_of(const Cluster& cluster) const;
    // The packages for an ISA and platforms, in install order: those of the
    // ISA as a whole, then per platform, then architecture-neutral ones.
    std::vector<const PackageRef*> select(const IsaInfo& isa,
                                          const std::vector<std::string>& platforms,
                                          const std::vector<std::string>& names) const;
};

struct Medium {
    std::string path;     // on this machine
    bool marked = false;  // holds the medium marker
    std::vector<Product> products;

    const Product* find(const std::string& os, const std::string& version) const;
};

// Reads one product directory (named dir_name on its medium); malformed
// descriptions throw kind 2.
Product read_product(const std::string& dir, const std::string& dir_name);

// Reads a medium. A readable directory that is no medium gives no products;
// an unreadable one or a malformed description throws kind 2.
Medium read_medium(const std::string& path);

// Whether a package of the architecture belongs to the ISA (and platform, if given).
bool arch_applies(const std::string& arch, const std::string& isa, const std::string* platform);

}  // namespace vorn
