// Copying a clone area into a new client root, against `cp -a` of the same tree, on the same
// file system in one run, for trees of about 1 MB, 100 MB and 1 GB:
//   library   create_clnt_root: the library's own tree copy, then the parent's mode
//   cp -a     "/bin/cp -a CLONE ROOT" through the shell
//   pipeline  "cd CLONE && /usr/bin/find . -depth -print | /usr/bin/cpio -pdmu ROOT" through the
//             shell: the copy the library ran before it had its own, for comparison
// One round copies the tree once each way, in an order that turns with every round, each into a
// fresh root that is removed again outside the timing; so all three see the same moment of the
// machine. At the end, per size, the medians and the throughput ratios library / cp -a and
// pipeline / cp -a of each round, with their minimum, median and maximum, beside the goal of
// 0.9 for the library. A round whose library copy differs from the clone area (or whose other
// copy is incomplete) fails the run (exit 1).
//
// The library's fixed paths (/export/root/clone/...) are used, so run it on the simulated
// server:
//   testbed/run --layer BUILD/testbed/layer -- BUILD/bench/bench_clone_copy
// (add --keep=/var/tmp/DIR to testbed/run to have the server's files on disk instead of in
// memory). RKOSS_BENCH_SIZES=1,100,1000 gives the tree sizes in MB, RKOSS_BENCH_ROUNDS the rounds
// per size (default 31, 9 and 5). RKOSS_BENCH_TREE=DIR copies that tree instead of generated
// ones (one size).
//
// A generated tree looks like a root area: directories of 30 entries, most files small
// (60 % of 0.2-2.2 KB, 29 % of 4-16 KB, 10 % of 16-64 KB, 1 % of 256 KB-4 MB, as shared
// libraries), a symbolic link, a read-only file and a second name of a file in every directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <rkoss/client.h>
#include <rkoss/client_root.h>
#include <rkoss/log.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kClone = "/export/root/clone/Bench_1/bench";
constexpr const char* kLibraryRoot = "/export/root/benchclient";
constexpr const char* kCpRoot = "/export/root/benchcp";
constexpr const char* kPipelineRoot = "/export/root/benchcpio";

enum way { library, cp_a, pipeline, ways };
constexpr const char* kWayNames[ways] = {"library", "cp -a", "pipeline"};

struct tree_figures {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

struct size_result {
    tree_figures tree;
    std::vector<double> seconds[ways];
    int wrong = 0;
};

std::map<int, size_result> g_results;  // by size in MB

using bench_clock = std::chrono::steady_clock;

std::vector<int> sizes_mb() {
    std::vector<int> sizes;
    const char* env = std::getenv("RKOSS_BENCH_SIZES");
    std::istringstream in(env ? env : "1,100,1000");
    for (std::string item; std::getline(in, item, ',');)
        if (const int mb = std::atoi(item.c_str()); mb > 0) sizes.push_back(mb);
    return sizes;
}

int rounds_for(int mb) {
    if (const char* env = std::getenv("RKOSS_BENCH_ROUNDS")) return std::max(1, std::atoi(env));
    return mb <= 10 ? 31 : mb <= 200 ? 9 : 5;
}

void write_file(const std::string& path, const std::string& data, std::size_t size, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const std::size_t piece = std::min(size - done, data.size());
        if (::write(fd, data.data(), piece) != static_cast<ssize_t>(piece)) std::abort();
        done += piece;
    }
    ::close(fd);
    ::chmod(path.c_str(), mode);
}

tree_figures count_tree() {
    tree_figures t;
    for (const auto& entry : fs::recursive_directory_iterator(kClone)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        t.bytes += entry.file_size();
        ++t.files;
    }
    return t;
}

