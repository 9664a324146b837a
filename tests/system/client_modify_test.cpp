// Client modify on a simulated server: the time zone of an existing client.
#include <gtest/gtest.h>
#include <rkoss/client_modify.h>
#include <rkoss/message_codes.h>
#include <sys/stat.h>
#include <testbed/testbed.h>

#include <optional>
#include <string>
#include <vector>

namespace rkoss {
namespace {

using args = std::vector<std::optional<std::string>>;

// The service tree that the default mount table names for the client's /usr. Zones are looked up
// below its usr/share/lib/zoneinfo, so a zone written there is one the client may have.
constexpr const char* kService = "/export/exec/Tembrel_10_sparc.all";
constexpr const char* kRoot = "/export/root/client1";
constexpr const char* kInit = "/export/root/client1/etc/default/init";
constexpr const char* kVfstab = "/export/root/client1/etc/vfstab";
// The starting text has a TZ line between others, and a TZONE line that shares its first two
// letters. A change that matched on "TZ" alone, without the equals sign, would lose TZONE=keep-me.
constexpr const char* kInitText =
    "#\n"
    "# init defaults\n"
    "TZ=GMT\n"
    "CMASK=022\n"
    "TZONE=keep-me\n"
    "LC_COLLATE=en_US\n";

// A comparable copy of one log entry, so that a test can state the whole expected log as a list.
// Arguments are optional strings: a missing argument does not equal an empty one.
struct Logged {
    int code;
    std::string caller;
    args arguments;
    bool operator==(const Logged&) const = default;
};

// Sets up one client, client1, with a root, a mount table, an init file and two known zones. Tests
// vary one part, call rkossdcmodify, then look at the return value, the log, the init file and the
// journal.
class ClientModify : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes before the writes because the paths below are absolute. A fatal failure here ends
        // SetUp before anything is written to the machine it runs on.
        ASSERT_TRUE(testbed::inside()) << "runs inside the simulated server";
        // Writing this file also makes the directory US, which RefusedZones later gives as a zone
        // name.
        testbed::write_file(std::string(kService) + "/usr/share/lib/zoneinfo/US/Pacific", "TZif");
        testbed::write_file(std::string(kService) + "/usr/share/lib/zoneinfo/GMT", "TZif");
        vfstab("osserver:/export/exec/Tembrel_10_sparc.all/usr - /usr nfs - yes ro\n");
        testbed::write_file(kInit, kInitText);
        rk_mgmt_context_init(&context_);
        rk_mgmt_context_sethost(&context_, "osserver");
        rkossclntinit(&client_);
        // Only the host name is set. The root stays unset, so a test that does not fill it in
        // makes the modify derive /export/root/client1 from this name.
        client_.host_name = "client1";
        // Done last, so that commands run during the setup do not count in the journal checks.
        testbed::clear_journal();
    }
    void TearDown() override {
        rkossclntfree(&client_);
        rk_mgmt_context_free(&context_);
    }

    // Rewrites the whole table, with the given rows between the root row and the swap row. Each
    // row must bring its own newline, or the swap row would run into it; an empty string gives a
    // table without a /usr row.
    void vfstab(const std::string& rows) {
        testbed::write_file(kVfstab,
                            "#device\tdevice\tmount\tFS\tfsck\tmount\tmount\n"
                            "#to mount\tto fsck\tpoint\ttype\tpass\tat boot\toptions\n"
                            "osserver:/export/root/client1 - / nfs - no rw\n" +
                                rows + "swap - /tmp tmpfs - yes -\n");
    }

    // Keeps the order of the entries, so comparing with a list also checks their sequence and that
    // there are no extra ones.
    std::vector<Logged> logged() const {
        std::vector<Logged> out;
        for (const rk_log_entry& e : context_.log.entries)
            out.push_back({e.msgcode, e.caller, e.argv});
        return out;
    }

    // A refused request changes nothing and runs nothing.
    void expect_untouched() {
        // Compares with the text from SetUp, so this check fits only while no earlier call in the
        // same test has changed the zone.
        EXPECT_EQ(testbed::read_file(kInit), kInitText);
        // The journal is not cleared between the rounds of a loop, so this covers the earlier
        // rounds as well.
        EXPECT_TRUE(testbed::journal_lines().empty());
    }

    rk_mgmt_context context_;
    rk_oss_client client_;
};

