// make-media and install-service: media of the releases the server serves,
// what their payloads carry for clients, and servers prepared with installed
// services and clone areas.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "system/vorn_test_support.h"
#include "testbed/fixture.h"

using namespace vorn_test;
using Strings = std::vector<std::string>;

namespace {

// Builds media with make-media and prepares servers with install-service, then judges both tools
// by the files, exit statuses and output they leave. Each test makes its own media under /cdrom,
// and the service tests go on to install from them into /export. Successful steps go through
// make_medium, install_service or must, which throw when the command fails; steps that are meant
// to fail call testbed::sh directly so that the status and output can be examined.
class Media : public testbed::Test {};

std::string ls(const std::string& dir) {
    // The newline after each name becomes a space, so expected lists end in one: "sparc.all
    // sparc.kel4u sparc.kel4v ".
    return must("ls " + dir + " | tr '\\n' ' '");
}

TEST_F(Media, EachReleaseGetsItsDefaults) {
    // Only the version is passed to make-media; the other columns are the defaults that must
    // follow from it. Release 4.1.4 differs in its ISA name and in the additional directory called
    // all.
    struct Case {
        const char* version;
        const char* isa_line;
        const char* archs;  // Packages/ of the product
        const char* locales;
    } cases[] = {
        {"10", "ISA=sparc:kel4u,kel4v", "sparc.all sparc.kel4u sparc.kel4v ", "de fr"},
        {"2.6", "ISA=sparc:kel4u,kel4m", "sparc.all sparc.kel4m sparc.kel4u ", ""},
        {"4.1.4", "ISA=kel4:kel4c,kel4m", "all kel4.all kel4.kel4c kel4.kel4m ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        std::string medium = std::string("/cdrom/r") + c.version;
        make_medium(medium, std::string("--version ") + c.version);
        std::string product = medium + "/Tembrel_" + c.version;
        // The newlines on both sides demand a whole line, so a longer architecture list that
        // merely begins with the expected one does not pass.
        EXPECT_NE(
            testbed::read_file(product + "/.product").find(std::string("\n") + c.isa_line + "\n"),
            std::string::npos);
        EXPECT_EQ(ls(product + "/Packages"), c.archs);
        // The final sed drops the space that tr leaves after the last name, giving "de fr"; a
        // product without locales gives an empty string.
        EXPECT_EQ(
            must("sed -n 's/^LOCALE=//p' " + product + "/.locales | tr '\\n' ' ' | sed 's/ $//'"),
            c.locales);
        // Compared as a whole, so an extra or repeated PRODUCT line fails the test too.
        EXPECT_EQ(testbed::read_file(medium + "/.vornmedia"),
                  std::string("VORNMEDIA=1\nLABEL=Tembrel_") + c.version + "\nPRODUCT=Tembrel_" +
                      c.version + "\n");
    }
    // Release 4.1.4 has the kernel-architecture trees and the shared data.
    EXPECT_TRUE(testbed::exists("/cdrom/r4.1.4/Tembrel_4.1.4/Packages/kel4.kel4c/KELWkvm/pkginfo"));
    EXPECT_TRUE(testbed::exists("/cdrom/r4.1.4/Tembrel_4.1.4/Packages/all/KELWman/pkginfo"));
}

TEST_F(Media, PayloadsCarryWhatClientsAndChecksLookFor) {
    // Naming kel4u limits sparc to that platform, while i386 without a list gets its default,
    // i86pc. The names after de= are aliases of the locale, which come back in lcttab below.
    make_medium("/cdrom/m", "--isa sparc:kel4u --isa i386 --locale de=german,deutsch");
    const std::string p = "/cdrom/m/Tembrel_10/Packages/";
    for (const std::string& path :
         {p + "sparc.kel4u/KELWplat/reloc/usr/platform/kel4u/lib/fs/nfs/inetboot",
          p + "i386.i86pc/KELWplat/reloc/usr/platform/i86pc/lib/fs/nfs/inetboot",
          p + "i386.i86pc/KELWplat/reloc/usr/platform/i86pc/lib/fs/nfs/gluecode.com",
          p + "i386.i86pc/KELWplat/reloc/usr/platform/i86pc/lib/fs/nfs/smc.com",
          p + "sparc.all/KELWcsu/reloc/usr/share/lib/zoneinfo/Europe/Berlin",
          p + "sparc.all/KELWcsu/reloc/usr/share/lib/terminfo/x/xterm",
          p + "sparc.all/KELWcsu/reloc/usr/lib/locale/C/LC_MESSAGES/KELW_INSTALL_SYSID.mo",
          p + "sparc.all/KELWlde/reloc/usr/lib/locale/de/LC_MESSAGES/KELW_INSTALL_SYSID.mo",
          p + "sparc.all/KELWlde/reloc/usr/lib/locale/de/locale_description",
          p + "i386.all/KELWcsr/reloc/etc/nsswitch.files",
          p + "i386.all/KELWcsr/reloc/etc/nsswitch.nis",
          p + "i386.all/KELWcsr/reloc/etc/nsswitch.nisplus",
          p + "i386.all/KELWcsr/reloc/etc/default/init",
          p + "i386.all/KELWcsr/reloc/etc/inet/hosts", p + "i386.all/KELWcsr/reloc/etc/vfstab",
          p + "i386.all/KELWcsr/reloc/etc/system", p + "i386.all/KELWcsr/reloc/etc/shadow",
          p + "i386.all/KELWcsr/reloc/etc/net/ticotsord/hosts"})
        EXPECT_TRUE(testbed::exists(path)) << path;
    // The .com boot files belong to the i386 platform and must not appear in the sparc one.
    EXPECT_FALSE(
        testbed::exists(p + "sparc.kel4u/KELWplat/reloc/usr/platform/kel4u/lib/fs/nfs/smc.com"));
    // Each alias has a row of its own, with the alias first and the real locale after the tab.
    EXPECT_EQ(testbed::read_file(p + "i386.all/KELWcsu/reloc/usr/lib/locale/lcttab"),
              "# Names of locales and the locales they stand for\ngerman\tde\ndeutsch\tde\n");
    // TZif is the magic that opens a compiled zone file, so a plain text placeholder would not
    // pass.
    EXPECT_EQ(testbed::read_file(p + "sparc.all/KELWcsu/reloc/usr/share/lib/zoneinfo/UTC").substr(0, 4),
              "TZif");
    // The payload itself carries the restricted mode, readable by the owner alone.
    EXPECT_EQ(must("stat -c %a " + p + "i386.all/KELWcsr/reloc/etc/shadow"), "400\n");

    // The x86 kernel module is a 32-bit little-endian ELF file whose .data
    // section starts with the serial marker.
    std::string elf = testbed::read_file(p + "i386.i86pc/KELWcar/reloc/kernel/misc/sysinit");
    // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended, and at()
    // throws on an offset past the end, so a truncated module fails the test instead of reading
    // stray memory.
    auto u16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(elf.at(at))) |
               static_cast<unsigned>(static_cast<unsigned char>(elf.at(at + 1))) << 8;
    };
    // The low half comes first: the bytes 9A 41 D4 38 give 0x419A and 0x38D4, joined as
    // 0x38D4419A.
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // A 32-bit ELF header is 52 bytes long, so after this check the fixed header offsets used
    // below lie inside the file.
    ASSERT_GE(elf.size(), 52u);
    // The literal is split because a hex escape takes every hex digit that follows; written in one
    // piece, the E would become part of \x7f.
    EXPECT_EQ(elf.substr(0, 4),
              "\x7f"
              "ELF");
    EXPECT_EQ(elf[4], 1);  // 32-bit
    EXPECT_EQ(elf[5], 1);  // little-endian
    // These header fields give the offset of the section header table, the size and number of its
    // entries, and the index of the section that holds the section names.
    size_t shoff = u32(32), shentsize = u16(46), shnum = u16(48), shstrndx = u16(50);
    // The word at offset 16 of a section header is that section's place in the file, here of the
    // name table.
    size_t names = u32(shoff + shstrndx * shentsize + 16);
    bool found = false;
    // Section 0 is the reserved null entry, so the search starts at 1.
    for (size_t i = 1; i < shnum; ++i) {
        size_t header = shoff + i * shentsize;
        // A header's first word is its name's offset in the name table. Six characters are
        // compared so that the terminating null counts: .data matches, .data1 does not. The
        // explicit length keeps that null in the string.
        if (elf.compare(names + u32(header), 6, std::string(".data\0", 6)) != 0) continue;
        found = true;
        // The inner read yields the section's file offset, the outer one its first four bytes.
        EXPECT_EQ(u32(u32(header + 16)), 0x38D4419Au);
    }
    EXPECT_TRUE(found);
    EXPECT_FALSE(testbed::exists(p + "sparc.kel4u/KELWcar/reloc/kernel/misc/sysinit"));
}

