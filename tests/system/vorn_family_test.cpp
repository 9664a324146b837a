// The replacement install library on the simulated server: media listed,
// services installed under /export and listed, create-root information,
// installed-software descriptions, failures that leave /export as it was.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "system/vorn_test_support.h"
#include "testbed/fixture.h"

using namespace vorn_test;
using Strings = std::vector<std::string>;

namespace {

// The medium SetUp makes anew for each test: Tembrel 10 for sparc with the platforms kel4u and
// kel4v and the locales de and fr. Tests that need another product make further media beside it.
constexpr const char* kMedium = "/cdrom/tembrel10";

class VornFamily : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        make_medium(kMedium);
    }

    // Installs the way the OS service add does: upgrade and diskless-client
    // modes on for the one call.
    int install(Request& request, sw_error_info** error, bool diskless = true,
                bool upgrade = true) {
        // Both modes are switched off again after the call whether it succeeded or not, so a
        // failed install does not colour the calls after it. rc is held meanwhile because the
        // resets come before the return.
        family.set_is_upgrade(upgrade ? 1 : 0);
        if (diskless) family.set_disklessclient_mode();
        int rc = family.execute_service_modification(request.get(), error);
        if (diskless) family.unset_disklessclient_mode();
        family.set_is_upgrade(0);
        return rc;
    }

    // A failed ASSERT leaves this helper but not the test that called it, which goes on with its
    // next line. Success also requires that no error record was handed out.
    void install_ok(Request& request, bool diskless = true) {
        sw_error_info* error = nullptr;
        ASSERT_EQ(install(request, &error, diskless), 0) << family.last_error();
        EXPECT_EQ(error, nullptr);
    }

    // Wraps the given pointers without copying them, so the strings must outlive the struct;
    // literals do. The casts are needed because the library's struct has plain char pointers. A
    // null platform is allowed and used to provoke an error.
    sw_service service(const char* os, const char* version, const char* isa, const char* platform) {
        return {nullptr,
                const_cast<char*>(os),
                const_cast<char*>(version),
                const_cast<char*>(isa),
                const_cast<char*>(platform),
                0};
    }

    // Gives an empty string for a missing error, text list or entry, so a failed lookup shows as a
    // mismatch and not as a crash. It suits errors that carry texts; kind 1 is read through
    // details.space instead.
    static std::string error_text(const sw_error_info* e, int i) {
        return e && e->details.texts && e->details.texts->text[i] ? e->details.texts->text[i] : "";
    }

    // The test framework builds a new fixture object for each test, so modes, admin files and held
    // records do not carry over.
    Family family;
};

TEST_F(VornFamily, MediumOffersItsServicesLocalesAndMetaclusters) {
    // A second product on the same medium follows the first.
    make_medium(kMedium, "--version 2.6 --isa i386");
    sw_error_info* error = nullptr;
    sw_service_list* list = family.list_available_services(kMedium, &error);
    ASSERT_NE(list, nullptr) << family.last_error();
    EXPECT_EQ(error, nullptr);
    // The count is of platforms, not products: two for sparc and one for i386.
    EXPECT_EQ(list->count, 3);
    EXPECT_EQ(specs_of(list->services), (Strings{"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10",
                                                 "i386.i86pc.Tembrel_2.6"}));
    // Release 2.6 media carry no locales.
    EXPECT_EQ(names_of(list->locales), (Strings{"de@sparc.Tembrel_10", "fr@sparc.Tembrel_10"}));
    EXPECT_EQ(names_of(list->metaclusters),
              (Strings{"KELWCXall@sparc.Tembrel_10", "KELWCXreq@sparc.Tembrel_10",
                       "KELWCXall@i386.Tembrel_2.6", "KELWCXreq@i386.Tembrel_2.6"}));

    // The question is about name, version and ISA, so the platform field may hold anything.
    sw_service s = service("Tembrel", "10", "sparc", "ignored");
    sw_string_list* platforms = family.list_avail_svc_platforms(kMedium, &s, &error);
    EXPECT_EQ(texts_of(platforms), (Strings{"kel4u", "kel4v"}));
    EXPECT_EQ(family.StringListCount(platforms), 2);
    // A null list counts as empty.
    EXPECT_EQ(family.StringListCount(nullptr), 0);
}

TEST_F(VornFamily, DirectoriesThatAreNoMedia) {
    // A folder without products is a valid answer with nothing in it: a list with count 0 and no
    // error. A missing folder gives no list at all.
    testbed::make_dir("/cdrom/empty");
    sw_error_info* error = nullptr;
    sw_service_list* list = family.list_available_services("/cdrom/empty", &error);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->services, nullptr);

    EXPECT_EQ(family.list_available_services("/cdrom/missing", &error), nullptr);
    ASSERT_NE(error, nullptr);
    // Kind 2 names a path in text 0 and the reason in text 1; for a failed system call the reason
    // is the system's message.
    EXPECT_EQ(error->kind, 2);
    EXPECT_EQ(error_text(error, 0), "/cdrom/missing");
    EXPECT_EQ(error_text(error, 1), "No such file or directory");

    // A broken description is named with its line.
    testbed::write_file(std::string(kMedium) + "/Tembrel_10/.product",
                        "OS=Tembrel\nno equal sign\n");
    // Cleared before the call, so the check below proves that this call set it and not the one
    // before.
    error = nullptr;
    EXPECT_EQ(family.list_available_services(kMedium, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, 2);
    EXPECT_EQ(error_text(error, 0), std::string(kMedium) + "/Tembrel_10/.product");
    // Lines count from 1; the first line, OS=Tembrel, is well formed and the second is not.
    EXPECT_EQ(error_text(error, 1), "line 2 is not KEY=VALUE");

    sw_service s = service("Tembrel", "9", "sparc", "kel4u");
    make_medium("/cdrom/other");
    error = nullptr;
    EXPECT_EQ(family.list_avail_svc_platforms("/cdrom/other", &s, &error), nullptr);
    ASSERT_NE(error, nullptr);
    // The medium is readable but has no version 9, which is kind 7 and not the path error of kind
    // 2.
    EXPECT_EQ(error->kind, 7);
}

