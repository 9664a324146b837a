// The management library's own loader and guarded calls against the
// replacement install library family on the simulated server.
#include <gtest/gtest.h>
#include <rkoss/install_library.h>
#include <rkoss/log.h>

#include <string>
#include <vector>

#include "system/vorn_test_support.h"
#include "testbed/fixture.h"

using namespace vorn_test;

namespace {

// Drives the management library's loader and its guarded calls through one full run on the
// simulated server. SetUp prepares the log, loads the family and builds a medium; the calls report
// into that log, with the newest entry at the front, and TearDown frees the family before it
// deletes the log that rk_vorn_free still takes. The test moves from a server without services to
// a listed and installed one, then provokes two failures, a missing medium and a full file system,
// and checks the messages made from them.
class LibraryWithFamily : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        rkoss::rk_log_init(&log);
        ASSERT_EQ(rkoss::rk_vorn_init(&log), 0);
        make_medium("/cdrom/m");
    }
    void TearDown() override {
        EXPECT_EQ(rkoss::rk_vorn_free(&log), 0);
        rkoss::rk_log_delete(&log);
    }
    std::vector<std::string> newest_arguments() const {
        std::vector<std::string> out;
        // An argument that holds no value shows up as the text (null), so positions in the result
        // match those in the log entry.
        for (const auto& a : log.entries.front().argv) out.push_back(a.value_or("(null)"));
        return out;
    }
    rkoss::rk_log log;
};

TEST_F(LibraryWithFamily, ListsInstallsAndReportsThroughTheFamily) {
    sw_service_list* list = nullptr;
    // With nothing installed the call returns 1 and logs a message.
    EXPECT_EQ(rkoss::rk_get_installed_services(&list, &log), 1);
    ASSERT_EQ(rkoss::rk_log_count(&log), 1);
    EXPECT_EQ(log.entries.front().msgcode, 11493);

    ASSERT_EQ(rkoss::rk_get_avail_services(&list, "/cdrom/m", &log), 0);
    EXPECT_EQ(specs_of(list->services),
              (std::vector<std::string>{"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10"}));

    Request r;
    r.service("/cdrom/m", "sparc.kel4u.Tembrel_10")
        .metacluster("KELWCXall", "Tembrel", "10", "sparc");
    // Both settings are made by separate calls, so they are taken back afterwards to keep later
    // calls from inheriting them.
    rkoss::rk_set_is_upgrade(1);
    rkoss::rk_set_disklessclient_mode();
    sw_error_info* error = nullptr;
    EXPECT_EQ(rkoss::rk_execute_service_modification(r.get(), &error), 0);
    rkoss::rk_unset_disklessclient_mode();
    rkoss::rk_set_is_upgrade(0);
    ASSERT_EQ(rkoss::rk_get_installed_services(&list, &log), 0);
    EXPECT_EQ(specs_of(list->services), (std::vector<std::string>{"sparc.kel4u.Tembrel_10"}));
    EXPECT_STREQ(rkoss::rk_get_rootdir(), "");

    // The family's error records become the library's messages.
    EXPECT_EQ(rkoss::rk_get_avail_services(&list, "/cdrom/none", &log), 1);
    EXPECT_EQ(log.entries.front().msgcode, 11288);
    EXPECT_EQ(newest_arguments(),
              (std::vector<std::string>{"No such file or directory", "/cdrom/none"}));

    make_medium("/cdrom/big", "--version 11 --size large");
    testbed::fill_filesystem("/export", 64 * 1024);
    Request big;
    big.service("/cdrom/big", "sparc.kel4u.Tembrel_11");
    // Cleared so that a record found below must come from this request.
    error = nullptr;
    rkoss::rk_set_disklessclient_mode();
    EXPECT_NE(rkoss::rk_execute_service_modification(big.get(), &error), 0);
    rkoss::rk_unset_disklessclient_mode();
    ASSERT_NE(error, nullptr);
    rkoss::rk_swmgmt_errors("rkossadd_internal", error, &log);
    EXPECT_EQ(log.entries.front().msgcode, 11340);
    std::vector<std::string> args = newest_arguments();
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "/export/Tembrel_11");
    EXPECT_EQ(args[1], "/export");
    // The fourth argument is the difference of the record's two space figures, not either figure
    // itself.
    long long shortfall = error->details.space->second - error->details.space->first;
    EXPECT_EQ(args[3], std::to_string(shortfall));
    EXPECT_FALSE(testbed::exists("/export/Tembrel_11"));
}

}  // namespace
