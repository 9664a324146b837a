// The parts of the Java bridge that need no virtual machine: quoting, and the listing wrapper
// run on the stand-in install library family.
#include <gtest/gtest.h>
#include <rkoss/install_library.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/message_codes.h>
#include <rkoss/wrappers.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace rkoss {
namespace {

TEST(QuoteSingleQuote, DoublesEveryQuoteAndLeavesOtherTextAlone) {
    struct Case {
        const char* text;
        int result;
        std::optional<std::string> quoted;
    } cases[] = {
        {"it's", 0, "it''s"},          {"'", 0, "''"},        {"''a'", 0, "''''a''"},
        {"no quote", 1, std::nullopt}, {"", 1, std::nullopt}, {nullptr, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<std::string> out;
        EXPECT_EQ(quote_single_quote(c.text, &out), c.result) << (c.text ? c.text : "(null)");
        EXPECT_EQ(out, c.quoted) << (c.text ? c.text : "(null)");
    }
    std::optional<std::string> kept = "earlier";
    EXPECT_EQ(quote_single_quote("plain", &kept), 1);
    EXPECT_EQ(kept, "earlier");
}

class ListingWrapper : public ::testing::Test {
  protected:
    void SetUp() override { rk_mgmt_context_init(&context); }
    void TearDown() override {
        rk_mgmt_context_free(&context);
        unsetenv("VORN_FIXTURE");
    }
    int list(const char* mode) {
        setenv("VORN_FIXTURE", mode, 1);
        return rkossls_jni(&records, &count, &context);
    }
    rk_mgmt_context context;
    std::vector<rk_oss> records;
    int count = -5;
};

TEST_F(ListingWrapper, NoInstalledServiceIsASuccessWithItsNotice) {
    ASSERT_EQ(list("empty"), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(rk_log_count(&context.log), 1);
    EXPECT_EQ(context.log.entries[0].msgcode, RK_MSG_NO_OS_SERVICE);
    EXPECT_NE(context.log.severity, RK_SEVERITY_ERROR);
    EXPECT_EQ(rk_vorn_loaded(), 0) << "the family is unloaded after the operation";
}

TEST_F(ListingWrapper, FailureMarksTheLogAsErrorKeepsTheOutsAndAddsNoGenericCode) {
    struct stat st;
    if (stat("/export/root/clone", &st) == 0) GTEST_SKIP() << "this machine has clone areas";
    // Two services and neither has a clone area on a machine that is no OS server.
    ASSERT_NE(list("two"), 0);
    EXPECT_EQ(count, -5);
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(rk_log_count(&context.log), 1);
    EXPECT_EQ(context.log.entries[0].msgcode, RK_MSG_NO_CLONE_AREAS);
    EXPECT_EQ(context.log.entries[0].argv.at(0),
              "sparc.kel4u.Tembrel_10\nsparc.kel4v.Tembrel_10\n");
    EXPECT_EQ(context.log.severity, RK_SEVERITY_ERROR);
    EXPECT_EQ(rk_vorn_loaded(), 0);
}

TEST_F(ListingWrapper, LibraryFailureWithoutDetailsIsReported) {
    ASSERT_NE(list("null"), 0);
    ASSERT_EQ(rk_log_count(&context.log), 1);
    EXPECT_EQ(context.log.entries[0].msgcode, RK_MSG_SWLIB_CALL_FAILED);
    EXPECT_EQ(context.log.severity, RK_SEVERITY_ERROR);
}

TEST(BestInterfaceWrapper, WithoutAnyServerNameItFailsBeforeTouchingJava) {
    // No Java string and no host name in the context: the engine stops before any JNI call,
    // so no virtual machine is needed to see the frame's handling of the failure.
    rk_mgmt_context context;
    rk_mgmt_context_init(&context);
    _jstring* out = nullptr;
    EXPECT_EQ(rk_get_best_net_if_jni(nullptr, nullptr, nullptr, nullptr, &out, &context), 1);
    ASSERT_EQ(rk_log_count(&context.log), 1);
    EXPECT_EQ(context.log.entries[0].msgcode, RK_MSG_INTERNAL_ERROR);
    EXPECT_EQ(context.log.severity, RK_SEVERITY_ERROR);
    EXPECT_EQ(out, nullptr);
    rk_mgmt_context_free(&context);
}

}  // namespace
}  // namespace rkoss
