// The line that tells how far a long step has come.
#pragma once

#include <cstdint>
#include <string>

namespace rkosscmd {

// How far a long step has come: done of total in its unit ("bytes", "entries"; total 0 when not
// known), or only the phase when the unit is empty.
struct progress_report {
    std::string phase;
    std::string unit;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// The progress line as printed: "root copy: 45.2 of 128.0 MB (35%), 21.3 MB/s". seconds: how
// long the phase has run (no rate below a tenth of a second).
std::string progress_line(const progress_report& report, double seconds);

}  // namespace rkosscmd
