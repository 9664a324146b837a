// Values from outside that reach a command line, a path or a table the client or the server reads
// later, where no other test tries them: links a client made inside its root, the trees the
// install library names for a service, the server name of a Java request, and the plain root
// password on every road of a client add. Each refusal runs no command (the journal stays empty)
// and leaves the server's trees as they were.
#include <jni.h>
#include <rkoss/autoclient.h>
#include <rkoss/client_add.h>
#include <rkoss/client_config.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/message_codes.h>
#include <rkoss/sysid.h>
#include <rkoss/wrappers.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "system/client_add_support.h"

namespace rkoss {
namespace {

using client_add_test::codes;
using client_add_test::install;
using client_add_test::kServerTrees;
using lines = std::vector<std::string>;

constexpr const char* kRoot = "/export/root/client1";
constexpr const char* kDescription = "/var/sadm/system/admin/services/Tembrel_10";
constexpr const char* kServerTable =
    "osserver:/export/home\t-\t/home\tnfs\t-\tyes\trw\n"
    "/dev/dsk/c0t0d0s0\t/dev/rdsk/c0t0d0s0\t/\tufs\t1\tno\t-\n";
constexpr const char* kClientTable = "osserver:/export/root/client1\t-\t/\tnfs\t-\tno\trw\n";

std::string content_or_missing(const std::string& path) {
    return testbed::exists(path) ? testbed::read_file(path) : "(missing)";
}

std::string newest(const rk_log& log) {
    if (log.entries.empty()) return "nothing";
    const rk_log_entry& e = log.entries.front();
    std::string out = std::to_string(e.msgcode);
    for (const auto& a : e.argv) out += " [" + a.value_or("(null)") + "]";
    return out;
}

// The client made its /etc a link; the cached-mount switch must edit only tables inside the root.
TEST(InjectionReview, LinksOfTheClientsEtcNeverLeadTheCachedMountSwitchOutOfItsRoot) {
    testbed::write_file("/etc/vfstab", kServerTable, 0644);
    testbed::make_dir("/etc/fs");
    const std::string root = kRoot;
    const struct {
        const char* target;  // of <root>/etc
        bool inside;         // leads to a directory of the root
    } cases[] = {
        {"/etc", false},             // absolute: at the client it is the link itself again
        {"../../../../etc", false},  // ".." ends at the root
        {"/var/etc", true},          // the client's own etc moved inside its root
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        testbed::remove_path(root);
        testbed::make_dir(root + "/var/etc/fs");
        testbed::write_file(root + "/var/etc/vfstab", kClientTable, 0644);
        testbed::make_symlink(c.target, root + "/etc");
        const testbed::Tree before = testbed::tree_snapshot({"/etc"});
        testbed::clear_journal();
        rk_log log;
        const int enabled = enable_chart(root, &log);
        const std::string enable_entry = newest(log);
        // Switched on, the server's own table would hold ",disconnectable" for its "/".
        EXPECT_EQ(testbed::read_file("/etc/vfstab"), kServerTable);
        EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/etc"})), lines{});
        const int disabled = disable_chart(root, &log);
        EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/etc"})), lines{});
        if (c.inside) {
            EXPECT_EQ(enabled, 0) << enable_entry;
            EXPECT_EQ(disabled, 0) << newest(log);
            EXPECT_EQ(testbed::read_file(root + "/var/etc/vfstab"), kClientTable);
            continue;
        }
        EXPECT_EQ(enabled, 1);
        EXPECT_EQ(disabled, 1);
        EXPECT_EQ(enable_entry, std::to_string(RK_MSG_FILE_ACCESS_FAILED) + " [" + root + "/etc]");
        EXPECT_EQ(testbed::journal_lines(), lines{});
        EXPECT_EQ(testbed::read_file(root + "/var/etc/vfstab"), kClientTable);
    }
}

// A Java environment whose NewStringUTF and NewByteArray fail for one text: the write-back of a
// request names the setter it could not serve, never the text.
namespace fake_jni {

int anchor;
std::string refused;

jclass find_class(JNIEnv*, const char*) {
    return reinterpret_cast<jclass>(&anchor);
}
jmethodID method(JNIEnv*, jclass, const char*, const char*) {
    return reinterpret_cast<jmethodID>(&anchor);
}
void call_void(JNIEnv*, jobject, jmethodID, va_list) {}
jboolean exception_check(JNIEnv*) {
    return JNI_FALSE;
}
void delete_local_ref(JNIEnv*, jobject) {}
jstring new_string_utf(JNIEnv*, const char* text) {
    return text == refused ? nullptr : reinterpret_cast<jstring>(&anchor);
}
jbyteArray new_byte_array(JNIEnv*, jsize) {
    return nullptr;
}

JNIEnv_ environment() {
    static JNINativeInterface_ table{};
    table.FindClass = find_class;
    table.GetMethodID = method;
    table.CallVoidMethodV = call_void;
    table.ExceptionCheck = exception_check;
    table.DeleteLocalRef = delete_local_ref;
    table.NewStringUTF = new_string_utf;
    table.NewByteArray = new_byte_array;
    JNIEnv_ env{};
    env.functions = &table;
    return env;
}

}  // namespace fake_jni

TEST(InjectionReview, TheWriteBackOfARequestNeverLogsItsPassword) {
    JNIEnv_ env = fake_jni::environment();
    for (const std::string& plain :
         {std::string("Pl41n-R00t-S3cret"), std::string("Pl\xff-S3cret")}) {
        SCOPED_TRACE(::testing::PrintToString(plain));
        fake_jni::refused = plain;
        rk_diskless_client dc;
        rk_diskless_client_init(&dc);
        dc.hostName = "client1";
        dc.password = plain;
        rk_mgmt_context context;
        rk_mgmt_context_init(&context);
        EXPECT_EQ(rk_dc_to_jdc(&env, &dc, reinterpret_cast<jobject>(&fake_jni::anchor), &context),
                  1);
        const bool utf8 = plain.find('\xff') == std::string::npos;
        EXPECT_EQ(newest(context.log), std::to_string(RK_MSG_JNI_NULL_RESULT) + " [" +
                                           (utf8 ? "NewStringUTF" : "NewByteArray") +
                                           "] [setPassword]");
        for (const rk_log_entry& e : context.log.entries)
            for (const auto& a : e.argv) EXPECT_EQ(a.value_or("").find(plain), std::string::npos);
        rk_mgmt_context_free(&context);
        rk_diskless_client_free(&dc);
    }
}

using AddInjectionReview = client_add_test::Server;

// The trees the install library's service description names reach mount table rows, shares and
// mount points: a path with a blank, tab or "#" (a field or comment more in the client's mount
// table), with shell syntax, or with ".." is refused before anything runs.
TEST_F(AddInjectionReview, ServiceTreesOfTheInstallLibraryAreCheckedBeforeAnythingIsMade) {
    install({client_add_test::kSpec});
    const std::string usr = "/export/exec/Tembrel_10_sparc.all/usr";
    const std::string original = testbed::read_file(kDescription);
    const std::string usr_line = "USR_PATH=sparc.all:" + usr + "\n";
    ASSERT_NE(original.find(usr_line), std::string::npos) << original;
    const struct {
        std::string path;
        const char* key;   // USR_PATH or KVM_PATH
        const char* name;  // as the refusal names it
    } cases[] = {
        {usr + " x", "USR_PATH", "usr_path"},
        {usr + "\tx", "USR_PATH", "usr_path"},
        {usr + "#x", "USR_PATH", "usr_path"},
        {usr + ";x", "USR_PATH", "usr_path"},
        {"/export/exec/../exec/Tembrel_10_sparc.all/usr", "USR_PATH", "usr_path"},
        {"/export/exec/kvm/a b/usr/kvm", "KVM_PATH", "kvm_path"},
        {"/export/exec/kvm/a#b/usr/kvm", "KVM_PATH", "kvm_path"},
        {"/export/exec/kvm/../../../etc", "KVM_PATH", "kvm_path"},
    };
    // The install library lists a /usr tree only when it is a directory.
    for (const auto& c : cases)
        if (std::string(c.key) == "USR_PATH") testbed::make_dir(c.path);
    load_family();
    const testbed::Tree before = testbed::tree_snapshot(kServerTrees);
    testbed::clear_journal();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string description = original;
        const std::string line =
            std::string(c.key) + "=" +
            (std::string(c.key) == "USR_PATH" ? "sparc.all:" : "sparc.kel4u:") + c.path + "\n";
        if (std::string(c.key) == "USR_PATH")
            description.replace(description.find(usr_line), usr_line.size(), line);
        else
            description.insert(description.find(usr_line) + usr_line.size(), line);
        testbed::write_file(kDescription, description);
        rkossclntfree(&client);
        rkossclntinit(&client);
        request(&client, "client1", "10.0.0.11", client_add_test::kSpec);
        rk_mgmt_context_free(&context);
        rk_mgmt_context_init(&context);
        rk_mgmt_context_sethost(&context, "osserver");
        EXPECT_EQ(rkossdcadd(&client, &context), 1);
        EXPECT_EQ(newest(log()),
                  std::to_string(RK_MSG_VALUE_REFUSED) + " [" + c.path + "] [" + c.name + "]");
    }
    EXPECT_EQ(testbed::journal_lines(), lines{});
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kServerTrees)), lines{});
}

