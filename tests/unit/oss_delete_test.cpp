// The parts of OS service delete that decide without touching a server: refused requests and
// names, the installed-software records, the service and client lists, the patch list.
#include <gtest/gtest.h>
#include <rkoss/clone_area_removal.h>
#include <rkoss/oss_delete.h>
#include <rkoss/service_removal.h>

#include <string>
#include <vector>

namespace rkoss {
namespace {

using args = std::vector<std::optional<std::string>>;

// The log keeps its newest entry first. Walking it backwards gives the codes in the order in which
// they were reported.
std::vector<int> codes(const rk_log& log) {
    std::vector<int> out;
    for (auto it = log.entries.rbegin(); it != log.entries.rend(); ++it) out.push_back(it->msgcode);
    return out;
}

TEST(OssDeleteChecks, RequestsThatNameNoWholeServiceAreRefusedBeforeAnythingIsAsked) {
    struct Case {
        const char* spec;
        int code;
        args argv;
    };
    // The first row lacks the third part. The second is complete but names one platform where
    // "all" is wanted. The others have the right shape, but one part holds a character that a name
    // may not have, and the log then gets the bad value and the name of its field.
    for (const Case& c : {
             Case{"sparc.all", 11461, {"sparc.all"}},
             Case{"sparc.kel4u.Tembrel_10", 11415, {"sparc.kel4u.Tembrel_10"}},
             Case{"sparc.all.Tembrel_10/..", 11202, {"10/..", "version"}},
             Case{"sp;rc.all.Tembrel_10", 11202, {"sp;rc", "isa"}},
             Case{"sparc.all.Tem brel_10", 11202, {"Tem brel", "os_name"}},
         }) {
        SCOPED_TRACE(c.spec);
        rk_mgmt_context ctx;
        rk_mgmt_context_init(&ctx);
        rk_oss record;
        rk_parse_platform_spec(&record, c.spec);
        EXPECT_EQ(verify_oss_del_data(&record, &ctx), 1);
        // Exactly one code is expected, so the check stops at its first refusal.
        ASSERT_EQ(codes(ctx.log), std::vector<int>{c.code});
        EXPECT_EQ(ctx.log.entries.front().argv, c.argv);
        rk_mgmt_context_free(&ctx);
    }
}

TEST(OssDeleteChecks, ServiceNamesAreSingleShellSafePathComponents) {
    // The list covers the empty name, a path separator, the two dot names, and characters that a
    // shell would split, expand or treat as a quote.
    for (const char* bad : {"", "a/b", "..", ".", "a b", "$x", "a*", "x'y"}) {
        SCOPED_TRACE(bad);
        rk_log log;
        EXPECT_EQ(rk_service_names_ok("Tembrel", "10", bad, "test", &log), 1);
        ASSERT_EQ(codes(log), std::vector<int>{11202});
        EXPECT_EQ(log.entries.front().argv, (args{bad, "isa"}));
    }
    rk_log log;
    // Dots within a name are fine: "4.1.4" passes, although "." and ".." alone do not.
    EXPECT_EQ(rk_service_names_ok("Tembrel", "4.1.4", "sparcv9", "test", &log), 0);
    EXPECT_EQ(rk_log_count(&log), 0);
}

TEST(OssDeleteChecks, CloneRemovalWithoutAnIsaOrNamesIsRefused) {
    rk_log log;
    rk_oss record;
    rk_parse_platform_spec(&record, "sparc.all.Tembrel_10");
    // The parser has filled in the isa from the spec, so it is removed afterwards to get a record
    // that lacks this part only.
    record.isa.reset();
    EXPECT_EQ(rkossclndel(&record, &log), 1);
    ASSERT_EQ(codes(log), std::vector<int>{11362});
    // The logged path ends at the service directory. Without the isa nothing narrows it further,
    // and removing at that level would take the clone areas of other platforms along.
    EXPECT_EQ(log.entries.front().argv, (args{"/export/root/clone/Tembrel_10"}));
    EXPECT_EQ(log.entries.front().caller, "rkossclntdel");
}

TEST(OssDeleteChecks, TemplatesOutsideTheTemplateDirectoryAndOddPatternsRunNothing) {
    // Apart from plain outsiders, the list has the template directory itself with and without a
    // slash, a path that climbs from it to /etc, a relative path, and one with a blank.
    for (const char* path :
         {"/etc/KELWcsr", "/export/root/templates/", "/export/root/templates",
          "/export/root/templates/../../../etc", "relative/path", "/export/root/templates/a b"}) {
        SCOPED_TRACE(path);
        rk_log log;
        remove_pkg_from_template(path, &log);
        // The function returns nothing, so the single log entry is the only sign of the refusal.
        EXPECT_EQ(codes(log), std::vector<int>{11202});
    }
    // A single quote would end a quoted shell word, and a newline would make two lines of one
    // pattern.
    for (const char* pattern : {"a'b", "a\nb"}) {
        rk_log log;
        EXPECT_EQ(softinfo_file_edit("Tembrel_10", pattern, &log), 1);
        EXPECT_EQ(codes(log), std::vector<int>{11202});
    }
}

// Records of an installed-software description, linked in order.
struct Records {
    // The links point at elements of this very vector. It must not grow after construction, and a
    // copy of the object would still link into the original's records.
    std::vector<sw_module> modules;
    explicit Records(std::vector<sw_module> m) : modules(std::move(m)) {
        // Writing i + 1 < size() keeps an empty vector from wrapping around, as size() - 1 would.
        // The last record keeps the null link it came with, which ends the list.
        for (std::size_t i = 0; i + 1 < modules.size(); ++i) modules[i].next = &modules[i + 1];
    }
};

sw_module record(int type, int desc, const char* name = nullptr) {
    // Value initialisation sets all other fields to zero or null, so a record has no link, arch or
    // patches until a test adds them.
    sw_module m{};
    m.type = type;
    m.desc_type = desc;
    // The structure takes char* as C code does. The names here are literals, so nothing may write
    // through this pointer.
    m.name = const_cast<char*>(name);
    return m;
}

TEST(OssDeletePackages, AnUnexpectedRecordEndsTheSearchWithItsNumber) {
    struct Case {
        std::vector<sw_module> records;
        int code;
        const char* number;
    };
    // The search expects a medium description first and product descriptions after it. A package
    // in either place gives 11417 with its record type, 0. A product in the place of the medium
    // gives 11419 with its description type, 7, and a second medium gives 11421 with 6.
    const std::vector<Case> cases = {
        {{record(SW_REC_PACKAGE, SW_DESC_MEDIA)}, 11417, "0"},
        {{record(SW_REC_DESCRIPTION, SW_DESC_PRODUCT)}, 11419, "7"},
        {{record(SW_REC_DESCRIPTION, SW_DESC_MEDIA), record(SW_REC_PACKAGE, SW_DESC_PRODUCT)},
         11417,
         "0"},
        {{record(SW_REC_DESCRIPTION, SW_DESC_MEDIA), record(SW_REC_DESCRIPTION, SW_DESC_MEDIA)},
         11421,
         "6"},
    };
    for (const Case& c : cases) {
        // Links are set on a fresh copy for each case, because the records in the table are not
        // linked.
        Records r(c.records);
        rk_log log;
        EXPECT_EQ(find_pkgs_to_remove_in_media(r.modules.data(), "Tembrel", "10", "sparc", &log),
                  -1);
        ASSERT_EQ(codes(log), std::vector<int>{c.code});
        EXPECT_EQ(log.entries.front().argv, (args{c.number}));
    }
    // Products of other names are passed over.
    Records other({record(SW_REC_DESCRIPTION, SW_DESC_MEDIA),
                   record(SW_REC_DESCRIPTION, SW_DESC_PRODUCT, "Tembrel_9")});
    rk_log log;
    EXPECT_EQ(find_pkgs_to_remove_in_media(other.modules.data(), "Tembrel", "10", "sparc", &log),
              0);
    EXPECT_EQ(rk_log_count(&log), 0);
}

TEST(OssDeletePackages, PackagesOfAnotherIsaBeginningTheSameAreLeftAlone) {
    // "sparcv9.all" begins with "sparc", the isa being removed. The isa is the whole part before
    // the dot, so a comparison of the first five characters would wrongly take this package.
    sw_string_list arch{nullptr, const_cast<char*>("sparcv9.all")};
    sw_string_list patch{nullptr, const_cast<char*>("100001-01")};
    for (int kind : {SW_PKG_SHARED, SW_PKG_SPOOLED}) {
        sw_module pkg = record(SW_REC_PACKAGE, 0, "KELWcsu");
        pkg.pkg_kind = kind;
        pkg.arch = &arch;
        pkg.patches = &patch;
        pkg.template_path = const_cast<char*>("/export/root/templates/Tembrel_10/x");
        rk_log log;
        find_pkgs_to_remove(&pkg, "/", "Tembrel_10", "sparc", &log);
        // An empty log shows that no removal was even tried for the package, whose template path
        // and patch are both filled in.
        EXPECT_EQ(rk_log_count(&log), 0);
        // A package that stays keeps its patch.
        ASSERT_EQ(rk_patch_list().size(), 1u);
        EXPECT_EQ(rk_patch_list()[0].directory, "/export/Tembrel_10/var/sadm/patch/100001-01");
        EXPECT_EQ(rk_patch_list()[0].state, RK_PATCH_KEEP);
        // The patch list outlives the call that filled it, so it is emptied before the next kind
        // of package and before other tests.
        free_patch_list();
    }
}

TEST(OssDeletePackages, APatchIsRemovedOnlyWhenNoPackageThatStaysNamesIt) {
    // Keeping wins in either order. 100001-01 is only ever added and stays marked for removal,
    // 100002-01 is kept first and a later add doesn't change that, and 100003-01 is added first
    // and then kept.
    add_to_rm_patches_list("Tembrel_10", "100001-01");
    add_to_rm_patches_list("Tembrel_10", "100001-01");
    remove_from_rm_patches_list("Tembrel_10", "100002-01");
    add_to_rm_patches_list("Tembrel_10", "100002-01");
    add_to_rm_patches_list("Tembrel_10", "100003-01");
    remove_from_rm_patches_list("Tembrel_10", "100003-01");
    // Identifiers that would lead out of the patch directory never reach the list.
    add_to_rm_patches_list("Tembrel_10", "../../etc");
    add_to_rm_patches_list("Tembrel_10", "");
    const std::vector<rk_patch_ent>& list = rk_patch_list();
    // Seven calls leave three entries, in the order in which their patches were first named:
    // repeated ones share an entry, and the two unusable identifiers leave none.
    ASSERT_EQ(list.size(), 3u);
    const std::string base = "/export/Tembrel_10/var/sadm/patch/";
    EXPECT_EQ(list[0].directory, base + "100001-01");
    EXPECT_EQ(list[0].state, RK_PATCH_REMOVE);
    EXPECT_EQ(list[1].directory, base + "100002-01");
    EXPECT_EQ(list[1].state, RK_PATCH_KEEP);
    EXPECT_EQ(list[2].state, RK_PATCH_KEEP);
    free_patch_list();
    EXPECT_TRUE(rk_patch_list().empty());
}

TEST(OssDeleteLists, ClientInfoServiceCountsAndTheListOfInstalledServices) {
    sw_string_list arch{nullptr, const_cast<char*>("sparc.kel4u")};
    sw_module product = record(SW_REC_DESCRIPTION, SW_DESC_PRODUCT, "Tembrel");
    product.version = const_cast<char*>("10");
    product.arch = &arch;
    std::optional<std::string> n, v, i;
    ASSERT_EQ(get_client_info(&product, &n, &v, &i), 0);
    EXPECT_EQ(n, "Tembrel");
    EXPECT_EQ(v, "10");
    EXPECT_EQ(i, "sparc");
    // The isa comes from the part of the first arch before its dot, so a product without arch
    // can't be described and the call returns 1.
    product.arch = nullptr;
    EXPECT_EQ(get_client_info(&product, &n, &v, &i), 1);

    char t[] = "Tembrel", ten[] = "10", nine[] = "9", sparc[] = "sparc", x86[] = "i386",
         u[] = "kel4u", w[] = "kel4v", pc[] = "i86pc";
    // The services are built from the last to the first, since each one needs the address of its
    // successor. The resulting order is s1, s2, s3, s4.
    sw_service s4{nullptr, t, nine, sparc, u, 0};
    sw_service s3{&s4, t, ten, x86, pc, 0};
    sw_service s2{&s3, t, ten, sparc, w, 0};
    sw_service s1{&s2, t, ten, sparc, u, 0};
    sw_service_list installed{4, &s1, nullptr, nullptr};
    // Both counts start at -1 to show that they are written, also when the answer is 0.
    int product_count = -1, isa_count = -1;
    // s1, s2 and s3 are Tembrel 10, which gives 3 for the product. Of these s1 and s2 are sparc,
    // which gives 2 for the isa.
    get_service_to_remove_info(&installed, "Tembrel", "10", "sparc", &product_count, &isa_count);
    EXPECT_EQ(product_count, 3);
    EXPECT_EQ(isa_count, 2);
    // "1" is the beginning of "10" but another version, so nothing may be counted.
    get_service_to_remove_info(&installed, "Tembrel", "1", "sparc", &product_count, &isa_count);
    EXPECT_EQ(product_count, 0);
    EXPECT_EQ(isa_count, 0);

    rk_svcs_list services;
    for (const sw_service* s = &s1; s; s = s->next)
        add_to_svc_list(s->os_name, s->version, s->isa, &services);
    // Platforms are not part of an entry. s1 and s2 differ in nothing else and become one, so four
    // services give three entries in the order of their first appearance.
    EXPECT_EQ(services, (rk_svcs_list{{"Tembrel", "10", "sparc"},
                                      {"Tembrel", "10", "i386"},
                                      {"Tembrel", "9", "sparc"}}));
}

}  // namespace
}  // namespace rkoss
