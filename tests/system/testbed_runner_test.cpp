// The sandbox seen from outside: what testbed/run leaves behind (nothing), exit statuses,
// options, layers and parallel runs. Runs on the machine itself, as root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testbed/testbed.h"

namespace {

// Starts the testbed tool as a process of its own and judges it by its exit status, its output and
// what is left on the machine afterwards. Tests mostly go through run(), which quotes a shell
// command for the sandbox and returns an Outcome; those that send signals fork and exec the tool
// themselves, because they need its process id. Host files and folders get names from unique(),
// and the tests remove them again. The fixture skips every test when the effective user is not
// root.
struct Outcome {
    int status = -1;
    std::string output;
};

// Makes one shell word of any text. Nothing is expanded between single quotes, so only the quote
// itself needs care: it closes the word, adds an escaped quote and opens the word again, so that
// it's becomes 'it'\''s'. The result can be quoted again for a shell inside a shell.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs testbed/run with the options and a shell command inside; output joins both streams.
Outcome run(const std::string& options, const std::string& inside) {
    // The options are left unquoted so that one string can carry several of them, or quotes of its
    // own as in --hostname 'bad name'. Only the inside command is quoted to stay one argument.
    std::string cmd =
        std::string(TESTBED_TOOL) + " run " + options + " -- sh -c " + quote(inside) + " 2>&1";
    Outcome r;
    FILE* p = ::popen(cmd.c_str(), "r");
    // The status is still -1 here, a value that no ended command gives.
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    // The loop above reads until every holder of the pipe's write end has closed it, so a
    // background process that kept the output open would hold run() up before this point.
    int st = ::pclose(p);
    // A death by signal is reported as a shell does it: signal 9 gives 128 + 9 = 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// The process id separates test programs running at once and the counter separates calls within
// one, as in testbed-keep-1234-1. The counter has no lock, so call this from the main thread only,
// as the tests here do.
std::string unique(const std::string& base) {
    static int n = 0;
    return base + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

// lstat does not follow links, so a symbolic link left behind counts even when its target is gone.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Host processes of "sleep SECONDS"; the odd number of seconds marks the test's own.
int sleeping(const std::string& seconds) {
    int count = 0;
    // The argument list must be exactly "sleep" and the number. Shells and the tool itself also
    // carry the number in their arguments and must not be counted; a zombie has already ended and
    // is left out too.
    for (const auto& p : testbed::processes())
        if (p.argv.size() == 2 && p.argv[0] == "sleep" && p.argv[1] == seconds && p.state != 'Z')
            ++count;
    return count;
}

// The mounts as this test process sees them, for comparing before and after a run.
std::string mountinfo() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Runner : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running.
        if (::geteuid() != 0) GTEST_SKIP() << "the simulated server needs root";
    }
};

TEST_F(Runner, ServerIdentityAndDefaultNetwork) {
    // awk keeps the interface name and the address and drops the state column between them. The
    // last expected line shows that osserver-b belongs to net1's address.
    Outcome r = run("",
                    "hostname; domainname; ip -4 -br addr | awk '{print $1, $3}'; "
                    "getent hosts osserver-b");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output,
              "osserver\ntestbed.example\nlo0 127.0.0.1/8\nnet0 10.0.0.1/24\n"
              "net1 192.168.5.1/24\n192.168.5.1     osserver-b loghost mailhost\n");
}

TEST_F(Runner, ExitStatusIsTheCommands) {
    struct Case {
        const char* inside;
        int status;
    } cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"kill -9 $$", 137}, {"exec /nonexistent/x", 127}};
    // 137 is 128 + 9 for the killed shell, and 127 is the shell's status for a command that is not
    // found. The $$ reaches the inner shell unexpanded because run() quotes it.
    for (const auto& c : cases) EXPECT_EQ(run("", c.inside).status, c.status) << c.inside;
}

