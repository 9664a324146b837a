// One run of a client add for the rollback test (client_add_rollback_driver.cpp starts it once per
// fault point, each time in a fresh simulated server).
//
// Without ADD_FAULT the add succeeds, and the case prints the fault points it offers: every
// program of every command line the add ran ("command PROGRAM ARGS-REGEX"), and every step that
// makes something below /export, /tftpboot or /rplboot ("step NAME"); ADD_CLIENT=x86 makes
// the client an x86 one. With ADD_FAULT set to one of
// them, the same add runs with that program failing, or with the file system of that step full
// (no block and no inode left) from the step on; a failed add must then leave /export, /etc,
// /tftpboot and /rplboot as they were, apart from what is shared by every client.
#include <rkoss/client_add.h>
#include <rkoss/message_codes.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "system/client_add_support.h"

namespace rkoss {
namespace {

using client_add_test::codes;
using client_add_test::install;

// File systems of their own, so that one can be filled while the others work.
const std::vector<std::string> kOwnFileSystems = {"/export", "/tftpboot", "/rplboot"};

std::string escape_regex(const std::string& text) {
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The programs of a command line with their arguments: the line split at the shell's command
// separators, redirections dropped, shell builtins passed over.
std::vector<std::pair<std::string, std::string>> programs_of(const std::string& line) {
    static const std::set<std::string> builtins = {"cd", "set", "exit", "true", ":", "exec"};
    std::vector<std::pair<std::string, std::string>> out;
    std::string segment;
    auto flush = [&] {
        std::istringstream words(segment);
        std::vector<std::string> w;
        bool target = false;  // the word after a redirection operator names its file
        for (std::string word; words >> word;) {
            if (target) {
                target = false;
                continue;
            }
            const std::size_t op = word.find_first_of("<>");
            if (op == std::string::npos) {
                w.push_back(word);
                continue;
            }
            // "junk>" is the word junk and an operator; "1>" and "2>&1" are operators alone.
            const std::string before = word.substr(0, op);
            if (!before.empty() && before.find_first_not_of("0123456789") != std::string::npos)
                w.push_back(before);
            target = word.find_last_of("<>") == word.size() - 1;
        }
        segment.clear();
        if (w.empty() || builtins.count(w[0])) return;
        std::string args;
        for (std::size_t i = 1; i < w.size(); ++i) args += (i > 1 ? " " : "") + w[i];
        out.emplace_back(w[0], args);
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // "2>&1" is a redirection, not a command separator.
        const bool separator = c == ';' || c == '|' || c == '(' || c == ')' || c == '\n' ||
                               (c == '&' && (i == 0 || line[i - 1] != '>'));
        if (separator)
            flush();
        else
            segment += c;
    }
    flush();
    return out;
}

// Leaves no block and no inode free in the file system at path (one of kOwnFileSystems).
void fill_completely(const std::string& path) {
    testbed::fill_filesystem(path, 0);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(path.c_str(), &vfs), 0);
    const std::string inodes = "nr_inodes=" + std::to_string(vfs.f_files - vfs.f_ffree);
    ASSERT_EQ(::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT, inodes.c_str()), 0)
        << "cannot take the inodes of " << path;
}

// What a failed add may leave: the shared boot directories and programs, the mount points in a
// shared /usr and the mode of the directory that holds the client roots.
bool may_stay(const std::string& line) {
    static const std::regex allowed(
        "(added /tftpboot( |/tftpboot |/inetboot\\.[^/ ]+ )"
        "|added /rplboot( |/[a-z]+\\.com |/inetboot\\.[^/ ]+ )"
        "|added /export/exec/.*/usr/(kvm|share) "
        "|changed /export/root: d [0-7]+ 0:0 -> d 0700 0:0"
        "|changed /tftpboot: d [0-7]+ 0:0 -> d 0755 0:0)");
    return std::regex_search(line, allowed);
}

class AddRollback : public client_add_test::Server {};

TEST_F(AddRollback, Point) {
    const char* fault = std::getenv("ADD_FAULT");
    // ADD_CLIENT=x86: an x86 client, whose boot files go to /rplboot.
    const char* kind = std::getenv("ADD_CLIENT");
    const bool x86 = kind && std::string(kind) == "x86";
    for (const std::string& fs : kOwnFileSystems) testbed::limit_filesystem(fs, 512ull << 20);
    if (x86) {
        install({"i386.i86pc.Tembrel_10"}, "--isa i386");
        rk_oss_free(&client.oss, 1);
        rk_parse_platform_spec(&client.oss, "i386.i86pc.Tembrel_10");
    } else {
        install({client_add_test::kSpec});
    }
    load_family();
    // A client whose root lies elsewhere and that has a dump file makes every kind of area.
    client.root = "/export/roots/client1";
    client.dump = "/export/dump/client1";
    client.dump_size = 1;
    client.swap_size = 1;
    testbed::clear_journal();
    testbed::clear_faults();
    const testbed::Tree before = testbed::tree_snapshot(client_add_test::kServerTrees);

    std::string fault_step;
    if (fault && std::string(fault).starts_with("command ")) {
        std::istringstream in(std::string(fault).substr(8));
        testbed::Fault f;
        in >> f.program;
        std::getline(in >> std::ws, f.args);
        f.output = {"injected failure"};
        testbed::add_fault(f);
    } else if (fault && std::string(fault).starts_with("step ")) {
        fault_step = std::string(fault).substr(5);
    }

    // Which step failed, and the newest code when it did.
    std::string failed_step;
    int failed_code = 0;
    std::vector<std::string> file_steps;
    rk_add_observer observer;
    observer.before = [&](const rk_add_step_info& step) {
        // Every step that makes something under a file system of its own: a full file system
        // there is a fault point, for the steps that run commands too.
        const std::string made = step.makes.substr(0, step.makes.find(' '));
        if (step.action != rk_add_action::check)
            for (const std::string& fs : kOwnFileSystems)
                if (made == fs || made.starts_with(fs + "/")) file_steps.push_back(step.name);
        if (step.name != fault_step) return;
        const std::string target = step.makes.substr(0, step.makes.find(' '));
        for (const std::string& fs : kOwnFileSystems)
            if (target == fs || target.starts_with(fs + "/")) fill_completely(fs);
    };
    observer.after = [&](const rk_add_step_info& step, int result) {
        if (result == 0 || !failed_step.empty()) return;
        failed_step = step.name;
        failed_code = log().entries.empty() ? 0 : log().entries.front().msgcode;
    };
    const int result = rk_dcadd_observed(&client, &context, &observer);

    if (!fault) {
        ASSERT_EQ(result, 0) << ::testing::PrintToString(codes(log()));
        std::set<std::string> offered;
        for (const std::string& line : testbed::journal_lines())
            for (const auto& [program, args] : programs_of(line))
                if (offered.insert(program + " ^" + escape_regex(args) + "$").second)
                    std::cout << "POINT\tcommand " << program << " ^" << escape_regex(args)
                              << "$\n";
        for (const std::string& step : file_steps) std::cout << "POINT\tstep " << step << "\n";
        return;
    }

    std::cout << "OUTCOME\t" << result << "\t" << failed_step << "\t" << failed_code << "\n";
    if (result == 0) return;  // a failure the add goes on after (the boot-configuration tool)
    EXPECT_FALSE(failed_step.empty());
    ASSERT_FALSE(log().entries.empty());
    // The rollback removed everything, so it logged nothing on top of the failing step.
    EXPECT_EQ(log().entries.front().msgcode, failed_code) << ::testing::PrintToString(codes(log()));
    if (!fault_step.empty()) {
        EXPECT_EQ(failed_step, fault_step);
    }
    std::vector<std::string> left;
    for (const std::string& line : testbed::tree_diff(
             before, testbed::tree_snapshot(client_add_test::kServerTrees),
             {"/export/.testbed-full", "/tftpboot/.testbed-full", "/rplboot/.testbed-full"}))
        if (!may_stay(line)) left.push_back(line);
    for (const std::string& line : left) std::cout << "LEFT\t" << line << "\n";
    EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace rkoss
