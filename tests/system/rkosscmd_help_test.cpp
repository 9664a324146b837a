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
// after a .TP in it an option.
option_lists from_man_page() {
    option_lists lists;
    std::string current;
    bool after_tp = false, in_subcommands = false;
    const std::regex subsection("^\\.SS \"?([a-z ]+?)\"?$");
    // The page writes a hyphen as \-, so the name is captured with its backslashes:
    // \-\-password\-file gives password\-file, which the replacement below turns into
    // password-file.
    const std::regex option("^\\.BI? \\\\-\\\\-([a-z\\\\-]+)( .*)?$");
    for (const std::string& line : run_result::lines(testbed::read_file(kManPage))) {
        if (line.rfind(".SH ", 0) == 0) {
            in_subcommands = line == ".SH SUBCOMMANDS";
            // Each new section ends the current subcommand, so options described after SUBCOMMANDS
            // are not credited to the last one.
            current.clear();
        }
        std::smatch m;
        if (in_subcommands && std::regex_match(line, m, subsection)) {
            current = m[1];
            lists[current];
        } else if (!current.empty() && after_tp && std::regex_match(line, m, option)) {
            std::string name = m[1];
            name = std::regex_replace(name, std::regex("\\\\-"), "-");
            lists[current].insert("--" + name);
        }
        // Holds for one line only: a bold option name in running text, not directly after .TP, is
        // not counted.
        after_tp = line == ".TP";
    }
    return lists;
}

TEST(RkosscmdHelp, ManualPageAndHelpAgree) {
    const option_lists help = from_help();
    // A floor on the count, since two empty maps would compare equal if neither parser matched
    // anything.
    ASSERT_GE(help.size(), 7u);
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
    // Only the first word of two-word subcommands is offered at this level; the second follows
    // once "client" is typed.
    EXPECT_EQ(complete("rkosscmd \\\"\\\""),
              (std::set<std::string>{"--help", "client", "interface", "osservice"}));
    EXPECT_EQ(complete("rkosscmd client \\\"\\\""),
              (std::set<std::string>{"add", "delete", "modify", "probe"}));
    EXPECT_EQ(complete("rkosscmd osservice l"), (std::set<std::string>{"list"}));
    option_lists help = from_help();
    for (auto& [name, options] : help) options.insert("--help");
    EXPECT_EQ(complete("rkosscmd client add --"), help.at("client add"));
    EXPECT_EQ(complete("rkosscmd interface --"), help.at("interface"));
    EXPECT_EQ(complete("rkosscmd client probe --t"), (std::set<std::string>{"--timeout"}));
}

}  // namespace
