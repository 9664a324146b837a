/*
 * Measures long work by the used bytes of a file system. The constructor takes a baseline, reports
 * 0 and starts a thread; run() then samples, moves the baseline whenever the phase changes, and
 * reports until stop(), which the destructor calls too. The output is not owned and is called from
 * both threads, so it must outlive the watch.
 */
#include "progress.h"

#include <sys/statvfs.h>

#include <chrono>

namespace rkosscmd {

namespace {

constexpr std::chrono::milliseconds kSampleEvery{100};

}  // namespace

std::uint64_t used_bytes(const std::string& path) {
    // The nearest existing directory tells the file system of a path not made yet.
    std::string p = path;
    struct statvfs fs {};
    while (::statvfs(p.c_str(), &fs) != 0) {
        // /a/b/c is tried as /a/b, /a and then /; a relative name with no slash left gives 0.
        const std::size_t slash = p.rfind('/');
        if (slash == std::string::npos || p == "/") return 0;
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
    return static_cast<std::uint64_t>(fs.f_blocks - fs.f_bfree) * fs.f_frsize;
}

space_watch::space_watch(operation_output* out, std::string path,
                         std::function<std::string()> phase, std::uint64_t total)
    : out_(out),
      path_(std::move(path)),
      phase_(std::move(phase)),
      total_(total),
      start_(used_bytes(path_)) {
    // The start is shown at once, however short the work turns out.
    out_->progress({phase_(), "bytes", 0, total_});
    thread_ = std::thread([this] { run(); });
}

space_watch::~space_watch() {
    stop();
}

void space_watch::stop() {
    {
        // Set under the mutex, so the sampler cannot miss it between its test and its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void space_watch::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string phase;
    while (!stopping_) {
        const std::uint64_t now = used_bytes(path_);
        if (const std::string current = phase_(); current != phase) {
            phase = current;
            start_ = now;
        }
        // When space is freed the unsigned difference would wrap, so it counts as 0.
        progress_report r{phase, "bytes", now > start_ ? now - start_ : 0, total_};
        if (total_ > 0 && r.done > total_) r.done = total_;
        // Unlocked while reporting, so slow output does not keep stop() from setting the flag.
        lock.unlock();
        out_->progress(r);
        lock.lock();
        wake_.wait_for(lock, kSampleEvery, [this] { return stopping_; });
    }
}

}  // namespace rkosscmd
