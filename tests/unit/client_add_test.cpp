// Client add against the stand-in install library family: an answer to the create-root request
// that carries no error record is reported as the root that cannot be made.
#include <gtest/gtest.h>
#include <rkoss/client_add.h>
#include <rkoss/install_library.h>
#include <rkoss/message_codes.h>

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

}  // namespace
}  // namespace rkoss
