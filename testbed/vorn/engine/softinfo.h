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

#include <optional>
#include <string>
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
// Every service described below the root, by product name.
std::vector<ServiceDescription> read_services(const std::string& root);

}  // namespace vorn