TEST_F(ClientModify, WithoutTimeZoneNothingChanges) {
    // The cast gives the null the same type as the string literals; without it the element type of
    // the braced list could not be deduced.
    for (const char* root : {static_cast<const char*>(nullptr), "/no/such/root", "relative"}) {
        SCOPED_TRACE(root ? root : "(no root)");
        client_.root = root ? std::optional<std::string>(root) : std::nullopt;
        // A swap path is set too, to show that it alone does not start a change.
        client_.swap = "/export/swap/client1";
        EXPECT_EQ(rkossdcmodify(&client_, &context_), 0);
        // With no zone given, the root is neither checked nor filled in: a relative one passes,
        // and a missing one stays missing.
        EXPECT_EQ(client_.root, root ? std::optional<std::string>(root) : std::nullopt);
        EXPECT_TRUE(context_.log.entries.empty());
        expect_untouched();
    }
}

TEST_F(ClientModify, RootsOfTheServerItselfAreRefused) {
    // Gives the server's own root an init file and a mount table with a usable /usr row. With "/"
    // as the root everything the change needs would be found, so the refusal has to come from the
    // path itself.
    testbed::write_file("/etc/default/init", "TZ=GMT\n");
    testbed::write_file("/etc/vfstab",
                        "osserver:/export/exec/Tembrel_10_sparc.all/usr - /usr nfs - yes ro\n");
    const testbed::Tree before = testbed::tree_snapshot({"/etc", "/export", "/tftpboot"});
    // "//" and "/etc/.." are other spellings of "/", while /export/root is the directory that
    // holds the client roots.
    for (const char* root : {"/", "//", "/export/root", "/etc/..", "/usr/lib"}) {
        SCOPED_TRACE(root);
        // A fresh context for each round, so that the first log entry looked at below belongs to
        // this root.
        rk_mgmt_context_free(&context_);
        rk_mgmt_context_init(&context_);
        client_.root = root;
        client_.sysid.timezone = "US/Pacific";
        EXPECT_EQ(rkossdcmodify(&client_, &context_), 1);
        ASSERT_FALSE(context_.log.entries.empty());
        EXPECT_EQ(context_.log.entries.front().msgcode, RK_MSG_ROOT_PATH_INVALID);
    }
    // An empty difference means that no path in the three trees was added, removed or changed.
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/etc", "/export", "/tftpboot"})),
              std::vector<std::string>{});
    EXPECT_TRUE(testbed::journal_lines().empty());
}

TEST_F(ClientModify, ClientWithoutRootGetsItsStandardRootAndTheZone) {
    client_.sysid.timezone = "US/Pacific";
    EXPECT_EQ(rkossdcmodify(&client_, &context_), 0);
    // The derived root is handed back in the client structure.
    EXPECT_EQ(client_.root, kRoot);
    EXPECT_TRUE(context_.log.entries.empty());
    // The old TZ line is dropped from its place and the new one is added at the end, with two
    // spaces after the zone. The other lines keep their order.
    EXPECT_EQ(testbed::read_file(kInit),
              "#\n"
              "# init defaults\n"
              "CMASK=022\n"
              "TZONE=keep-me\n"
              "LC_COLLATE=en_US\n"
              "TZ=US/Pacific  \n");
}

