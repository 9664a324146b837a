// check_server_status on a server whose boot services run already, as a client add ends: every
// daemon is found in the process table, the TFTP line is on, and the probe is answered by the
// simulated server's real TFTP service. Nothing is started and no fixed wait is paid, so one
// call costs what its process table scans, its two shell commands (probe file written and
// removed) and one TFTP round trip cost.
//
// The benchmark runs inside the simulated server: started outside, it starts itself in a fresh
// sandbox with the build's layer (root needed). At the end it prints the median of a SPARC
// client's call beside the 50 ms it must stay under.
#include <benchmark/benchmark.h>
#include <rkoss/boot_services.h>
#include <rkoss/client.h>
#include <rkoss/context.h>
#include <rkoss/host_mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kLimitMs = 50.0;

rkoss::rk_oss_client make_client(const char* isa, const char* platform) {
    rkoss::rk_oss_client c;
    rkoss::rkossclntinit(&c);
    c.oss.os_name = "Tembrel";
    c.oss.version = "10";
    c.oss.isa = isa;
    c.oss.platform = platform;
    c.host_name = "client1";
    c.ip_address = "10.0.0.11";
    c.client_type = rkoss::RK_CLIENT_DISKLESS;
    return c;
}

// One call; aborts the run when it fails or logs anything, since its time would mean nothing.
void call(const rkoss::rk_oss_client& client, rkoss::rk_mgmt_context* context) {
    const int result = rkoss::check_server_status(&client, context);
    if (result != 0 || !context->log.entries.empty()) {
        std::fprintf(stderr, "check_server_status: result %d, %zu log entries\n", result,
                     context->log.entries.size());
        std::exit(1);
    }
}

void run_case(benchmark::State& state, const char* isa, const char* platform) {
    const rkoss::rk_oss_client client = make_client(isa, platform);
    rkoss::rk_mgmt_context context;
    rkoss::rk_mgmt_context_init(&context);
    rkoss::rk_mgmt_context_sethost(&context, "osserver");
    for (auto _ : state) call(client, &context);
    rkoss::rk_mgmt_context_free(&context);
}

void BM_check_server_status_sparc(benchmark::State& state) {
    run_case(state, "sparc", "kel4u");
}
void BM_check_server_status_x86(benchmark::State& state) {
    run_case(state, "i386", "i86pc");
}
void BM_tftpd_responds(benchmark::State& state) {
    rkoss::rk_log log;
    for (auto _ : state)
        if (rkoss::tftpd_responds(nullptr, &log) != 1) state.SkipWithError("no TFTP answer");
}
BENCHMARK(BM_check_server_status_sparc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_check_server_status_x86)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tftpd_responds)->Unit(benchmark::kMillisecond);

// The server as a client add finds it when other clients exist: every daemon running, the
// TFTP line on (the first call switches it on and tells inetd).
void prepare_server() {
    const char* const commands[] = {
        "/usr/local/sbin/platform-ctl daemon in.rarpd start -a",
        "/usr/local/sbin/platform-ctl daemon rpc.bootparamd start",
        "/usr/local/sbin/platform-ctl daemon mountd start",
        "/usr/local/sbin/platform-ctl daemon nfsd start -a 16",
        "/usr/local/sbin/platform-ctl daemon rpld start -a",
    };
    for (const char* command : commands)
        if (std::system(command) != 0) {
            std::fprintf(stderr, "%s failed\n", command);
            std::exit(1);
        }
    const rkoss::rk_oss_client sparc = make_client("sparc", "kel4u");
    rkoss::rk_mgmt_context context;
    rkoss::rk_mgmt_context_init(&context);
    rkoss::rk_mgmt_context_sethost(&context, "osserver");
    call(sparc, &context);
    rkoss::rk_mgmt_context_free(&context);
}

double median_sparc_ms(int calls) {
    const rkoss::rk_oss_client sparc = make_client("sparc", "kel4u");
    rkoss::rk_mgmt_context context;
    rkoss::rk_mgmt_context_init(&context);
    rkoss::rk_mgmt_context_sethost(&context, "osserver");
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        call(sparc, &context);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    rkoss::rk_mgmt_context_free(&context);
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const char* inside = std::getenv("TESTBED");
    if (!inside || std::string(inside) != "1") {
        // Into a fresh simulated server of this build.
        std::vector<char*> args{const_cast<char*>(TESTBED_TOOL), const_cast<char*>("run"),
                                const_cast<char*>("--layer"), const_cast<char*>(TESTBED_LAYER),
                                const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(TESTBED_TOOL, args.data());
        std::perror(TESTBED_TOOL);
        return 1;
    }
    prepare_server();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double median = median_sparc_ms(101);
    std::printf(
        "\ncheck_server_status, SPARC client, services running, TFTP probe included: "
        "median %.2f ms per call over 101 calls (limit %.0f ms): %s\n",
        median, kLimitMs, median < kLimitMs ? "within" : "OVER THE LIMIT");
    return median < kLimitMs ? 0 : 2;
}
