#include "progress_line.h"

#include <cstdio>

namespace rkosscmd {

namespace {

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
    std::string line = r.phase;
    if (r.unit.empty()) return line;
    line += ": " + amount(static_cast<double>(r.done), r.unit);
    if (r.total > 0) {
        line += " of " + amount(static_cast<double>(r.total), r.unit) + " " + unit_name(r.unit);
        const std::uint64_t percent = r.done >= r.total ? 100 : r.done * 100 / r.total;
        line += " (" + std::to_string(percent) + "%)";
    } else {
        line += " " + unit_name(r.unit);
    }
    if (seconds >= 0.1)
        line += ", " + amount(static_cast<double>(r.done) / seconds, r.unit) + " " +
                unit_name(r.unit) + "/s";
    return line;
}

}  // namespace rkosscmd
