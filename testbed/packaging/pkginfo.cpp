// pkginfo: tells which packages are installed in a root, or held in a spool.
//
//   pkginfo [-q] [-l | -x] [-R root] [-c category] [-d device] [pkginst...]
//
// With -q nothing is printed: the exit status is 0 when every named instance
// (or, without names, any package) is there, else 1.
#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../vorn/engine/failure.h"
#include "common.h"

namespace {

// Returns 1, the same status as for a package that was not found.
int usage() {
    std::fprintf(stderr,
                 "usage: pkginfo [-q] [-l | -x] [-R rootpath] [-c category] [-d device] "
                 "[pkginst...]\n");
    return 1;
}

// The same fields for installed instances and spooled packages.
struct Entry {
    std::string instance, name, category, arch, version, basedir;
};

// Accepts a device that is itself a package directory or one that holds several. A readable
// directory without packages gives an empty list rather than an error, and main then exits with 1;
// a device that cannot be listed throws.
std::vector<Entry> spooled(const std::string& device) {
    std::vector<Entry> out;
    std::vector<std::string> dirs;
    if (vorn::is_package_dir(device)) {
        dirs.push_back(device);
    } else if (auto names = vorn::list_directory(device)) {
        for (const auto& n : *names)
            if (vorn::is_package_dir(device + "/" + n)) dirs.push_back(device + "/" + n);
    } else {
        throw vorn::Failure::file(device, ENOENT);
    }
    for (const auto& d : dirs) {
        vorn::Package p = vorn::read_package(d);
        // The instance is the directory's name, not the package name recorded inside it, so
        // operands are matched against what the spool calls the package.
        out.push_back({vorn::base_of(d), p.name, p.category, p.arch, p.version, p.basedir});
    }
    return out;
}

}  // namespace

// Installed and spooled packages are first gathered into one list of Entry values, so that
// selection and printing need not know the source. Only the -l output looks at it again, for the
// status and the file count.
int main(int argc, char** argv) {
    bool quiet = false, longer = false, extracted = false;
    std::string root_arg = "/";
    std::optional<std::string> device, category;
    int c;
    while ((c = ::getopt(argc, argv, "qlxR:c:d:")) != -1) {
        switch (c) {
            case 'q':
                quiet = true;
                break;
            case 'l':
                longer = true;
                break;
            case 'x':
                extracted = true;
                break;
            case 'R':
                root_arg = optarg;
                break;
            case 'c':
                category = optarg;
                break;
            case 'd':
                device = optarg;
                break;
            default:
                return usage();
        }
    }
    auto root = packaging::root_option(root_arg);
    // The root must be absolute, and -l and -x exclude each other because each sets its own
    // layout.
    if (!root || (longer && extracted)) return usage();
    std::vector<std::string> names(argv + optind, argv + argc);
    try {
        std::vector<Entry> all;
        vorn::PackageDb db(*root);
        if (device) {
            all = spooled(*device);
        } else {
            for (const auto& p : db.installed())
                all.push_back({p.instance, p.name, p.category, p.arch, p.version, p.basedir});
        }
        std::vector<Entry> shown;
        int status = 0;
        // Compares the whole category string: "-c web" does not select a package whose category is
        // "application,web". Without -c every entry passes.
        auto wanted = [&](const Entry& e) { return !category || e.category == *category; };
        if (names.empty()) {
            for (const auto& e : all)
                if (wanted(e)) shown.push_back(e);
            if (shown.empty()) status = 1;
        } else {
            // Output follows the order of the operands, and an instance that two of them match is
            // shown twice. One unmatched name sets the status to 1 for good, though the entries
            // found for other names are still printed. An instance outside the -c category counts
            // as not found.
            for (const auto& n : names) {
                bool found = false;
                for (const auto& e : all)
                    if (wanted(e) && packaging::instance_matches(n, e.instance)) {
                        shown.push_back(e);
                        found = true;
                    }
                if (!found) {
                    status = 1;
                    if (!quiet)
                        std::fprintf(stderr,
                                     "pkginfo: ERROR: information for \"%s\" was not found\n",
                                     n.c_str());
                }
            }
        }
        // The status is complete by now, so -q can leave before any output.
        if (quiet) return status;
        for (const auto& e : shown) {
            if (longer) {
                size_t files = 0;
                // A spooled package has no records in the root's database, so files are counted
                // only for installed ones.
                if (!device) {
                    db.load(nullptr, false);
                    for (const auto& [path, r] : db.records())
                        for (const auto& p : r.packages) files += p == e.instance;
                }
                std::printf(
                    "   PKGINST:  %s\n      NAME:  %s\n  CATEGORY:  %s\n      ARCH:  %s\n"
                    "   VERSION:  %s\n   BASEDIR:  %s\n    STATUS:  %s\n",
                    e.instance.c_str(), e.name.c_str(), e.category.c_str(), e.arch.c_str(),
                    e.version.c_str(), e.basedir.c_str(),
                    device ? "spooled" : "completely installed");
                if (!device) std::printf("     FILES:  %zu installed pathnames\n", files);
                std::printf("\n");
            } else if (extracted) {
                // The empty string padded to 14 columns puts the "(" of the second line under the
                // first letter of the name. An instance name longer than 14 characters pushes only
                // the first line to the right.
                std::printf("%-14s %s\n%14s (%s) %s\n", e.instance.c_str(), e.name.c_str(), "",
                            e.arch.c_str(), e.version.c_str());
            } else {
                std::printf("%-11s %-14s %s\n", e.category.c_str(), e.instance.c_str(),
                            e.name.c_str());
            }
        }
        return status;
    } catch (const std::exception& e) {
        // Printed even with -q, which silences only the results and the "not found" messages.
        std::fprintf(stderr, "pkginfo: ERROR: %s\n", e.what());
        return 1;
    }
}
