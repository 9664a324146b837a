// rkosscmd as an administrator meets it: a whole lifecycle (a medium listed, an OS service
// installed, a client added, seen, changed and deleted, the service deleted) and the common
// mistakes, each with its exit status, its message and its JSON document, which always matches
// the command's JSON Schema.
#include <functional>

#include "system/rkosscmd_support.h"

namespace {

using namespace rkosscmd_test;

// Drives the installed rkosscmd command and holds its exit status, readable text and JSON document
// to one expectation. Most cases are table rows of step_case, which run_case executes and checks.
// The lifecycle rows share one server and must run in their order, since a row starts from what
// the rows before it installed, added or deleted. The mistakes table instead runs against a
// prepared server whose files and journal must be the same at the end. The grammar and terminal
// tests call the command directly, because they look at option placement, help text, questions and
// progress output.
struct step_case {
    std::string args;
    // 0 is success, 1 a failure of the request and 2 a usage error; run_case treats a value other
    // than 0 and 1 as usage when it checks "result".
    int status;
    // Where this is sought depends on the case: in the readable run if there is one, in the
    // "error" member for status 2, and in the raw JSON text for a case that changes the server.
    std::string says;  // in the readable output (standard output and error), or empty
    std::function<void(const nlohmann::json&)> check = nullptr;  // on the JSON document
    // A step that changes the server runs once, with --json; the others run readable too.
    bool changes = false;
};

// Runs the case readable (unless it changes the server) and with --json; the document must
// match the schema and carry the exit status.
void run_case(const step_case& c) {
    // The trace lasts until run_case returns, so a failure inside the case's own check also names
    // the command that led to it.
    SCOPED_TRACE("rkosscmd " + c.args);
    // A second run of a changing case would meet the state the first one left: a client added by
    // the readable run would already exist for the JSON run.
    if (!c.changes) {
        const run_result text = rkosscmd(c.args);
        EXPECT_EQ(text.status, c.status) << describe(text);
        if (!c.says.empty()) {
            EXPECT_NE((text.out + text.err).find(c.says), std::string::npos) << describe(text);
        }
        // With standard output required to be empty, the message found above can only have come
        // from standard error.
        if (c.status == 2) {
            EXPECT_EQ(text.out, "") << describe(text);
        }
    }
    // The option goes last, so for "client add --host" it lands where the value should be. That
    // case must still give a JSON document and the same "needs a value" text, which is why the row
    // holds only the part common to both runs.
    const run_result json = rkosscmd(c.args + " --json");
    EXPECT_EQ(json.status, c.status) << describe(json);
    // Declared outside the assertion because the checks below need it. If parsing throws, the
    // assertion leaves run_case only, and the caller's loop goes on with the next row.
    nlohmann::json doc;
    ASSERT_NO_THROW(doc = json.json()) << describe(json);
    EXPECT_EQ(schema_errors(json.out), "") << json.out;
    // A usage error ran nothing: its status is the word, the exit status 2.
    EXPECT_EQ(doc.at("status"), c.status == 2 ? nlohmann::json("usage") : nlohmann::json(c.status));
    // A failed request has status 1 and result "failure"; a usage error has the word "usage" in
    // both members.
    EXPECT_EQ(doc.at("result"), c.status == 0 ? "success" : c.status == 1 ? "failure" : "usage");
    if (c.status == 2) {
        EXPECT_NE(doc.at("error").get<std::string>().find(c.says), std::string::npos);
    }
    // Such a case had no readable run, so its text is sought in the unparsed document. It must
    // therefore be written as it stands in JSON, without characters that JSON escapes.
    if (c.changes && !c.says.empty()) {
        EXPECT_NE(json.out.find(c.says), std::string::npos) << json.out;
    }
    // An empty function counts as false and is skipped. A fatal assertion inside the check ends
    // only the check, not the table.
    if (c.check) c.check(doc);
}

// Keeps the order and any repeats of the entries, so comparing the result also checks the order in
// which clients are reported. An entry without "hostName" makes at() throw.
std::vector<std::string> hosts_of(const nlohmann::json& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.at("hostName"));
    return out;
}

