/*
 * Checks the record of an OS service and the conversions between its fields and text: platform
 * specs, comma lists, remote paths and default directories. The parsers whose result is checked
 * here return 0 even for incomplete text, so the tests look at the fields, where an unset optional
 * stands for a missing part. Outputs are often filled with a marker first, to tell a call that
 * clears them from one that leaves them alone. Several tests turn the parsed parts back into text
 * and compare it with the input.
 */
#include <rkoss/oss.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace rkoss {
namespace {

using opt = std::optional<std::string>;

TEST(PlatformSpec, ParsesItsFourParts) {
    // The isa ends at the first dot and the platform at the second; further dots belong to the
    // rest, which splits at its first underscore. So "Tembrel_2.6_beta" gives the version
    // "2.6_beta". A part counts only with its separator, which is why "sparc.kel4u" has no
    // platform and "sparc.kel4u.Tembrel" no name. Empty parts stay unset.
    struct Case {
        const char* text;
        opt isa, platform, os_name, version;
    } cases[] = {
        {"sparc.kel4u.Tembrel_10", "sparc", "kel4u", "Tembrel", "10"},
        {"i386.i86pc.Tembrel_2.6_beta", "i386", "i86pc", "Tembrel", "2.6_beta"},
        {"sparc", "sparc", {}, {}, {}},
        {"sparc.kel4u", "sparc", {}, {}, {}},
        {"sparc.kel4u.Tembrel", "sparc", "kel4u", {}, {}},
        {"sparc..Tembrel_10", "sparc", {}, "Tembrel", "10"},
        {"sparc.kel4u.Tem.brel_4.1.4", "sparc", "kel4u", "Tem.brel", "4.1.4"},
        {"sparc.kel4u.Tembrel_", "sparc", "kel4u", "Tembrel", {}},
        {".kel4u.Tembrel_10", {}, "kel4u", "Tembrel", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        rk_oss oss;
        EXPECT_EQ(rk_parse_platform_spec(&oss, c.text), 0);
        // The whole text is kept even if parts are missing, so a later message can quote what was
        // given.
        EXPECT_EQ(oss.spec, c.text);
        EXPECT_EQ(oss.isa, c.isa);
        EXPECT_EQ(oss.platform, c.platform);
        EXPECT_EQ(oss.os_name, c.os_name);
        EXPECT_EQ(oss.version, c.version);
    }
}

TEST(PlatformSpec, EmptyOrNullSetsNothing) {
    rk_oss oss;
    rk_parse_platform_spec(&oss, "");
    rk_parse_platform_spec(&oss, nullptr);
    // Empty text leaves even spec unset, unlike incomplete text, which is stored.
    EXPECT_FALSE(oss.spec || oss.isa);
}

TEST(PlatformSpec, LongSpecIsParsedWhole) {
    // A version this long would be cut short by a fixed buffer of ordinary size.
    const std::string version(3000, '9');
    rk_oss oss;
    rk_parse_platform_spec(&oss, "sparc.kel4u.Tembrel_" + version);
    EXPECT_EQ(oss.version, version);
}

TEST(PlatformSpec, FormatsBackOnlyWhenComplete) {
    rk_oss oss;
    rk_parse_platform_spec(&oss, "sparc.kel4u.Tembrel_10");
    opt text;
    EXPECT_EQ(rk_oss_getplatform(&oss, &text), 0);
    EXPECT_EQ(text, "sparc.kel4u.Tembrel_10");
    // Each round takes one of the four parts away from a complete record, so a check that forgets
    // one part is found.
    for (opt rk_oss::*field : {&rk_oss::os_name, &rk_oss::version, &rk_oss::isa, &rk_oss::platform}) {
        rk_oss partial = oss;
        (partial.*field).reset();
        // The marker shows that an incomplete record clears the output. The result is still 0, so
        // a caller has to look at the text to know whether there is one.
        text = "stale";
        EXPECT_EQ(rk_oss_getplatform(&partial, &text), 0);
        EXPECT_FALSE(text);
    }
    EXPECT_EQ(rk_oss_getplatform(nullptr, &text), 0);
    EXPECT_FALSE(text);
    // Having nowhere to put the text is accepted as well and isn't an error.
    EXPECT_EQ(rk_oss_getplatform(&oss, nullptr), 0);
}

TEST(PlatformSpec, VerifyLogsTheCallersCodeWithTheSpec) {
    struct Case {
        const char* spec;
        int result;
        const char* argument;
    } cases[] = {
        {"sparc.kel4u.Tembrel_10", 0, nullptr},
        {"sparc.kel4u", 1, "sparc.kel4u"},
        {"", 1, ""},
    };
    // The message code is passed in by the caller, so each command can report a bad spec in its
    // own words. For the empty spec, where the record holds no text, the argument is logged as an
    // empty string and not as unset.
    for (const Case& c : cases) {
        rk_oss oss;
        rk_parse_platform_spec(&oss, c.spec);
        rk_log log;
        EXPECT_EQ(rk_verify_oss_data(&oss, 11463, &log), c.result);
        if (!c.argument) {
            EXPECT_EQ(rk_log_count(&log), 0);
            continue;
        }
        ASSERT_EQ(rk_log_count(&log), 1);
        EXPECT_EQ(log.entries[0].msgcode, 11463);
        EXPECT_EQ(log.entries[0].caller, "rk_verify_oss_data");
        EXPECT_EQ(log.entries[0].argv, (std::vector<opt>{c.argument}));
    }
}

TEST(CommaList, SplitsAtEveryComma) {
    using list = std::vector<std::string>;
    // A comma ends an item, and text after the last comma counts only if there is some. So "a,b,"
    // has two items, "," has one empty item, and "a,," has "a" and an empty one. Blanks are kept
    // as part of the items.
    struct Case {
        const char* text;
        std::optional<list> items;
    } cases[] = {
        {"a,b", list{"a", "b"}},
        {"a,b,", list{"a", "b"}},
        {"a,,b", list{"a", "", "b"}},
        {",", list{""}},
        {"de", list{"de"}},
        {" de , fr", list{" de ", " fr"}},
        {"a,,", list{"a", ""}},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // The old item shows that the list is replaced and not added to, and that empty or null
        // text unsets it.
        rk_oss_list out = list{"old"};
        EXPECT_EQ(rk_parse_cli_list(&out, c.text), 0);
        EXPECT_EQ(out, c.items);
    }
}

TEST(CommaList, JoinsItemsAndRoundTrips) {
    opt text;
    EXPECT_EQ(rk_ossarray_to_list(std::vector<std::string>{"de", "fr"}, &text), 0);
    EXPECT_EQ(text, "de,fr");
    // An empty list gives empty text while an unset list gives none, so the difference survives
    // the conversion.
    EXPECT_EQ(rk_ossarray_to_list(std::vector<std::string>{}, &text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(rk_ossarray_to_list(std::nullopt, &text), 0);
    EXPECT_FALSE(text);
    // Each of these texts comes back unchanged. One with a comma at its end would not, because
    // "a,b," and "a,b" give the same items.
    for (const char* t : {"a,,b", "KELWCXall", "de,fr,it"}) {
        rk_oss_list items;
        rk_parse_cli_list(&items, t);
        rk_ossarray_to_list(items, &text);
        EXPECT_EQ(text, t);
    }
}

TEST(CommaList, RecordListsGoToTheirFields) {
    rk_oss oss;
    rk_parse_cluster_list(&oss, "KELWCXall");
    rk_parse_locale_list(&oss, "de,fr");
    rk_parse_supported_platforms_list(&oss, "kel4u,kel4v");
    EXPECT_EQ(oss.clusters->size(), 1u);
    EXPECT_EQ(oss.locales->at(1), "fr");
    EXPECT_EQ(oss.platforms->at(0), "kel4u");
    oss_list_free(&oss.locales);
    // Freeing leaves the list unset, not empty, the same state as in a new record.
    EXPECT_FALSE(oss.locales);
}

TEST(RemotePath, SplitsAtTheFirstColon) {
    struct Case {
        const char* text;
        opt host, path;
    } cases[] = {
        {"server1:/cdrom/cdrom0/s0", "server1", "/cdrom/cdrom0/s0"},
        {"/cdrom/cdrom0/s0", {}, "/cdrom/cdrom0/s0"},
        {":/cdrom", "", "/cdrom"},
        {"h:/a:b", "h", "/a:b"},
    };
    for (const Case& c : cases) {
        // The old host must disappear when the text has no colon, or a local path would be taken
        // for one on that server.
        opt host = "old", path;
        EXPECT_EQ(rk_parse_remote_path(c.text, &host, &path), 0);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(path, c.path);
        rk_oss oss;
        rk_parse_media_path(&oss, c.text);
        opt back;
        rk_oss_getmediapath(&oss, &back);
        EXPECT_EQ(back, c.text);
    }
    opt host = "kept", path = "kept";
    // Empty text leaves both outputs as they are, unlike a path without a host, which clears the
    // host.
    rk_parse_remote_path("", &host, &path);
    EXPECT_EQ(host, "kept");
    EXPECT_EQ(path, "kept");
}

TEST(RemotePath, MakesHostAndPathText) {
    opt out;
    rk_make_remote_path("server1", "/cdrom", &out);
    EXPECT_EQ(out, "server1:/cdrom");
    rk_make_remote_path(nullptr, "/cdrom", &out);
    EXPECT_EQ(out, "/cdrom");
    // Without a path there is no text at all, not "server1:", and the result of the call before is
    // cleared.
    rk_make_remote_path("server1", nullptr, &out);
    EXPECT_FALSE(out);
    rk_oss oss;
    oss.media_host = "h";
    // A null path also drops the host set earlier, so no host remains without a path.
    rk_parse_media_path(&oss, nullptr);
    EXPECT_FALSE(oss.media_host || oss.media_path);
}

TEST(Roots, DefaultsAndCloneArea) {
    EXPECT_STREQ(rk_get_default_client_root(), "/export/root");
    EXPECT_STREQ(rk_get_default_clone_root(), "/export/root");
    EXPECT_STREQ(rk_get_default_swap_root(), "/export/swap");
    EXPECT_STREQ(rk_get_default_dump_root(), "/export/dump");
    // The clone area lies in the directory clone below the default clone root, with name and
    // version joined by an underscore.
    EXPECT_EQ(rk_clonepath("Tembrel", "10", "kel4u"), "/export/root/clone/Tembrel_10/kel4u");
}

TEST(Record, InitAndFreeReset) {
    rk_oss records[2];
    rk_parse_platform_spec(&records[0], "sparc.kel4u.Tembrel_10");
    rk_parse_locale_list(&records[1], "de");
    records[1].local_mount = "/tmp/m";
    // The count governs how many records are reset, so a count of 0 leaves the first one filled
    // in.
    rk_oss_free(records, 0);
    EXPECT_TRUE(records[0].isa);
    rk_oss_free(records, 2);
    EXPECT_FALSE(records[0].isa || records[0].spec || records[1].locales || records[1].local_mount);
    // A null pointer is accepted even with a count above 0.
    rk_oss_free(nullptr, 3);
    EXPECT_EQ(rk_oss_init(nullptr), nullptr);
}

}  // namespace
}  // namespace rkoss
