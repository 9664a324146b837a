// rkosscmd's --help, its manual page and its bash completion name the same subcommands and, for
// each subcommand, the same options.
#include <map>
#include <regex>
#include <set>

#include "system/rkosscmd_support.h"

namespace {

using namespace rkosscmd_test;
using option_lists = std::map<std::string, std::set<std::string>>;

constexpr const char* kManPage = "/usr/share/man/man8/rkosscmd.8";
constexpr const char* kCompletion = "/usr/share/bash-completion/completions/rkosscmd";

// Subcommand -> options, from "rkosscmd --help" and "rkosscmd SUBCOMMAND --help".
option_lists from_help() {
    option_lists lists;
    const run_result top = rkosscmd("--help");
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions work only in functions
    // returning void.
    EXPECT_EQ(top.status, 0) << describe(top);
    // True from the "Subcommands:" heading to the next blank line, so indented text elsewhere in
    // the help is not taken for a subcommand.
    bool in_list = false;
    // One or two lowercase words indented by two spaces, with at least two more before the
    // description: "  client add  TEXT" yields "client add".
    const std::regex subcommand_line("^  ([a-z]+(?: [a-z]+)?)  +\\S.*$");
    for (const std::string& line : top.out_lines()) {
        if (line == "Subcommands:") in_list = true;
        if (line.empty()) in_list = false;
        std::smatch m;
        if (!in_list || !std::regex_match(line, m, subcommand_line)) continue;
        std::string name = m[1];
        const run_result help = rkosscmd(name + " --help");
        EXPECT_EQ(help.status, 0) << describe(help);
        EXPECT_EQ(help.out.rfind("usage: rkosscmd " + name, 0), 0u) << help.out;
        // The lookup creates the entry, so a subcommand without options still takes part in the
        // comparison.
        std::set<std::string>& options = lists[name];
        const std::regex option_line("^  (--[a-z-]+).*$");
        for (const std::string& l : help.out_lines()) {
            std::smatch o;
            // --help is left out here; the completion test puts it back before comparing.
            if (std::regex_match(l, o, option_line) && o[1] != "--help") options.insert(o[1]);
        }
    }
    return lists;
}

// The same from the page: each .SS names a subcommand below SUBCOMMANDS, each .B/.BI line
// after a .TP in it an option; the options below GLOBAL OPTIONS belong to every subcommand.
option_lists from_man_page() {
    option_lists lists;
    std::set<std::string> globals;
    std::string current;
    bool after_tp = false, in_subcommands = false, in_globals = false;
    const std::regex subsection("^\\.SS \"?([a-z ]+?)\"?$");
    const std::regex option("^\\.BI? \\\\-\\\\-([a-z\\\\-]+)( .*)?$");
    for (const std::string& line : run_result::lines(testbed::read_file(kManPage))) {
        if (line.rfind(".SH ", 0) == 0) {
            in_subcommands = line == ".SH SUBCOMMANDS";
            in_globals = line == ".SH \"GLOBAL OPTIONS\"";
            current.clear();
        }
        std::smatch m;
        if (in_globals && after_tp && std::regex_match(line, m, option)) {
            std::string name = m[1];
            globals.insert("--" + std::regex_replace(name, std::regex("\\\\-"), "-"));
        }
        if (in_subcommands && std::regex_match(line, m, subsection)) {
            current = m[1];
            lists[current];
        } else if (!current.empty() && after_tp && std::regex_match(line, m, option)) {
            std::string name = m[1];
            name = std::regex_replace(name, std::regex("\\\\-"), "-");
            lists[current].insert("--" + name);
        }
        after_tp = line == ".TP";
    }
    // --help is not counted as an option of a subcommand, and --version stands alone.
    globals.erase("--help");
    globals.erase("--version");
    for (auto& [name, options] : lists) options.insert(globals.begin(), globals.end());
    return lists;
}

TEST(RkosscmdHelp, ManualPageAndHelpAgree) {
    const option_lists help = from_help();
    ASSERT_GE(help.size(), 10u);
    EXPECT_EQ(from_man_page(), help);
    // Every subcommand takes --json, the two client requests the password sources.
    for (const auto& [name, options] : help) EXPECT_TRUE(options.count("--json")) << name;
    EXPECT_TRUE(help.at("client add").count("--password-file"));
    EXPECT_TRUE(help.at("client add").count("--check"));
}

// Completes the words as bash would, with the command found in PATH; an empty word is \"\".
std::set<std::string> complete(const std::string& words) {
    // The last word is the one being completed: three words give COMP_CWORD 2. Error output is
    // merged in, so a shell complaint shows up as an unexpected candidate. With no candidates
    // printf still prints one empty line, which the loop below drops.
    const testbed::Result r = testbed::sh("PATH=/usr/sadm/lib/wbem:$PATH bash -c '. " +
                                          std::string(kCompletion) + "; COMP_WORDS=(" + words +
                                          "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _rkosscmd; "
                                          "printf \"%s\\n\" \"${COMPREPLY[@]}\"' 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    std::set<std::string> out;
    for (const std::string& l : run_result::lines(r.output))
        if (!l.empty()) out.insert(l);
    return out;
}

TEST(RkosscmdHelp, CompletionOffersWhatHelpLists) {
    EXPECT_EQ(complete("rkosscmd \\\"\\\""),
              (std::set<std::string>{"--help", "--json", "--quiet", "--version", "client", "help",
                                     "interface", "osservice"}));
    EXPECT_EQ(complete("rkosscmd client \\\"\\\""),
              (std::set<std::string>{"--help", "--json", "--quiet", "add", "delete", "list",
                                     "modify", "probe", "show"}));
    EXPECT_EQ(complete("rkosscmd --json client \\\"\\\""), complete("rkosscmd client \\\"\\\""));
    EXPECT_EQ(complete("rkosscmd osservice l"), (std::set<std::string>{"list"}));
    option_lists help = from_help();
    for (auto& [name, options] : help) {
        options.insert("--help");
        // Every subcommand's options, also after global options and other options.
        EXPECT_EQ(complete("rkosscmd " + name + " --"), options) << name;
        EXPECT_EQ(complete("rkosscmd --quiet " + name + " --json --"), options) << name;
    }
    EXPECT_EQ(complete("rkosscmd client probe --t"), (std::set<std::string>{"--timeout"}));
    // After an option that takes a free value, nothing is offered.
    EXPECT_EQ(complete("rkosscmd client add client1 --address \\\"\\\""), std::set<std::string>{});
}

class RkosscmdCompletion : public Server {};

// Host names come from the clients the server serves (not the host table), services and
// platforms from what is installed or on the medium, time zones from the service.
TEST_F(RkosscmdCompletion, FromTheServersData) {
    install_service();
    ASSERT_EQ(rkosscmd("client add " + client1_options()).status, 0);
    EXPECT_EQ(complete("rkosscmd client delete \\\"\\\""), std::set<std::string>{"client1"});
    EXPECT_EQ(complete("rkosscmd client probe --host \\\"\\\""), std::set<std::string>{"client1"});
    EXPECT_EQ(complete("rkosscmd client show c"), std::set<std::string>{"client1"});
    EXPECT_EQ(complete("rkosscmd client add client2 --os \\\"\\\""), std::set<std::string>{kSpec});
    EXPECT_EQ(complete("rkosscmd osservice delete \\\"\\\""),
              std::set<std::string>{"sparc.all.Tembrel_10"});
    EXPECT_EQ(complete(std::string("rkosscmd osservice add --media ") + kMedium + " --platform s"),
              (std::set<std::string>{"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10"}));
    EXPECT_EQ(complete("rkosscmd osservice add --media /export/med"),
              std::set<std::string>{"/export/media"});
    const std::set<std::string> zones =
        complete("rkosscmd client modify client1 --timezone Europe/");
    ASSERT_FALSE(zones.empty());
    for (const std::string& z : zones) {
        EXPECT_EQ(z.rfind("Europe/", 0), 0u) << z;
        EXPECT_TRUE(
            testbed::exists("/export/exec/Tembrel_10_sparc.all/usr/share/lib/zoneinfo/" + z))
            << z;
    }
}

// The name services the help names, the completion offers and the add takes are one list: the
// library's validator's. Another name is a usage error that names the option and the list.
TEST_F(RkosscmdCompletion, NameServicesAreTheValidatorsOwn) {
    install_service();
    const std::set<std::string> offered =
        complete("rkosscmd client add client2 --name-service \\\"\\\"");
    EXPECT_EQ(offered, (std::set<std::string>{"NIS", "NIS+", "NONE"}));
    std::set<std::string> named;
    const run_result help = rkosscmd("client add --help");
    for (const std::string& line : help.out_lines()) {
        if (line.rfind("  --name-service ", 0) != 0) continue;
        const std::string text = line.substr(line.find("name service"));
        const std::regex upper("[A-Z][A-Z+]+");
        for (auto m = std::sregex_iterator(text.begin(), text.end(), upper);
             m != std::sregex_iterator(); ++m)
            named.insert(m->str());
    }
    EXPECT_EQ(named, offered) << help.out;
    const std::string client2 =
        std::string("client add client2 --address 10.0.0.12 --ether 8:0:20:1:2:3 --os ") + kSpec +
        " --check --json --name-service ";
    for (const std::string name : {"NIS", "NIS+", "NONE", "none", "nis+"}) {
        SCOPED_TRACE(name);
        const run_result r = rkosscmd(client2 + name);
        EXPECT_NE(r.status, 2) << describe(r);
        EXPECT_EQ(r.out.find("\"code\": 11527"), std::string::npos) << r.out;
    }
    EXPECT_EQ(rkosscmd(client2 + "NONE").status, 0);
    for (const std::string name : {"DNS", "LDAP", "NIS++"}) {
        SCOPED_TRACE(name);
        const run_result r = rkosscmd(client2 + name);
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_EQ(r.json().at("error"),
                  "--name-service '" + name + "' is not valid: give NIS, NIS+ or NONE");
    }
}

}  // namespace
