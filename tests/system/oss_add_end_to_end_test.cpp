// OS service add as the provider runs it: the wrapper completes the request and starts the OS
// service command, which checks, mounts, installs, serves and builds the clone areas, and whose
// messages come back into the caller's log. No mount of a medium outlives an add, whichever way
// it ends.
#include <gtest/gtest.h>
#include <rkoss/clone_area_build.h>
#include <rkoss/frame.h>
#include <rkoss/install_library.h>
#include <rkoss/log_stream.h>
#include <rkoss/message_codes.h>
#include <rkoss/oss_add.h>
#include <rkoss/oss_listing.h>
#include <rkoss/wrappers.h>
#include <testbed/fixture.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "log_entries.h"
#include "vorn_test_support.h"

namespace rkoss {
namespace {

using test::logged;
using test::Logged;

constexpr const char* kMedium = "/export/media/tembrel10";
constexpr const char* kRemoteHost = "mediahost";
constexpr const char* kRemotePath = "/export/tembrel10";
constexpr const char* kCommand = "/usr/sadm/lib/wbem/rkosscmd";

std::string clone_area(const std::string& platform) {
    return "/export/root/clone/Tembrel_10/" + platform;
}

// One medium with two ISAs: SPARC for kel4u, then x86.
constexpr const char* kTwoIsas = "--isa sparc:kel4u --isa i386";

class OssAddEndToEnd : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        rk_oss_init(&service_);
        rk_mgmt_context_init(&context_);
    }
    void TearDown() override {
        rk_oss_free(&service_, 1);
        rk_mgmt_context_free(&context_);
    }
    // A fresh request and context, as one native call has them.
    void request(const std::string& spec, const std::string& media) {
        rk_oss_free(&service_, 1);
        rk_oss_init(&service_);
        rk_parse_platform_spec(&service_, spec);
        if (!media.empty()) rk_parse_media_path(&service_, media);
        rk_mgmt_context_free(&context_);
        rk_mgmt_context_init(&context_);
        rk_mgmt_context_sethost(&context_, "osserver");
    }
    int add() { return rkossadd_jni(&service_, &context_); }
    rk_log* log() { return rk_mgmt_context_getlog(&context_); }
    std::vector<int> codes() {
        std::vector<int> out;
        for (const Logged& l : logged(*log())) out.push_back(l.code);
        return out;
    }
    static void remote_medium() {
        vorn_test::must(std::string("platform-ctl remote ") + kRemoteHost + " " + kRemotePath);
        vorn_test::make_medium(std::string("/var/lib/testbed/remote/") + kRemoteHost + kRemotePath,
                               kTwoIsas);
        testbed::set_host(kRemoteHost, "10.0.0.50");
    }
    // Nothing of a medium mount is left: no table line, no mount point, no mount directory.
    static void expect_no_media_mount() {
        EXPECT_EQ(testbed::read_file("/etc/mnttab").find("/tmp/os_service_mnt"), std::string::npos)
            << testbed::read_file("/etc/mnttab");
        EXPECT_FALSE(testbed::exists("/tmp/os_service_mnt"));
    }
    // The remote medium was mounted read-only and unmounted again, and nothing of it is left.
    static void expect_mounted_and_released() {
        const std::string point = "/tmp/os_service_mnt/mediahost_.export.tembrel10";
        EXPECT_EQ(media_commands(),
                  (std::vector<std::string>{
                      "/usr/sbin/mount -F nfs -o ro mediahost:/export/tembrel10 " + point,
                      "/usr/sbin/umount " + point}));
        expect_no_media_mount();
    }
    // The media commands the add ran, in order, without the mount points' process ids.
    static std::vector<std::string> media_commands() {
        std::vector<std::string> out;
        for (const std::string& line : testbed::journal_lines()) {
            if (line.find("/tmp/os_service_mnt/") == std::string::npos) continue;
            out.push_back(line.substr(0, line.rfind('_')));
        }
        return out;
    }
    rk_oss service_;
    rk_mgmt_context context_;
};

