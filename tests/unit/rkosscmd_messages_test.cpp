// The command's rendering of the message catalogue: the texts the Java side shows, read from
// the catalogue file as java.util.Properties and java.text.MessageFormat read it.
#include <gtest/gtest.h>
#include <rkoss/log.h>

#include <fstream>
#include <string>

#include "messages.h"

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
