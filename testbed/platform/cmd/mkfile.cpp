// mkfile: makes files of a given size for use as NFS-mounted swap and dump
// areas. The blocks are allocated (unless -n), the file has the sticky bit,
// and a file that cannot be completed is removed again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "text.h"

using namespace testbed::platform;

namespace {

// Reads the options and one size, then makes each named file in turn with that same size.
// parse_size turns the size text into bytes before a file is touched, so a bad size creates
// nothing. make_one does the work for one name: it sets the length, then the mode, then closes,
// and unlinks the file if a step after the open fails. Its results are combined into the exit
// status.
int usage() {
    std::fprintf(stderr, "Usage: mkfile [-nv] <size>[g|k|b|m] <name1> [<name2>] ...\n");
    return 1;
}

// The last character picks the unit, and b means blocks of 512 bytes, so "3b" gives 1536. Without
// a known suffix the whole text is taken as bytes.
std::optional<unsigned long long> parse_size(const std::string& text) {
    if (text.empty()) return std::nullopt;
    unsigned long long unit = 1;
    std::string digits = text;
    switch (text.back()) {
        case 'k':
        case 'K':
            unit = 1024ULL;
            break;
        case 'm':
        case 'M':
            unit = 1024ULL * 1024;
            break;
        case 'g':
        case 'G':
            unit = 1024ULL * 1024 * 1024;
            break;
        case 'b':
        case 'B':
            unit = 512ULL;
            break;
        default:
            unit = 0;
            break;
    }
    if (unit)
        digits.pop_back();
    else
        unit = 1;
    auto n = parse_number(digits);
    // Dividing first finds an overflow before it can happen: for "17179869184g" the limit divided
    // by n is 1073741823, less than the unit 1073741824, so the size is refused. Zero is let
    // through without the division.
    if (!n || (*n != 0 && unit > ~0ULL / *n)) return std::nullopt;
    return *n * unit;
}

bool write_zeros(int fd, unsigned long long size) {
    static char zeros[65536];
    while (size > 0) {
        size_t chunk = size < sizeof zeros ? static_cast<size_t>(size) : sizeof zeros;
        ssize_t n = ::write(fd, zeros, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take less than the chunk, so only the bytes really written are counted off.
        size -= static_cast<unsigned long long>(n);
    }
    return true;
}

int make_one(const std::string& name, unsigned long long size, bool sparse, bool verbose) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(errno));
        return 1;
    }
    bool ok;
    if (sparse) {
        ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    } else {
        // Size 0 skips the call because posix_fallocate rejects a zero length with EINVAL. It
        // returns its error number instead of setting errno, hence the copy into errno below.
        int rc = size ? ::posix_fallocate(fd, 0, static_cast<off_t>(size)) : 0;
        if (rc == EOPNOTSUPP || rc == EINVAL) {
            ok = write_zeros(fd, size);
        } else {
            ok = rc == 0;
            if (!ok) errno = rc;
        }
    }
    if (ok) ok = ::fchmod(fd, 01600) == 0;
    // Keeps the first error, because close may change errno before the message is printed.
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(saved));
        ::unlink(name.c_str());
        return 1;
    }
    if (verbose) std::printf("%s %llu bytes\n", name.c_str(), size);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool sparse = false, verbose = false;
    int c;
    while ((c = getopt(argc, argv, "nv")) != -1) {
        switch (c) {
            case 'n':
                sparse = true;
                break;
            case 'v':
                verbose = true;
                break;
            default:
                return usage();
        }
    }
    if (argc - optind < 2) return usage();
    auto size = parse_size(argv[optind]);
    if (!size) {
        std::fprintf(stderr, "mkfile: invalid size: %s\n", argv[optind]);
        return usage();
    }
    int status = 0;
    // A failed name sets the status, but the names after it are still made.
    for (int i = optind + 1; i < argc; ++i) status |= make_one(argv[i], *size, sparse, verbose);
    return status;
}