TEST_F(Runner, ChangesInsideStayInside) {
    std::string name = unique("testbed-isolation");
    // Compared again at the end: a mount made for the sandbox must not show in the machine's own
    // mount table.
    std::string before = mountinfo();
    Outcome r = run("", "mkdir -p /export/" + name + " && echo x > /export/" + name + "/f && " +
                            "echo y > /etc/" + name + " && echo z > /tmp/" + name + " && " +
                            "echo w > /var/tmp/" + name + " && rm -f /etc/hostname && " +
                            "cat /export/" + name + "/f");
    ASSERT_EQ(r.status, 0) << r.output;
    // The file was really written and read back inside, so its absence outside is not for want of
    // a write.
    EXPECT_EQ(r.output, "x\n");
    for (const auto& p : {"/export/" + name, "/etc/" + name, "/tmp/" + name, "/var/tmp/" + name})
        EXPECT_FALSE(exists(p)) << p;
    EXPECT_EQ(mountinfo(), before);
}

TEST_F(Runner, NoProcessOutlivesTheCommand) {
    // Process id 12345 gives 4345.25. That is over an hour, so a sleeper cannot end by itself
    // during the test, and the range and fraction differ from those of the test that kills the
    // runner.
    std::string marker = std::to_string(4000 + ::getpid() % 1000) + ".25";
    // Three sleepers that are harder and harder to end: a plain background child, one in a session
    // of its own, and one that inherits ignored TERM and HUP signals.
    Outcome r = run("", "sleep " + marker + " & setsid sh -c 'sleep " + marker +
                            " &' ; (trap '' TERM HUP; sleep " + marker + ") & echo started");
    ASSERT_EQ(r.status, 0) << r.output;
    // Checked at once, without polling: the sleepers have to be gone by the time the tool has
    // returned.
    EXPECT_EQ(sleeping(marker), 0);
}

TEST_F(Runner, KillingTheRunnerEndsTheSandbox) {
    std::string marker = std::to_string(5000 + ::getpid() % 1000) + ".5";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(TESTBED_TOOL, "testbed", "run", "--", "sleep", marker.c_str(), nullptr);
        ::_exit(127);
    }
    // One deadline serves both waiting loops, so the start and the end of the sandbox share ten
    // seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sleeping(marker) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The count is kept and asserted only after the kill and the waitpid, so that a failure does
    // not leave the runner and its child behind.
    int seen = sleeping(marker);
    ::kill(pid, SIGKILL);
    int st;
    ::waitpid(pid, &st, 0);
    ASSERT_EQ(seen, 1);
    // SIGKILL leaves the runner no chance to end its processes itself, and waitpid has waited for
    // the runner alone. The sleeper may therefore disappear a little later, which is why this
    // polls.
    while (sleeping(marker) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sleeping(marker), 0);
}

TEST_F(Runner, TerminationSignalReachesTheCommand) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(TESTBED_TOOL, "testbed", "run", "--", "sleep", "30", nullptr);
        ::_exit(127);
    }
    // Gives the tool time to start the command before the signal is sent; the command's 30 seconds
    // are far longer than this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, SIGTERM);
    int st;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    // The tool has to exit by itself with 128 + 15 = 143; being killed by the signal would fail
    // here.
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 128 + SIGTERM);
}

TEST_F(Runner, KeptUpperLayerHoldsTheChanges) {
    std::string dir = "/var/tmp/" + unique("testbed-keep");
    Outcome r = run("--keep=" + dir, "mkdir -p /export/kept && echo kept > /export/kept/file");
    ASSERT_EQ(r.status, 0) << r.output;
    // Read from the machine after the sandbox has ended: the path inside, /export/kept/file, is
    // found below DIR/upper.
    std::ifstream in(dir + "/upper/export/kept/file");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "kept");
    testbed::remove_path(dir);
}

