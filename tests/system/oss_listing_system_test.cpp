// ListingOnServer the OS services this server can serve: installed services from the
// install library family, kept only where their clone area exists.
#include <gtest/gtest.h>
#include <rkoss/oss_listing.h>
#include <rkoss/wrappers.h>

#include <string>
#include <vector>

#include "system/vorn_test_support.h"
#include "testbed/fixture.h"

using namespace vorn_test;

namespace rkoss {
namespace {

using names = std::vector<std::string>;
using opt = std::optional<std::string>;

// Runs the listing against a simulated server and checks its records, count and message log
// together. A test builds the server's state from install media, installed services and clone area
// directories, then calls list(), which passes the fixture's own records, count and ctx to
// rkossls_jni. The assertions read the outcome from those same members. The cases cover no
// service, some or all services kept, none kept, and a library that is gone.
class ListingOnServer : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        rk_mgmt_context_init(&ctx);
        // A fatal failure here keeps GoogleTest from running the test body, while TearDown still
        // runs and frees the context.
        ASSERT_EQ(set_sysinfo_hostname(&ctx), 0);
    }
    void TearDown() override {
        rk_mgmt_context_free(&ctx);
        testbed::Test::TearDown();
    }
    int list() { return rkossls_jni(&records, &count, &ctx); }
    // Keeps the logged codes in order, so one comparison shows both that the expected message is
    // there and that no other was logged.
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const auto& e : ctx.log.entries) out.push_back(e.msgcode);
        return out;
    }
    // Fixed to Tembrel_10; a test that needs the area of another version makes that directory
    // itself.
    static void clone_area(const char* platform) {
        testbed::make_dir(std::string("/export/root/clone/Tembrel_10/") + platform);
    }

    rk_mgmt_context ctx;
    std::vector<rk_oss> records;
    // Starts at a value no successful listing here gives, so a written 0 can be told from a count
    // the call left alone.
    int count = -1;
};

TEST_F(ListingOnServer, NoInstalledServiceIsAnEmptySuccessWithANotice) {
    ASSERT_EQ(list(), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(codes(), std::vector<int>{11286});
    EXPECT_EQ(ctx.log.severity, -1);
}

TEST_F(ListingOnServer, OnlyServicesWithACloneAreaRemainWithTheirNames) {
    make_medium("/cdrom/m");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10"}, "-l de");
    // Only one of the two installed platforms gets its directory, so kel4u drops out and the count
    // is 1.
    clone_area("kel4v");
    ASSERT_EQ(list(), 0);
    ASSERT_EQ(count, 1);
    const rk_oss& r = records.at(0);
    EXPECT_EQ(r.platform, "kel4v");
    EXPECT_EQ(r.os_name, "Tembrel");
    EXPECT_EQ(r.version, "10");
    EXPECT_EQ(r.isa, "sparc");
    // The lists are unset even though the service was installed with locale de. Where both
    // services have clone areas, the test further down expects them set.
    EXPECT_FALSE(r.platforms || r.locales || r.clusters);
    EXPECT_EQ(rk_log_count(&ctx.log), 0);
}

TEST_F(ListingOnServer, NoCloneAreaAtAllNamesEveryService) {
    make_medium("/cdrom/m");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10"});
    EXPECT_EQ(list(), 1);
    // A failed listing leaves count as it was and does not report 0.
    EXPECT_EQ(count, -1);
    ASSERT_EQ(codes(), std::vector<int>{11563});
    const std::string text = *ctx.log.entries[0].argv.at(0);
    // Both names come in a single argument, each ended by a newline. Either order passes, so the
    // test does not depend on the order of the services.
    EXPECT_TRUE(text == "sparc.kel4u.Tembrel_10\nsparc.kel4v.Tembrel_10\n" ||
                text == "sparc.kel4v.Tembrel_10\nsparc.kel4u.Tembrel_10\n")
        << text;
    EXPECT_EQ(ctx.log.severity, RK_SEVERITY_ERROR);
}

TEST_F(ListingOnServer, ServicesWithCloneAreasKeepTheirListsAndShareThemAcrossPlatforms) {
    make_medium("/cdrom/m");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10"},
                    "-l de -m KELWCXall");
    clone_area("kel4u");
    clone_area("kel4v");
    ASSERT_EQ(list(), 0);
    ASSERT_EQ(count, 2);
    for (const rk_oss& r : records) {
        SCOPED_TRACE(*r.platform);
        ASSERT_TRUE(r.platforms);
        EXPECT_NE(std::find(r.platforms->begin(), r.platforms->end(), *r.platform),
                  r.platforms->end());
        ASSERT_TRUE(r.locales);
        EXPECT_NE(std::find(r.locales->begin(), r.locales->end(), "de"), r.locales->end());
        ASSERT_TRUE(r.clusters);
        EXPECT_NE(std::find(r.clusters->begin(), r.clusters->end(), "KELWCXall"),
                  r.clusters->end());
    }
    // Each list was just found to hold its own record's platform, so equal lists mean that both
    // name kel4u and kel4v.
    EXPECT_EQ(records[0].platforms, records[1].platforms);
    EXPECT_EQ(records[0].locales, records[1].locales);
    EXPECT_EQ(records[0].clusters, records[1].clusters);
}

TEST_F(ListingOnServer, LocalesOfOtherVersionsOnlyLeaveAnEmptyList) {
    make_medium("/cdrom/m", "--version 9 --locale de=german");
    make_medium("/cdrom/m", "--version 10 --no-locales");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_9"}, "-l de");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"});
    clone_area("kel4u");
    // Without this directory the version 9 service would be dropped and the count would be 1.
    testbed::make_dir("/export/root/clone/Tembrel_9/kel4u");
    ASSERT_EQ(list(), 0);
    ASSERT_EQ(count, 2);
    for (const rk_oss& r : records) {
        SCOPED_TRACE(*r.version);
        // A list that is set but empty differs from an unset one: version 10 must have the first
        // kind.
        ASSERT_TRUE(r.locales);
        if (*r.version == "10")
            EXPECT_EQ(r.locales, names{});
        else
            EXPECT_EQ(r.locales, names{"de"});
    }
}

TEST_F(ListingOnServer, FailingFamilyFailsTheListingWithItsReason) {
    // A server whose family cannot be opened lists nothing and says which library.
    testbed::remove_path("/usr/lib/libvornsvc.so");
    ASSERT_FALSE(testbed::exists("/usr/lib/libvornsvc.so"));
    EXPECT_EQ(list(), 1);
    // Only the first entry is pinned down, so further messages may follow it.
    ASSERT_GE(rk_log_count(&ctx.log), 1);
    EXPECT_EQ(ctx.log.entries[0].msgcode, 11427);
    EXPECT_EQ(ctx.log.entries[0].argv.at(0), "libvornsvc.so");
}

}  // namespace
}  // namespace rkoss