tree_figures make_tree(int mb) {
    fs::remove_all(kClone);
    fs::create_directories(fs::path(kClone).parent_path());
    if (const char* tree = std::getenv("RKOSS_BENCH_TREE")) {
        const std::string command = std::string("/bin/cp -a ") + tree + " " + kClone;
        if (std::system(command.c_str()) != 0) std::abort();
        return count_tree();
    }
    fs::create_directories(kClone);
    std::mt19937 random(42);
    std::uniform_int_distribution<int> size_class(0, 99);
    std::string data(1 << 20, 'x');
    for (char& c : data) c = static_cast<char>('a' + random() % 26);
    const std::uint64_t goal = static_cast<std::uint64_t>(mb) << 20;
    tree_figures t;
    std::string dir;
    for (int i = 0; t.bytes < goal; ++i) {
        if (i % 30 == 0) {
            dir = std::string(kClone) + "/d" + std::to_string(i / 30 / 20) + "/s" +
                  std::to_string(i / 30);
            fs::create_directories(dir);
            ::symlink("f0", (dir + "/link").c_str());
        }
        const int c = size_class(random);
        std::size_t size = c < 60   ? 200 + random() % 2000
                           : c < 90 ? 4096 + random() % 12000
                           : c < 99 ? 16384 + random() % 49152
                                    : (256u << 10) + random() % (4u << 20);
        size = std::min<std::uint64_t>(size, goal - t.bytes + 200);
        const std::string path = dir + "/f" + std::to_string(i % 30);
        write_file(path, data, size, i % 30 == 1 ? 0444 : 0644);
        if (i % 30 == 2) ::link(path.c_str(), (dir + "/hard").c_str());
        t.bytes += size;
        ++t.files;
    }
    return t;
}

// Kind, mode, owner, size, link target and modification time of every entry, by its path below
// the tree; the contents of files are compared once per size, the entries after every round.
std::map<std::string, std::string> entries_of(const std::string& top) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        std::ostringstream d;
        d << st.st_mode << ' ' << st.st_uid << ':' << st.st_gid << ' ' << st.st_mtime << ' '
          << st.st_nlink;
        if (S_ISREG(st.st_mode)) d << ' ' << st.st_size;
        if (S_ISLNK(st.st_mode)) d << " -> " << fs::read_symlink(entry.path()).string();
        out[entry.path().string().substr(top.size())] = d.str();
    }
    return out;
}

bool same_contents(const std::string& a, const std::string& b) {
    const std::string command = "/usr/bin/diff -r --no-dereference " + a + " " + b + " >/dev/null";
    return std::system(command.c_str()) == 0;
}

bool run_library(rkoss::rk_oss_client& client) {
    rkoss::rk_log log;
    rkoss::rk_log_init(&log);
    const bool ok = rkoss::create_clnt_root(&client, &log) == 0;
    rkoss::rk_log_delete(&log);
    return ok;
}

