// The plan of a client add: the same list of steps the add runs, described for one client
// without running anything.
#include <gtest/gtest.h>
#include <rkoss/client_add.h>

#include <algorithm>
#include <string>
#include <vector>

namespace rkoss {
namespace {

// Checks that the plan of a client add names the right steps in the right order, with the right
// paths, sizes and conditions. The fixture fills in one client before each test; a test changes
// the fields it is about, asks rk_dcadd_plan for the steps, and then compares the whole list of
// names or picks single steps by name. In the plan of a whole add, steps that do not apply stay
// listed with applies switched off, so the tests look at that flag and not at whether the step is
// present.
std::vector<std::string> names(const std::vector<rk_add_step_info>& plan) {
    std::vector<std::string> out;
    for (const rk_add_step_info& s : plan) out.push_back(s.name);
    return out;
}

// The name has to be one of the plan's, because the iterator is dereferenced in any case. The
// result refers into plan, which must outlive it.
const rk_add_step_info& step(const std::vector<rk_add_step_info>& plan, const std::string& name) {
    auto it = std::find_if(plan.begin(), plan.end(),
                           [&](const rk_add_step_info& s) { return s.name == name; });
    EXPECT_NE(it, plan.end()) << name;
    return *it;
}

class AddPlan : public ::testing::Test {
  protected:
    void SetUp() override {
        // The record is initialised before any field is set and freed in TearDown, so each test
        // starts from the same client.
        rkossclntinit(&client);
        client.host_name = "client1";
        client.ip_address = "10.0.0.17";
        rk_parse_platform_spec(&client.oss, "sparc.kel4u.Tembrel_10");
        // This is the standard place, /export/root/ followed by the host name, so the plan needs
        // no root link for it.
        client.root = "/export/root/client1";
        client.swap = "/export/swap/client1";
        // Counted in megabytes: the plan shows it as (24 MB).
        client.swap_size = 24;
        client.boot_file = "inetboot.kel4u.Tembrel_10";
        client.create_root = 1;
    }
    void TearDown() override { rkossclntfree(&client); }
    rk_oss_client client;
};

TEST_F(AddPlan, ListsEveryStepInTheAddsOrderWithWhatItMakes) {
    const std::vector<rk_add_step_info> plan = rk_dcadd_plan(&client);
    EXPECT_EQ(names(plan), (std::vector<std::string>{"client and server",
                                                     "installed service",
                                                     "area paths",
                                                     "identification settings",
                                                     "boot program name",
                                                     "create-root information",
                                                     "mount points in /usr",
                                                     "root is new",
                                                     "root space",
                                                     "swap path and space",
                                                     "dump path and space",
                                                     "root directory",
                                                     "root contents",
                                                     "swap file",
                                                     "dump file",
                                                     "boot configuration entry",
                                                     "boot files and links",
                                                     "shared root count",
                                                     "root link",
                                                     "client configuration",
                                                     "shares",
                                                     "boot services"}));
    // The index is the step's place in the whole list, counted from 0.
    for (std::size_t i = 0; i < plan.size(); ++i) EXPECT_EQ(plan[i].index, static_cast<int>(i));
    EXPECT_EQ(step(plan, "root directory").makes, "/export/root/client1");
    EXPECT_EQ(step(plan, "root directory").action, rk_add_action::filesystem);
    // The library copies the root itself: no command of the platform runs for it.
    EXPECT_EQ(step(plan, "root contents").action, rk_add_action::filesystem);
    EXPECT_EQ(step(plan, "root contents").makes,
              "/export/root/client1 from /export/root/clone/Tembrel_10/kel4u");
    EXPECT_EQ(step(plan, "swap file").makes, "/export/swap/client1 (24 MB)");
    EXPECT_EQ(step(plan, "boot files and links").makes,
              "/tftpboot/0A000011 -> inetboot.kel4u.Tembrel_10 "
              "/tftpboot/0A000011.KEL4U -> inetboot.kel4u.Tembrel_10");
    // No dump file, a standard root, no shared root: those steps do not apply.
    EXPECT_FALSE(step(plan, "dump file").applies);
    EXPECT_FALSE(step(plan, "root link").applies);
    EXPECT_FALSE(step(plan, "shared root count").applies);
    EXPECT_TRUE(step(plan, "swap file").applies);
    // A step that does more than check must say how it is undone, so a new step without that text
    // fails here.
    for (const rk_add_step_info& s : plan) {
        if (s.action != rk_add_action::check) {
            EXPECT_FALSE(s.undone.empty()) << s.name;
        }
    }
}

TEST_F(AddPlan, FollowsTheClient) {
    // A root outside the standard place makes the root link step apply: /export/root/client1 then
    // leads to this path.
    client.root = "/export2/client1";
    client.dump = "/export/dump/client1";
    client.dump_mode = RK_DUMP_OWN_FILE;
    client.dump_size = 3;
    // The record still holds the fixture's platform, so it is released before the new one is
    // parsed into it. boot_file is a separate field and has to be changed along with it.
    rk_oss_free(&client.oss, 1);
    rk_parse_platform_spec(&client.oss, "i386.i86pc.Tembrel_2.6");
    client.boot_file = "inetboot.i86pc.Tembrel_2.6";
    const std::vector<rk_add_step_info> plan = rk_dcadd_plan(&client);
    EXPECT_TRUE(step(plan, "dump file").applies);
    EXPECT_EQ(step(plan, "dump file").makes, "/export/dump/client1 (3 MB)");
    EXPECT_TRUE(step(plan, "root link").applies);
    EXPECT_EQ(step(plan, "root link").makes, "/export/root/client1 -> /export2/client1");
    // For this platform the links lie in /rplboot and carry the dotted address instead of the
    // hexadecimal one. Only the last of the three leads to boot_file.
    EXPECT_EQ(
        step(plan, "boot files and links").makes,
        "/rplboot/10.0.0.17.hw.com -> ./smc.com /rplboot/10.0.0.17.glue.com -> ./gluecode.com "
        "/rplboot/10.0.0.17.inetboot -> inetboot.i86pc.Tembrel_2.6");
}

TEST_F(AddPlan, AreasAloneAndCloneAreas) {
    // With true as the second argument the plan covers only the areas.
    const std::vector<rk_add_step_info> areas = rk_dcadd_plan(&client, true);
    ASSERT_FALSE(areas.empty());
    EXPECT_EQ(areas.front().name, "create-root information");
    // The index still counts in the whole list, where this step is the sixth, so the first entry
    // here has 5 and not 0.
    EXPECT_EQ(areas.front().index, 5);
    EXPECT_EQ(areas.back().name, "root link");
    // Without create_root and with a root in the clone tree, the plan is for the clone area
    // itself: it ends with the area's directory and contents and has no swap, dump or link steps.
    client.create_root = 0;
    client.root = "/export/root/clone/Tembrel_10/kel4u";
    const std::vector<rk_add_step_info> clone = rk_dcadd_plan(&client, true);
    EXPECT_EQ(names(clone), (std::vector<std::string>{
                                "create-root information", "mount points in /usr", "root is new",
                                "root space", "clone area directory", "clone area contents"}));
    // A null client gives an empty plan.
    EXPECT_EQ(rk_dcadd_plan(nullptr).size(), 0u);
}

}  // namespace
}  // namespace rkoss
