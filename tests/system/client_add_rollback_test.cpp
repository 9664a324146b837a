// One run of a client add for the rollback test (client_add_rollback_driver.cpp starts it once per
// fault point, each time in a fresh simulated server).
//
// Without ADD_FAULT the add succeeds, and the case prints the fault points it offers: every call
// of every program of every command line the add ran ("call PROGRAM<TAB>SKIP<TAB>ARGS-REGEX",
// the call after SKIP earlier ones with the same arguments), and every step that makes
// something below /export, /tftpboot or /rplboot ("step NAME"). ADD_CLIENT=x86 makes the client
// an x86 one; ADD_SERVED=1 adds client0 of the same service first, so that client1 is added to a
// server that already serves a client. With ADD_FAULT set to one of the points, the same add
// runs with that one call failing, or with the file system of that step full (no block and no
// inode left) from the step on. A failed add must then leave /export, /etc, /tftpboot, /rplboot
// and /var, the live shares and the running daemons as they were, apart from what is shared by
// every client; an add that ends with 0 must leave a client that can boot, and nothing that was
// there before removed.
#include <rkoss/client_add.h>
#include <rkoss/message_codes.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <iostream>
#include <map>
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
        "|changed /tftpboot: d [0-7]+ 0:0 -> d 0755 0:0"
        "|added /var/sadm/system/config_tftp \\(d )");
    return std::regex_search(line, allowed);
}

// A change a complete add of client1 makes to a table every client has a line in.
bool made_for_client1(const std::string& line) {
    static const std::regex tables(
        "^changed /etc/(dfs/dfstab|dfs/sharetab|ethers|bootparams|inet/inetd.conf|vfstab|mnttab|"
        "inet/hosts|hosts)[:]");
    return std::regex_search(line, tables);
}

// The NFS shares the server has now, one line each as the share command lists them.
std::set<std::string> live_shares() {
    std::set<std::string> out;
    std::istringstream in(testbed::sh("/usr/sbin/share").output);
    for (std::string line; std::getline(in, line);) out.insert(line);
    return out;
}

// The boot and NFS daemons running now.
std::set<std::string> running_daemons() {
    std::set<std::string> out;
    for (const char* d : {"mountd", "nfsd", "in.rarpd", "rpc.bootparamd", "rpld", "inetd"})
        if (!testbed::find_processes(d).empty()) out.insert(d);
    return out;
}

// What an add that reported success must have made for the client to boot; the things missing.
std::vector<std::string> missing_for_boot(const rk_oss_client& c, bool x86) {
    std::vector<std::string> missing;
    const auto need = [&](bool ok, const std::string& what) {
        if (!ok) missing.push_back(what);
    };
    const std::string root = *c.root;
    need(testbed::exists(root + "/etc/vfstab"), root + "/etc/vfstab");
    need(testbed::exists(root + "/etc/sysidcfg"), root + "/etc/sysidcfg");
    need(testbed::exists(*c.swap), *c.swap);
    need(testbed::exists(*c.dump), *c.dump);
    need(testbed::exists(x86 ? "/rplboot/10.0.0.11.inetboot" : "/tftpboot/0A00000B"), "boot link");
    need(testbed::read_file("/etc/bootparams").find("client1\troot=") != std::string::npos,
         "boot parameters");
    need(testbed::read_file("/etc/ethers").find("\tclient1") != std::string::npos,
         "Ethernet entry");
    const std::string shares = testbed::sh("/usr/sbin/share").output;
    for (const std::string& path : {root, *c.swap, *c.dump, *c.usr_path})
        need(shares.find(" " + path + " ") != std::string::npos, "share of " + path);
    for (const char* d : {"mountd", "nfsd", "rpc.bootparamd"})
        need(!testbed::find_processes(d).empty(), d);
    return missing;
}

class AddRollback : public client_add_test::Server {};

