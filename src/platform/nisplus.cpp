#include "platform/nisplus.h"

#include <cctype>
#include <fstream>
#include <string>

namespace rkoss::platform {

namespace {
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
}  // namespace

bool nisplus_directory_found(std::string_view directory, const char* cold_start) {
    if (directory.empty()) return false;
    std::ifstream file(cold_start);
    std::string line;
    while (std::getline(file, line)) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (same_name(line, directory)) return true;
    }
    return false;
}

}  // namespace rkoss::platform