using JavaAddReview = client_add_test::JavaServer;

// The server name of the request only picks the server whose interfaces are looked at: the
// client's file server in its mount table, hosts file, share options and boot entry is the name
// of the interface that faces it, so no text of the request's reaches a command or a table.
TEST_F(JavaAddReview, TheFileServerOfTheRequestReachesNoCommandAndNoTable) {
    const std::string marker = "marker";
    rk_diskless_client dc;
    valid(&dc);
    dc.fileServer = "osserver " + marker + ";#`id`\n$(id)\t'x'";
    ASSERT_EQ(add(&dc), 0) << ::testing::PrintToString(codes(log()));
    EXPECT_EQ(dc.fileServer, "osserver");
    rk_diskless_client_free(&dc);
    for (const std::string& line : testbed::journal_lines())
        EXPECT_EQ(line.find(marker), std::string::npos) << line;
    EXPECT_EQ(testbed::sh("grep -rlF -- " + marker + " /etc /export /tftpboot || true").output, "");
}

// The plain root password of a Java request reaches no file, command, log entry or the request
// written back, whether the add fails before its areas, half way (a share fails and everything is
// taken back) or succeeds.
TEST_F(JavaAddReview, PlainPasswordIsNowhereOnAnyRoadOfTheAdd) {
    const std::string plain = "Pl41n-R00t-S3cret";
    struct road {
        const char* name;
        const char* fault_program;  // nullptr: none
        const char* fault_args;
        const char* time_zone;
        int result;
    };
    for (const road& r :
         {road{"refused setting", nullptr, nullptr, "No/Such_Zone", 1},
          road{"failing share", "/usr/sbin/share", "/export/swap/client1$", "US/Eastern", 1},
          road{"success", nullptr, nullptr, "US/Eastern", 0}}) {
        SCOPED_TRACE(r.name);
        testbed::clear_faults();
        if (r.fault_program) {
            testbed::Fault f;
            f.program = r.fault_program;
            f.args = r.fault_args;
            f.output = {"share_nfs: failed"};
            testbed::add_fault(f);
        }
        rk_diskless_client dc;
        valid(&dc);
        dc.password = plain;
        dc.timeZone = r.time_zone;
        EXPECT_EQ(add(&dc), r.result) << ::testing::PrintToString(codes(log()));
        for (const rk_log_entry& e : log().entries)
            for (const auto& a : e.argv)
                EXPECT_EQ(a.value_or("").find(plain), std::string::npos) << e.msgcode;
        // A failed add leaves the request as it was read; a successful one hands back the
        // encrypted form.
        if (r.result == 0) {
            ASSERT_TRUE(dc.password);
            EXPECT_EQ(dc.password->size(), RK_ENCRYPTED_PASSWORD_LENGTH);
            EXPECT_NE(*dc.password, plain);
        }
        rk_diskless_client_free(&dc);
    }
    for (const std::string& line : testbed::journal_lines())
        EXPECT_EQ(line.find(plain), std::string::npos) << line;
    // Every file the add (or anything else in this sandbox) wrote.
    std::vector<std::string> holding;
    for (const std::string& path : testbed::changed_files())
        if (testbed::exists(path) && testbed::read_file(path).find(plain) != std::string::npos)
            holding.push_back(path);
    EXPECT_EQ(holding, std::vector<std::string>{});
}

