/*
 * Builds the text of a progress report from phase, amounts, percentage and mean rate, leaving out
 * what the unit, the total or the running time cannot support.
 */
#include "progress_line.h"

#include <cstdio>

namespace rkosscmd {

namespace {

// Bytes are printed in units of 1024 * 1024 with one decimal, so 1572864 gives "1.5"; other units
// are rounded to whole numbers.
std::string amount(double value, const std::string& unit) {
    char text[64];
    if (unit == "bytes") {
        const double mb = value / (1024.0 * 1024.0);
        std::snprintf(text, sizeof text, "%.1f", mb);
    } else {
        std::snprintf(text, sizeof text, "%.0f", value);
    }
    return text;
}

std::string unit_name(const std::string& unit) {
    return unit == "bytes" ? "MB" : unit;
}

}  // namespace

std::string progress_line(const progress_report& r, double seconds) {
    // Appended piece by piece: g++'s -O3 -Wrestrict takes "text" + std::string temporaries for
    // overlapping copies.
    std::string line = r.phase;
    if (r.unit.empty()) return line;
    const std::string unit = unit_name(r.unit);
    line.append(": ").append(amount(static_cast<double>(r.done), r.unit));
    if (r.total > 0) {
        // The division truncates, so 2 of 3 entries is 66; done beyond the total stays at 100.
        const std::uint64_t percent = r.done >= r.total ? 100 : r.done * 100 / r.total;
        line.append(" of ").append(amount(static_cast<double>(r.total), r.unit));
        line.append(" ").append(unit).append(" (").append(std::to_string(percent)).append("%)");
    } else {
        line.append(" ").append(unit);
    }
    if (seconds >= 0.1) {
        line.append(", ").append(amount(static_cast<double>(r.done) / seconds, r.unit));
        line.append(" ").append(unit).append("/s");
    }
    return line;
}

}  // namespace rkosscmd