TEST_F(VornFamily, InstallLaysOutTheServiceUnderExport) {
    Request r;
    // Two platforms of one ISA make one service: they share the sparc.all tree and add their own
    // boot files and root templates to it.
    r.service(kMedium, "sparc.kel4u.Tembrel_10")
        .service(kMedium, "sparc.kel4v.Tembrel_10")
        .locale("de", "Tembrel", "10", "sparc")
        .metacluster("KELWCXall", "Tembrel", "10", "sparc");
    install_ok(r);

    const std::string usr = "/export/exec/Tembrel_10_sparc.all/usr";
    // The service root holds the /usr tree.
    EXPECT_EQ(testbed::sh("readlink /export/Tembrel_10/usr_sparc.all").output,
              "../exec/Tembrel_10_sparc.all\n");
    EXPECT_TRUE(testbed::exists("/export/Tembrel_10/usr_sparc.all/usr/share/lib/zoneinfo/UTC"));
    // Nothing may lie beside usr in the exec folder.
    EXPECT_EQ(must("ls -A /export/exec/Tembrel_10_sparc.all"), "usr\n");
    // Samples one file from each part of the layout: boot programs of both platforms, shared data,
    // the locale, spooled root packages and the package database. KELWplat.2 is the second
    // instance of the boot package, made for kel4v.
    for (const std::string& path :
         {usr + "/platform/kel4u/lib/fs/nfs/inetboot", usr + "/platform/kel4v/lib/fs/nfs/inetboot",
          usr + "/share/lib/zoneinfo/US/Pacific", usr + "/share/lib/terminfo/v/vt100",
          usr + "/lib/locale/lcttab", usr + "/lib/locale/de/LC_MESSAGES/KELW_INSTALL_SYSID.mo",
          usr + "/lib/locale/de/locale_description", usr + "/bin/tar",
          std::string("/export/root/templates/Tembrel_10/KELWcsr_10.0_sparc.all/KELWcsr/pkginfo"),
          std::string("/export/root/templates/Tembrel_10/KELWcar_10.0_sparc.kel4v/KELWcar/reloc/"
                      "kernel/misc/modstubs"),
          std::string("/export/share/Tembrel_10"),
          std::string("/export/Tembrel_10/var/sadm/system/admin/.clustertoc"),
          std::string("/export/Tembrel_10/var/sadm/pkg/KELWplat.2/pkginfo")})
        EXPECT_TRUE(testbed::exists(path)) << path;
    // Only the locale asked for.
    EXPECT_FALSE(testbed::exists(usr + "/lib/locale/fr"));
    // The table is installed whole and still names French, although the fr locale itself is
    // absent.
    EXPECT_EQ(testbed::read_file(usr + "/lib/locale/lcttab"),
              "# Names of locales and the locales they stand for\ngerman\tde\nfrench\tfr\n");
    EXPECT_EQ(testbed::read_file("/export/Tembrel_10/var/sadm/system/admin/CLUSTER"),
              "CLUSTER=KELWCXall\n");
    EXPECT_EQ(testbed::read_file("/export/Tembrel_10/var/sadm/system/admin/INST_RELEASE"),
              "OS=Tembrel\nVERSION=10\nREV=1\n");
    // Compared as a whole, because later listings and the removal edits depend on this text line
    // by line. Root packages are recorded twice, as SPOOLED_ROOT with the template folder and as
    // ROOT with name, title and version.
    EXPECT_EQ(
        testbed::read_file("/var/sadm/system/admin/services/Tembrel_10"),
        "OS=Tembrel\nVERSION=10\nREVISION=1\nNAME=Tembrel 10\nMEDIUM=/cdrom/tembrel10\n"
        "USR_PATH=sparc.all:/export/exec/Tembrel_10_sparc.all/usr\n"
        "SPOOLED_ROOT=sparc.all:/export/root/templates/Tembrel_10/KELWcsr_10.0_sparc.all\n"
        "ROOT=sparc.all:KELWcsr,Core software for a root,10.0\n"
        "SPOOLED_ROOT=sparc.kel4u:/export/root/templates/Tembrel_10/KELWcar_10.0_sparc.kel4u\n"
        "ROOT=sparc.kel4u:KELWcar,Core architecture for kel4u,10.0\n"
        "SPOOLED_ROOT=sparc.kel4v:/export/root/templates/Tembrel_10/KELWcar_10.0_sparc.kel4v\n"
        "ROOT=sparc.kel4v:KELWcar,Core architecture for kel4v,10.0\n"
        "PLATFORM_GROUP=sparc:kel4u,kel4v\nPLATFORM_MEMBER=kel4u\nPLATFORM_MEMBER=kel4v\n"
        "LOCALE=de\nMETACLUSTER=KELWCXall\n");
    // The package records of the shared tree, in the installf format.
    std::string contents = testbed::read_file("/export/Tembrel_10/var/sadm/install/contents");
    // The fields are path, type, class, mode, owner, group and size. The match ends after the
    // size, so the checksum and time behind it are left open.
    EXPECT_NE(
        contents.find("/usr_sparc.all/usr/platform/kel4v/lib/fs/nfs/inetboot f none 0644 root sys "
                      "2048 "),
        std::string::npos)
        << contents;
    // A folder that two packages share has one record naming both of them.
    EXPECT_NE(contents.find("/usr_sparc.all/usr/bin d none 0755 root sys KELWcsu KELWutil\n"),
              std::string::npos)
        << contents;
    // The service root works as an alternate root for the package tools, which read its database
    // and not the server's own.
    EXPECT_EQ(must("/usr/bin/pkginfo -R /export/Tembrel_10 -x KELWplat.2"),
              "KELWplat.2     Boot programs for kel4v\n               (sparc.kel4v) 10.0\n");
}

TEST_F(VornFamily, TheRequiredMetaclusterLeavesTheExtrasOut) {
    Request r;
    // tar belongs to the extras and ls to the core, so the two files tell the metaclusters apart.
    r.service(kMedium, "sparc.kel4u.Tembrel_10").metacluster("KELWCXreq", "Tembrel", "10", "sparc");
    install_ok(r);
    EXPECT_TRUE(testbed::exists("/export/exec/Tembrel_10_sparc.all/usr/bin/ls"));
    EXPECT_FALSE(testbed::exists("/export/exec/Tembrel_10_sparc.all/usr/bin/tar"));
    // The platforms not asked for stay out too.
    EXPECT_FALSE(testbed::exists("/export/exec/Tembrel_10_sparc.all/usr/platform/kel4v"));
    EXPECT_EQ(testbed::read_file("/export/Tembrel_10/var/sadm/system/admin/CLUSTER"),
              "CLUSTER=KELWCXreq\n");
}

TEST_F(VornFamily, InstalledServicesAndTheirPlatforms) {
    // With nothing installed the answer is an empty list and not null; null would mean a failure.
    sw_error_info* error = nullptr;
    sw_service_list* none = family.list_installed_services(&error);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count, 0);

    make_medium("/cdrom/x86", "--isa i386 --locale de");
    Request r;
    // One request may draw on two media as long as each ISA comes from one of them. Taking a
    // single ISA from both is refused, as the table of refused requests shows.
    r.service(kMedium, "sparc.kel4u.Tembrel_10")
        .service(kMedium, "sparc.kel4v.Tembrel_10")
        .service("/cdrom/x86", "i386.i86pc.Tembrel_10")
        .locale("de", "Tembrel", "10", "i386");
    install_ok(r);

    sw_service_list* list = family.list_installed_services(&error);
    ASSERT_NE(list, nullptr) << family.last_error();
    EXPECT_EQ(list->count, 3);
    EXPECT_EQ(specs_of(list->services), (Strings{"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10",
                                                 "i386.i86pc.Tembrel_10"}));
    EXPECT_EQ(names_of(list->locales), (Strings{"de@i386.Tembrel_10"}));
    // The request names no metacluster, yet KELWCXall is recorded for both ISAs: it is the
    // default.
    EXPECT_EQ(names_of(list->metaclusters),
              (Strings{"KELWCXall@sparc.Tembrel_10", "KELWCXall@i386.Tembrel_10"}));

    // As with media, the platform field plays no part in this question, so an empty one will do.
    sw_service sparc = service("Tembrel", "10", "sparc", "");
    EXPECT_EQ(texts_of(family.list_installed_svc_platforms(&sparc, &error)),
              (Strings{"kel4u", "kel4v"}));
    // An ISA that is not installed gives kind 6, where a medium that lacks something gives kind 7.
    sw_service ppc = service("Tembrel", "10", "ppc", "prep");
    EXPECT_EQ(family.list_installed_svc_platforms(&ppc, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, 6);
    // Both ISAs share the product's tree and database, each with its own /usr.
    EXPECT_EQ(must("/usr/bin/pkginfo -R /export/Tembrel_10 -x 'KELWcsu.*' | grep '('"),
              "               (sparc.all) 10.0\n               (i386.all) 10.0\n");
    EXPECT_TRUE(
        testbed::exists("/export/exec/Tembrel_10_i386.all/usr/platform/i86pc/lib/fs/nfs/smc.com"));
}

