// rkosscmd osservice add and list, and interface, through the installed command: the provider's
// wrappers, their messages and written-back records, readable and as JSON.
#include "system/rkosscmd_support.h"

namespace {

using namespace rkosscmd_test;

// Adds nothing to Server but a suite name of its own. The first test relies on starting with no OS
// service, so a test that needs one adds it itself or calls install_service().
class RkosscmdOsService : public Server {};

TEST_F(RkosscmdOsService, ListAddList) {
    // No service yet: success, the listing's notice, no records.
    const run_result empty = rkosscmd("osservice list --json");
    ASSERT_EQ(empty.status, 0) << describe(empty);
    const nlohmann::json none = empty.json();
    EXPECT_EQ(none.at("records"), nlohmann::json::array());
    expect_messages_well_formed(none);
    const run_result empty_text = rkosscmd("osservice list");
    EXPECT_EQ(empty_text.status, 0);
    EXPECT_NE(empty_text.out.find("no OS service for diskless clients is installed"),
              std::string::npos)
        << empty_text.out;

    // The add runs the bridge, which starts this command as its child.
    vorn_test::make_medium(kMedium);
    // Cleared after the medium is made, so the journal lines searched below can only come from the
    // add.
    testbed::clear_journal();
    const run_result add = rkosscmd(std::string("osservice add --media ") + kMedium +
                                    " --platform " + kSpec + " --json");
    ASSERT_EQ(add.status, 0) << describe(add);
    const nlohmann::json added = add.json();
    EXPECT_EQ(added.at("result"), "success");
    expect_messages_well_formed(added);
    EXPECT_EQ(added.at("record").at("platform"), kSpec);
    // The command line names no cluster, yet the written-back record must still say which one was
    // installed.
    EXPECT_EQ(added.at("record").at("clusters"), nlohmann::json::array({"KELWCXall"}));
    bool child = false;
    // The text must be found at position 5 exactly, after a five-character prefix of the journal
    // line; a line that has it at position 0 or further on does not count. The quote at the end
    // requires a quoted argument right after the server's name.
    for (const std::string& line : testbed::journal_lines())
        child = child || line.find(std::string(kCommand) + " osservice add osserver '") == 5;
    EXPECT_TRUE(child) << "the add went through the bridge";
    EXPECT_TRUE(testbed::exists("/export/root/clone/Tembrel_10/kel4u"));

    const run_result list = rkosscmd("osservice list --json");
    ASSERT_EQ(list.status, 0) << describe(list);
    const nlohmann::json records = list.json().at("records");
    // Fatal, because indexing a const nlohmann::json array past its end is undefined behaviour.
    ASSERT_EQ(records.size(), 1u) << records;
    EXPECT_EQ(records[0].at("platform"), kSpec);
    EXPECT_EQ(records[0].at("osName"), "Tembrel");
    EXPECT_EQ(records[0].at("version"), "10");
    EXPECT_EQ(records[0].at("platforms"), nlohmann::json::array({"kel4u"}));
    const run_result text = rkosscmd("osservice list");
    // The added space ends the name, so a longer platform name that merely starts with kSpec would
    // not match.
    EXPECT_NE(text.out.find(std::string(kSpec) + " "), std::string::npos) << text.out;
}

TEST_F(RkosscmdOsService, AddOfAPlatformTheMediumLacksFails) {
    vorn_test::make_medium(kMedium);
    // Taken once the medium exists, so that a difference found at the end can only stem from the
    // failed add.
    const testbed::Tree before = testbed::tree_snapshot({"/export/root", "/export/exec"});
    const run_result add = rkosscmd(std::string("osservice add --media ") + kMedium +
                                    " --platform sparc.nosuch.Tembrel_10");
    EXPECT_EQ(add.status, 1) << describe(add);
    const std::vector<std::string> lines = add.out_lines();
    // Must stop the test when nothing was printed: back() of an empty vector is undefined.
    ASSERT_FALSE(lines.empty()) << describe(add);
    // With a start of 0, rfind can match only at the very beginning, which makes this a prefix
    // test. Without --json the message is on stdout, while stderr holds just the summary line.
    EXPECT_EQ(lines.back().rfind("error ", 0), 0u) << add.out;
    EXPECT_EQ(add.err, "rkosscmd: osservice add failed\n");
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot({"/export/root", "/export/exec"})),
              std::vector<std::string>{});
}

