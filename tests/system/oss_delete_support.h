// Fixtures of the OS service delete tests on the simulated server: clients made from clone
// areas (and older ones without a package database), the patching copies the platform's patch
// tool leaves beside a service, the service's NFS shares, and boot files of its platforms.
#pragma once

#include <string>
#include <vector>

#include "system/vorn_test_support.h"
#include "testbed/testbed.h"

namespace oss_delete_test {

// A client root copied from a clone area the way client add copies it, and its boot-time share
// line in /etc/dfs/dfstab. root defaults to /export/root/<name>.
inline void make_client(const std::string& name, const std::string& product,
                        const std::string& platform, std::string root = "") {
    if (root.empty()) root = "/export/root/" + name;
    testbed::make_dir(root);
    vorn_test::must("cd /export/root/clone/" + product + "/" + platform +
                    " && find . -depth -print | cpio -pdmu " + root + " 2>/dev/null");
    vorn_test::must("echo 'share -F nfs -o rw=" + name + ",root=" + name + " " + root +
                    "' >> /etc/dfs/dfstab");
}

// A client of an older release: a root tree without a package database to read.
inline void make_old_client(const std::string& name) {
    const std::string root = "/export/root/" + name;
    testbed::write_file(root + "/etc/fstab",
                        "server:/export/exec/kvm/Tembrel_4.1.4_kel4.kel4c /usr/kvm nfs ro 0 0\n");
    testbed::make_dir(root + "/usr");
}

inline void copy_tree(const std::string& from, const std::string& to) {
    if (testbed::exists(from)) vorn_test::must("cp -a " + from + " " + to);
}

// The copies the patch tool makes while it patches a service: of its shared tree (with the
// patching marker), of each ISA's usr tree, of the shared data, and of the clone areas.
inline void make_patching_copies(const std::string& product, const std::vector<std::string>& isas,
                                 const std::vector<std::string>& platforms) {
    copy_tree("/export/" + product, "/export/.copyof" + product);
    testbed::write_file("/export/.copyof" + product + "/var/fileindexbefore", "");
    for (const std::string& isa : isas)
        copy_tree("/export/exec/" + product + "_" + isa + ".all",
                  "/export/exec/.copyof" + product + "_" + isa + ".all");
    copy_tree("/export/share/" + product, "/export/share/.copyof" + product);
    for (const std::string& p : platforms)
        copy_tree("/export/root/clone/" + product + "/" + p,
                  "/export/root/clone/" + product + "/.copyof" + p);
}

// Shares a directory read-only now and at boot, as OS service add leaves a service's trees.
inline void share_read_only(const std::string& path) {
    vorn_test::must("/usr/sbin/share -F nfs -o ro " + path);
    vorn_test::must("echo 'share -F nfs -o ro " + path + "' >> /etc/dfs/dfstab");
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Whether any line of the text contains the part.
inline bool mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace oss_delete_test
