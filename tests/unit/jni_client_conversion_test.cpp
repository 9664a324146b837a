// The client request's way into the internal client record and back, and the client modify
// wrapper on a client root in a temporary directory, with the stand-in install library family.
#include <gtest/gtest.h>
#include <rkoss/client.h>
#include <rkoss/install_library.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/message_codes.h>
#include <rkoss/wrappers.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "unit/table_test_files.h"

namespace rkoss {
namespace {

using opt = std::optional<std::string>;

// The three kinds of result are kept apart: a text without a colon comes back whole, a host with
// nothing behind its colon gives an empty string, and an empty or null input gives no value at
// all.
TEST(DcGetRemotePath, KeepsThePathPartOnly) {
    struct Case {
        const char* text;
        opt path;
    } cases[] = {
        {"server1:/export/root/c1", "/export/root/c1"},
        {"/export/root/c1", "/export/root/c1"},
        {"server1:", ""},
        {"a:b:/c", "b:/c"},  // split at the first colon
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dc_get_remote_path(c.text), c.path) << (c.text ? c.text : "(null)");
}

// The function stores its result in the field and also returns it, so both are compared. An empty
// or null value clears the field instead of leaving the earlier text in place.
TEST(DcResetStrValue, CopiesNonEmptyValuesAndNullsTheRest) {
    struct Case {
        opt old;
        const char* value;
        opt result;
    } cases[] = {
        {"old", "new", "new"},
        {std::nullopt, "new", "new"},
        {"old", "", std::nullopt},
        {"old", nullptr, std::nullopt},
        {std::nullopt, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        opt field = c.old;
        EXPECT_EQ(dc_reset_str_value(&field, c.value), c.result);
        EXPECT_EQ(field, c.result);
    }
    // The value may be the field's own text.
    opt field = std::string(300, 'x');
    // 300 characters exceed the small-string storage of common std::string implementations, so the
    // text is on the heap. An assignment that released the old text before copying would then read
    // freed memory.
    dc_reset_str_value(&field, field);
    EXPECT_EQ(field, std::string(300, 'x'));
}

// Each text field gets a different value, and so do the two sizes, so a conversion that mixes up
// two fields fails a comparison. Root and swap carry a host in front of the path while dump does
// not, which sends both forms through the conversion.
rk_diskless_client full_request() {
    rk_diskless_client dc;
    rk_diskless_client_init(&dc);
    dc.hostName = "client1";
    dc.netmask = "255.255.255.0";
    dc.securityPolicy = "NONE";
    dc.terminal = "vt100";
    dc.locale = "de";
    dc.password = "secret";
    dc.ipAddress = "10.0.0.11";
    dc.ethernetAddress = "8:0:20:1:2:3";
    dc.os = "sparc.kel4u.Tembrel_10";
    dc.fileServer = "osserver";
    // This value must not turn up in the internal record: both servers there are filled from
    // fileServer.
    dc.root_server = "never-read";
    dc.root = "server1:/export/root/client1";
    dc.swap = "server1:/export/swap/client1";
    dc.nameServerIpAddress = "10.0.0.2";
    dc.dump = "/export/dump/client1";
    dc.timeZone = "US/Pacific";
    dc.nameService = "DNS";
    dc.nameServer = "ns1";
    dc.domain = "example.com";
    dc.sysidcfg = "network_interface=primary\n";
    dc.swapSize = 64;
    dc.dumpSize = 32;
    return dc;
}

// Both records need their init call before use and their free call afterwards. Each test starts
// with an empty log, which lets the tests assert that a conversion logged nothing.
class ClientRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        rk_mgmt_context_init(&context);
        rkossclntinit(&internal);
    }
    void TearDown() override {
        rkossclntfree(&internal);
        rk_mgmt_context_free(&context);
    }
    rk_mgmt_context context;
    rk_oss_client internal;
};

// Some request values go to two places: the host name and IP address are also copied into the
// sysid part, and the file server becomes both root and boot server.
TEST_F(ClientRecords, RequestFillsTheInternalRecordAndItsIdentificationSettings) {
    const rk_diskless_client dc = full_request();
    ASSERT_EQ(dc_to_oss_client(&dc, &internal, &context), 0);
    EXPECT_EQ(internal.host_name, "client1");
    EXPECT_EQ(internal.sysid.hostname, "client1");
    EXPECT_EQ(internal.ip_address, "10.0.0.11");
    EXPECT_EQ(internal.sysid.ip_address, "10.0.0.11");
    EXPECT_EQ(internal.ethernet_address, "8:0:20:1:2:3");
    // The host is dropped from the path, "server1:/export/root/client1" becoming
    // "/export/root/client1". The dump path has no host and arrives unchanged.
    EXPECT_EQ(internal.root, "/export/root/client1");
    EXPECT_EQ(internal.swap, "/export/swap/client1");
    EXPECT_EQ(internal.dump, "/export/dump/client1");
    EXPECT_EQ(internal.swap_size, 64);
    EXPECT_EQ(internal.dump_size, 32);
    EXPECT_EQ(internal.root_server, "osserver");
    EXPECT_EQ(internal.boot_server, "osserver");
    // The platform text "sparc.kel4u.Tembrel_10" is taken apart into sparc, kel4u, Tembrel and 10,
    // and is also kept whole in spec.
    EXPECT_EQ(internal.oss.isa, "sparc");
    EXPECT_EQ(internal.oss.platform, "kel4u");
    EXPECT_EQ(internal.oss.os_name, "Tembrel");
    EXPECT_EQ(internal.oss.version, "10");
    EXPECT_EQ(internal.oss.spec, "sparc.kel4u.Tembrel_10");
    // On the way in, sysidcfg is the text of the settings. On the way back the same field receives
    // sysid.path, so a round trip does not return what was sent.
    EXPECT_EQ(internal.sysid.text, "network_interface=primary\n");
    EXPECT_EQ(internal.sysid.name_service, "DNS");
    EXPECT_EQ(internal.sysid.name_server, "ns1");
    // The request has room for one name server address, which takes the first slot and leaves the
    // next one unset.
    EXPECT_EQ(internal.sysid.name_server_ip[0], "10.0.0.2");
    EXPECT_EQ(internal.sysid.name_server_ip[1], std::nullopt);
    EXPECT_EQ(internal.sysid.domain_name, "example.com");
    EXPECT_EQ(internal.sysid.netmask, "255.255.255.0");
    EXPECT_EQ(internal.sysid.system_locale, "de");
    EXPECT_EQ(internal.sysid.timezone, "US/Pacific");
    EXPECT_EQ(internal.sysid.root_password, "secret");
    EXPECT_EQ(internal.sysid.terminal, "vt100");
    EXPECT_EQ(internal.sysid.security_policy, "NONE");
    // What the request cannot say stays as the initialisation left it.
    EXPECT_EQ(internal.dump_mode, RK_DUMP_TO_SWAP);
    EXPECT_EQ(internal.sysid.path, std::nullopt);
    EXPECT_EQ(internal.sysid.irq, -1);
    EXPECT_TRUE(context.log.entries.empty());
}

TEST_F(ClientRecords, EmptyAndNullTextsLeaveTheInternalFieldsUnset) {
    rk_diskless_client dc;
    rk_diskless_client_init(&dc);
    dc.hostName = "";
    dc.locale = "";
    dc.root = "server1:";  // a host without a path names no root
    dc.os = "";
    dc.sysidcfg = "";
    ASSERT_EQ(dc_to_oss_client(&dc, &internal, &context), 0);
    // The list mixes fields whose request text was "" with fields whose request text was never
    // set, such as swap and the two servers. Both must end as null, and the conversion still
    // reports success, so it does not itself insist on a host name or a platform.
    for (const opt* field :
         {&internal.host_name, &internal.sysid.hostname, &internal.sysid.system_locale,
          &internal.root, &internal.swap, &internal.sysid.text, &internal.sysid.name_server,
          &internal.oss.spec, &internal.oss.isa, &internal.root_server, &internal.boot_server})
        EXPECT_EQ(*field, std::nullopt);
    EXPECT_EQ(internal.swap_size, 0);
}

// The internal fields are given values that differ wherever two of them could be the source of one
// request field, so the expectations show which one is read.
TEST_F(ClientRecords, SettledValuesComeBackAndEmptyOnesBecomeNull) {
    internal.host_name = "client1";
    internal.sysid.hostname = "not-read-back";
    internal.ip_address = "10.0.0.11";
    internal.root = "/export/root/client1";
    internal.swap = "";
    internal.swap_size = 24;
    internal.dump_size = 0;
    internal.root_server = "osserver";
    // The two servers differ here on purpose: root_server returns under its own name, while
    // boot_server is the one that becomes fileServer.
    internal.boot_server = "osserver-b";
    rk_parse_platform_spec(&internal.oss, "sparc.kel4u.Tembrel_10");
    internal.sysid.path = "/export/root/client1/etc/sysidcfg";
    internal.sysid.text = "not-read-back";
    internal.sysid.timezone = "GMT";
    internal.sysid.name_server_ip[0] = "10.0.0.2";
    internal.sysid.root_password = "encrypted";

    // The target starts out full, so a field that the conversion skipped would still show its
    // request value. Fields that are unset internally, such as the Ethernet address, must
    // therefore be overwritten with null.
    rk_diskless_client dc = full_request();
    oss_client_to_dc(&internal, &dc, &context);
    EXPECT_EQ(dc.hostName, "client1");
    EXPECT_EQ(dc.ipAddress, "10.0.0.11");
    EXPECT_EQ(dc.ethernetAddress, std::nullopt);
    EXPECT_EQ(dc.root, "/export/root/client1");
    EXPECT_EQ(dc.swap, std::nullopt);
    EXPECT_EQ(dc.swapSize, 24);
    EXPECT_EQ(dc.dump, std::nullopt);
    EXPECT_EQ(dc.dumpSize, 0);
    EXPECT_EQ(dc.root_server, "osserver");
    EXPECT_EQ(dc.fileServer, "osserver-b");
    EXPECT_EQ(dc.os, "sparc.kel4u.Tembrel_10");
    EXPECT_EQ(dc.sysidcfg, "/export/root/client1/etc/sysidcfg");
    EXPECT_EQ(dc.timeZone, "GMT");
    EXPECT_EQ(dc.nameServerIpAddress, "10.0.0.2");
    EXPECT_EQ(dc.password, "encrypted");
    for (const opt* field : {&dc.nameService, &dc.nameServer, &dc.domain, &dc.netmask, &dc.locale,
                             &dc.terminal, &dc.securityPolicy})
        EXPECT_EQ(*field, std::nullopt);
    EXPECT_TRUE(context.log.entries.empty());
}

// Without an OS name and version no partial text such as "sparc.kel4u" is handed back. The
// platform of the request is cleared, and nothing is logged for it.
TEST_F(ClientRecords, IncompleteServiceComesBackAsNoPlatform) {
    rk_parse_platform_spec(&internal.oss, "sparc.kel4u");
    rk_diskless_client dc = full_request();
    oss_client_to_dc(&internal, &dc, &context);
    EXPECT_EQ(dc.os, std::nullopt);
    EXPECT_TRUE(context.log.entries.empty());
}

// Free and init both clear a filled record. A freed record can be filled again, and init returns
// its argument, which for null is null.
TEST_F(ClientRecords, InitAndFreeLeaveNothingSet) {
    rk_diskless_client dc = full_request();
    rk_diskless_client_free(&dc);
    EXPECT_EQ(dc.hostName, std::nullopt);
    EXPECT_EQ(dc.root_server, std::nullopt);
    EXPECT_EQ(dc.sysidcfg, std::nullopt);
    dc = full_request();
    EXPECT_EQ(rk_diskless_client_init(&dc), &dc);
    EXPECT_EQ(dc.timeZone, std::nullopt);
    EXPECT_EQ(dc.swapSize, 0);
    EXPECT_EQ(rk_diskless_client_init(nullptr), nullptr);
}

// A client root and the OS service tree it mounts as /usr, in a temporary directory.
class ModifyWrapper : public ::testing::Test {
  protected:
    // The vfstab ties the client to its service: the line for /usr names the tree under which the
    // zone files are created. The request holds just the host, root and server, and each test adds
    // the zone or locale it needs.
    void SetUp() override {
        rk_mgmt_context_init(&context);
        rk_diskless_client_init(&dc);
        root = dir.path() + "/root/client1";
        service = dir.path() + "/exec/Tembrel_10_sparc.all";
        for (const char* zone : {"GMT", "US/Pacific"}) zone_file(zone);
        std::filesystem::create_directories(root + "/etc/default");
        test::write_file(root + "/etc/vfstab", "osserver:" + root + " - / nfs - no rw\n" +
                                                   "osserver:" + service +
                                                   "/usr - /usr nfs - yes ro\n");
        test::write_file(root + "/etc/default/init", "CMASK=022\nTZ=GMT\n");
        dc.hostName = "client1";
        dc.root = "osserver:" + root;
        dc.fileServer = "osserver";
    }
    void TearDown() override {
        rk_diskless_client_free(&dc);
        rk_mgmt_context_free(&context);
    }
    // A zone name may contain a slash, so the parent directories come first. "US/Pacific" thereby
    // also creates the directory "US", which a failure case later uses as a zone.
    void zone_file(const std::string& zone) {
        const std::string path = service + "/usr/share/lib/zoneinfo/" + zone;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        test::write_file(path, "TZif");
    }
    std::string init() const { return test::read_file(root + "/etc/default/init"); }
    // Returns the logged codes in order, so one comparison covers both which messages were logged
    // and how many.
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const rk_log_entry& e : context.log.entries) out.push_back(e.msgcode);
        return out;
    }

    test::temp_dir dir;
    std::string root, service;
    rk_mgmt_context context;
    rk_diskless_client dc;
};