// A client whose root lies elsewhere is found through its root link; the root it leads to is
// the one changed and handed back. A standard root that is a link to the server's root is not.
TEST_F(ClientModify, ClientWithoutRootIsFoundThroughItsRootLink) {
    // The whole root moves, mount table included, so the service can still be found after the link
    // has been followed.
    ASSERT_EQ(testbed::sh("mkdir -p /export2 && mv /export/root/client1 /export2/client1").status,
              0);
    testbed::make_symlink("/export2/client1", kRoot);
    client_.sysid.timezone = "US/Pacific";
    EXPECT_EQ(rkossdcmodify(&client_, &context_), 0);
    // The path handed back is the link's target, not the standard path under which the client was
    // found.
    EXPECT_EQ(client_.root, "/export2/client1");
    EXPECT_NE(testbed::read_file("/export2/client1/etc/default/init").find("TZ=US/Pacific"),
              std::string::npos);

    testbed::remove_path(kRoot);
    testbed::make_symlink("/", kRoot);
    // The server may have no such file. An empty string then stands for it, and a file that the
    // modify made with text in it would show up in the comparison below.
    const std::string server_init = testbed::exists("/etc/default/init")
                                        ? testbed::read_file("/etc/default/init")
                                        : std::string();
    // The first modify stored the root it found in the client. Starting over removes it, so the
    // second call has to go by the host name and meet the new link.
    rkossclntfree(&client_);
    rkossclntinit(&client_);
    client_.host_name = "client1";
    client_.sysid.timezone = "US/Pacific";
    rk_log_delete(&context_.log);
    rk_log_init(&context_.log);
    // Drops what the first, successful change ran, so that the check at the end speaks of the
    // refused one alone.
    testbed::clear_journal();
    EXPECT_EQ(rkossdcmodify(&client_, &context_), 1);
    // The logged path is "/", which shows that the link was followed before the root was judged.
    EXPECT_EQ(logged(),
              (std::vector<Logged>{{RK_MSG_ROOT_PATH_INVALID, "verify_dc_modify_paths", {"/"}}}));
    EXPECT_EQ(testbed::exists("/etc/default/init") ? testbed::read_file("/etc/default/init")
                                                   : std::string(),
              server_init);
    EXPECT_TRUE(testbed::journal_lines().empty());
}

TEST_F(ClientModify, GivenRootKeepsTheCallersText) {
    // The two slashes at the end still lead to the same root, so the change is made, but the
    // caller's spelling is not tidied up.
    client_.root = "/export/root/client1//";
    client_.sysid.timezone = "GMT";
    EXPECT_EQ(rkossdcmodify(&client_, &context_), 0);
    EXPECT_EQ(client_.root, "/export/root/client1//");
    EXPECT_NE(testbed::read_file(kInit).find("TZ=GMT  \n"), std::string::npos);
}

TEST_F(ClientModify, ZoneIsCheckedInTheServiceTheClientMounts) {
    // A zone that the server's own tree has but the client's service lacks is refused.
    testbed::write_file("/export/exec/Other_1_sparc.all/usr/share/lib/zoneinfo/Asia/Tokyo", "TZif");
    // This zone exists below Other_1 only, while the client's mount table still names the Tembrel
    // service.
    client_.sysid.timezone = "Asia/Tokyo";
    EXPECT_EQ(rkossdcmodify(&client_, &context_), 1);
    EXPECT_EQ(logged(),
              (std::vector<Logged>{{RK_MSG_INVALID_TIMEZONE, "rk_valid", {"Asia/Tokyo"}}}));
    expect_untouched();

    // Client and zone stay the same and only the /usr row changes. The zone is accepted now, so
    // the service must have been taken from the mount table.
    vfstab("osserver:/export/exec/Other_1_sparc.all/usr - /usr nfs - yes ro\n");
    rk_mgmt_context_free(&context_);
    rk_mgmt_context_init(&context_);
    EXPECT_EQ(rkossdcmodify(&client_, &context_), 0);
    EXPECT_NE(testbed::read_file(kInit).find("TZ=Asia/Tokyo  \n"), std::string::npos);
}

TEST_F(ClientModify, RefusedZones) {
    testbed::write_file("/export/exec/Tembrel_10_sparc.all/etc/passwd", "root:x:0:0\n");
    // In turn: a directory of zones, a name missing from that directory, a path that climbs out of
    // the zone tree, and a real zone with a shell command behind it.
    for (const char* zone : {"US", "US/Atlantis", "../../../etc/passwd", "GMT;reboot"}) {
        SCOPED_TRACE(zone);
        rk_mgmt_context_free(&context_);
        rk_mgmt_context_init(&context_);
        client_.sysid.timezone = zone;
        EXPECT_EQ(rkossdcmodify(&client_, &context_), 1);
        EXPECT_EQ(logged(), (std::vector<Logged>{{RK_MSG_INVALID_TIMEZONE, "rk_valid", {zone}}}));
        expect_untouched();
    }
}

