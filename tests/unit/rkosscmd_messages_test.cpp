// The command's rendering of the message catalogue: the texts the Java side shows, read from
// the catalogue file as java.util.Properties and java.text.MessageFormat read it; and the line
// that tells how far a long step has come.
#include <gtest/gtest.h>
#include <rkoss/log.h>

#include <fstream>
#include <string>
#include <vector>

#include "messages.h"
#include "progress_line.h"

namespace {

rkoss::rk_log_entry entry(int code, std::vector<std::optional<std::string>> args) {
    rkoss::rk_log_entry e;
    e.msgcode = code;
    e.argc = static_cast<int>(args.size());
    e.argv = std::move(args);
    return e;
}

TEST(RkosscmdMessages, EveryCatalogueLineIsBuiltIn) {
    std::ifstream catalogue(RKOSS_MESSAGE_CATALOGUE);
    ASSERT_TRUE(catalogue);
    int entries = 0;
    for (std::string line; std::getline(catalogue, line);) {
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        ++entries;
        const int code = std::stoi(line.substr(0, eq));
        EXPECT_EQ(rkosscmd::message_pattern(code), rkosscmd::properties_value(line.substr(eq + 1)))
            << code;
    }
    EXPECT_GT(entries, 100);
    EXPECT_EQ(rkosscmd::message_pattern(99999), "");
}

struct render_case {
    int code;
    std::vector<std::optional<std::string>> args;
    std::string text;
};

TEST(RkosscmdMessages, RenderedAsTheJavaSideRendersThem) {
    const std::vector<render_case> cases = {
        {11204,
         {"/export/root/client1"},
         "The path /export/root/client1 already exists. Choose another path or remove the "
         "existing file or directory first."},
        // '' is one quote; arguments in their own order.
        {11212,
         {"KELWdhcs"},
         "The DHCP server package KELWdhcs is not installed for this server's architecture. Add "
         "the package with pkgadd and try again."},
        {11216,
         {"/usr/sbin/mount", "/dev/dsk/c0t6d0s0", std::nullopt},
         "Mounting /dev/dsk/c0t6d0s0 failed (/usr/sbin/mount): "},
        // \n of the file is a line break.
        {11384,
         {"/export/root/client1"},
         "The client's directories cannot all be shared. These paths failed:\n"
         "/export/root/client1"},
        // Too few arguments leave their places empty; an unknown code shows its arguments.
        {11204,
         {},
         "The path  already exists. Choose another path or remove the existing file "
         "or directory first."},
        {99999, {"a", std::nullopt}, "message 99999 \"a\" \"\""},
    };
    for (const render_case& c : cases)
        EXPECT_EQ(rkosscmd::render_message(entry(c.code, c.args)), c.text) << c.code;
}

TEST(RkosscmdMessages, PropertiesEscapes) {
    EXPECT_EQ(rkosscmd::properties_value("a\\tb\\\\c\\u00e9\\u20ac\\=d"),
              "a\tb\\c\xc3\xa9\xe2\x82\xac=d");
    EXPECT_EQ(rkosscmd::properties_value("end\\"), "end\\");
}

}  // namespace

namespace {

struct progress_case {
    rkosscmd::progress_report report;
    double seconds;
    std::string line;
};

// The progress line: done of total with its share and the rate, without a total only what is
// done, no rate before a tenth of a second has passed, never above 100%.
TEST(RkosscmdProgress, LineSaysPhaseDoneTotalAndRate) {
    constexpr std::uint64_t kMB = 1024 * 1024;
    const std::vector<progress_case> cases = {
        {{"root copy", "bytes", 45 * kMB + kMB / 5, 128 * kMB},
         2.0,
         "root copy: 45.2 of 128.0 MB (35%), 22.6 MB/s"},
        {{"OS service install", "bytes", 10 * kMB, 0},
         4.0,
         "OS service install: 10.0 MB, 2.5 MB/s"},
        {{"root copy", "entries", 1200, 3400},
         1.5,
         "root copy: 1200 of 3400 entries (35%), 800 entries/s"},
        {{"root copy", "bytes", 0, 128 * kMB}, 0.05, "root copy: 0.0 of 128.0 MB (0%)"},
        {{"root copy", "bytes", 130 * kMB, 128 * kMB},
         1.0,
         "root copy: 130.0 of 128.0 MB (100%), 130.0 MB/s"},
        {{"client add: step 3, area paths", "", 5, 9}, 1.0, "client add: step 3, area paths"},
    };
    for (const progress_case& c : cases)
        EXPECT_EQ(rkosscmd::progress_line(c.report, c.seconds), c.line);
}

}  // namespace
