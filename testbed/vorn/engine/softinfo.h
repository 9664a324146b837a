// The description file of an installed OS service, one per product in the
// software information directory (/var/sadm/system/admin/services/<OS>_<version>).
// Its lines, in the order written:
//   OS=, VERSION=, REVISION=, NAME=, MEDIUM=, SHARE_PATH= and other header lines
//   USR_PATH=<isa>.all:/export/exec/<OS>_<version>_<isa>.all/usr
//   KVM_PATH=<isa>.<platform>:/export/exec/kvm/<OS>_<version>_<isa>.<platform>/usr/kvm
//   SPOOLED_ROOT=<arch>:<template directory>
//   ROOT=<arch>:<package>,<package name>,<version>
//   PLATFORM_GROUP=<isa>:<platform>,...   one group per ISA, at the end, each
//   PLATFORM_MEMBER=<platform>            followed by its members, locales
//   LOCALE=<locale>                       and metaclusters, so that removing
//   METACLUSTER=<metacluster>             a group takes all of them along
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "text.h"

namespace vorn {

inline constexpr const char* kServicesDir = "/var/sadm/system/admin/services";
inline constexpr const char* kSoftinfoDir = "/var/sadm/softinfo";

struct ArchPath {
    std::string arch;
    std::string path;
};

struct SpooledPackage {
    std::string arch, template_path, pkg, name, version;
};

struct PlatformGroup {
    std::string isa;
    std::vector<std::string> platforms, locales, metaclusters;
};

struct ServiceDescription {
    std::string nv;
    KeyValues header;
    std::vector<ArchPath> usr_paths, kvm_paths;
    std::vector<SpooledPackage> spooled;
    std::vector<std::string>
        loose;  // lines kept as they are (e.g. a ROOT line without its SPOOLED_ROOT)
    std::vector<PlatformGroup> groups;

    std::string os() const { return value_of(header, "OS").value_or(""); }
    std::string version() const { return value_of(header, "VERSION").value_or(""); }
    PlatformGroup* group(const std::string& isa);
    const PlatformGroup* group(const std::string& isa) const;
    std::optional<std::string> usr_path(const std::string& isa) const;
    std::optional<std::string> kvm_path(const std::string& isa, const std::string& platform) const;
};

ServiceDescription parse_service_description(const std::string& nv, const std::string& text);
std::string render_service_description(const ServiceDescription& d);
// The template directory name of a spooled package.
std::string template_name(const std::string& pkg, const std::string& version,
                          const std::string& arch);

// The software information directory of a root (a host path): the services
// directory if it exists, else the older softinfo directory if that exists.
std::optional<std::string> find_softinfo_dir(const std::string& root);
// The directory new descriptions go to: the one found, else the services directory.
std::string softinfo_dir_for_writing(const std::string& root);
using ServiceDescriptions = std::vector<ServiceDescription>;

// Every service described below the root, by product name, read now.
ServiceDescriptions read_services(const std::string& root);

// The same for the server's own root (root_prefix()), parsed once and kept while the family
// stays loaded, so that a listing that asks about every service reads every description once.
// A watch on the software information directory sees every change made to it, by this
// family's installations or by anyone else (the OS service delete edits and removes
// description files with shell commands), and the next call reads them again; where no watch
// can be set, or a description is a link to a file elsewhere, every call reads them.
struct InstalledServices {
    ServiceDescriptions descriptions;  // by product name
    // The description of an OS name and version, or null.
    const ServiceDescription* find(const std::string& os, const std::string& version) const;

    explicit InstalledServices(ServiceDescriptions all);

  private:
    std::unordered_map<std::string, std::size_t> by_product_;
};
std::shared_ptr<const InstalledServices> installed_descriptions();
// Forgets what was kept, after this process changed or tried to change a description.
void forget_installed_descriptions();

}  // namespace vorn