// The service is installed by a row of the table, not by a set-up call, because the first rows
// expect a server with no clients and no services.
TEST(RkosscmdLifecycle, FromMediumToNothingLeft) {
    vorn_test::make_medium(kMedium);
    const std::string medium = kMedium;
    // Begins with the host name as a plain argument, so a row only has to put "client add " before
    // it.
    const std::string client1 =
        "client1 --address 10.0.0.11 --ether 8:0:20:a:b:c --os " + std::string(kSpec);
    // The order carries meaning. Deleting the service is expected to fail while client1 uses it
    // and to succeed once client1 is gone; the same modify reports "changed" true the first time
    // and false the second.
    const std::vector<step_case> steps = {
        {"client list", 0, "no diskless client is served",
         [](const nlohmann::json& d) { EXPECT_EQ(d.at("records"), nlohmann::json::array()); }},
        {"osservice list", 0, "no OS service",
         [](const nlohmann::json& d) { EXPECT_EQ(d.at("records"), nlohmann::json::array()); }},
        {"osservice add --media " + medium + " --list", 0, "sparc.kel4v.Tembrel_10",
         [](const nlohmann::json& d) {
             // The size is asserted before the entries are indexed, because indexing a constant
             // JSON array beyond its end is undefined behaviour.
             ASSERT_EQ(d.at("records").size(), 2u);
             EXPECT_EQ(d["records"][0].at("platform"), kSpec);
             EXPECT_EQ(d["records"][0].at("clusters"),
                       nlohmann::json::array({"KELWCXall", "KELWCXreq"}));
         }},
        {"osservice add --media /export/nothing --list", 1, "/export/nothing"},
        {"osservice add --media " + medium + " --platform sparc.nosuch.Tembrel_10", 1,
         "osservice add failed"},
        {"osservice add --media " + medium + " --platform " + kSpec, 0, "", nullptr, true},
        {"osservice list", 0, "KELWCXall",
         [](const nlohmann::json& d) {
             // Exactly one record also shows that the refused add of sparc.nosuch.Tembrel_10 left
             // no service behind.
             ASSERT_EQ(d.at("records").size(), 1u);
             EXPECT_EQ(d["records"][0].at("clients"), nlohmann::json::array());
         }},
        {"client add " + client1, 0, "'kel' instead",
         [](const nlohmann::json& d) {
             // The add succeeds but gives one notice: 'xterms' is replaced by 'kel'. The later
             // "client show" row expects "kel" as the stored terminal setting.
             ASSERT_EQ(d.at("notices").size(), 1u);
             EXPECT_NE(d["notices"][0].get<std::string>().find("'xterms'"), std::string::npos);
         },
         true},
        {"client list", 0, "client1        10.0.0.11",
         [](const nlohmann::json& d) {
             ASSERT_EQ(d.at("records").size(), 1u);
             const nlohmann::json& r = d["records"][0];
             EXPECT_EQ(r.at("hostName"), "client1");
             EXPECT_EQ(r.at("ethernetAddress"), "8:0:20:a:b:c");
             EXPECT_EQ(r.at("os"), kSpec);
             EXPECT_EQ(r.at("swap"), "/export/swap/client1");
             EXPECT_EQ(r.at("state"), "ready");
         }},
        {"client show client1", 0, "boot link          /tftpboot/0A00000B",
         [](const nlohmann::json& d) {
             const nlohmann::json& r = d.at("record");
             EXPECT_EQ(r.at("usr"), "/export/exec/Tembrel_10_sparc.all/usr");
             EXPECT_EQ(r.at("missing"), nlohmann::json::array());
             EXPECT_EQ(r.at("shares").size(), 2u);
             EXPECT_EQ(r.at("settings").at("terminal"), "kel");
             // More than 25165823 means at least 25165824 bytes, which is the full 24 megabytes.
             EXPECT_GT(r.at("areas").at(1).at("bytes").get<long long>(), 24LL * 1024 * 1024 - 1);
         }},
        {"client probe client1", 0, "ok      boot parameters",
         [](const nlohmann::json& d) {
             ASSERT_EQ(d.at("clients").size(), 1u);
             EXPECT_FALSE(d["clients"][0].at("checks").empty());
         }},
        {"client probe client9", 1, "client9 has no address"},
        // Several clients: each on its own lines and as its own entry, the status the worst.
        {"client probe client1 client9 --timeout 1", 1, "client9:\nFAILED  host resolves",
         [](const nlohmann::json& d) {
             // The entries follow the order of the command line. client9 makes the whole run exit
             // with 1, yet client1 keeps its own status 0.
             EXPECT_EQ(hosts_of(d.at("clients")), (std::vector<std::string>{"client1", "client9"}));
             EXPECT_EQ(d["clients"][0].at("status"), 0);
             EXPECT_EQ(d["clients"][0].at("record").at("ipAddress"), "10.0.0.11");
             EXPECT_EQ(d["clients"][1].at("result"), "failure");
             EXPECT_EQ(d["clients"][1].at("checks").at(0).at("passed"), false);
             // The member must be present and null for a host without an address; at() would throw
             // if it were left out.
             EXPECT_TRUE(d["clients"][1].at("record").at("ipAddress").is_null());
         }},
        {"interface --address 10.0.0.11 --host client1", 0, "osserver"},
        {"interface --address 172.16.0.5 --host faraway", 1, "error "},
        {"osservice delete sparc.all.Tembrel_10 --yes", 1, "client1",
         [](const nlohmann::json& d) { EXPECT_EQ(d.at("record").at("osName"), "Tembrel"); }},
        {"osservice list", 0, "client1",
         [](const nlohmann::json& d) {
             // The refused delete just before must have left the service in place, with client1
             // still listed as its user.
             EXPECT_EQ(d.at("records").at(0).at("clients"), nlohmann::json::array({"client1"}));
         }},
        {"client modify client1 --timezone Europe/Berlin", 0, "",
         [](const nlohmann::json& d) { EXPECT_EQ(d.at("clients").at(0).at("changed"), true); },
         true},
        {"client modify --host client1 --timezone Europe/Berlin", 0,
         "client client1: nothing changed, its time zone is Europe/Berlin already",
         [](const nlohmann::json& d) { EXPECT_EQ(d.at("clients").at(0).at("changed"), false); }},
        {"client delete client1 client9 --yes", 1,
         "client9 is not a diskless client of this server",
         [](const nlohmann::json& d) {
             // One run with two outcomes: client1 is really deleted although the exit status is 1
             // for client9. That is why this failing row is marked as changing the server; a
             // repeat would no longer find client1.
             ASSERT_EQ(d.at("clients").size(), 2u);
             EXPECT_EQ(d["clients"][0].at("result"), "success");
             EXPECT_EQ(d["clients"][1].at("status"), 1);
             EXPECT_EQ(d["clients"][1].at("messages"), nlohmann::json::array());
         },
         true},
        {"client list", 0, "",
         [](const nlohmann::json& d) {
             // Confirms that the delete which exited with 1 did remove client1.
             EXPECT_EQ(hosts_of(d.at("records")), std::vector<std::string>{});
         }},
        {"osservice delete sparc.all.Tembrel_10 --yes", 0, "", nullptr, true},
        {"osservice list", 0, "no OS service"},
    };
    // A failed row does not stop the loop, and later rows build on it, so the first failure
    // reported is the one to look at.
    for (const step_case& s : steps) run_case(s);
    for (const char* gone : {"/export/root/client1", "/export/swap/client1",
                             "/export/root/clone/Tembrel_10/kel4u", "/tftpboot/0A00000B"})
        EXPECT_FALSE(testbed::exists(gone)) << gone;
}

