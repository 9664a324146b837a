// Hostile values in a client add request from Java: every field that reaches a command line or a
// path, with each of the shell's special characters, "~", "#" and ".." components, is refused
// with its code before any command runs, and the server stays as it was.
#include <rkoss/jni_bridge.h>
#include <rkoss/message_codes.h>
#include <rkoss/wrappers.h>

#include <set>

#include "system/client_add_support.h"

namespace rkoss {
namespace {

using client_add_test::codes;
using client_add_test::install;

using field = std::optional<std::string> rk_diskless_client::*;

struct Field {
    const char* name;
    field member;
    const char* base;        // a valid value; the hostile text goes into its middle
    std::size_t cut;         // where
    std::set<int> refusals;  // the codes it may be refused with
};

// The texts put into each value: the shell's special characters, "~", "#", ".." components and
// control characters (a vertical tab, form feed or carriage return the table engine reads as a
// blank).
const std::vector<std::string> kHostile = {
    " ",  "\t", "\n", "'",    "\"", "`", "$", "\\", ";", "&", "|",
    "<",  ">",  "(",  ")",    "*",  "?", "[", "]",  "~", "#", "/../../../etc/",
    "\v", "\f", "\r", "\x1b",
};

class AddHostile : public client_add_test::JavaServer {
  protected:
    void refuse_each(const std::vector<Field>& fields) {
        const testbed::Tree before = testbed::tree_snapshot(client_add_test::kServerTrees);
        int tried = 0;
        for (const Field& f : fields) {
            for (const std::string& hostile : kHostile) {
                std::string value(f.base);
                value.insert(f.cut, hostile);
                SCOPED_TRACE(std::string(f.name) + " = " + ::testing::PrintToString(value));
                rk_diskless_client dc;
                valid(&dc);
                dc.*f.member = value;
                rk_mgmt_context_free(&context);
                rk_mgmt_context_init(&context);
                rk_mgmt_context_sethost(&context, "osserver");
                EXPECT_EQ(rkossdcadd_jni(&dc, &context), 1);
                std::set<int> logged;
                for (const rk_log_entry& e : context.log.entries) logged.insert(e.msgcode);
                const int newest =
                    context.log.entries.empty() ? 0 : context.log.entries.front().msgcode;
                EXPECT_TRUE(f.refusals.count(newest))
                    << ::testing::PrintToString(codes(context.log));
                rk_diskless_client_free(&dc);
                ++tried;
            }
        }
        EXPECT_EQ(testbed::journal_lines(), std::vector<std::string>{});
        EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(client_add_test::kServerTrees)),
                  std::vector<std::string>{});
        std::cout << tried << " hostile values refused\n";
    }
};

TEST_F(AddHostile, IdentityAndService) {
    refuse_each({
        {"hostName", &rk_diskless_client::hostName, "client1", 3, {11533}},
        {"ipAddress", &rk_diskless_client::ipAddress, "10.0.0.11", 5, {11535, 11587}},
        {"ethernetAddress", &rk_diskless_client::ethernetAddress, "8:0:20:a:b:c", 5, {11557}},
        // The platform spec names an installed service, or it is no service at all.
        {"os platform",
         &rk_diskless_client::os,
         client_add_test::kSpec,
         8,
         {11465, 11495, 11497, 11499, 11501, 11503}},
        {"os version",
         &rk_diskless_client::os,
         client_add_test::kSpec,
         21,
         {11465, 11495, 11497, 11499, 11501, 11503}},
    });
}

TEST_F(AddHostile, Areas) {
    refuse_each({
        {"root", &rk_diskless_client::root, "/export/root/client1", 13, {11202, 11362, 11204}},
        {"root with a host",
         &rk_diskless_client::root,
         "osserver:/export/root/client1",
         22,
         {11202, 11362, 11204}},
        // A swap or dump path with a hostile text is not empty: never 11370 or 11378.
        {"swap", &rk_diskless_client::swap, "/export/swap/client1", 13, {11202, 11204}},
        {"dump", &rk_diskless_client::dump, "/export/dump/client1", 13, {11202, 11204}},
    });
}

TEST_F(AddHostile, IdentificationSettings) {
    refuse_each({
        {"timeZone", &rk_diskless_client::timeZone, "US/Eastern", 3, {11545}},
        {"locale", &rk_diskless_client::locale, "de_DE", 2, {11555}},
        {"terminal", &rk_diskless_client::terminal, "xterms", 2, {11553}},
        {"nameServer", &rk_diskless_client::nameServer, "ns1", 2, {11525, 11509}},
        {"nameServerIpAddress",
         &rk_diskless_client::nameServerIpAddress,
         "10.0.0.5",
         4,
         {11523, 11511}},
        {"domain", &rk_diskless_client::domain, "testbed.example", 7, {11521}},
        {"netmask", &rk_diskless_client::netmask, "255.255.255.0", 4, {11541}},
        {"securityPolicy", &rk_diskless_client::securityPolicy, "none", 2, {11551}},
        {"nameService", &rk_diskless_client::nameService, "NIS", 1, {11527}},
    });
}

}  // namespace
}  // namespace rkoss