TEST_F(VornFamily, CreateRootInformationOfAPlatform) {
    Request r;
    r.service(kMedium, "sparc.kel4u.Tembrel_10").service(kMedium, "sparc.kel4v.Tembrel_10");
    install_ok(r);
    sw_error_info* error = nullptr;
    // Both platforms are installed, so the answer has to pick out kel4v: the shared root package
    // first, then the kel4v one, and nothing of kel4u.
    sw_service s = service("Tembrel", "10", "sparc", "kel4v");
    sw_createroot_info* info = family.get_createroot_info(&s, &error);
    ASSERT_NE(info, nullptr) << family.last_error();
    Strings sources;
    for (sw_pkg_source* p = info->package_sources; p; p = p->next) sources.push_back(p->directory);
    EXPECT_EQ(sources, (Strings{"/export/root/templates/Tembrel_10/KELWcsr_10.0_sparc.all",
                                "/export/root/templates/Tembrel_10/KELWcar_10.0_sparc.kel4v"}));
    Strings filesystems;
    for (sw_fs_entry* f = info->filesystems; f; f = f->next)
        filesystems.push_back(std::string(f->mount_point) + "=" + f->server_path);
    EXPECT_EQ(filesystems, (Strings{"/usr=/export/exec/Tembrel_10_sparc.all/usr"}));
    // What the payloads of the two spooled packages take in 4 KB blocks.
    long long kbytes = std::stoll(must(
        "find /export/root/templates/Tembrel_10/KELWcsr_10.0_sparc.all/KELWcsr/reloc "
        "/export/root/templates/Tembrel_10/KELWcar_10.0_sparc.kel4v/KELWcar/reloc -mindepth 1 "
        "-printf '%y %s\\n' | awk '$1 == \"d\" { kb += 4 } $1 == \"f\" { kb += int(($2 + 4095) / "
        "4096) * 4 } END { print kb }'"));
    EXPECT_EQ(info->root_kbytes, kbytes);

    // A platform or version that is not installed gives kind 6; a description without a platform
    // is incomplete and gives kind 4. The last case needs a service that does exist, so that the
    // missing field is what fails.
    struct Case {
        sw_service s;
        int kind;
    } cases[] = {{service("Tembrel", "10", "sparc", "kel4m"), 6},
                 {service("Tembrel", "9", "sparc", "kel4u"), 6},
                 {service("Tembrel", "10", "sparc", nullptr), 4}};
    for (auto& c : cases) {
        error = nullptr;
        EXPECT_EQ(family.get_createroot_info(&c.s, &error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, c.kind);
    }
    error = nullptr;
    // No service at all is treated like an incomplete one.
    EXPECT_EQ(family.get_createroot_info(nullptr, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, 4);
}

TEST_F(VornFamily, OlderReleasesSpoolTreesAndHaveKvmAndShareTrees) {
    make_medium("/cdrom/old", "--version 4.1.4");
    Request r;
    // In this release the ISA is kel4 and the platform kel4c; the spec is still read as ISA,
    // platform, then name and version.
    r.service("/cdrom/old", "kel4.kel4c.Tembrel_4.1.4");
    install_ok(r);
    sw_error_info* error = nullptr;
    sw_service s = service("Tembrel", "4.1.4", "kel4", "kel4c");
    sw_createroot_info* info = family.get_createroot_info(&s, &error);
    ASSERT_NE(info, nullptr) << family.last_error();
    Strings filesystems;
    for (sw_fs_entry* f = info->filesystems; f; f = f->next)
        filesystems.push_back(std::string(f->mount_point) + "=" + f->server_path);
    // A client of release 10 mounts /usr alone. Here the platform part and the shared part are
    // trees of their own, so there are three mounts.
    EXPECT_EQ(filesystems, (Strings{"/usr=/export/exec/Tembrel_4.1.4_kel4.all/usr",
                                    "/usr/kvm=/export/exec/kvm/Tembrel_4.1.4_kel4.kel4c/usr/kvm",
                                    "/usr/share=/export/share/Tembrel_4.1.4"}));
    ASSERT_NE(info->package_sources, nullptr);
    // The template is the root tree itself, copied unchanged into a clone.
    std::string first = info->package_sources->directory;
    EXPECT_TRUE(testbed::exists(first + "/etc/nsswitch.files"));
    EXPECT_FALSE(testbed::exists(first + "/KELWcsr"));
    EXPECT_TRUE(testbed::exists("/export/exec/kvm/Tembrel_4.1.4_kel4.kel4c/usr/kvm/bin/kvmstat"));
    // The link is relative to the service root, so it stays right wherever /export is mounted.
    EXPECT_EQ(testbed::sh("readlink /export/Tembrel_4.1.4/usr.kvm_kel4.kel4c").output,
              "../exec/kvm/Tembrel_4.1.4_kel4.kel4c/usr/kvm\n");
    EXPECT_TRUE(testbed::exists("/export/share/Tembrel_4.1.4/man/man1/ls.1"));
    // Older releases keep their release files in the older places.
    EXPECT_TRUE(testbed::exists("/export/Tembrel_4.1.4/var/sadm/install_data/.clustertoc"));
    EXPECT_TRUE(testbed::exists("/export/Tembrel_4.1.4/var/sadm/softinfo/INST_RELEASE"));
    std::string desc = testbed::read_file("/var/sadm/system/admin/services/Tembrel_4.1.4");
    EXPECT_NE(desc.find("KVM_PATH=kel4.kel4c:/export/exec/kvm/Tembrel_4.1.4_kel4.kel4c/usr/kvm\n"),
              std::string::npos)
        << desc;
    EXPECT_NE(desc.find("SHARE_PATH=/export/share/Tembrel_4.1.4\n"), std::string::npos) << desc;
}

TEST_F(VornFamily, LocalesAskedOfAReleaseWithoutLocalesInstallNothing) {
    make_medium("/cdrom/r26", "--version 2.6");
    Request r;
    // The release has no locales at all, so the wish for de is passed over and the install
    // succeeds. A release that has locales but not the one asked for refuses the request.
    r.service("/cdrom/r26", "sparc.kel4u.Tembrel_2.6").locale("de", "Tembrel", "2.6", "sparc");
    install_ok(r);
    EXPECT_FALSE(testbed::exists("/export/exec/Tembrel_2.6_sparc.all/usr/lib/locale/de"));
    std::string desc = testbed::read_file("/var/sadm/system/admin/services/Tembrel_2.6");
    EXPECT_EQ(desc.find("LOCALE="), std::string::npos) << desc;
    // A locale entry belongs only to the service of its own name, version and ISA.
    Request ten;
    // The locale entry names version 2.6 while the service is 10, so it matches no service in the
    // request. It is ignored, even though this medium does carry de.
    ten.service(kMedium, "sparc.kel4u.Tembrel_10").locale("de", "Tembrel", "2.6", "sparc");
    install_ok(ten);
    EXPECT_FALSE(testbed::exists("/export/exec/Tembrel_10_sparc.all/usr/lib/locale/de"));
}

TEST_F(VornFamily, WithoutDisklessModeNothingIsSpooled) {
    Request r;
    r.service(kMedium, "sparc.kel4u.Tembrel_10");
    // The false turns diskless mode off for the call; upgrade mode stays on by default.
    install_ok(r, false);
    EXPECT_FALSE(testbed::exists("/export/root/templates"));
    sw_error_info* error = nullptr;
    sw_service s = service("Tembrel", "10", "sparc", "kel4u");
    sw_createroot_info* info = family.get_createroot_info(&s, &error);
    ASSERT_NE(info, nullptr);
    // The service is installed and can be asked about, so there is an answer; it has no root
    // packages and therefore no root size.
    EXPECT_EQ(info->package_sources, nullptr);
    EXPECT_EQ(info->root_kbytes, 0);
}

TEST_F(VornFamily, ExtendingAnInstalledServiceNeedsUpgradeMode) {
    make_medium("/cdrom/x86", "--isa i386");
    Request first;
    first.service(kMedium, "sparc.kel4u.Tembrel_10");
    install_ok(first);
    // Taken after the first install, so the comparison below shows that the refused one touched
    // nothing.
    auto before = testbed::tree_snapshot({"/export"});

    Request again;
    again.service(kMedium, "sparc.kel4v.Tembrel_10");
    sw_error_info* error = nullptr;
    // The arguments are diskless on and upgrade off. The service is already there for the same
    // ISA, so adding a platform counts as a change to it.
    EXPECT_NE(install(again, &error, true, false), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, 9);
    // Text 1 is the product and texts 2 and 3 are package versions, equal here because both come
    // from the same medium.
    EXPECT_EQ(error_text(error, 1), "Tembrel_10");
    EXPECT_EQ(error_text(error, 2), "10.0");
    EXPECT_EQ(error_text(error, 3), "10.0");
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export"})), Strings{});

    // In upgrade mode the platform joins the service; what is there stays once.
    install_ok(again);
    sw_error_info* e = nullptr;
    sw_service sparc = service("Tembrel", "10", "sparc", "");
    EXPECT_EQ(texts_of(family.list_installed_svc_platforms(&sparc, &e)),
              (Strings{"kel4u", "kel4v"}));
    // The shared packages KELWcsu and KELWutil keep one instance. The boot package differs by
    // platform and gets a second one, KELWplat.2.
    EXPECT_EQ(must("/usr/bin/pkginfo -R /export/Tembrel_10 | awk '{print $2}'"),
              "KELWcsu\nKELWplat\nKELWplat.2\nKELWutil\n");
    // A new ISA of the product needs no upgrade mode.
    Request x86;
    x86.service("/cdrom/x86", "i386.i86pc.Tembrel_10");
    error = nullptr;
    // Upgrade mode is off here too; the i386 tree is new, so nothing installed is changed.
    EXPECT_EQ(install(x86, &error, true, false), 0) << family.last_error();
    EXPECT_TRUE(testbed::exists("/export/Tembrel_10/usr_i386.all"));
}

TEST_F(VornFamily, RefusedRequestsChangeNothing) {
    make_medium("/cdrom/second");
    // Each case is a good request with one thing wrong, so the expected kind can be put down to
    // that one thing. Kind 7 stands for things the medium lacks, 8 for clashing media, 4 for an
    // incomplete entry and 3 for a request that is malformed as a whole.
    struct Case {
        const char* what;
        std::function<void(Request&)> build;
        int kind;
    } cases[] = {
        {"a version the medium lacks",
         [](Request& r) { r.service(kMedium, "sparc.kel4u.Tembrel_9"); }, 7},
        {"an ISA the medium lacks", [](Request& r) { r.service(kMedium, "i386.i86pc.Tembrel_10"); },
         7},
        {"a platform the medium lacks",
         [](Request& r) { r.service(kMedium, "sparc.kel4m.Tembrel_10"); }, 7},
        {"a locale the medium lacks",
         [](Request& r) {
             r.service(kMedium, "sparc.kel4u.Tembrel_10").locale("ja", "Tembrel", "10", "sparc");
         },
         7},
        {"a metacluster the medium lacks",
         [](Request& r) {
             r.service(kMedium, "sparc.kel4u.Tembrel_10")
                 .metacluster("KELWCXdev", "Tembrel", "10", "sparc");
         },
         7},
        {"one service from two media",
         [](Request& r) {
             r.service(kMedium, "sparc.kel4u.Tembrel_10")
                 .service("/cdrom/second", "sparc.kel4v.Tembrel_10");
         },
         8},
        {"a service entry without platform",
         [](Request& r) {
             r.service(kMedium, "sparc.kel4u.Tembrel_10");
             // The request helper takes a complete spec, so the field is emptied in the finished
             // structure.
             r.first()->services->platform = nullptr;
         },
         4},
        {"a modification that is no addition",
         [](Request& r) {
             r.service(kMedium, "sparc.kel4u.Tembrel_10");
             r.get()->kind = 2;
         },
         3},
        {"a media mode other than install",
         [](Request& r) {
             r.service(kMedium, "sparc.kel4u.Tembrel_10");
             r.first()->mode = 0;
         },
         3},
        {"no media at all", [](Request&) {}, 3},
    };
    // The cases share one sandbox. Each has to leave /export absent, or the next would start from
    // something else than the first did.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Request r;
        c.build(r);
        sw_error_info* error = nullptr;
        EXPECT_NE(install(r, &error), 0);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, c.kind) << family.last_error();
        // Nothing was installed before, so the folders may not exist even empty: a refused request
        // must not leave a bare /export behind.
        EXPECT_FALSE(testbed::exists("/export")) << family.last_error();
        EXPECT_FALSE(testbed::exists("/var/sadm/system/admin/services"));
    }
    sw_error_info* error = nullptr;
    // A null request is refused like a malformed one; it goes straight to the library, because the
    // helper takes a Request.
    EXPECT_NE(family.execute_service_modification(nullptr, &error), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, 3);
}

