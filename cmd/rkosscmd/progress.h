// Progress of long work that the library does in one call: the growth of the file system that
// receives it, sampled by a thread of the command while the call runs (the library starts no
// thread and the install library reports nothing on its way).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "output.h"

namespace rkosscmd {

// Bytes used on the file system of a path, or 0 when it cannot be told.
std::uint64_t used_bytes(const std::string& path);

// While it runs, reports to the output every tenth of a second how many bytes the file system
// of the path has grown since the phase began, against total (0: not known). The phase is asked
// for at each report; a new phase counts from 0 again.
class space_watch {
  public:
    space_watch(operation_output* out, std::string path, std::function<std::string()> phase,
                std::uint64_t total);
    ~space_watch();
    space_watch(const space_watch&) = delete;
    space_watch& operator=(const space_watch&) = delete;
    void stop();

  private:
    void run();

    operation_output* out_;
    std::string path_;
    std::function<std::string()> phase_;
    std::uint64_t total_, start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace rkosscmd
