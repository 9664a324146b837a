// The simulated server's pkgadd, pkgrm and pkginfo: package directories
// installed into roots under the administration file's rules, recorded in the
// package database that installf shares, and removed again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/vorn_test_support.h"
#include "testbed/fixture.h"

using namespace vorn_test;

namespace {

// Runs the simulated pkgadd, pkgrm and pkginfo against one alternate root and checks their
// statuses, messages, installed files and package database. SetUp builds the default medium, whose
// shared sparc packages serve as the spool, and creates the root. A test first writes its policy
// with admin(), because pkgadd is always pointed at that file, and then calls the command
// wrappers. Where a command must refuse, the test takes a state() beforehand and expects changes()
// to be empty afterwards.
constexpr const char* kRoot = "/export/root/pkgtest";
// Exists once SetUp has built the medium; it holds five packages, so tests name the ones they want
// or copy one out.
constexpr const char* kSpool = "/cdrom/tembrel10/Tembrel_10/Packages/sparc.all";

class Packaging : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        make_medium("/cdrom/tembrel10");
        testbed::make_dir(kRoot);
    }

    // Takes the complete text of the file, so a test that alters one setting passes the others
    // again.
    static void admin(const std::string& settings) { testbed::write_file("/tmp/admin", settings); }

    static testbed::Result pkgadd(const std::string& args) {
        // With -n pkgadd may not ask questions, so a policy that needs an answer ends in a status
        // instead of waiting for input.
        return testbed::sh(std::string("/usr/sbin/pkgadd -S -n -R ") + kRoot + " -a /tmp/admin " +
                           args);
    }
    static testbed::Result pkgrm(const std::string& args) {
        return testbed::sh(std::string("/usr/sbin/pkgrm -n -R ") + kRoot + " " + args);
    }
    // Gives the bare exit status, 0 when the instance is installed and 1 when it is not.
    static int pkginfo_q(const std::string& instance) {
        return testbed::sh(std::string("/usr/bin/pkginfo -q -R ") + kRoot + " " + instance).status;
    }
    static std::string contents() {
        return testbed::read_file(std::string(kRoot) + "/var/sadm/install/contents");
    }
    static testbed::Tree state() { return testbed::tree_snapshot({kRoot}); }
    // What changed in the root since before, leaving out the package tools' own log.
    static std::vector<std::string> changes(const testbed::Tree& before) {
        // The logs are left out because they record the runs themselves, not what is installed.
        return testbed::tree_diff(before, state(), {std::string(kRoot) + "/var/sadm/install/logs"});
    }
    static bool has_line(const std::string& text, const std::string& line) {
        // The newline put in front lets the first line match as well. The whole line must agree,
        // owners included: a search for an entry ending in KELWcsu fails while the entry still
        // reads KELWcsu KELWutil.
        return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
    }

    // A package of one file with the given content, in its own spool.
    static std::string package_with(const std::string& pkg, const std::string& path,
                                    const std::string& content) {
        // The package directory sits one level below the spool, and the spool is what is returned,
        // so callers pass it to -d and ask for all.
        std::string dir = "/tmp/spool-" + pkg + "/" + pkg;
        testbed::write_file(dir + "/pkginfo",
                            "PKG=" + pkg +
                                "\nNAME=Test package\nARCH=sparc.all\nVERSION=1.0\n"
                                "CATEGORY=application\nBASEDIR=/opt\n");
        // Files under reloc are placed relative to the base directory: with basedir=default,
        // etc/shared.conf ends up as /opt/etc/shared.conf in the root.
        testbed::write_file(dir + "/reloc/" + path, content);
        return "/tmp/spool-" + pkg;
    }
};