TEST_F(VornFamily, AFullFileSystemLeavesExportAsItWas) {
    Request first;
    first.service(kMedium, "sparc.kel4u.Tembrel_10");
    install_ok(first);
    // The filling is done after the first install, which needs the space, and before the snapshot,
    // so the filler counts as part of the old state.
    testbed::fill_filesystem("/export", 16 * 1024);
    auto before = testbed::tree_snapshot({"/export"});
    std::string description = testbed::read_file("/var/sadm/system/admin/services/Tembrel_10");

    make_medium("/cdrom/big", "--version 11 --size large");
    Request big;
    // The request joins a new, large product with a further platform for an installed one. Neither
    // half may stay when the whole does not fit.
    big.service("/cdrom/big", "sparc.kel4u.Tembrel_11").service(kMedium, "sparc.kel4v.Tembrel_10");
    sw_error_info* error = nullptr;
    EXPECT_NE(install(big, &error), 0);
    ASSERT_NE(error, nullptr);
    ASSERT_EQ(error->kind, 1) << family.last_error();
    // Kind 1 carries a list of file systems in place of texts.
    sw_space_entry* entry = error->details.space;
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->text1, "/export");
    EXPECT_EQ(entry->flag, 0);
    // second is what is needed and first what is there. The first is at most 16 because the file
    // system was filled to leave 16 * 1024 bytes, so the unit is KB.
    EXPECT_GT(entry->second, entry->first);
    EXPECT_LE(entry->first, 16);
    // One file system is short, so the list has one entry.
    EXPECT_EQ(entry->next, nullptr);

    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export"})), Strings{});
    // The description lies outside /export and is not in the snapshot, so it is compared on its
    // own.
    EXPECT_EQ(testbed::read_file("/var/sadm/system/admin/services/Tembrel_10"), description);
    EXPECT_FALSE(testbed::exists("/var/sadm/system/admin/services/Tembrel_11"));
}