// The zone is a valid one in each case, so the failure can come only from the root or the host
// name. The log must hold exactly one entry.
TEST_F(ClientModify, RootProblems) {
    // Makes client2/../client1 lead to a root that exists, so that case is refused for its form
    // and not because something is missing.
    testbed::make_dir("/export/root/client2");
    struct Case {
        // No value means that the root is to be derived from the host; an empty string is a given
        // root and is refused as such.
        std::optional<std::string> root;
        const char* host;
        Logged expected;
    } cases[] = {
        {"/export/root/gone",
         "client1",
         {RK_MSG_MODIFY_PATH_INACCESSIBLE,
          "verify_dc_modify_paths",
          {"client1", "/export/root/gone"}}},
        {std::nullopt,
         "client9",
         {RK_MSG_MODIFY_PATH_INACCESSIBLE,
          "verify_dc_modify_paths",
          {"client9", "/export/root/client9"}}},
        {"export/root/client1",
         "client1",
         {RK_MSG_ROOT_PATH_RELATIVE, "verify_dc_modify_paths", {"export/root/client1"}}},
        {"", "client1", {RK_MSG_ROOT_PATH_INVALID, "verify_dc_modify_paths", {""}}},
        {std::nullopt, nullptr, {RK_MSG_ROOT_PATH_INVALID, "verify_dc_modify_paths", {""}}},
        {"/export/root/client2/../client1",
         "client1",
         {RK_MSG_ROOT_PATH_INVALID, "verify_dc_modify_paths", {"/export/root/client2/../client1"}}},
        {"/export/root/client1;reboot",
         "client1",
         {RK_MSG_VALUE_REFUSED, "verify_dc_modify_paths", {"/export/root/client1;reboot", "root"}}},
        {"/export/root/client1 x",
         "client1",
         {RK_MSG_VALUE_REFUSED, "verify_dc_modify_paths", {"/export/root/client1 x", "root"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root.value_or("(no root)"));
        rk_mgmt_context_free(&context_);
        rk_mgmt_context_init(&context_);
        client_.root = c.root;
        client_.host_name = c.host ? std::optional<std::string>(c.host) : std::nullopt;
        client_.sysid.timezone = "GMT";
        EXPECT_EQ(rkossdcmodify(&client_, &context_), 1);
        EXPECT_EQ(logged(), std::vector<Logged>{c.expected});
        // A refused call does not hand back a derived path: for client9 the root is still unset,
        // although /export/root/client9 appears in the log.
        EXPECT_EQ(client_.root, c.root);
        expect_untouched();
    }
}

TEST_F(ClientModify, MountTableProblems) {
    struct Case {
        const char* what;
        std::optional<std::string> rows;  // null: no mount table at all
        int code;
    } cases[] = {
        {"no /usr line", "", RK_MSG_VFSTAB_NO_USR},
        {"/usr only in a comment",
         "#osserver:/export/exec/Tembrel_10_sparc.all/usr - /usr nfs - yes ro\n",
         RK_MSG_VFSTAB_NO_USR},
        {"a local /usr", "/dev/dsk/c0t0d0s6 /dev/rdsk/c0t0d0s6 /usr ufs 1 no -\n",
         RK_MSG_VFSTAB_NO_USR},
        {"no mount table", std::nullopt, RK_MSG_VFSTAB_UNREADABLE},
    };
    // Each round writes or removes the table itself, so no case depends on the one before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rk_mgmt_context_free(&context_);
        rk_mgmt_context_init(&context_);
        if (c.rows)
            vfstab(*c.rows);
        else
            testbed::remove_path(kVfstab);
        client_.sysid.timezone = "GMT";
        EXPECT_EQ(rkossdcmodify(&client_, &context_), 1);
        // Both kinds of failure name the mount table, and they differ only in their code.
        EXPECT_EQ(logged(), (std::vector<Logged>{{c.code, "rkossdcmodify", {kVfstab}}}));
        expect_untouched();
    }
}

// Covers the three results of the lookup: 0 with the path, 1 when the table has no usable /usr
// row, and -1 when there is no table to read.
TEST_F(ClientModify, MountTableLookup) {
    std::optional<std::string> usr;
    EXPECT_EQ(get_vfstab_usr(kRoot, &usr), 0);
    EXPECT_EQ(usr, "/export/exec/Tembrel_10_sparc.all/usr");
    // The first /usr row counts; the text after the first colon is the path.
    vfstab(
        "\n"
        "osserver:/a:b/usr\t-\t/usr\tnfs\t-\tyes\tro\n"
        "osserver:/export/exec/Tembrel_10_sparc.all/usr - /usr nfs - yes ro\n");
    EXPECT_EQ(get_vfstab_usr(kRoot, &usr), 0);
    // From "osserver:/a:b/usr" only "osserver:" is cut off, and the second colon stays in the
    // path. The empty line before the row and the tabs between the fields do no harm.
    EXPECT_EQ(usr, "/a:b/usr");
    // The row is for /usr, but its device field names no server path, so it counts as not found.
    vfstab("- - /usr nfs - yes ro\n");
    EXPECT_EQ(get_vfstab_usr(kRoot, &usr), 1);
    EXPECT_EQ(get_vfstab_usr("/export/root/none", &usr), -1);
}

TEST_F(ClientModify, ZoneChangeThatFailsFailsTheModify) {
    // The new text reaches its place through mv, so making mv fail stops the change at its last
    // step, when the old file must still be whole.
    testbed::add_fault({.program = "mv", .args = "", .status = 1, .output = {"mv: cannot move"}});
    client_.sysid.timezone = "US/Pacific";
    EXPECT_EQ(rkossdcmodify(&client_, &context_), 1);
    EXPECT_EQ(logged(),
              (std::vector<Logged>{{RK_MSG_TIMEZONE_CHANGE_FAILED, "rkossdcmodify", {kInit}}}));
    EXPECT_EQ(testbed::read_file(kInit), kInitText);
}

}  // namespace
}  // namespace rkoss

