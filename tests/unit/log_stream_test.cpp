// Reading a child's log back from its record stream.
#include <gtest/gtest.h>
#include <rkoss/log_stream.h>
#include <rkoss/message_codes.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_entries.h"

namespace rkoss {
namespace {

using namespace std::string_literals;
using test::logged;

// unique_ptr calls its deleter only for a non-null pointer, so a stream that failed to open never
// reaches fclose.
struct stream_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using stream_ptr = std::unique_ptr<std::FILE, stream_closer>;

// A stream over the bytes (fmemopen keeps a pointer, so the bytes live in the test object).
class Stream {
  public:
    // fmemopen may refuse a size of zero, so an empty text is read from /dev/null, which is at its
    // end from the start.
    explicit Stream(std::string bytes) : bytes_(std::move(bytes)) {
        file_.reset(bytes_.empty() ? std::fopen("/dev/null", "r")
                                   : fmemopen(bytes_.data(), bytes_.size(), "r"));
    }
    std::FILE* get() const { return file_.get(); }

  private:
    // Declared before file_ so that it is destroyed after the stream is closed. A Stream should
    // not be moved either: a short string keeps its characters inside the object, and the open
    // stream would still point at the old place.
    std::string bytes_;
    stream_ptr file_;
};

// Builds one record: code, caller and count as text, then the arguments, each ended by a NUL, and
// last an empty field and a newline. The count is passed separately from the arguments so that a
// test can make the two disagree.
std::string record(const std::string& code, const std::string& caller, const std::string& count,
                   const std::vector<std::string>& arguments) {
    std::string r = code + '\0' + caller + '\0' + count + '\0';
    for (const auto& a : arguments) r += a + '\0';
    return r + '\0' + '\n';
}

class LogStream : public ::testing::Test {
  protected:
    void SetUp() override { rk_log_init(&log_); }
    void TearDown() override { rk_log_delete(&log_); }
    // Every call opens a new stream but adds to the same log, so a test that needs an empty log
    // has to delete and initialize log_ between calls.
    int read(const std::string& bytes) {
        Stream s(bytes);
        return readlog(s.get(), &log_);
    }
    rk_log log_;
};

TEST_F(LogStream, RecordsBecomeEntriesInTheirOrder) {
    // The third record has an empty count field, which reads as 0 just like the "0" in the second.
    const std::string stream =
        record("11467", "verify_oss_add_data", "2", {"/cdrom/cdrom0/s0", "No such file"}) +
        record("11286", "rkossls_diskless", "0", {}) + record("11242", "sharefs", "", {});
    EXPECT_EQ(read(stream), 0);
    EXPECT_EQ(logged(log_),
              (std::vector<test::Logged>{
                  {11467, "verify_oss_add_data", {"/cdrom/cdrom0/s0", "No such file"}},
                  {11286, "rkossls_diskless", {}},
                  {11242, "sharefs", {}},
              }));
}

TEST_F(LogStream, WhatTheWriterWritesIsReadBack) {
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&bytes, &size);
    ASSERT_NE(out, nullptr);
    rk_log writer;
    rk_log_init(&writer);
    rk_log_setrawfp(&writer, out);
    const std::string long_text(100, 'x');
    // A null text cannot be told from an empty one in the stream and comes back as "". A null
    // caller is replaced by the writer with "unknown_caller".
    const rk_text texts[] = {rk_text("a"), rk_text(nullptr), rk_text(long_text)};
    rk_log_fmtf_write(&writer, 11467, "writer", texts);
    rk_log_fmtf_write(&writer, 11286, nullptr, {});
    // open_memstream guarantees the buffer address and size only after a flush or close, so the
    // stream is closed before the bytes are copied. The buffer then belongs to the test, which
    // frees it.
    std::fclose(out);
    const std::string stream(bytes, size);
    std::free(bytes);
    rk_log_delete(&writer);
    EXPECT_EQ(read(stream), 0);
    EXPECT_EQ(logged(log_), (std::vector<test::Logged>{{11467, "writer", {"a", "", long_text}},
                                                       {11286, "unknown_caller", {}}}));
}

TEST_F(LogStream, MalformedRecordsStopTheReadingAndKeepWhatCameBefore) {
    const std::string good = record("11286", "first", "0", {});
    // Some literals are split because "\0" followed by a digit would be read as one octal escape:
    // "\0" "3" must not become "\03". The row cut to 10 bytes ends right after the count's NUL, so
    // it lacks the closing NUL as well as the newline.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"count with a letter", record("11467", "c", "2x", {"a", "b"})},
        {"code with a sign", record("-5", "c", "0", {})},
        {"ten-digit count", record("11467", "c", "1000000000", {"a"})},
        {"ten-digit code", record("1234567890", "c", "0", {})},
        {"no final newline", record("11467", "c", "0", {}).substr(0, 10)},
        {"other end of record",
         "11467\0c\0"s
         "0\0X\n"s},
        {"cut in the caller", "11467\0cal"s},
        {"fewer arguments than counted",
         "11467\0c\0"
         "3\0a\0b\0"s},
        {"huge count, few arguments", record("11467", "c", "999999999", {"a"})},
        {"field beyond its cap",
         record("11467", "c", "1", {std::string(RK_LOG_STREAM_FIELD_MAX + 1, 'a')})},
        {"record beyond its cap",
         record("11467", "c", "17",
                std::vector<std::string>(17, std::string(RK_LOG_STREAM_FIELD_MAX, 'a')))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rk_log_delete(&log_);
        rk_log_init(&log_);
        // The good record behind the broken one must not show up, since reading ends at the first
        // fault and does not search for the next record. Its bytes may even be taken as part of
        // the broken one: after "cal" the caller becomes "cal11286" and the count field "first",
        // which is no number.
        EXPECT_EQ(read(good + c.bytes + good), RK_MSG_LOG_STREAM_MALFORMED);
        EXPECT_EQ(logged(log_), (std::vector<test::Logged>{{11286, "first", {}}}));
    }
}

// The bound on the number of records: exactly as many are read, one more is malformed and the
// ones before it stay; control records count too and never reach the log.
TEST_F(LogStream, StreamCarriesAtMostTheBoundOfRecords) {
    const std::string one = record("11242", "sharefs", "0", {});
    std::string stream;
    stream.reserve(one.size() * (RK_LOG_STREAM_RECORDS_MAX + 1));
    for (std::size_t i = 0; i < RK_LOG_STREAM_RECORDS_MAX; ++i) stream += one;
    EXPECT_EQ(read(stream), 0);
    EXPECT_EQ(rk_log_count(&log_), static_cast<int>(RK_LOG_STREAM_RECORDS_MAX));
    // Starts the second read from an empty log, so the count after it shows only what that read
    // added.
    rk_log_delete(&log_);
    rk_log_init(&log_);
    // The extra record is well formed and the same as the others, so only its position beyond the
    // bound can cause the failure.
    EXPECT_EQ(read(stream + one), RK_MSG_LOG_STREAM_MALFORMED);
    EXPECT_EQ(rk_log_count(&log_), static_cast<int>(RK_LOG_STREAM_RECORDS_MAX));
}

TEST_F(LogStream, EmptyFieldsAndLongTexts) {
    const std::string long_text(33 * 3 + 1, 'y');
    EXPECT_EQ(read(""), 0);
    EXPECT_TRUE(log_.entries.empty());
    // An empty code field reads as 0 and still makes an entry, and an empty argument is kept as an
    // argument.
    EXPECT_EQ(read(record("", "", "", {}) + record("11467", long_text, "1", {""})), 0);
    EXPECT_EQ(logged(log_), (std::vector<test::Logged>{{0, "", {}}, {11467, long_text, {""}}}));
}

TEST_F(LogStream, RecordWithMoreThanTenArgumentsIsReadAndAddsNothing) {
    std::vector<std::string> eleven(11, "v");
    std::vector<std::string> ten(10, "w");
    // The record with eleven arguments is consumed to its end, so the next one starts at the right
    // byte. The result is still 0, so the caller gets no sign that a record was dropped.
    EXPECT_EQ(read(record("11467", "many", "11", eleven) + record("11469", "ten", "10", ten)), 0);
    EXPECT_EQ(
        logged(log_),
        (std::vector<test::Logged>{
            {11469, "ten", std::vector<std::optional<std::string>>(ten.begin(), ten.end())}}));
}

// A child in raw stream mode gets the generic failure code only when it wrote no record at all:
// a child that explained its failure is not contradicted.
TEST(LogStreamChild, GenericCodeOnlyWhenNoRecordWasWritten) {
    for (const bool explained : {false, true}) {
        SCOPED_TRACE(explained ? "explained" : "silent");
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        rk_log child;
        rk_log_init(&child);
        rk_log_setrawfp(&child, out);
        if (explained)
            rk_log_fmtf(&child, 11467, "verify_oss_add_data", "/cdrom/cdrom0/s0", "gone");
        // In the silent case this call writes the only record, which is why the parent sees
        // "rk_log_verify" as its caller.
        rk_log_verify(&child, 1, RK_MSG_OPERATION_FAILED);
        // C requires a flush or repositioning between writing and reading the same stream, and
        // rewind also takes the parent back to the first record.
        std::rewind(out);
        rk_log parent;
        rk_log_init(&parent);
        EXPECT_EQ(readlog(out, &parent), 0);
        EXPECT_EQ(
            logged(parent),
            explained
                ? (std::vector<test::Logged>{
                      {11467, "verify_oss_add_data", {"/cdrom/cdrom0/s0", "gone"}}})
                : (std::vector<test::Logged>{{RK_MSG_OPERATION_FAILED, "rk_log_verify", {}}}));
        rk_log_delete(&parent);
        rk_log_delete(&child);
        std::fclose(out);
    }
}

TEST(ArgumentBuffer, GrowsInStepsOf32) {
    rk_argbuf b = new_argbuf();
    EXPECT_EQ(b.capacity, 32);
    for (int i = 0; i < 31; ++i) ASSERT_EQ(put_argbuf(&b, 'a'), 0);
    EXPECT_EQ(b.capacity, 32);
    // The buffer grows when the 32nd byte is stored, not the 33rd, so there is still free room
    // after it: length 32 in a capacity of 64.
    ASSERT_EQ(put_argbuf(&b, 'a'), 0);
    EXPECT_EQ(b.capacity, 64);
    EXPECT_EQ(b.length, 32);
    free_argbuf(&b);
    EXPECT_EQ(b.length, 0);
}

TEST(LogStreamFields, NumbersAndTexts) {
    // The limit is on digits, not on the value: 1234567890 would fit in a 32-bit int but has ten
    // digits and is refused. "12" fails because the input ends before the NUL that closes the
    // field.
    struct Case {
        std::string bytes;
        int rc;
        int value;
    } cases[] = {
        {"0\0"s, 0, 0},
        {"\0"s, 0, 0},
        {"123456789\0"s, 0, 123456789},
        {"1234567890\0"s, RK_MSG_LOG_STREAM_MALFORMED, 0},
        {"12"s, RK_MSG_LOG_STREAM_MALFORMED, 0},
        {" 1\0"s, RK_MSG_LOG_STREAM_MALFORMED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Stream s(c.bytes);
        int value = 0;
        EXPECT_EQ(get_int(s.get(), &value), c.rc);
        // The value is compared only after success, so nothing is fixed here about what a failed
        // read leaves in it.
        if (c.rc == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
    // The two NULs in a row enclose an empty second argument, which must keep its place between
    // the others.
    Stream three("a\0\0bc\0"s);
    std::vector<std::string> out;
    EXPECT_EQ(get_args(three.get(), 3, &out), 0);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "", "bc"}));
    // The stream is already used up, yet a count of 0 succeeds, and it clears what the call before
    // left in the vector.
    EXPECT_EQ(get_args(three.get(), 0, &out), 0);
    EXPECT_TRUE(out.empty());
    // A count beyond what a log entry holds keeps the slots one entry can use, and reads the rest.
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += std::to_string(i) + '\0';
    Stream many(fifty + "after"s + '\0');
    EXPECT_EQ(get_args(many.get(), 50, &out), 0);
    EXPECT_EQ(out.size(), static_cast<std::size_t>(RK_LOG_MAX_ARGS + 1));
    // Each argument's text is its own index, so the last one kept shows that the front of the list
    // was stored and the surplus at its end was dropped.
    EXPECT_EQ(out.back(), std::to_string(RK_LOG_MAX_ARGS));
    std::string rest;
    // Reading "after" next proves that all 50 arguments were consumed, including those not kept.
    EXPECT_EQ(get_string(many.get(), &rest), 0);
    EXPECT_EQ(rest, "after");
    // Null pointers are reported as a malformed stream.
    EXPECT_EQ(get_string(nullptr, nullptr), RK_MSG_LOG_STREAM_MALFORMED);
    EXPECT_EQ(readlog(nullptr, nullptr), RK_MSG_LOG_STREAM_MALFORMED);
}

}  // namespace
}  // namespace rkoss
