/*
 * Exercises the management context, the process-wide verbosity switch and rk_run_operation, which
 * wraps an engine callable in prepare, convert, convert-back and release steps. The Context tests
 * start from a fresh context and swap the host name source to reach its limits. The Frame tests
 * pass steps that append to one shared vector, so a whole run, including whether the family was
 * loaded at a given step, is compared as a single list of strings. The host name source, the
 * library list, the verbosity flag and the locale outlive a test, so whatever changes them has to
 * put them back.
 */
#include <rkoss/context.h>
#include <rkoss/frame.h>
#include <rkoss/install_library.h>
#include <rkoss/message_codes.h>
#include <rkoss/vorn.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>
#include <vector>

#include "platform/sysinfo.h"

namespace rkoss {
namespace {

class Context : public ::testing::Test {
protected:
    void SetUp() override { rk_mgmt_context_init(&ctx); }
    void TearDown() override {
        rk_mgmt_context_free(&ctx);
        // The source is process-wide, and HostNameLimits installs a lambda that refers to a loop
        // variable; replacing it here keeps a later test from calling it.
        platform::set_host_name_source({});
    }
    rk_mgmt_context ctx;
};

TEST_F(Context, HoldsHostAndLog) {
    EXPECT_EQ(rk_mgmt_context_gethost(&ctx), nullptr);
    rk_mgmt_context_sethost(&ctx, "osserver");
    EXPECT_STREQ(rk_mgmt_context_gethost(&ctx), "osserver");
    // Setting null clears the stored name rather than leaving the old one.
    rk_mgmt_context_sethost(&ctx, nullptr);
    EXPECT_EQ(rk_mgmt_context_gethost(&ctx), nullptr);
    EXPECT_EQ(rk_mgmt_context_getlog(&ctx), &ctx.log);
    // The getter hands out the context's own log and not a copy, so a message written through it
    // is what geterror reports next.
    rk_log_fmtf(rk_mgmt_context_getlog(&ctx), 11228, "x", "/a");
    EXPECT_EQ(rk_mgmt_context_geterror(&ctx), 11228);
    // A null context is accepted throughout: the getters and init answer 0 or null, and free does
    // nothing harmful.
    EXPECT_EQ(rk_mgmt_context_geterror(nullptr), 0);
    EXPECT_EQ(rk_mgmt_context_gethost(nullptr), nullptr);
    EXPECT_EQ(rk_mgmt_context_getlog(nullptr), nullptr);
    EXPECT_EQ(rk_mgmt_context_init(nullptr), nullptr);
    rk_mgmt_context_free(nullptr);
}

TEST_F(Context, ReadsTheSystemHostName) {
    ASSERT_EQ(set_sysinfo_hostname(&ctx), 0);
    ASSERT_NE(rk_mgmt_context_gethost(&ctx), nullptr);
    // The name depends on the machine, so only its being non-empty can be checked.
    EXPECT_GT(std::string(rk_mgmt_context_gethost(&ctx)).size(), 0u);
    EXPECT_EQ(rk_log_count(&ctx.log), 0);
}

TEST_F(Context, HostNameLimits) {
    // The longest accepted name has 256 characters; 257 fails, and so do an empty name and no name
    // at all, with the same message.
    struct Case {
        std::optional<std::string> reported;
        int result;
    } cases[] = {
        {std::string(256, 'h'), 0},
        {std::string(257, 'h'), 1},
        {std::string(), 1},
        {std::nullopt, 1},
    };
    for (const Case& c : cases) {
        // Starts each row with an empty host and log, otherwise the count of exactly one message
        // would include earlier rows.
        rk_mgmt_context_free(&ctx);
        rk_mgmt_context_init(&ctx);
        // The lambda refers to c, so it must not be called once this row is over; the next row or
        // TearDown replaces it.
        platform::set_host_name_source([&] { return c.reported; });
        EXPECT_EQ(set_sysinfo_hostname(&ctx), c.result);
        if (c.result == 0) {
            EXPECT_EQ(rk_mgmt_context_gethost(&ctx), *c.reported);
            EXPECT_EQ(rk_log_count(&ctx.log), 0);
        } else {
            EXPECT_EQ(rk_mgmt_context_gethost(&ctx), nullptr);
            // Stops the test here if the log is empty, because the next lines index its first
            // entry.
            ASSERT_EQ(rk_log_count(&ctx.log), 1);
            EXPECT_EQ(ctx.log.entries[0].msgcode, 11581);
            EXPECT_EQ(ctx.log.entries[0].caller, "OsServerNative:set_sysinfo_hostname");
            EXPECT_EQ(ctx.log.entries[0].argc, 0);
            EXPECT_EQ(ctx.log.severity, RK_SEVERITY_ERROR);
        }
    }
}

TEST(Verbose, IsProcessWide) {
    EXPECT_EQ(rkoss_verbose(), 0);
    rkoss_set_verbose(1);
    EXPECT_EQ(rkoss_verbose(), 1);
    // Back to the initial 0, which other tests in this process may rely on.
    rkoss_set_verbose(0);
}

// Runs the frame with steps that record when they ran.
class Frame : public ::testing::Test {
protected:
    void SetUp() override { rk_mgmt_context_init(&ctx); }
    void TearDown() override {
        rk_mgmt_context_free(&ctx);
        // Undoes break_install_library, which overwrites the last list entry. Doing it here covers
        // tests that stop early as well.
        rk_vorn_libraries().back().file = RK_LIB_VORNSVC;
    }