// A client of release 2.6 configured from its clone area, the way client add configures it.
class OldReleaseReview : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        vorn_test::make_medium("/cdrom/old", "--version 2.6 --isa sparc:kel4u");
        vorn_test::install_service("/cdrom/old", {"sparc.kel4u.Tembrel_2.6"}, "--clone");
        rk_mgmt_context_init(&context);
        rk_mgmt_context_sethost(&context, "osserver");
    }
    void TearDown() override { rk_mgmt_context_free(&context); }
    void fresh(rk_oss_client* c) {
        testbed::remove_path(kRoot);
        vorn_test::must(std::string("cp -a /export/root/clone/Tembrel_2.6/kel4u ") + kRoot);
        rkossclntinit(c);
        c->oss.os_name = "Tembrel";
        c->oss.version = "2.6";
        c->oss.isa = "sparc";
        c->oss.platform = "kel4u";
        c->host_name = c->sysid.hostname = "client1";
        c->ip_address = c->sysid.ip_address = "10.0.0.11";
        c->root = kRoot;
        c->swap = "/export/swap/client1";
        c->root_server = c->boot_server = "osserver";
        c->boot_server_ip = "10.0.0.1";
        c->usr_path = "/export/exec/Tembrel_2.6_sparc.all/usr";
        c->kvm_path = "";
        rk_mgmt_context_free(&context);
        rk_mgmt_context_init(&context);
        rk_mgmt_context_sethost(&context, "osserver");
        testbed::clear_journal();
    }
    rk_mgmt_context context;
};

