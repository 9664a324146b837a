// Speed of the replacement install library: system tests install services
// many times, so a small medium must install in well under a second. Runs
// outside the simulated server, below a scratch directory standing for the
// server's root (VORN_ROOT).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "../../media/writer.h"
#include "../engine/clone.h"
#include "../engine/files.h"
#include "../engine/service.h"

namespace {

// A scratch server root with a small and a large medium.
struct Server {
    std::string root;
    Server() {
        char dir[] = "/tmp/vorn-bench.XXXXXX";
        root = ::mkdtemp(dir);
        ::setenv("VORN_ROOT", root.c_str(), 1);
        media::write_product(root + "/cdrom/small", media::ProductOptions{}, false, "");
        media::ProductOptions large;
        large.filler_files = 400;
        large.filler_kb = 16;
        media::write_product(root + "/cdrom/large", large, false, "");
    }
    ~Server() { vorn::remove_tree(root); }
    void clean() {
        vorn::remove_tree(root + "/export");
        vorn::remove_tree(root + "/var");
    }
};

Server& server() {
    static Server s;
    return s;
}

vorn::ModificationRequest request(const std::string& medium) {
    vorn::ModificationRequest r;
    r.kind = 1;
    r.media.push_back(
        {1, medium, {{"Tembrel", "10", "sparc", "kel4u"}, {"Tembrel", "10", "sparc", "kel4v"}}});
    r.locales.push_back({"de", "Tembrel", "10", "sparc"});
    r.metaclusters.push_back({"KELWCXall", "Tembrel", "10", "sparc"});
    return r;
}

void install(const std::string& medium) {
    vorn::Modes m;
    m.upgrade = true;
    m.diskless = true;
    vorn::install_services(request(medium), m, vorn::Callbacks{});
}

void BM_InstallService(benchmark::State& state, const char* medium) {
    Server& s = server();
    for (auto _ : state) {
        state.PauseTiming();
        s.clean();
        state.ResumeTiming();
        install(medium);
    }
    s.clean();
}
BENCHMARK_CAPTURE(BM_InstallService, small_medium, "/cdrom/small")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstallService, large_medium, "/cdrom/large")->Unit(benchmark::kMillisecond);

void BM_ListAndDescribe(benchmark::State& state) {
    Server& s = server();
    s.clean();
    install("/cdrom/small");
    for (auto _ : state) {
        benchmark::DoNotOptimize(vorn::available_services("/cdrom/small"));
        benchmark::DoNotOptimize(vorn::installed_services());
        benchmark::DoNotOptimize(vorn::create_root_info({"Tembrel", "10", "sparc", "kel4u"}));
        benchmark::DoNotOptimize(vorn::describe_installed("/", 0));
    }
    s.clean();
}
BENCHMARK(BM_ListAndDescribe)->Unit(benchmark::kMicrosecond);

void BM_BuildCloneArea(benchmark::State& state) {
    Server& s = server();
    s.clean();
    install("/cdrom/small");
    for (auto _ : state) {
        state.PauseTiming();
        vorn::remove_tree(s.root + "/export/root/clone");
        state.ResumeTiming();
        vorn::build_clone_area({"Tembrel", "10", "sparc", "kel4u", "KELWCXall"});
    }
    s.clean();
}
BENCHMARK(BM_BuildCloneArea)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
