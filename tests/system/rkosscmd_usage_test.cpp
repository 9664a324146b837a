// Usage errors of rkosscmd: exit status 2, one line that says what is wrong and one hint, and
// nothing run or changed, also where the same request with a correct command line would add a
// client. A password given on the command line is one of them, and never shows in the output.
#include "system/rkosscmd_support.h"

namespace {

using namespace rkosscmd_test;

// Runs a table of wrong command lines through the installed command and expects the same kind of
// refusal from each. A row pairs the arguments with a phrase that the first error line must
// contain. The service is installed before the table runs, so a refused "client add" cannot be put
// down to a missing service. The journal is cleared and checked for every row, while the server's
// trees are compared once, from before the first row to after the last.
struct usage_case {
    std::string args;
    std::string says;  // in the first line of standard error
};

class RkosscmdUsage : public Server {};

TEST_F(RkosscmdUsage, WrongCommandLinesRunNothing) {
    install_service();
    // The file exists with mode 0600, so the row that gives both --password-file and
    // --password-prompt is about the combination and not about an unreadable file.
    testbed::write_file("/tmp/pw", "s3cret\n", 0600);
    // These options are complete for "client add"; a row appends one mistake to them. "--host
    // client2", for example, is a second --host because client1 is already named here.
    const std::string client = client1_options();
    const std::vector<usage_case> cases = {
        {"", "a subcommand is missing"},
        {"frobnicate", "unknown subcommand 'frobnicate'"},
        {"client frob", "unknown subcommand 'client frob'"},
        {"client", "'client' needs a verb"},
        {"client add " + client + " --swap-size", "option --swap-size needs a value (MB)"},
        {"client add " + client + " --swap-size 2x", "--swap-size needs a whole number"},
        {"client add " + client + " --colour red", "unknown option '--colour' for client add"},
        {"client add " + client + " --check=yes", "option --check takes no value"},
        {"client add " + client + " --host client2", "option --host is given twice"},
        {"client add --address 10.0.0.11", "client add needs --host NAME"},
        {"client add " + client + " extra", "unexpected argument 'extra' for client add"},
        {"client add " + client + " --password s3cret", "the root password is never taken"},
        {"client add " + client + " --password=s3cret", "the root password is never taken"},
        {"client add " + client + " --root-password s3cret", "the root password is never taken"},
        {"client modify --host client1 --passwd s3cret", "the root password is never taken"},
        {"client delete --host client1 -p s3cret", "the root password is never taken"},
        {"client add " + client + " --password-file /tmp/pw --password-prompt",
         "--password-file and --password-prompt exclude each other"},
        {"client add " + client + " --password-file /tmp/missing", "cannot read /tmp/missing"},
        {"client add " + client + " --password-prompt", "--password-prompt needs a terminal"},
        {"client probe", "client probe needs HOST"},
        {"client probe 'client1;reboot'", "'client1;reboot' is not a host name"},
        {"client probe client1 --root /etc", "'/etc' cannot be a client's root"},
        {"client probe client1 --os sparc", "--os needs a platform spec"},
        {"client probe client1 --timeout 0", "--timeout needs whole seconds"},
        {"client probe client1 client2 --root /export/root/client1",
         "--root names the root of one client"},
        {"client probe client1 client1", "client client1 is named twice"},
        {"osservice add osserver /cdrom", "osservice add takes five arguments"},
        {"osservice add --media /cdrom", "osservice add needs --platform SPEC"},
        {"osservice list --platform x", "unknown option '--platform' for osservice list"},
        {"interface --address 10.0.0.11", "interface needs both --address and --host"},
    };
    // Taken after install_service(), so what the installation wrote is part of the starting state
    // and not a difference.
    const testbed::Tree before = testbed::tree_snapshot(kServerTrees);
    for (const usage_case& c : cases) {
        SCOPED_TRACE("rkosscmd " + c.args);
        testbed::clear_journal();
        // The arguments pass through a shell: the quotes around 'client1;reboot' keep the
        // semicolon from ending the command. Standard input is /dev/null, which the row about
        // --password-prompt needing a terminal depends on.
        const run_result r = rkosscmd(c.args);
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> err = r.err_lines();
        // Fatal because err[0] and err[1] are read below; a row with another number of lines ends
        // the whole test.
        ASSERT_EQ(err.size(), 2u) << describe(r);
        // rfind from position 0 can match only at the start, so this is a prefix check.
        EXPECT_EQ(err[0].rfind("rkosscmd: ", 0), 0u) << err[0];
        EXPECT_NE(err[0].find(c.says), std::string::npos) << err[0];
        EXPECT_NE(err[1].find("--help"), std::string::npos) << err[1];
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << "the password was shown";
        EXPECT_TRUE(testbed::journal_lines().empty());
    }
    // One comparison stands for the whole table, so a difference found here does not tell which
    // row made it.
    EXPECT_EQ(testbed::tree_diff(before, testbed::tree_snapshot(kServerTrees), {"/etc/mnttab"}),
              std::vector<std::string>{});
    EXPECT_FALSE(testbed::exists("/export/root/client1"));
}

}  // namespace