    // Only the four callables are set; the other options keep their defaults until a test
    // overrides them. The lambdas capture this, so the steps must not outlive the fixture.
    rk_frame_steps recording_steps() {
        rk_frame_steps steps;
        steps.prepare = [this] { order.push_back("prepare:" + loaded()); };
        steps.convert = [this] {
            order.push_back("convert:" + loaded());
            // Read when the step runs, so a test can set convert_result at any point before the
            // operation starts.
            return convert_result;
        };
        steps.convert_back = [this] { order.push_back("back"); };
        steps.release = [this] { order.push_back("release"); };
        return steps;
    }
    // Builds an engine that returns the given result. With logs set it first writes message 11228,
    // which stands for an engine that explains its own failure.
    std::function<int()> engine(int result, bool logs = false) {
        return [this, result, logs] {
            order.push_back("engine:" + loaded());
            if (logs) rk_log_fmtf(&ctx.log, 11228, "engine", "/x");
            return result;
        };
    }
    std::string loaded() { return rk_vorn_loaded() ? "loaded" : "unloaded"; }
    // Makes the family fail to load, as a server without libvornsvc.so would.
    void break_install_library() { rk_vorn_libraries().back().file = "/nonexistent/libvornsvc.so"; }

    rk_mgmt_context ctx;
    std::vector<std::string> order;
    int convert_result = 0;
};

TEST_F(Frame, RunsTheStepsInOrderAroundTheLoadedFamily) {
    // Prepare runs before the family is loaded, convert and the engine run while it is loaded, and
    // it is unloaded again by the time the call returns.
    EXPECT_EQ(rk_run_operation(&ctx, recording_steps(), engine(0)), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"prepare:unloaded", "convert:loaded",
                                               "engine:loaded", "back", "release"}));
    EXPECT_EQ(rk_vorn_loaded(), 0);
    EXPECT_EQ(rk_log_count(&ctx.log), 0);
    // A log that received no message keeps severity -1, which is distinct from any error.
    EXPECT_EQ(ctx.log.severity, -1);
}

TEST_F(Frame, FailedEngineWithoutMessagesGetsTheGenericCode) {
    EXPECT_EQ(rk_run_operation(&ctx, recording_steps(), engine(5)), 5);
    // The engine's 5 is returned unchanged, but "back" is missing: by default the conversion back
    // needs a successful engine.
    EXPECT_EQ(order, (std::vector<std::string>{"prepare:unloaded", "convert:loaded",
                                               "engine:loaded", "release"}));
    ASSERT_EQ(rk_log_count(&ctx.log), 1);
    EXPECT_EQ(ctx.log.entries[0].msgcode, 11575);
    EXPECT_EQ(ctx.log.entries[0].caller, "rk_log_verify");
    EXPECT_EQ(ctx.log.severity, RK_SEVERITY_ERROR);
}

