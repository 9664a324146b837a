// Client areas reached through links: every engine that edits, counts, makes or removes a
// client's root, swap or dump judges the path where it leads on the server. Each link tree is
// tried with every such engine; a refused request leaves the server's trees as they were and
// runs no command.
#include <rkoss/autoclient.h>
#include <rkoss/client.h>
#include <rkoss/client_add.h>
#include <rkoss/client_config.h>
#include <rkoss/client_delete.h>
#include <rkoss/client_modify.h>
#include <rkoss/install_library.h>
#include <rkoss/message_codes.h>
#include <rkoss/netcomputer.h>
#include <rkoss/sysid.h>
#include <testbed/fixture.h>

#include <string>
#include <utility>
#include <vector>

#include "log_entries.h"
#include "system/client_add_support.h"
#include "system/vorn_test_support.h"

namespace rkoss {
namespace {

using client_add_test::Logged;
using lines = std::vector<std::string>;
using test::logged;

constexpr const char* kTool = "/usr/sadm/lib/wbem/config_tftp";
constexpr const char* kClone = "/export/root/clone/Tembrel_10/kel4u";
// Where a root of "/" would have the engines write: the server's tables and the files at its
// top.
const lines kWatched = {"/etc",        "/export",   "/var/crash", "/reconfigure",
                        "/.ref_count", "/tftpboot", "/export2"};

void shell(const std::string& commands) {
    const testbed::Result r = testbed::sh(commands);
    ASSERT_EQ(r.status, 0) << commands << "\n" << r.output;
}

struct link_tree {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // target, link path
    const char* root;                                        // the root a request names
};

// The trees every engine is tried with. client2 is a client the server knows (its boot
// parameters name /export/root/client2).
const std::vector<link_tree> kTrees = {
    {"link as the root", {{"/", "/export/root/client9"}}, "/export/root/client9"},
    {"link in the middle", {{"/etc", "/export/root/mid"}}, "/export/root/mid/default"},
    {"dangling link as the root",
     {{"/export2/gone", "/export/root/client9"}},
     "/export/root/client9"},
    {"link into another client's area",
     {{"/export/root/client2", "/export/root/lnk2"}},
     "/export/root/lnk2"},
    {"link in the middle into another client's area",
     {{"/export/root/client2", "/export/root/lnk2"}},
     "/export/root/lnk2/etc"},
    {"link out of the client roots",
     {{"/export/exec", "/export/root/client9"}},
     "/export/root/client9"},
};

class AreaLinks : public client_add_test::Server {
  protected:
    void SetUp() override {
        client_add_test::Server::SetUp();
        if (HasFatalFailure()) return;
        client_add_test::install({client_add_test::kSpec});
        load_family();
        testbed::set_host("client2", "10.0.0.12");
        testbed::set_host("client9", "10.0.0.19");
        // client2 as client add leaves it.
        shell(std::string("cp -a ") + kClone + " /export/root/client2");
        testbed::write_file("/export/swap/client2", std::string(4096, '\0'), 0600);
        shell(std::string(kTool) + " add client2 02:00:0a:00:00:0c kel4u");
        testbed::make_dir("/export2", 0755);
    }

    static void make_tree(const link_tree& t) {
        for (const auto& [target, path] : t.links) testbed::make_symlink(target, path);
    }

