/*
 * Runs rkossls_internal on prepared install-library records, picked by name through the
 * environment variable VORN_FIXTURE, and checks the records, the count and the log that come back.
 * The fixture brackets each test with rk_vorn_init and rk_vorn_free, and its list() sets the
 * variable right before the call, so one test can go through several modes. The records and the
 * count begin with marker values, which shows whether a failed call has touched them. Two tests
 * without the fixture cover the text form of a list and the clone step for an empty one.
 */
#include <rkoss/install_library.h>
#include <rkoss/oss_listing.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace rkoss {
namespace {

using names = std::vector<std::string>;
using opt = std::optional<std::string>;

// Builds records from the stand-in family; the clone-area filter needs a
// server and is covered by the system tests.
class Listing : public ::testing::Test {
protected:
    // Starting up logs to scratch, so log holds only what the listing itself reports.
    void SetUp() override { ASSERT_EQ(rk_vorn_init(&scratch), 0); }
    void TearDown() override {
        rk_vorn_free(&scratch);
        // The environment belongs to the whole process, so the mode would otherwise still be set
        // for tests that run later.
        unsetenv("VORN_FIXTURE");
    }
    int list(const char* mode, int how = RK_OSSLS_INSTALLED, const char* media = "/cdrom") {
        // The last argument lets a new mode replace the previous one; with 0 the second call in a
        // test would silently keep the first mode.
        setenv("VORN_FIXTURE", mode, 1);
        return rkossls_internal(&records, &count, how, media, &log);
    }
    rk_log scratch, log;
    std::vector<rk_oss> records{rk_oss{}};
    int count = -5;
};

TEST_F(Listing, RecordsCarryNamesPlatformsAndMatchingLists) {
    // Installed services and those on a medium go through the same conversion, so both sources
    // must give equal records.
    for (int how : {RK_OSSLS_INSTALLED, RK_OSSLS_MEDIA}) {
        ASSERT_EQ(list("two", how), 0);
        ASSERT_EQ(count, 2);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].platform, "kel4u");
        EXPECT_EQ(records[1].platform, "kel4v");
        for (const rk_oss& r : records) {
            EXPECT_EQ(r.os_name, "Tembrel");
            EXPECT_EQ(r.version, "10");
            EXPECT_EQ(r.isa, "sparc");
            // This list names all platforms of the service, while the field platform holds just
            // the one of this record.
            EXPECT_EQ(r.platforms, (names{"kel4u", "kel4v"}));
            EXPECT_EQ(r.locales, (names{"de"}));  // fr belongs to version 9
            EXPECT_EQ(r.clusters, (names{"KELWCXall"}));
        }
        EXPECT_EQ(rk_log_count(&log), 0);
    }
}

TEST_F(Listing, ChainsForOtherVersionsGiveEmptyListsAndNoChainGivesNone) {
    ASSERT_EQ(list("other_versions"), 0);
    // Entries that exist but belong to other versions give a list that is present and empty. With
    // no entries at all the list stays unset, and callers can tell these two apart.
    EXPECT_EQ(records[0].locales, names{});
    EXPECT_FALSE(records[0].clusters);
}

TEST_F(Listing, NoServicesIsASuccessWithANotice) {
    ASSERT_EQ(list("empty"), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(rk_log_count(&log), 1);
    // The same code is logged for a negative count, where the call fails, so the return value has
    // to be checked along with it.
    EXPECT_EQ(log.entries[0].msgcode, 11286);
}

TEST_F(Listing, FailuresLogAndLeaveTheOutsAlone) {
    struct Case {
        const char* mode;
        int how;
        const char* media;
        std::vector<int> codes;  // newest first
        std::vector<opt> newest_args;
    } cases[] = {
        {"negative", RK_OSSLS_INSTALLED, "/cdrom", {11286}, {}},
        {"null", RK_OSSLS_INSTALLED, "/cdrom", {11298}, {"-1"}},
        {"error", RK_OSSLS_MEDIA, "/cdrom", {11288}, {"second", "first"}},
        {"incomplete", RK_OSSLS_INSTALLED, "/cdrom", {11284}, {}},
        {"no_platforms", RK_OSSLS_INSTALLED, "/cdrom", {11298}, {"-1"}},
        {"two", RK_OSSLS_MEDIA, "", {11294}, {"dirpath"}},
        {"two", 7, "/cdrom", {11202}, {"7", "clientflag"}},
    };
    // The last two rows use the mode that succeeds elsewhere, so their refusal can only come from
    // the arguments: an empty media path and a source number of 7.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.how));
        // All rows share one fixture object, so the log and the markers are set again before each
        // call.
        rk_log_delete(&log);
        records.assign(1, rk_oss{});
        count = -5;
        EXPECT_EQ(list(c.mode, c.how, c.media), 1);
        EXPECT_EQ(count, -5);
        EXPECT_EQ(records.size(), 1u);
        std::vector<int> codes;
        for (const auto& e : log.entries) codes.push_back(e.msgcode);
        EXPECT_EQ(codes, c.codes);
        // The comparison of codes above doesn't end the test, so at() is used here: with an empty
        // log it throws instead of reading past the end.
        EXPECT_EQ(log.entries.at(0).argv, c.newest_args);
        EXPECT_EQ(log.entries.at(0).caller, "rkossls_internal");
    }
}

TEST(ListingText, TextFormsEndInNewlines) {
    std::vector<rk_oss> records(2);
    rk_parse_platform_spec(&records[0], "sparc.kel4u.Tembrel_10");
    rk_parse_platform_spec(&records[1], "i386.i86pc.Tembrel_2.6");
    EXPECT_EQ(svc_to_string(records, 2), "sparc.kel4u.Tembrel_10\ni386.i86pc.Tembrel_2.6\n");
    // The count decides how much is printed, not the size of the vector: two records with a count
    // of 0 give no text.
    EXPECT_EQ(svc_to_string(records, 0), "");
}

TEST(ListingClones, EmptyListIsLeftAlone) {
    std::vector<rk_oss> records;
    int count = 0;
    rk_log log;
    // With no records there is nothing to look up, so this needs no server.
    EXPECT_EQ(rkossls_clones(&records, &count, &log), 0);
    EXPECT_EQ(rk_log_count(&log), 0);
}

}  // namespace
}  // namespace rkoss