namespace rkoss {
namespace {

TEST_F(ClientModify, LinksInTheRootStayInTheRoot) {
    // The client made its init defaults a link to a server file that only root may read.
    testbed::write_file("/etc/modify-secret", "server secret\n", 0600);
    testbed::remove_path(kInit);
    // An absolute link means one file to the server and another to the client, which sees its root
    // as "/". Followed the server's way, it would lead out of the client's root.
    testbed::make_symlink("/etc/modify-secret", kInit);
    client_.sysid.timezone = "GMT";
    EXPECT_EQ(rkossdcmodify(&client_, &context_), 0);
    EXPECT_TRUE(logged().empty());
    EXPECT_EQ(testbed::read_file("/etc/modify-secret"), "server secret\n");
    // Searches the whole root, so a copy of the server's text left in some other file there would
    // be found too. The options skip FIFOs and devices, which could block the search.
    EXPECT_EQ(testbed::sh(std::string("grep -rlaF -D skip 'server secret' ") + kRoot).output, "");
    // The link leads to the client's own file of that name.
    EXPECT_EQ(testbed::read_file(std::string(kRoot) + "/etc/modify-secret"), "TZ=GMT  \n");

    // A mount table that is a link is read where the client reads it.
    testbed::write_file(std::string(kRoot) + "/etc/vfstab.real", testbed::read_file(kVfstab));
    // The table has to be copied to its new name before this, since the link that takes its place
    // points to that copy.
    testbed::remove_path(kVfstab);
    testbed::make_symlink("/etc/vfstab.real", kVfstab);
    std::optional<std::string> usr;
    EXPECT_EQ(get_vfstab_usr(kRoot, &usr), 0);
    EXPECT_EQ(usr, "/export/exec/Tembrel_10_sparc.all/usr");
}

TEST_F(ClientModify, FilesThatAreNoRegularFilesAreRefusedAtOnce) {
    struct Case {
        const char* path;
        Logged expected;
    } cases[] = {
        {kVfstab, {RK_MSG_VFSTAB_UNREADABLE, "rkossdcmodify", {kVfstab}}},
        {kInit, {RK_MSG_TIMEZONE_CHANGE_FAILED, "rkossdcmodify", {kInit}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        rk_mgmt_context_free(&context_);
        rk_mgmt_context_init(&context_);
        // The text is kept for putting back below: the second case needs a readable mount table to
        // get as far as the init file.
        const std::string saved = testbed::read_file(c.path);
        testbed::remove_path(c.path);
        ASSERT_EQ(::mkfifo(c.path, 0600), 0);
        client_.sysid.timezone = "GMT";
        // A FIFO would block the reader until a writer comes.
        EXPECT_EQ(rkossdcmodify(&client_, &context_), 1);
        EXPECT_EQ(logged(), std::vector<Logged>{c.expected});
        // The FIFO has to go before the text is written back, because opening it for writing would
        // wait for a reader.
        testbed::remove_path(c.path);
        testbed::write_file(c.path, saved);
    }
    // Checked once for both cases: even with the init file at fault, the modify gives up before it
    // runs a command.
    EXPECT_TRUE(testbed::journal_lines().empty());
}

}  // namespace
}  // namespace rkoss