    // A request for client9 with the tree's root, ready for every engine.
    void client9(rk_oss_client* c, const char* root) {
        rkossclntinit(c);
        request(c, "client9", "10.0.0.19", client_add_test::kSpec);
        c->root = root;
        c->root_server = "osserver";
        c->boot_server = "osserver";
        c->boot_server_ip = "10.0.0.1";
        c->usr_path = "/export/exec/Tembrel_10_sparc.all/usr";
        c->kvm_path = "";
        c->share_path = "";
        c->sysid.timezone = "US/Eastern";
    }
};

// Each engine with each tree: refused, or left alone, and the server unchanged.
TEST_F(AreaLinks, EveryEngineRefusesARootThatLeadsElsewhere) {
    struct engine {
        const char* name;
        int want;  // the result a refusal gives
        int (*run)(rk_oss_client*, rk_mgmt_context*);
        bool standard_root_only = false;
    };
    const engine engines[] = {
        {"client modify", 1,
         [](rk_oss_client* c, rk_mgmt_context* x) { return rkossdcmodify(c, x); }},
        // No root given: the standard root, /export/root/client9, is the one judged.
        {"client modify, standard root", 1,
         [](rk_oss_client* c, rk_mgmt_context* x) {
             c->root.reset();
             return rkossdcmodify(c, x);
         },
         true},
        {"client configuration", 1,
         [](rk_oss_client* c, rk_mgmt_context* x) { return rkossclntmod(c, x); }},
        {"root password", 0,
         [](rk_oss_client* c, rk_mgmt_context*) { return update_rootpw("secret", c->root); }},
        {"cached mounts", 1,
         [](rk_oss_client* c, rk_mgmt_context* x) { return enable_chart(c->root, &x->log); }},
        {"shared root count", 1,
         [](rk_oss_client* c, rk_mgmt_context*) {
             return increase_quorlet_reference_count(c->root);
         }},
        {"client delete", 1,
         [](rk_oss_client* c, rk_mgmt_context* x) {
             c->swap.reset();
             return rkossdcdel(c, &x->log);
         }},
    };
    for (const link_tree& t : kTrees) {
        SCOPED_TRACE(t.name);
        make_tree(t);
        testbed::clear_journal();
        const testbed::Tree before = testbed::tree_snapshot(kWatched);
        for (const engine& e : engines) {
            if (e.standard_root_only && std::string(t.root) != "/export/root/client9") continue;
            SCOPED_TRACE(e.name);
            rk_oss_client c;
            client9(&c, t.root);
            rk_mgmt_context x;
            rk_mgmt_context_init(&x);
            rk_mgmt_context_sethost(&x, "osserver");
            EXPECT_EQ(e.run(&c, &x), e.want) << testing::PrintToString(logged(x.log));
            EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kWatched)), lines{});
            EXPECT_EQ(testbed::journal_lines(), lines{});
            testbed::clear_journal();
            rk_mgmt_context_free(&x);
            rkossclntfree(&c);
        }
        for (const auto& link : t.links) testbed::remove_path(link.second);
    }
}