TEST_F(Media, ProductsJoinAMediumAndBadNamesAreRefused) {
    make_medium("/cdrom/m");
    // The second run adds a product to the existing medium, which keeps the label it got from the
    // first.
    make_medium("/cdrom/m", "--version 2.6 --no-locales --metacluster KELWCXmin=KELWcsr,KELWcsu");
    EXPECT_EQ(testbed::read_file("/cdrom/m/.vornmedia"),
              "VORNMEDIA=1\nLABEL=Tembrel_10\nPRODUCT=Tembrel_10\nPRODUCT=Tembrel_2.6\n");
    // With position 0, rfind can match at the start alone, so the metacluster given on the command
    // line must be the first entry, and the default.
    EXPECT_EQ(testbed::read_file("/cdrom/m/Tembrel_2.6/.clustertoc")
                  .rfind("METACLUSTER=KELWCXmin\nNAME=KELWCXmin\nDEFAULT=yes\nMEMBER=KELWcsr\n"
                         "MEMBER=KELWcsu\nEND\n",
                         0),
              0u);
    auto before = testbed::tree_snapshot({"/cdrom/m"});
    // The empty options ask again for the default Tembrel_10, which the medium already holds and
    // which is refused without --replace. Several others give names with slashes or spaces, or
    // packages that do not exist.
    for (const char* options :
         {"", "--os ../etc", "--version 10/x", "--isa sparc:../../x", "--locale 'a b'",
          "--version 11 --metacluster KELWCXbad=KELWnothing",
          "--version 11 --patch KELWnothing=1-01", "--isa mips", "--filler 3:x"}) {
        SCOPED_TRACE(options);
        EXPECT_NE(testbed::sh(std::string(kMakeMedia) + " " + options + " /cdrom/m").status, 0);
        // A refused run must leave the medium exactly as it was, with no half-written product and
        // no new PRODUCT line.
        EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/cdrom/m"})),
                  std::vector<std::string>{});
    }
    make_medium("/cdrom/m", "--replace --revision 2");
    EXPECT_NE(testbed::read_file("/cdrom/m/Tembrel_10/.product").find("\nREVISION=2\n"),
              std::string::npos);
    // Replacing a product rewrites it in place; its PRODUCT line is neither repeated nor moved.
    EXPECT_EQ(testbed::read_file("/cdrom/m/.vornmedia"),
              "VORNMEDIA=1\nLABEL=Tembrel_10\nPRODUCT=Tembrel_10\nPRODUCT=Tembrel_2.6\n");
}