TEST_F(Frame, FailedEngineThatLoggedKeepsItsOwnMessageOnly) {
    EXPECT_EQ(rk_run_operation(&ctx, recording_steps(), engine(1, true)), 1);
    ASSERT_EQ(rk_log_count(&ctx.log), 1);
    EXPECT_EQ(ctx.log.entries[0].msgcode, 11228);
}

TEST_F(Frame, WrapperMaySkipTheGenericCode) {
    rk_frame_steps steps;
    steps.generic_failure_code = false;
    EXPECT_EQ(rk_run_operation(&ctx, steps, engine(1)), 1);
    EXPECT_EQ(rk_log_count(&ctx.log), 0);
    // Even with no message written, the failure still raises the log's severity to error.
    EXPECT_EQ(ctx.log.severity, RK_SEVERITY_ERROR);
}

TEST_F(Frame, ConvertBackWheneverTheEngineRan) {
    rk_frame_steps steps = recording_steps();
    // With this setting the engine's failure no longer suppresses the conversion back.
    steps.convert_back_when = rk_convert_back_when::engine_ran;
    rk_run_operation(&ctx, steps, engine(1));
    EXPECT_EQ(order, (std::vector<std::string>{"prepare:unloaded", "convert:loaded",
                                               "engine:loaded", "back", "release"}));
}

TEST_F(Frame, FailedConversionSkipsEngineAndConversionBack) {
    convert_result = 3;
    rk_frame_steps steps = recording_steps();
    // Chosen so that the missing "back" can only come from the engine not having run, not from the
    // default rule that wants success.
    steps.convert_back_when = rk_convert_back_when::engine_ran;
    EXPECT_EQ(rk_run_operation(&ctx, steps, engine(0)), 3);
    EXPECT_EQ(order, (std::vector<std::string>{"prepare:unloaded", "convert:loaded", "release"}));
    EXPECT_EQ(ctx.log.entries.at(0).msgcode, 11575);
    EXPECT_EQ(rk_vorn_loaded(), 0);
}

TEST_F(Frame, FailedLoadReleasesOnceAndRunsNothingElse) {
    break_install_library();
    rk_frame_steps steps = recording_steps();
    steps.convert_back_when = rk_convert_back_when::engine_ran;
    EXPECT_NE(rk_run_operation(&ctx, steps, engine(0)), 0);
    // Release is owed once prepare has run, even though the load in between failed and neither
    // convert nor the engine was reached.
    EXPECT_EQ(order, (std::vector<std::string>{"prepare:unloaded", "release"}));
    ASSERT_EQ(rk_log_count(&ctx.log), 1);  // the loader's message, no generic code
    EXPECT_EQ(ctx.log.entries[0].msgcode, 11427);
    EXPECT_EQ(ctx.log.severity, RK_SEVERITY_ERROR);
    EXPECT_EQ(rk_vorn_loaded(), 0);
}

TEST_F(Frame, WithoutTheFamilyNothingIsLoaded) {
    // With the library file broken, a result of 0 shows that the frame did not even try to load
    // it.
    break_install_library();
    rk_frame_steps steps = recording_steps();
    steps.load_install_library = false;
    EXPECT_EQ(rk_run_operation(&ctx, steps, engine(0)), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"prepare:unloaded", "convert:unloaded",
                                               "engine:unloaded", "back", "release"}));
}

TEST_F(Frame, NestedOperationLeavesTheFamilyToTheOuterOne) {
    rk_frame_steps steps;
    // Both start at -1, a value the checks reject, so a callable that never ran cannot pass.
    int inner_saw = -1;
    int outer_after_inner = -1;
    rk_run_operation(&ctx, steps, [&] {
        rk_mgmt_context inner;
        rk_mgmt_context_init(&inner);
        rk_run_operation(&inner, steps, [&] {
            inner_saw = rk_vorn_loaded();
            return 0;
        });
        rk_mgmt_context_free(&inner);
        // The end of the inner operation must not unload the family, since the outer engine is
        // still using it.
        outer_after_inner = rk_vorn_loaded();
        return 0;
    });
    EXPECT_EQ(inner_saw, 1);
    EXPECT_EQ(outer_after_inner, 1);
    EXPECT_EQ(rk_vorn_loaded(), 0);
}