// Client add's areas through links, and areas that overlap: refused before anything changes,
// with the root's code or 11202 and the area's name.
TEST_F(AreaLinks, ClientAddRefusesAreasThatLeadElsewhereOrOverlap) {
    testbed::make_dir("/export/swap", 0755);
    testbed::make_dir("/export/dump", 0755);
    testbed::make_symlink("/export/root/client2", "/export/swap/l2");
    testbed::make_symlink("/var/crash", "/export/dump/crash");
    testbed::make_symlink("/export/root/client2", "/export/root/lnk2");
    testbed::make_symlink("/export/root", "/export/swap/roots");
    struct Case {
        const char *root, *swap, *dump;
        Logged want;
    } cases[] = {
        {"/export/root/lnk2/client9",
         nullptr,
         nullptr,
         {RK_MSG_ROOT_PATH_INVALID, {"/export/root/lnk2/client9"}}},
        {nullptr,
         "/export/swap/l2/x",
         nullptr,
         {RK_MSG_VALUE_REFUSED, {"/export/swap/l2/x", "swap"}}},
        {nullptr,
         "/export/swap/roots/client9x",
         nullptr,
         {RK_MSG_VALUE_REFUSED, {"/export/swap/roots/client9x", "swap"}}},
        {nullptr,
         nullptr,
         "/export/dump/crash/client9",
         {RK_MSG_VALUE_REFUSED, {"/export/dump/crash/client9", "dump"}}},
        // One area is, holds or lies in another.
        {nullptr,
         "/export/root/client9",
         nullptr,
         {RK_MSG_VALUE_REFUSED, {"/export/root/client9", "swap"}}},
        {nullptr,
         "/export/root/client9/swap",
         nullptr,
         {RK_MSG_VALUE_REFUSED, {"/export/root/client9/swap", "swap"}}},
        {nullptr,
         nullptr,
         "/export/root/client9/var/crash/client9",
         {RK_MSG_VALUE_REFUSED, {"/export/root/client9/var/crash/client9", "dump"}}},
        {nullptr,
         "/export/swap/c9/swap",
         "/export/swap/c9",
         {RK_MSG_VALUE_REFUSED, {"/export/swap/c9", "dump"}}},
        // Another client's swap and a service's tree.
        {nullptr, "/export/swap/client2", nullptr, {RK_MSG_SWAP_EXISTS, {"/export/swap/client2"}}},
        {nullptr,
         nullptr,
         "/export/root/client2/dump",
         {RK_MSG_VALUE_REFUSED, {"/export/root/client2/dump", "dump"}}},
        {"/export/Tembrel_10/r4client",
         nullptr,
         nullptr,
         {RK_MSG_ROOT_PATH_INVALID, {"/export/Tembrel_10/r4client"}}},
    };
    testbed::clear_journal();
    const testbed::Tree before = testbed::tree_snapshot(kWatched);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root ? c.root : "-") + " " + (c.swap ? c.swap : "-") + " " +
                     (c.dump ? c.dump : "-"));
        rk_log_delete(&log());
        rk_log_init(&log());
        rkossclntfree(&client);
        rkossclntinit(&client);
        request(&client, "client9", "10.0.0.19", client_add_test::kSpec);
        if (c.root) client.root = c.root;
        if (c.swap) client.swap = c.swap;
        if (c.dump) client.dump = c.dump;
        EXPECT_EQ(verify_dc_paths(&client, &context), 1);
        EXPECT_EQ(client_add_test::logged(log()), std::vector<Logged>{c.want});
    }
    EXPECT_EQ(testbed::journal_lines(), lines{});
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kWatched)), lines{});
}

// What the add accepts, the delete removes, and what the delete refuses, the add refuses: a
// root beside the service areas is accepted by both, one in a service's tree by neither.
TEST_F(AreaLinks, AddAndDeleteJudgeARootAlike) {
    client.host_name = "client9";
    client.ip_address = "10.0.0.19";
    client.root = "/export2/client9";
    ASSERT_EQ(verify_dc_paths(&client, &context), 0) << testing::PrintToString(logged(log()));
    // Made as the add makes it: the root, its link, the boot parameters.
    shell(std::string("cp -a ") + kClone + " /export2/client9");
    testbed::make_symlink("/export2/client9", "/export/root/client9");
    shell(std::string(kTool) + " add client9 02:00:0a:00:00:13 kel4u");
    rk_oss_client made;
    client9(&made, "/export2/client9");
    rk_log log;
    rk_log_init(&log);
    EXPECT_EQ(rkossdcdel(&made, &log), 0) << testing::PrintToString(logged(log));
    EXPECT_FALSE(testbed::exists("/export2/client9"));
    EXPECT_FALSE(testbed::exists("/export/root/client9"));
    rk_log_delete(&log);
    rkossclntfree(&made);

    client.root = "/export/Tembrel_10/r4client";
    rk_log_delete(&this->log());
    rk_log_init(&this->log());
    EXPECT_EQ(verify_dc_paths(&client, &context), 1);
    const std::vector<Logged> in_service = {
        {RK_MSG_ROOT_PATH_INVALID, {"/export/Tembrel_10/r4client"}}};
    EXPECT_EQ(client_add_test::logged(this->log()), in_service);
    testbed::make_dir("/export/Tembrel_10/r4client", 0755);
    shell(std::string(kTool) + " delete client9; " + kTool +
          " add client9 02:00:0a:00:00:13 kel4u");
    rk_oss_client refused;
    client9(&refused, "/export/Tembrel_10/r4client");
    rk_log_init(&log);
    EXPECT_EQ(rkossdcdel(&refused, &log), 1);
    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries.back().msgcode, RK_MSG_ROOT_PATH_INVALID);
    EXPECT_TRUE(testbed::exists("/export/Tembrel_10/r4client"));
    rk_log_delete(&log);
    rkossclntfree(&refused);
}

