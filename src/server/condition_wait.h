// Waits that end as soon as what they wait for is true, with an upper bound.
#pragma once

#include <chrono>
#include <functional>

namespace rkoss {

// Tests the condition at once and then again at short, growing intervals (a millisecond at
// first, at most 50 ms) until it holds or the limit has passed: true when it held.
bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& condition);

}  // namespace rkoss
