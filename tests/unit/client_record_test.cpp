/*
 * Pins down how a client record is set to its defaults and emptied, which paths are derived from
 * it, and which paths are taken for a client's root, swap or dump area. Most checks are tables
 * walked in a loop, with a trace that names the failing row. Tests that need real directories and
 * links run in the ScratchDir fixture, which makes a directory before the test and removes it
 * afterwards. The path functions judge by different rules, so a change to one table does not carry
 * over to the others: "/export/root" passes verify_clnt_path but is not an acceptable client root.
 */
#include <gtest/gtest.h>
#include <rkoss/client.h>
#include <rkoss/client_root.h>
#include <rkoss/message_codes.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace rkoss {
namespace {

namespace fs = std::filesystem;
using args = std::vector<std::optional<std::string>>;

// Init comes before the assignments because it clears host_name and the OS texts; called
// afterwards it would wipe them. The root, swap and dump paths stay unset, so a test that needs
// them fills them in itself.
rk_oss_client tembrel_client() {
    rk_oss_client c;
    rkossclntinit(&c);
    c.oss.os_name = "Tembrel";
    c.oss.version = "10";
    c.oss.isa = "sparc";
    c.oss.platform = "kel4u";
    c.host_name = "client1";
    return c;
}

// The record is dirtied first, so the expected values can only come from rkossclntinit and not
// from construction. The default irq is -1 and not 0, while swap_size and display_depth start at
// 0.
TEST(ClientRecord, InitSetsTheDefaults) {
    rk_oss_client c;
    c.host_name = "old";
    c.swap_size = 7;
    c.dump_mode = 2;
    c.sysid.irq = 5;
    c.sysid.timezone = "GMT";
    c.oss.os_name = "Tembrel";
    rkossclntinit(&c);
    EXPECT_EQ(c.dump_mode, RK_DUMP_TO_SWAP);
    EXPECT_EQ(c.sysid.irq, -1);
    EXPECT_EQ(c.swap_size, 0);
    EXPECT_EQ(c.sysid.display_depth, 0);
    EXPECT_FALSE(c.host_name || c.sysid.timezone || c.oss.os_name);
}

TEST(ClientRecord, FreeReleasesEveryTextAndKeepsTheNumbers) {
    rk_oss_client c = tembrel_client();
    // The list holds addresses, so emplace fills the record's own fields, each with the one-letter
    // text "x". From the arrays of sysid one element is taken, at an index above 0, so a release
    // that stopped at the first element would be noticed.
    for (std::optional<std::string>* text :
         {&c.ip_address, &c.ethernet_address, &c.root, &c.swap, &c.dump, &c.boot_file,
          &c.root_server, &c.boot_server_ip, &c.boot_server, &c.usr_path, &c.kvm_path,
          &c.share_path, &c.sysid.path, &c.sysid.timezone, &c.sysid.root_password,
          &c.sysid.name_server_ip[2], &c.sysid.search[5], &c.sysid.kdc[3]})
        text->emplace(1, 'x');
    c.swap_size = 24;
    c.sysid.irq = 3;
    c.sysid.dhcp = 1;
    rkossclntfree(&c);
    EXPECT_FALSE(c.host_name || c.ip_address || c.ethernet_address || c.root || c.swap || c.dump ||
                 c.boot_file || c.root_server || c.boot_server_ip || c.boot_server || c.usr_path ||
                 c.kvm_path || c.share_path);
    EXPECT_FALSE(c.sysid.path || c.sysid.timezone || c.sysid.root_password ||
                 c.sysid.name_server_ip[2] || c.sysid.search[5] || c.sysid.kdc[3]);
    EXPECT_FALSE(c.oss.os_name || c.oss.platform);
    // Free differs from init here: the numbers keep the values they had, 24, 3 and 1, where init
    // would put swap_size back to 0 and irq to -1.
    EXPECT_EQ(c.swap_size, 24);
    EXPECT_EQ(c.sysid.irq, 3);
    EXPECT_EQ(c.sysid.dhcp, 1);
}

TEST(ClientRecord, OsServiceIsTheFirstMember) {
    // Routines of the OS service are handed the embedded record itself.
    static_assert(offsetof(rk_oss_client, oss) == 0);
    rk_oss_client c = tembrel_client();
    // The address of the embedded service and that of the whole record must lead to the same clone
    // path, which rests on the offset asserted above.
    EXPECT_EQ(get_client_clone_path(&c.oss), get_client_clone_path(&c));
}

TEST(ClientPaths, ProductAndServiceRoots) {
    rk_oss_client c = tembrel_client();
    EXPECT_EQ(create_product_name("Tembrel", "10"), "Tembrel_10");
    EXPECT_EQ(get_client_svc_root(&c), "/export/Tembrel_10/usr_sparc.all");
    EXPECT_EQ(get_client_clone_path(&c), "/export/root/clone/Tembrel_10/kel4u");
    // The two paths depend on different fields. The service root ends in the isa
    // ("usr_sparc.all"), so it goes when isa is unset; the clone path ends in the platform
    // ("kel4u") and is lost once that is unset too.
    c.oss.isa.reset();
    EXPECT_EQ(get_client_svc_root(&c), std::nullopt);
    c.oss.platform.reset();
    EXPECT_EQ(get_client_clone_path(&c), std::nullopt);
    EXPECT_EQ(get_client_svc_root(nullptr), std::nullopt);
}

// An empty or null base falls back to "/export/root", and an empty or null platform drops the last
// component of the clone path. The copy path takes no platform, so it changes with the base alone.
TEST(ClientPaths, CloneAndCopyPathsWithTheirBase) {
    struct Case {
        const char* base;
        const char* platform;
        const char* clone;
        const char* copy;
        const char* used;
    } cases[] = {
        {"", nullptr, "/export/root/clone/Tembrel_10",
         "/export/root/.copyofTembrel_10/var/fileindexbefore", "/export/root"},
        {nullptr, "kel4u", "/export/root/clone/Tembrel_10/kel4u",
         "/export/root/.copyofTembrel_10/var/fileindexbefore", "/export/root"},
        {"/export2", "kel4u", "/export2/clone/Tembrel_10/kel4u",
         "/export2/.copyofTembrel_10/var/fileindexbefore", "/export2"},
        {"/export2", "", "/export2/clone/Tembrel_10",
         "/export2/.copyofTembrel_10/var/fileindexbefore", "/export2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clone);
        std::string clone, copy;
        // The return value is the base that was really used, so a caller that passed none learns
        // the default; the finished path comes back through the last argument.
        EXPECT_EQ(create_clonepath(c.base, c.platform, "Tembrel_10", &clone), c.used);
        EXPECT_EQ(clone, c.clone);
        EXPECT_EQ(create_copyofpath(c.base, "Tembrel_10", &copy), c.used);
        EXPECT_EQ(copy, c.copy);
    }
}

// The root has to equal the default root, a slash and the host name, character for character. A
// trailing or doubled slash names the same directory but does not count as standard, and neither
// does a longer or shorter last component such as "client10" or "client". A null on either side
// gives 0.
TEST(ClientPaths, StandardRootIsComparedExactly) {
    struct Case {
        const char* root;
        const char* host;
        int standard;
    } cases[] = {
        {"/export/root/client1", "client1", 1},  {"/export/root/client1/", "client1", 0},
        {"/export/root//client1", "client1", 0}, {"/export/root/client10", "client1", 0},
        {"/export/root/client", "client1", 0},   {"/export2/client1", "client1", 0},
        {"/export/rootclient1", "client1", 0},   {nullptr, "client1", 0},
        {"/export/root/client1", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root ? c.root : "(null)");
        EXPECT_EQ(rk_is_std_clnt_root(c.root, c.host), c.standard);
    }
    EXPECT_STREQ(rk_get_default_clnt_root(), "/export/root");
    EXPECT_STREQ(rk_get_default_clnt_swap(), "/export/swap");
    EXPECT_EQ(rk_get_clnt_root_link("client1"), "/export/root/client1");
    EXPECT_EQ(rk_get_clnt_root_link(nullptr), std::nullopt);
}

// A component counts when it is exactly "." or "..", wherever it stands in the path. Names that
// merely contain dots, such as ".hidden", "a..b" or "...", are ordinary names, so a plain search
// for ".." would be wrong here.
TEST(ClientPaths, DotComponents) {
    struct Case {
        const char* path;
        int dotted;
    } cases[] = {
        {"/export/root/../../usr", 1},
        {"/export/./root", 1},
        {"/export/root/..", 1},
        {"/..", 1},
        {"..", 1},
        {"/export/root/.hidden", 0},
        {"/export/root/a..b", 0},
        {"/export/root/...", 0},
        {"/export/root", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(rk_path_has_dot_component(c.path), c.dotted);
    }
}

// The path must be absolute, free of dot components and at least two components deep.
// "/export/root" and "/export/swap" are refused themselves but accepted as parents, whereas
// "/export/exec" and "/export/root/clone" are refused with what lies below them, as are system
// trees like "/usr" and "/etc". Comparison is by whole component, so "/usrx/client1" and
// "/export/root/cloned" pass. Repeated slashes are folded: "//export//root//" is refused just as
// "/export/root" is.
TEST(ClientPaths, AcceptableRootRule) {
    struct Case {
        const char* root;
        int acceptable;
    } cases[] = {
        {"/export/root/client1", 1},
        {"/export/root/client1///", 1},
        {"/export2/client1", 1},
        {"/export/root/qlroot", 1},
        {"/home/clients/c1", 1},
        {"/export/swap/client1", 1},
        {"", 0},
        {"relative/root", 0},
        {"/", 0},
        {"//", 0},
        {"/export", 0},
        {"/client1", 0},
        {"/export/root", 0},
        {"//export//root//", 0},
        {"/export/swap", 0},
        {"/export/dump", 0},
        {"/export/exec", 0},
        {"/tftpboot/x", 1},
        {"/export/exec/Tembrel_10_sparc.all", 0},
        {"/export/root/clone", 0},
        {"/export/root/clone/Tembrel_10/kel4u", 0},
        {"/export/root/cloned", 1},
        {"/usr/lib", 0},
        {"/etc/inet", 0},
        {"/var/tmp/root", 0},
        {"/opt/x", 0},
        {"/usrx/client1", 1},
        {"/export/root/qlroot/../../../etc", 0},
        {"/export/root/./client1", 0},
        {"/export/root/client1/..", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(rk_is_acceptable_clnt_root(c.root), c.acceptable);
    }
    EXPECT_EQ(rk_is_acceptable_clnt_root(nullptr), 0);
}

// The tree itself counts as inside, and a match has to end at a component border: "/export/rootx"
// begins with "/export/root" but is a sibling. The tree "/" already ends in a slash, and
// "/anything" must still be found below it.
TEST(ClientPaths, AtOrBelowComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* tree;
        int result;
    } cases[] = {
        {"/export/root/client1", "/export/root", 1},
        {"/export/root", "/export/root", 1},
        {"/export/rootx", "/export/root", 0},
        {"/export", "/export/root", 0},
        {"/anything", "/", 1},
        {"", "/export", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.tree);
        EXPECT_EQ(rk_path_at_or_below(c.path, c.tree), c.result);
    }
}

// A path whose parent would be "/" yields 1 and an empty parent, as does one without a leading
// slash. Extra slashes are ignored: "/export/" and "//export" still have a single component, and
// "/export//root" gives "/export" without a trailing slash.
TEST(ClientPaths, ParentDirectory) {
    struct Case {
        const char* path;
        int result;
        const char* parent;
    } cases[] = {
        {"/export/root/clone/Tembrel_10", 0, "/export/root/clone"},
        {"/export/root/clone/Tembrel_10/", 0, "/export/root/clone"},
        {"/export//root", 0, "/export"},
        {"/export", 1, ""},
        {"/export/", 1, ""},
        {"/", 1, ""},
        {"export", 1, ""},
        {"//export", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string parent;
        EXPECT_EQ(get_parent_directory(c.path, &parent), c.result);
        EXPECT_EQ(parent, c.parent);
    }
}

// Gives each test a directory of its own. Process id and test name are both part of its name, so
// tests running at the same time in separate processes do not touch each other's files.
class ScratchDir : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("rkoss_client_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a run that was cut short may have left a directory of
        // this name; its contents would upset tests that expect a path to be missing.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // fs::remove_all removes a symbolic link and does not follow it. That matters here, because
    // one of the tests leaves links to "/" and "/etc" in this directory.
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(ScratchDir, VerifyClientPathCodes) {
    fs::create_directories(dir_ / "existing");
    // The link's target does not exist, yet the table expects the existence code for it: what
    // counts is whether the name is taken, not whether it leads anywhere.
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    const std::string existing = at("existing");
    const std::string dangling = at("dangling");
    const std::string fresh = at("fresh");
    struct Case {
        std::string path;
        // Zero switches the existence check off, which is why the same existing directory is
        // accepted with 0 and refused with 11360.
        int exists_code;
        int code;  // 0: accepted
        const char* caller;
    } cases[] = {
        {"", 11360, 11362, "verify_clnt_path"},
        {"export/root", 11360, 11364, "verify_clnt_path"},
        {"/export", 0, 11366, "verify_clnt_paths"},
        {"//export", 0, 11366, "verify_clnt_paths"},
        {"/", 0, 11366, "verify_clnt_paths"},
        {"/rkoss-no-such-top-directory", 11360, 11366, "verify_clnt_paths"},
        {"/", 11360, 11360, "verify_clnt_path"},  // existence is looked at first
        {"/export/root/../../usr", 0, 11362, "verify_clnt_path"},
        {"/export/./root", 0, 11362, "verify_clnt_path"},
        {"/export/root/client1/..", 11360, 11362, "verify_clnt_path"},
        {"/export/root", 0, 0, ""},
        {fresh, 11360, 0, ""},
        {existing, 0, 0, ""},
        {existing, 11360, 11360, "verify_clnt_path"},
        {dangling, 11360, 11360, "verify_clnt_path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        rk_log log;
        // The codes go in as arguments, so one routine can serve several kinds of path. The first
        // is for an empty path or dot components, the second for a relative path, the third for
        // one directly below "/" or "/" itself, and the last for a path that already exists.
        const int result = verify_clnt_path(c.path, 11362, 11364, 11366, c.exists_code, &log);
        if (c.code == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(log.entries.empty());
            continue;
        }
        EXPECT_EQ(result, 1);
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries.front().msgcode, c.code);
        EXPECT_EQ(log.entries.front().caller, c.caller);
        EXPECT_EQ(log.entries.front().argv, args{c.path});
    }
}

TEST_F(ScratchDir, SwapAndDumpPathsUseTheirOwnCodes) {
    struct Case {
        const char* path;
        // Same order as the arguments of verify_clnt_path, with the existence code last although
        // its number is the lowest. The row "/swap" expects the third code, 11382, because it has
        // a single component.
        int codes[4];
        int expected;
    } cases[] = {
        {"/export/swap/../../etc/passwd", {11370, 11372, 11374, 11368}, 11370},
        {"/export/dump/./c1", {11378, 11380, 11382, 11376}, 11378},
        {"swap/c1", {11370, 11372, 11374, 11368}, 11372},
        {"/swap", {11378, 11380, 11382, 11376}, 11382},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        rk_log log;
        EXPECT_EQ(verify_clnt_path(c.path, c.codes[0], c.codes[1], c.codes[2], c.codes[3], &log),
                  1);
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries.front().msgcode, c.expected);
    }
}

TEST_F(ScratchDir, RootExistenceChecks) {
    fs::create_directories(dir_ / "root");
    std::ofstream(dir_ / "file") << "x";
    EXPECT_EQ(check_root(at("root")), 0);
    EXPECT_EQ(check_root(at("file")), 0);
    EXPECT_EQ(check_root(at("missing")), 1);
    // This directory has nothing in it and the answer is still 1: the function tells a directory
    // from a file or a missing path and does not look at the contents. is_empty_dir is the one
    // that does.
    EXPECT_EQ(nonempty_root_exists(at("root")), 1);
    EXPECT_EQ(nonempty_root_exists(at("file")), 0);
    EXPECT_EQ(nonempty_root_exists(at("missing")), 0);
}

// The answer has three values: 1 for empty, 0 for something inside, be it a file or a directory,
// and -1 when the path is missing, is not a directory or cannot be read. A caller that tests it as
// a boolean would take -1 for empty.
TEST_F(ScratchDir, OnlyAReadableDirectoryWithNothingInItIsEmpty) {
    fs::create_directories(dir_ / "empty");
    fs::create_directories(dir_ / "full");
    std::ofstream(dir_ / "full" / "file") << "x";
    fs::create_directories(dir_ / "subdir" / "inner");
    fs::create_directories(dir_ / "closed");
    EXPECT_EQ(is_empty_dir(at("empty")), 1);
    EXPECT_EQ(is_empty_dir(at("full")), 0);
    EXPECT_EQ(is_empty_dir(at("subdir")), 0);
    EXPECT_EQ(is_empty_dir(at("missing")), -1);
    EXPECT_EQ(is_empty_dir(at("full/file")), -1);
    // Root reads every directory; without read permission it still counts, so the answer for
    // an unreadable one is checked only where permissions hold.
    fs::permissions(dir_ / "closed", fs::perms::none);
    if (::geteuid() != 0) {
        EXPECT_EQ(is_empty_dir(at("closed")), -1);
    }
    // Without its permissions back, the directory could not be read by an ordinary user, and the
    // removal in TearDown would fail on it.
    fs::permissions(dir_ / "closed", fs::perms::owner_all);
}

// Where a server path leads: links followed component by component, ".." after resolution, a
// missing rest kept as written.
TEST_F(ScratchDir, ServerPathsResolveWhereTheyLead) {
    fs::create_directories(at("real/sub"));
    fs::create_symlink(at("real"), at("abs"));
    fs::create_symlink("real/sub", at("rel"));
    // The target is relative to the directory holding the link, real/sub, so it leads back up to
    // real. "rel/up/sub" therefore goes to real/sub, then real, then real/sub again.
    fs::create_symlink("../../real", at("real/sub/up"));
    fs::create_symlink(at("loop"), at("loop"));
    std::ofstream(at("file")) << "x";
    // The temporary directory may itself lie behind a link. The function returns resolved paths,
    // so the expected ones have to start from the resolved directory as well.
    const std::string real = fs::canonical(dir_).string();
    struct Case {
        std::string path;
        int result;
        std::string resolved;
    } cases[] = {
        {at("abs/sub"), 0, real + "/real/sub"},
        {at("rel"), 0, real + "/real/sub"},
        {at("rel/up/sub/missing/more"), 0, real + "/real/sub/missing/more"},
        {at("abs/../rel"), 0, real + "/real/sub"},
        {at("missing/../abs"), 0, real + "/abs"},
        {at("loop/x"), ELOOP, ""},
        {at("file/x"), ENOTDIR, ""},
        {"relative", EINVAL, ""},
        {"", EINVAL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // On failure the function returns an errno value and must leave the output alone, which
        // this text makes visible. In the "missing/../abs" row the ".." still takes "missing"
        // away, but after a missing component the link "abs" is no longer followed.
        std::string out = "untouched";
        EXPECT_EQ(rk_resolve_server_path(c.path, &out), c.result);
        EXPECT_EQ(out, c.result == 0 ? c.resolved : "untouched");
    }
}

// The rule for a client area judges the path where it leads: a link as the area, a link on the
// way into the server's trees or out of the area's directory, is refused; a link that stays in
// it is followed.
TEST_F(ScratchDir, AreaRuleJudgesWhereThePathLeads) {
    fs::create_directories(at("real"));
    fs::create_symlink("/", at("asroot"));
    fs::create_symlink("/etc", at("mid"));
    fs::create_symlink("/usr/share", at("usrshare"));
    // The target is missing and lies in no system tree, so "away/client1" is refused purely
    // because it leaves the area's directory. "mid/nothing-yet" likewise shows that a path need
    // not exist to be refused.
    fs::create_symlink("/nonexistent-rkoss-tree", at("away"));
    fs::create_symlink(at("real"), at("inside"));
    fs::create_symlink("real", at("relative"));
    struct Case {
        std::string path;
        int acceptable;
    } cases[] = {
        {at("plain"), 1},           {at("inside"), 1},   {at("relative/client1"), 1},
        {at("asroot"), 0},          {at("asroot/"), 0},  {at("mid/default"), 0},
        {at("mid/nothing-yet"), 0}, {at("usrshare"), 0}, {at("away/client1"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(rk_is_acceptable_clnt_root(c.path), c.acceptable);
        // Both functions have to agree on these rows; a rule changed in one of them and not in the
        // other fails here.
        EXPECT_EQ(rk_is_acceptable_clnt_area(c.path), c.acceptable);
    }
}

}  // namespace
}  // namespace rkoss
