// rkosscmd's client subcommands through the installed command: the check-only add and its plan,
// the add, modify and delete on the provider's wrappers with their messages and written-back
// records, readable and as JSON.
#include <cstdlib>
#include <set>

#include "system/rkosscmd_support.h"

namespace {

using namespace rkosscmd_test;

class RkosscmdClient : public Server {};

// The paths a plan step names: the words of its "makes" that are absolute paths.
std::vector<std::string> paths_in(const std::string& makes) {
    std::vector<std::string> out;
    std::istringstream words(makes);
    for (std::string w; words >> w;)
        if (w.front() == '/') out.push_back(w);
    return out;
}

const nlohmann::json* step_named(const nlohmann::json& steps, const std::string& name) {
    for (const auto& s : steps)
        if (s.at("name") == name) return &s;
    return nullptr;
}

// The environment words that load the library first into the command. A sanitizer build's
// runtime insists on coming first; it is told that the preloaded library may come before it.
std::string preloading(const std::string& library) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
           ":verify_asan_link_order=0 LD_PRELOAD=" + library;
}

// A root password the system cannot encrypt fails the add with 11515, and nothing of the client
// is made: the password is never written as it was given.
TEST_F(RkosscmdClient, PasswordThatCannotBeEncryptedFailsTheAdd) {
    install_service();
    testbed::write_file("/tmp/pw", "s3cret\n", 0600);
    const testbed::Tree before = testbed::tree_snapshot(kServerTrees);
    const run_result add =
        rkosscmd("client add " + client1_options() + " --password-file /tmp/pw --json",
                 preloading(CRYPT_FAIL_PRELOAD));
    EXPECT_EQ(add.status, 1) << describe(add);
    const nlohmann::json doc = add.json();
    bool encrypt_failed = false;
    for (const auto& m : doc.at("messages")) encrypt_failed |= m.at("code") == 11515;
    EXPECT_TRUE(encrypt_failed) << describe(add);
    EXPECT_EQ(add.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kServerTrees)),
              std::vector<std::string>{});
}

