// Helpers of the rkosscmd tests: the command as it is installed on the simulated server, run the
// way an administrator's shell runs it (its own command lines recorded in the journal), with its
// standard output and error apart.
#pragma once

#include <gtest/gtest.h>
#include <testbed/fixture.h>
#include <testbed/testbed.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "system/vorn_test_support.h"

namespace rkosscmd_test {

inline constexpr const char* kCommand = "/usr/sadm/lib/wbem/rkosscmd";
inline constexpr const char* kMedium = "/export/media/tembrel";
inline constexpr const char* kSpec = "sparc.kel4u.Tembrel_10";
inline const std::vector<std::string> kServerTrees = {"/export", "/etc", "/tftpboot", "/rplboot"};

struct run_result {
    int status = -1;
    std::string out;  // standard output alone
    std::string err;  // standard error alone

    nlohmann::json json() const {
        nlohmann::json doc = nlohmann::json::parse(out);  // throws on anything but one document
        return doc;
    }
    std::vector<std::string> err_lines() const { return lines(err); }
    std::vector<std::string> out_lines() const { return lines(out); }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

// Runs "rkosscmd ARGS" (ARGS as shell words) with the command's standard input from /dev/null,
// and the environment's variables (NAME=VALUE words) added.
inline run_result rkosscmd(const std::string& args, const std::string& environment = "") {
    const testbed::Result r =
        testbed::sh("env -u TESTBED_QUIET " + environment + " " + std::string(kCommand) + " " +
                    args + " </dev/null 2>/tmp/rkosscmd.err");
    run_result result;
    result.status = r.status;
    result.out = r.output;
    result.err = testbed::read_file("/tmp/rkosscmd.err");
    return result;
}

inline std::string describe(const run_result& r) {
    return "status " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// The request options of client1 (10.0.0.11 in the host table) on the service of kSpec.
inline std::string client1_options() {
    return std::string("--host client1 --address 10.0.0.11 --ether 8:0:20:a:b:c --os ") + kSpec;
}

// A server with the OS service of kSpec and its clone area installed from a fresh medium.
class Server : public testbed::Test {
  protected:
    void install_service() {
        vorn_test::make_medium(kMedium);
        vorn_test::install_service(kMedium, {kSpec}, "--clone");
        testbed::clear_journal();
    }
};

inline constexpr const char* kSchema = "/usr/share/rkosscmd/rkosscmd.schema.json";

// Validates a document against the command's JSON Schema (draft 2020-12); the errors found, one
// per line, or nothing.
inline std::string schema_errors(const std::string& document) {
    testbed::write_file("/tmp/rkosscmd-doc.json", document);
    testbed::write_file("/tmp/rkosscmd-validate.py", R"(
import json, sys
from jsonschema import Draft202012Validator
schema = json.load(open(sys.argv[1]))
Draft202012Validator.check_schema(schema)
doc = json.load(open(sys.argv[2]))
for e in Draft202012Validator(schema).iter_errors(doc):
    print("/".join(str(p) for p in e.absolute_path) + ": " + e.message)
)");
    const testbed::Result r = testbed::sh(std::string("python3 /tmp/rkosscmd-validate.py ") +
                                          kSchema + " /tmp/rkosscmd-doc.json 2>&1");
    if (r.status != 0) return "validator failed: " + r.output;
    return r.output;
}

// Runs a command line on a pseudo-terminal (standard input, output and error), typing each
// answer once the text before it has appeared, as a person does; what the terminal showed and
// the exit status.
inline testbed::Result on_terminal(
    const std::string& command,
    const std::vector<std::pair<std::string, std::string>>& answers = {}) {
    testbed::write_file("/tmp/rkosscmd-terminal.py", R"(
import os, pty, sys
pairs = sys.argv[2:]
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
    while asked * 2 < len(pairs) and seen.count(pairs[asked * 2].encode()) > sum(
            1 for i in range(asked) if pairs[i * 2] == pairs[asked * 2]):
        os.write(fd, pairs[asked * 2 + 1].encode() + b"\n")
        asked += 1
sys.stdout.write(seen.decode(errors="replace"))
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
)");
    std::string line = "python3 /tmp/rkosscmd-terminal.py '" + command + "'";
    for (const auto& [after, answer] : answers) line += " '" + after + "' '" + answer + "'";
    return testbed::sh(line);
}

// The check of a document's messages: each has every field, its text from the catalogue.
inline void expect_messages_well_formed(const nlohmann::json& doc) {
    ASSERT_TRUE(doc.at("messages").is_array());
    for (const auto& m : doc["messages"]) {
        EXPECT_TRUE(m.at("code").is_number_integer()) << m;
        EXPECT_TRUE(m.at("severity") == "error" || m["severity"] == "info" ||
                    m["severity"] == "warning")
            << m;
        EXPECT_TRUE(m.at("type").is_string()) << m;
        EXPECT_TRUE(m.at("caller").is_string()) << m;
        EXPECT_TRUE(m.at("arguments").is_array()) << m;
        const std::string text = m.at("text");
        // An unknown code would show as "message CODE ..."; every code has a catalogue text.
        EXPECT_NE(text.rfind("message ", 0), 0u) << m;
        EXPECT_FALSE(text.empty()) << m;
    }
}

}  // namespace rkosscmd_test