TEST_F(ModifyWrapper, ZoneIsWrittenAndTheRequestGetsTheRootWithoutItsHost) {
    dc.timeZone = "US/Pacific";
    dc.locale = "";
    ASSERT_EQ(rkossdcmodify_jni(&dc, &context), 0) << testing::PrintToString(codes());
    // The two blanks after the zone are part of the line as it is written.
    EXPECT_EQ(init(), "CMASK=022\nTZ=US/Pacific  \n");
    EXPECT_TRUE(context.log.entries.empty());
    EXPECT_EQ(dc.root, root);
    EXPECT_EQ(dc.fileServer, "osserver");
    EXPECT_EQ(dc.root_server, "osserver");
    EXPECT_EQ(dc.timeZone, "US/Pacific");
    EXPECT_EQ(dc.locale, std::nullopt) << "empty texts come back as null";
    EXPECT_EQ(rk_vorn_loaded(), 0) << "the family is unloaded after the operation";
}

// The request is converted back even when the engine fails, so a caller sees the root without its
// host in both outcomes. Each failure gives result 1, one log entry and error severity, and leaves
// the init file as it was.
TEST_F(ModifyWrapper, FailedEngineStillHandsBackWhatItSawAndMarksTheError) {
    struct Case {
        const char* what;
        std::string root;
        const char* zone;
        int code;
    } cases[] = {
        {"missing root", "osserver:" + dir.path() + "/root/client9", "GMT",
         RK_MSG_MODIFY_PATH_INACCESSIBLE},
        {"a directory of zones", "osserver:" + root, "US", RK_MSG_INVALID_TIMEZONE},
        {"a zone outside the service", "osserver:" + root, "../../../../../../etc/passwd",
         RK_MSG_INVALID_TIMEZONE},
        {"a relative root", "osserver:export/root/client1", "GMT", RK_MSG_ROOT_PATH_RELATIVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh log for each case keeps the codes and severity of the previous one out of the
        // comparison.
        rk_mgmt_context_free(&context);
        rk_mgmt_context_init(&context);
        // The root has to be set again on each pass, because the previous call replaced it with
        // the path without its host.
        dc.root = c.root;
        dc.timeZone = c.zone;
        EXPECT_EQ(rkossdcmodify_jni(&dc, &context), 1);
        EXPECT_EQ(codes(), std::vector<int>{c.code});
        EXPECT_EQ(context.log.severity, RK_SEVERITY_ERROR);
        EXPECT_EQ(dc.root, dc_get_remote_path(c.root)) << "converted back after the engine ran";
        EXPECT_EQ(init(), "CMASK=022\nTZ=GMT\n");
        EXPECT_EQ(rk_vorn_loaded(), 0);
    }
}

// The root does not exist, yet the call succeeds, so without a time zone the root is not required
// to be there. A locale alone causes neither a write nor a message, and the root still comes back
// without its host.
TEST_F(ModifyWrapper, RequestWithoutZoneSucceedsAndChangesNothing) {
    dc.root = "osserver:" + dir.path() + "/no/such/root";
    dc.locale = "fr";
    EXPECT_EQ(rkossdcmodify_jni(&dc, &context), 0);
    EXPECT_TRUE(context.log.entries.empty());
    EXPECT_EQ(init(), "CMASK=022\nTZ=GMT\n");
    EXPECT_EQ(dc.root, dir.path() + "/no/such/root");
}

}  // namespace
}  // namespace rkoss