TEST_F(Media, SizesAndPatches) {
    // The filler option reads as count:kilobytes, here 30 files of 8 KB in a package.
    make_medium("/cdrom/big", "--filler 30:8 --patch KELWcsu=120001-01 --patch KELWcsu=120002-03");
    EXPECT_EQ(must("ls /cdrom/big/Tembrel_10/Packages/sparc.all/KELWcsu/reloc/usr/filler | wc -l"),
              "30\n");
    // Sums the sizes in KB: 30 files of 8 KB make 240.
    EXPECT_EQ(must("find /cdrom/big/Tembrel_10/Packages/sparc.all/KELWcsr/reloc/filler -type f "
                   "-printf '%s\\n' | awk '{ s += $1 } END { print s / 1024 }'"),
              "240\n");
    // Repeated patches for the same package gather in one PATCHLIST, in the order given.
    EXPECT_NE(testbed::read_file("/cdrom/big/Tembrel_10/Packages/sparc.all/KELWcsu/pkginfo")
                  .find("\nPATCHLIST=120001-01 120002-03\n"),
              std::string::npos);
    make_medium("/cdrom/large", "--size large");
    EXPECT_EQ(must("ls /cdrom/large/Tembrel_10/Packages/sparc.all/KELWcsu/reloc/usr/filler | wc -l"),
              "400\n");
}