TEST_F(RkosscmdClient, CheckThenAddModifyDelete) {
    install_service();
    const std::string client = client1_options();

    // The check: every check passes, the plan names what the add makes, nothing changes.
    const testbed::Tree before = testbed::tree_snapshot(kServerTrees);
    const run_result check = rkosscmd("client add " + client + " --check --json");
    ASSERT_EQ(check.status, 0) << describe(check);
    const nlohmann::json plan_doc = check.json();
    EXPECT_EQ(plan_doc.at("command"), "client add");
    EXPECT_EQ(plan_doc.at("result"), "success");
    expect_messages_well_formed(plan_doc);
    std::set<std::string> checked;
    for (const auto& c : plan_doc.at("checks")) {
        EXPECT_EQ(c.at("result"), "passed") << c;
        EXPECT_EQ(c.at("action"), "check") << c;
        checked.insert(c.at("name"));
    }
    for (const char* name : {"client and server", "installed service", "area paths",
                             "identification settings", "root space", "swap path and space"})
        EXPECT_TRUE(checked.count(name)) << name;
    const nlohmann::json* root_space = step_named(plan_doc["checks"], "root space");
    ASSERT_NE(root_space, nullptr);
    EXPECT_EQ(root_space->at("spacePath"), "/export/root/client1");
    EXPECT_GT(root_space->at("needKbytes").get<long long>(), 0);
    EXPECT_GE(root_space->at("freeKbytes").get<long long>(),
              root_space->at("needKbytes").get<long long>());
    const nlohmann::json* swap_space = step_named(plan_doc["checks"], "swap path and space");
    ASSERT_NE(swap_space, nullptr);
    EXPECT_EQ(swap_space->at("needKbytes"), 24 * 1024);
    const nlohmann::json& plan = plan_doc.at("plan");
    const nlohmann::json* root = step_named(plan, "root directory");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->at("makes"), "/export/root/client1");
    const nlohmann::json* links = step_named(plan, "boot files and links");
    ASSERT_NE(links, nullptr);
    EXPECT_NE(links->at("makes").get<std::string>().find("/tftpboot/0A00000B"), std::string::npos);
    EXPECT_EQ(plan_doc.at("record").at("root"), "/export/root/client1");
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kServerTrees), {"/etc/mnttab"}),
              std::vector<std::string>{});
    EXPECT_EQ(testbed::journal_lines(), std::vector<std::string>{});

    // The same readable: the checks, then the plan.
    const run_result readable = rkosscmd("client add " + client + " --check");
    ASSERT_EQ(readable.status, 0) << describe(readable);
    EXPECT_NE(readable.out.find("  ok     root space: /export/root/client1 needs "),
              std::string::npos)
        << readable.out;
    EXPECT_NE(readable.out.find("Plan (nothing has been changed):\n"), std::string::npos);
    EXPECT_NE(readable.out.find(". root directory: /export/root/client1\n"), std::string::npos);
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kServerTrees), {"/etc/mnttab"}),
              std::vector<std::string>{});

    // The add: the password from a file, the record written back, what the plan named made.
    testbed::write_file("/tmp/pw", "s3cret\n", 0600);
    const run_result add = rkosscmd("client add " + client + " --password-file /tmp/pw --json");
    ASSERT_EQ(add.status, 0) << describe(add);
    const nlohmann::json added = add.json();
    EXPECT_EQ(added.at("result"), "success");
    expect_messages_well_formed(added);
    const nlohmann::json& record = added.at("record");
    EXPECT_EQ(record.at("hostName"), "client1");
    EXPECT_EQ(record.at("root"), "/export/root/client1");
    EXPECT_EQ(record.at("swap"), "/export/swap/client1");
    EXPECT_EQ(record.at("swapSize"), 24);
    EXPECT_EQ(record.at("rootServer"), "osserver");
    EXPECT_EQ(record.at("passwordSet"), true);
    EXPECT_EQ(add.out.find("s3cret"), std::string::npos);
    for (const char* step : {"root directory", "swap file", "boot files and links"}) {
        const nlohmann::json* s = step_named(plan, step);
        ASSERT_NE(s, nullptr) << step;
        for (const std::string& p : paths_in(s->at("makes")))
            EXPECT_TRUE(testbed::exists(p)) << step << ": " << p;
    }

    // Modify: the new time zone in the root.
    const run_result modify =
        rkosscmd("client modify --host client1 --timezone Europe/Berlin --json");
    ASSERT_EQ(modify.status, 0) << describe(modify);
    EXPECT_EQ(modify.json().at("clients").at(0).at("record").at("root"), "/export/root/client1");
    EXPECT_NE(testbed::read_file("/export/root/client1/etc/default/init").find("TZ=Europe/Berlin"),
              std::string::npos);

    // Delete, readable: the root, swap and links go.
    const run_result del = rkosscmd("client delete --host client1 --yes");
    ASSERT_EQ(del.status, 0) << describe(del);
    EXPECT_NE(del.out.find("deleted client client1 (root /export/root/client1)"), std::string::npos)
        << del.out;
    for (const char* gone : {"/export/root/client1", "/export/swap/client1", "/tftpboot/0A00000B"})
        EXPECT_FALSE(testbed::exists(gone)) << gone;
}

// A request for a platform that is not installed: the check and the add fail with the add's
// own message as the error, change nothing, and say so on both outputs.
TEST_F(RkosscmdClient, RefusedAddChangesNothing) {
    install_service();
    const std::string client =
        "--host client1 --address 10.0.0.11 --ether 8:0:20:a:b:c --os sparc.kel4v.Tembrel_10";
    const testbed::Tree before = testbed::tree_snapshot(kServerTrees);

    const run_result check = rkosscmd("client add " + client + " --check --json");
    EXPECT_EQ(check.status, 1) << describe(check);
    const nlohmann::json doc = check.json();
    EXPECT_EQ(doc.at("result"), "failure");
    EXPECT_EQ(doc.at("status"), 1);
    expect_messages_well_formed(doc);
    ASSERT_FALSE(doc.at("messages").empty());
    EXPECT_EQ(doc["messages"].back().at("severity"), "error");
    EXPECT_TRUE(doc.at("plan").empty());
    EXPECT_EQ(doc.at("checks").back().at("result"), "failed");
    EXPECT_EQ(doc["checks"].back().at("name"), "installed service");

    const run_result add = rkosscmd("client add " + client);
    EXPECT_EQ(add.status, 1) << describe(add);
    const std::vector<std::string> lines = add.out_lines();
    ASSERT_FALSE(lines.empty());
    const int code = doc["messages"].back().at("code");
    EXPECT_EQ(lines.back().rfind("error " + std::to_string(code) + ": ", 0), 0u) << add.out;
    EXPECT_EQ(add.err, "rkosscmd: client add failed\n");

    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kServerTrees), {"/etc/mnttab"}),
              std::vector<std::string>{});
}

