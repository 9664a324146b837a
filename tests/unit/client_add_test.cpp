// Client add against the stand-in install library family: an answer to the create-root request
// that carries no error record is reported as the root that cannot be made. The space a new
// root asks for.
#include <gtest/gtest.h>
#include <rkoss/client_add.h>
#include <rkoss/install_library.h>
#include <rkoss/message_codes.h>

#include <cstdint>

#include "client/client_add_steps.h"

namespace rkoss {
namespace {

TEST(ClientAddUnit, CreateRootAnswerWithoutARecordIs11280) {
    rk_log scratch;
    ASSERT_EQ(rk_vorn_init(&scratch), 0);
    for (int create_root : {1, 0}) {
        SCOPED_TRACE(create_root);
        rk_mgmt_context context;
        rk_mgmt_context_init(&context);
        rk_oss_client client;
        rkossclntinit(&client);
        client.host_name = "client1";
        client.root = "/nonexistent/rkoss-unit/client1";
        client.create_root = create_root;
        rk_parse_platform_spec(&client.oss, "sparc.kel4u.Tembrel_10");
        EXPECT_EQ(rkossclntadd(&client, &context), 1);
        ASSERT_EQ(context.log.entries.size(), 1u);
        EXPECT_EQ(context.log.entries.front().msgcode, RK_MSG_CREATE_ROOT_FAILED);
        EXPECT_EQ(context.log.entries.front().argc, 0);
        rkossclntfree(&client);
        rk_mgmt_context_free(&context);
    }
    rk_vorn_free(&scratch);
}

// 15% above the root's size, rounded down only where the exact figure has a fraction: sizes whose
// exact figure is whole are where a floating-point product (100 * 1.15 is 114.999...) falls a
// kilobyte short.
TEST(ClientAddUnit, RootSpaceNeedIsExactInWholeKilobytes) {
    const struct {
        long long kbytes;
        std::uint64_t need;
    } cases[] = {
        {0, 0},
        {-40, 0},  // a size the install library got wrong asks for nothing
        {1, 1},
        {7, 8},    // 8.05
        {19, 21},  // 21.85
        {20, 23},
        {100, 115},
        {180, 207},
        {840, 966},
        {123456, 141974},               // 141974.4
        {4000000000LL, 4600000000ULL},  // beyond 32 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(client_add::root_space_need(c.kbytes), c.need) << c.kbytes;
}

}  // namespace
}  // namespace rkoss
