// Boot program names and the host serial of x86 kernel modules. The boot directories live at
// fixed places on the server; they are tested on the simulated server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rkoss/boot_files.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace rkoss {
namespace {

// This is 2^31 - 1, a prime. previous_state relies on it being prime to find an inverse.
constexpr std::uint32_t kModulus = 2147483647;

TEST(BootName, ByReleaseAndIsa) {
    struct Case {
        const char* version;
        const char* isa;
        const char* platform;
        const char* name;
    };
    // A kel3 or kel4 ISA with a 4.x version gives "boot." and a dot before the version. The other
    // rows give "inetboot." and an underscore, so 4.1.4 on sparc ends in "Tembrel_4.1.4" while
    // 4.1.4 on kel4 ends in "Tembrel.4.1.4".
    const Case cases[] = {
        {"10", "sparc", "kel4u", "inetboot.kel4u.Tembrel_10"},
        {"4.1.4", "kel4", "kel4c", "boot.kel4c.Tembrel.4.1.4"},
        {"4.1.3", "kel3", "kel3x", "boot.kel3x.Tembrel.4.1.3"},
        {"4.1.4", "sparc", "kel4c", "inetboot.kel4c.Tembrel_4.1.4"},
        {"2.6", "kel4", "kel4m", "inetboot.kel4m.Tembrel_2.6"},
        // "4" alone is no 4.x release.
        {"4", "kel4", "kel4c", "inetboot.kel4c.Tembrel_4"},
        {"2.6", "i386", "i86pc", "inetboot.i86pc.Tembrel_2.6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.isa);
        EXPECT_EQ(make_boot_name(c.version, "Tembrel", c.isa, c.platform), c.name);
    }
}

// Each argument is null in turn. The answer is an empty optional, not a name with a gap in it.
TEST(BootName, MissingNameGivesNone) {
    EXPECT_EQ(make_boot_name(nullptr, "Tembrel", "sparc", "kel4u"), std::nullopt);
    EXPECT_EQ(make_boot_name("10", nullptr, "sparc", "kel4u"), std::nullopt);
    EXPECT_EQ(make_boot_name("10", "Tembrel", nullptr, "kel4u"), std::nullopt);
    EXPECT_EQ(make_boot_name("10", "Tembrel", "sparc", nullptr), std::nullopt);
}

TEST(LittleEndianFields, ReadAndWrittenByteByByte) {
    // The bytes are copied into the word as a file read would leave them, so the expected value
    // holds on a host of either byte order. Low byte first, 9A 41 D4 38 reads as 0x38D4419A.
    const unsigned char word_bytes[4] = {0x9A, 0x41, 0xD4, 0x38};
    std::uint32_t word;
    std::memcpy(&word, word_bytes, sizeof word);
    EXPECT_EQ(localize_elf_word(word), 0x38D4419Au);
    EXPECT_EQ(localize_elf_off(word), 0x38D4419Au);

    const unsigned char half_bytes[2] = {0x28, 0x01};
    std::uint16_t half;
    std::memcpy(&half, half_bytes, sizeof half);
    EXPECT_EQ(localize_elf_half(half), 0x0128u);

    // This is the opposite direction: a host value is turned into one whose bytes in memory run
    // low to high. They are compared through memcpy because the numeric value of the result
    // depends on the host.
    const std::uint32_t stored = x86ize_long(0x01020304u);
    unsigned char out[4];
    std::memcpy(out, &stored, sizeof out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{4, 3, 2, 1}));
}

TEST(SerialGenerator, MinimalStandardSequence) {
    std::uint32_t state = 1;
    // Each state is the previous one times 16807 modulo 2^31 - 1. From 1 come 16807 and 16807 *
    // 16807 = 282475249; the third product exceeds the modulus and is the first to be reduced.
    const std::uint32_t first[] = {16807, 282475249, 1622650073, 984943658, 1144108930};
    for (std::uint32_t expected : first) {
        state = serial_generator_next(state);
        EXPECT_EQ(state, expected);
    }
    state = 1;
    for (int i = 0; i < 10000; ++i) state = serial_generator_next(state);
    // The state after 10000 steps from 1 is the customary check value of this generator. It
    // catches a rounding or overflow slip that the first five values could miss.
    EXPECT_EQ(state, 1043618065u);
    // The largest state does not overflow.
    EXPECT_EQ(serial_generator_next(kModulus - 1),
              static_cast<std::uint32_t>((std::uint64_t{kModulus - 1} * 16807) % kModulus));
    // Zero times 16807 stays zero, and the generator gives that residue as the modulus itself,
    // never as 0.
    EXPECT_EQ(serial_generator_next(0), kModulus);
}

TEST(SerialGenerator, SerialIsTheThirdDrawAndTheWordsTheFirstTwo) {
    std::uint32_t words[2] = {};
    // The third draw from 1 is 1622650073, and its remainder by RK_SERIAL_LIMIT is 622650073. The
    // two draws before it are handed back in words.
    EXPECT_EQ(serial_from_seed(1, words), 622650073u);
    EXPECT_EQ(words[0], 16807u);
    EXPECT_EQ(words[1], 282475249u);

    // Seeds outside the generator's range are reduced into it.
    std::uint32_t reduced[2] = {};
    // A negative seed wraps upwards: -1 becomes kModulus - 1. The second call fills its own buffer
    // so that the words can be compared as well as the serial.
    EXPECT_EQ(serial_from_seed(-1, words), serial_from_seed(kModulus - 1, reduced));
    EXPECT_EQ(words[0], reduced[0]);
    // kModulus + 1 reduces to 1, so the serial is the one that seed 1 gave above.
    EXPECT_EQ(serial_from_seed(std::int64_t{kModulus} + 1, words), 622650073u);
}

// state * 16807^-1 modulo the generator's modulus.
std::uint32_t previous_state(std::uint32_t state) {
    // For a prime modulus p, a^(p-2) is the inverse of a, and the loop computes that power by
    // repeated squaring. Both factors stay below 2^31, so a product fits in 64 bits before it is
    // reduced.
    std::uint64_t inverse = 1, base = 16807, exponent = kModulus - 2;
    for (; exponent; exponent >>= 1, base = base * base % kModulus)
        if (exponent & 1) inverse = inverse * base % kModulus;
    return static_cast<std::uint32_t>(state * inverse % kModulus);
}

TEST(SerialGenerator, ZeroSerialIsDrawnAgainFromStateZero) {
    // A seed whose third draw is 1000000000, a serial of 0.
    const std::uint32_t seed = previous_state(previous_state(previous_state(1000000000)));
    ASSERT_EQ(serial_generator_next(serial_generator_next(serial_generator_next(seed))),
              1000000000u);
    std::uint32_t words[2] = {};
    // A serial of 0 is not handed out. The second drawing starts from state 0 and gives kModulus
    // three times, so the serial is 2147483647 modulo 1000000000 = 147483647, and words holds the
    // new draws, not those of the seed.
    EXPECT_EQ(serial_from_seed(seed, words), kModulus % RK_SERIAL_LIMIT);
    EXPECT_EQ(words[0], kModulus);
    EXPECT_EQ(words[1], kModulus);
}

// Gives each test a fresh directory of its own and removes it with its contents afterwards.
class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // This must be a writable array, because mkdtemp replaces the X characters in place with
        // the name it made.
        char pattern[] = "/tmp/rkoss_boot_files.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Stream buffer iterators copy the bytes as they are. Formatted input would skip the bytes
        // that count as white space.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir_;
};

