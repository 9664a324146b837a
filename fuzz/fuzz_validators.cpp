// Field validators: no input crashes them, the dispatcher logs exactly one entry per rejection
// and never a password, and the address and netmask checks agree with a separate reading of the
// dotted form.
#include <rkoss/validation.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

using namespace rkoss;

namespace {

void check(bool condition) {
    // An abort is what the fuzzer records as a failing input, and unlike assert it stays active in
    // builds with NDEBUG.
    if (!condition) std::abort();
}

// Four decimal numbers of at most 255 (leading zeros allowed), or nothing.
std::optional<std::uint32_t> dotted(const std::string& text) {
    // Static, so the pattern is compiled once and not for every input.
    static const std::regex form(R"(([0-9]+)\.([0-9]+)\.([0-9]+)\.([0-9]+))");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 1; i <= 4; ++i) {
        std::string digits = m[i].str();
        // Zeros are stripped before the length test, so "0000255" counts as 255 and "000" as 0. At
        // most three digits then reach stoul, which therefore cannot overflow.
        const std::size_t first = digits.find_first_not_of('0');
        digits = first == std::string::npos ? "0" : digits.substr(first);
        if (digits.size() > 3 || std::stoul(digits) > 255) return std::nullopt;
        value = value * 256 + static_cast<std::uint32_t>(std::stoul(digits));
    }
    return value;
}

bool expected_host_address(const std::string& text) {
    const std::optional<std::uint32_t> a = dotted(text);
    if (!a) return false;
    // The first number picks the address class and so the width of the host part; 224 and above
    // has none and is refused.
    const unsigned first = *a >> 24;
    std::uint32_t host_bits;
    if (first < 128)
        host_bits = 24;
    else if (first < 192)
        host_bits = 16;
    else if (first < 224)
        host_bits = 8;
    else
        return false;
    const std::uint32_t host = *a & ((1u << host_bits) - 1);
    return host != 0 && host != (1u << host_bits) - 1;
}

bool expected_netmask(const std::string& text) {
    const std::optional<std::uint32_t> m = dotted(text);
    if (!m) return false;
    for (int ones = 0; ones < 32; ++ones) {
        const std::uint32_t mask = ones == 0 ? 0 : ~0u << (32 - ones);
        if (*m == mask) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    check(rk_sysid_valid_host_ip_addr(text) == (expected_host_address(text) ? 1 : 0));
    check(rk_sysid_valid_ip_netmask(text) == (expected_netmask(text) ? 1 : 0));

    // Results are dropped where there is no second reading to compare with; these calls only have
    // to return.
    rk_sysid_valid_domainname(text);
    rk_sysid_valid_network_interface(text);
    rk_sysid_valid_yes_or_no(text);
    rk_sysid_valid_security_policy(text);
    rk_valid_nameservice(text);
    rk_has_shell_special(text);
    const int ether = rk_valid_ethernet_address(text);
    check(!ether || !rk_has_shell_special(text));
    const int host = rk_sysid_valid_hostname(text);
    check(!host || (text.size() >= 2 && !rk_has_shell_special(text)));

    const char* root = "/nonexistent-rkoss-image";
    rk_sysid_valid_timezone(text, root);
    rk_sysid_valid_terminal(text, root);
    check(!rk_sysid_valid_install_locale(text, root));

    for (rk_field_type type = -1; type <= 18; ++type) {
        // A fresh log for each type, so the count below belongs to this one call.
        rk_log log;
        const int valid = rk_valid(type, text, root, &log);
        check(log.entries.size() == (valid ? 0u : 1u));
        if (!valid && type == RK_FIELD_ROOT_PASSWORD) {
            // Comparing the only argument with a fixed string shows that the rejected password's
            // text did not get into the log.
            check(log.entries.front().argv.size() == 1 && log.entries.front().argv[0] == "");
        }
    }
    rk_log log;
    check(!rk_valid_locale(RK_FIELD_SYSTEM_LOCALE, text, root, &log));
    check(log.entries.size() == 1);
    return 0;
}
