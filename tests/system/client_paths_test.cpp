// Client root links, path checks and the clone-area tests on a simulated server.
#include <gtest/gtest.h>
#include <rkoss/client.h>
#include <rkoss/message_codes.h>
#include <testbed/testbed.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace rkoss {
namespace {

using args = std::vector<std::optional<std::string>>;

// The defaulted comparison covers the three members, so one EXPECT_EQ pins code, caller and
// arguments together. The arguments are optional strings, so an absent argument differs from an
// empty one.
struct Logged {
    int code;
    std::string caller;
    args arguments;
    bool operator==(const Logged&) const = default;
};

// Keeps the entries in log order, so comparing with an expected vector also pins how many entries
// were written and in what sequence.
std::vector<Logged> logged(const rk_log& log) {
    std::vector<Logged> out;
    for (const rk_log_entry& e : log.entries) out.push_back({e.msgcode, e.caller, e.argv});
    return out;
}

// readlink does not terminate the buffer, so the string is built from the returned length. A
// failure gives an empty string, which no expected target equals.
std::string link_target(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// Prepares client1 of sparc.kel4u.Tembrel_10 with /export/root in place. The root path is left
// unset here, so a test that works on links must assign client_.root first.
class ClientOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed ASSERT ends SetUp at once and gtest then skips the test body, so nothing is
        // created or removed under /export on a machine that is not the simulated one.
        ASSERT_TRUE(testbed::inside()) << "runs inside the simulated server";
        testbed::make_dir("/export/root");
        rkossclntinit(&client_);
        client_.oss.os_name = "Tembrel";
        client_.oss.version = "10";
        client_.oss.isa = "sparc";
        client_.oss.platform = "kel4u";
        client_.host_name = "client1";
    }
    void TearDown() override { rkossclntfree(&client_); }

    rk_oss_client client_;
    rk_log log_;
};

// Here the client root is itself the path where a link would stand. The three link functions then
// have nothing to do: they return 0, log nothing and touch no file.
TEST_F(ClientOnServer, StandardRootNeedsNoLink) {
    client_.root = "/export/root/client1";
    EXPECT_EQ(create_clnt_root_link(&client_, &log_), 0);
    EXPECT_FALSE(testbed::exists("/export/root/client1"));
    // A directory at the link place normally counts as an obstacle. It must not when it is the
    // client's own root.
    testbed::make_dir("/export/root/client1");
    EXPECT_EQ(clnt_root_link_exists(&client_, &log_), 0);
    EXPECT_EQ(rk_remove_clnt_root_link(client_.root, client_.host_name, &log_), 0);
    EXPECT_TRUE(testbed::exists("/export/root/client1"));
    EXPECT_TRUE(log_.entries.empty());
}

// A root outside /export/root gets a link named after the host: /export/root/client1 pointing to
// /export2/client1. The test follows it from absent to made, found and removed.
TEST_F(ClientOnServer, LinkIsMadeCheckedAndRemoved) {
    testbed::make_dir("/export2/client1");
    client_.root = "/export2/client1";
    EXPECT_EQ(clnt_root_link_exists(&client_, &log_), 0);
    EXPECT_EQ(create_clnt_root_link(&client_, &log_), 0);
    EXPECT_EQ(link_target("/export/root/client1"), "/export2/client1");
    EXPECT_TRUE(log_.entries.empty());

    // The same call returned 0 before the link was made. Now it returns 1 and says where the link
    // is.
    EXPECT_EQ(clnt_root_link_exists(&client_, &log_), 1);
    EXPECT_EQ(logged(log_), (std::vector<Logged>{{RK_MSG_ROOT_LINK_EXISTS,
                                                  "clnt_root_link_exists",
                                                  {"client1", "/export/root/client1"}}}));

    // A log of its own, because log_ already holds the entry from the check above.
    rk_log removal;
    EXPECT_EQ(rk_remove_clnt_root_link(client_.root, client_.host_name, &removal), 0);
    EXPECT_FALSE(testbed::exists("/export/root/client1"));
    // Only the link goes; the directory it pointed to stays.
    EXPECT_TRUE(testbed::exists("/export2/client1"));
    // Removing a link that is already gone is no failure.
    EXPECT_EQ(rk_remove_clnt_root_link(client_.root, client_.host_name, &removal), 0);
    EXPECT_TRUE(removal.entries.empty());
}