TEST_F(Runner, NetworkAndHostOptions) {
    // The name after the comma in --if becomes a host name for that address, as the lookup of s16b
    // shows. Giving --if also replaces the default interfaces: net1 is absent from the expected
    // list. In --host the first name is the main one and the next its alias.
    struct Case {
        std::string options, inside, expected;
    } cases[] = {
        {"--hostname server9 --domain eng.example.com", "hostname; domainname",
         "server9\neng.example.com\n"},
        {"--if net0=172.16.1.1/16,s16 --if net0:1=172.16.9.9/16,s16b",
         "ip -4 addr show | awk '$1 == \"inet\" {print $NF, $2}'; getent hosts s16b",
         "lo0 127.0.0.1/8\nnet0 172.16.1.1/16\nnet0:1 172.16.9.9/16\n172.16.9.9      s16b\n"},
        {"--host pc1=10.0.0.77,pc1-alias", "getent hosts pc1-alias; getent hosts 10.0.0.77",
         "10.0.0.77       pc1 pc1-alias\n10.0.0.77       pc1 pc1-alias\n"},
        {"--ether net1=08:00:20:aa:bb:cc", "cat /sys/class/net/net1/address",
         "08:00:20:aa:bb:cc\n"},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.options, c.inside);
        EXPECT_EQ(r.status, 0) << c.options << ": " << r.output;
        EXPECT_EQ(r.output, c.expected) << c.options;
    }
}

TEST_F(Runner, ConfigurationFile) {
    std::string file = "/var/tmp/" + unique("testbed-conf");
    // The trailing comment must not become part of the host name. On an interface line the words
    // after the address are its host names, so looking up labhost finds labserver-2 with labhost
    // as its alias.
    testbed::write_file(file,
                        "hostname labserver   # a comment\n"
                        "interface net0 10.1.0.1/24 labserver\n"
                        "interface net2 10.2.0.1/25 labserver-2 labhost\n"
                        "host lab1 10.2.0.5 lab1-alias\n");
    Outcome r = run("--config " + file,
                    "hostname; ip -4 -br addr | awk '{print $1, $3}'; getent hosts labhost lab1");
    // Removed before the assertions, so a failed one leaves no file behind.
    testbed::remove_path(file);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output,
              "labserver\nlo0 127.0.0.1/8\nnet0 10.1.0.1/24\nnet2 10.2.0.1/25\n"
              "10.2.0.1        labserver-2 labhost\n10.2.0.5        lab1 lab1-alias\n");
}

TEST_F(Runner, BadOptionsAreRefusedBeforeAnythingStarts) {
    // The second case names the logical interface net0:1 without giving its net0.
    for (const char* options : {"--if net0=10.0.0.300/24", "--if net0:1=10.0.0.2/24",
                                "--hostname 'bad name'", "--layer /nonexistent/layer", "--bogus"}) {
        Outcome r = run(options, "echo ran");
        EXPECT_EQ(r.status, 2) << options;
        // The output holds the tool's own message as well, so a message containing the letters
        // "ran" would also fail here.
        EXPECT_EQ(r.output.find("ran"), std::string::npos) << options;
    }
}

TEST_F(Runner, LayersStackWithTheLaterOnTop) {
    std::string low = "/var/tmp/" + unique("testbed-layer-low");
    std::string high = "/var/tmp/" + unique("testbed-layer-high");
    testbed::write_file(low + "/usr/sbin/tbcheck", "#!/bin/sh\necho low\n", 0755);
    testbed::write_file(low + "/etc/tbonly-low", "low\n");
    testbed::write_file(high + "/usr/sbin/tbcheck", "#!/bin/sh\necho high\n", 0755);
    // Both layers have tbcheck, and the answer "high" shows that the later one covers it;
    // tbonly-low exists only below and must be seen through the upper layer. The last command
    // writes to that file so that the layer on the machine can be checked afterwards.
    Outcome r = run("--layer " + low + " --layer " + high,
                    "/usr/sbin/tbcheck; cat /etc/tbonly-low; echo changed > /etc/tbonly-low");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "high\nlow\n");
    std::ifstream in(low + "/etc/tbonly-low");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "low") << "a layer is read-only";
    ::setenv("TESTBED_LAYERS", low.c_str(), 1);
    // Here the layer comes from the environment alone, without an option. The child inherits the
    // variable from this process, so it has to be unset again before the next test runs.
    Outcome env = run("", "/usr/sbin/tbcheck");
    ::unsetenv("TESTBED_LAYERS");
    EXPECT_EQ(env.output, "low\n");
    testbed::remove_path(low);
    testbed::remove_path(high);
}