TEST_F(VornFamily, AFileSystemThatRunsOutWhileWritingIsTakenBackToo) {
    // Space to spare but hardly any inodes: the measure passes, the copying fails.
    must(
        "/usr/bin/mkdir -p /export && /usr/bin/mount -t tmpfs -o size=64m,nr_inodes=40 vornfs "
        "/export");
    // Taken after the mount, so the state to return to is the new, empty file system.
    auto before = testbed::tree_snapshot({"/export"});
    Request r;
    r.service(kMedium, "sparc.kel4u.Tembrel_10").service(kMedium, "sparc.kel4v.Tembrel_10");
    sw_error_info* error = nullptr;
    EXPECT_NE(install(r, &error), 0);
    ASSERT_NE(error, nullptr);
    // Running out of inodes is reported as the same kind as running out of space, though here it
    // is found while copying and not by the measure beforehand.
    ASSERT_EQ(error->kind, 1) << family.last_error();
    sw_space_entry* entry = error->details.space;
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->text1, "/export");
    // text1 names the file system and text2 the product folder in it that was being written.
    EXPECT_STREQ(entry->text2, "/export/Tembrel_10");
    EXPECT_GT(entry->second, entry->first);
    // The part already copied has to be removed again; an empty difference shows that no half-made
    // folder remains.
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export"})), Strings{});
    EXPECT_FALSE(testbed::exists("/var/sadm/system/admin/services/Tembrel_10"));
}

TEST_F(VornFamily, AFailureAtTheLastStepTakesEverythingBack) {
    Request first;
    first.service(kMedium, "sparc.kel4u.Tembrel_10");
    install_ok(first);
    auto before = testbed::tree_snapshot({"/export"});
    // The description of a second product cannot be written: a file stands
    // where the services directory would be found, and the older softinfo
    // directory does not exist... so the service description lands nowhere.
    make_medium("/cdrom/eleven", "--version 11");
    // A file stands where the root folder of the new product has to go.
    testbed::write_file("/export/Tembrel_11", "in the way\n");
    Request second;
    second.service("/cdrom/eleven", "sparc.kel4u.Tembrel_11");
    sw_error_info* error = nullptr;
    EXPECT_NE(install(second, &error), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, 2);
    EXPECT_EQ(error_text(error, 0), "/export/Tembrel_11");
    EXPECT_EQ(error_text(error, 1), "Not a directory");
    // The file was put there after the snapshot, so it has to go before the comparison or it would
    // show as added.
    testbed::remove_path("/export/Tembrel_11");
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export"})), Strings{});

    // Late: everything is copied, then the software information directory is
    // found to be a file.
    testbed::remove_path("/var/sadm/system/admin/services");
    // Removing the folder also removed the description of Tembrel 10, so the family sees no
    // installed service from here on, although its tree is still in /export.
    testbed::write_file("/var/sadm/system/admin/services", "not a directory\n");
    // Taken again right before the call, so the comparison covers this failure alone.
    before = testbed::tree_snapshot({"/export"});
    error = nullptr;
    EXPECT_NE(install(second, &error), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, 2) << family.last_error();
    // The path is outside /export, yet the files copied into /export before it was reached must be
    // gone again.
    EXPECT_EQ(error_text(error, 0), "/var/sadm/system/admin/services");
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export"})), Strings{});
}

TEST_F(VornFamily, AHostileMediumWritesNothingOutsideTheService) {
    // A package that plants a link where the core package has a directory.
    const std::string product = std::string(kMedium) + "/Tembrel_10";
    // The name is added to the cluster list right after the core package, so a default install
    // takes this package in.
    const std::string evil = product + "/Packages/sparc.all/KELWaaa";
    testbed::write_file(evil + "/pkginfo",
                        "PKG=KELWaaa\nARCH=sparc.all\nVERSION=1.0\nBASEDIR=/\nVORN_KIND=usr\n");
    testbed::make_dir(evil + "/reloc/usr");
    // The core package has a folder at usr/share. If the link were followed, its files would land
    // in /tmp/outside.
    testbed::make_symlink("/tmp/outside", evil + "/reloc/usr/share");
    testbed::make_dir("/tmp/outside");
    must("sed -i 's/^MEMBER=KELWcsu$/MEMBER=KELWcsu\\nMEMBER=KELWaaa/' " + product +
         "/.clustertoc");
    // The same request serves three variants of the package; between them just the files on the
    // medium change.
    Request r;
    r.service(kMedium, "sparc.kel4u.Tembrel_10");
    sw_error_info* error = nullptr;
    EXPECT_NE(install(r, &error), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, 2);
    // The error names the place in the service tree where link and folder meet, not the file on
    // the medium.
    EXPECT_EQ(error_text(error, 0), "/export/Tembrel_10/usr_sparc.all/usr/share");
    EXPECT_EQ(error_text(error, 1), "a symbolic link stands where the package has a directory");
    // The refusal has to come before anything is written through the link.
    EXPECT_EQ(must("ls -A /tmp/outside"), "");
    EXPECT_FALSE(testbed::exists("/export"));

    // A usr package fills the /usr tree and nothing beside it in the service root.
    testbed::remove_path(evil + "/reloc");
    // The package is still marked as a usr package, so a folder beside usr in its payload is out
    // of place.
    testbed::write_file(evil + "/reloc/etc/passwd", "evil::0:0::/:/bin/sh\n");
    error = nullptr;
    EXPECT_NE(install(r, &error), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, 2);
    // This time the path is the one on the medium, because the fault can be seen in the package
    // itself.
    EXPECT_EQ(error_text(error, 0), evil + "/reloc/etc");
    EXPECT_EQ(error_text(error, 1), "a usr package holds etc outside usr/");
    EXPECT_FALSE(testbed::exists("/export"));

    // A version that would lead a template directory elsewhere.
    testbed::write_file(evil + "/pkginfo",
                        "PKG=KELWaaa\nARCH=sparc.all\nVERSION=1/../../../../etc\nBASEDIR=/\n");
    // With the payload gone, the version is what is left to refuse. Template folders are named
    // after package, version and architecture, as in KELWcsr_10.0_sparc.all, so slashes in the
    // version would change the path.
    testbed::remove_path(evil + "/reloc");
    error = nullptr;
    EXPECT_NE(install(r, &error), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, 2);
    EXPECT_EQ(error_text(error, 0), evil + "/pkginfo");
    EXPECT_FALSE(testbed::exists("/export"));
}