TEST_F(Packaging, PkgaddInstallsUnderTheAdministrationFilesBaseDirectory) {
    // A base directory named here wins over the package's own, so usr/bin/tar lands in
    // /opt/kel/usr/bin/tar.
    admin("mail=\ninstance=unique\nspace=quit\nconflict=nocheck\nbasedir=/opt/kel\n");
    testbed::Result r = pkgadd(std::string("-d ") + kSpool + " KELWutil");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Installation of <KELWutil> was successful."), std::string::npos)
        << r.output;
    EXPECT_TRUE(testbed::exists(std::string(kRoot) + "/opt/kel/usr/bin/tar"));
    std::string c = contents();
    EXPECT_TRUE(has_line(c, "/opt/kel/usr/bin d none 0755 root sys KELWutil")) << c;
    // The search stops after the size, 34 bytes; the checksum and modification time that follow in
    // a file entry are not compared.
    EXPECT_NE(c.find("/opt/kel/usr/bin/tar f none 0555 root sys 34 "), std::string::npos) << c;
    std::string info = testbed::read_file(std::string(kRoot) + "/var/sadm/pkg/KELWutil/pkginfo");
    // The installed copy of pkginfo records the base directory really used and the instance name.
    EXPECT_NE(info.find("\nBASEDIR=/opt/kel\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\nPKGINST=KELWutil\n"), std::string::npos) << info;
    std::string log = testbed::read_file(std::string(kRoot) + "/var/sadm/install/logs/pkgadd.log");
    EXPECT_NE(log.find(" KELWutil from " + std::string(kSpool) + "/KELWutil: installed\n"),
              std::string::npos)
        << log;

    // Without a base directory setting the package's own is used, and a
    // device that is a package directory itself is that one package.
    admin("mail=\ninstance=unique\nbasedir=default\n");
    r = pkgadd(std::string("-d ") + kSpool + "/KELWcsu");
    ASSERT_EQ(r.status, 0) << r.output;
    // The package's own base directory is the root itself, so there is no /opt/kel in front of
    // this path.
    EXPECT_TRUE(testbed::exists(std::string(kRoot) + "/usr/share/lib/zoneinfo/UTC"));
}

TEST_F(Packaging, TheInstancePolicyOfTheAdministrationFile) {
    admin("instance=unique\nbasedir=/opt\n");
    // Puts a first instance in place so that each policy below meets an installed package.
    ASSERT_EQ(pkgadd(std::string("-d ") + kSpool + " KELWutil").status, 0);
    // The cases share one root and run in this order. The one for unique comes last because it
    // leaves a second instance, KELWutil.2, which would show in the listings of the others.
    struct Case {
        const char* instance;
        int status;
        const char* installed;  // the instances afterwards
    } cases[] = {
        {"quit", 4, "KELWutil\n"},
        {"ask", 5, "KELWutil\n"},
        {"overwrite", 0, "KELWutil\n"},
        {"unique", 0, "KELWutil\nKELWutil.2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance);
        admin(std::string("instance=") + c.instance + "\nbasedir=/opt\n");
        testbed::Result r = pkgadd(std::string("-d ") + kSpool + " KELWutil");
        // quit refuses with 4; ask ends with 5 because -n forbids the question it would need.
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_EQ(must(std::string("ls ") + kRoot + "/var/sadm/pkg"), c.installed);
    }
    EXPECT_EQ(pkginfo_q("KELWutil.2"), 0);
    // The .* pattern covers the plain KELWutil as well as its numbered instances, as the listing
    // below shows.
    EXPECT_EQ(pkginfo_q("KELWutil.*"), 0);
    EXPECT_EQ(must(std::string("/usr/bin/pkginfo -R ") + kRoot + " 'KELWutil.*'"),
              "system      KELWutil       Utilities\nsystem      KELWutil.2     Utilities\n");
}

TEST_F(Packaging, PkgrmKeepsWhatOtherPackagesShare) {
    admin("instance=unique\nbasedir=default\n");
    // Both packages install into /usr/bin, which makes that directory shared.
    ASSERT_EQ(pkgadd(std::string("-d ") + kSpool + " KELWcsu KELWutil").status, 0);
    testbed::Result r = pkgrm("KELWutil");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Removal of <KELWutil> was successful."), std::string::npos)
        << r.output;
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/usr/bin/tar"));
    EXPECT_TRUE(testbed::exists(std::string(kRoot) + "/usr/bin/ls"));
    std::string c = contents();
    EXPECT_EQ(c.find("KELWutil"), std::string::npos) << c;
    // The shared directory keeps its entry, with the removed package taken out of its owners.
    EXPECT_TRUE(has_line(c, "/usr/bin d none 0755 root sys KELWcsu")) << c;
    EXPECT_EQ(pkginfo_q("KELWutil"), 1);
    EXPECT_EQ(pkginfo_q("KELWcsu"), 0);

    // A second removal finds nothing and fails with 1 rather than passing quietly.
    r = pkgrm("KELWutil");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("no package associated with <KELWutil>"), std::string::npos)
        << r.output;

    // Without -n the removal waits for a yes.
    r = testbed::sh(std::string("echo n | /usr/sbin/pkgrm -R ") + kRoot + " KELWcsu");
    // Answering no ends with status 3 and leaves the package's files in place.
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_TRUE(testbed::exists(std::string(kRoot) + "/usr/bin/ls"));
    r = testbed::sh(std::string("echo y | /usr/sbin/pkgrm -R ") + kRoot + " KELWcsu");
    EXPECT_EQ(r.status, 0) << r.output;
    // The last package of a directory takes it along.
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/usr/bin"));
    // With the last package gone, the database file has no entries left.
    EXPECT_EQ(contents(), "");
}