using Srd = TempDir;

TEST_F(Srd, ReadsAtTheOffsetUpToTheEnd) {
    const std::string path = write("f", "0123456789");
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[8] = {};
    EXPECT_EQ(srd(fd, 3, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    // Two of the ten bytes remain after offset 8, so a short count comes back, not an error. A
    // start past the end gives 0, and a negative offset gives -1.
    EXPECT_EQ(srd(fd, 8, buffer, 4), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(srd(fd, 20, buffer, 4), 0);
    EXPECT_EQ(srd(fd, -1, buffer, 4), -1);
    ::close(fd);
    // The descriptor has just been closed and nothing has been opened since, so its number is
    // invalid and the read fails.
    EXPECT_EQ(srd(fd, 0, buffer, 4), -1);
}

// A 32-bit little-endian ELF relocatable file. The section-name table comes last in the file
// and holds the names in reverse order, so the first section's name ends the file.
struct Section {
    std::string name;
    // These bytes go into the file unchanged. For the name table, elf_module fills them in itself.
    std::string data;
};

// Writes low byte first whatever the host's byte order. The string is overwritten, not extended,
// so it must already reach past the last byte written.
void put16(std::string* s, std::size_t at, std::uint16_t v) {
    (*s)[at] = static_cast<char>(v & 0xFF);
    (*s)[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string* s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string marker_bytes() {
    std::string m(4, '\0');
    put32(&m, 0, RK_SERIAL_MARKER);
    return m;
}

struct Module {
    std::string bytes;
    std::size_t data_at = 0;  // file offset of the section named .data, if any
};

// Lays the file out as a 52-byte header, the section data, the section headers and last the name
// table. Header fields are patched in at the end, when the offsets are known.
Module elf_module(std::vector<Section> sections, std::uint16_t entry_size = 40) {
    // The name table is a section too, so it joins the list before the names are collected. Its
    // data is set once they are complete.
    sections.push_back({".shstrtab", ""});
    // Offset 0 of the table is the empty name, which the all-zero null section refers to.
    std::string names(1, '\0');
    std::vector<std::uint32_t> name_at(sections.size());
    // The test comes before the decrement, so i runs down to 0 without wrapping. For .bss, .text,
    // .data and .shstrtab the names land at 23, 17, 11 and 1, and the table is 28 bytes long.
    for (std::size_t i = sections.size(); i-- > 0;) {
        name_at[i] = static_cast<std::uint32_t>(names.size());
        names += sections[i].name;
        names += '\0';
    }
    sections.back().data = names;

    Module m;
    m.bytes.assign(52, '\0');
    // The literal is split after \x7f because E and F are hex digits and would be read as part of
    // the escape. The last three bytes mean 32-bit, little-endian and version 1.
    m.bytes.replace(0, 7,
                    "\x7f"
                    "ELF\x01\x01\x01");
    std::vector<std::uint32_t> offsets;
    // The loop stops before the last section, the name table, whose place is after the headers.
    for (std::size_t i = 0; i + 1 < sections.size(); ++i) {
        offsets.push_back(static_cast<std::uint32_t>(m.bytes.size()));
        if (sections[i].name == ".data") m.data_at = m.bytes.size();
        m.bytes += sections[i].data;
    }
    const std::size_t shoff = m.bytes.size();
    const std::size_t count = sections.size() + 1;  // with the null section first
    // The headers are reserved as zeros. The first stays that way as the null section, and entries
    // longer than 40 bytes keep zero padding at their end.
    m.bytes.append(count * entry_size, '\0');
    offsets.push_back(static_cast<std::uint32_t>(m.bytes.size()));
    m.bytes += names;
    put16(&m.bytes, 16, 1);  // relocatable
    put16(&m.bytes, 18, 3);  // x86
    put32(&m.bytes, 20, 1);
    put32(&m.bytes, 32, static_cast<std::uint32_t>(shoff));
    put16(&m.bytes, 40, 52);
    put16(&m.bytes, 46, entry_size);
    put16(&m.bytes, 48, static_cast<std::uint16_t>(count));
    // The null section shifts every index by one, so the name table, last in the list, has index
    // count - 1.
    put16(&m.bytes, 50, static_cast<std::uint16_t>(count - 1));
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // The step is entry_size, while the fields keep their places at the start of an entry:
        // name at 0, type at 4, file offset at 16 and size at 20.
        const std::size_t at = shoff + (i + 1) * entry_size;
        put32(&m.bytes, at, name_at[i]);
        put32(&m.bytes, at + 4, i + 1 == sections.size() ? 3 : 1);
        put32(&m.bytes, at + 16, offsets[i]);
        put32(&m.bytes, at + 20, static_cast<std::uint32_t>(sections[i].data.size()));
    }
    return m;
}

// .bss first, so its name is the last, short one of the file.
Module proper_module(std::uint16_t entry_size = 40) {
    // The .data section starts at 52 + 0 + 4 = 56, so the marker is at 56, the slot at 60 to 67
    // and "tail" at 68. The tail shows whether a stamp writes past its eight bytes.
    return elf_module({{".bss", ""},
                       {".text", "\x55\x89\xe5\xc3"},
                       {".data", marker_bytes() + std::string(8, '\0') + "tail"}},
                      entry_size);
}

class Setser : public TempDir {
  protected:
    std::string install(const std::string& bytes) {
        const std::string path = write("sysinit", bytes);
        // The first entry is the access time, the second the modification time. They are set after
        // the write, which changes them itself, and the 500 nanoseconds reveal a restore that
        // keeps whole seconds but loses the rest.
        const timespec times[2] = {{1167609600, 0}, {1167609600, 500}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }
    static struct stat status(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st;
    }
};

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    // The cast stops a byte of 0x80 or more from being sign-extended over the bytes already
    // gathered.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

TEST_F(Setser, StampsTheGeneratorStateAfterTheMarkerAndKeepsTheTimes) {
    // An entry size of 48 fails any reader that steps through the headers by a fixed 40 bytes and
    // ignores the size given in the file header.
    for (std::uint16_t entry_size : {40, 48}) {
        SCOPED_TRACE(entry_size);
        const Module m = proper_module(entry_size);
        const std::string path = install(m.bytes);
        const long serial = setser(path);
        ASSERT_GE(serial, 0);
        EXPECT_LT(serial, static_cast<long>(RK_SERIAL_LIMIT));
        // Before the test reads the file, which sets its access time.
        const struct stat st = status(path);
        EXPECT_EQ(st.st_mtim.tv_sec, 1167609600);
        EXPECT_EQ(st.st_mtim.tv_nsec, 500);
        EXPECT_EQ(st.st_atim.tv_sec, 1167609600);

        const std::string after = read(path);
        ASSERT_EQ(after.size(), m.bytes.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            // The eight bytes after the marker may change. The marker itself, the tail and
            // everything else must match the original.
            if (i >= m.data_at + 4 && i < m.data_at + 12) continue;
            ASSERT_EQ(after[i], m.bytes[i]) << "byte " << i;
        }
        // The client draws its serial from the stored state.
        const std::uint32_t s1 = le32(after, m.data_at + 4), s2 = le32(after, m.data_at + 8);
        // The stored words are two successive states. One more draw from the second, reduced by
        // the limit, must give the serial that setser returned, as in serial_from_seed.
        EXPECT_EQ(s2, serial_generator_next(s1));
        EXPECT_EQ(static_cast<long>(serial_generator_next(s2) % RK_SERIAL_LIMIT), serial);
    }
}

TEST_F(Setser, ModuleWithoutItsSerialSlotIsLeftAlone) {
    // The answer -2 means the module could be read but has no slot to stamp. Putting the marker in
    // .text, .datum or .database shows that it counts in a section named exactly .data and nowhere
    // else.
    const struct {
        const char* what;
        Module module;
    } cases[] = {
        {"no marker", elf_module({{".text", "\xc3"}, {".data", std::string(12, '\0')}})},
        {"marker in the wrong byte order",
         elf_module({{".data", std::string("\x38\xD4\x41\x9A") + std::string(8, '\0')}})},
        {"no .data section", elf_module({{".text", marker_bytes() + std::string(8, '\0')},
                                         {".datum", marker_bytes() + std::string(8, '\0')}})},
        {"a longer name that begins with .data",
         elf_module({{".database", marker_bytes() + std::string(8, '\0')}})},
        {".data too short for the marker", elf_module({{".bss", ""}, {".data", "\x9A\x41"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = install(c.module.bytes);
        EXPECT_EQ(setser(path), -2);
        EXPECT_EQ(read(path), c.module.bytes);
        // Reading the file just before can change its access time but not its modification time,
        // so this still shows whether setser wrote to it.
        EXPECT_EQ(status(path).st_mtim.tv_nsec, 500);
    }
}

// A module whose .data section lies at the very end of the file, holding the marker and then
// the given number of bytes.
Module module_ending_in_data(std::size_t after_marker) {
    // The module is built with an empty .data section, whose header is then pointed at the end of
    // the file. Its size field stays 0, so the number of bytes in the file is what varies between
    // the cases.
    Module m = elf_module({{".text", "\xc3"}, {".data", ""}});
    const std::size_t header = le32(m.bytes, 32) + 2 * 40;  // the null section, .text, .data
    m.data_at = m.bytes.size();
    put32(&m.bytes, header + 16, static_cast<std::uint32_t>(m.data_at));
    m.bytes += marker_bytes() + std::string(after_marker, '\x11');
    return m;
}

TEST_F(Setser, SlotCutShortByTheEndOfTheFileIsNoSlot) {
    // After the marker come no bytes, one word, and one byte less than the two words need.
    for (std::size_t after : {std::size_t{0}, std::size_t{4}, std::size_t{7}}) {
        SCOPED_TRACE(after);
        const Module m = module_ending_in_data(after);
        const std::string path = install(m.bytes);
        EXPECT_EQ(setser(path), -2);
        EXPECT_EQ(read(path), m.bytes);
        EXPECT_EQ(status(path).st_mtim.tv_nsec, 500);
    }
    // Exactly room for the two words: stamped in place.
    const Module m = module_ending_in_data(8);
    const std::string path = install(m.bytes);
    EXPECT_GE(setser(path), 0);
    const std::string after = read(path);
    // The second word ends on the last byte of the file, so a stamp in place must not make the
    // file longer.
    ASSERT_EQ(after.size(), m.bytes.size());
    EXPECT_EQ(after.substr(0, m.data_at + 4), m.bytes.substr(0, m.data_at + 4));
    EXPECT_EQ(le32(after, m.data_at + 8), serial_generator_next(le32(after, m.data_at + 4)));
}

TEST_F(Setser, UnreadableModuleIsAnInputOutputError) {
    EXPECT_EQ(setser((dir_ + "/missing").c_str()), -1);
    EXPECT_EQ(setser(dir_), -1);  // a directory does not open for writing
    // A null path gives -1 like a file that cannot be opened, and not the -2 of a module without a
    // slot.
    EXPECT_EQ(setser(nullptr), -1);
    const std::string whole = proper_module().bytes;
    // Cut inside the file header, and before the section headers.
    for (std::size_t size : {std::size_t{20}, std::size_t{60}}) {
        SCOPED_TRACE(size);
        // The whole file has 300 bytes with its section headers at 72. The first 20 bytes end
        // inside the 52-byte header; the first 60 hold a full header that points past the end.
        const std::string path = install(whole.substr(0, size));
        EXPECT_EQ(setser(path), -1);
        EXPECT_EQ(read(path), whole.substr(0, size));
    }
}

}  // namespace
}  // namespace rkoss
