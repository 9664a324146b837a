// Packages: the package directories of media and spools, package
// administration files, and the package database of a root
// (<root>/var/sadm/pkg/<instance>/pkginfo and <root>/var/sadm/install/contents,
// in the format the simulated server's installf writes).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "testbed/contents.h"
#include "text.h"

namespace vorn {

class Undo;

// Where a package's payload goes when a service is installed.
enum class PackageKind {
    usr,    // the ISA's shared /usr tree of the service
    root,   // spooled for client roots
    kvm,    // a platform's /usr/kvm tree of the service
    share,  // the service's shared data (/usr/share)
};
const char* kind_name(PackageKind kind);
std::optional<PackageKind> kind_from_name(const std::string& name);

// A package directory: pkginfo and the payload tree reloc/ (relative to the
// package's base directory).
struct Package {
    std::string dir;  // on this machine
    KeyValues info;
    std::string pkg, name, arch, version, category, basedir;
    PackageKind kind = PackageKind::root;
    std::vector<std::string> patches;

    std::string payload_dir() const { return dir + "/reloc"; }
};

bool is_package_dir(const std::string& dir);
// Reads and checks a package directory; malformed ones throw kind 2.
Package read_package(const std::string& dir);
// Reads and checks the payload tree of a package.
std::vector<TreeEntry> read_payload(const Package& pkg);
// Kilobytes the payload takes on a file system with the given block size.
long long payload_kbytes(const std::vector<TreeEntry>& payload, unsigned long block);

// Checks an architecture text: "all", "<isa>", "<isa>.all" or "<isa>.<platform>".
bool is_architecture(const std::string& arch);
// The ISA part of an architecture ("" for "all").
std::string isa_of_arch(const std::string& arch);

// Package administration settings, in the family's order.
inline const char* const kAdminKeys[] = {"mail",     "instance", "partial", "runlevel",
                                         "idepend",  "rdepend",  "space",   "setuid",
                                         "conflict", "action",   "basedir"};
struct Admin {
    std::map<std::string, std::string> settings;
    // The setting, or "ask" (the platform's default) when it is absent or empty.
    std::string get(const std::string& key) const;
};
Admin read_admin(const std::string& path);
std::string render_admin(const std::vector<std::string>& values);

// One line of the contents file.
using ContentsRecord = testbed::contents::Record;
inline std::optional<ContentsRecord> parse_contents_line(const std::string& line) {
    return testbed::contents::parse_line(line);
}
inline std::string format_contents_record(const ContentsRecord& r) {
    return testbed::contents::format_line(r);
}

// A package instance recorded in a root.
struct InstalledPackage {
    std::string instance;
    KeyValues info;
    std::string pkg, name, arch, version, category, basedir;
    std::vector<std::string> patches;
};

class PackageDb {
  public:
    // root: the root directory on this machine; "" or "/" for the machine's own.
    explicit PackageDb(const std::string& root);
    ~PackageDb();
    PackageDb(const PackageDb&) = delete;
    PackageDb& operator=(const PackageDb&) = delete;

    const std::string& root() const { return root_; }
    std::string pkg_dir() const { return root_ + "/var/sadm/pkg"; }
    std::string contents_path() const { return root_ + "/var/sadm/install/contents"; }

    std::vector<InstalledPackage> installed() const;
    std::optional<InstalledPackage> find(const std::string& instance) const;
    // Instances of the package name (the name itself and name.N).
    std::vector<InstalledPackage> instances_of(const std::string& pkg) const;
    // The first of pkg, pkg.2, pkg.3 ... that is not installed.
    std::string unused_instance(const std::string& pkg) const;

    // Loads the contents file under its lock (held until the database goes).
    // With create, a missing install directory is made (through the undo
    // journal when there is one); without, a root without one reads as empty.
    void load(Undo* undo, bool create = true);
    std::map<std::string, ContentsRecord>& records() { return records_; }
    // Adds the instance to the record of the path (a new record or an update).
    void add(ContentsRecord record, const std::string& instance);
    void save(Undo* undo);

  private:
    std::string root_;
    std::vector<std::string> comments_;
    std::map<std::string, ContentsRecord> records_;
    int lock_fd_ = -1;
    bool loaded_ = false;
};

// How a package install treats files that another package already owns.
struct InstallPolicy {
    bool check_conflicts = false;  // refuse files of other packages with other content
};

// Copies a package's payload into the database's root below basedir and
// records it under the instance (contents lines and var/sadm/pkg/<instance>).
void install_package(PackageDb& db, const Package& pkg, const std::vector<TreeEntry>& payload,
                     const std::string& basedir, const std::string& instance,
                     const InstallPolicy& policy, Undo& undo);

// Removes an instance: its files, the directories it alone used, its records.
// Paths that other packages share stay. Problems are collected in *notes.
void remove_package(PackageDb& db, const std::string& instance, std::vector<std::string>* notes);

// Reads a pkginfo file of an installed instance or a package directory.
KeyValues read_pkginfo(const std::string& path);

}  // namespace vorn
