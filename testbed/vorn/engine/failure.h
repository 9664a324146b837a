// Failures of the replacement install library, as the kinds of error record
// the family hands back to its callers (see testbed/README.md).
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace vorn {

enum ErrorKind {
    kErrSpace = 1,            // file systems short of space (space entries)
    kErrFile = 2,             // a file cannot be read or written: path, reason
    kErrRequest = 3,          // the modification request is malformed
    kErrIncomplete = 4,       // a service entry lacks a name, version, ISA or platform
    kErrCancelled = 5,        // the calling process declined a package (start_pkgadd)
    kErrNotInstalled = 6,     // the service is not installed
    kErrNotOnMedium = 7,      // the medium does not offer what was asked for
    kErrTwoMedia = 8,         // one service was requested from two different media
    kErrPackageConflict = 9,  // package, product, installed version, version on the medium
};

// One file system that cannot take what an installation needs.
struct SpaceShortage {
    std::string mount_point;  // the file system, as the server sees it
    std::string directory;    // the directory of the service that needs it
    long long available_kb = 0;
    long long needed_kb = 0;
    bool unusable = false;  // read-only: cannot be used at all
};

class Failure : public std::exception {
  public:
    Failure(int kind, std::vector<std::string> texts, std::string message);

    // Kind 2 for a failed system call on path; keeps the error number.
    static Failure file(const std::string& path, int error);
    // Kind 2 for a file whose content is not what it should be.
    static Failure malformed(const std::string& path, const std::string& reason);
    static Failure space(std::vector<SpaceShortage> shortages);

    int kind() const { return kind_; }
    const std::vector<std::string>& texts() const { return texts_; }
    int error_number() const { return errno_; }
    const std::vector<SpaceShortage>& shortages() const { return shortages_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    int kind_;
    int errno_ = 0;
    std::vector<std::string> texts_;
    std::vector<SpaceShortage> shortages_;
    std::string message_;
};

}  // namespace vorn