TEST_F(Runner, NestedLayersAreStackedByCopy) {
    // One layer inside the other: the kernel refuses to stack them, the copy takes over.
    std::string outer = "/var/tmp/" + unique("testbed-layer-outer");
    testbed::write_file(outer + "/usr/sbin/tbouter", "#!/bin/sh\necho outer\n", 0755);
    testbed::write_file(outer + "/inner/usr/sbin/tbinner", "#!/bin/sh\necho inner\n", 0755);
    // The folder "inner" is a subfolder of the first layer and the root of the second, so its
    // program must appear directly in /usr/sbin.
    Outcome r = run("--layer " + outer + " --layer " + outer + "/inner",
                    "/usr/sbin/tbouter; /usr/sbin/tbinner");
    testbed::remove_path(outer);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "outer\ninner\n");
}

TEST_F(Runner, OtherFileSystemsAreCopyOnWriteOrStayReadOnly) {
    // The machine's other mounts, made in a mount namespace of the test's own.
    std::string rw = "/var/tmp/" + unique("testbed-rwfs");
    std::string ro = "/var/tmp/" + unique("testbed-rofs");
    testbed::make_dir(rw);
    testbed::make_dir(ro);
    // Reads the machine's content, overwrites it, reads it back and then tries the read-only file
    // system. The braces let the shell's own message about the failed redirection be discarded
    // too.
    std::string inside = "cat " + rw + "/f; echo inside > " + rw + "/f; cat " + rw +
                         "/f; { echo x > " + ro + "/g; } 2>/dev/null || echo refused";
    // The final cat runs outside the sandbox but in the same mount namespace: it must still give
    // "host" after "inside" was written. The inside command is quoted here and the whole script
    // once more for unshare.
    std::string script = "mount -t tmpfs rw " + rw + " && echo host > " + rw + "/f && " +
                         "mount -t tmpfs -o ro ro " + ro + " && " + TESTBED_TOOL +
                         " run -- sh -c " + quote(inside) + " && cat " + rw + "/f";
    FILE* p = ::popen(
        ("unshare --mount --propagation private sh -c " + quote(script) + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = ::pclose(p);
    // The two tmpfs mounts existed only in the namespace made by unshare; on the machine these are
    // plain empty folders.
    testbed::remove_path(rw);
    testbed::remove_path(ro);
    // This is the raw wait status; 0 means a normal exit with status 0, so every step of the &&
    // chain succeeded.
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out, "host\ninside\nrefused\nhost\n");
}

// The server's /tmp is its own and empty, also with folders of the machine's /tmp mirrored:
// those are seen, copy-on-write, below /run/testbed/outside, and the working directory and the
// command's paths in them are moved there (a clone under /tmp runs its tests as it is).
TEST_F(Runner, TmpIsEmptyAndMirroredFoldersAreSeenOutsideIt) {
    const std::string dir = "/tmp/" + unique("testbed-mirror");
    // The folder's full path is appended, so /tmp/x is seen at /run/testbed/outside/tmp/x.
    const std::string view = "/run/testbed/outside" + dir;
    testbed::write_file(dir + "/seen", "host\n");
    testbed::write_file(dir + "/show", "#!/bin/sh\npwd\necho \"$1\"\ncat \"$SEEN\"\n", 0755);
    // The folder exists on the machine but is not named to the tool here, so nothing of it may
    // show in /tmp.
    Outcome hidden =
        run("", "ls -A /tmp | wc -l; test -e " + dir + "/seen && echo visible || echo hidden");
    EXPECT_EQ(hidden.output, "0\nhidden\n");
    Outcome shown = run("--mirror " + dir, "ls -A /tmp | wc -l; cat " + view +
                                               "/seen; echo inside > " + view + "/seen");
    EXPECT_EQ(shown.output, "0\nhost\n");
    std::ifstream in(dir + "/seen");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "host");

    // A command, its arguments, its variables and its working directory under the folder.
    const std::string command = "cd " + quote(dir) + " && SEEN=" + quote(dir + "/seen") + " " +
                                TESTBED_TOOL + " run -- " + quote(dir + "/show") + " " +
                                quote("--file=" + dir + "/seen") + " 2>&1";
    // run() is not used because this command needs a working directory and a variable set on the
    // machine's side. No --mirror is given: the folder has to be found from the paths themselves.
    Outcome moved;
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) moved.output.append(buf, n);
    moved.status = ::pclose(p);
    // The lines are the moved working directory, the argument with the path behind "--file="
    // moved, and the file read through the moved variable. Its content is still "host" because the
    // write above stayed in its sandbox.
    EXPECT_EQ(moved.output, view + "\n--file=" + view + "/seen\nhost\n");
    testbed::remove_path(dir);
}

