// The simulated server as the library sees it: its names, interfaces, resolver, process
// table and private /tmp.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "testbed/fixture.h"

namespace {

using Server = testbed::Test;

// Checks the simulated server from inside, by asking the C library, the kernel and the shell what
// an ordinary program would ask and comparing the answers with fixed expectations. Three helpers
// turn raw calls into plain values: one collects the interfaces, the other two resolve names and
// addresses and give an empty string when nothing is found. Several tests change the server
// through testbed functions and then look at the effect by another route, such as a fresh lookup
// or a shell command. Steps within a test build on each other, so their order matters.
struct Itf {
    std::string name, address, netmask;
    short flags = 0;
};

// The interface list the way the platform's interface-configuration request gives it.
std::vector<Itf> interfaces() {
    std::vector<Itf> out;
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return out;
    // Room for 32 entries: the request fills no more than ifc_len allows, so this array bounds the
    // length of the result.
    ifreq reqs[32];
    ifconf conf{};
    conf.ifc_len = sizeof reqs;
    conf.ifc_req = reqs;
    if (::ioctl(s, SIOCGIFCONF, &conf) == 0) {
        // The request overwrites ifc_len with the number of bytes it filled. With 40-byte records,
        // three interfaces leave 120, and the loop runs three times.
        for (size_t i = 0; i < conf.ifc_len / sizeof(ifreq); ++i) {
            Itf itf;
            itf.name = reqs[i].ifr_name;
            char buf[INET_ADDRSTRLEN];
            auto* sin = reinterpret_cast<sockaddr_in*>(&reqs[i].ifr_addr);
            itf.address = ::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
            // Both requests below find the interface by ifr_name and answer in the same union
            // behind it. The netmask therefore has to be turned into text before the flags are
            // asked for.
            ifreq q{};
            std::memcpy(q.ifr_name, reqs[i].ifr_name, IFNAMSIZ);
            // If a request fails, its field keeps the default, an empty netmask or zero flags, and
            // the interface is still listed.
            if (::ioctl(s, SIOCGIFNETMASK, &q) == 0) {
                auto* m = reinterpret_cast<sockaddr_in*>(&q.ifr_netmask);
                itf.netmask = ::inet_ntop(AF_INET, &m->sin_addr, buf, sizeof buf);
            }
            if (::ioctl(s, SIOCGIFFLAGS, &q) == 0) itf.flags = q.ifr_flags;
            out.push_back(itf);
        }
    }
    ::close(s);
    return out;
}

std::string lookup_address(const std::string& name) {
    hostent he, *res = nullptr;
    char buf[4096];
    int err = 0;
    // A name that is not found can come back as success with a null res, so both are tested. The
    // entry's pointers lead into buf, which is why the address is made into a string before
    // returning.
    if (::gethostbyname_r(name.c_str(), &he, buf, sizeof buf, &res, &err) != 0 || !res) return "";
    char out[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, res->h_addr_list[0], out, sizeof out);
}

std::string lookup_name(const std::string& address) {
    in_addr a;
    ::inet_pton(AF_INET, address.c_str(), &a);
    hostent he, *res = nullptr;
    char buf[4096];
    int err = 0;
    if (::gethostbyaddr_r(&a, sizeof a, AF_INET, &he, buf, sizeof buf, &res, &err) != 0 || !res)
        return "";
    // h_name is the main name of the entry, so an address that also has aliases comes back under
    // that one name. The returned string is a copy and outlives buf.
    return res->h_name;
}

TEST_F(Server, NamesAreTheServers) {
    utsname u;
    ASSERT_EQ(::uname(&u), 0);
    EXPECT_STREQ(u.nodename, "osserver");
    // This is the NIS domain name held by the kernel, which is separate from the node name and
    // from anything the resolver answers.
    char domain[256] = {};
    ASSERT_EQ(::getdomainname(domain, sizeof domain), 0);
    EXPECT_STREQ(domain, "testbed.example");
}

TEST_F(Server, InterfacesAreListedWithAddressesAndNetmasks) {
    auto list = interfaces();
    // This has to stop the test when it fails: the loop below uses positions in the list to index
    // want, which has three entries. The order of the interfaces is thereby checked too.
    ASSERT_EQ(list.size(), 3u);
    struct Want {
        const char *name, *address, *netmask;
    } want[] = {{"lo0", "127.0.0.1", "255.0.0.0"},
                {"net0", "10.0.0.1", "255.255.255.0"},
                {"net1", "192.168.5.1", "255.255.255.0"}};
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].name, want[i].name);
        EXPECT_EQ(list[i].address, want[i].address) << list[i].name;
        EXPECT_EQ(list[i].netmask, want[i].netmask) << list[i].name;
        EXPECT_TRUE(list[i].flags & IFF_UP) << list[i].name;
    }
    EXPECT_TRUE(list[0].flags & IFF_LOOPBACK);
}

