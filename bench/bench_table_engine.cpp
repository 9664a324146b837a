// Replacing one line of a hosts table of 100, 10 000 and 100 000 lines, on the same files in one
// run, by the engine and by two floors, in sets of rounds:
//   engine      replace_db_entry (lock, copy with the old attributes, flush, rename, flush of the
//               directory, unlock)
//   safe floor  the bare system calls that any rewrite safe against a power loss needs: read
//               the file, write the new copy, flush it, rename it over the file, flush the
//               directory
//   floor+lock  the safe floor with the lock step the engine must take too: the table's lock
//               directory made in /tmp before and removed after (mkdir, open, rmdir, close)
// Every set runs one round of each, in an order that turns with every set, so that all see the
// same moment of a shared disk; the spread of the sets' ratios shows how far one figure can be
// trusted. After every round, outside the timing, the file must hold exactly the intended change.
//   augeas      the Augeas command-line tool making the same change and saving it, for scale
// At the end the medians, the ratio engine/safe floor with its spread, the ratio engine/(safe
// floor + lock) with its minimum, median and maximum, and engine/augeas are printed for every
// size.
//
// The files live in $RKOSS_BENCH_DIR, or in a new directory under /var/tmp (disk-backed, unlike a
// tmpfs /tmp, so the flushes cost what they cost on a server).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <rkoss/table_engine.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kSizes[] = {100, 10000, 100000};

std::string address_of(int i) {
    return "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
           std::to_string(i & 255);
}

std::string line_of(int i, const std::string& name) {
    return address_of(i) + "\t" + name + "\talias" + std::to_string(i) + "\n";
}

struct table_file {
    std::string path;
    int middle = 0;                // the line that every variant changes
    std::string names[2];          // the two host names it alternates between
    std::string augeas_script[2];  // augtool command files setting either name
};

