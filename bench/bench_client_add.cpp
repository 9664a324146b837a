// Cost of a client add as the server grows: one add on a fresh server beside the same add on a
// server that already serves RKOSS_BENCH_CLIENTS clients (1000 by default), in interleaved
// rounds. Started outside the simulated server, the program starts itself twice, in two fresh
// sandboxes of this build; each prepares its server (the service, its clone area, the host table,
// running boot and NFS services, and on the one the clients it serves, added through the library)
// and then, told by the coordinator, adds one more client, reports the add's times, and deletes
// that client again so that every round finds the same server. See bench/README.md.
#include <benchmark/benchmark.h>
#include <rkoss/rkoss.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr const char* kSpec = "sparc.kel4u.Tembrel_10";
// The goals: the library's own CPU and the whole add at the full server against the fresh one,
// and what the add costs beside the copy of the root on the fresh one.
constexpr double kCpuRatioGoal = 1.2;
constexpr double kAddRatioGoal = 1.3;
constexpr double kOverheadGoalMs = 100.0;

int clients_served() {
    const char* n = std::getenv("RKOSS_BENCH_CLIENTS");
    return n ? std::max(1, std::atoi(n)) : 1000;
}

int rounds() {
    const char* n = std::getenv("RKOSS_BENCH_ROUNDS");
    return n ? std::max(1, std::atoi(n)) : 21;
}

int sh(const std::string& command) {
    return std::system(command.c_str());
}

// ---- Inside a sandbox: one server ------------------------------------------------------------

// Client n's host name and address (n from 1); the measured client is number clients + 1 on
// both servers, so both host tables are the same.
std::string host_of(int n) {
    return "bench" + std::to_string(n);
}
std::string address_of(int n) {
    return "10.0." + std::to_string(10 + n / 250) + "." + std::to_string(1 + n % 250);
}

bool prepare(int clients) {
    if (sh("TESTBED_QUIET=1 /usr/lib/testbed/vorn/make-media --quiet /cdrom/t10 && "
           "TESTBED_QUIET=1 /usr/lib/testbed/vorn/install-service -d /cdrom/t10 --clone " +
           std::string(kSpec) + " >/dev/null") != 0)
        return false;
    std::ofstream hosts("/etc/inet/hosts", std::ios::app);
    for (int i = 1; i <= clients + 1; ++i) hosts << address_of(i) << "\t" << host_of(i) << "\n";
    hosts.close();
    return sh("TESTBED_QUIET=1 sh -c '"
              "for d in mountd nfsd rpc.bootparamd; do "
              "  platform-ctl daemon $d start >/dev/null || exit 1; done; "
              "platform-ctl daemon in.rarpd start -a >/dev/null || exit 1; "
              "sed -i \"s/^#tftp/tftp/\" /etc/inet/inetd.conf && platform-ctl inetd reload "
              ">/dev/null'") == 0;
}

double cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct add_times {
    double total_ms = 0, copy_ms = 0, cpu_ms = 0;
    std::vector<std::pair<std::string, double>> step_cpu_ms;  // the library's CPU per step
};