// Whatever stands at the link place blocks it, not only a link. The dangling link matters most: a
// check that followed links would find no target and report the place as free.
TEST_F(ClientOnServer, ExistingEntryAtTheLinkPlace) {
    client_.root = "/export2/client1";
    struct Case {
        const char* what;
        void (*make)();
    } cases[] = {
        {"directory", [] { testbed::make_dir("/export/root/client1"); }},
        {"file", [] { testbed::write_file("/export/root/client1", "x\n"); }},
        {"dangling link", [] { testbed::make_symlink("/export2/gone", "/export/root/client1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one path, so the entry of the previous case has to go first.
        testbed::remove_path("/export/root/client1");
        c.make();
        rk_log exists, create;
        EXPECT_EQ(clnt_root_link_exists(&client_, &exists), 1);
        EXPECT_EQ(logged(exists), (std::vector<Logged>{{RK_MSG_ROOT_LINK_EXISTS,
                                                        "clnt_root_link_exists",
                                                        {"client1", "/export/root/client1"}}}));
        // Creation looks for itself and logs the same code under its own name, so it does not
        // depend on the caller having asked clnt_root_link_exists before.
        EXPECT_EQ(create_clnt_root_link(&client_, &create), 1);
        EXPECT_EQ(logged(create), (std::vector<Logged>{{RK_MSG_ROOT_LINK_EXISTS,
                                                        "create_clnt_root_link",
                                                        {"client1", "/export/root/client1"}}}));
    }
}

TEST_F(ClientOnServer, LinkFailuresCarryTheSystemReason) {
    client_.root = "/export2/client1";
    // Without the parent directory the link cannot be made, and the system's error text becomes
    // the last argument of the entry.
    testbed::remove_path("/export/root");
    EXPECT_EQ(create_clnt_root_link(&client_, &log_), 1);
    EXPECT_EQ(logged(log_),
              (std::vector<Logged>{{RK_MSG_ROOT_LINK_CREATE_FAILED,
                                    "create_clnt_root_link",
                                    {"client1", "/export2/client1", "/export/root/client1",
                                     "No such file or directory"}}}));

    // A real directory at the link place is not removed.
    testbed::write_file("/export/root/client1/etc/hosts", "x\n");
    rk_log removal;
    EXPECT_EQ(rk_remove_clnt_root_link(client_.root, client_.host_name, &removal), 1);
    ASSERT_EQ(removal.entries.size(), 1u);
    const rk_log_entry& e = removal.entries.front();
    EXPECT_EQ(e.msgcode, RK_MSG_ROOT_LINK_REMOVE_FAILED);
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(e.argv.size(), 3u);
    EXPECT_EQ(e.argv[0], "/export2/client1");
    EXPECT_EQ(e.argv[1], "/export/root/client1");
    // Only a non-empty reason is asked for, because systems differ in the error they give for
    // unlinking a directory.
    EXPECT_FALSE(e.argv[2].value_or("").empty());
    EXPECT_TRUE(testbed::exists("/export/root/client1/etc/hosts"));
}

// The caller passes the message codes, and the table shows their order. The form is tested first,
// so /export/root/../../usr gives 11362 although it exists. Existence comes next: /export gives
// 11360, and only with an exists code of 0, which turns that test off, does it reach 11366.
TEST_F(ClientOnServer, RootPathCodes) {
    testbed::make_dir("/export/root/client1");
    struct Case {
        const char* path;
        int exists_code;
        int code;
    } cases[] = {
        {"/export/root/client1", 11360, 11360},
        {"/export/root/client2", 11360, 0},
        {"/export/root/client1", 0, 0},  // the root of a client being deleted
        {"/export", 11360, 11360},
        {"/export", 0, 11366},
        {"export/root/client2", 11360, 11364},
        {"", 11360, 11362},
        {"/export/root/../../usr", 11360, 11362},  // /usr exists, but the form is refused
        {"/export/root/../../usr", 0, 11362},
        {"/export/root/client1/.", 0, 11362},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        rk_log log;
        // The return value is just 1 for any refusal; which rule was broken can be read only from
        // the logged code.
        EXPECT_EQ(verify_clnt_path(c.path, 11362, 11364, 11366, c.exists_code, &log),
                  c.code ? 1 : 0);
        if (c.code == 0) {
            EXPECT_TRUE(log.entries.empty());
        } else {
            ASSERT_EQ(log.entries.size(), 1u);
            EXPECT_EQ(log.entries.front().msgcode, c.code);
            // The path is logged as it was given, not in a resolved form.
            EXPECT_EQ(log.entries.front().argv, args{c.path});
        }
    }
}

// The second argument decides only whether a found area is logged. The return value is 1 for an
// existing area either way.
TEST_F(ClientOnServer, CloneAreaOfTheEmbeddedService) {
    EXPECT_EQ(rkosscln_exists(&client_.oss, 1, &log_), 0);
    testbed::make_dir("/export/root/clone/Tembrel_10/kel4u");
    EXPECT_EQ(rkosscln_exists(&client_.oss, 0, &log_), 1);
    EXPECT_TRUE(log_.entries.empty());
    EXPECT_EQ(rkosscln_exists(&client_.oss, 1, &log_), 1);
    EXPECT_EQ(logged(log_), (std::vector<Logged>{{RK_MSG_CLONE_EXISTS,
                                                  "rkosscln_exists",
                                                  {"/export/root/clone/Tembrel_10/kel4u"}}}));
    // The platform is the last part of the area's path, so kel4v of the same release has no area
    // although kel4u has one.
    client_.oss.platform = "kel4v";
    rk_log other;
    EXPECT_EQ(rkosscln_exists(&client_.oss, 1, &other), 0);
    EXPECT_TRUE(other.entries.empty());
}

TEST_F(ClientOnServer, PatchingMarker) {
    EXPECT_EQ(rkosscln_patching(&client_.oss, &log_), 0);
    // The copy directory alone does not count as patching; the file written below is the marker.
    testbed::make_dir("/export/root/.copyofTembrel_10/var");
    EXPECT_EQ(rkosscln_patching(&client_.oss, &log_), 0);
    // The file is empty, so its existence counts and not its content.
    testbed::write_file("/export/root/.copyofTembrel_10/var/fileindexbefore", "");
    EXPECT_EQ(rkosscln_patching(&client_.oss, &log_), 1);
    EXPECT_EQ(logged(log_), (std::vector<Logged>{{RK_MSG_OSS_BEING_PATCHED,
                                                  "rkosscln_patching",
                                                  {"Tembrel_10", "sparc.kel4u.Tembrel_10"}}}));
}

}  // namespace
}  // namespace rkoss
