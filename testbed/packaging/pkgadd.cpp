// pkgadd: installs package directories from a spool directory into a root,
// recording them in the root's package database.
//
//   pkgadd [-n] [-S] [-M] [-v] [-a admin] [-R root] [-d device] [pkginst... | all]
//
// Exit status: 0 installed, 1 failed, 4 refused by the administration file,
// 5 an answer was needed in non-interactive mode.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../vorn/engine/failure.h"
#include "../vorn/engine/undo.h"
#include "common.h"

namespace {

// Failures travel as exceptions. The helpers throw a Refusal carrying one of these statuses, and
// main prints its message and exits with that status, while another std::exception ends as
// kFailed. Packages are installed one at a time in the order chosen returns them, so the first
// failure ends the run and packages installed before it stay installed.
constexpr int kFailed = 1, kAdminRefused = 4, kNeedsAnswer = 5;

int usage() {
    std::fprintf(stderr,
                 "usage: pkgadd [-n] [-S] [-M] [-v] [-a admin] [-R rootpath] [-d device] "
                 "[pkginst... | all]\n");
    return kFailed;
}

struct Options {
    bool interactive = true, verbose = false;
    std::string root, spool = "/var/spool/pkg";
    std::optional<std::string> admin;
};

// Not derived from std::exception, so it passes the Failure handler in install_one untouched and
// main needs a handler of its own for it.
struct Refusal {
    int status;
    std::string message;
};

// The packages of the spool that the operands name.
std::vector<std::string> chosen(const std::string& spool,
                                const std::vector<std::string>& operands) {
    std::vector<std::string> dirs;
    // "all" anywhere among the operands wins: with "KELWa all" the name KELWa is not even checked.
    bool all =
        operands.empty() || std::find(operands.begin(), operands.end(), "all") != operands.end();
    if (vorn::is_package_dir(spool)) {
        // The device is one package directory itself.
        vorn::Package p = vorn::read_package(spool);
        // An operand may give either the package's own name or the name of its directory. One that
        // gives neither refuses the whole run.
        if (!all)
            for (const auto& o : operands)
                if (o != p.pkg && o != vorn::base_of(spool))
                    throw Refusal{kFailed, "no package associated with <" + o + "> in " + spool};
        return {spool};
    }
    auto names = vorn::list_directory(spool);
    if (!names) throw Refusal{kFailed, "unable to open the package device " + spool};
    // Entries that are not package directories are skipped silently here, while an operand naming
    // such an entry is an error below.
    if (all) {
        for (const auto& n : *names)
            if (vorn::is_package_dir(spool + "/" + n)) dirs.push_back(spool + "/" + n);
        if (dirs.empty()) throw Refusal{kFailed, "no packages were found in " + spool};
        return dirs;
    }
    // Every operand is resolved before main installs anything, so a misspelt last name leaves the
    // root unchanged. Order and duplicates are kept: a package named twice is installed twice, and
    // the second pass meets the instance policy.
    for (const auto& o : operands) {
        if (!vorn::is_package_name(o) || !vorn::is_package_dir(spool + "/" + o))
            throw Refusal{kFailed, "no package associated with <" + o + "> in " + spool};
        dirs.push_back(spool + "/" + o);
    }
    return dirs;
}

// An "ask" setting cannot be answered without a dialogue.
void needs_answer(const Options& o, const std::string& question) {
    // Returning brings no answer back. It only means that -n was not given and standard input is a
    // terminal; the statement after each call then decides what happens.
    if (!o.interactive || !::isatty(0)) throw Refusal{kNeedsAnswer, question};
}

std::string install_one(const Options& o, const vorn::Admin& admin, const std::string& dir) {
    vorn::Package pkg = vorn::read_package(dir);
    std::printf("\nProcessing package instance <%s> from <%s>\n\n%s\n(%s) %s\n", pkg.pkg.c_str(),
                dir.c_str(), pkg.name.c_str(), pkg.arch.c_str(), pkg.version.c_str());

    std::string basedir = admin.get("basedir");
    // A missing or empty setting counts as "default". The count test must come before at, which
    // throws for a missing key.
    if (basedir == "default" || admin.settings.count("basedir") == 0 ||
        admin.settings.at("basedir").empty()) {
        basedir = pkg.basedir;
    } else if (basedir == "ask") {
        needs_answer(o, "the base directory of " + pkg.pkg + " must be given (basedir=ask)");
        basedir = pkg.basedir;
    } else if (basedir[0] != '/') {
        throw Refusal{kFailed, "the administration file's basedir " + basedir + " is not absolute"};
    }

    vorn::PackageDb db(o.root);
    std::string instance = pkg.pkg;
    auto installed = db.instances_of(pkg.pkg);
    std::string policy = admin.get("instance");
    bool overwrite = false;
    // The policy matters only when the package is already installed; otherwise the instance keeps
    // the plain package name. Words not tested here, "unique" among them, take the last branch and
    // get an unused instance name.
    if (!installed.empty()) {
        if (policy == "quit")
            throw Refusal{kAdminRefused, "<" + pkg.pkg + "> is already installed (instance=quit)"};
        if (policy == "overwrite") {
            overwrite = true;
            // Only the first installed instance is replaced, under its existing name; further
            // instances of the package stay.
            instance = installed.front().instance;
        } else if (policy == "ask") {
            needs_answer(o,
                         "<" + pkg.pkg + "> is already installed; a new instance needs an answer");
            instance = db.unused_instance(pkg.pkg);
        } else {
            instance = db.unused_instance(pkg.pkg);
        }
    }

    auto payload = vorn::read_payload(pkg);
    // A basedir of "/" is dropped to avoid a doubled slash: root "/export/r" with "/opt" gives
    // "/export/r/opt", and with "/" gives "/export/r". The machine's own root with "/" gives an
    // empty string, which is why fs_info is passed "/" in that case.
    std::string base = o.root + (basedir == "/" ? "" : basedir);
    if (admin.get("space") != "nocheck") {
        vorn::FsInfo fs = vorn::fs_info(base.empty() ? "/" : base);
        // Two blocks are added to the payload's size as a margin: with 8192-byte blocks that is 2
        // * 8 = 16 KB. A need exactly equal to the free space still passes.
        long long need =
            vorn::payload_kbytes(payload, fs.block) + 2 * static_cast<long long>(fs.block / 1024);
        // This test sits inside the space check, so space=nocheck skips it too.
        if (fs.readonly)
            throw Refusal{kFailed, "the file system " + fs.mount_point + " is read-only"};
        if (need > fs.available_kb) {
            // With space=ask a run without a dialogue ends here with status 5. At a terminal the
            // call returns and the throw below ends it with status 1.
            if (admin.get("space") == "ask")
                needs_answer(o, "not enough space in " + fs.mount_point);
            throw Refusal{kFailed, "not enough space in " + fs.mount_point + ": " +
                                       std::to_string(fs.available_kb) + " KB free, " +
                                       std::to_string(need) + " KB needed"};
        }
    }
    std::string conflict = admin.get("conflict");
    vorn::InstallPolicy ip;
    // Only "nocheck" turns the check off. "ask" and the other settings all let install_package
    // find the conflict, and the handler below tells them apart.
    ip.check_conflicts = conflict != "nocheck";

    if (overwrite) {
        std::vector<std::string> notes;
        vorn::PackageDb old(o.root);
        vorn::remove_package(old, instance, &notes);
    }
    // The same undo goes to install_package and to save, so a Failure from either rolls back both
    // the installed files and the database. It must not be committed before save has succeeded.
    vorn::Undo undo;
    try {
        vorn::install_package(db, pkg, payload, basedir, instance, ip, undo);
        db.save(&undo);
    } catch (const vorn::Failure& f) {
        // Rollback comes first because every path out of this handler throws.
        undo.rollback();
        if (f.kind() == vorn::kErrPackageConflict) {
            if (conflict == "ask") needs_answer(o, f.what());
            throw Refusal{kAdminRefused, std::string("conflicting files: ") + f.what()};
        }
        throw;
    }
    undo.commit();
    // Paths are listed as seen from inside the root, without the -R prefix. With basedir "/" an
    // entry "usr/bin/x" prints as "/usr/bin/x".
    if (o.interactive && o.verbose)
        for (const auto& e : payload)
            std::printf("%s/%s\n", basedir == "/" ? "" : basedir.c_str(), e.rel.c_str());
    std::printf("\nInstallation of <%s> was successful.\n", instance.c_str());
    return instance;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string root = "/";
    int c;
    while ((c = ::getopt(argc, argv, "nSMva:R:d:")) != -1) {
        switch (c) {
            case 'n':
                o.interactive = false;
                break;
            // Accepted without effect, so command lines that carry them still parse.
            case 'S':
            case 'M':
                break;
            case 'v':
                o.verbose = true;
                break;
            case 'a':
                o.admin = optarg;
                break;
            case 'R':
                root = optarg;
                break;
            case 'd':
                o.spool = optarg;
                break;
            default:
                return usage();
        }
    }
    auto r = packaging::root_option(root);
    // A relative -R path yields no value and is treated as a usage error.
    if (!r) return usage();
    o.root = *r;
    if (!o.root.empty() && !vorn::is_directory(o.root)) {
        std::fprintf(stderr, "pkgadd: ERROR: the root directory %s does not exist\n",
                     o.root.c_str());
        return kFailed;
    }
    std::vector<std::string> operands(argv + optind, argv + argc);
    int status = 0;
    // Holds the package being worked on. It is still empty while the administration file and the
    // spool are read, so a failure there is logged against the spool and prints no "Installation
    // of" line.
    std::string current;
    try {
        // Read once, so all packages of the run follow the same settings.
        vorn::Admin admin = o.admin ? vorn::read_admin(packaging::admin_path(o.root, *o.admin))
                                    : packaging::default_admin(o.root);
        for (const auto& dir : chosen(o.spool, operands)) {
            // Set before the call, so that a throw from install_one is reported against the right
            // package.
            current = dir;
            std::string instance = install_one(o, admin, dir);
            packaging::append_log(o.root, "pkgadd.log", instance + " from " + dir + ": installed");
        }
    } catch (const Refusal& refusal) {
        std::fprintf(stderr, "pkgadd: ERROR: %s\n", refusal.message.c_str());
        status = refusal.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pkgadd: ERROR: %s\n", e.what());
        status = kFailed;
    }
    if (status != 0) {
        if (!current.empty())
            std::fprintf(stderr, "\nInstallation of <%s> failed.\n",
                         vorn::base_of(current).c_str());
        packaging::append_log(o.root, "pkgadd.log",
                              (current.empty() ? o.spool : current) + ": failed with status " +
                                  std::to_string(status));
    }
    std::fflush(stdout);
    return status;
}