// Each iteration is one round: the three ways, in an order that turns with every round. The time
// reported to the benchmark library is the library's own copy; the rounds are kept for the
// summary.
void BM_round(benchmark::State& state) {
    const int mb = static_cast<int>(state.range(0));
    size_result& result = g_results[mb];
    rkoss::rk_oss_client client;
    rkoss::rkossclntinit(&client);
    client.oss.os_name.emplace("Bench");
    client.oss.version.emplace("1");
    client.oss.platform.emplace("bench");
    client.root.emplace(kLibraryRoot);
    const std::string commands[ways] = {
        "", std::string("/bin/cp -a ") + kClone + " " + kCpRoot,
        std::string("cd ") + kClone + " && /usr/bin/find . -depth -print | /usr/bin/cpio -pdmu " +
            kPipelineRoot + " 1> /dev/null 2>&1"};
    const char* roots[ways] = {kLibraryRoot, kCpRoot, kPipelineRoot};
    const std::map<std::string, std::string> expected = entries_of(kClone);
    long round = 0;
    for (auto _ : state) {
        double t[ways] = {};
        for (int turn = 0; turn < ways; ++turn) {
            const int w = static_cast<int>((turn + round) % ways);
            const auto start = bench_clock::now();
            const bool ok =
                w == library ? run_library(client) : std::system(commands[w].c_str()) == 0;
            t[w] = std::chrono::duration<double>(bench_clock::now() - start).count();
            if (!ok) {
                state.SkipWithError((std::string(kWayNames[w]) + " failed").c_str());
                rkoss::rkossclntfree(&client);
                return;
            }
            // The library's copy must be the clone area's; the others must at least be complete.
            const std::map<std::string, std::string> copied = entries_of(roots[w]);
            if (w == library
                    ? copied != expected || (round == 0 && !same_contents(kClone, roots[w]))
                    : copied.size() != expected.size())
                ++result.wrong;
            fs::remove_all(roots[w]);
        }
        for (int w = 0; w < ways; ++w) result.seconds[w].push_back(t[w]);
        state.SetIterationTime(t[library]);
        ++round;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * result.tree.bytes));
    if (result.wrong) state.SkipWithError("a copy differs from the clone area");
    rkoss::rkossclntfree(&client);
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const std::size_t lo = static_cast<std::size_t>(at);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// The summary; false when a copy was wrong.
bool print_summary() {
    std::printf(
        "\nThroughput ratios of each round (time of cp -a / time of the way; above 1 is faster "
        "than cp -a):\nminimum, median and maximum over the rounds; goal for the library: 0.9.\n");
    std::printf("%7s %7s %6s %6s %12s %12s %12s   %-19s %-6s   %-19s\n", "tree MB", "files",
                "rounds", "", "library", "cp -a", "pipeline", "library/cp", "goal", "pipeline/cp");
    std::printf("%7s %7s %6s %6s %12s %12s %12s   %-19s %-6s   %-19s\n", "", "", "", "", "", "", "",
                "median (min..max)", "", "median (min..max)");
    bool right = true;
    for (auto& [mb, r] : g_results) {
        const std::size_t n = r.seconds[library].size();
        if (n == 0) continue;
        std::vector<double> ratio[ways];
        for (std::size_t i = 0; i < n; ++i)
            for (int w = 0; w < ways; ++w) ratio[w].push_back(r.seconds[cp_a][i] / r.seconds[w][i]);
        const double mbytes = static_cast<double>(r.tree.bytes) / 1e6;
        std::printf(
            "%7.1f %7llu %6zu %6s %9.1f ms %9.1f ms %9.1f ms   %4.2f (%4.2f..%4.2f)  %-6s   "
            "%4.2f (%4.2f..%4.2f)\n",
            mbytes, static_cast<unsigned long long>(r.tree.files), n, "median",
            quantile(r.seconds[library], 0.5) * 1e3, quantile(r.seconds[cp_a], 0.5) * 1e3,
            quantile(r.seconds[pipeline], 0.5) * 1e3, quantile(ratio[library], 0.5),
            quantile(ratio[library], 0), quantile(ratio[library], 1),
            quantile(ratio[library], 0.5) >= 0.9 ? "met" : "missed", quantile(ratio[pipeline], 0.5),
            quantile(ratio[pipeline], 0), quantile(ratio[pipeline], 1));
        std::printf("%7s %7s %6s %6s %7.0f MB/s %7.0f MB/s %7.0f MB/s\n", "", "", "", "rate",
                    mbytes / quantile(r.seconds[library], 0.5),
                    mbytes / quantile(r.seconds[cp_a], 0.5),
                    mbytes / quantile(r.seconds[pipeline], 0.5));
        if (r.wrong) {
            std::printf("%7.1f %d copies differ from the clone area\n", mbytes, r.wrong);
            right = false;
        }
    }
    return right;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("TESTBED") == nullptr) {
        std::fprintf(stderr, "bench_clone_copy writes /export: run it on the simulated server\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    const std::vector<int> sizes =
        std::getenv("RKOSS_BENCH_TREE") ? std::vector<int>{0} : sizes_mb();
    bool right = true;
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    for (int mb : sizes) {
        g_results[mb].tree = make_tree(mb);
        std::printf("tree: %s, %.1f MB in %llu files\n", kClone, g_results[mb].tree.bytes / 1e6,
                    static_cast<unsigned long long>(g_results[mb].tree.files));
        benchmark::ClearRegisteredBenchmarks();
        benchmark::RegisterBenchmark("BM_round", BM_round)
            ->Arg(mb)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(rounds_for(mb));
        benchmark::RunSpecifiedBenchmarks(&reporter);
        fs::remove_all(kClone);
    }
    right = print_summary() && right;
    fs::remove_all("/export/root/clone/Bench_1");
    benchmark::Shutdown();
    return right ? 0 : 1;
}