// An add whose boot file copy fails and whose rollback then cannot remove the root: the copy's
// failure is the error, readable and in the JSON document; what the rollback left is a warning
// after it, never the error.
TEST_F(RkosscmdClient, FailedAddShowsItsCauseAsTheError) {
    install_service();
    const auto add_faults = [] {
        testbed::Fault copy;
        copy.program = "cp";
        copy.args = "inetboot";
        testbed::add_fault(copy);
        testbed::Fault rm;
        rm.program = "rm";
        rm.args = "^-rf /export/root/client1$";
        rm.output = {"rm: cannot remove '/export/root/client1': Device or resource busy"};
        testbed::add_fault(rm);
    };
    constexpr int kCause = 11439;     // the boot file cannot be copied
    constexpr int kLeftOver = 11250;  // the root could not be removed

    add_faults();
    const run_result json = rkosscmd("client add " + client1_options() + " --json");
    EXPECT_EQ(json.status, 1) << describe(json);
    EXPECT_EQ(schema_errors(json.out), "") << json.out;
    const nlohmann::json doc = json.json();
    std::vector<std::pair<int, std::string>> errors, warnings;
    for (const auto& m : doc.at("messages")) {
        if (m.at("severity") == "error") errors.emplace_back(m.at("code"), m.at("text"));
        if (m.at("severity") == "warning") warnings.emplace_back(m.at("code"), m.at("text"));
    }
    ASSERT_EQ(errors.size(), 1u) << json.out;
    EXPECT_EQ(errors[0].first, kCause) << json.out;
    ASSERT_FALSE(doc.at("messages").empty());
    EXPECT_EQ(doc["messages"].back().at("code"), kLeftOver) << json.out;
    EXPECT_EQ(doc["messages"].back().at("severity"), "warning") << json.out;
    EXPECT_TRUE(testbed::exists("/export/root/client1"));

    testbed::clear_faults();
    ASSERT_EQ(testbed::sh("rm -rf /export/root/client1").status, 0);
    add_faults();
    const run_result text = rkosscmd("client add " + client1_options());
    EXPECT_EQ(text.status, 1) << describe(text);
    std::vector<std::string> error_lines;
    bool left_over_warned = false;
    for (const std::string& line : text.out_lines()) {
        if (line.rfind("error ", 0) == 0) error_lines.push_back(line);
        left_over_warned |= line.rfind("warning " + std::to_string(kLeftOver) + ": ", 0) == 0;
    }
    ASSERT_EQ(error_lines.size(), 1u) << text.out;
    EXPECT_EQ(error_lines[0], "error " + std::to_string(kCause) + ": " + errors[0].second);
    EXPECT_TRUE(left_over_warned) << text.out;
    EXPECT_EQ(text.err, "rkosscmd: client add failed\n");
}

}  // namespace

namespace {

using namespace rkosscmd_test;

// Answers the command's questions on a pseudo-terminal: each answer is written only once the
// question has appeared, as a person types it; prints everything the terminal showed.
constexpr const char* kTerminal = R"(
import os, pty, sys
answers = sys.argv[2:]
pid, fd = pty.fork()
if pid == 0:
    os.execv("/bin/sh", ["sh", "-c", sys.argv[1]])
seen = b""
asked = 0
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    questions = seen.count(b"Root password for") + seen.count(b"Again: ")
    while asked < questions and asked < len(answers):
        os.write(fd, answers[asked].encode() + b"\n")
        asked += 1
sys.stdout.write(seen.decode(errors="replace"))
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
)";

// The password typed at the terminal is asked twice, not echoed, and reaches the add; two
// different answers are a usage error.
TEST_F(RkosscmdClient, PasswordFromTheTerminalIsNotEchoed) {
    install_service();
    testbed::write_file("/tmp/terminal.py", kTerminal);
    const std::string add = "python3 /tmp/terminal.py '" + std::string(kCommand) + " client add " +
                            client1_options() + " --password-prompt --json' ";
    const testbed::Result differ = testbed::sh(add + "s3cret other");
    EXPECT_EQ(differ.status, 2) << differ.output;
    EXPECT_NE(differ.output.find("the two passwords differ"), std::string::npos) << differ.output;
    EXPECT_FALSE(testbed::exists("/export/root/client1"));

    const testbed::Result typed = testbed::sh(add + "s3cret s3cret");
    EXPECT_EQ(typed.status, 0) << typed.output;
    EXPECT_NE(typed.output.find("Root password for client1: "), std::string::npos) << typed.output;
    EXPECT_NE(typed.output.find("Again: "), std::string::npos);
    EXPECT_EQ(typed.output.find("s3cret"), std::string::npos) << "echoed: " << typed.output;
    EXPECT_NE(typed.output.find("\"passwordSet\": true"), std::string::npos) << typed.output;
    EXPECT_TRUE(testbed::exists("/export/root/client1"));
}

}  // namespace
