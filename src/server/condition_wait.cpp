/*
 * Polls a condition against a steady-clock deadline, testing before it looks at the time, so even
 * a zero limit gets one test.
 */
#include "server/condition_wait.h"

#include <algorithm>
#include <thread>

namespace rkoss {

bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + limit;
    std::chrono::milliseconds pause(1);
    for (;;) {
        if (condition()) return true;
        const clock::time_point now = clock::now();
        if (now >= deadline) return false;
        // The last sleep is cut to the time left, so a final test follows the deadline.
        std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace rkoss
