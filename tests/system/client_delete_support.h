// Client delete tests: a fixture with a delete request and its log, and requests that client
// delete must refuse, in a table: each goes through rkossdcdel with a fresh record and log, and
// must fail with its code logged first and no command run.
#pragma once

#include <gtest/gtest.h>
#include <rkoss/client.h>
#include <rkoss/client_delete.h>
#include <rkoss/install_library.h>
#include <rkoss/log.h>
#include <testbed/fixture.h>
#include <testbed/testbed.h>

#include <string>
#include <vector>

#include "log_entries.h"

namespace client_delete_test {

// A delete request (kel4u) and its log, with the install library loaded, since the delete asks
// it which OS services are installed.
class Fixture : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        rkoss::rk_log_init(&log_);
        ASSERT_EQ(rkoss::rk_vorn_init(&log_), 0);
        rkoss::rkossclntinit(&client_);
        client_.oss.platform = "kel4u";
    }
    void TearDown() override {
        rkoss::rkossclntfree(&client_);
        rkoss::rk_log log;
        rkoss::rk_log_init(&log);
        rkoss::rk_vorn_free(&log);
        rkoss::rk_log_delete(&log);
        rkoss::rk_log_delete(&log_);
    }

    int run() { return rkoss::rkossdcdel(&client_, &log_); }

    rkoss::rk_log log_;
    rkoss::rk_oss_client client_;
};

struct refused_request {
    const char* host;
    const char* root;  // null: no root
    const char* swap;  // null: none
    const char* dump;  // null: none
    int code;          // the first code logged
};

inline void expect_each_refused(const std::vector<refused_request>& requests) {
    for (const refused_request& r : requests) {
        SCOPED_TRACE(std::string(r.host) + " " + (r.root ? r.root : "(no root)") + " " +
                     (r.swap ? r.swap : "-") + " " + (r.dump ? r.dump : "-"));
        rkoss::rk_oss_client client;
        rkoss::rkossclntinit(&client);
        client.host_name = r.host;
        if (r.root) client.root = r.root;
        if (r.swap) client.swap = r.swap;
        if (r.dump) client.dump = r.dump;
        client.oss.platform = "kel4u";
        rkoss::rk_log log;
        rkoss::rk_log_init(&log);
        EXPECT_EQ(rkoss::rkossdcdel(&client, &log), 1);
        EXPECT_EQ(log.entries.empty() ? 0 : log.entries.back().msgcode, r.code)
            << testing::PrintToString(rkoss::test::logged(log));
        EXPECT_EQ(testbed::journal_lines(), std::vector<std::string>{});
        testbed::clear_journal();
        rkoss::rk_log_delete(&log);
        rkoss::rkossclntfree(&client);
    }
}

}  // namespace client_delete_test