class RkosscmdMistakes : public Server {};

// Mistakes an administrator makes: each exits with its status and one clear message, and none
// changes anything or runs a command.
TEST_F(RkosscmdMistakes, SayWhatIsWrongAndChangeNothing) {
    install_service();
    // The cases need one real client, for example to be named twice, to be left unconfirmed or to
    // have its root given for two clients.
    ASSERT_EQ(rkosscmd("client add client1 --address 10.0.0.11 --ether 8:0:20:a:b:c --os " +
                       std::string(kSpec))
                  .status,
              0);
    // Must follow the set-up, so that the empty journal expected at the end speaks for the cases
    // alone.
    testbed::clear_journal();
    // Starts with a space because rows append it directly to their last word.
    const std::string os = std::string(" --os ") + kSpec;
    // No row is marked as changing the server, so each runs both readable and with --json. A new
    // row must leave the server as it is, whether it fails or, like the --check row with status 0,
    // succeeds.
    const std::vector<step_case> cases = {
        {"client add --host", 2, "option --host needs a value (NAME)"},
        {"client add client2 --address 10.0.0.12 --domain --help", 2,
         "option --domain needs a value (NAME), not the option '--help'"},
        {"client add client2 --address 10.0.0.12 --ether 8:0:20:1:2:3 --colour red", 2,
         "unknown option '--colour' for client add"},
        {"client add client2 --address 10.0.0.12 --ether 8:0:20:zz" + os, 2,
         "--ether '8:0:20:zz' is not valid: give an Ethernet address of six hexadecimal bytes "
         "such as 8:0:20:1:2:3"},
        {"client add client2 --address 10.0.0 --ether 8:0:20:1:2:3" + os, 2,
         "--address '10.0.0' is not valid: give an IPv4 address such as 10.0.0.17"},
        {"client add client2 --address 10.0.0.12 --ether 8:0:20:1:2:3 --os sparc", 2,
         "--os 'sparc' is not valid: give a platform spec"},
        {"client add client2 client3 --address 10.0.0.12", 2,
         "unexpected argument 'client3' for client add"},
        {"client add --address 10.0.0.12", 2, "client add needs --host NAME or HOST"},
        {"client add client2 --address 10.0.0.12 --ether 8:0:20:1:2:3", 2,
         "client add needs --os SPEC"},
        {"client add client2 --address 10.0.0.12" + os, 2, "client add needs --ether MAC"},
        {"client add client2 --ether 8:0:20:1:2:3" + os, 2, "client add needs --address ADDRESS"},
        {"client modify client1 --timezone Europe/Paris --address 10.0.0.1", 2,
         "client modify changes only the time zone; option --address is not taken"},
        {"client modify client1", 2, "client modify needs --timezone ZONE"},
        {"client modify client1 client1 --timezone Europe/Paris", 2,
         "client client1 is named twice"},
        {"client delete client1", 2,
         "client delete asks for confirmation on a terminal; without one, give --yes"},
        {"client delete", 2, "client delete needs --host NAME or HOST"},
        {"client delete client1 client2 --root /export/root/client1 --yes", 2,
         "--root names an area of one client"},
        {"client add client2 --address 10.0.0.12 --ether 8:0:20:1:2:3 --os sparc.kel4v.Tembrel_10",
         1, "client add failed",
         [](const nlohmann::json& d) { EXPECT_EQ(d.at("record").at("hostName"), "client2"); }},
        {"client add client2 --address 10.0.0.12 --ether 8:0:20:1:2:3 --check" + os, 0,
         "Plan (nothing has been changed):",
         [](const nlohmann::json& d) { EXPECT_FALSE(d.at("plan").empty()); }},
        {"client add client2 --address 10.0.0.12 --ether 8:0:20:1:2:3 --check --os "
         "sparc.kel4v.Tembrel_10",
         1, "FAILED installed service",
         [](const nlohmann::json& d) { EXPECT_EQ(d.at("plan"), nlohmann::json::array()); }},
        {"client delete nosuch --yes", 1,
         "nosuch is not a diskless client of this server (no boot parameters, no ethers entry, "
         "no root /export/root/nosuch, no swap /export/swap/nosuch)",
         [](const nlohmann::json& d) {
             EXPECT_EQ(d.at("clients").at(0).at("hostName"), "nosuch");
         }},
        {"client modify nosuch --timezone Europe/Paris", 1, "nosuch is not a diskless client"},
        {"client show nosuch", 1, "nosuch is not a diskless client of this server",
         [](const nlohmann::json& d) { EXPECT_TRUE(d.at("record").is_null()); }},
        {"client probe --host", 2, "option --host needs a value (NAME)"},
        {"osservice delete", 2, "osservice delete needs --platform SPEC or SPEC"},
        {"osservice delete sparc.all.Tembrel_10", 2, "without one, give --yes"},
        {"osservice add --list --platform " + std::string(kSpec), 2, "--list installs nothing"},
        {"osservice add --media " + std::string(kMedium) + " --platform sparc", 2,
         "--platform 'sparc' is not valid"},
        {"frobnicate", 2, "unknown subcommand 'frobnicate'"},
        {"client", 2, "'client' needs a verb"},
        {"--host client1 client list", 2, "unknown option '--host' before the subcommand"},
        {"help nosuch", 2, "no help for 'nosuch'"},
    };
    // Taken after the set-up and compared once after the whole table, so a difference shows that
    // some case changed the server but not which one.
    const testbed::Tree before = testbed::tree_snapshot(kServerTrees);
    for (const step_case& c : cases) run_case(c);
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kServerTrees), {"/etc/mnttab"}),
              std::vector<std::string>{});
    EXPECT_EQ(testbed::journal_lines(), std::vector<std::string>{});
}