std::string g_dir;
std::map<int, table_file> g_files;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void make_files() {
    if (const char* dir = std::getenv("RKOSS_BENCH_DIR")) {
        g_dir = dir;
        std::filesystem::create_directories(g_dir);
    } else {
        std::string templ = "/var/tmp/rkoss-bench-XXXXXX";
        if (!::mkdtemp(templ.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        g_dir = templ;
    }
    for (int size : kSizes) {
        table_file f;
        f.path = g_dir + "/hosts_" + std::to_string(size) + "_" + std::to_string(::getpid());
        f.middle = size / 2;
        // Names of one length: the changed line keeps its place and size, so the floor can
        // rewrite it at a fixed offset without looking for it.
        f.names[0] = "alpha" + std::to_string(f.middle);
        f.names[1] = "omega" + std::to_string(f.middle);
        std::string text;
        for (int i = 0; i < size; ++i)
            text += line_of(i, i == f.middle ? f.names[0] : "host" + std::to_string(i));
        write_all_text(f.path, text);
        for (int v = 0; v < 2; ++v) {
            f.augeas_script[v] = f.path + ".aug" + std::to_string(v);
            write_all_text(f.augeas_script[v],
                           "set /augeas/load/Hosts/lens Hosts.lns\n"
                           "set /augeas/load/Hosts/incl " +
                               f.path +
                               "\n"
                               "load\n"
                               "set /files" +
                               f.path + "/*[ipaddr = '" + address_of(f.middle) + "']/canonical " +
                               f.names[v] + "\nsave\n");
        }
        g_files[size] = f;
    }
}

void remove_files() {
    for (auto& [size, f] : g_files) {
        ::unlink(f.path.c_str());
        ::unlink(f.augeas_script[0].c_str());
        ::unlink(f.augeas_script[1].c_str());
    }
    if (!std::getenv("RKOSS_BENCH_DIR")) ::rmdir(g_dir.c_str());
}

// The whole table as it must be after a round that wrote the given name.
std::string expected_table(int size, const table_file& f, const std::string& name) {
    std::string text;
    for (int i = 0; i < size; ++i)
        text += line_of(i, i == f.middle ? name : "host" + std::to_string(i));
    return text;
}

// The times of the paired rounds of one size, in seconds, and how many rounds wrote the wrong
// table.
struct paired_times {
    std::vector<double> engine, floor, locked;
    int wrong = 0;
};
std::map<int, paired_times> g_pairs;

using bench_clock = std::chrono::steady_clock;

// One round of the engine: the middle line gets the name.
bool engine_round(const table_file& f, const std::string& name, double* seconds) {
    const std::string address = address_of(f.middle);
    const std::string alias = "alias" + std::to_string(f.middle);
    const auto start = bench_clock::now();
    rkoss::col_list_holder row;
    rkoss::new_col_list(&row, "\t ", "#", nullptr);
    rkoss::new_column(&*row, 0, 0, 0, address, address, 0);
    rkoss::new_column(&*row, 1, 1, 1, nullptr, name, 0);
    rkoss::new_column(&*row, 2, 2, 2, nullptr, alias, 0);
    const int r = rkoss::replace_db_entry(f.path, &*row, rkoss::DB_ADD | rkoss::DB_REPLACE);
    *seconds = std::chrono::duration<double>(bench_clock::now() - start).count();
    return r == 0;
}

// One round of the safe floor. Where the changed line lies was found once, outside the timing,
// so the floor does no parsing; the names have one length, so the line keeps its place.
struct floor_state {
    std::size_t start = 0, end = 0;
    std::vector<char> buffer;
    std::string temp;
};

// with_lock: also take and release the table's lock directory around the rewrite, as the engine
// must, to show what the lock costs on this machine's /tmp.
bool floor_round(const table_file& f, floor_state& fs, const std::string& name, bool with_lock,
                 double* seconds) {
    const std::string changed = line_of(f.middle, name);
    const std::string lock = rkoss::db_lock_path(f.path);
    const auto start = bench_clock::now();
    int lock_fd = -1;
    if (with_lock) {
        if (::mkdir(lock.c_str(), 0400) != 0) return false;
        lock_fd = ::open(lock.c_str(), O_RDONLY | O_DIRECTORY);
    }
    const int in = ::open(f.path.c_str(), O_RDONLY);
    std::size_t got = 0;
    for (ssize_t n; (n = ::read(in, fs.buffer.data() + got, fs.buffer.size() - got)) > 0;)
        got += static_cast<std::size_t>(n);
    ::close(in);
    const int out = ::open(fs.temp.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    iovec iov[3] = {{fs.buffer.data(), fs.start},
                    {const_cast<char*>(changed.data()), changed.size()},
                    {fs.buffer.data() + fs.end, got - fs.end}};
    bool ok = ::writev(out, iov, 3) >= 0 && ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok && ::rename(fs.temp.c_str(), f.path.c_str()) == 0;
    const int d = ::open(g_dir.c_str(), O_RDONLY | O_DIRECTORY);
    ok = ::fsync(d) == 0 && ok;
    ::close(d);
    if (with_lock) {
        ok = ::rmdir(lock.c_str()) == 0 && ok;
        ::close(lock_fd);
    }
    *seconds = std::chrono::duration<double>(bench_clock::now() - start).count();
    return ok;
}

// Each iteration is one set of paired rounds: the engine, the safe floor and the safe floor with
// the lock, each writing the name the file does not hold, in an order that turns with every set.
// The time reported to the benchmark library is the engine's; the rounds themselves are kept for
// the summary.
void BM_paired(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    table_file& f = g_files[size];
    paired_times& times = g_pairs[size];
    const std::string expected[2] = {expected_table(size, f, f.names[0]),
                                     expected_table(size, f, f.names[1])};
    floor_state fs;
    {
        const std::string text = read_all(f.path);
        fs.start = text.find(address_of(f.middle) + "\t");
        fs.end = text.find('\n', fs.start) + 1;
        fs.buffer.resize(text.size() + 4096);
        fs.temp = f.path + ".floor";
    }
    int holds = read_all(f.path) == expected[0] ? 0 : 1;
    long set = 0;
    for (auto _ : state) {
        double t[3] = {0, 0, 0};  // engine, floor, floor with the lock
        for (int turn = 0; turn < 3; ++turn) {
            const int way = static_cast<int>((turn + set) % 3);
            const int next = 1 - holds;
            const bool ok = way == 0 ? engine_round(f, f.names[next], &t[0])
                                     : floor_round(f, fs, f.names[next], way == 2, &t[way]);
            if (!ok) {
                state.SkipWithError(way == 0 ? "replace_db_entry failed" : "floor failed");
                return;
            }
            state.PauseTiming();
            if (read_all(f.path) != expected[next]) ++times.wrong;
            holds = next;
            state.ResumeTiming();
        }
        times.engine.push_back(t[0]);
        times.floor.push_back(t[1]);
        times.locked.push_back(t[2]);
        state.SetIterationTime(t[0]);
        ++set;
    }
    if (times.wrong) state.SkipWithError("a round did not write the intended table");
}

bool augtool_available() {
    return ::access("/usr/bin/augtool", X_OK) == 0;
}

// Seconds one augtool run may take before it is stopped (RKOSS_BENCH_AUGEAS_LIMIT, 0: none).
double augeas_limit() {
    const char* v = std::getenv("RKOSS_BENCH_AUGEAS_LIMIT");
    return v ? std::atof(v) : 60.0;
}

enum class tool_result { done, failed, stopped };

tool_result run_augtool(const std::string& script) {
    const char* argv[] = {"augtool", "--noautoload", "-f", script.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int err = ::posix_spawn(&pid, "/usr/bin/augtool", &actions, nullptr,
                            const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return tool_result::failed;
    bool stopped = false;
    if (const double limit = augeas_limit(); limit > 0) {
        // Waits on a process descriptor, so a finished run is seen at once.
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(limit * 1000)) == 0) {
                ::kill(pid, SIGKILL);
                stopped = true;
            }
            ::close(pidfd);
        }
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return tool_result::failed;
    if (stopped) return tool_result::stopped;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? tool_result::done : tool_result::failed;
}

void BM_augeas(benchmark::State& state) {
    table_file& f = g_files[static_cast<int>(state.range(0))];
    if (!augtool_available()) {
        state.SkipWithError("augtool is not installed (Debian package augeas-tools)");
        return;
    }
    // Start with the name the file does not hold, so that every round is a change.
    int round = read_all(f.path).find(line_of(f.middle, f.names[1])) != std::string::npos ? 1 : 0;
    for (auto _ : state) {
        ++round;
        const tool_result result = run_augtool(f.augeas_script[round & 1]);
        if (result == tool_result::stopped) {
            // The time so far is a lower bound of what Augeas needs.
            state.counters["stopped_at_limit"] = 1;
            continue;
        }
        if (result == tool_result::failed) {
            state.SkipWithError("augtool failed");
            break;
        }
        state.PauseTiming();
        const bool changed =
            read_all(f.path).find(line_of(f.middle, f.names[round & 1])) != std::string::npos;
        state.ResumeTiming();
        if (!changed) {
            state.SkipWithError("augtool did not make the change");
            break;
        }
    }
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const std::size_t lo = static_cast<std::size_t>(at);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// Collects the Augeas runs; the pairs are in g_pairs.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            if (r.run_name.function_name != "BM_augeas") continue;
            const int size = std::atoi(r.run_name.args.c_str());
            augeas_[size].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
            if (r.counters.count("stopped_at_limit")) stopped_.insert(size);
        }
    }

    // The summary; false when a round wrote the wrong table.
    bool print_ratios() const {
        std::printf(
            "\nOne replacement: medians over the sets of paired rounds. ratio: engine/safe floor "
            "of\n"
            "each set (the safe floor flushes the directory after its rename, as the engine\n"
            "does), its 10th and 90th percentiles, and the target of 1.2. +lock: the safe floor\n"
            "that also makes and removes the table's lock directory in /tmp, as the engine must;\n"
            "e/+lock: engine/(floor + lock) of each set, median, 10th..90th percentile and\n"
            "minimum..maximum, target 1.1.\n");
        std::printf("%-7s %5s %9s %9s %6s %12s %6s %9s %-32s %-6s %10s %9s\n", "lines", "sets",
                    "engine ms", "floor ms", "ratio", "p10..p90", "target", "+lock ms",
                    "e/+lock  p10..p90  min..max", "target", "augeas ms", "e/augeas");
        bool right = true;
        for (int size : kSizes) {
            auto it = g_pairs.find(size);
            if (it == g_pairs.end() || it->second.engine.empty()) continue;
            const paired_times& t = it->second;
            std::vector<double> ratios, locked_ratios;
            for (std::size_t i = 0; i < t.engine.size(); ++i) {
                ratios.push_back(t.floor[i] > 0 ? t.engine[i] / t.floor[i] : 0);
                locked_ratios.push_back(t.locked[i] > 0 ? t.engine[i] / t.locked[i] : 0);
            }
            const double e = quantile(t.engine, 0.5);
            const double ratio = quantile(ratios, 0.5);
            const double locked = quantile(locked_ratios, 0.5);
            auto a = augeas_.find(size);
            const double am = a == augeas_.end() ? -1.0 : quantile(a->second, 0.5);
            const bool capped = stopped_.count(size) > 0;
            std::printf(
                "%-7d %5zu %9.3f %9.3f %6.2f %5.2f..%-5.2f %6s %9.3f %5.2f %5.2f..%-5.2f "
                "%5.2f..%-6.2f %-6s %9.3f%s %8.4f%s\n",
                size, t.engine.size(), e * 1e3, quantile(t.floor, 0.5) * 1e3, ratio,
                quantile(ratios, 0.1), quantile(ratios, 0.9), ratio <= 1.2 ? "met" : "missed",
                quantile(t.locked, 0.5) * 1e3, locked, quantile(locked_ratios, 0.1),
                quantile(locked_ratios, 0.9), quantile(locked_ratios, 0),
                quantile(locked_ratios, 1), locked <= 1.1 ? "met" : "missed",
                am > 0 ? am * 1e3 : -1.0, capped ? ">" : " ", am > 0 ? e / am : -1.0,
                capped ? "<" : " ");
            if (t.wrong) {
                std::printf("%-7d %d rounds did not write the intended table\n", size, t.wrong);
                right = false;
            }
        }
        if (!stopped_.empty())
            std::printf(
                "> and <: augtool was stopped at the limit of %.0f s "
                "(RKOSS_BENCH_AUGEAS_LIMIT); its time is at least that.\n",
                augeas_limit());
        return right;
    }

  private:
    std::map<int, std::vector<double>> augeas_;
    std::set<int> stopped_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    make_files();
    for (int size : kSizes) {
        benchmark::RegisterBenchmark("BM_paired", BM_paired)
            ->Arg(size)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(size >= 100000 ? 3.0 : 1.0);
        // Augeas needs seconds to minutes for the larger tables: a few single rounds.
        benchmark::RegisterBenchmark("BM_augeas", BM_augeas)
            ->Arg(size)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(size >= 10000 ? 1 : 20)
            ->Repetitions(size >= 100000 ? 1 : 3);
    }
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool right = reporter.print_ratios();
    remove_files();
    benchmark::Shutdown();
    return right ? 0 : 1;
}