TEST_F(Server, ResolverAnswersBothWays) {
    struct Case {
        const char *name, *address, *canonical;
    } cases[] = {
        {"osserver", "10.0.0.1", "osserver"},     {"osserver-b", "192.168.5.1", "osserver-b"},
        {"loghost", "192.168.5.1", "osserver-b"}, {"mailhost", "192.168.5.1", "osserver-b"},
        {"client1", "10.0.0.11", "client1"},      {"client3", "192.168.5.13", "client3"}};
    for (const auto& c : cases) {
        EXPECT_EQ(lookup_address(c.name), c.address) << c.name;
        EXPECT_EQ(lookup_name(c.address), c.canonical) << c.address;
    }
    EXPECT_EQ(lookup_address("no-such-host"), "");
    EXPECT_EQ(lookup_name("10.0.0.99"), "");
}

TEST_F(Server, HostTableIsTheServersAndCanBeChanged) {
    char target[256] = {};
    // readlink adds no terminating zero, so the last byte of the zeroed buffer is kept back for
    // it. A plain file instead of a link gives -1 and ends the test here.
    ASSERT_GT(::readlink("/etc/hosts", target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "./inet/hosts");
    testbed::set_host("pc7", "10.0.0.77", {"pc7-alias"});
    EXPECT_EQ(lookup_address("pc7-alias"), "10.0.0.77");
    EXPECT_EQ(lookup_name("10.0.0.77"), "pc7");
    // Setting a host again replaces its entry: pc7 moves to the new address, and the alias, not
    // given this time, stops resolving.
    testbed::set_host("pc7", "10.0.0.78");
    EXPECT_EQ(lookup_address("pc7"), "10.0.0.78");
    EXPECT_EQ(lookup_address("pc7-alias"), "");
    testbed::remove_host("pc7");
    EXPECT_EQ(lookup_address("pc7"), "");
    // Removing one host must leave the other entries in place.
    EXPECT_EQ(lookup_address("client1"), "10.0.0.11");
}

TEST_F(Server, ProcessTableShowsOnlyTheSandbox) {
    auto list = testbed::processes();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().pid, 1);
    std::map<pid_t, pid_t> parent;
    // The parents are collected first, so the climb below does not depend on the order of the
    // list.
    for (const auto& p : list) parent[p.pid] = p.parent;
    // Every process descends from the sandbox's init.
    for (const auto& p : list) {
        pid_t at = p.pid;
        // Climbs from parent to parent until it reaches 1: with 5 under 3 under 1, two hops are
        // enough. A pid missing from the table becomes 0, and the limit of 64 hops ends a climb
        // that never arrives.
        for (int hops = 0; at != 1 && hops < 64; ++hops) at = parent.count(at) ? parent[at] : 0;
        EXPECT_EQ(at, 1) << p.name;
    }
    // Searching for the init's own first argument must find the init alone.
    auto self = testbed::find_processes(testbed::processes()[0].argv.at(0));
    ASSERT_EQ(self.size(), 1u);
    EXPECT_EQ(self[0].pid, 1);
}

// Empty but for the folder of the build itself, when that lies under the machine's /tmp.
// The server's /tmp is a tmpfs of its own and empty, also for a run from a clone under the
// machine's /tmp: that is seen below /run/testbed/outside, where the working directory is.
TEST_F(Server, TmpStartsEmpty) {
    // The -A option lists hidden files as well, so a leftover dot file would also fail this.
    EXPECT_EQ(testbed::sh("ls -A /tmp").output, "");
    EXPECT_EQ(testbed::sh("stat -f -c %T /tmp").output, "tmpfs\n");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // Comparing five characters includes the slash, so /tmp/x is refused while a sibling such as
    // /tmpx is not.
    EXPECT_NE(std::strncmp(cwd, "/tmp/", 5), 0) << cwd;
}

// What the sandbox wrote, and nothing of the machine that it did not write.
TEST_F(Server, ChangedFilesAreWhatTheSandboxWrote) {
    const std::vector<std::string> before = testbed::changed_files();
    // rfind with position 0 can match only at the start, so a result of 0 means that f begins with
    // the prefix.
    for (const std::string& f : before) EXPECT_NE(f.rfind("/run/testbed/", 0), 0u) << f;
    testbed::write_file("/export/changed/a", "a\n");
    testbed::write_file("/tmp/b", "b\n");
    testbed::write_file("/run/c", "c\n");
    // The limit is set before d is written below it and released only after the second list is
    // taken, so the list has to cover a limited path as well.
    testbed::limit_filesystem("/export/limited", 64 * 1024);
    testbed::write_file("/export/limited/d", "d\n");
    const std::vector<std::string> after = testbed::changed_files();
    for (const char* path : {"/export/changed/a", "/tmp/b", "/run/c", "/export/limited/d"})
        EXPECT_NE(std::find(after.begin(), after.end(), path), after.end()) << path;
    // The machine's own files are seen in the sandbox but were not written there.
    for (const char* path : {"/bin/sh", "/etc/passwd"})
        EXPECT_EQ(std::find(after.begin(), after.end(), path), after.end()) << path;
    testbed::release_filesystem("/export/limited");
}