TEST_F(Packaging, InstallfAndPkgrmShareTheDatabase) {
    admin("instance=unique\nbasedir=/\n");
    // A device that does not exist is an error, even when all packages are asked for.
    ASSERT_EQ(pkgadd("-d /export/none all").status, 1);
    // Copies KELWcsr to a spool of its own, so that all means this one package and not the five on
    // the medium.
    must(std::string("mkdir -p /tmp/csr && cp -rp ") + kSpool + "/KELWcsr /tmp/csr/");
    ASSERT_EQ(pkgadd("-d /tmp/csr all").status, 0);
    // What the clone-area build records with installf.
    must(std::string("/usr/sbin/installf -R ") + kRoot + " KELWcsr /usr d 0775 root sys");
    must(std::string("/usr/sbin/installf -R ") + kRoot + " KELWcsr /var/extra d 0755 root sys");
    std::string c = contents();
    EXPECT_TRUE(has_line(c, "/usr d none 0775 root sys KELWcsr")) << c;
    EXPECT_TRUE(has_line(c, "/var/extra d none 0755 root sys KELWcsr")) << c;
    // A symbolic link is recorded as path=target and, unlike files and directories, has no mode,
    // owner or group.
    EXPECT_TRUE(has_line(c, "/etc/hosts=./inet/hosts s none KELWcsr")) << c;
    ASSERT_EQ(pkgrm("KELWcsr").status, 0);
    // An entry that installf added under the package's name goes with it, just like the package's
    // own files.
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/var/extra"));
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/etc"));
    EXPECT_FALSE(testbed::exists(std::string(kRoot) + "/var/sadm/pkg/KELWcsr"));
}