// The delete is refused while a client uses the service, and then removes it with its clone
// area.
TEST_F(RkosscmdOsService, DeleteWaitsForTheClients) {
    install_service();
    const run_result add = rkosscmd("client add " + client1_options());
    ASSERT_EQ(add.status, 0) << describe(add);
    const testbed::Tree before = testbed::tree_snapshot({"/export/root/clone", "/export/exec"});

    // With --yes given, a missing confirmation cannot be the reason for the refusal.
    const run_result refused =
        rkosscmd("osservice delete --platform sparc.all.Tembrel_10 --yes --json");
    EXPECT_EQ(refused.status, 1) << describe(refused);
    const nlohmann::json doc = refused.json();
    expect_messages_well_formed(doc);
    ASSERT_FALSE(doc.at("messages").empty());
    EXPECT_EQ(doc["messages"].back().at("severity"), "error");
    bool names_client = false;
    // Any of the messages may name the client; only the severity is tied to the last one.
    for (const auto& m : doc["messages"])
        names_client =
            names_client || m.at("text").get<std::string>().find("client1") != std::string::npos;
    EXPECT_TRUE(names_client) << doc.dump(2);
    EXPECT_EQ(
        testbed::tree_diff(before, testbed::tree_snapshot({"/export/root/clone", "/export/exec"})),
        std::vector<std::string>{});

    // The client has to go first. The delete that was refused above then succeeds with the same
    // platform, so the client was what stood in its way.
    ASSERT_EQ(rkosscmd("client delete --host client1 --yes").status, 0);
    const run_result deleted = rkosscmd("osservice delete --platform sparc.all.Tembrel_10 --yes");
    EXPECT_EQ(deleted.status, 0) << describe(deleted);
    EXPECT_NE(deleted.out.find("deleted sparc.all.Tembrel_10\n"), std::string::npos);
    EXPECT_FALSE(testbed::exists("/export/root/clone/Tembrel_10/kel4u"));
    EXPECT_EQ(rkosscmd("osservice list --json").json().at("records"), nlohmann::json::array());
}

// One call of the interface command. The status is expected of both the readable and the JSON
// form; name is compared only when status is 0, otherwise an error message is required instead.
struct interface_case {
    std::string args;
    int status;
    std::string name;  // the answer, or empty
};

TEST(RkosscmdInterface, ServerNameFacingTheClient) {
    const std::vector<interface_case> cases = {
        {"--address 10.0.0.11 --host client1", 0, "osserver"},
        {"--address 192.168.5.13 --host client3", 0, "osserver-b"},
        {"", 0, "osserver"},
        {"--address 172.16.0.5 --host faraway", 1, ""},
    };
    for (const interface_case& c : cases) {
        SCOPED_TRACE(c.args);
        const run_result text = rkosscmd("interface " + c.args);
        EXPECT_EQ(text.status, c.status) << describe(text);
        const run_result json = rkosscmd("interface --json " + c.args);
        EXPECT_EQ(json.status, c.status) << describe(json);
        const nlohmann::json doc = json.json();
        expect_messages_well_formed(doc);
        if (c.status == 0) {
            // The whole output is compared, so any extra line beside the name fails the row.
            EXPECT_EQ(text.out, c.name + "\n");
            EXPECT_EQ(doc.at("record").at("serverName"), c.name);
        } else {
            ASSERT_FALSE(doc.at("messages").empty());
            EXPECT_EQ(doc["messages"].back().at("severity"), "error");
            EXPECT_EQ(text.out_lines().back().rfind("error ", 0), 0u) << text.out;
        }
    }
}

}  // namespace
