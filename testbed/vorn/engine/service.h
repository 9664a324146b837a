// What the replacement install library does: install OS services from media
// under /export, list what media offer and what is installed, tell what a
// client root needs, and describe the software installed in a root.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorn {

// Process-wide switches set through the family's mode calls.
struct Modes {
    bool upgrade = false;   // an installed service may be extended
    bool diskless = false;  // root packages are spooled for diskless clients
};
Modes& modes();

struct ServiceRef {
    std::string os, version, isa, platform;
};
// A locale or metacluster that belongs to the service of the same OS name,
// version and ISA.
struct NamedRef {
    std::string name, os, version, isa;
};
struct MediaRequest {
    int mode = 0;
    std::string path;  // as the server sees it
    std::vector<ServiceRef> services;
};
struct ModificationRequest {
    int kind = 0;
    std::vector<MediaRequest> media;
    std::vector<NamedRef> locales, metaclusters;
};

// The calling process's hooks (any of them may be absent).
struct Callbacks {
    void (*interactive_pkgadd)() = nullptr;
    int (*start_pkgadd)() = nullptr;
    int (*end_pkgadd)() = nullptr;
    void (*progress_init)() = nullptr;
    void (*progress_done)() = nullptr;
    void (*progress_cleanup)() = nullptr;
    void (*cleanup_and_exit)(int) = nullptr;
};

// Installs every requested service, or nothing: a failure takes back every
// change and throws vorn::Failure.
void install_services(const ModificationRequest& request, const Modes& modes,
                      const Callbacks& callbacks);

struct ServiceListing {
    std::vector<ServiceRef> services;
    std::vector<NamedRef> locales, metaclusters;
};
ServiceListing available_services(const std::string& media);
ServiceListing installed_services();
std::vector<std::string> available_platforms(const std::string& media, const ServiceRef& service);
std::vector<std::string> installed_platforms(const ServiceRef& service);

struct FileSystemEntry {
    std::string mount_point, server_path;
};
struct CreateRootInfo {
    long long kbytes = 0;
    std::vector<std::string> sources;  // spooled package directories, in install order
    std::vector<FileSystemEntry> filesystems;
};
CreateRootInfo create_root_info(const ServiceRef& service);

// Installed-software description of a root.
enum { kDescribeProductsOnly = 1 };
struct PackageNode {
    std::string name, instance, version;
    std::vector<std::string> arch;
    int kind = 0;  // 0 installed, 4 spooled for client roots
    std::string template_path;
    std::vector<std::string> patches;
    std::vector<PackageNode> more;  // further instances of the same package
};
struct ProductNode {
    std::string name, version;
    std::vector<std::string> arch;
    std::vector<PackageNode> packages;
};
struct InstalledDescription {
    std::string root;
    std::vector<ProductNode> products;
};
// nullopt when the root is no directory.
std::optional<InstalledDescription> describe_installed(const std::string& root, int flags);

// Writes a package administration file with the settings in the family's
// order and returns its path.
std::string write_admin_file(const std::vector<std::string>& values);

// Paths of a service, as the server sees them.
struct ServicePaths {
    std::string nv;
    explicit ServicePaths(std::string product) : nv(std::move(product)) {}
    std::string shared() const { return "/export/" + nv; }
    // The ISA's service root: the directory that holds its /usr tree. The link usr_<isa>.all of
    // the shared tree leads to it, so that a package installed with the base directory
    // /usr_<isa>.all puts its usr/... files into the /usr tree, and whoever looks below the
    // service root for usr/share/lib/zoneinfo (or lib/locale, share/lib/terminfo) finds them.
    std::string exec(const std::string& isa) const {
        return "/export/exec/" + nv + "_" + isa + ".all";
    }
    std::string usr(const std::string& isa) const { return exec(isa) + "/usr"; }
    std::string usr_link(const std::string& isa) const { return shared() + "/usr_" + isa + ".all"; }
    std::string usr_link_target(const std::string& isa) const {
        return "../exec/" + nv + "_" + isa + ".all";
    }
    std::string kvm(const std::string& isa, const std::string& platform) const {
        return "/export/exec/kvm/" + nv + "_" + isa + "." + platform + "/usr/kvm";
    }
    std::string kvm_link(const std::string& isa, const std::string& platform) const {
        return shared() + "/usr.kvm_" + isa + "." + platform;
    }
    std::string share() const { return "/export/share/" + nv; }
    std::string share_link() const { return shared() + "/usr.share"; }
    std::string templates() const { return "/export/root/templates/" + nv; }
    std::string patches() const { return shared() + "/var/sadm/patch"; }
};

// Where a release keeps its release files (metacluster table, installed
// metacluster, release description): releases 2.x and 4.x in the older places.
bool older_release(const std::string& version);
std::string clustertoc_path(const std::string& version);
std::string cluster_path(const std::string& version);
std::string inst_release_path(const std::string& version);

}  // namespace vorn
