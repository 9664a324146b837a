// pkgrm: removes installed package instances from a root. Paths that another
// package also records stay; directories go when they are left empty.
//
//   pkgrm [-n] [-A] [-M] [-v] [-a admin] [-R root] pkginst...
//
// An instance may be a pattern ("KELWcsu.*" selects every instance). Without
// -n each removal is confirmed with "y" on standard input.
#include <getopt.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "../vorn/engine/failure.h"
#include "common.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: pkgrm [-n] [-A] [-M] [-v] [-a admin] [-R rootpath] pkginst...\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool interactive = true, verbose = false;
    std::string root_arg = "/";
    std::optional<std::string> admin_name;
    int c;
    while ((c = ::getopt(argc, argv, "nAMva:R:")) != -1) {
        switch (c) {
            case 'n':
                interactive = false;
                break;
            case 'A':
            case 'M':
                break;
            case 'v':
                verbose = true;
                break;
            case 'a':
                admin_name = optarg;
                break;
            case 'R':
                root_arg = optarg;
                break;
            default:
                return usage();
        }
    }
    auto root = packaging::root_option(root_arg);
    if (!root || optind >= argc) return usage();
    int status = 0;
    try {
        // Only the settings are read; removing a package has no dependencies
        // to check in this package format.
        if (admin_name) (void)vorn::read_admin(packaging::admin_path(*root, *admin_name));
        for (int i = optind; i < argc; ++i) {
            vorn::PackageDb db(*root);
            auto selected = packaging::select_instances(db, argv[i]);
            if (selected.empty()) {
                std::fprintf(stderr, "pkgrm: ERROR: no package associated with <%s>\n", argv[i]);
                status = 1;
                continue;
            }
            for (const auto& p : selected) {
                if (interactive) {
                    std::printf(
                        "\nThe following package is currently installed:\n   %-14s %s\n"
                        "   (%s) %s\n\nDo you want to remove this package? [y,n,?,q] ",
                        p.instance.c_str(), p.name.c_str(), p.arch.c_str(), p.version.c_str());
                    std::fflush(stdout);
                    std::string answer;
                    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "yes")) {
                        std::printf("\nRemoval of <%s> was terminated by the user.\n",
                                    p.instance.c_str());
                        return 3;
                    }
                }
                std::vector<std::string> notes;
                vorn::PackageDb work(*root);
                vorn::remove_package(work, p.instance, &notes);
                for (const auto& n : notes) std::fprintf(stderr, "pkgrm: WARNING: %s\n", n.c_str());
                if (verbose)
                    std::printf("## Removing installed package instance <%s>\n",
                                p.instance.c_str());
                std::printf("\nRemoval of <%s> was successful.\n", p.instance.c_str());
                packaging::append_log(*root, "pkgrm.log", p.instance + ": removed");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pkgrm: ERROR: %s\n", e.what());
        status = 1;
    }
    return status;
}
