// Replacing one line of a hosts table of 100, 10 000 and 100 000 lines, three ways, on the same
// files in one run:
//   engine  replace_db_entry (lock, copy with the old attributes, flush, rename, flush the
//           directory)
//   floor   the bare system calls that any safe rewrite needs: read the file, write the new
//           copy, flush it to disk, rename it over the file
//   augeas  the Augeas command-line tool making the same change and saving it
// A fourth variant, floor_dirsync, adds the directory flush the engine does after its rename, to
// show what that durability costs. At the end the ratios engine/floor and engine/augeas are
// printed for every size.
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

// The line every variant writes holds the name of the round: each round is a real change.
void BM_engine(benchmark::State& state) {
    table_file& f = g_files[static_cast<int>(state.range(0))];
    const std::string address = address_of(f.middle);
    const std::string alias = "alias" + std::to_string(f.middle);
    int round = 0;
    for (auto _ : state) {
        rkoss::col_list_holder row;
        rkoss::new_col_list(&row, "\t ", "#", nullptr);
        rkoss::new_column(&*row, 0, 0, 0, address, address, 0);
        rkoss::new_column(&*row, 1, 1, 1, nullptr, f.names[++round & 1], 0);
        rkoss::new_column(&*row, 2, 2, 2, nullptr, alias, 0);
        if (int r = rkoss::replace_db_entry(f.path, &*row, rkoss::DB_ADD | rkoss::DB_REPLACE)) {
            state.SkipWithError(("replace_db_entry: " + std::to_string(r)).c_str());
            break;
        }
    }
}

void floor_rewrite(benchmark::State& state, bool sync_directory) {
    table_file& f = g_files[static_cast<int>(state.range(0))];
    // Where the changed line lies: found once, outside the timing, so the floor does no parsing.
    const std::string text = read_all(f.path);
    const std::size_t start = text.find(address_of(f.middle) + "\t");
    const std::size_t end = text.find('\n', start) + 1;
    std::vector<char> buffer(text.size() + 4096);
    const std::string temp = f.path + ".floor";
    std::string line[2] = {line_of(f.middle, f.names[0]), line_of(f.middle, f.names[1])};
    const std::string dir = g_dir;
    int round = 0;
    for (auto _ : state) {
        int in = ::open(f.path.c_str(), O_RDONLY);
        std::size_t got = 0;
        for (ssize_t n; (n = ::read(in, buffer.data() + got, buffer.size() - got)) > 0;)
            got += static_cast<std::size_t>(n);
        ::close(in);
        const std::string& changed = line[++round & 1];
        int out = ::open(temp.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        iovec iov[3] = {{buffer.data(), start},
                        {const_cast<char*>(changed.data()), changed.size()},
                        {buffer.data() + end, got - end}};
        if (::writev(out, iov, 3) < 0 || ::fsync(out) != 0 || ::close(out) != 0 ||
            ::rename(temp.c_str(), f.path.c_str()) != 0) {
            state.SkipWithError("floor rewrite failed");
            break;
        }
        if (sync_directory) {
            int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            ::fsync(d);
            ::close(d);
        }
    }
}

void BM_floor(benchmark::State& state) {
    floor_rewrite(state, false);
}
void BM_floor_dirsync(benchmark::State& state) {
    floor_rewrite(state, true);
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

// Collects the time of every run; the ratio table uses the median of the repetitions.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            std::string name = r.run_name.function_name + "/" + r.run_name.args;
            seconds_[name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
            if (r.counters.count("stopped_at_limit")) stopped_.insert(name);
        }
    }

    void print_ratios() const {
        std::printf("\nMedian time of one replacement, and the ratios (-1: not measured)\n");
        std::printf("%-8s %11s %11s %13s %11s %13s %14s\n", "lines", "engine ms", "floor ms",
                    "engine/floor", "augeas ms", "engine/augeas", "floor+dir ms");
        for (int size : kSizes) {
            char n[24];
            std::snprintf(n, sizeof n, "/%d", size);
            const double e = median(std::string("BM_engine") + n),
                         fl = median(std::string("BM_floor") + n),
                         a = median(std::string("BM_augeas") + n),
                         fd = median(std::string("BM_floor_dirsync") + n);
            const bool capped = stopped_.count(std::string("BM_augeas") + n) > 0;
            std::printf("%-8d %11.3f %11.3f %13.2f %10.3f%s %12.4f%s %14.3f\n", size, ms(e), ms(fl),
                        ratio(e, fl), ms(a), capped ? ">" : " ", ratio(e, a), capped ? "<" : " ",
                        ms(fd));
        }
        if (!stopped_.empty())
            std::printf(
                "> and <: augtool was stopped at the limit of %.0f s "
                "(RKOSS_BENCH_AUGEAS_LIMIT); its time is at least that.\n",
                augeas_limit());
    }

  private:
    static double ms(double s) { return s > 0 ? s * 1e3 : -1.0; }
    static double ratio(double x, double y) { return x > 0 && y > 0 ? x / y : -1.0; }
    double median(const std::string& name) const {
        auto it = seconds_.find(name);
        if (it == seconds_.end() || it->second.empty()) return -1.0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const std::size_t k = v.size() / 2;
        return v.size() % 2 ? v[k] : (v[k - 1] + v[k]) / 2;
    }
    std::map<std::string, std::vector<double>> seconds_;
    std::set<std::string> stopped_;
};

}  // namespace

int main(int argc, char** argv) {
    // Repeated and interleaved by default, so that the medians of the three ways are taken over
    // the same stretch of time on a shared disk. Flags on the command line still apply.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    make_files();
    for (int size : kSizes) {
        using bench_fn = void (*)(benchmark::State&);
        const std::pair<const char*, bench_fn> ways[] = {{"BM_floor", BM_floor},
                                                         {"BM_floor_dirsync", BM_floor_dirsync},
                                                         {"BM_engine", BM_engine}};
        for (auto [name, fn] : ways)
            benchmark::RegisterBenchmark(name, fn)
                ->Arg(size)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.2)
                ->Repetitions(7);
        // Augeas needs seconds to minutes for the larger tables: a few single rounds.
        benchmark::RegisterBenchmark("BM_augeas", BM_augeas)
            ->Arg(size)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(size >= 100000  ? 1
                         : size >= 10000 ? 1
                                         : 20)
            ->Repetitions(size >= 100000 ? 1 : 3);
    }
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    remove_files();
    benchmark::Shutdown();
    return 0;
}