TEST_F(VornFamily, InstalledSoftwareOfTheServer) {
    // One patch is on a package of the /usr tree and one on a root package, to see both reported.
    make_medium("/cdrom/patched", "--patch KELWplat=119001-02 --patch KELWcsr=119002-01");
    Request r;
    r.service("/cdrom/patched", "sparc.kel4u.Tembrel_10")
        .service("/cdrom/patched", "sparc.kel4v.Tembrel_10");
    install_ok(r);
    // The result is a chain of typed records: the medium record first, the product as its next,
    // and the product's packages below sub.
    sw_module* media = family.load_installed("/", 0);
    ASSERT_NE(media, nullptr) << family.last_error();
    EXPECT_EQ(media->type, SW_REC_DESCRIPTION);
    EXPECT_EQ(media->desc_type, SW_DESC_MEDIA);
    EXPECT_STREQ(media->directory, "/");
    sw_module* product = media->next;
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->type, SW_REC_DESCRIPTION);
    EXPECT_EQ(product->desc_type, SW_DESC_PRODUCT);
    // For the server a product goes by its service name, Tembrel_10. For a client root it is plain
    // Tembrel, as a later test shows.
    EXPECT_STREQ(product->name, "Tembrel_10");
    EXPECT_STREQ(product->version, "10");
    EXPECT_EQ(texts_of(product->arch), (Strings{"sparc.all"}));
    EXPECT_EQ(product->next, nullptr);

    // Every package once, further instances hanging from the first.
    Strings seen;
    // Follows two directions: next leads to other packages, list1 to further instances of the same
    // one.
    for (sw_module* p = product->sub; p; p = p->next) {
        EXPECT_EQ(p->type, SW_REC_PACKAGE);
        // The kind is printed as 0 or else as 4, so a wrong value other than 0 would not show
        // here. Kind 0 packages come from the service's database; the others are spooled and carry
        // a template path.
        std::string line = std::string(p->pkg_kind == 0 ? "0 " : "4 ") + p->instance + " " +
                           texts_of(p->arch)[0] + " " + p->version;
        // Appended piece by piece: g++ 12 at -O2 warns of an overlap inside
        // operator+(const char*, std::string&&) that cannot happen.
        if (p->patch_id) line.append(" patch ").append(p->patch_id);
        if (p->template_path) line.append(" ").append(p->template_path);
        for (sw_module* m = p->list1; m; m = m->next) line.append(" | ").append(m->instance);
        seen.push_back(line);
    }
    // The second boot package shows as KELWplat.2, as the database numbers it. Spooled packages
    // lie in folders of their own and are not numbered, so the second KELWcar, for kel4v, has the
    // same name.
    EXPECT_EQ(seen, (Strings{"0 KELWcsu sparc.all 10.0",
                             "0 KELWplat sparc.kel4u 10.0 patch 119001-02 | KELWplat.2",
                             "0 KELWutil sparc.all 10.0",
                             "4 KELWcsr sparc.all 10.0 patch 119002-01 "
                             "/export/root/templates/Tembrel_10/KELWcsr_10.0_sparc.all",
                             "4 KELWcar sparc.kel4u 10.0 /export/root/templates/Tembrel_10/"
                             "KELWcar_10.0_sparc.kel4u | KELWcar"}));
    // The patch covers both boot packages, so both instances are listed in the service's own patch
    // record.
    EXPECT_EQ(testbed::read_file("/export/Tembrel_10/var/sadm/patch/119001-02/patchinfo"),
              "PATCHID=119001-02\nPACKAGES=KELWplat KELWplat.2\n");

    // The second argument 1 asks for products without their packages, so sub stays empty.
    sw_module* names_only = family.load_installed("/", 1);
    ASSERT_NE(names_only, nullptr);
    ASSERT_NE(names_only->next, nullptr);
    EXPECT_EQ(names_only->next->sub, nullptr);
    // A root that does not exist gives null, not an empty medium record.
    EXPECT_EQ(family.load_installed("/export/nothing", 0), nullptr);
}

TEST_F(VornFamily, APackageAddedToARootIsFoundAgain) {
    install_service(kMedium, {"sparc.kel4u.Tembrel_10"});
    const std::string root = "/export/root/client1";
    testbed::make_dir(root);
    // With instance=unique a package that is already there gets a new numbered instance and is not
    // overwritten, and with -n pkgadd asks no questions.
    testbed::write_file("/tmp/admin", "mail=\ninstance=unique\nbasedir=/\n");
    const std::string spool = "/export/root/templates/Tembrel_10/";
    must("/usr/sbin/pkgadd -S -n -R " + root + " -a /tmp/admin -d " + spool +
         "KELWcsr_10.0_sparc.all all");
    must("/usr/sbin/pkgadd -S -n -R " + root + " -a /tmp/admin -d " + spool +
         "KELWcar_10.0_sparc.kel4u all");
    // The same spooled package again, this time by name and not with all. It becomes KELWcar.2.
    must("/usr/sbin/pkgadd -S -n -R " + root + " -a /tmp/admin -d " + spool +
         "KELWcar_10.0_sparc.kel4u KELWcar");
    testbed::make_dir(root + "/var/sadm/system/admin");
    // The release file gives the root its product; it is copied from the service, and the product
    // read below bears its name and version.
    testbed::write_file(
        root + "/var/sadm/system/admin/INST_RELEASE",
        testbed::read_file("/export/Tembrel_10/var/sadm/system/admin/INST_RELEASE"));

    sw_module* media = family.load_installed(root.c_str(), 0);
    ASSERT_NE(media, nullptr) << family.last_error();
    EXPECT_STREQ(media->directory, root.c_str());
    sw_module* product = media->next;
    ASSERT_NE(product, nullptr);
    EXPECT_STREQ(product->name, "Tembrel");
    EXPECT_STREQ(product->version, "10");
    ASSERT_NE(product->arch, nullptr);
    EXPECT_STREQ(product->arch->text, "sparc.all");
    Strings packages;
    for (sw_module* p = product->sub; p; p = p->next) {
        std::string line = std::string(p->instance) + " " + std::to_string(p->pkg_kind);
        for (sw_module* m = p->list1; m; m = m->next) line += " | " + std::string(m->instance);
        packages.push_back(line);
    }
    // Packages come in name order, not in the order added: KELWcsr went in first. The second
    // KELWcar hangs from the first and is no entry of its own.
    EXPECT_EQ(packages, (Strings{"KELWcar 0 | KELWcar.2", "KELWcsr 0"}));
    EXPECT_TRUE(testbed::exists(root + "/etc/nsswitch.nisplus"));
    EXPECT_TRUE(testbed::exists(root + "/var/sadm/pkg/KELWcar.2/pkginfo"));
}