TEST_F(Server, PowersOverTheMachineAreDropped) {
    std::string status = testbed::read_file("/proc/self/status");
    auto at = status.find("CapBnd:");
    ASSERT_NE(at, std::string::npos);
    // The 7 skips the label; stoull passes over the blank after it and stops at the line end. Bit
    // n of the mask stands for capability n, so 16 is tested with 0x10000.
    unsigned long long bound = std::stoull(status.substr(at + 7), nullptr, 16);
    for (int cap : {16 /* module */, 17 /* raw I/O */, 25 /* clock */})
        EXPECT_FALSE(bound & (1ull << cap)) << cap;
    EXPECT_TRUE(bound & (1ull << 21)) << "mounting stays possible";
}

TEST_F(Server, FixtureFiles) {
    testbed::write_file("/export/root/client1/etc/motd", "hello\n", 0600);
    EXPECT_EQ(testbed::read_file("/export/root/client1/etc/motd"), "hello\n");
    EXPECT_EQ(testbed::sh("stat -c %a /export/root/client1/etc/motd").output, "600\n");
    // The target is relative and resolves from the link's own directory, so alias/etc/motd leads
    // to client1/etc/motd.
    testbed::make_symlink("client1", "/export/root/alias");
    EXPECT_EQ(testbed::read_file("/export/root/alias/etc/motd"), "hello\n");
    testbed::make_dir("/export/swap", 0700);
    EXPECT_EQ(testbed::sh("stat -c %a /export/swap").output, "700\n");
    testbed::remove_path("/export/root");
    EXPECT_FALSE(testbed::exists("/export/root"));
    // Removing a path that is already gone must be accepted quietly.
    EXPECT_NO_THROW(testbed::remove_path("/export/root"));
}

// Every kind of change a removal or an edit could make shows in the comparison.
TEST_F(Server, TreeSnapshotSeesEveryChange) {
    testbed::write_file("/export/t/file", "one\n", 0644);
    testbed::write_file("/export/t/gone", "x", 0644);
    testbed::make_symlink("file", "/export/t/link");
    testbed::make_dir("/export/t/dir", 0755);
    // The root that does not exist adds nothing: the comparison below with a snapshot taken
    // without it is empty.
    const testbed::Tree before = testbed::tree_snapshot({"/export/t", "/no/such/root"});
    EXPECT_EQ(before.count("/export/t/file"), 1u);
    EXPECT_EQ(before.at("/export/t/link").link, "file");
    EXPECT_TRUE(testbed::tree_diff(before, testbed::tree_snapshot({"/export/t"})).empty());

    testbed::write_file("/export/t/file", "two\n", 0644);  // same size, other content
    testbed::remove_path("/export/t/gone");
    testbed::make_symlink("dir", "/export/t/link");
    ASSERT_EQ(testbed::sh("chmod 0700 /export/t/dir && chown 1:2 /export/t/dir").status, 0);
    testbed::write_file("/export/t/dir/new", "");
    const std::vector<std::string> diff =
        testbed::tree_diff(before, testbed::tree_snapshot({"/export/t"}));
    // The differences come in path order, and the checks below rely on their positions, so a wrong
    // count has to stop the test.
    ASSERT_EQ(diff.size(), 5u) << ::testing::PrintToString(diff);
    // The first four lines are compared only by their beginnings; the link's line is compared
    // whole.
    EXPECT_EQ(diff[0].rfind("changed /export/t/dir: d 0755 0:0 -> d 0700 1:2", 0), 0u);
    EXPECT_EQ(diff[1].rfind("added /export/t/dir/new (f 0644 0:0 0 ", 0), 0u);
    EXPECT_EQ(diff[2].rfind("changed /export/t/file: f 0644 0:0 4 ", 0), 0u);
    EXPECT_EQ(diff[3].rfind("removed /export/t/gone", 0), 0u);
    EXPECT_EQ(diff[4], "changed /export/t/link: l 0777 0:0 -> file -> l 0777 0:0 -> dir");
    // The third argument names paths to leave out. dir/new is not in it, yet the result is empty,
    // so naming a directory covers what lies below it.
    EXPECT_EQ(
        testbed::tree_diff(before, testbed::tree_snapshot({"/export/t"}),
                           {"/export/t/dir", "/export/t/file", "/export/t/gone", "/export/t/link"}),
        std::vector<std::string>{});
}

}  // namespace