// A delete removes an area only when the server's records of the client name it: a boot
// program, a service's file or another client's swap named as this client's swap or dump is
// refused with nothing changed, also for a host that has no client.
TEST_F(AreaLinks, DeleteRemovesOnlyWhatTheRecordsOfTheClientName) {
    shell(std::string("cp -a ") + kClone + " /export/root/client9");
    testbed::write_file("/export/swap/client9", std::string(4096, '\0'), 0600);
    shell(std::string(kTool) + " add client9 02:00:0a:00:00:13 kel4u");
    testbed::write_file("/tftpboot/inetboot.kel4u.Tembrel_10", "boot program", 0644);
    testbed::write_file("/export/root/templates/t1/file", "template", 0644);
    testbed::write_file("/export/swap/spare", "not a client's", 0600);
    testbed::clear_journal();
    const testbed::Tree before = testbed::tree_snapshot(kWatched);
    struct Case {
        const char* host;
        const char *swap, *dump;
        int code;
    } cases[] = {
        {"client9", "/tftpboot/inetboot.kel4u.Tembrel_10", nullptr, RK_MSG_SWAP_PATH_EMPTY},
        {"client9", nullptr, "/tftpboot/inetboot.kel4u.Tembrel_10", RK_MSG_DUMP_PATH_EMPTY},
        {"client9", "/export/root/templates/t1/file", nullptr, RK_MSG_SWAP_PATH_EMPTY},
        {"client9", "/export/swap/spare", nullptr, RK_MSG_SWAP_PATH_EMPTY},
        {"client9", "/export/swap/client2", nullptr, RK_MSG_SWAP_PATH_EMPTY},
        {"client1", "/export/swap/spare", nullptr, RK_MSG_SWAP_PATH_EMPTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + (c.swap ? c.swap : "-") + " " +
                     (c.dump ? c.dump : "-"));
        rk_oss_client d;
        rkossclntinit(&d);
        d.host_name = c.host;
        d.root = std::string("/export/root/") + c.host;
        if (c.swap) d.swap = c.swap;
        if (c.dump) d.dump = c.dump;
        d.oss.platform = "kel4u";
        rk_log log;
        rk_log_init(&log);
        EXPECT_EQ(rkossdcdel(&d, &log), 1);
        ASSERT_FALSE(log.entries.empty());
        EXPECT_EQ(log.entries.back().msgcode, c.code) << testing::PrintToString(logged(log));
        EXPECT_EQ(testbed::journal_lines(), lines{});
        EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kWatched)), lines{});
        rk_log_delete(&log);
        rkossclntfree(&d);
    }

    // What the records name goes; client2 keeps everything.
    rk_oss_client d;
    rkossclntinit(&d);
    d.host_name = "client9";
    d.root = "/export/root/client9";
    d.swap = "/export/swap/client9";
    d.oss.platform = "kel4u";
    rk_log log;
    rk_log_init(&log);
    EXPECT_EQ(rkossdcdel(&d, &log), 0) << testing::PrintToString(logged(log));
    EXPECT_FALSE(testbed::exists("/export/root/client9"));
    EXPECT_FALSE(testbed::exists("/export/swap/client9"));
    EXPECT_TRUE(testbed::exists("/export/root/client2/etc"));
    EXPECT_TRUE(testbed::exists("/export/swap/client2"));
    EXPECT_EQ(testbed::read_file("/tftpboot/inetboot.kel4u.Tembrel_10"), "boot program");
    rk_log_delete(&log);
    rkossclntfree(&d);
}

}  // namespace
}  // namespace rkoss