TEST_F(VornFamily, TheServiceDescriptionSurvivesTheRemovalEditsOfOneIsa) {
    make_medium("/cdrom/x86", "--isa i386");
    install_service(kMedium, {"sparc.kel4u.Tembrel_10"});
    // The order of the two installs matters: i386 comes second, so its packages get the .2
    // instances removed below.
    install_service("/cdrom/x86", {"i386.i86pc.Tembrel_10"});
    const std::string d = "/var/sadm/system/admin/services/Tembrel_10";
    // The filter writes to another file first, because a redirection onto the description would
    // empty it before it was read. cp then writes into the existing file.
    auto edit = [&](const std::string& filter) {
        must(filter + " " + d + " > /tmp/desc && cp /tmp/desc " + d);
    };
    // What the OS service delete does to take one ISA out of the description.
    edit("grep -v 'USR_PATH=i386\\.all:/export/exec/Tembrel_10_i386\\.all/usr'");
    edit("grep -v 'KVM_PATH=i386\\..*:/export/exec/kvm/Tembrel_10_i386\\..*/usr/kvm'");
    // Drops the i386 group line and what follows it until the next PLATFORM_GROUP line, which
    // clears found and is printed again. The members of the group have to go this way, because a
    // PLATFORM_MEMBER line does not say which ISA it belongs to.
    edit(
        "awk '/PLATFORM_GROUP=i386:/ {    found = 1;    FS=\"=\";    next;}{    if(found && $1 == "
        "\"PLATFORM_GROUP\") found = 0;    if(!found || $1 == \"PLATFORM_GROUP\") print $0;}'");
    for (const char* pkg : {"KELWcsr_10.0_i386.all", "KELWcar_10.0_i386.i86pc"}) {
        std::string p(pkg);
        // Cuts at the first and the last underscore: KELWcsr_10.0_i386.all gives KELWcsr and
        // i386.all.
        std::string name = p.substr(0, p.find('_')), arch = p.substr(p.rfind('_') + 1);
        edit("grep -v 'SPOOLED_ROOT=" + arch + ":/export/root/templates/Tembrel_10/" + p + "'");
        // This pattern cannot hit a SPOOLED_ROOT line, although that contains ROOT= too: there the
        // architecture is followed by a path and not by a name and a comma.
        edit("grep -v 'ROOT=" + arch + ":" + name + ",.*,10.0'");
    }
    for (const char* inst : {"KELWcsu.2", "KELWplat.2", "KELWutil.2"}) {
        // Checks first that the instance exists, so a wrong number fails here and not as an error
        // of pkgrm.
        must("/usr/bin/pkginfo -q -R /export/Tembrel_10 " + std::string(inst));
        testbed::write_file("/tmp/rmadmin", "mail=\ninstance=nocheck\nbasedir=\n");
        must("/usr/sbin/pkgrm -n -a /tmp/rmadmin -R /export/Tembrel_10 " + std::string(inst));
    }
    // The packages went from the i386 tree, through the ISA link.
    EXPECT_FALSE(testbed::exists("/export/exec/Tembrel_10_i386.all/usr/bin/ls"));
    EXPECT_TRUE(testbed::exists("/export/exec/Tembrel_10_sparc.all/usr/bin/ls"));

    sw_error_info* error = nullptr;
    sw_service_list* list = family.list_installed_services(&error);
    ASSERT_NE(list, nullptr);
    // One ISA is gone and the other has kept its platform and metacluster, so the edited text
    // still reads as a valid description.
    EXPECT_EQ(specs_of(list->services), (Strings{"sparc.kel4u.Tembrel_10"}));
    EXPECT_EQ(names_of(list->metaclusters), (Strings{"KELWCXall@sparc.Tembrel_10"}));
    sw_service x86 = {nullptr,
                      const_cast<char*>("Tembrel"),
                      const_cast<char*>("10"),
                      const_cast<char*>("i386"),
                      const_cast<char*>("i86pc"),
                      0};
    // After the edits i386 is treated as not installed, with the same kind 6 as an ISA that was
    // never there.
    EXPECT_EQ(family.get_createroot_info(&x86, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, 6);
    sw_service sparc = {nullptr,
                        const_cast<char*>("Tembrel"),
                        const_cast<char*>("10"),
                        const_cast<char*>("sparc"),
                        const_cast<char*>("kel4u"),
                        0};
    sw_createroot_info* info = family.get_createroot_info(&sparc, &error);
    ASSERT_NE(info, nullptr) << family.last_error();
    int sources = 0;
    for (sw_pkg_source* p = info->package_sources; p; p = p->next) ++sources;
    // The shared root package and the kel4u one: the edits for i386 took neither.
    EXPECT_EQ(sources, 2);
}

// Opens of the files in a directory, counted by name through a watch of the test's own.
class OpenCounter {
  public:
    // Without blocking mode off, take() would hang once the events run out. The watch covers the
    // files directly in the folder, not those below it.
    explicit OpenCounter(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN) < 0)
            throw testbed::Error("cannot watch " + dir);
    }
    ~OpenCounter() { ::close(fd_); }
    // The object owns the descriptor; a copy would close it a second time.
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;
    // Opens per file name since the last call.
    std::map<std::string, int> take() {
        std::map<std::string, int> out;
        // The events are read in place through a pointer, so the buffer needs the alignment of
        // their struct.
        alignas(struct inotify_event) char buffer[65536];
        ssize_t n;
        // One read can return many events of varying length. When the queue is empty the read
        // fails and ends the loop, and the events taken are gone from the queue, so the next call
        // starts from zero.
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
                // An event without a name concerns the folder itself. Listing the folder is
                // therefore not counted, just the opening of files in it.
                if (e->len > 0) ++out[e->name];
                // len counts the padding after the name as well, so this step lands on the next
                // event.
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            }
        return out;
    }

  private:
    int fd_;
};