// Global options stand anywhere; help is there at every level.
TEST(RkosscmdGrammar, GlobalOptionsAnywhereAndHelpAtEveryLevel) {
    // The four placements must give the same "command" value, "client list", without the global
    // options in it.
    for (const char* args : {"--json client list", "client --json list", "client list --json",
                             "--quiet --json client list"}) {
        SCOPED_TRACE(args);
        const run_result r = rkosscmd(args);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.json().at("command"), "client list");
        EXPECT_EQ(schema_errors(r.out), "");
    }
    struct help_case {
        std::string args;
        std::string starts;
    };
    const std::vector<help_case> helps = {
        {"help", "usage: rkosscmd [--json]"},
        {"--help", "usage: rkosscmd [--json]"},
        {"help client", "usage: rkosscmd client VERB"},
        {"client --help", "usage: rkosscmd client VERB"},
        {"osservice -h", "usage: rkosscmd osservice VERB"},
        {"help client delete", "usage: rkosscmd client delete [OPTIONS] HOST..."},
        {"client delete --help", "usage: rkosscmd client delete [OPTIONS] HOST..."},
        {"--json client delete --help", "usage: rkosscmd client delete [OPTIONS] HOST..."},
        {"help interface", "usage: rkosscmd interface [OPTIONS]"},
    };
    for (const help_case& h : helps) {
        SCOPED_TRACE(h.args);
        const run_result r = rkosscmd(h.args);
        EXPECT_EQ(r.status, 0) << describe(r);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; text after the prefix is free to change.
        EXPECT_EQ(r.out.rfind(h.starts, 0), 0u) << r.out;
    }
    const run_result version = rkosscmd("--version");
    EXPECT_EQ(version.status, 0);
    // The version text ends after the dot, so a new minor number does not break the test, while a
    // new major number does.
    EXPECT_NE(version.out.find("librkoss 1."), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("soname librkoss.so.1"), std::string::npos) << version.out;
}

