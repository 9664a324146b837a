// The service root of an installed OS service, as the client engines use it: the validators of
// time zone, locale and terminal look below it for the service's /usr tree. Both ways of naming
// it must find what the installation put there: the path rule of the client record
// (/export/N_V/usr_<isa>.all) and the parent of the /usr that a client's vfstab mounts.
#include <gtest/gtest.h>
#include <rkoss/client.h>
#include <rkoss/message_codes.h>
#include <rkoss/validation.h>

#include <optional>
#include <string>
#include <vector>

#include "system/vorn_test_support.h"
#include "testbed/fixture.h"

using namespace vorn_test;

namespace rkoss {
namespace {

class ServiceRoot : public testbed::Test {};

TEST_F(ServiceRoot, ValidatorsFindTheZonesLocalesAndTerminalsOfAnInstalledService) {
    make_medium("/cdrom/m");
    install_service("/cdrom/m", {"sparc.kel4u.Tembrel_10"}, "-l de");

    rk_oss_client client;
    rkossclntinit(&client);
    client.oss.os_name = "Tembrel";
    client.oss.version = "10";
    client.oss.isa = "sparc";
    const std::optional<std::string> by_rule = get_client_svc_root(&client);
    rkossclntfree(&client);
    ASSERT_EQ(by_rule, "/export/Tembrel_10/usr_sparc.all");

    const struct {
        rk_field_type type;
        const char* value;
        int valid;
    } cases[] = {
        {RK_FIELD_TIMEZONE, "US/Pacific", 1},
        {RK_FIELD_TIMEZONE, "Europe/Berlin", 1},
        {RK_FIELD_DEFAULT_TIMEZONE, "UTC", 1},
        {RK_FIELD_TIMEZONE, "US", 0},  // a directory of zones
        {RK_FIELD_TIMEZONE, "Mars/Olympus", 0},
        {RK_FIELD_TERMINAL, "vt100", 1},
        {RK_FIELD_TERMINAL, "xterm", 1},
        {RK_FIELD_TERMINAL, "vt52", 0},
    };
    const struct {
        const char* locale;
        std::optional<std::string> stored;
    } locales[] = {
        {"de", "de"},
        {"german", "de"},  // through the service's lcttab
        {"C", "C"},
        {"fr", std::nullopt},  // on the medium, not installed
    };
    for (const std::string& root : {*by_rule, std::string("/export/exec/Tembrel_10_sparc.all")}) {
        SCOPED_TRACE(root);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.value);
            rk_log log;
            rk_log_init(&log);
            EXPECT_EQ(rk_valid(c.type, c.value, root, &log), c.valid);
            EXPECT_EQ(rk_log_count(&log), c.valid ? 0 : 1);
            rk_log_delete(&log);
        }
        EXPECT_EQ(rk_sysid_valid_timezone("US/Pacific", root), 1);
        EXPECT_EQ(rk_sysid_valid_terminal("vt100", root), 1);
        for (const auto& l : locales) {
            SCOPED_TRACE(l.locale);
            EXPECT_EQ(rk_sysid_valid_system_locale(l.locale, root), l.stored);
            rk_log log;
            rk_log_init(&log);
            EXPECT_EQ(rk_valid_locale(RK_FIELD_SYSTEM_LOCALE, l.locale, root, &log), l.stored);
            EXPECT_EQ(rk_log_count(&log), l.stored ? 0 : 1);
            if (!l.stored && rk_log_count(&log) == 1) {
                EXPECT_EQ(log.entries[0].msgcode, RK_MSG_INVALID_LOCALE);
            }
            rk_log_delete(&log);
        }
    }
}

}  // namespace
}  // namespace rkoss
