/*
 * Checks the rk_log message log: what an entry holds after a call, how bad input is handled, and
 * what reaches a raw stream when one is set. The tests keep their logs on the stack, fill them
 * through the logging calls and then read the struct's fields directly. New entries go in at index
 * 0, so expectations count back from the newest message. Once a raw stream is set, records go to
 * that stream and the entry list stays empty.
 */
#include <rkoss/log.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace rkoss {
namespace {

// An in-memory FILE whose written bytes can be read back. data and size must stay declared before
// f: members are initialised in that order, and later initialisers would overwrite what
// open_memstream stored in them.
struct MemoryStream {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    ~MemoryStream() {
        // Close first: the stream still uses the buffer until fclose returns, and after that the
        // buffer is the caller's to free.
        if (f) std::fclose(f);
        std::free(data);
    }
    std::string text() {
        // open_memstream brings data and size up to date only on a flush or close, so reading
        // without this could miss the latest records.
        std::fflush(f);
        // The length is passed because records contain NUL bytes, at which a plain C string would
        // end.
        return std::string(data, size);
    }
};

TEST(Log, EntriesAreReadNewestFirst) {
    rk_log log;
    rk_log_init(&log);
    EXPECT_EQ(rk_log_get_msgcode(&log), -1);
    rk_log_fmtf(&log, 11204, "first", "/export/root/a");
    rk_log_fmtf(&log, 11228, "second", "/b");
    rk_log_fmtf(&log, 11250, "third", "rm", "busy");
    ASSERT_EQ(rk_log_count(&log), 3);
    EXPECT_EQ(rk_log_get_msgcode(&log), 11250);
    EXPECT_EQ(log.entries[0].caller, "third");
    EXPECT_EQ(log.entries[1].caller, "second");
    EXPECT_EQ(log.entries[2].caller, "first");
    // Only "rm" and "busy" count; the caller's name is not an argument.
    EXPECT_EQ(log.entries[0].argc, 2);
    EXPECT_EQ(log.entries[0].argv[1], "busy");
    EXPECT_EQ(log.entries[0].severity, RK_SEVERITY_INFO);
    EXPECT_EQ(log.entries[0].type, RK_LOG_APPLICATION);
    rk_log_delete(&log);
    EXPECT_EQ(rk_log_count(&log), 0);
}

TEST(Log, ArgumentsKeepNullsAndCopyTheirText) {
    rk_log log;
    rk_log_init(&log);
    // Logged first, so it moves to entries[1] when the next message arrives. Its null caller is
    // replaced by "unknown_caller".
    rk_log_fmtf(&log, 11575, nullptr);
    {
        std::string temporary = "changing";
        const char* none = nullptr;
        // Six arguments of mixed types: numbers become decimal text, while the null pointer and
        // the empty optional keep their places as arguments without a value.
        rk_log_fmtf(&log, 11222, "rkossdcadd", "root", none, temporary, 42, -7,
                    std::optional<std::string>());
        // Changed after the call, so an entry that merely pointed at this string would fail the
        // check for "changing".
        temporary = "changed";
    }
    const rk_log_entry& with_args = log.entries[0];
    ASSERT_EQ(with_args.argc, 6);
    EXPECT_EQ(with_args.argv[0], "root");
    EXPECT_FALSE(with_args.argv[1].has_value());
    EXPECT_EQ(with_args.argv[2], "changing");
    EXPECT_EQ(with_args.argv[3], "42");
    EXPECT_EQ(with_args.argv[4], "-7");
    EXPECT_FALSE(with_args.argv[5].has_value());
    const rk_log_entry& bare = log.entries[1];
    EXPECT_EQ(bare.argc, 0);
    EXPECT_TRUE(bare.argv.empty());
    EXPECT_EQ(bare.caller, "unknown_caller");
}

TEST(Log, NullLogIsIgnoredEverywhere) {
    rk_log_init(nullptr);
    rk_log_delete(nullptr);
    EXPECT_EQ(rk_log_fmtf(nullptr, 11266, "x", "a"), nullptr);
    EXPECT_EQ(rk_log_count(nullptr), 0);
    EXPECT_EQ(rk_log_get_msgcode(nullptr), -1);
    EXPECT_EQ(rk_log_is_exception(nullptr), 0);
    rk_log_verify(nullptr, 1, 11575);
}

TEST(Log, RawStreamWritesOneRecordPerMessageAndKeepsNothing) {
    MemoryStream out;
    rk_log log;
    rk_log_init(&log);
    rk_log_setrawfp(&log, out.f);
    rk_log_fmtf(&log, 11467, "verify_oss_add_data", "/cdrom/cdrom0/s0", "Permission denied");
    rk_log_fmtf(&log, 11575, nullptr);
    const char* none = nullptr;
    rk_log_fmtf(&log, 11204, "x", none);
    EXPECT_EQ(rk_log_count(&log), 0);
    EXPECT_EQ(rk_log_get_msgcode(&log), -1);
    using namespace std::string_literals;
    // A record is code, caller, argument count and the arguments, each ended by a NUL, then one
    // more NUL and a newline. A null argument is written as an empty field but still counted. The
    // literals are split before digits because "\0" followed by "2" would be read as a single
    // octal escape.
    EXPECT_EQ(out.text(),
              "11467\0verify_oss_add_data\0" "2\0/cdrom/cdrom0/s0\0Permission denied\0\0\n"
              "11575\0unknown_caller\0" "0\0\0\n"
              "11204\0x\0" "1\0\0\0\n"s);
}

TEST(Log, RawRecordCutsAnArgumentAtAnEmbeddedNul) {
    // A NUL inside a field would shift every later field for the reader.
    MemoryStream out;
    rk_log log;
    rk_log_setrawfp(&log, out.f);
    using namespace std::string_literals;
    const std::string with_nul = "ab\0cd"s;
    rk_log_fmtf(&log, 11250, "c", with_nul, "next");
    EXPECT_EQ(out.text(), "11250\0c\0" "2\0ab\0next\0\0\n"s);
}

TEST(Log, ArrayFormLogsUpToTenArguments) {
    const char* args[11] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    rk_log log;
    // One argument too many refuses the whole message; it is not logged with the first ten.
    call_rk_log_fmtf(&log, 11250, "c", 11, args);
    EXPECT_EQ(rk_log_count(&log), 0);
    EXPECT_EQ(rk_log_get_msgcode(&log), -1);
    call_rk_log_fmtf(&log, 11250, "c", 10, args);
    ASSERT_EQ(rk_log_count(&log), 1);
    EXPECT_EQ(log.entries[0].argc, 10);
    EXPECT_EQ(log.entries[0].argv[9], "9");
    call_rk_log_fmtf(&log, 11266, "c", 0, nullptr);
    EXPECT_EQ(log.entries[0].argc, 0);
}

TEST(Log, VerifyAddsTheGenericCodeOnlyToAnEmptyFailedLog) {
    rk_log log;
    rk_log_verify(&log, 0, 11575);
    EXPECT_EQ(rk_log_count(&log), 0);
    rk_log_verify(&log, 1, 11575);
    ASSERT_EQ(rk_log_count(&log), 1);
    EXPECT_EQ(log.entries[0].msgcode, 11575);
    EXPECT_EQ(log.entries[0].caller, "rk_log_verify");
    EXPECT_EQ(log.entries[0].argc, 0);
    // The log already holds an entry, so the failed status adds nothing and the count stays at 1.
    rk_log_verify(&log, 1, 11575);
    EXPECT_EQ(rk_log_count(&log), 1);
}

TEST(Log, ExceptionFollowsTheLastCode) {
    rk_log log;
    rk_log_fmtf(&log, 11408, "rk_cstr_to_jstr", "NewStringUTF", "x");
    EXPECT_EQ(rk_log_is_exception(&log), 1);
    rk_log_fmtf(&log, 11406, "rk_cstr_to_jstr", "NewObject", "x");
    EXPECT_EQ(rk_log_is_exception(&log), 0);
    // Sets the last code without adding an entry, which is why the count below is still 2.
    rk_log_set_msgcode(&log, 11410);
    EXPECT_EQ(rk_log_is_exception(&log), 1);
    EXPECT_EQ(rk_log_count(&log), 2);
}

TEST(Log, NameCarriesBaseAndProcessId) {
    rk_log log;
    const std::string pid = std::to_string(getpid());
    rk_log_setname(&log, nullptr);
    EXPECT_EQ(log.name, "/tmp/rkosslog_" + pid);
    rk_log_setname(&log, "/var/tmp/oss");
    EXPECT_EQ(log.name, "/var/tmp/oss_" + pid);
    rk_log_setname(&log, std::string(2000, 'a'));
    // The limit covers the whole name, process id included: 2000 letters plus the suffix come out
    // as 1024 characters.
    EXPECT_EQ(log.name->size(), 1024u);
}

// The entry that stands for the outcome is the newest one that is no warning.
TEST(Log, CauseIsTheNewestEntryThatIsNoWarning) {
    struct Case {
        const char* name;
        std::vector<int> severities;  // oldest first
        int cause;                    // index, newest first; -1: none
    };
    // In the third case the list reads newest first as warning, warning, info, info, so the cause
    // is index 2. With warnings alone the newest one, index 0, is taken.
    const Case cases[] = {
        {"empty", {}, -1},
        {"one", {RK_SEVERITY_INFO}, 0},
        {"warnings after the failure", {RK_SEVERITY_INFO, RK_SEVERITY_INFO, RK_SEVERITY_WARNING,
                                        RK_SEVERITY_WARNING}, 2},
        {"only warnings", {RK_SEVERITY_WARNING, RK_SEVERITY_WARNING}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rk_log log;
        rk_log_init(&log);
        for (int severity : c.severities) rk_log_fmtv_as(&log, severity, 11250, "caller", {});
        ASSERT_EQ(log.entries.size(), c.severities.size());
        if (!c.severities.empty()) {
            EXPECT_EQ(log.entries.front().severity, c.severities.back());
        }
        // Compared by address: the result must point into the log's own list, not at an equal
        // copy.
        const rk_log_entry* expected =
            c.cause < 0 ? nullptr : &log.entries.at(static_cast<std::size_t>(c.cause));
        EXPECT_EQ(rk_log_cause(&log), expected);
        rk_log_delete(&log);
    }
    EXPECT_EQ(rk_log_cause(nullptr), nullptr);
}

TEST(Log, SeverityIsKeptUntilChanged) {
    rk_log log;
    rk_log_init(&log);
    EXPECT_EQ(log.severity, -1);
    rk_log_set_severity(&log, RK_SEVERITY_ERROR);
    EXPECT_EQ(log.severity, 1);
}

}  // namespace
}  // namespace rkoss