class RkosscmdTerminal : public Server {};

// On a terminal a delete asks first; only "y" deletes. The add shows its progress as one line
// that is rewritten in place, and with --json nothing but the document.
TEST_F(RkosscmdTerminal, ConfirmationAndProgress) {
    install_service();
    // on_terminal is given a whole command line, so the command's path is part of it, unlike the
    // arguments handed to rkosscmd().
    const std::string add = std::string(kCommand) + " client add client1 --address 10.0.0.11 " +
                            "--ether 8:0:20:a:b:c --os " + kSpec;
    const testbed::Result added = on_terminal(add);
    ASSERT_EQ(added.status, 0) << added.output;
    // The carriage return goes back to the start of the line and the escape sequence clears to its
    // end, so a shorter step name leaves nothing of a longer one.
    EXPECT_NE(added.output.find("\rclient add: step 1, client and server\033[K"), std::string::npos)
        << added.output;
    EXPECT_NE(added.output.find(", root contents"), std::string::npos) << added.output;
    // The root copy counts bytes against the root's need.
    EXPECT_NE(added.output.find("\rclient add: root copy: 0.0 of "), std::string::npos)
        << added.output;
    EXPECT_NE(added.output.find("added client client1"), std::string::npos);

    const std::string question = "Delete client client1 and its root /export/root/client1? [y/N] ";
    // Given without --yes so that the question appears; without a terminal the same command is a
    // usage error.
    const std::string del = std::string(kCommand) + " client delete client1";
    // The answer belongs to the prompt text paired with it. Declining exits with 1 and must keep
    // the root, which the next delete needs.
    const testbed::Result kept = on_terminal(del, {{"[y/N] ", "n"}});
    EXPECT_EQ(kept.status, 1) << kept.output;
    EXPECT_NE(kept.output.find(question), std::string::npos) << kept.output;
    EXPECT_NE(kept.output.find("client1 was not deleted"), std::string::npos) << kept.output;
    EXPECT_TRUE(testbed::exists("/export/root/client1"));

    const testbed::Result deleted = on_terminal(del, {{"[y/N] ", "y"}});
    EXPECT_EQ(deleted.status, 0) << deleted.output;
    EXPECT_NE(deleted.output.find("deleted client client1"), std::string::npos) << deleted.output;
    EXPECT_FALSE(testbed::exists("/export/root/client1"));

    // Possible only because the confirmed delete removed client1. It also creates the client again
    // for the delete before the --quiet run.
    const testbed::Result json = on_terminal(add + " --json");
    ASSERT_EQ(json.status, 0) << json.output;
    EXPECT_EQ(json.output.find('\r' + std::string("client add")), std::string::npos) << json.output;
    EXPECT_EQ(json.output.find("step 1"), std::string::npos) << json.output;
    // The first character that is neither a space nor a line end must be the first brace, so
    // nothing is printed ahead of the document.
    EXPECT_EQ(json.output.find_first_not_of(" \r\n"), json.output.find('{')) << json.output;

    // --quiet: the result and the notice, no information messages, no progress.
    ASSERT_EQ(rkosscmd("client delete client1 --yes").status, 0);
    const testbed::Result quiet = on_terminal(add + " --quiet");
    ASSERT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_EQ(quiet.output.find("client add: step"), std::string::npos) << quiet.output;
    EXPECT_EQ(quiet.output.find("info "), std::string::npos) << quiet.output;
    EXPECT_NE(quiet.output.find("notice: "), std::string::npos) << quiet.output;
    EXPECT_NE(quiet.output.find("added client client1"), std::string::npos) << quiet.output;
}

}  // namespace
