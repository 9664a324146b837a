#include <fcntl.h>
#include <rkoss/boot_files.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/table_rewrite.h"

namespace rkoss {

namespace {

using systables::fd_holder;

// The minimal standard generator and Schrage's factorisation of its modulus.
constexpr std::int64_t kModulus = 2147483647;
constexpr std::int64_t kMultiplier = 16807;
constexpr std::int64_t kQuotient = 127773;
constexpr std::int64_t kRemainder = 2836;

// Taken from the time of day before it seeds the generator.
constexpr std::int64_t kSeedOffset = 1000000000;

// 32-bit ELF layout: the file header and one section header.
constexpr std::size_t kElfHeaderSize = 52;
constexpr std::size_t kShoffAt = 32;
constexpr std::size_t kShentsizeAt = 46;
constexpr std::size_t kShnumAt = 48;
constexpr std::size_t kShstrndxAt = 50;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kShNameAt = 0;
constexpr std::size_t kShOffsetAt = 16;

// The name looked for, with its ending NUL, so ".database" does not match.
constexpr char kDataName[] = ".data";
constexpr std::size_t kDataNameSize = sizeof kDataName;

template <typename T>
T from_little_endian(T value) {
    if constexpr (std::endian::native == std::endian::little) {
        return value;
    } else {
        T out = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out = static_cast<T>((out << 8) | (value & 0xFF));
            value = static_cast<T>(value >> 8);
        }
        return out;
    }
}

std::uint16_t half_at(const unsigned char* bytes) {
    std::uint16_t raw;
    std::memcpy(&raw, bytes, sizeof raw);
    return localize_elf_half(raw);
}

std::uint32_t word_at(const unsigned char* bytes) {
    std::uint32_t raw;
    std::memcpy(&raw, bytes, sizeof raw);
    return localize_elf_word(raw);
}

// Reads exactly length bytes at the offset: false on an error or at the end of the file.
bool read_exact(int fd, std::int64_t offset, void* buffer, std::size_t length) {
    return srd(fd, static_cast<long>(offset), buffer, length) == static_cast<long>(length);
}

bool write_exact(int fd, std::int64_t offset, const void* buffer, std::size_t length) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == -1) return false;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The file offset of the .data section: 0 found, -1 read error, -2 none.
int find_data_section(int fd, std::int64_t* data_offset) {
    unsigned char header[kElfHeaderSize];
    if (!read_exact(fd, 0, header, sizeof header)) return -1;
    const std::int64_t shoff = word_at(header + kShoffAt);
    const std::int64_t shentsize = half_at(header + kShentsizeAt);
    const unsigned shnum = half_at(header + kShnumAt);
    const std::int64_t shstrndx = half_at(header + kShstrndxAt);

    unsigned char section[kSectionHeaderSize];
    if (!read_exact(fd, shoff + shstrndx * shentsize, section, sizeof section)) return -1;
    const std::int64_t names = word_at(section + kShOffsetAt);

    for (unsigned i = 1; i < shnum; ++i) {
        if (!read_exact(fd, shoff + static_cast<std::int64_t>(i) * shentsize, section,
                        sizeof section))
            return -1;
        char name[kDataNameSize];
        const long got =
            srd(fd, static_cast<long>(names + word_at(section + kShNameAt)), name, sizeof name);
        if (got < 0) return -1;
        // A name cut short by the end of the file is some other name.
        if (got == static_cast<long>(sizeof name) &&
            std::memcmp(name, kDataName, sizeof name) == 0) {
            *data_offset = word_at(section + kShOffsetAt);
            return 0;
        }
    }
    return -2;
}

}  // namespace

std::uint16_t localize_elf_half(std::uint16_t value) {
    return from_little_endian(value);
}

std::uint32_t localize_elf_word(std::uint32_t value) {
    return from_little_endian(value);
}

std::uint32_t localize_elf_off(std::uint32_t value) {
    return from_little_endian(value);
}

std::uint32_t x86ize_long(std::uint32_t value) {
    // Turning little-endian bytes into a host value and back is the same exchange.
    return from_little_endian(value);
}

long srd(int fd, long offset, void* buffer, std::size_t length) {
    if (offset < 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == -1) return -1;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

std::uint32_t serial_generator_next(std::uint32_t state) {
    const std::int64_t s = static_cast<std::int64_t>(state) % kModulus;
    std::int64_t t = kMultiplier * (s % kQuotient) - kRemainder * (s / kQuotient);
    if (t <= 0) t += kModulus;
    return static_cast<std::uint32_t>(t);
}

std::uint32_t serial_from_seed(std::int64_t seed, std::uint32_t words[2]) {
    std::int64_t start = seed % kModulus;
    if (start < 0) start += kModulus;
    std::uint32_t state = static_cast<std::uint32_t>(start);
    for (;;) {
        const std::uint32_t s1 = serial_generator_next(state);
        const std::uint32_t s2 = serial_generator_next(s1);
        const std::uint32_t s3 = serial_generator_next(s2);
        const std::uint32_t serial = s3 % RK_SERIAL_LIMIT;
        if (serial != 0) {
            words[0] = s1;
            words[1] = s2;
            return serial;
        }
        // From state 0 the draws give a serial that is not 0.
        state = 0;
    }
}

long setser(rk_text module_path) {
    if (module_path.is_null()) return -1;
    const std::string path(module_path.view());
    if (path.find('\0') != std::string::npos) return -1;

    fd_holder fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;

    std::int64_t data_offset = 0;
    if (const int found = find_data_section(fd.get(), &data_offset); found != 0) return found;
    unsigned char marker[4];
    const long got = srd(fd.get(), static_cast<long>(data_offset), marker, sizeof marker);
    if (got < 0) return -1;
    if (got != static_cast<long>(sizeof marker) || word_at(marker) != RK_SERIAL_MARKER) return -2;
    // The two words after the marker must lie inside the file: a slot cut short by the end of
    // the file is no slot, and writing it would grow the module.
    if (data_offset + static_cast<std::int64_t>(sizeof marker + 2 * sizeof(std::uint32_t)) >
        static_cast<std::int64_t>(st.st_size))
        return -2;

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t seed =
        static_cast<std::int64_t>(now.tv_sec) + now.tv_nsec / 1000 - kSeedOffset;
    std::uint32_t words[2];
    const std::uint32_t serial = serial_from_seed(seed, words);

    const std::uint32_t stored[2] = {x86ize_long(words[0]), x86ize_long(words[1])};
    if (!write_exact(fd.get(), data_offset + sizeof marker, stored, sizeof stored)) return -1;
    if (fd.close() != 0) return -1;
    // The module keeps the times it was installed with.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return -1;
    return static_cast<long>(serial);
}

}  // namespace rkoss