TEST_F(Runner, ParallelSandboxesDoNotMeet) {
    constexpr int kRuns = 8;
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes only its own element and the vector never
    // grows, so no lock is needed.
    std::vector<Outcome> results(kRuns);
    for (int i = 0; i < kRuns; ++i)
        threads.emplace_back([i, &results] {
            std::string v = std::to_string(i);
            // The pause between writing and reading lets the runs overlap. With a shared /export
            // or /tmp, a run could read the number of another one.
            results[i] = run("", "mkdir -p /export && echo " + v + " > /export/who && echo " + v +
                                     " > /tmp/who && sleep 0.2 && cat /export/who /tmp/who");
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kRuns; ++i) {
        EXPECT_EQ(results[i].status, 0) << results[i].output;
        EXPECT_EQ(results[i].output, std::to_string(i) + "\n" + std::to_string(i) + "\n");
    }
}

// The script in a clone without a build: it compiles the testbed program once, outside the
// clone, and leaves the clone as it was. The compiler is stood in for by a copy of the built
// program, with every call counted.
TEST_F(Runner, ScriptWithoutABuildCompilesOutsideTheClone) {
    const std::string top = unique("/tmp/testbed-script"), clone = top + "/clone";
    testbed::make_dir(clone, 0755);
    // Only the script, the sources and the headers are copied, so the clone starts without a built
    // program.
    testbed::sh("mkdir -p " + quote(clone + "/testbed") + " && cp -R " +
                quote(TESTBED_SOURCE_DIR "/run") + " " + quote(TESTBED_SOURCE_DIR "/src") + " " +
                quote(TESTBED_SOURCE_DIR "/include") + " " + quote(clone + "/testbed/"));
    testbed::write_file(top + "/cxx",
                        "#!/bin/sh\necho call >> " + top +
                            "/calls\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; "
                            "shift; done\ncp " TESTBED_TOOL " \"$out\"\n",
                        0755);
    const std::string files = "cd " + quote(clone) + " && find . | LC_ALL=C sort";
    // The sorted list of names is compared after both rounds, so any file added to the clone
    // shows.
    const std::string before = testbed::sh(files).output;
    // The two variables are unset so that values from the caller's environment do not reach the
    // script. With HOME below the test's folder, the cache is made there and removed with it.
    const std::string env = "env -u TESTBED_BIN -u XDG_CACHE_HOME HOME=" + quote(top + "/home") +
                            " CXX=" + quote(top + "/cxx") + " ";
    // The first round has to compile and the second has to find the result of the first.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        testbed::Result r =
            testbed::sh(env + quote(clone + "/testbed/run") + " --print-config 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        // The line comes from the program's own configuration, so the copied program was really
        // run and not just put in place.
        EXPECT_NE(r.output.find("hostname osserver\n"), std::string::npos) << r.output;
    }
    EXPECT_EQ(testbed::sh(files).output, before);
    EXPECT_FALSE(exists(clone + "/testbed/.bin"));
    EXPECT_EQ(testbed::read_file(top + "/calls"), "call\n");  // the second run reuses it
    // Counts the programs left in the cache: two rounds must leave a single one.
    EXPECT_EQ(testbed::sh("find " + quote(top + "/home/.cache/rkoss-testbed") +
                          " -type f -name testbed | wc -l")
                  .output,
              "1\n");
    testbed::remove_path(top);
}

}  // namespace
