// The entries of an rk_log as tests compare them: code, caller name and arguments, oldest first.
#pragma once

#include <rkoss/log.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace rkoss::test {

struct Logged {
    int code = 0;
    std::string caller;
    std::vector<std::optional<std::string>> arguments;
    bool operator==(const Logged&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Logged& l) {
    out << l.code << " " << l.caller << " [";
    for (const auto& a : l.arguments) out << (a ? "\"" + *a + "\"" : "null") << " ";
    return out << "]";
}

// In the order they were logged (the log keeps the newest first).
inline std::vector<Logged> logged(const rk_log& log) {
    std::vector<Logged> out;
    for (auto it = log.entries.rbegin(); it != log.entries.rend(); ++it)
        out.push_back({it->msgcode, it->caller, it->argv});
    return out;
}

}  // namespace rkoss::test
