// Serial stamping of x86 kernel modules: whatever the file holds, setser answers -1, -2 or a
// serial below the limit, never changes the file's size, changes nothing unless it answers a
// serial, and then changes at most the 8 bytes of one slot.
#include <fcntl.h>
#include <rkoss/boot_files.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace rkoss;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// One scratch module, rewritten for every input: a file without a name (removed at once, so
// that nothing is left however the run ends), reached through its descriptor.
int module_fd() {
    static const int fd = [] {
        // In memory where the machine offers it: the target writes the file for every input.
        char name[64];
        std::snprintf(name, sizeof name, "%s/fuzz_elf_serial.XXXXXX",
                      ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        const int made = ::mkstemp(name);
        check(made >= 0);
        ::unlink(name);
        return made;
    }();
    return fd;
}

std::string read_all(const std::string& path) {
    std::string out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    check(f != nullptr);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = module_fd();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const std::string before(reinterpret_cast<const char*>(data), size);
    check(::ftruncate(fd, 0) == 0);
    check(::pwrite(fd, before.data(), before.size(), 0) == static_cast<ssize_t>(before.size()));
    const long serial = setser(path.c_str());
    check(serial == -1 || serial == -2 || (serial >= 0 && serial < RK_SERIAL_LIMIT));
    const std::string after = read_all(path);
    check(after.size() == before.size());
    std::size_t first = before.size(), last = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) {
            if (first == before.size()) first = i;
            last = i;
        }
    if (serial < 0) {
        check(first == before.size());
    } else if (first != before.size()) {
        check(last - first < 8);
        // The stamped slot follows the marker.
        check(first >= 4);
    }
    return 0;
}
