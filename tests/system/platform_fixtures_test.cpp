// The simulated server's system information, its autoclient fixtures and a device whose mount
// prints a notice although it mounts.
#include <gtest/gtest.h>

#include <string>

#include "platform_test_support.h"

using namespace platform_test;

namespace {

// Drives the control program at this path and checks what it leaves on the simulated server: the
// text of /etc/sysinfo, a package tree below /util and a mountable device. The tests run commands
// and then read the files or output they produce. Where a step should succeed silently, its output
// is compared with an empty string, so a stray message fails the test.
constexpr const char* kCtl = "/usr/local/sbin/platform-ctl";

TEST(PlatformSysinfo, ReleaseAndArchitectureCanBeSet) {
    EXPECT_EQ(read_file("/etc/sysinfo"), "release 5.10\narchitecture sparc\n");
    EXPECT_EQ(run(std::string(kCtl) + " sysinfo").output, "release 5.10\narchitecture sparc\n");
    EXPECT_EQ(must(std::string(kCtl) + " sysinfo release 5.5.1"), "");
    EXPECT_EQ(read_file("/etc/sysinfo"), "release 5.5.1\narchitecture sparc\n");
    // The pairs come in the opposite order to the file's lines, yet release stays first in the
    // file.
    EXPECT_EQ(must(std::string(kCtl) + " sysinfo architecture i386 release 5.9"), "");
    EXPECT_EQ(read_file("/etc/sysinfo"), "release 5.9\narchitecture i386\n");
    EXPECT_NE(run(std::string(kCtl) + " sysinfo release").status, 0);
    EXPECT_NE(run(std::string(kCtl) + " sysinfo kernel 6").status, 0);
    // Neither the missing value nor the unknown key may change what the last good call wrote.
    EXPECT_EQ(read_file("/etc/sysinfo"), "release 5.9\narchitecture i386\n");
}

TEST(PlatformAutoclient, PackageAndToolOfAnArchitecture) {
    EXPECT_EQ(must(std::string(kCtl) + " autoclient sparc"), "");
    EXPECT_EQ(read_file("/util/sparc/KELWacdmn/pkginfo"),
              "PKG=KELWacdmn\nNAME=Autoclient support\nARCH=sparc\nVERSION=1.0\n"
              "CATEGORY=system\nBASEDIR=/\n");
    EXPECT_TRUE(exists("/util/sparc/KELWacdmn/reloc/usr/sbin/install.d/ac_rules"));
    EXPECT_EQ(run("test -x /util/sparc/cosinstall").status, 0);
    // The package installs with the platform's pkgadd into a root of its own.
    EXPECT_EQ(must("mkdir -p /tmp/r/var/sadm/pkg"), "");
    // With input empty and normal output dropped, only error text could still show up in the
    // comparison.
    EXPECT_EQ(must("/usr/sbin/pkgadd -n -R /tmp/r -d /util/sparc KELWacdmn </dev/null >/dev/null"),
              "");
    EXPECT_TRUE(exists("/tmp/r/usr/sbin/install.d/ac_rules"));
    EXPECT_NE(read_file("/tmp/r/var/sadm/pkg/KELWacdmn/pkginfo").find("ARCH=sparc\n"),
              std::string::npos);

    EXPECT_EQ(must(std::string(kCtl) + " autoclient sparc remove"), "");
    EXPECT_FALSE(exists("/util/sparc"));
    // An architecture names a directory below /util, so one that climbs out of it must be refused.
    EXPECT_NE(run(std::string(kCtl) + " autoclient ../x").status, 0);
}

TEST(PlatformDeviceNotice, MountsAndPrintsTheNotice) {
    EXPECT_EQ(must(std::string(kCtl) +
                   " device /dev/dsk/c2t0d0s0 ufs --notice 'mount: a notice' >/dev/null"),
              "");
    EXPECT_EQ(must("mkdir -p /mnt/n"), "");
    const Result r = run("/usr/sbin/mount -F ufs -o rw /dev/dsk/c2t0d0s0 /mnt/n");
    // Status 0 comes together with printed text, so output alone does not mean that a mount
    // failed.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "mount: a notice\n");
    EXPECT_NE(read_file("/etc/mnttab").find("/dev/dsk/c2t0d0s0\t/mnt/n\tufs"), std::string::npos);
    EXPECT_EQ(must("/usr/sbin/umount /mnt/n"), "");
    // Made again without it, the device mounts silently.
    EXPECT_EQ(must(std::string(kCtl) + " device /dev/dsk/c2t0d0s0 ufs >/dev/null"), "");
    EXPECT_EQ(must("/usr/sbin/mount -F ufs -o rw /dev/dsk/c2t0d0s0 /mnt/n"), "");
}

}  // namespace