TEST_F(AddRollback, Point) {
    const char* fault = std::getenv("ADD_FAULT");
    // ADD_CLIENT=x86: an x86 client, whose boot files go to /rplboot.
    const char* kind = std::getenv("ADD_CLIENT");
    const bool x86 = kind && std::string(kind) == "x86";
    // ADD_SERVED=1: the server already serves client0 of the same service when client1 is added.
    const char* served = std::getenv("ADD_SERVED");
    for (const std::string& fs : kOwnFileSystems) testbed::limit_filesystem(fs, 512ull << 20);
    const char* spec = x86 ? "i386.i86pc.Tembrel_10" : client_add_test::kSpec;
    if (x86) {
        install({spec}, "--isa i386");
        rk_oss_free(&client.oss, 1);
        rk_parse_platform_spec(&client.oss, spec);
    } else {
        install({spec});
    }
    load_family();
    if (served && std::string(served) == "1") {
        testbed::set_host("client0", "10.0.0.10");
        rk_oss_client other;
        rkossclntinit(&other);
        request(&other, "client0", "10.0.0.10", spec);
        other.ethernet_address = "8:0:20:a:b:0";
        other.swap_size = 1;
        rk_mgmt_context own;
        rk_mgmt_context_init(&own);
        rk_mgmt_context_sethost(&own, "osserver");
        ASSERT_EQ(rkossdcadd(&other, &own), 0) << ::testing::PrintToString(codes(own.log));
        rkossclntfree(&other);
        rk_mgmt_context_free(&own);
    }
    // A client whose root lies elsewhere and that has a dump file makes every kind of area.
    client.root = "/export/roots/client1";
    client.dump = "/export/dump/client1";
    client.dump_size = 1;
    client.swap_size = 1;
    testbed::clear_journal();
    testbed::clear_faults();
    const std::vector<std::string> trees = client_add_test::server_trees_and_var();
    const testbed::Tree before = testbed::tree_snapshot(trees);
    const std::set<std::string> shares_before = live_shares();
    const std::set<std::string> daemons_before = running_daemons();

    // "call PROGRAM<TAB>SKIP<TAB>ARGS-REGEX": the call of the program whose arguments match,
    // after SKIP such calls that ran as they should.
    // Several points, one a line, fault together.
    std::string fault_step;
    std::istringstream faults(fault ? fault : "");
    for (std::string point; std::getline(faults, point);) {
        if (point.starts_with("call ")) {
            std::istringstream in(point.substr(5));
            testbed::Fault f;
            std::string skip;
            std::getline(in, f.program, '\t');
            std::getline(in, skip, '\t');
            std::getline(in, f.args);
            f.skip = std::stoi(skip);
            f.times = 1;
            f.output = {"injected failure"};
            testbed::add_fault(f);
        } else if (point.starts_with("step ")) {
            fault_step = point.substr(5);
        }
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
        // Every call of every program, one point each: the k-th call of a program with the same
        // arguments is faulted alone.
        std::map<std::string, int> seen;
        for (const std::string& line : testbed::journal_lines())
            for (const auto& [program, args] : programs_of(line)) {
                const std::string pattern = "^" + escape_regex(args) + "$";
                const int skip = seen[program + "\t" + pattern]++;
                std::cout << "POINT\tcall " << program << "\t" << skip << "\t" << pattern << "\n";
            }
        for (const std::string& step : file_steps) std::cout << "POINT\tstep " << step << "\n";
        return;
    }

    std::cout << "OUTCOME\t" << result << "\t" << failed_step << "\t" << failed_code << "\n";
    // A fault the add never reached must not meet the checks.
    testbed::clear_faults();
    const std::set<std::string> shares_after = live_shares();
    const std::set<std::string> daemons_after = running_daemons();
    // What was there before and is gone or changed now, whatever the outcome: a wrong removal.
    std::vector<std::string> wrong;
    for (const std::string& s : shares_before)
        if (!shares_after.count(s)) wrong.push_back("share withdrawn: " + s);
    for (const std::string& d : daemons_before)
        if (!daemons_after.count(d)) wrong.push_back("daemon stopped: " + d);
    if (result == 0) {
        // The fault was one the add may go on after: the client must be able to boot.
        for (const std::string& m : missing_for_boot(client, x86))
            std::cout << "MISSING\t" << m << "\n";
        EXPECT_EQ(missing_for_boot(client, x86), std::vector<std::string>{});
    } else {
        EXPECT_FALSE(failed_step.empty());
        ASSERT_FALSE(log().entries.empty());
        // The rollback removed everything, so it logged nothing on top of the failing step.
        EXPECT_EQ(log().entries.front().msgcode, failed_code)
            << ::testing::PrintToString(codes(log()));
        if (!fault_step.empty()) {
            EXPECT_EQ(failed_step, fault_step);
        }
    }
    std::vector<std::string> left;
    for (const std::string& line : testbed::tree_diff(
             before, testbed::tree_snapshot(trees),
             {"/export/.testbed-full", "/tftpboot/.testbed-full", "/rplboot/.testbed-full"})) {
        if (result == 0) {
            // A complete add changes the server; only what was there before counts.
            if (line.starts_with("removed ") ||
                (line.starts_with("changed ") && !may_stay(line) && !made_for_client1(line)))
                wrong.push_back(line);
        } else if (line.starts_with("added ")) {
            if (!may_stay(line)) left.push_back(line);
        } else if (!may_stay(line)) {
            wrong.push_back(line);
        }
    }
    if (result != 0) {
        for (const std::string& s : shares_after)
            if (!shares_before.count(s)) left.push_back("share left: " + s);
    }
    for (const std::string& line : left) std::cout << "LEFT\t" << line << "\n";
    for (const std::string& line : wrong) std::cout << "WRONG\t" << line << "\n";
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

}  // namespace
}  // namespace rkoss
