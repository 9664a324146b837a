// Client add on a platform that behaves as this server does not on its own: a share listing that
// cannot be started, file systems that report no id. The add runs in a child test process with
// odd_platform_preload loaded into it alone, on the server the parent test prepared; its log
// comes back as records.
#include <gtest/gtest.h>
#include <rkoss/client_add.h>
#include <rkoss/log_stream.h>
#include <rkoss/message_codes.h>
#include <rkoss/sharing.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "log_entries.h"
#include "system/client_add_support.h"

namespace rkoss {
namespace {

using test::logged;
using test::Logged;

constexpr const char* kRecords = "/tmp/odd-platform.records";

// The environment words that load the library first into the child. A sanitizer build's runtime
// insists on coming first; it is told that the preloaded library may come before it.
std::string preloading() {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
           ":verify_asan_link_order=0 LD_PRELOAD=" + ODD_PLATFORM_PRELOAD;
}

class OddPlatform : public client_add_test::Server {
  protected:
    struct outcome {
        int result = -1;
        std::string fsid;  // the id statvfs gave the child for /export
        std::vector<Logged> log;
        std::string output;
    };

    // Runs the add in a child with the preload and the settings given ("NAME=value ...").
    static outcome add_in_child(const std::string& settings) {
        char self[PATH_MAX] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        EXPECT_GT(n, 0);
        const testbed::Result r = testbed::sh(
            std::string("ODD_RECORDS=") + kRecords + " " + settings +
            " sh -c 'export ODD_PLATFORM_PID=$$; exec env " + preloading() +
            " " + self +
            " --gtest_also_run_disabled_tests --gtest_filter=OddPlatformChild.DISABLED_Add' 2>&1");
        outcome out;
        out.output = r.output;
        EXPECT_EQ(r.status, 0) << r.output;
        const auto value = [&](const std::string& tag) {
            const std::size_t at = r.output.find("\n" + tag + " ");
            if (at == std::string::npos) return std::string();
            const std::size_t start = at + tag.size() + 2;
            return r.output.substr(start, r.output.find('\n', start) - start);
        };
        const std::string result = value("odd-result");
        if (!result.empty()) out.result = std::atoi(result.c_str());
        out.fsid = value("odd-fsid");
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> records(std::fopen(kRecords, "r"),
                                                                std::fclose);
        EXPECT_TRUE(records) << r.output;
        rk_log log;
        rk_log_init(&log);
        if (records) {
            EXPECT_EQ(readlog(records.get(), &log), 0);
        }
        out.log = logged(log);
        rk_log_delete(&log);
        return out;
    }
};

// The child half: started only by the tests above.
class OddPlatformChild : public client_add_test::Server {};

TEST_F(OddPlatformChild, DISABLED_Add) {
    load_family();
    if (const char* swap = std::getenv("ODD_SWAP")) client.swap = swap;
    struct statvfs status {};
    ASSERT_EQ(::statvfs("/export", &status), 0);
    std::printf("\nodd-fsid %lu\n", static_cast<unsigned long>(status.f_fsid));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> records(
        std::fopen(std::getenv("ODD_RECORDS"), "w"), std::fclose);
    ASSERT_TRUE(records);
    const char* raw = std::getenv("ODD_RAW");
    const bool stream = raw && std::string(raw) == "1";
    if (stream) rk_log_setrawfp(&context.log, records.get());
    const int result = rkossdcadd(&client, &context);
    if (!stream) {
        // The kept entries, oldest first, in the form the stream has.
        rk_log out;
        rk_log_init(&out);
        rk_log_setrawfp(&out, records.get());
        for (auto e = log().entries.rbegin(); e != log().entries.rend(); ++e) {
            std::vector<rk_text> args(e->argv.begin(), e->argv.end());
            rk_log_fmtf_write(&out, e->msgcode, e->caller, args);
        }
        rk_log_delete(&out);
    }
    std::printf("\nodd-result %d\n", result);
    std::fflush(stdout);
}

// The share listing that cannot be started is told once, by the listing itself, with a log that
// keeps its entries and with one in record stream mode alike: no second entry of an exit status
// that no command had.
TEST_F(OddPlatform, ShareListingThatCannotStartIsLoggedOnce) {
    client_add_test::install({client_add_test::kSpec});
    const std::vector<std::string> trees{"/export", "/etc"};
    const testbed::Tree before = testbed::tree_snapshot(trees);
    const Logged cause{RK_MSG_COMMAND_START_FAILED,
                       "get_sharefs_ents",
                       {RK_SHARE_CMD, "Resource temporarily unavailable"}};
    std::vector<std::vector<Logged>> logs;
    for (const char* raw : {"0", "1"}) {
        SCOPED_TRACE(std::string("record stream ") + raw);
        const outcome kept =
            add_in_child(std::string("ODD_RAW=") + raw + " ODD_SPAWN_FAILS=" + RK_SHARE_CMD);
        EXPECT_EQ(kept.result, 1) << kept.output;
        ASSERT_FALSE(kept.log.empty()) << kept.output;
        // The listing's entry is the last: the add stopped there and said nothing more.
        EXPECT_EQ(kept.log.back(), cause) << testing::PrintToString(kept.log);
        for (const Logged& entry : kept.log)
            EXPECT_NE(entry.code, RK_MSG_COMMAND_FAILED) << testing::PrintToString(kept.log);
        EXPECT_FALSE(testbed::exists("/export/root/client1"));
        logs.push_back(kept.log);
    }
    EXPECT_EQ(logs.front(), logs.back()) << "the same entries whichever log the add had";
    // Only the directory of the roots keeps the mode the add gives it.
    std::vector<std::string> left;
    for (const std::string& line : testbed::tree_diff(before, testbed::tree_snapshot(trees)))
        if (line != "changed /export/root: d 0755 0:0 -> d 0700 0:0") left.push_back(line);
    EXPECT_EQ(left, std::vector<std::string>{});
}

// Where the file systems report no id, the device number tells them apart: swap on a file system
// of its own draws on that one's free space, not on what the root left of /export's.
TEST_F(OddPlatform, FileSystemsWithoutAnIdAreToldApartByDevice) {
    client_add_test::install({client_add_test::kSpec});
    load_family();
    sw_service request{};
    request.os_name = client.oss.os_name->data();
    request.version = client.oss.version->data();
    request.isa = client.oss.isa->data();
    request.platform = client.oss.platform->data();
    sw_error_info* error = nullptr;
    const sw_createroot_info* info = rk_get_createroot_info(&request, &error);
    ASSERT_NE(info, nullptr);
    const std::uint64_t root = static_cast<std::uint64_t>(info->root_kbytes) * 115 / 100 + 1;
    const std::uint64_t swap = 24 * 1024;
    // /export holds the root and little more; /export2 holds the swap file.
    testbed::fill_filesystem("/export", (root + swap / 2) * 1024);
    testbed::fill_filesystem("/export2", (swap + 1024) * 1024);
    const outcome added = add_in_child("ODD_FSID_ZERO=1 ODD_SWAP=/export2/swap/client1");
    EXPECT_EQ(added.fsid, "0") << "the platform reported an id: the case is not made";
    EXPECT_EQ(added.result, 0) << testing::PrintToString(added.log) << added.output;
    for (const Logged& entry : added.log)
        EXPECT_NE(entry.code, RK_MSG_NO_SPACE) << testing::PrintToString(added.log);
    EXPECT_TRUE(testbed::exists("/export2/swap/client1"));
}

}  // namespace
}  // namespace rkoss
