// Helpers of the client add tests: a server with an installed OS service and its clone area,
// a client request, and the log as a list of entries.
#pragma once

#include <gtest/gtest.h>
#include <rkoss/client.h>
#include <rkoss/context.h>
#include <rkoss/install_library.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/log.h>
#include <rkoss/wrappers.h>
#include <testbed/fixture.h>
#include <testbed/testbed.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "system/vorn_test_support.h"

namespace client_add_test {

using args = std::vector<std::optional<std::string>>;

struct Logged {
    int code;
    args arguments;
    bool operator==(const Logged&) const = default;
    friend void PrintTo(const Logged& l, std::ostream* os) {
        *os << l.code << ::testing::PrintToString(l.arguments);
    }
};

inline std::vector<Logged> logged(const rkoss::rk_log& log) {
    std::vector<Logged> out;
    for (const rkoss::rk_log_entry& e : log.entries) out.push_back({e.msgcode, e.argv});
    return out;
}

inline std::vector<int> codes(const rkoss::rk_log& log) {
    std::vector<int> out;
    for (const rkoss::rk_log_entry& e : log.entries) out.push_back(e.msgcode);
    return out;
}

inline constexpr const char* kMedium = "/cdrom/tembrel10";
inline constexpr const char* kSpec = "sparc.kel4u.Tembrel_10";

// Installs services from a fresh medium; every spec gets its clone area unless clone is false.
inline void install(const std::vector<std::string>& specs, const std::string& medium_options = "",
                    bool clone = true) {
    vorn_test::make_medium(kMedium, medium_options);
    vorn_test::install_service(kMedium, specs, clone ? "--clone" : "");
}

// The roots a failed or refused add must leave as they were.
inline const std::vector<std::string> kServerTrees = {"/export", "/etc", "/tftpboot", "/rplboot"};

// The same with /var, whose tool records, spools and run files an add may touch: every entry of
// /var but what belongs to the machine the sandbox runs on and shows through its overlay (its
// package cache, gigabytes nobody on the server writes; its logs and its scratch /var/tmp, which
// other work on the machine changes at any time) and the testbed's own state (its journal and
// faults change with every command).
inline std::vector<std::string> server_trees_and_var() {
    std::vector<std::string> roots = kServerTrees;
    for (const auto& entry : std::filesystem::directory_iterator("/var"))
        if (entry.path() != "/var/cache" && entry.path() != "/var/lib" &&
            entry.path() != "/var/log" && entry.path() != "/var/tmp")
            roots.push_back(entry.path());
    for (const auto& entry : std::filesystem::directory_iterator("/var/lib"))
        if (entry.path() != "/var/lib/testbed") roots.push_back(entry.path());
    std::sort(roots.begin(), roots.end());
    return roots;
}

// A server with one installed service, a context with the server's name, the install library
// family loaded, and a request for client1 (10.0.0.11 in the host table).
class Server : public testbed::Test {
  protected:
    void SetUp() override {
        testbed::Test::SetUp();
        rkoss::rk_mgmt_context_init(&context);
        rkoss::rk_mgmt_context_sethost(&context, "osserver");
        rkoss::rkossclntinit(&client);
        request(&client, "client1", "10.0.0.11", kSpec);
    }
    void TearDown() override {
        rkoss::rkossclntfree(&client);
        rkoss::rk_mgmt_context_free(&context);
        if (loaded) {
            rkoss::rk_log log;
            rkoss::rk_vorn_free(&log);
        }
    }

    void load_family() {
        rkoss::rk_log log;
        ASSERT_EQ(rkoss::rk_vorn_init(&log), 0);
        loaded = true;
    }

    static void request(rkoss::rk_oss_client* c, const char* host, const char* ip,
                        const char* spec) {
        c->host_name = host;
        c->sysid.hostname = host;
        c->ip_address = ip;
        c->sysid.ip_address = ip;
        c->ethernet_address = "8:0:20:a:b:c";
        rkoss::rk_parse_platform_spec(&c->oss, spec);
    }

    rkoss::rk_log& log() { return context.log; }

    rkoss::rk_mgmt_context context;
    rkoss::rk_oss_client client;
    bool loaded = false;
};

// The server above with its service installed and ns1 (10.0.0.5) in the host table, for Java
// requests; valid() gives one for client1 that client add accepts, and add() runs it in a fresh
// context.
class JavaServer : public Server {
  protected:
    void SetUp() override {
        Server::SetUp();
        install({kSpec});
        testbed::set_host("ns1", "10.0.0.5");
    }

    static void valid(rkoss::rk_diskless_client* dc) {
        rkoss::rk_diskless_client_init(dc);
        dc->hostName = "client1";
        dc->ipAddress = "10.0.0.11";
        dc->ethernetAddress = "8:0:20:a:b:c";
        dc->os = kSpec;
        dc->nameService = "NIS";
        dc->nameServer = "ns1";
        dc->nameServerIpAddress = "10.0.0.5";
        dc->domain = "testbed.example";
        dc->timeZone = "US/Eastern";
        dc->locale = "C";
        dc->netmask = "255.255.255.0";
        dc->securityPolicy = "none";
    }

    int add(rkoss::rk_diskless_client* dc) {
        rkoss::rk_mgmt_context_free(&context);
        rkoss::rk_mgmt_context_init(&context);
        rkoss::rk_mgmt_context_sethost(&context, "osserver");
        return rkoss::rkossdcadd_jni(dc, &context);
    }
};

}  // namespace client_add_test