TEST_F(OssAddEndToEnd, LocalMediumWithTwoIsasGivesEachItsServiceAndCloneArea) {
    vorn_test::make_medium(kMedium, kTwoIsas);

    // SPARC, with a locale and the default metacluster.
    request("sparc.kel4u.Tembrel_10", kMedium);
    service_.locales = std::vector<std::string>{"de"};
    ASSERT_EQ(add(), 0) << ::testing::PrintToString(logged(*log()));
    EXPECT_EQ(logged(*log()), (std::vector<Logged>{
                                  {RK_MSG_CLONE_CREATE_BEGIN, "rkossdcadd", {clone_area("kel4u")}},
                                  {RK_MSG_CLONE_CREATED, "rkossdcadd", {clone_area("kel4u")}},
                              }));
    // The defaults the request was completed with stay in it, for the caller to write back.
    EXPECT_EQ(service_.media_path, kMedium);
    EXPECT_EQ(service_.media_host, "osserver");
    EXPECT_EQ(service_.clusters, std::vector<std::string>{"KELWCXall"});
    EXPECT_EQ(testbed::journal_lines().front(), std::string("exec ") + kCommand +
                                                    " osservice add osserver 'osserver:" + kMedium +
                                                    "' 'sparc.kel4u.Tembrel_10' 'de' 'KELWCXall'");
    // Installed with its locale, the clone area filled from its root packages, served by NFS.
    EXPECT_TRUE(testbed::exists("/export/exec/Tembrel_10_sparc.all/usr/lib/locale/de"));
    EXPECT_TRUE(testbed::exists(clone_area("kel4u") + "/var/sadm/pkg/KELWcsr/pkginfo"));
    EXPECT_TRUE(testbed::exists(clone_area("kel4u") + "/platform/kel4u/kernel/unix"));
    EXPECT_NE(testbed::read_file(clone_area("kel4u") + "/var/sadm/system/admin/CLUSTER")
                  .find("CLUSTER=KELWCXall"),
              std::string::npos);
    EXPECT_FALSE(testbed::find_processes("mountd").empty());
    EXPECT_FALSE(testbed::find_processes("nfsd").empty());

    // x86 from the same medium: the second service it offers.
    request("i386.i86pc.Tembrel_10", kMedium);
    ASSERT_EQ(add(), 0) << ::testing::PrintToString(logged(*log()));
    EXPECT_EQ(codes(), (std::vector<int>{RK_MSG_CLONE_CREATE_BEGIN, RK_MSG_CLONE_CREATED}));
    EXPECT_TRUE(testbed::exists(clone_area("i86pc") + "/kernel/misc/sysinit"));

    // Both are listed as installed.
    request("sparc.kel4u.Tembrel_10", kMedium);
    std::vector<rk_oss> listed;
    int count = 0;
    ASSERT_EQ(rkossls_jni(&listed, &count, &context_), 0)
        << ::testing::PrintToString(logged(*log()));
    std::vector<std::string> specs;
    for (int i = 0; i < count; ++i) {
        std::optional<std::string> spec;
        rk_oss_getplatform(&listed[static_cast<std::size_t>(i)], &spec);
        specs.push_back(spec.value_or(""));
    }
    rk_oss_free(listed.data(), count);
    EXPECT_EQ(specs, (std::vector<std::string>{"sparc.kel4u.Tembrel_10", "i386.i86pc.Tembrel_10"}));

    // A third add of a service whose clone area is there fails with the child's own message
    // and no generic one.
    request("sparc.kel4u.Tembrel_10", kMedium);
    EXPECT_EQ(add(), 1);
    EXPECT_EQ(codes(), std::vector<int>{RK_MSG_CLONE_EXISTS});
    EXPECT_EQ(log()->severity, RK_SEVERITY_ERROR);
    expect_no_media_mount();
}

TEST_F(OssAddEndToEnd, RemoteMediumIsMountedForTheAddAndReleasedAfterIt) {
    remote_medium();
    request("i386.i86pc.Tembrel_10", std::string(kRemoteHost) + ":" + kRemotePath);
    ASSERT_EQ(add(), 0) << ::testing::PrintToString(logged(*log()));
    EXPECT_EQ(codes(), (std::vector<int>{RK_MSG_CLONE_CREATE_BEGIN, RK_MSG_CLONE_CREATED}));
    EXPECT_EQ(service_.media_host, kRemoteHost);
    EXPECT_EQ(service_.media_path, kRemotePath);
    EXPECT_TRUE(testbed::exists(clone_area("i86pc") + "/var/sadm/pkg/KELWcsr/pkginfo"));
    EXPECT_EQ(testbed::journal_lines().front(),
              std::string("exec ") + kCommand + " osservice add osserver 'mediahost:" +
                  kRemotePath + "' 'i386.i86pc.Tembrel_10' '' 'KELWCXall'");
    expect_mounted_and_released();
}

