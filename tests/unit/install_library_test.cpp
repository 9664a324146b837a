/*
 * Checks the loader for the install library family, the wrappers that call into it, and the
 * helpers that turn error records into message codes and match locales and metaclusters. The
 * Loader tests open fixture libraries from a complete and an incomplete directory and steer their
 * results through the VORN_FIXTURE variable. Since the loaded family and its function tables are
 * shared by the whole process, the fixture unloads them after each test. The callback test starts
 * a child process and reads its output through a pipe, while the remaining tests build linked
 * records on the stack and do not load the family.
 */
#include <rkoss/install_library.h>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace rkoss {
namespace {

// Both paths end in a slash because file names are appended to them directly.
const std::string kFull = std::string(RKOSS_FIXTURE_DIR) + "/full/";
const std::string kMissing = std::string(RKOSS_FIXTURE_DIR) + "/missing/";

using opt = std::optional<std::string>;

// RTLD_NOLOAD yields a handle only when the library is already in the process. A successful call
// still adds a reference, so it is dropped again; otherwise the check itself would keep the
// library open.
bool is_open(const std::string& file) {
    void* h = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

bool all_null(std::span<rk_lib_function> table) {
    for (const auto& f : table)
        if (f.address) return false;
    return true;
}

class Loader : public ::testing::Test {
protected:
    void TearDown() override {
        // Several tests end with the family loaded. Freeing it when it is not loaded is also fine
        // and returns 0.
        rk_vorn_free(&log);
        // Keeps a fixture mode from leaking into the next test.
        unsetenv("VORN_FIXTURE");
    }
    rk_log log;
};

TEST_F(Loader, FailingThirdLibraryClosesTheFirstTwoAndClearsTheirTable) {
    rk_lib_function table[] = {{"get_rootdir"}, {"StringListCount"}};
    // The first two files exist and the third does not, so the failure comes when there is already
    // something to undo.
    rk_lib_entry list[] = {
        {kFull + "libvorncommon.so", nullptr, table},
        {kFull + "libsrvadm.so.1", nullptr, {}},
        {kFull + "libnot-there.so", nullptr, {}},
    };
    EXPECT_EQ(rk_load_libraries(list, &log), 1);
    ASSERT_EQ(rk_log_count(&log), 1);
    EXPECT_EQ(log.entries[0].msgcode, 11427);
    // The first argument is the file that failed to open, the second the reason, which names the
    // file too.
    EXPECT_EQ(log.entries[0].argv.at(0), kFull + "libnot-there.so");
    EXPECT_NE(log.entries[0].argv.at(1)->find("libnot-there.so"), std::string::npos);
    EXPECT_TRUE(all_null(table));
    for (const auto& e : list) EXPECT_EQ(e.handle, nullptr);
    // Null handles alone would not show that the libraries were closed, so the dynamic linker is
    // asked as well.
    EXPECT_FALSE(is_open(kFull + "libvorncommon.so"));
    EXPECT_FALSE(is_open(kFull + "libsrvadm.so.1"));
}

TEST_F(Loader, MissingFunctionFailsWithEmptyNameAndClearsTheTable) {
    rk_lib_function table[] = {{"execute_service_modification"}, {"free_error_info"}};
    rk_lib_entry entry{kMissing + "libvornsvc.so", nullptr, table};
    EXPECT_EQ(rk_load_library(&entry, &log), 1);
    ASSERT_EQ(rk_log_count(&log), 1);
    EXPECT_EQ(log.entries[0].msgcode, 11427);
    // An empty first argument marks a missing function; a file that fails to open puts its path
    // there.
    EXPECT_EQ(log.entries[0].argv.at(0), "");
    EXPECT_NE(log.entries[0].argv.at(1)->find("free_error_info"), std::string::npos);
    // No address may stay behind, even though the library itself is still open.
    EXPECT_TRUE(all_null(table));
    EXPECT_NE(entry.handle, nullptr);  // stays open until the list is unloaded
    EXPECT_EQ(rk_unload_library(&entry, &log), 0);
    EXPECT_EQ(entry.handle, nullptr);
}

TEST_F(Loader, EmptyListAndUnopenedEntries) {
    EXPECT_EQ(rk_load_libraries({}, &log), 0);
    // A null handle counts as already unloaded: the result is 0 and nothing is logged.
    rk_lib_entry never_opened{"libx.so", nullptr, {}};
    EXPECT_EQ(rk_unload_library(&never_opened, &log), 0);
    EXPECT_EQ(rk_log_count(&log), 0);
}

TEST_F(Loader, WholeFamilyLoadsOnceAndUnloads) {
    // The text after << is evaluated only on failure, and the check for an empty log avoids
    // indexing an entry that does not exist.
    ASSERT_EQ(rk_vorn_init(&log), 0) << (log.entries.empty() ? "" : *log.entries[0].argv[1]);
    EXPECT_EQ(rk_vorn_loaded(), 1);
    for (auto table : {vorncommonfuncs(), vornsoftfuncs(), vornsvcfuncs()})
        for (const auto& f : table) EXPECT_NE(f.address, nullptr) << f.name;
    EXPECT_EQ(vornsvcfuncs().size(), 10u);
    EXPECT_EQ(vornsoftfuncs().size(), 7u);
    EXPECT_EQ(vorncommonfuncs().size(), 2u);
    // Loading again while loaded succeeds but is not counted: the single free that follows unloads
    // everything, and a further free is harmless.
    EXPECT_EQ(rk_vorn_init(&log), 0);
    EXPECT_EQ(rk_vorn_free(&log), 0);
    EXPECT_EQ(rk_vorn_loaded(), 0);
    EXPECT_TRUE(all_null(vornsvcfuncs()));
    EXPECT_EQ(rk_vorn_free(&log), 0);
    EXPECT_EQ(rk_log_count(&log), 0);
}

TEST_F(Loader, WrappersCallTheFamilyAndFailSafelyWithoutIt) {
    // With the family unloaded, the wrappers answer null or -1 instead of calling through a null
    // address.
    EXPECT_EQ(rk_list_installed_services(nullptr), nullptr);
    EXPECT_EQ(rk_execute_service_modification(nullptr, nullptr), -1);
    EXPECT_EQ(rk_get_rootdir(), nullptr);
    ASSERT_EQ(rk_vorn_init(&log), 0);
    // Declared from the tail to the head so that each node can point to the next; a, b and c give
    // a count of 3.
    sw_string_list c{nullptr, nullptr}, b{&c, nullptr}, a{&b, nullptr};
    EXPECT_EQ(rk_StringListCount(&a), 3);
    EXPECT_STREQ(rk_get_rootdir(), "");
    sw_service_list* list = rk_list_installed_services(nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->services->os_name, "Tembrel");
}

TEST_F(Loader, GuardedListingsTurnBadResultsIntoCodes) {
    ASSERT_EQ(rk_vorn_init(&log), 0);
    // One row per fixture mode. The listing of installed services reports 11491 for both "null"
    // and "incomplete", while the available one tells them apart as 11485 and 11489.
    struct Case {
        const char* mode;
        int result;
        int installed_code;
        int available_code;
    } cases[] = {
        {"", 0, 0, 0},
        {"null", 1, 11491, 11485},
        {"empty", 1, 11493, 11487},
        {"incomplete", 1, 11491, 11489},
        {"error", 1, 11288, 11288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        setenv("VORN_FIXTURE", c.mode, 1);
        // Separate logs, so that each listing can be held to exactly one message of its own.
        rk_log installed, available;
        sw_service_list* out = nullptr;
        EXPECT_EQ(rk_get_installed_services(&out, &installed), c.result);
        EXPECT_EQ(out != nullptr, c.result == 0);
        // Cleared so that the pointer from the first listing cannot satisfy the check on the
        // second.
        out = nullptr;
        EXPECT_EQ(rk_get_avail_services(&out, "/cdrom/cdrom0/s0", &available), c.result);
        EXPECT_EQ(out != nullptr, c.result == 0);
        if (c.result == 0) {
            EXPECT_EQ(rk_log_count(&installed) + rk_log_count(&available), 0);
            // The checks below index the first entry, which exists only after a failure.
            continue;
        }
        ASSERT_EQ(rk_log_count(&installed), 1);
        ASSERT_EQ(rk_log_count(&available), 1);
        EXPECT_EQ(installed.entries[0].msgcode, c.installed_code);
        EXPECT_EQ(available.entries[0].msgcode, c.available_code);
        if (c.available_code == 11288) {
            // The texts of the error record arrive in swapped order, as with kind 2 in
            // KindsBecomeCodes, where a and b become b, a.
            EXPECT_EQ(available.entries[0].argv, (std::vector<opt>{"second", "first"}));
            EXPECT_EQ(available.entries[0].caller, "rk_get_avail_services");
            EXPECT_EQ(installed.entries[0].caller, "rk_get_installed_services");
        } else {
            EXPECT_EQ(installed.entries[0].argc, 0);
            // The other codes of the available listing carry the media path as their argument;
            // those of the installed listing carry none.
            EXPECT_EQ(available.entries[0].argv, (std::vector<opt>{"/cdrom/cdrom0/s0"}));
        }
    }
}

// A process that opens librkoss with local scope, like a Java virtual machine,
// must still offer the callbacks to the family it loads; the family giving up
// (cleanup_and_exit) is counted and never ends that process.
TEST(Callbacks, ReachableFromTheFamilyWhenLoadedWithLocalScope) {
    for (const char* mode : {"", "exit"}) {
        SCOPED_TRACE(mode);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output goes into the write end of the pipe, and it has no use for
        // the read end.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string loader = std::string(RKOSS_FIXTURE_DIR) + "/jvm_like_loader";
        // The child gets a hand-made environment: the directory where the dynamic linker finds the
        // family, and the fixture mode. From the parent it inherits only ASAN_OPTIONS.
        std::vector<std::string> env_text = {"LD_LIBRARY_PATH=" + kFull,
                                             std::string("VORN_FIXTURE=") + mode};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("ASAN_OPTIONS=", 0) == 0) env_text.emplace_back(*e);
        // Pointers are taken only once env_text is complete, because growing that vector could
        // move its strings. The list must end with a null pointer.
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string lib = RKOSS_SHARED_LIBRARY;
        char* argv[] = {const_cast<char*>(loader.c_str()), lib.data(), nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, loader.c_str(), &actions, nullptr, argv, env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // As long as the parent holds a write end open, read never reports end of file and the
        // loop below would hang.
        close(out[1]);
        // All output is read before waiting, so the child cannot block on a full pipe while the
        // parent waits for it.
        std::string output;
        char buf[256];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child killed by a signal fails here, before its output is compared.
        ASSERT_TRUE(WIFEXITED(status));
        // In "exit" mode the family gives up once, yet the child still prints its report and ends
        // with status 0.
        EXPECT_EQ(output, std::string("start_pkgadd=1 end_pkgadd=1\ngave_up=") +
                              (std::string(mode) == "exit" ? "1" : "0") + "\n");
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// Takes next last so that it can default to null, although the struct stores it first. The casts
// only satisfy the C field types; the literals must not be written to.
sw_space_entry space(const char* mount, const char* dir, long long first, long long second,
                     int flag, sw_space_entry* next = nullptr) {
    return {next, const_cast<char*>(mount), const_cast<char*>(dir), first, second, flag};
}

TEST(ErrorRecords, KindsBecomeCodes) {
    // The array same holds the same text as t2 at another address, so the equal case can match
    // only by content.
    char t0[] = "a", t1[] = "b", t2[] = "c", t3[] = "d", same[] = "c";
    sw_error_texts texts{{t0, t1, t2, t3}};
    sw_error_texts equal{{t0, t1, t2, same}};
    // Kind 9 has two outcomes: if the third and fourth texts are equal it gives 11272 with the
    // first text alone, otherwise 11274 with a, c, d, b. An unknown kind such as 42 gives 11298
    // with "-1".
    struct Case {
        int kind;
        sw_error_texts* texts;
        int code;
        std::vector<opt> args;
    } cases[] = {
        {2, &texts, 11288, {"b", "a"}},
        {3, nullptr, 11268, {}},
        {4, nullptr, 11284, {}},
        {5, nullptr, 11270, {}},
        {6, nullptr, 11280, {}},
        {7, nullptr, 11278, {}},
        {8, nullptr, 11282, {}},
        {9, &equal, 11272, {"a"}},
        {9, &texts, 11274, {"a", "c", "d", "b"}},
        {42, nullptr, 11298, {"-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        sw_error_info error{c.kind, {}};
        error.details.texts = c.texts;
        rk_log log;
        rk_swmgmt_errors("rkossadd_internal", &error, &log);
        ASSERT_EQ(rk_log_count(&log), 1);
        EXPECT_EQ(log.entries[0].msgcode, c.code);
        EXPECT_EQ(log.entries[0].caller, "rkossadd_internal");
        EXPECT_EQ(log.entries[0].argv, c.args);
    }
    rk_log log;
    // A null record shares code 11298 with an unknown kind, but its argument is "-2".
    rk_swmgmt_errors("x", nullptr, &log);
    EXPECT_EQ(log.entries.at(0).msgcode, 11298);
    EXPECT_EQ(log.entries.at(0).argv, (std::vector<opt>{"-2"}));
}

TEST(ErrorRecords, SpaceEntries) {
    // The chain runs from unusable through short_one to fits. The last has 5000 against a need of
    // 100 and produces no message.
    sw_space_entry fits = space("/export", "/export/exec", 5000, 100, 0);
    sw_space_entry short_one = space("/export", "/export/Tembrel_10", 1000, 3048, 0, &fits);
    sw_space_entry unusable = space("/usr", "/usr/kvm", 0, 0, 1, &short_one);
    sw_error_info error{1, {}};
    error.details.space = &unusable;
    rk_log log;
    rk_swmgmt_errors("c", &error, &log);
    ASSERT_EQ(rk_log_count(&log), 2);
    // The head of the chain ends up at index 1 and the entry after it at index 0.
    EXPECT_EQ(log.entries[1].msgcode, 11338);
    EXPECT_EQ(log.entries[1].argv, (std::vector<opt>{"/usr/kvm", "/usr"}));
    EXPECT_EQ(log.entries[0].msgcode, 11340);
    // The shortfall is 3048 - 1000 = 2048, given once as it is and once divided by 1024, which is
    // 2.00.
    EXPECT_EQ(log.entries[0].argv, (std::vector<opt>{"/export/Tembrel_10", "/export", "/export",
                                                     "2048", "2.00"}));
}

TEST(ErrorRecords, AtMostTwelveSpaceMessages) {
    std::array<sw_space_entry, 20> entries{};
    // Links 20 entries, each of which would earn a message; the last one points to null. The array
    // never moves, so the pointers stay valid.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = space("/export", "/export/x", 0, 0, 1,
                           i + 1 < entries.size() ? &entries[i + 1] : nullptr);
    sw_error_info error{1, {}};
    error.details.space = &entries[0];
    rk_log log;
    rk_swmgmt_errors("c", &error, &log);
    EXPECT_EQ(rk_log_count(&log), 12);
}

// Works for entry types whose fields come in this order, with next first.
template <typename Entry>
Entry named(const char* name, const char* version, Entry* next = nullptr) {
    return {next, const_cast<char*>(name), 0, const_cast<char*>("Tembrel"),
            const_cast<char*>(version), const_cast<char*>("sparc")};
}

TEST(Matching, LocalesAgainstTheMediaChain) {
    sw_locale fr_other = named<sw_locale>("fr", "9");
    sw_locale de = named<sw_locale>("de", "10", &fr_other);
    // The chain offers de for version 10 and fr for version 9. With a chain, a failure names the
    // locale that was not found; without one, the name is reset, and the result is 0 for version
    // 2.6 but 1 for version 10.
    struct Case {
        const char* version;
        const char* wanted;  // null: no locales requested
        bool with_chain;
        int result;
        opt unmatched;
    } cases[] = {
        {"10", nullptr, true, 0, "untouched"},
        {"10", "de", true, 0, "untouched"},
        {"10", "de,fr", true, 1, "fr"},  // fr is only offered for another version
        {"2.6", "de", false, 0, std::nullopt},
        {"10", "de", false, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + (c.wanted ? c.wanted : "-"));
        rk_oss oss;
        rk_parse_platform_spec(&oss, std::string("sparc.kel4u.Tembrel_") + c.version);
        rk_parse_locale_list(&oss, c.wanted);
        // A marker that tells an output left alone from one that was reset.
        opt unmatched = "untouched";
        EXPECT_EQ(rk_match_locale(&oss, &unmatched, c.with_chain ? &de : nullptr), c.result);
        EXPECT_EQ(unmatched, c.unmatched);
    }
}

TEST(Matching, MetaclustersNeedAChainWhateverTheVersion) {
    sw_metacluster all = named<sw_metacluster>("KELWCXall", "2.6");
    rk_oss oss;
    rk_parse_platform_spec(&oss, "sparc.kel4u.Tembrel_2.6");
    rk_parse_cluster_list(&oss, "KELWCXall");
    opt unmatched;
    EXPECT_EQ(rk_match_metacluster(&oss, &unmatched, &all), 0);
    // Unlike the locales, version 2.6 does not excuse a missing chain here, and the output stays
    // empty because no particular cluster is to blame.
    EXPECT_EQ(rk_match_metacluster(&oss, &unmatched, nullptr), 1);
    EXPECT_FALSE(unmatched);
    // Parsing again replaces the earlier request. The first cluster is found, so only the second
    // is reported.
    rk_parse_cluster_list(&oss, "KELWCXall,KELWCreq");
    EXPECT_EQ(rk_match_metacluster(&oss, &unmatched, &all), 1);
    EXPECT_EQ(unmatched, "KELWCreq");
    // With no clusters requested there is nothing to match, so even a null chain succeeds.
    oss.clusters.reset();
    EXPECT_EQ(rk_match_metacluster(&oss, &unmatched, nullptr), 0);
}

}  // namespace
}  // namespace rkoss
