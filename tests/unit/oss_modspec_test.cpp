// The modification request that OS service add hands to the install library.
#include <gtest/gtest.h>
#include <rkoss/oss.h>
#include <rkoss/oss_add.h>

#include <string>
#include <vector>

namespace rkoss {
namespace {

// Lists, host and mount point stay unset, and a test fills in only those it is about.
rk_oss service(const std::string& spec, const std::string& media) {
    rk_oss s;
    rk_oss_init(&s);
    rk_parse_platform_spec(&s, spec);
    s.media_path = media;
    return s;
}

// The text has the form that service() parses, so the expected values can be compared directly
// with the specs of the request. All four fields have to be set, since a std::string can't be made
// from a null pointer.
std::vector<std::string> specs(const sw_service* s) {
    std::vector<std::string> out;
    for (; s; s = s->next)
        out.push_back(std::string(s->isa) + "." + s->platform + "." + s->os_name + "_" +
                      s->version);
    return out;
}

// name/os_version/isa of every entry of a locale or metacluster chain.
template <typename Entry>
std::vector<std::string> chain(const Entry* e) {
    // The two kinds of chain have different entry types with the same field names, so one template
    // serves both.
    std::vector<std::string> out;
    for (; e; e = e->next)
        out.push_back(std::string(e->name) + "/" + e->os_name + "_" + e->version + "/" + e->isa);
    return out;
}

TEST(ModificationRequest, ServicesShareTheirMediumAndEveryChainKeepsRequestOrder) {
    // The two services on /cdrom/a are separated by one on /cdrom/b. They still have to share a
    // medium, so grouping can't rely on comparing neighbours only.
    std::vector<rk_oss> services;
    services.push_back(service("sparc.kel4u.Tembrel_10", "/cdrom/a"));
    services.back().locales = std::vector<std::string>{"de"};
    services.back().clusters = std::vector<std::string>{"KELWCXall"};
    services.push_back(service("i386.i86pc.Tembrel_9", "/cdrom/b"));
    services.back().clusters = std::vector<std::string>{"KELWCXreq"};
    services.push_back(service("sparc.kel4v.Tembrel_10", "/cdrom/a"));
    // "de" is asked for by the first service as well. Entries aren't merged, so it appears twice
    // in the chain, even with the same version and isa.
    services.back().locales = std::vector<std::string>{"fr", "de"};
    // A mounted medium is read at its mount point.
    services.push_back(service("sparc.kel4u.Tembrel_8", "/export/t8"));
    services.back().media_host = "mediahost";
    services.back().local_mount = "/tmp/os_service_mnt/mediahost_.export.t8_42";

    rk_modspec_release release;
    ASSERT_EQ(osservice_to_modspec(services.data(), static_cast<int>(services.size()), SW_MOD_ADD,
                                   SW_MEDIA_MODE_INSTALL, &release),
              0);
    EXPECT_EQ(release.request.kind, SW_MOD_ADD);
    // Media are expected in the order of their first use. Each link is checked before it is
    // followed, so a short chain fails the test instead of crashing it.
    const sw_media* a = release.request.media;
    ASSERT_NE(a, nullptr);
    const sw_media* b = a->next;
    ASSERT_NE(b, nullptr);
    const sw_media* t8 = b->next;
    ASSERT_NE(t8, nullptr);
    EXPECT_EQ(t8->next, nullptr);
    EXPECT_STREQ(a->path, "/cdrom/a");
    EXPECT_STREQ(b->path, "/cdrom/b");
    // The path is the local mount point and not /export/t8, which exists under that name only on
    // the media host.
    EXPECT_STREQ(t8->path, "/tmp/os_service_mnt/mediahost_.export.t8_42");
    for (const sw_media* m : {a, b, t8}) {
        EXPECT_EQ(m->mode, SW_MEDIA_MODE_INSTALL);
        EXPECT_EQ(m->reserved, 0);
    }
    // The third service joins the first one here, behind it, as in the request.
    EXPECT_EQ(specs(a->services),
              (std::vector<std::string>{"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10"}));
    EXPECT_EQ(specs(b->services), std::vector<std::string>{"i386.i86pc.Tembrel_9"});
    EXPECT_EQ(specs(t8->services), std::vector<std::string>{"sparc.kel4u.Tembrel_8"});

    // One chain each, hung from the medium of the first service that has such entries, every
    // entry with the names of its own service.
    EXPECT_EQ(chain(a->locales),
              (std::vector<std::string>{"de/Tembrel_10/sparc", "fr/Tembrel_10/sparc",
                                        "de/Tembrel_10/sparc"}));
    // KELWCXreq belongs to the service on /cdrom/b but hangs from the medium a, because the first
    // service with metaclusters is there. Its entry still says Tembrel_9 and i386, so whoever
    // reads the chain must go by these names and not by the medium.
    EXPECT_EQ(chain(a->metaclusters),
              (std::vector<std::string>{"KELWCXall/Tembrel_10/sparc", "KELWCXreq/Tembrel_9/i386"}));
    EXPECT_EQ(b->locales, nullptr);
    EXPECT_EQ(b->metaclusters, nullptr);
    EXPECT_EQ(t8->locales, nullptr);

    rk_oss_free(services.data(), static_cast<int>(services.size()));
}

}  // namespace
}  // namespace rkoss