// Every way an add from a remote medium can fail after the mount, and the mount failing itself.
TEST_F(OssAddEndToEnd, FailedAddsFromARemoteMediumLeaveNoMountBehind) {
    remote_medium();
    vorn_test::install_service(std::string("/var/lib/testbed/remote/") + kRemoteHost + kRemotePath,
                               {"i386.i86pc.Tembrel_10"}, "--clone");
    const std::string media = std::string(kRemoteHost) + ":" + kRemotePath;
    struct Case {
        const char* what;
        const char* spec;
        const char* fault_program;  // with status 1, or the file system /export filled
        bool fill_export;
        std::vector<int> first_codes;  // the log begins with these
        bool mounted;                  // the medium was mounted and must be unmounted
    } cases[] = {
        {"platform not on the medium",
         "sparc.kel4v.Tembrel_10",
         nullptr,
         false,
         {RK_MSG_MEDIA_NO_PLATFORM},
         true},
        {"clone area exists", "i386.i86pc.Tembrel_10", nullptr, false, {RK_MSG_CLONE_EXISTS}, true},
        {"no room to install",
         "sparc.kel4u.Tembrel_10",
         nullptr,
         true,
         {RK_MSG_SWLIB_SPACE_SHORT},
         true},
        {"clone area build fails",
         "sparc.kel4u.Tembrel_10",
         "pkgadd",
         false,
         {RK_MSG_CLONE_CREATE_BEGIN, RK_MSG_COMMAND_FAILED},
         true},
        {"mount fails",
         "sparc.kel4u.Tembrel_10",
         "/usr/sbin/mount",
         false,
         {RK_MSG_COMMAND_FAILED},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testbed::clear_journal();
        std::string fault;
        if (c.fault_program) {
            testbed::Fault f;
            f.program = c.fault_program;
            f.status = 1;
            f.output = {std::string(c.fault_program) + ": failed"};
            fault = testbed::add_fault(f);
        }
        if (c.fill_export) testbed::fill_filesystem("/export");
        request(c.spec, media);
        EXPECT_EQ(add(), 1);
        const std::vector<int> got = codes();
        ASSERT_GE(got.size(), c.first_codes.size()) << ::testing::PrintToString(got);
        EXPECT_EQ(std::vector<int>(got.begin(),
                                   got.begin() + static_cast<std::ptrdiff_t>(c.first_codes.size())),
                  c.first_codes);
        EXPECT_EQ(std::count(got.begin(), got.end(), RK_MSG_OPERATION_FAILED), 0);
        if (std::string(c.what) == "clone area build fails") {
            EXPECT_EQ(got.back(), RK_MSG_CLONE_CREATE_FAILED);
            EXPECT_FALSE(testbed::exists(clone_area("kel4u")));
            // The installed service stays.
            EXPECT_TRUE(testbed::exists("/export/exec/Tembrel_10_sparc.all/usr"));
        }
        const std::vector<std::string> media_lines = media_commands();
        ASSERT_FALSE(media_lines.empty());
        EXPECT_EQ(media_lines.size(), c.mounted ? 2u : 1u);
        expect_no_media_mount();
        if (c.fill_export) testbed::release_filesystem("/export");
        if (!fault.empty()) testbed::remove_fault(fault);
    }
}

// The install family may give up on the process that mounted a medium (cleanup_and_exit): the
// mount is released, the command's operation fails with the reason and the command ends as from
// any failure it explained.
TEST_F(OssAddEndToEnd, FamilyGivingUpReleasesTheMountAndFailsTheOperation) {
    remote_medium();
    const std::string line =
        testbed::machine_path(OSS_ADD_EXIT_CHILD) + " " + kRemoteHost + ":" + kRemotePath;
    rk_log exit_log;
    rk_log_init(&exit_log);
    EXPECT_EQ(rkoss_exec(line, &exit_log), 1);
    EXPECT_EQ(logged(exit_log),
              (std::vector<Logged>{{RK_MSG_INTERNAL_ERROR, "cleanup_and_exit", {}}}));
    rk_log_delete(&exit_log);
    expect_mounted_and_released();
}

// A command ended by a signal cannot release its mount; the bridge does it after the child, and
// never touches the mount of a process that still runs (this one).
TEST_F(OssAddEndToEnd, MountOfAKilledCommandIsReleasedAfterIt) {
    remote_medium();
    const std::string line =
        testbed::machine_path(OSS_ADD_EXIT_CHILD) + " " + kRemoteHost + ":" + kRemotePath + " kill";
    rk_log exit_log;
    rk_log_init(&exit_log);
    EXPECT_EQ(rkoss_exec(line, &exit_log), 1);
    rk_log_delete(&exit_log);
    const std::string mnttab = testbed::read_file("/etc/mnttab");
    ASSERT_NE(mnttab.find("/tmp/os_service_mnt/"), std::string::npos) << mnttab;

    request("sparc.kel4u.Tembrel_10", std::string(kRemoteHost) + ":" + kRemotePath);
    ASSERT_EQ(verify_remote_media(&service_, RK_MEDIA_MNT_DIR, &context_), 0);
    const std::string own = *service_.local_mount;
    rk_release_stale_media_mounts(&service_, log());
    const std::string after = testbed::read_file("/etc/mnttab");
    EXPECT_NE(after.find(own), std::string::npos) << "a live process keeps its mount";
    EXPECT_EQ(after.find("/tmp/os_service_mnt/"), after.find(own)) << after;
    EXPECT_EQ(after.find("/tmp/os_service_mnt/", after.find(own) + own.size()), std::string::npos)
        << after;
    rk_release_media_mounts(log());
    EXPECT_EQ(testbed::read_file("/etc/mnttab").find("/tmp/os_service_mnt/"), std::string::npos);
}

// Values that look like options: the bridge refuses them before any child starts, and the
// command's record-stream form takes whatever it is given as positional values, never as a
// request for its usage.
TEST_F(OssAddEndToEnd, OptionLikeValuesNeverBecomeOptions) {
    vorn_test::make_medium(kMedium);
    for (const char* locales : {"--help", "-h"}) {
        SCOPED_TRACE(locales);
        request("sparc.kel4u.Tembrel_10", kMedium);
        service_.locales = std::vector<std::string>{locales};
        testbed::clear_journal();
        EXPECT_EQ(add(), 1);
        EXPECT_EQ(
            logged(*log()),
            (std::vector<Logged>{{RK_MSG_VALUE_REFUSED, "rkossadd_cli", {locales, "locales"}}}));
        EXPECT_TRUE(testbed::journal().empty());
    }
    const testbed::Result r =
        testbed::sh(std::string(kCommand) + " osservice add osserver " + kMedium +
                    " sparc.kel4u.Tembrel_10 --help '' | tr '\\0' ' '");
    EXPECT_NE(r.output.find("11471"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("usage"), std::string::npos) << r.output;
    EXPECT_FALSE(testbed::exists(clone_area("kel4u")));
}

// One request with two services of one remote medium mounts the medium once; the same service
// twice in one request is refused before anything runs.
TEST_F(OssAddEndToEnd, ServicesOfOneMediumShareItsMountAndDuplicatesAreRefused) {
    remote_medium();
    const std::string media = std::string(kRemoteHost) + ":" + kRemotePath;
    const auto request_of = [&](const std::vector<std::string>& specs) {
        std::vector<rk_oss> services(specs.size());
        for (std::size_t i = 0; i < specs.size(); ++i) {
            rk_oss_init(&services[i]);
            rk_parse_platform_spec(&services[i], specs[i]);
            rk_parse_media_path(&services[i], media);
        }
        return services;
    };
    std::vector<rk_oss> twice = request_of({"sparc.kel4u.Tembrel_10", "sparc.kel4u.Tembrel_10"});
    request("sparc.kel4u.Tembrel_10", media);
    testbed::clear_journal();
    EXPECT_EQ(rkossadd(twice.data(), 2, &context_), 1);
    EXPECT_EQ(logged(*log()),
              (std::vector<Logged>{
                  {RK_MSG_VALUE_REFUSED, "rkossadd", {"sparc.kel4u.Tembrel_10", "platform"}}}));
    EXPECT_TRUE(testbed::journal().empty());
    rk_oss_free(twice.data(), 2);

    std::vector<rk_oss> both = request_of({"sparc.kel4u.Tembrel_10", "i386.i86pc.Tembrel_10"});
    request("sparc.kel4u.Tembrel_10", media);
    testbed::clear_journal();
    ASSERT_EQ(rk_vorn_init(log()), 0);
    const int added = rkossadd(both.data(), 2, &context_);
    rk_vorn_free(log());
    ASSERT_EQ(added, 0) << ::testing::PrintToString(logged(*log()));
    expect_mounted_and_released();
    EXPECT_TRUE(testbed::exists(clone_area("kel4u")));
    EXPECT_TRUE(testbed::exists(clone_area("i86pc")));
    rk_oss_free(both.data(), 2);
}

// A clone area whose build marker is still there (a build that never came back) is no clone
// area: it is not listed and no client root is built from it.
TEST_F(OssAddEndToEnd, CloneAreaBeingBuiltIsNotUsable) {
    vorn_test::make_medium(kMedium);
    vorn_test::install_service(kMedium, {"sparc.kel4u.Tembrel_10"}, "--clone");
    EXPECT_EQ(cln_exists("Tembrel", "10", "kel4u"), 1);
    EXPECT_EQ(rk_clone_area_complete("Tembrel", "10", "kel4u"), 1);
    const std::string marker = rk_clone_marker_path("Tembrel", "10", "kel4u");
    EXPECT_EQ(marker, "/export/root/clone/Tembrel_10/.kel4u.incomplete");
    testbed::write_file(marker, "", 0644);
    EXPECT_EQ(cln_exists("Tembrel", "10", "kel4u"), 0);
    EXPECT_EQ(rk_clone_area_complete("Tembrel", "10", "kel4u"), 0);
}

// The command's status alone decides nothing: one that exits 0 without having reported the
// clone area built has not added it; one that fails silently leaves the log empty, with no
// generic code added by the wrapper (the child explains itself or not at all).
TEST_F(OssAddEndToEnd, StatusOfACommandThatReportsNothing) {
    vorn_test::make_medium(kMedium);
    struct silent_case {
        int status;
        std::vector<Logged> log;
    };
    const silent_case cases[] = {
        {0, {{RK_MSG_CLONE_CREATE_FAILED, "rkossadd_cli", {clone_area("kel4u")}}}},
        {1, {}},
    };
    for (const silent_case& c : cases) {
        SCOPED_TRACE(c.status);
        testbed::clear_faults();
        testbed::Fault f;
        f.program = kCommand;
        f.status = c.status;
        testbed::add_fault(f);
        request("sparc.kel4u.Tembrel_10", kMedium);
        EXPECT_EQ(add(), 1);
        EXPECT_EQ(logged(*log()), c.log);
    }
}

// The command line with "exec " before it and its ending NUL fits 2048 bytes exactly, or is
// refused whole before anything runs.
TEST_F(OssAddEndToEnd, CommandLineOfExactly2048BytesIsTheLongestStarted) {
    testbed::Fault f;
    f.program = kCommand;
    f.status = 1;
    testbed::add_fault(f);
    const std::string head =
        std::string(kCommand) + " osservice add osserver '" + kRemoteHost + ":";
    const std::string tail = "' 'sparc.kel4u.Tembrel_10' '' 'KELWCXall'";
    for (const std::size_t length : {std::size_t{2042}, std::size_t{2043}}) {
        SCOPED_TRACE(length);
        std::string path = "/m";
        while (head.size() + path.size() + tail.size() < length)
            path += path.size() % 200 ? "a" : "/";
        const std::string line = head + path + tail;
        ASSERT_EQ(line.size(), length);
        request("sparc.kel4u.Tembrel_10", std::string(kRemoteHost) + ":" + path);
        testbed::clear_journal();
        EXPECT_EQ(add(), 1);
        if (length == 2042) {
            EXPECT_EQ(testbed::journal_lines(), (std::vector<std::string>{"exec " + line}));
            EXPECT_EQ(logged(*log()), std::vector<Logged>{});
        } else {
            EXPECT_TRUE(testbed::journal().empty());
            EXPECT_EQ(
                logged(*log()),
                (std::vector<Logged>{{RK_MSG_VALUE_REFUSED, "rkossadd_cli", {line, "OsService"}}}));
        }
    }
}

// The command run by hand in a terminal shows each message as a readable line.
TEST_F(OssAddEndToEnd, CommandInATerminalPrintsReadableLines) {
    const testbed::Result r =
        testbed::sh(std::string("script -qec \"") + kCommand +
                    " osservice add osserver /cdrom/none sparc.kel4u.Tembrel_10 '' ''\" /dev/null");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(" 11467: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("/cdrom/none"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\0'), std::string::npos) << "no raw records on a terminal";
}

// The clone area build of one platform, on a service installed without one.
TEST_F(OssAddEndToEnd, CloneAreaBuildAndAnAreaThatExists) {
    vorn_test::make_medium(kMedium);
    vorn_test::install_service(kMedium, {"sparc.kel4u.Tembrel_10"});
    request("sparc.kel4u.Tembrel_10", kMedium);
    service_.clusters = std::vector<std::string>{"KELWCXall"};
    ASSERT_EQ(rk_vorn_init(log()), 0);
    const std::string area = clone_area("kel4u");
    EXPECT_EQ(rkossclnadd_internal(&service_, &context_), 0)
        << ::testing::PrintToString(logged(*log()));
    EXPECT_EQ(logged(*log()), (std::vector<Logged>{
                                  {RK_MSG_CLONE_CREATE_BEGIN, "rkossdcadd", {area}},
                                  {RK_MSG_CLONE_CREATED, "rkossdcadd", {area}},
                              }));
    EXPECT_TRUE(testbed::exists(area + "/var/sadm/pkg/KELWcar/pkginfo"));
    EXPECT_EQ(service_.clusters, std::vector<std::string>{"KELWCXall"});

    rk_log_delete(log());
    rk_log_init(log());
    const testbed::Tree before = testbed::tree_snapshot({"/export"});
    EXPECT_EQ(rkossclnadd_internal(&service_, &context_), 1);
    EXPECT_EQ(logged(*log()), (std::vector<Logged>{
                                  {RK_MSG_CLONE_CREATE_BEGIN, "rkossdcadd", {area}},
                                  {RK_MSG_PATH_EXISTS, "rkossclntadd", {area}},
                                  {RK_MSG_CLONE_CREATE_FAILED, "rkossdcadd", {area}},
                              }));
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export"})),
              std::vector<std::string>{});
    EXPECT_EQ(service_.clusters, std::vector<std::string>{"KELWCXall"});
    rk_vorn_free(log());
}

// A package of a clone area build that fails: the log that comes back from the OS service
// command's record stream holds what the same add logs in this process, one entry per failure
// and none that did not happen.
TEST_F(OssAddEndToEnd, FailedCloneAreaPackageLogsTheSameThroughTheCommandAndInProcess) {
    vorn_test::make_medium(kMedium);
    vorn_test::install_service(kMedium, {"sparc.kel4u.Tembrel_10"});
    testbed::Fault f;
    f.program = "pkgadd";
    f.args = "-R /export/root/clone/";
    f.status = 1;
    f.output = {"pkgadd: ERROR: KELWcar cannot be installed"};
    testbed::add_fault(f);
    const std::string area = clone_area("kel4u");
    const testbed::Tree before = testbed::tree_snapshot({"/export"});

    request("sparc.kel4u.Tembrel_10", kMedium);
    service_.clusters = std::vector<std::string>{"KELWCXall"};
    service_.locales = std::vector<std::string>{};
    EXPECT_EQ(add(), 1);
    // The build's administration file has a fresh name each time.
    const auto named_alike = [](std::vector<Logged> entries) {
        for (Logged& l : entries)
            for (auto& a : l.arguments)
                if (a)
                    *a = std::regex_replace(*a, std::regex("/tmp/admin\\.[A-Za-z0-9]{6}"),
                                            "/tmp/admin.XXXXXX");
        return entries;
    };
    const std::vector<Logged> through_command = named_alike(logged(*log()));
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export"})),
              std::vector<std::string>{});

    request("sparc.kel4u.Tembrel_10", kMedium);
    service_.clusters = std::vector<std::string>{"KELWCXall"};
    service_.locales = std::vector<std::string>{};
    rk_frame_steps steps;
    EXPECT_EQ(rk_run_operation(&context_, steps, [&] { return rkossadd(&service_, 1, &context_); }),
              1);
    EXPECT_EQ(through_command, named_alike(logged(*log())));
    // The failing package is told once, with the tool's own words; no directory failed.
    const auto told =
        std::count_if(through_command.begin(), through_command.end(),
                      [](const Logged& l) { return l.code == RK_MSG_COMMAND_FAILED; });
    EXPECT_EQ(told, 1) << ::testing::PrintToString(through_command);
    EXPECT_EQ(std::count_if(through_command.begin(), through_command.end(),
                            [](const Logged& l) { return l.code == RK_MSG_MKDIR_FAILED; }),
              0)
        << ::testing::PrintToString(through_command);
}

}  // namespace
}  // namespace rkoss