TEST_F(Packaging, SpaceAndConflictingFiles) {
    // Leaves too little space for the large KELWcsu installed below.
    testbed::fill_filesystem(kRoot, 8 * 1024);
    // Taken after the file system is filled, so the filling does not count as a change.
    auto before = state();
    admin("instance=unique\nspace=quit\nbasedir=default\n");
    must("/usr/lib/testbed/vorn/make-media --quiet --size large /cdrom/big");
    testbed::Result r = pkgadd("-d /cdrom/big/Tembrel_10/Packages/sparc.all KELWcsu");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("not enough space in " + std::string(kRoot)), std::string::npos)
        << r.output;
    // The space check comes before anything is written, so the refused package leaves nothing
    // behind.
    EXPECT_EQ(changes(before), std::vector<std::string>{});
    testbed::release_filesystem(kRoot);
    // The conflict cases need an ordinary root again, without the space limit.
    testbed::make_dir(kRoot);

    // All three packages deliver the same path; KELWtwo differs in content, while KELWsame has the
    // same bytes as KELWone.
    std::string one = package_with("KELWone", "etc/shared.conf", "one\n");
    std::string two = package_with("KELWtwo", "etc/shared.conf", "two\n");
    std::string same = package_with("KELWsame", "etc/shared.conf", "one\n");
    admin("instance=unique\nconflict=quit\nbasedir=default\n");
    ASSERT_EQ(pkgadd("-d " + one + " all").status, 0);
    // Taken again because KELWone is now part of the state that a refused package must leave
    // alone.
    before = state();
    r = pkgadd("-d " + two + " all");
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_EQ(changes(before), std::vector<std::string>{});
    // The same content is no conflict.
    ASSERT_EQ(pkgadd("-d " + same + " all").status, 0);
    // With nocheck the differing file is no obstacle, and the later package's content replaces the
    // earlier one.
    admin("instance=unique\nconflict=nocheck\nbasedir=default\n");
    r = pkgadd("-d " + two + " all");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(testbed::read_file(std::string(kRoot) + "/opt/etc/shared.conf"), "two\n");
    std::string c = contents();
    // The single entry for the path lists all three owners; the package that overwrote the file
    // joins the others and does not replace them.
    EXPECT_NE(c.find(" KELWone KELWsame KELWtwo\n"), std::string::npos) << c;
}

TEST_F(Packaging, PkginfoListsInstalledAndSpooledPackages) {
    admin("instance=unique\nbasedir=default\n");
    ASSERT_EQ(pkgadd(std::string("-d ") + kSpool + " KELWcsu KELWutil").status, 0);
    EXPECT_EQ(must(std::string("/usr/bin/pkginfo -R ") + kRoot),
              "system      KELWcsu        Core software for /usr\n"
              "system      KELWutil       Utilities\n");
    std::string l = must(std::string("/usr/bin/pkginfo -l -R ") + kRoot + " KELWutil");
    EXPECT_NE(l.find("   PKGINST:  KELWutil\n"), std::string::npos) << l;
    // basedir=default resolves to the package's own base directory, and the resolved path is what
    // is reported.
    EXPECT_NE(l.find("   BASEDIR:  /\n"), std::string::npos) << l;
    // bin, the three programs.
    EXPECT_NE(l.find("     FILES:  5 installed pathnames\n"), std::string::npos) << l;
    // One missing name is enough for status 1, although KELWcsu is installed.
    EXPECT_EQ(
        testbed::sh(std::string("/usr/bin/pkginfo -q -R ") + kRoot + " KELWcsu KELWnone").status,
        1);
    testbed::Result missing =
        testbed::sh(std::string("/usr/bin/pkginfo -R ") + kRoot + " KELWnone");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("information for \"KELWnone\" was not found"), std::string::npos);
    // The echo makes the command line succeed, so must does not throw, and prints pkginfo's own
    // status. The output is nothing but that 1, so no package was listed for the category.
    EXPECT_EQ(must(std::string("/usr/bin/pkginfo -c application -d ") + kSpool + " ; echo $?"),
              "1\n");
    // The second column is the package name. With -d the spool is listed, so packages that were
    // not installed in this root appear too.
    EXPECT_EQ(must(std::string("/usr/bin/pkginfo -d ") + kSpool + " | awk '{print $2}'"),
              "KELWcsr\nKELWcsu\nKELWlde\nKELWlfr\nKELWutil\n");
    // An empty root has nothing installed.
    EXPECT_EQ(testbed::sh("/usr/bin/pkginfo -q -R /export/root").status, 1);
}

}  // namespace
