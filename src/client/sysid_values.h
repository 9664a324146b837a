// Checks shared by the writers of identification files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rkoss::client {

// A byte below 0x20 or DEL: it would end a line or a keyword of an identification file.
inline bool has_control_char(std::string_view text) {
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return true;
    }
    return false;
}

// A setting that was given: set and not empty.
inline bool given(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// Equal but for the case of the letters A to Z.
inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace rkoss::client
