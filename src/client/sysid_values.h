// Checks shared by the writers of identification files.
#pragma once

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

}  // namespace rkoss::client