TEST_F(Frame, ExhaustedMemoryInAStepBecomesAnInternalFailure) {
    rk_frame_steps steps = recording_steps();
    // The explicit return type is needed because a body that only throws would be deduced to
    // return void. The exception must not leave rk_run_operation; it becomes result 1.
    EXPECT_EQ(rk_run_operation(&ctx, steps, [&]() -> int { throw std::bad_alloc(); }), 1);
    EXPECT_EQ(order.back(), "release");
    EXPECT_EQ(ctx.log.entries.at(0).msgcode, 11266);
}

// The family's give-up callback returns to the process (a Java virtual machine must live on):
// an engine that went on to report success still fails, with the reason; one that failed and
// explained itself keeps its own entry.
TEST_F(Frame, FamilyGivingUpFailsTheOperationAndTheProcessGoesOn) {
    struct Case {
        int engine_result;
        bool engine_logs;
        std::vector<int> codes;
    };
    // In the first row the engine claims success, so the frame turns 0 into 1 and the log holds
    // the internal error. In the second the engine fails with its own message 11228, and nothing
    // is added to it.
    for (const Case& c : {Case{0, false, {RK_MSG_INTERNAL_ERROR}}, Case{1, true, {11228}}}) {
        SCOPED_TRACE(c.engine_result);
        rk_mgmt_context_free(&ctx);
        rk_mgmt_context_init(&ctx);
        order.clear();
        // The counter keeps growing over the life of the process, so only the difference is
        // checked.
        const int before = rk_vorn_give_ups();
        EXPECT_EQ(rk_run_operation(&ctx, recording_steps(),
                                   [&] {
                                       cleanup_and_exit(1);
                                       // Reached only if the callback returns instead of ending
                                       // the process.
                                       order.push_back("after the callback");
                                       if (c.engine_logs)
                                           rk_log_fmtf(&ctx.log, 11228, "engine", "/x");
                                       return c.engine_result;
                                   }),
                  1);
        EXPECT_EQ(rk_vorn_give_ups(), before + 1);
        // No "back" in either row, even where the engine returned 0, because giving up counts as a
        // failed operation.
        EXPECT_EQ(order, (std::vector<std::string>{"prepare:unloaded", "convert:loaded",
                                                   "after the callback", "release"}));
        std::vector<int> codes;
        for (const rk_log_entry& e : ctx.log.entries) codes.push_back(e.msgcode);
        EXPECT_EQ(codes, c.codes);
        if (c.engine_result == 0) {
            EXPECT_EQ(ctx.log.entries.at(0).caller, "cleanup_and_exit");
        }
        EXPECT_EQ(ctx.log.severity, RK_SEVERITY_ERROR);
    }
}

TEST_F(Frame, MessageLocaleIsRestoredAfterTheEngineChangedIt) {
    // Copied into a string because a later setlocale call may overwrite the buffer it returns.
    const std::string before = std::setlocale(LC_MESSAGES, nullptr);
    // LC_ALL takes precedence over LC_MESSAGES and LANG, so a locale taken from the environment
    // comes out as "C" on any machine.
    setenv("LC_ALL", "C", 1);
    rk_frame_steps steps;
    std::string during;
    rk_run_operation(&ctx, steps, [&] {
        during = std::setlocale(LC_MESSAGES, nullptr);
        // Changes the locale behind the frame's back; after the operation it must read "C" again.
        std::setlocale(LC_MESSAGES, "C.UTF-8");
        return 0;
    });
    EXPECT_EQ(during, "C");
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
    unsetenv("LC_ALL");
    std::setlocale(LC_MESSAGES, before.c_str());
}

}  // namespace
}  // namespace rkoss