TEST_F(Media, InstallServicePreparesServicesAndCloneAreas) {
    make_medium("/cdrom/m");
    // One command installs both platforms and builds a clone area for each, which is why the paths
    // below cover kel4u and kel4v.
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10"},
                    "--clone -l de -m KELWCXreq");
    const std::string clone = "/export/root/clone/Tembrel_10/kel4u";
    for (const std::string& path :
         {clone + "/etc/nsswitch.files", clone + "/kernel/misc/modstubs",
          clone + "/var/sadm/install/contents", clone + "/var/sadm/pkg/KELWcsr/pkginfo",
          clone + "/var/sadm/system/admin/.clustertoc",
          clone + "/var/sadm/system/admin/INST_RELEASE",
          std::string("/export/root/clone/Tembrel_10/kel4v/platform/kel4v/kernel/unix")})
        EXPECT_TRUE(testbed::exists(path)) << path;
    EXPECT_EQ(testbed::read_file(clone + "/var/sadm/system/admin/CLUSTER"), "CLUSTER=KELWCXreq\n");
    // The clone's package database must list /usr with mode 0775, as the clone-area build records
    // it.
    EXPECT_NE(testbed::read_file(clone + "/var/sadm/install/contents")
                  .find("\n/usr d none 0775 root sys KELWcsr\n"),
              std::string::npos);
    EXPECT_EQ(must("stat -c '%a %U %G' " + clone + "/var/sadm/install_data"), "775 root sys\n");
    // The locale chosen with -l goes into the shared /usr tree of the service, not into the clone.
    EXPECT_TRUE(
        testbed::exists("/export/exec/Tembrel_10_sparc.all/usr/lib/locale/de/locale_description"));

    // A clone area that exists is not built again, and the failure says why.
    testbed::Result again =
        testbed::sh(std::string(kInstallService) + " -d /cdrom/m --clone sparc.kel4u.Tembrel_10");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("/export/root/clone/Tembrel_10/kel4u: File exists"),
              std::string::npos)
        << again.output;
    // The default release 10 medium carries kel4u and kel4v, so kel4m is a well-formed request
    // that the medium cannot meet.
    testbed::Result wrong =
        testbed::sh(std::string(kInstallService) + " -d /cdrom/m sparc.kel4m.Tembrel_10");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.output.find("error kind 7"), std::string::npos) << wrong.output;
    EXPECT_NE(wrong.output.find("/cdrom/m holds no Tembrel_10 for sparc.kel4m"), std::string::npos)
        << wrong.output;
    // A malformed spec ends with status 2, apart from the 1 of a request that was understood but
    // failed.
    EXPECT_EQ(testbed::sh(std::string(kInstallService) + " -d /cdrom/m not-a-spec").status, 2);
}

TEST_F(Media, TheFamilyCallsTheProcessAroundEveryPackage) {
    make_medium("/cdrom/m");
    // Kept without --decline so that the same command can be run again below and succeed.
    const std::string command =
        std::string(kInstallService) +
        " --trace-callbacks -d /cdrom/m -m KELWCXreq sparc.kel4u.Tembrel_10";
    // The first three packages, the third declined by the process.
    testbed::Result declined = testbed::sh(command + " --decline 3");
    EXPECT_EQ(declined.status, 1);
    // Cuts off the error text, which starts with the program's name, and leaves the callback
    // trace. The declined third package has no end_pkgadd, and progress_done is missing, yet
    // progress_cleanup still comes last.
    EXPECT_EQ(declined.output.substr(0, declined.output.find("install-service:")),
              "callback progress_init\n"
              "callback interactive_pkgadd\ncallback start_pkgadd\ncallback end_pkgadd\n"
              "callback interactive_pkgadd\ncallback start_pkgadd\ncallback end_pkgadd\n"
              "callback interactive_pkgadd\ncallback start_pkgadd\n"
              "callback progress_cleanup\n");
    EXPECT_NE(declined.output.find("error kind 5"), std::string::npos) << declined.output;
    // Declining the third package also takes back the two before it, so the next run starts from
    // an empty server and goes through all four.
    EXPECT_FALSE(testbed::exists("/export"));

    // KELWcsr, KELWcsu, then the platform's KELWcar and KELWplat.
    std::string package =
        "callback interactive_pkgadd\ncallback start_pkgadd\ncallback end_pkgadd\n";
    EXPECT_EQ(must(command), "callback progress_init\n" + package + package + package + package +
                                 "callback progress_done\ncallback progress_cleanup\n");
}

TEST_F(Media, OlderReleaseClonesAreCopiesOfTheirTrees) {
    make_medium("/cdrom/old", "--version 4.1.4");
    install_service("/cdrom/old", {"kel4.kel4c.Tembrel_4.1.4"}, "--clone");
    const std::string clone = "/export/root/clone/Tembrel_4.1.4/kel4c";
    EXPECT_TRUE(testbed::exists(clone + "/etc/nsswitch.files"));
    // A clone of this release is a plain copy of a tree, so it has no package database, unlike the
    // release 10 clones above.
    EXPECT_FALSE(testbed::exists(clone + "/var/sadm/install/contents"));
    EXPECT_FALSE(testbed::exists(clone + "/var/sadm/install_data"));
    // The mount points of the separate trees inside the shared /usr.
    EXPECT_TRUE(testbed::exists("/export/exec/Tembrel_4.1.4_kel4.all/usr/kvm"));
    EXPECT_TRUE(testbed::exists("/export/exec/Tembrel_4.1.4_kel4.all/usr/share"));
}

}  // namespace