TEST_F(VornFamily, ListingReadsEachDescriptionOncePerLoadAndSeesEveryChange) {
    install_service(kMedium, {"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10"});
    const std::string dir = "/var/sadm/system/admin/services";
    // Twenty products, as many descriptions.
    for (int i = 1; i < 20; ++i)
        must("sed 's/^VERSION=10$/VERSION=10." + std::to_string(i) + "/' " + dir +
             "/Tembrel_10 > " + dir + "/Tembrel_10." + std::to_string(i));
    // The listing of the OS service listing: the services, then each one's platforms.
    auto listing = [&] {
        sw_error_info* error = nullptr;
        sw_service_list* list = family.list_installed_services(&error);
        if (!list) throw testbed::Error(std::string("no listing: ") + family.last_error());
        Strings out;
        // The list has an entry for each platform, so the platforms of one product are asked for
        // once per entry. This is the pattern that would read a file many times over without a
        // memory.
        for (sw_service* s = list->services; s; s = s->next) {
            sw_string_list* platforms = family.list_installed_svc_platforms(s, &error);
            // A line reads version, platform, number of platforms: 10.1:kel4u:2 while both
            // platforms are there.
            out.push_back(std::string(s->version) + ":" + s->platform + ":" +
                          std::to_string(texts_of(platforms).size()));
        }
        // Sorted, so that listings can be compared whatever order the folder gives its files in.
        std::sort(out.begin(), out.end());
        return out;
    };
    // The watch starts after the descriptions were written, so the opens of the setup are not
    // counted.
    OpenCounter opens(dir);
    Strings all = listing();
    // Twenty products with two platforms each.
    EXPECT_EQ(all.size(), 40u);
    const std::map<std::string, int> seen = opens.take();
    EXPECT_EQ(seen.size(), 20u);
    // One listing asks 41 questions, one for the services and 40 for platforms, and still opens
    // each file once.
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(listing(), all);
    // The second listing opens nothing: its answers come from what the first one read.
    EXPECT_TRUE(opens.take().empty());

    // Within the same load: the edits and removals of the OS service delete (cp over the
    // file, rm of it), and installations by another process and by the family itself.
    must("grep -v '^PLATFORM_MEMBER=kel4v$' " + dir + "/Tembrel_10.1 > /tmp/d && cp /tmp/d " + dir +
         "/Tembrel_10.1");
    must("rm " + dir + "/Tembrel_10.2");
    all = listing();
    // From 40, one is gone with the platform kel4v of 10.1 and two with the removed 10.2.
    EXPECT_EQ(all.size(), 37u);
    // The remaining platform of 10.1 now counts 1, so the new text was read and not just the old
    // entry dropped.
    EXPECT_NE(std::find(all.begin(), all.end(), "10.1:kel4u:1"), all.end());
    EXPECT_EQ(std::find(all.begin(), all.end(), "10.1:kel4v:1"), all.end());
    EXPECT_EQ(std::find(all.begin(), all.end(), "10.2:kel4u:1"), all.end());
    make_medium("/cdrom/x86", "--isa i386");
    install_service("/cdrom/x86", {"i386.i86pc.Tembrel_10"});
    all = listing();
    // The i386 install goes into the existing description of version 10, so a file read earlier
    // has to be read again.
    EXPECT_NE(std::find(all.begin(), all.end(), "10:i86pc:1"), all.end());
    make_medium("/cdrom/eleven", "--version 11");
    Request r;
    r.service("/cdrom/eleven", "sparc.kel4u.Tembrel_11");
    install_ok(r);
    all = listing();
    // 37 and one for i386 and one for version 11.
    EXPECT_EQ(all.size(), 39u);
    EXPECT_NE(std::find(all.begin(), all.end(), "11:kel4u:1"), all.end());

    // A description that is a link to a file elsewhere, changed there.
    must("mv " + dir + "/Tembrel_10.3 /tmp/Tembrel_10.3 && ln -s /tmp/Tembrel_10.3 " + dir +
         "/Tembrel_10.3");
    // Moving the file and putting a link in its place changes no content, so the listing must stay
    // equal.
    EXPECT_EQ(listing(), all);
    must(
        "grep -v '^PLATFORM_MEMBER=kel4v$' /tmp/Tembrel_10.3 > /tmp/d && cp /tmp/d "
        "/tmp/Tembrel_10.3");
    all = listing();
    // The change is made at the link's target while the link itself stays the same, so the family
    // must notice the state of the file behind it. One platform less than 39.
    EXPECT_EQ(all.size(), 38u);
    EXPECT_EQ(std::find(all.begin(), all.end(), "10.3:kel4v:2"), all.end());
}

TEST_F(VornFamily, AdministrationFiles) {
    // Before the first write there is no file to name.
    EXPECT_EQ(family.getset_admin_file(0), nullptr);
    char empty[] = "", nocheck[] = "nocheck";
    // Eleven settings in the fixed order of the file, from mail to basedir. An empty string leaves
    // a line with nothing after the equal sign.
    char* settings[11] = {empty,   nocheck, nocheck, nocheck, nocheck, nocheck,
                          nocheck, nocheck, nocheck, nocheck, empty};
    ASSERT_EQ(family.admin_write(0, settings), 0);
    char* path = family.getset_admin_file(0);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path).rfind("/tmp/", 0), 0u) << path;
    // The text follows the array by position, so a changed order in either would put a value on
    // the wrong line.
    EXPECT_EQ(testbed::read_file(path),
              "mail=\ninstance=nocheck\npartial=nocheck\nrunlevel=nocheck\nidepend=nocheck\n"
              "rdepend=nocheck\nspace=nocheck\nsetuid=nocheck\nconflict=nocheck\naction=nocheck\n"
              "basedir=\n");
    // Each write makes a file of its own; the caller removes them.
    std::string first = path;
    ASSERT_EQ(family.admin_write(0, settings), 0);
    EXPECT_NE(std::string(family.getset_admin_file(0)), first);
    EXPECT_TRUE(testbed::exists(first));
    // Settings that are null and an index other than 0 are both refused with -1.
    EXPECT_EQ(family.admin_write(0, nullptr), -1);
    EXPECT_EQ(family.admin_write(1, settings), -1);
    EXPECT_EQ(family.getset_admin_file(1), nullptr);
    // After the refused calls index 0 gives null again, although two writes to it had succeeded.
    EXPECT_EQ(family.getset_admin_file(0), nullptr);
}

TEST_F(VornFamily, ReleasedResultsAreGoneAndTheRootIsTheServers) {
    EXPECT_STREQ(family.get_rootdir(), "");
    // The starting count, so the checks below do not depend on records made before.
    int held = family.records_held();
    sw_error_info* error = nullptr;
    sw_service_list* list = family.list_available_services(kMedium, &error);
    ASSERT_NE(list, nullptr);
    sw_service s = service("Tembrel", "10", "sparc", "kel4u");
    sw_string_list* platforms = family.list_avail_svc_platforms(kMedium, &s, &error);
    // The call returns null, but its error is a record of its own that has to be released.
    family.list_available_services("/cdrom/missing", &error);
    ASSERT_NE(error, nullptr);
    // One record each for the list, the platforms and the error. The two successful calls hand out
    // no error record.
    EXPECT_EQ(family.records_held(), held + 3);
    family.free_service_list(list);
    family.free_platform_list(platforms);
    family.free_error_info(error);
    EXPECT_EQ(family.records_held(), held);
    // Pointers the family did not hand out are left alone.
    family.free_service_list(nullptr);
    // The address belongs to an int on the stack. To leave it alone, the release has to look the
    // pointer up among its own records before it reads or frees anything through it.
    family.free_error_info(reinterpret_cast<sw_error_info*>(&held));
    EXPECT_EQ(family.records_held(), held);
}

}  // namespace
