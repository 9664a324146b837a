// Copying a clone area into a new client root, against `cp -a` of the same tree, on the same file
// system in one run:
//   clnt_root  create_clnt_root: "cd CLONE && find . -depth -print | cpio -pdmu ROOT" through
//              the command runner, then the parent's mode
//   cp_a       "/bin/cp -a CLONE ROOT" through the shell
// Both start one shell; each iteration copies into a fresh root, removed again outside the
// timing. At the end the throughput of clnt_root relative to cp_a is printed.
//
// The library's fixed paths (/export/root/clone/...) are used, so run it on the simulated server:
//   testbed/run --layer BUILD/testbed/layer -- BUILD/bench/bench_clone_copy
// The tree: RKOSS_BENCH_FILES files (default 6000) in directories of 30, sizes from 200 bytes to
// 64 KiB as in a root area, plus a symbolic link and a read-only file per directory; or, with
// RKOSS_BENCH_TREE=DIR, a copy of that tree (a clone area built from a large medium, say).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <rkoss/client.h>
#include <rkoss/client_root.h>
#include <rkoss/log.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* kClone = "/export/root/clone/Bench_1/bench";
constexpr const char* kRoots = "/export/root";

std::uint64_t g_bytes = 0;
std::map<std::string, double> g_rates;

void count_bytes() {
    g_bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kClone))
        if (entry.is_regular_file() && !entry.is_symlink()) g_bytes += entry.file_size();
}

void make_tree() {
    if (const char* tree = std::getenv("RKOSS_BENCH_TREE")) {
        fs::remove_all(kClone);
        fs::create_directories(fs::path(kClone).parent_path());
        const std::string command = std::string("/bin/cp -a ") + tree + " " + kClone;
        if (std::system(command.c_str()) != 0) std::abort();
        count_bytes();
        return;
    }
    const char* env = std::getenv("RKOSS_BENCH_FILES");
    const int files = env ? std::atoi(env) : 6000;
    fs::remove_all(kClone);
    fs::create_directories(kClone);
    std::mt19937 random(42);
    std::uniform_int_distribution<int> size_class(0, 99);
    std::string data(64 * 1024, 'x');
    for (char& c : data) c = static_cast<char>('a' + random() % 26);
    std::string dir;
    for (int i = 0; i < files; ++i) {
        if (i % 30 == 0) {
            dir = std::string(kClone) + "/d" + std::to_string(i / 30 / 20) + "/s" +
                  std::to_string(i / 30);
            fs::create_directories(dir);
            ::symlink("f0", (dir + "/link").c_str());
        }
        const int c = size_class(random);
        const std::size_t size = c < 60   ? 200 + random() % 2000
                                 : c < 90 ? 4096 + random() % 12000
                                          : 16384 + random() % 49152;
        const std::string path = dir + "/f" + std::to_string(i % 30);
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, i % 30 == 1 ? 0444 : 0644);
        if (fd < 0 || ::write(fd, data.data(), size) != static_cast<ssize_t>(size)) std::abort();
        ::close(fd);
        g_bytes += size;
    }
}

void remove_root(const std::string& root) {
    fs::remove_all(root);
}

void BM_clnt_root(benchmark::State& state) {
    rkoss::rk_oss_client client;
    rkoss::rkossclntinit(&client);
    client.oss.os_name.emplace("Bench");
    client.oss.version.emplace("1");
    client.oss.platform.emplace("bench");
    client.root.emplace(kRoots).append("/benchclient");
    for (auto _ : state) {
        rkoss::rk_log log;
        rkoss::rk_log_init(&log);
        if (rkoss::create_clnt_root(&client, &log) != 0) state.SkipWithError("copy failed");
        state.PauseTiming();
        rkoss::rk_log_delete(&log);
        remove_root(*client.root);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_bytes));
    rkoss::rkossclntfree(&client);
}

void BM_cp_a(benchmark::State& state) {
    const std::string root = std::string(kRoots) + "/benchcp";
    const std::string command = std::string("/bin/cp -a ") + kClone + " " + root;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
        state.PauseTiming();
        remove_root(root);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_bytes));
}

// Alternating the two keeps a drift of the machine from favouring one.
BENCHMARK(BM_cp_a)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_clnt_root)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_cp_a)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_clnt_root)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

class rate_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const double seconds = run.GetAdjustedRealTime() / 1e3;  // milliseconds
            if (seconds > 0) {
                double& best = g_rates[run.run_name.function_name];
                best = std::max(best, static_cast<double>(g_bytes) / seconds);
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("TESTBED") == nullptr) {
        std::fprintf(stderr, "bench_clone_copy writes /export: run it on the simulated server\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    make_tree();
    std::printf("tree: %s, %.1f MB in files\n", kClone, g_bytes / 1e6);
    rate_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double cp = g_rates["BM_cp_a"], ours = g_rates["BM_clnt_root"];
    if (cp > 0 && ours > 0)
        std::printf("throughput: create_clnt_root %.1f MB/s, cp -a %.1f MB/s, ratio %.2f\n",
                    ours / 1e6, cp / 1e6, ours / cp);
    fs::remove_all("/export/root/clone/Bench_1");
    benchmark::Shutdown();
    return 0;
}