// The domain goes into the client's /etc/defaultdomain also without a name service: it is a
// domain name or nothing. A name service switch file the client made a link with shell syntax
// in its target is named in the refusal, and nothing is copied.
TEST_F(OldReleaseReview, DomainWithoutNameServiceAndSwitchFileLinks) {
    const std::string defaultdomain = std::string(kRoot) + "/etc/defaultdomain";
    for (const char* domain :
         {"a b.example", "a\tb.example", "a#b.example", "a;b.example", "testbed.example"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(domain)));
        rk_oss_client c;
        fresh(&c);
        const std::string before = content_or_missing(defaultdomain);
        c.sysid.domain_name = domain;
        const int result = config_sysid(&c, &context) || rkossclntmod(&c, &context);
        if (std::string(domain) == "testbed.example") {
            EXPECT_EQ(result, 0) << newest(context.log);
            EXPECT_EQ(content_or_missing(defaultdomain), "testbed.example\n");
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(context.log.entries.size(), 1u);
            EXPECT_EQ(newest(context.log), "11521 [" + std::string(domain) + "]");
            EXPECT_EQ(content_or_missing(defaultdomain), before);
            EXPECT_EQ(testbed::journal_lines(), lines{});
        }
        rkossclntfree(&c);
    }

    rk_oss_client c;
    fresh(&c);
    const std::string etc = std::string(kRoot) + "/etc";
    testbed::write_file(etc + "/odd;name", "passwd: files\n");
    testbed::remove_path(etc + "/nsswitch.files");
    testbed::make_symlink("odd;name", etc + "/nsswitch.files");
    const std::string before = content_or_missing(etc + "/nsswitch.conf");
    ASSERT_EQ(config_sysid(&c, &context), 0) << newest(context.log);
    EXPECT_EQ(rkossclntmod(&c, &context), 1);
    EXPECT_EQ(newest(context.log), "11202 [" + etc + "/odd;name] [path]");
    EXPECT_EQ(content_or_missing(etc + "/nsswitch.conf"), before);
    EXPECT_EQ(testbed::journal_lines(), lines{});
    rkossclntfree(&c);
}

// A server without a secure-RPC domain configures a client without a name service: it gets an
// empty /etc/defaultdomain, and its switch file is the files one.
TEST_F(OldReleaseReview, ServerWithoutADomainConfiguresAClientWithoutANameService) {
    const std::string etc = std::string(kRoot) + "/etc";
    for (const char* server_domain : {"", "(none)"}) {
        SCOPED_TRACE(server_domain);
        ASSERT_EQ(::setdomainname(server_domain, std::strlen(server_domain)), 0);
        rk_oss_client c;
        fresh(&c);
        ASSERT_EQ(config_sysid(&c, &context), 0) << newest(context.log);
        EXPECT_EQ(rkossclntmod(&c, &context), 0) << newest(context.log);
        EXPECT_EQ(content_or_missing(etc + "/defaultdomain"), "");
        EXPECT_EQ(content_or_missing(etc + "/nsswitch.conf"),
                  content_or_missing(etc + "/nsswitch.files"));
        rkossclntfree(&c);
    }
}

}  // namespace
}  // namespace rkoss
