// Child commands whose log comes back as a record stream, with every way they can end.
#include <gtest/gtest.h>
#include <rkoss/log_stream.h>
#include <rkoss/message_codes.h>
#include <sys/resource.h>
#include <testbed/fixture.h>

#include <string>
#include <vector>

#include "log_entries.h"

namespace rkoss {
namespace {

using test::logged;
using test::Logged;

constexpr const char* kChild = "/usr/local/bin/child";

class ChildCommand : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        rk_log_init(&log_);
    }
    void TearDown() override { rk_log_delete(&log_); }
    // A stand-in child: prints one record, then runs the given shell text ("\\0000" is a NUL
    // byte that no digit after it can extend).
    void child(const std::string& then) {
        testbed::write_file(kChild,
                            "#!/bin/sh\n"
                            "printf '11467\\0verify_oss_add_data\\0000"
                            "2\\0/cdrom/cdrom0/s0\\0gone\\0\\0\\n'\n" +
                                then + "\n",
                            0755);
    }
    rk_log log_;
};

TEST_F(ChildCommand, ExitStatusDecides) {
    const Logged record{11467, "verify_oss_add_data", {"/cdrom/cdrom0/s0", "gone"}};
    const std::string line = std::string(kChild) + " 'a b'";
    struct Case {
        const char* then;
        int result;
        std::vector<Logged> extra;
    } cases[] = {
        {"exit 0", 0, {}},
        {"exit 1", 1, {}},
        {"exit 2", 1, {{RK_MSG_CHILD_BAD_STATUS, "rkoss_exec", {line, "2"}}}},
        {"kill -TERM $$", 1, {{RK_MSG_CHILD_SIGNALLED, "rkoss_exec", {line, "15"}}}},
        {"printf 'x'; exit 0", 0, {{RK_MSG_LOG_STREAM_MALFORMED, "rkoss_exec", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.then);
        rk_log_delete(&log_);
        rk_log_init(&log_);
        child(c.then);
        EXPECT_EQ(rkoss_exec(line, &log_), c.result);
        std::vector<Logged> expected{record};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(logged(log_), expected);
    }
    // The shell is replaced by the command: the journal holds the exec line itself.
    EXPECT_EQ(testbed::journal_lines().back(), "exec " + line);
}

TEST_F(ChildCommand, MissingChildIsAStatusOfItsOwn) {
    EXPECT_EQ(rkoss_exec("/usr/sadm/lib/wbem/nothing-here", &log_), 1);
    ASSERT_EQ(log_.entries.size(), 1u);
    EXPECT_EQ(log_.entries.front().msgcode, RK_MSG_CHILD_BAD_STATUS);
    EXPECT_EQ(log_.entries.front().argv.back(), "127");
}

// A child that prints far more than a pipe holds after a malformed record still runs to its
// end and is collected normally, and what it printed after the fault adds nothing.
TEST_F(ChildCommand, GarbageIsReadToTheEndAndTheChildEndsNormally) {
    child("head -c 10485760 /dev/urandom; echo done > /tmp/child-finished; exit 1");
    EXPECT_EQ(rkoss_exec(kChild, &log_), 1);
    EXPECT_EQ(testbed::read_file("/tmp/child-finished"), "done\n");
    ASSERT_EQ(log_.entries.size(), 2u);
    EXPECT_EQ(log_.entries.back().msgcode, 11467);
    EXPECT_EQ(log_.entries.front().msgcode, RK_MSG_LOG_STREAM_MALFORMED);
}

// The same with the child itself writing the garbage: a reader that stopped at the fault and
// closed the pipe would end it by SIGPIPE (11571); drained, it exits 0 of its own.
TEST_F(ChildCommand, GarbageWrittenByTheChildItselfIsDrained) {
    child("exec head -c 10485760 /dev/urandom");
    EXPECT_EQ(rkoss_exec(kChild, &log_), 0);
    EXPECT_EQ(logged(log_),
              (std::vector<Logged>{{11467, "verify_oss_add_data", {"/cdrom/cdrom0/s0", "gone"}},
                                   {RK_MSG_LOG_STREAM_MALFORMED, "rkoss_exec", {}}}));
}

// A child that never stops writing valid records is ended once the stream's bound is passed,
// and what came before stays.
TEST_F(ChildCommand, ChildPastTheRecordBoundIsEnded) {
    child("while :; do printf '11242\\0sharefs\\00000\\0\\0\\n'; done");
    EXPECT_EQ(rkoss_exec(kChild, &log_), 1);
    ASSERT_EQ(rk_log_count(&log_), static_cast<int>(RK_LOG_STREAM_RECORDS_MAX) + 2);
    EXPECT_EQ(log_.entries.back().msgcode, 11467);
    EXPECT_EQ(log_.entries[1].msgcode, RK_MSG_LOG_STREAM_MALFORMED);
    EXPECT_EQ(log_.entries[0].msgcode, RK_MSG_CHILD_SIGNALLED);
    EXPECT_EQ(log_.entries[0].argv.back(), "9");
}

// Each record reaches the caller's log as the child writes it: this child writes its second
// record only once the caller has seen the first, and gives up after about five seconds.
TEST_F(ChildCommand, RecordsReachTheLogWhileTheChildRuns) {
    testbed::write_file(kChild,
                        "#!/bin/sh\n"
                        "printf '11431\\0c\\00001\\0first\\0\\0\\n'\n"
                        "i=0; while [ ! -e /tmp/seen ] && [ $i -lt 100 ]; do sleep 0.05; "
                        "i=$((i+1)); done\n"
                        "[ -e /tmp/seen ] && printf '11433\\0c\\00001\\0second\\0\\0\\n'\n"
                        "exit 0\n",
                        0755);
    std::vector<int> seen;
    rk_log_setlistener(
        &log_,
        [](const rk_log_entry& entry, void* data) {
            auto* codes = static_cast<std::vector<int>*>(data);
            if (codes->empty()) testbed::write_file("/tmp/seen", "", 0644);
            codes->push_back(entry.msgcode);
        },
        &seen);
    EXPECT_EQ(rkoss_exec(kChild, &log_), 0);
    EXPECT_EQ(seen, (std::vector<int>{11431, 11433}));
    EXPECT_EQ(logged(log_),
              (std::vector<Logged>{{11431, "c", {"first"}}, {11433, "c", {"second"}}}));
}

// A command the shell cannot even be started for: no descriptor is left for the pipe.
TEST_F(ChildCommand, CommandThatCannotStartIsReported) {
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const int result = rkoss_exec(kChild, &log_);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(log_.entries.size(), 1u);
    EXPECT_EQ(log_.entries.front().msgcode, RK_MSG_COMMAND_START_FAILED);
    EXPECT_EQ(log_.entries.front().argv[0], kChild);
    EXPECT_TRUE(testbed::journal_lines().empty());
}

}  // namespace
}  // namespace rkoss
