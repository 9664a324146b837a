/*
 * Looks the directory up by reading the cold-start file line by line until one matches; a file
 * that cannot be opened yields no lines and so counts as not found.
 */
#include "platform/nisplus.h"

#include <rkoss/line_edit.h>

#include <cctype>
#include <fstream>
#include <string>

namespace rkoss::platform {

bool nisplus_directory_found(std::string_view directory, const char* cold_start) {
    if (directory.empty()) return false;
    std::string wanted(directory);
    std::ifstream file(cold_start);
    std::string line;
    while (std::getline(file, line)) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (strlwr(line) == strlwr(wanted)) return true;
    }
    return false;
}

}  // namespace rkoss::platform
