/*
 * Builds the exception that carries a failure to the callers: a kind, the texts of its record and
 * a readable message. The static makers keep these in step, and file() and space() also store an
 * error number for code that looks at the cause.
 */
#include "failure.h"

#include <cerrno>
#include <cstring>

namespace vorn {

Failure::Failure(int kind, std::vector<std::string> texts, std::string message)
    : kind_(kind), texts_(std::move(texts)), message_(std::move(message)) {}

Failure Failure::file(const std::string& path, int error) {
    std::string reason = std::strerror(error);
    Failure f(kErrFile, {path, reason}, path + ": " + reason);
    f.errno_ = error;
    return f;
}

// No error number is stored, so error_number() stays 0 for bad content.
Failure Failure::malformed(const std::string& path, const std::string& reason) {
    return Failure(kErrFile, {path, reason}, path + ": " + reason);
}

Failure Failure::space(std::vector<SpaceShortage> shortages) {
    std::string message = "not enough space:";
    for (const auto& s : shortages) {
        if (s.unusable)
            message += " " + s.mount_point + " cannot be written (" + s.directory + ")";
        else
            message += " " + s.mount_point + " has " + std::to_string(s.available_kb) + " KB of " +
                       std::to_string(s.needed_kb) + " KB needed for " + s.directory;
    }
    Failure f(kErrSpace, {}, message);
    // The entries are moved only now, after the loop above has read them for the message.
    f.shortages_ = std::move(shortages);
    f.errno_ = ENOSPC;
    return f;
}

}  // namespace vorn