// Adds client number n; with keep false it is deleted again afterwards. Swap files are dropped
// after the add so that a thousand clients fit in the sandbox's memory (no table holds them).
bool add_client(int n, bool keep, add_times* t) {
    rkoss::rk_mgmt_context context;
    rkoss::rk_mgmt_context_init(&context);
    rkoss::set_sysinfo_hostname(&context);
    rkoss::rk_oss_client client;
    rkoss::rkossclntinit(&client);
    char ether[32];
    std::snprintf(ether, sizeof ether, "8:0:20:0:%x:%x", n / 256, n % 256);
    client.host_name = client.sysid.hostname = host_of(n);
    client.ip_address = client.sysid.ip_address = address_of(n);
    client.ethernet_address = ether;
    client.swap_size = 1;
    rkoss::rk_parse_platform_spec(&client.oss, kSpec);

    clock_type::time_point step_start;
    double step_cpu = 0;
    rkoss::rk_add_observer observer;
    observer.before = [&](const rkoss::rk_add_step_info&) {
        step_start = clock_type::now();
        step_cpu = cpu_ms();
    };
    observer.after = [&](const rkoss::rk_add_step_info& step, int) {
        t->step_cpu_ms.emplace_back(step.name, cpu_ms() - step_cpu);
        if (step.name == "root contents")
            t->copy_ms =
                std::chrono::duration<double, std::milli>(clock_type::now() - step_start).count();
    };
    const double cpu_start = cpu_ms();
    const auto start = clock_type::now();
    const int result = rkoss::rk_dcadd_observed(&client, &context, &observer);
    t->total_ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    t->cpu_ms = cpu_ms() - cpu_start;
    if (result != 0) {
        for (const auto& e : context.log.entries) std::fprintf(stderr, "%d ", e.msgcode);
        std::fprintf(stderr, "<- client %d failed\n", n);
    }
    if (result == 0 && !keep) {
        rkoss::rk_log log;
        rkoss::rk_log_init(&log);
        if (rkoss::rkossdcdel(&client, &log) != 0) {
            std::fprintf(stderr, "the delete of client %d failed\n", n);
            rkoss::rk_log_delete(&log);
            return false;
        }
        rkoss::rk_log_delete(&log);
    } else if (client.swap) {
        ::unlink(client.swap->c_str());
    }
    rkoss::rkossclntfree(&client);
    rkoss::rk_mgmt_context_free(&context);
    return result == 0;
}

// One server: prepared with `clients` clients, then one add (and delete) per line read.
int serve(int clients) {
    if (!prepare(clients)) {
        std::fprintf(stderr, "the server cannot be prepared\n");
        return 1;
    }
    rkoss::rk_log log;
    rkoss::rk_vorn_init(&log);
    for (int n = 1; n <= clients; ++n) {
        add_times ignored;
        if (!add_client(n, true, &ignored)) return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line) && line == "add";) {
        add_times t;
        if (!add_client(clients + 1, false, &t)) return 1;
        std::printf("%.3f %.3f %.3f", t.total_ms, t.copy_ms, t.cpu_ms);
        for (const auto& [name, ms] : t.step_cpu_ms) std::printf("\t%s=%.3f", name.c_str(), ms);
        std::printf("\n");
        std::fflush(stdout);
    }
    rkoss::rk_vorn_free(&log);
    return 0;
}

// ---- Outside: the coordinator ----------------------------------------------------------------

// One server in a sandbox of its own, spoken to through its standard input and output.
class server {
  public:
    explicit server(int clients) : clients_(clients) {}
    ~server() {
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    bool start() {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            char self[4096];
            const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
            if (n < 0) std::_Exit(127);
            self[n] = '\0';
            const std::string count = std::to_string(clients_);
            const char* args[] = {
                TESTBED_TOOL, "run", "--layer", TESTBED_LAYER, "--if", "net0=10.0.0.1/16,osserver",
                "--",         self,  "--serve", count.c_str(), nullptr};
            ::execv(TESTBED_TOOL, const_cast<char**>(args));
            std::_Exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
        return to_ && from_ && read_line() == "ready";
    }

    bool add(add_times* t) {
        if (std::fputs("add\n", to_) < 0 || std::fflush(to_) != 0) return false;
        const std::string line = read_line();
        if (std::sscanf(line.c_str(), "%lf %lf %lf", &t->total_ms, &t->copy_ms, &t->cpu_ms) != 3)
            return false;
        for (std::size_t tab = line.find('\t'); tab != std::string::npos;) {
            const std::size_t next = line.find('\t', tab + 1);
            const std::string step = line.substr(tab + 1, next - tab - 1);
            const std::size_t eq = step.rfind('=');
            if (eq != std::string::npos)
                t->step_cpu_ms.emplace_back(step.substr(0, eq), std::atof(step.c_str() + eq + 1));
            tab = next;
        }
        return true;
    }

  private:
    std::string read_line() {
        std::string line;
        for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) line.push_back(char(c));
        return line;
    }

