// The server-wide operation lock: while another process holds it, every operation that changes
// the server waits its bounded time and fails with 11579 naming the lock, having run and
// changed nothing; readers go on; the lock is let go after each operation; a lock left by a
// process that was killed is not broken.
#include <gtest/gtest.h>
#include <rkoss/frame.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/message_codes.h>
#include <rkoss/oss.h>
#include <rkoss/wrappers.h>
#include <signal.h>
#include <sys/wait.h>
#include <testbed/fixture.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "log_entries.h"

namespace rkoss {
namespace {

using test::logged;
using test::Logged;

class OperationLock : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        rk_set_operation_lock_wait(100);
    }
    void TearDown() override { rk_set_operation_lock_wait(RK_OPERATION_LOCK_WAIT_MS); }
};

struct operation {
    const char* name;
    std::function<int(rk_mgmt_context*)> run;
};

std::vector<operation> changing_operations() {
    return {
        {"client add",
         [](rk_mgmt_context* c) {
             rk_diskless_client client;
             rk_diskless_client_init(&client);
             const int r = rkossdcadd_jni(&client, c);
             rk_diskless_client_free(&client);
             return r;
         }},
        {"client modify",
         [](rk_mgmt_context* c) {
             rk_diskless_client client;
             rk_diskless_client_init(&client);
             const int r = rkossdcmodify_jni(&client, c);
             rk_diskless_client_free(&client);
             return r;
         }},
        {"client delete",
         [](rk_mgmt_context* c) {
             rk_diskless_client client;
             rk_diskless_client_init(&client);
             const int r = rkossdcdel_jni(&client, c);
             rk_diskless_client_free(&client);
             return r;
         }},
        {"service add",
         [](rk_mgmt_context* c) {
             rk_oss s;
             rk_oss_init(&s);
             rk_parse_platform_spec(&s, "sparc.kel4u.Tembrel_10");
             const int r = rkossadd_jni(&s, c);
             rk_oss_free(&s, 1);
             return r;
         }},
        {"service delete",
         [](rk_mgmt_context* c) {
             rk_oss s;
             rk_oss_init(&s);
             rk_parse_platform_spec(&s, "sparc.all.Tembrel_10");
             const int r = rkossdel_jni(&s, c);
             rk_oss_free(&s, 1);
             return r;
         }},
    };
}

// A process that holds the lock the way another operation would, until it is ended.
pid_t hold_lock_elsewhere() {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        rk_log log;
        rk_log_init(&log);
        const char answer = rk_operation_lock(&log) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 'n';
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return answer == 'y' ? pid : -1;
}

TEST_F(OperationLock, EveryChangingOperationWaitsThenFailsNamingTheLock) {
    const pid_t holder = hold_lock_elsewhere();
    ASSERT_GT(holder, 0);
    const std::vector<std::string> roots = {"/etc", "/export", "/tftpboot", "/var/sadm"};
    const testbed::Tree before = testbed::tree_snapshot(roots);
    testbed::clear_journal();
    for (const operation& op : changing_operations()) {
        SCOPED_TRACE(op.name);
        rk_mgmt_context context;
        rk_mgmt_context_init(&context);
        rk_mgmt_context_sethost(&context, "osserver");
        EXPECT_EQ(op.run(&context), 1);
        EXPECT_EQ(logged(*rk_mgmt_context_getlog(&context)),
                  (std::vector<Logged>{
                      {RK_MSG_OPERATION_LOCKED, "rk_operation_lock", {RK_OPERATION_LOCK}}}));
        rk_mgmt_context_free(&context);
    }
    // Readers take no lock.
    rk_mgmt_context context;
    rk_mgmt_context_init(&context);
    std::vector<rk_oss> records;
    int count = 0;
    rkossls_jni(&records, &count, &context);
    for (const Logged& l : logged(*rk_mgmt_context_getlog(&context)))
        EXPECT_NE(l.code, RK_MSG_OPERATION_LOCKED);
    rk_mgmt_context_free(&context);
    EXPECT_TRUE(testbed::journal().empty());
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(roots)),
              std::vector<std::string>{});

    // A holder that was killed leaves its lock, which is not broken.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(testbed::exists(RK_OPERATION_LOCK));
    rk_log log;
    rk_log_init(&log);
    EXPECT_EQ(rk_operation_lock(&log), 1);
    EXPECT_EQ(
        logged(log),
        (std::vector<Logged>{{RK_MSG_OPERATION_LOCKED, "rk_operation_lock", {RK_OPERATION_LOCK}}}));
    rk_log_delete(&log);
}

TEST_F(OperationLock, EachOperationLetsTheLockGoAndNestedOnesShareIt) {
    for (const operation& op : changing_operations()) {
        SCOPED_TRACE(op.name);
        rk_mgmt_context context;
        rk_mgmt_context_init(&context);
        rk_mgmt_context_sethost(&context, "osserver");
        op.run(&context);
        for (const Logged& l : logged(*rk_mgmt_context_getlog(&context)))
            EXPECT_NE(l.code, RK_MSG_OPERATION_LOCKED);
        rk_mgmt_context_free(&context);
        EXPECT_FALSE(testbed::exists(RK_OPERATION_LOCK));
    }
    rk_log log;
    rk_log_init(&log);
    ASSERT_EQ(rk_operation_lock(&log), 0);
    ASSERT_EQ(rk_operation_lock(&log), 0);
    rk_operation_unlock();
    EXPECT_TRUE(testbed::exists(RK_OPERATION_LOCK)) << "the outer operation still holds it";
    rk_operation_unlock();
    EXPECT_FALSE(testbed::exists(RK_OPERATION_LOCK));
    EXPECT_EQ(rk_log_count(&log), 0);
    rk_log_delete(&log);
}

}  // namespace
}  // namespace rkoss
