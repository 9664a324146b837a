// OS service add on the simulated server: the request checked against local and remote media,
// the remote medium mounted and always released, values that would reach a command refused.
#include <gtest/gtest.h>
#include <rkoss/install_library.h>
#include <rkoss/message_codes.h>
#include <rkoss/oss_add.h>
#include <rkoss/wrappers.h>
#include <testbed/fixture.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_entries.h"
#include "vorn_test_support.h"

namespace rkoss {
namespace {

using test::logged;
using test::Logged;

// The tests call the add's own functions in this process and judge them by four traces: the
// result, the entries of the context's log, the journal of commands run, and the files and mount
// table of the simulated server. Most tests build a request, run either the checks alone or the
// whole add, and compare those traces. The log starts afresh with each new request, but the
// journal does not, so loops that count commands clear it themselves. The last test needs no
// server and looks at the chains built for the install library.
constexpr const char* kMedium = "/export/media/tembrel10";

class OssAdd : public testbed::Test {
  protected:
    // The log lives in the context, so the context is set up before rk_vorn_init is given its log.
    // A failed assertion here ends the set-up and gtest skips the test body, but TearDown still
    // runs.
    void SetUp() override {
        testbed::Test::SetUp();
        rk_mgmt_context_init(&context_);
        rk_mgmt_context_sethost(&context_, "osserver");
        rk_oss_init(&service_);
        ASSERT_EQ(rk_vorn_init(log()), 0);
    }
    // The log is handed to rk_vorn_free first, because it goes away with the context freed at the
    // end.
    void TearDown() override {
        rk_vorn_free(log());
        rk_oss_free(&service_, 1);
        rk_mgmt_context_free(&context_);
    }
    // Looked up on each call, since request() frees and sets up the context again; a pointer kept
    // from before that call must not be used after it.
    rk_log* log() { return rk_mgmt_context_getlog(&context_); }
    // Starts both the service and the context over, so defaults, locales or metaclusters that an
    // earlier check or test step put in are gone, and so are its messages. The host name has to be
    // set again on the new context, because the media host defaults to it. The set-up done by
    // rk_vorn_init is not repeated.
    void request(const std::string& spec, const std::string& media) {
        rk_oss_free(&service_, 1);
        rk_oss_init(&service_);
        rk_parse_platform_spec(&service_, spec);
        rk_parse_media_path(&service_, media);
        rk_mgmt_context_free(&context_);
        rk_mgmt_context_init(&context_);
        rk_mgmt_context_sethost(&context_, "osserver");
    }
    // Runs the add's three checks in the order they depend on each other: the request is
    // completed, a remote medium is mounted, and the service is then looked up on the medium. The
    // first failure stops the rest, and the || turns any nonzero result into 1. A mount made on
    // the way stays after success, so a test can inspect it.
    int verify() {
        return verify_oss_add_data(&service_, &context_) ||
               verify_remote_media(&service_, RK_MEDIA_MNT_DIR, &context_) ||
               verify_service(&service_, &context_);
    }
    // The expected name holds the host, the path with its slashes turned into dots, and the
    // process id: /export/tembrel10 on mediahost gives mediahost_.export.tembrel10_ and the id.
    // The add runs in this same process, so getpid() here yields the id it uses.
    std::string mount_point(const std::string& host, const std::string& path) const {
        return *create_local_media_path(host, path, RK_MEDIA_MNT_DIR, static_cast<int>(::getpid()));
    }
    rk_mgmt_context context_;
    rk_oss service_;
};

TEST_F(OssAdd, DefaultsAreTheServersDriveAndTheWholeDistribution) {
    // The default drive is missing on this server, so the check stops there.
    request("sparc.kel4u.Tembrel_10", "");
    // The check fails, yet the defaults it filled in stay in the request, which is what the next
    // two expectations read.
    EXPECT_EQ(verify_oss_add_data(&service_, &context_), 1);
    EXPECT_EQ(service_.media_path, RK_DEFAULT_MEDIA_PATH);
    EXPECT_EQ(service_.media_host, "osserver");
    EXPECT_EQ(logged(*log()).front().code, RK_MSG_MEDIA_UNREADABLE);
    EXPECT_EQ(logged(*log()).front().arguments[0], "/cdrom/cdrom0/s0");

    vorn_test::make_medium(kMedium);
    request("sparc.kel4u.Tembrel_10", kMedium);
    EXPECT_EQ(verify_oss_add_data(&service_, &context_), 0);
    // The request named no metacluster, so this value was filled in by the check.
    EXPECT_EQ(service_.clusters, std::vector<std::string>{"KELWCXall"});
    // Completing and checking a request for a local medium runs no command.
    EXPECT_TRUE(testbed::journal_lines().empty());
}

// A medium is searched in full: the services it offers after the first one count too.
TEST_F(OssAdd, RequestIsMatchedAgainstEveryServiceOfTheMedium) {
    vorn_test::make_medium(kMedium, "--isa sparc:kel4u --isa i386");
    // The codes are the complete log expected, in order; an empty list stands for a request that
    // passes.
    struct Case {
        const char* spec;
        std::vector<int> codes;
    } cases[] = {
        {"sparc.kel4u.Tembrel_10", {}},
        {"i386.i86pc.Tembrel_10", {}},
        {"sparc.kel4v.Tembrel_10", {RK_MSG_MEDIA_NO_PLATFORM}},
        {"sparc.kel4u.Tembrel_9", {RK_MSG_MEDIA_NO_VERSION}},
        {"ppc.kel4u.Gembrel_10", {RK_MSG_MEDIA_NO_ISA, RK_MSG_MEDIA_NO_OS}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        request(c.spec, kMedium);
        EXPECT_EQ(verify(), c.codes.empty() ? 0 : 1);
        std::vector<int> codes;
        for (const Logged& l : logged(*log())) codes.push_back(l.code);
        // Comparing whole lists shows which mismatches are told together. The ppc request for
        // Gembrel_10 differs in ISA and OS and gets one message for each, while Tembrel_9 gets the
        // version message alone.
        EXPECT_EQ(codes, c.codes);
    }
}

TEST_F(OssAdd, LocalesAndMetaclustersMustBeOnTheMedium) {
    vorn_test::make_medium(kMedium);
    request("sparc.kel4u.Tembrel_10", kMedium);
    // One locale that is on the medium and one that is not: the single entry expected below shows
    // that only xx is complained of.
    rk_parse_locale_list(&service_, "de,xx");
    EXPECT_EQ(verify(), 1);
    EXPECT_EQ(logged(*log()),
              (std::vector<Logged>{{RK_MSG_MEDIA_LOCALE_MISSING,
                                    "verify_service",
                                    {"xx", kMedium, "sparc", "kel4u", "Tembrel", "10"}}}));
    // The new request drops the bad locale, which would otherwise fail this check as well.
    request("sparc.kel4u.Tembrel_10", kMedium);
    rk_parse_cluster_list(&service_, "KELWCXnone");
    EXPECT_EQ(verify(), 1);
    EXPECT_EQ(logged(*log()).back().code, RK_MSG_MEDIA_CLUSTER_MISSING);
}

TEST_F(OssAdd, RemoteMediumIsMountedReadOnlyAndReleasedAfterAFailedCheck) {
    // A remote medium takes three steps: declare the export, fill the directory under
    // /var/lib/testbed/remote that is named after host and path, and give the host an address.
    vorn_test::must("platform-ctl remote mediahost /export/tembrel10");
    vorn_test::make_medium("/var/lib/testbed/remote/mediahost/export/tembrel10");
    testbed::set_host("mediahost", "10.0.0.50");
    const std::string point = mount_point("mediahost", "/export/tembrel10");
    // rfind with position 0 matches at the start of the string or not at all, so this is a test
    // for a prefix; the process id after it varies from run to run.
    EXPECT_EQ(point.rfind("/tmp/os_service_mnt/mediahost_.export.tembrel10_", 0), 0u);

    request("sparc.kel4u.Tembrel_10", "mediahost:/export/tembrel10");
    ASSERT_EQ(verify(), 0) << ::testing::PrintToString(logged(*log()));
    EXPECT_EQ(service_.local_mount, point);
    EXPECT_NE(testbed::read_file("/etc/mnttab").find(point), std::string::npos);
    // The mount is the one command so far: successful checks leave the medium mounted for the
    // install that would follow.
    EXPECT_EQ(testbed::journal_lines(),
              (std::vector<std::string>{
                  "/usr/sbin/mount -F nfs -o ro mediahost:/export/tembrel10 " + point}));

    // A check that fails after the mount releases it: the add as a whole, with a platform
    // the medium lacks.
    request("sparc.kel4v.Tembrel_10", "mediahost:/export/tembrel10");
    // Host, path and process id are the same as before, so this add's mount point has the same
    // name as the earlier one. The request must not carry a mount from before when the add starts.
    service_.local_mount.reset();
    EXPECT_EQ(rkossadd(&service_, 1, &context_), 1);
    // The expectations below therefore describe the state after both the add and this call.
    free_os_resources(nullptr, log());
    EXPECT_EQ(testbed::read_file("/etc/mnttab").find(point), std::string::npos);
    EXPECT_FALSE(testbed::exists(point));
    // The shared directory goes too once no mount point is left in it.
    EXPECT_FALSE(testbed::exists("/tmp/os_service_mnt"));
}

// A request of two services whose second fails its checks, or whose clone area is there:
// the first one's medium, mounted by then, is released.
TEST_F(OssAdd, LaterServiceFailingReleasesTheMountsOfTheEarlierOnes) {
    vorn_test::must("platform-ctl remote mediahost /export/tembrel10");
    vorn_test::make_medium("/var/lib/testbed/remote/mediahost/export/tembrel10");
    testbed::set_host("mediahost", "10.0.0.50");
    // The second case needs a readable medium that offers the service, so that the clone area made
    // on the next line is the one thing that stops it.
    vorn_test::make_medium(kMedium, "--isa i386");
    vorn_test::must("mkdir -p /export/root/clone/Tembrel_10/i86pc");
    struct Case {
        const char* second;
        const char* media;
        int code;
    } cases[] = {
        {"i386.i86pc.Tembrel_10", "/cdrom/none", RK_MSG_MEDIA_UNREADABLE},
        {"i386.i86pc.Tembrel_10", kMedium, RK_MSG_CLONE_EXISTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        // The count of two commands below is per case, so the journal must not carry over lines
        // from the previous one.
        testbed::clear_journal();
        rk_oss services[2];
        for (rk_oss& s : services) rk_oss_init(&s);
        rk_parse_platform_spec(&services[0], "sparc.kel4u.Tembrel_10");
        rk_parse_media_path(&services[0], "mediahost:/export/tembrel10");
        rk_parse_platform_spec(&services[1], c.second);
        rk_parse_media_path(&services[1], c.media);
        // Needed here for the fresh context and log; the add below is given the local array, not
        // service_.
        request("sparc.kel4u.Tembrel_10", kMedium);
        EXPECT_EQ(rkossadd(services, 2, &context_), 1);
        // The reason for the failure is the last entry, so the release that follows it adds no
        // message of its own.
        EXPECT_EQ(logged(*log()).back().code, c.code) << ::testing::PrintToString(logged(*log()));
        const std::vector<std::string> lines = testbed::journal_lines();
        // One mount and one umount, both for the first service: the second has a local medium or a
        // path that cannot be read, and neither leads to a command.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("/usr/sbin/mount -F nfs -o ro mediahost:/export/tembrel10 ", 0),
                  0u);
        EXPECT_EQ(lines[1].rfind("/usr/sbin/umount /tmp/os_service_mnt/mediahost_", 0), 0u);
        EXPECT_EQ(testbed::read_file("/etc/mnttab").find("os_service_mnt"), std::string::npos);
        EXPECT_FALSE(testbed::exists("/tmp/os_service_mnt"));
        rk_oss_free(services, 2);
    }
}

// Only the mounts this process made are released: a local medium whose name looks like one of
// this process's mount points is left alone.
TEST_F(OssAdd, LocalMediumNamedLikeAMountPointIsNeverUnmounted) {
    // Ends in an underscore and this process's id, just as the mount points do, so a release that
    // went by the name alone would take it for one.
    const std::string medium = "/export/media/disc_" + std::to_string(::getpid());
    vorn_test::make_medium(medium);
    request("sparc.kel4u.Tembrel_10", medium);
    ASSERT_EQ(rkossadd(&service_, 1, &context_), 0) << ::testing::PrintToString(logged(*log()));
    // No command line may mention the medium at all, which covers an umount in any form.
    for (const std::string& line : testbed::journal_lines())
        EXPECT_EQ(line.find(medium), std::string::npos) << line;
    EXPECT_TRUE(testbed::exists(medium + "/.vornmedia"));
    EXPECT_TRUE(testbed::exists("/export/root/clone/Tembrel_10/kel4u"));
}

// Another add's mount point in the shared mount directory stays; the directory then cannot be
// removed, which is told without changing the result.
TEST_F(OssAdd, AnotherAddsMountPointStays) {
    vorn_test::must("platform-ctl remote mediahost /export/tembrel10");
    vorn_test::make_medium("/var/lib/testbed/remote/mediahost/export/tembrel10");
    testbed::set_host("mediahost", "10.0.0.50");
    const std::string other = "/tmp/os_service_mnt/otherhost_.export.m_1";
    // The mode matters: a directory that others can write to would be refused before the medium is
    // mounted, and the test would not reach the release.
    vorn_test::must("mkdir -m 0700 /tmp/os_service_mnt && mkdir " + other);
    request("sparc.kel4x.Tembrel_10", "mediahost:/export/tembrel10");
    EXPECT_EQ(rkossadd(&service_, 1, &context_), 1);
    std::vector<int> codes;
    for (const Logged& l : logged(*log())) codes.push_back(l.code);
    // The order shows the two stages: the failed platform check comes first, then the release that
    // finds the directory still in use. The result of 1 is owed to the first.
    EXPECT_EQ(codes, (std::vector<int>{RK_MSG_MEDIA_NO_PLATFORM, RK_MSG_MEDIA_MNT_REMOVE_FAILED}));
    EXPECT_TRUE(testbed::exists(other));
    // The listing holds the other add's entry alone, so this process removed its own mount point
    // even though the directory had to stay.
    EXPECT_EQ(testbed::sh("ls /tmp/os_service_mnt").output, "otherhost_.export.m_1\n");
    EXPECT_EQ(testbed::read_file("/etc/mnttab").find("mediahost"), std::string::npos);
}

// The mount directory lies in /tmp, where anyone may have made it first.
TEST_F(OssAdd, MountDirectoryOthersCouldChangeIsRefused) {
    vorn_test::must("platform-ctl remote mediahost /export/tembrel10");
    vorn_test::make_medium("/var/lib/testbed/remote/mediahost/export/tembrel10");
    testbed::set_host("mediahost", "10.0.0.50");
    struct Case {
        const char* what;
        const char* make;
    } cases[] = {
        {"a link", "mkdir -p /export/elsewhere && ln -s /export/elsewhere /tmp/os_service_mnt"},
        {"writable by all", "mkdir -m 1777 /tmp/os_service_mnt"},
        {"another user's", "mkdir -m 0700 /tmp/os_service_mnt && chown 1:1 /tmp/os_service_mnt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vorn_test::must(c.make);
        request("sparc.kel4u.Tembrel_10", "mediahost:/export/tembrel10");
        EXPECT_EQ(rkossadd(&service_, 1, &context_), 1);
        ASSERT_FALSE(logged(*log()).empty());
        EXPECT_EQ(logged(*log()).front(),
                  (Logged{RK_MSG_MKDIR_FAILED, "create_media_mnt", {"/tmp/os_service_mnt"}}));
        // The refusal comes before the mount command, so nothing was run.
        EXPECT_TRUE(testbed::journal_lines().empty());
        // The trailing slashes make find enter the directory behind a link, and -mindepth 1 leaves
        // out the starting directories themselves. Any output would be something the add had put
        // inside; errors about a path that a case did not make are dropped.
        EXPECT_EQ(
            testbed::sh("find /export/elsewhere/ /tmp/os_service_mnt/ -mindepth 1 2>/dev/null")
                .output,
            "");
        // Removing the link leaves its target, so that is named as well. The next case's mkdir
        // would fail if the directory were still there.
        vorn_test::must("rm -rf /tmp/os_service_mnt /export/elsewhere");
    }
}

TEST_F(OssAdd, ValuesThatWouldChangeTheMountCommandRunNothing) {
    // Each value has one character that means something to a shell, placed in the host or in the
    // path, so both parts have to be checked.
    for (const char* media : {"media;host:/export/m", "mediahost:/export/m m", "mediahost:/e$x",
                              "~root:/export/m", "mediahost:/export/#m"}) {
        SCOPED_TRACE(media);
        request("sparc.kel4u.Tembrel_10", media);
        EXPECT_EQ(rkossadd(&service_, 1, &context_), 1);
        ASSERT_FALSE(log()->entries.empty());
        EXPECT_EQ(log()->entries.front().msgcode, RK_MSG_VALUE_REFUSED);
        // The second argument of the message names the field that was refused.
        EXPECT_EQ(log()->entries.front().argv[1], "mediaPath");
    }
    // Checked after the loop, so it holds for all the values together.
    EXPECT_TRUE(testbed::journal_lines().empty());
    EXPECT_FALSE(testbed::exists("/tmp/os_service_mnt"));
}

// Where the service's directories are links (to another disk), the install needs their targets;
// the directory that holds a target must be there.
TEST_F(OssAdd, LinkTargetsOfTheServiceDirectoriesAreMade) {
    // No medium is made in this test; check_symlinks works from the names of the service's
    // directories.
    request("sparc.kel4u.Tembrel_10", kMedium);
    // The made list holds the directories that the call itself created, spelled as it reached
    // them. A relative target is joined to the link's own directory without being shortened:
    // ../data/exec seen from /export/exec becomes /export/exec/../data/exec. A target that is
    // already a directory is accepted and not listed.
    struct Case {
        const char* what;
        const char* setup;  // shell commands; "" for none
        int result;
        std::vector<std::string> made;
        std::vector<Logged> log;
    } cases[] = {
        {"no links", "", 0, {}, {}},
        {"product link to a missing directory",
         "mkdir /data && ln -s /data/Tembrel_10 /export/Tembrel_10",
         0,
         {"/data/Tembrel_10"},
         {}},
        {"relative ISA link",
         "mkdir -p /export/exec /export/data && "
         "ln -s ../data/exec /export/exec/Tembrel_10_sparc.all",
         0,
         {"/export/exec/../data/exec"},
         {}},
        {"target already a directory",
         "mkdir -p /data/T && ln -s /data/T /export/Tembrel_10",
         0,
         {},
         {}},
        {"target a file",
         "mkdir -p /data && touch /data/F && ln -s /data/F /export/Tembrel_10",
         1,
         {},
         {{RK_MSG_MKDIR_FAILED, "check_symlinks", {"/data/F"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears both the links and their targets, so that a directory made for one case cannot
        // satisfy the next.
        vorn_test::must(
            "rm -rf /export/Tembrel_10 /export/exec /export/data /data && mkdir -p /export");
        if (*c.setup) vorn_test::must(c.setup);
        // The request is built once for all cases, so the log has to be emptied by hand.
        rk_log_delete(log());
        rk_log_init(log());
        std::vector<std::string> made;
        EXPECT_EQ(check_symlinks(&service_, 1, &made, log()), c.result);
        EXPECT_EQ(made, c.made);
        EXPECT_EQ(logged(*log()), c.log);
        for (const std::string& dir : c.made)
            EXPECT_EQ(testbed::sh("stat -c %a " + dir).output, "755\n");
    }
}

// The native add entry's half: the completed request on the command line of the OS service
// command, or nothing started at all.
TEST_F(OssAdd, BridgeStartsTheCommandWithTheCompletedRequest) {
    vorn_test::make_medium(kMedium);
    // The fault takes the place of the real command, so the test sees how it would be started
    // without an add taking place.
    testbed::Fault fault;
    fault.program = "/usr/sadm/lib/wbem/rkosscmd";
    const std::string id = testbed::add_fault(fault);
    request("sparc.kel4u.Tembrel_10", kMedium);
    EXPECT_EQ(rkossadd_cli(&service_, &context_), 1);
    EXPECT_TRUE(log()->entries.empty()) << "a child that explains nothing leaves the log empty";
    // The request named no locale, yet the empty quoted word is still passed, which keeps the
    // metaclusters in their position. The host before the medium's path is the default filled in
    // from the context.
    EXPECT_EQ(testbed::journal_lines().back(),
              std::string("exec /usr/sadm/lib/wbem/rkosscmd osservice add osserver 'osserver:") +
                  kMedium + "' 'sparc.kel4u.Tembrel_10' '' 'KELWCXall'");
    testbed::remove_fault(id);

    // From here on nothing may be started, and the last expectation of the test reads the journal
    // for all the refused requests.
    testbed::clear_journal();
    for (const char* field : {"mediaPath", "locales", "clusters"}) {
        SCOPED_TRACE(field);
        const std::string name = field;
        request("sparc.kel4u.Tembrel_10",
                name == "mediaPath" ? "otherhost:/export/a b" : std::string(kMedium));
        // The bad value is second in the list of locales but first in that of metaclusters, so a
        // check of just one position would miss one of them.
        if (name == "locales")
            service_.locales = std::vector<std::string>{"de", "fr x"};
        else if (name == "clusters")
            service_.clusters = std::vector<std::string>{"KELWCXall'", "x"};
        EXPECT_EQ(rkossadd_cli(&service_, &context_), 1);
        EXPECT_EQ(log()->entries.front().msgcode, RK_MSG_VALUE_REFUSED);
        EXPECT_EQ(log()->entries.front().argv[1], field);
    }
    // Every character here is acceptable, and the path is 23 + 1 + 2100 = 2124 characters long, so
    // it is the length that gets refused. The message then names OsService as a whole instead of a
    // single field.
    const std::string long_path = std::string(kMedium) + "/" + std::string(2100, 'a');
    vorn_test::must("mkdir -p " + long_path.substr(0, 200));
    request("sparc.kel4u.Tembrel_10", "otherhost:" + long_path);
    EXPECT_EQ(rkossadd_cli(&service_, &context_), 1);
    EXPECT_EQ(log()->entries.front().msgcode, RK_MSG_VALUE_REFUSED);
    EXPECT_EQ(log()->entries.front().argv[1], "OsService");
    EXPECT_TRUE(testbed::journal_lines().empty());
}

// Sets the medium's path directly, without parsing it or filling in defaults. The caller owns the
// returned service and has to free it.
rk_oss modspec_service(const std::string& spec, const std::string& media) {
    rk_oss s;
    rk_oss_init(&s);
    rk_parse_platform_spec(&s, spec);
    s.media_path = media;
    return s;
}

// The modification request that OS service add hands to the install library.
TEST(ModificationRequest, ServicesShareTheirMediumAndEveryChainKeepsRequestOrder) {
    // Four services on three media: the first and third share /cdrom/a, with a service from
    // another medium between them, so grouping cannot rely on neighbours.
    std::vector<rk_oss> services;
    services.push_back(modspec_service("sparc.kel4u.Tembrel_10", "/cdrom/a"));
    services.back().locales = std::vector<std::string>{"de"};
    services.back().clusters = std::vector<std::string>{"KELWCXall"};
    services.push_back(modspec_service("i386.i86pc.Tembrel_9", "/cdrom/b"));
    services.back().clusters = std::vector<std::string>{"KELWCXreq"};
    services.push_back(modspec_service("sparc.kel4v.Tembrel_10", "/cdrom/a"));
    services.back().locales = std::vector<std::string>{"fr", "de"};
    // A mounted medium is read at its mount point.
    services.push_back(modspec_service("sparc.kel4u.Tembrel_8", "/export/t8"));
    services.back().media_host = "mediahost";
    services.back().local_mount = "/tmp/os_service_mnt/mediahost_.export.t8_42";

    rk_modspec_release release;
    ASSERT_EQ(osservice_to_modspec(services.data(), static_cast<int>(services.size()), SW_MOD_ADD,
                                   SW_MEDIA_MODE_INSTALL, &release),
              0);
    EXPECT_EQ(release.request.kind, SW_MOD_ADD);
    const sw_media* a = release.request.media;
    // The media are chained in the order in which services first name them. Each pointer is
    // asserted before it is followed, so a short chain fails the test instead of crashing it.
    ASSERT_NE(a, nullptr);
    const sw_media* b = a->next;
    ASSERT_NE(b, nullptr);
    const sw_media* t8 = b->next;
    ASSERT_NE(t8, nullptr);
    EXPECT_EQ(t8->next, nullptr);
    EXPECT_STREQ(a->path, "/cdrom/a");
    EXPECT_STREQ(b->path, "/cdrom/b");
    EXPECT_STREQ(t8->path, "/tmp/os_service_mnt/mediahost_.export.t8_42");
    for (const sw_media* m : {a, b, t8}) {
        EXPECT_EQ(m->mode, SW_MEDIA_MODE_INSTALL);
        EXPECT_EQ(m->reserved, 0);
    }
    EXPECT_EQ(vorn_test::specs_of(a->services),
              (std::vector<std::string>{"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10"}));
    EXPECT_EQ(vorn_test::specs_of(b->services), std::vector<std::string>{"i386.i86pc.Tembrel_9"});
    EXPECT_EQ(vorn_test::specs_of(t8->services), std::vector<std::string>{"sparc.kel4u.Tembrel_8"});

    // One chain each, hung from the medium of the first service that has such entries, every
    // entry with the names of its own service.
    EXPECT_EQ(vorn_test::names_of(a->locales),
              (std::vector<std::string>{"de@sparc.Tembrel_10", "fr@sparc.Tembrel_10",
                                        "de@sparc.Tembrel_10"}));
    // KELWCXreq belongs to the service on /cdrom/b but hangs from the first medium, which is why
    // the chains of b are expected to be empty below. Its own ISA and version tell whose entry it
    // is.
    EXPECT_EQ(vorn_test::names_of(a->metaclusters),
              (std::vector<std::string>{"KELWCXall@sparc.Tembrel_10", "KELWCXreq@i386.Tembrel_9"}));
    EXPECT_EQ(b->locales, nullptr);
    EXPECT_EQ(b->metaclusters, nullptr);
    EXPECT_EQ(t8->locales, nullptr);

    rk_oss_free(services.data(), static_cast<int>(services.size()));
}

}  // namespace
}  // namespace rkoss
