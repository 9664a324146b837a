// Cost of a client add on a server whose services already run: the whole add minus the copy of
// the clone area into the new root, for client 1 to client 1000 added one after the other, so
// that the later adds find the tables (shares, boot parameters, Ethernet addresses, hosts) full
// of the clients before them. Runs inside the simulated server; see bench/README.md.
#include <benchmark/benchmark.h>
#include <rkoss/rkoss.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int kClients = 1000;
constexpr const char* kSpec = "sparc.kel4u.Tembrel_10";

int sh(const std::string& command) {
    return std::system(command.c_str());
}

// A server with one service and its clone area, the client hosts in its table, and the services
// a client boots from already running.
bool prepare() {
    if (::access("/run/testbed", F_OK) != 0) {
        std::fprintf(stderr,
                     "bench_client_add runs inside the simulated server (bench/README.md)\n");
        return false;
    }
    if (sh("TESTBED_QUIET=1 /usr/lib/testbed/vorn/make-media --quiet /cdrom/t10 && "
           "TESTBED_QUIET=1 /usr/lib/testbed/vorn/install-service -d /cdrom/t10 --clone " +
           std::string(kSpec) + " >/dev/null") != 0)
        return false;
    std::ofstream hosts("/etc/inet/hosts", std::ios::app);
    for (int i = 1; i <= kClients; ++i)
        hosts << "10.0." << 10 + i / 250 << "." << 1 + i % 250 << "\tbench" << i << "\n";
    hosts.close();
    return sh("TESTBED_QUIET=1 sh -c '"
              "for d in mountd nfsd rpc.bootparamd; do "
              "  platform-ctl daemon $d start >/dev/null || exit 1; done; "
              "platform-ctl daemon in.rarpd start -a >/dev/null || exit 1; "
              "sed -i \"s/^#tftp/tftp/\" /etc/inet/inetd.conf && platform-ctl inetd reload "
              ">/dev/null'") == 0;
}

struct times {
    double total_ms = 0, copy_ms = 0;
    std::vector<std::pair<std::string, double>> steps;  // each step's time, in order
};

// Adds client number n; the swap file is dropped afterwards so that a thousand clients fit in
// the sandbox's memory (it is no table the later adds read).
bool add_client(int n, times* t) {
    rkoss::rk_mgmt_context context;
    rkoss::rk_mgmt_context_init(&context);
    rkoss::set_sysinfo_hostname(&context);
    rkoss::rk_oss_client client;
    rkoss::rkossclntinit(&client);
    const std::string host = "bench" + std::to_string(n);
    const std::string ip =
        "10.0." + std::to_string(10 + n / 250) + "." + std::to_string(1 + n % 250);
    char ether[32];
    std::snprintf(ether, sizeof ether, "8:0:20:0:%x:%x", n / 256, n % 256);
    client.host_name = client.sysid.hostname = host;
    client.ip_address = client.sysid.ip_address = ip;
    client.ethernet_address = ether;
    client.swap_size = 1;
    rkoss::rk_parse_platform_spec(&client.oss, kSpec);

    clock_type::time_point step_start;
    rkoss::rk_add_observer observer;
    observer.before = [&](const rkoss::rk_add_step_info&) { step_start = clock_type::now(); };
    observer.after = [&](const rkoss::rk_add_step_info& step, int) {
        const double ms =
            std::chrono::duration<double, std::milli>(clock_type::now() - step_start).count();
        t->steps.emplace_back(step.name, ms);
        if (step.name == "root contents") t->copy_ms = ms;
    };
    const auto start = clock_type::now();
    const int result = rkoss::rk_dcadd_observed(&client, &context, &observer);
    t->total_ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    if (result != 0) {
        for (const auto& e : context.log.entries) std::fprintf(stderr, "%d ", e.msgcode);
        std::fprintf(stderr, "<- client %d failed\n", n);
    }
    if (client.swap) ::unlink(client.swap->c_str());
    rkoss::rkossclntfree(&client);
    rkoss::rk_mgmt_context_free(&context);
    return result == 0;
}

void BM_client_add(benchmark::State& state) {
    static const bool ready = prepare();
    if (!ready) {
        state.SkipWithError("the server cannot be prepared");
        return;
    }
    rkoss::rk_log log;
    rkoss::rk_vorn_init(&log);
    std::vector<times> all;
    for (auto _ : state) {
        times t;
        if (!add_client(static_cast<int>(all.size()) + 1, &t)) {
            state.SkipWithError("an add failed");
            break;
        }
        all.push_back(t);
        state.SetIterationTime((t.total_ms - t.copy_ms) / 1000.0);
    }
    rkoss::rk_vorn_free(&log);
    if (all.size() < kClients) return;
    for (int n : {1, 10, 100, 1000}) {
        const times& t = all[static_cast<std::size_t>(n - 1)];
        state.counters["client" + std::to_string(n) + "_ms"] = t.total_ms - t.copy_ms;
        std::printf("client %4d: add %7.2f ms, clone copy %6.2f ms, overhead %7.2f ms\n", n,
                    t.total_ms, t.copy_ms, t.total_ms - t.copy_ms);
        std::printf("            ");
        for (const auto& [name, ms] : t.steps)
            if (ms >= 1.0) std::printf(" %s %.1f;", name.c_str(), ms);
        std::printf("\n");
    }
    std::vector<double> overhead;
    for (const times& t : all) overhead.push_back(t.total_ms - t.copy_ms);
    std::vector<double> sorted = overhead;
    std::sort(sorted.begin(), sorted.end());
    const double first = overhead.front(), last = overhead.back();
    state.counters["median_ms"] = sorted[sorted.size() / 2];
    state.counters["max_ms"] = sorted.back();
    state.counters["last_over_first"] = last / first;
    std::printf("overhead: median %.2f ms, max %.2f ms; client 1000 / client 1 = %.2f\n",
                sorted[sorted.size() / 2], sorted.back(), last / first);
}
BENCHMARK(BM_client_add)->Iterations(kClients)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
