// Speed of the replacement install library: system tests install services
// many times, so a small medium must install in well under a second. Runs
// outside the simulated server, below a scratch directory standing for the
// server's root (VORN_ROOT).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>

#include <atomic>
#include <cstdarg>
#include <string>

#include "../../media/writer.h"
#include "../engine/clone.h"
#include "../engine/files.h"
#include "../engine/service.h"
#include "../engine/softinfo.h"

// Files and directories the engine opens, counted on the way to the C library (the
// benchmark is linked with --wrap=open and --wrap=opendir).
extern "C" {
int __real_open(const char* path, int flags, ...);
DIR* __real_opendir(const char* path);
}

namespace {

std::atomic<long> opened{0};

}  // namespace

extern "C" int __wrap_open(const char* path, int flags, ...) {
    ++opened;
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return __real_open(path, flags, mode);
}

extern "C" DIR* __wrap_opendir(const char* path) {
    ++opened;
    return __real_opendir(path);
}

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

// The listing as the OS service listing asks for it: the installed services, then the
// platforms of each service, over the given number of installed services (copies of one
// installed description, one platform each, under other versions). Each description is read
// once per load of the family, so a listing costs time and opened files in proportion to the
// number of services.
void BM_ListManyInstalledServices(benchmark::State& state) {
    Server& s = server();
    s.clean();
    install("/cdrom/small");
    const std::string dir = s.root + vorn::kServicesDir;
    const std::string text = vorn::read_file(dir + "/Tembrel_10");
    const auto count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
        const std::string version = i == 0 ? "10" : "10." + std::to_string(i);
        vorn::ServiceDescription d = vorn::parse_service_description("Tembrel_" + version, text);
        vorn::set_value(d.header, "VERSION", version);
        d.groups.at(0).platforms = {"kel4u"};
        vorn::write_file_atomic(dir + "/Tembrel_" + version, vorn::render_service_description(d),
                                0644);
    }
    std::size_t entries = 0;
    const long opened_before = opened;
    const bool new_load = state.range(1) != 0;
    for (auto _ : state) {
        // As the first listing after the family is loaded, or a later one in the same load.
        if (new_load) vorn::forget_installed_descriptions();
        vorn::ServiceListing listing = vorn::installed_services();
        entries = listing.services.size();
        for (const auto& service : listing.services)
            benchmark::DoNotOptimize(vorn::installed_platforms(service));
    }
    state.counters["services"] = static_cast<double>(entries);
    state.counters["opened"] = benchmark::Counter(static_cast<double>(opened - opened_before),
                                                  benchmark::Counter::kAvgIterations);
    s.clean();
}
BENCHMARK(BM_ListManyInstalledServices)
    ->ArgNames({"services", "new_load"})
    ->ArgsProduct({{10, 100, 1000}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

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