    int clients_;
    pid_t pid_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

struct spread {
    double min = 0, median = 0, max = 0;
};
spread spread_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

struct round_times {
    add_times fresh, full;
};
std::vector<round_times> measured;
int served = 0;

void BM_client_add_interleaved(benchmark::State& state) {
    static server fresh(0), full(clients_served());
    static const bool ready = fresh.start() && full.start();
    if (!ready) {
        state.SkipWithError("the servers cannot be prepared");
        return;
    }
    served = clients_served();
    for (auto _ : state) {
        round_times r;
        // The order turns every round, so neither server always meets the machine first.
        const bool ok = measured.size() % 2 == 0 ? fresh.add(&r.fresh) && full.add(&r.full)
                                                 : full.add(&r.full) && fresh.add(&r.fresh);
        if (!ok) {
            state.SkipWithError("an add failed");
            break;
        }
        measured.push_back(r);
        state.SetIterationTime((r.full.total_ms + r.fresh.total_ms) / 1000.0);
    }
}
BENCHMARK(BM_client_add_interleaved)
    ->Iterations(rounds())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int report() {
    if (measured.empty()) return 1;
    std::vector<double> cpu_ratio, add_ratio, overhead_ratio, fresh_overhead, fresh_cpu, full_cpu,
        fresh_add, full_add;
    for (const round_times& r : measured) {
        cpu_ratio.push_back(r.full.cpu_ms / r.fresh.cpu_ms);
        add_ratio.push_back(r.full.total_ms / r.fresh.total_ms);
        overhead_ratio.push_back((r.full.total_ms - r.full.copy_ms) /
                                 (r.fresh.total_ms - r.fresh.copy_ms));
        fresh_overhead.push_back(r.fresh.total_ms - r.fresh.copy_ms);
        fresh_cpu.push_back(r.fresh.cpu_ms);
        full_cpu.push_back(r.full.cpu_ms);
        fresh_add.push_back(r.fresh.total_ms);
        full_add.push_back(r.full.total_ms);
    }
    const auto line = [](const char* what, const spread& s, const char* unit) {
        std::printf("  %-44s min %8.2f  median %8.2f  max %8.2f %s\n", what, s.min, s.median, s.max,
                    unit);
    };
    std::printf(
        "\nclient add, %zu interleaved rounds; client #1 on a fresh server, client #%d on "
        "one that serves %d:\n",
        measured.size(), served + 1, served);
    line("library's own CPU, client #1", spread_of(fresh_cpu), "ms");
    line("library's own CPU, client #full", spread_of(full_cpu), "ms");
    line("whole add, client #1", spread_of(fresh_add), "ms");
    line("whole add, client #full", spread_of(full_add), "ms");
    line("overhead (add minus root copy), client #1", spread_of(fresh_overhead), "ms");
    line("ratio library's own CPU #full / #1", spread_of(cpu_ratio), "");
    line("ratio whole add #full / #1", spread_of(add_ratio), "");
    line("ratio overhead #full / #1", spread_of(overhead_ratio), "");
    // Where the library's own CPU goes, step by step (medians).
    std::printf("  library's own CPU per step, median ms: client #1 / client #full\n");
    for (std::size_t i = 0; i < measured.front().fresh.step_cpu_ms.size(); ++i) {
        std::vector<double> a, b;
        for (const round_times& r : measured) {
            if (i < r.fresh.step_cpu_ms.size()) a.push_back(r.fresh.step_cpu_ms[i].second);
            if (i < r.full.step_cpu_ms.size()) b.push_back(r.full.step_cpu_ms[i].second);
        }
        if (a.empty() || b.empty()) continue;
        const double ma = spread_of(a).median, mb = spread_of(b).median;
        if (ma >= 0.05 || mb >= 0.05)
            std::printf("    %-30s %7.2f  %7.2f\n",
                        measured.front().fresh.step_cpu_ms[i].first.c_str(), ma, mb);
    }
    const double cpu = spread_of(cpu_ratio).median, add = spread_of(add_ratio).median,
                 overhead = spread_of(fresh_overhead).median;
    const bool met = cpu <= kCpuRatioGoal && add <= kAddRatioGoal && overhead <= kOverheadGoalMs;
    std::printf(
        "goals (medians): CPU ratio %.2f <= %.1f %s; add ratio %.2f <= %.1f %s; overhead "
        "at #1 %.1f ms <= %.0f ms %s\n",
        cpu, kCpuRatioGoal, cpu <= kCpuRatioGoal ? "met" : "MISSED", add, kAddRatioGoal,
        add <= kAddRatioGoal ? "met" : "MISSED", overhead, kOverheadGoalMs,
        overhead <= kOverheadGoalMs ? "met" : "MISSED");
    return met ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--serve") return serve(std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return report();
}
