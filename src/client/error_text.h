// The text of a system error number, as the client engines log it.
#pragma once

#include <cstring>
#include <string>

namespace rkoss {

inline std::string system_error_text(int error) {
    char buffer[256];
    return std::string(::strerror_r(error, buffer, sizeof buffer));
}

}  // namespace rkoss
