/*
 * Decides whether the values of a system's identification fields are acceptable and logs the ones
 * it refuses. rk_valid picks a rule from a table by field type, runs its check and, on refusal,
 * logs the message code stored beside it. The locale goes through rk_valid_locale instead, because
 * its check yields a name rather than a yes or no. The checks for time zone, terminal and locale
 * look for files below the image root they are given; the others judge the text alone. Nothing is
 * remembered between calls, so they can come in whatever order.
 */
#include <rkoss/message_codes.h>
#include <rkoss/validation.h>
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <fstream>
#include <new>
#include <string_view>

namespace rkoss {

namespace {

constexpr std::size_t kHostNameMin = 2;
constexpr std::size_t kHostNameMax = 255;
constexpr std::size_t kDomainNameMax = 1024;
constexpr std::size_t kLabelMax = 63;

// One row of the table in field_rules: the check to run and the message code to log when it
// refuses. The time zone and terminal checks need the second argument; the others are fitted to it
// by ignoring_root.
struct field_rule {
    int (*check)(rk_text value, rk_text root);
    int code;
};

// Gives a check without a root the signature field_rule wants. The predicate is a template
// argument, so each instance is a plain function whose address can stand in the table.
template <int (*Predicate)(rk_text)>
int ignoring_root(rk_text value, rk_text) {
    return Predicate(value);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, which a plain char from 0x80 up can be, hence
        // the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool is_one_of(rk_text value, std::initializer_list<std::string_view> words) {
    if (value.is_null()) return false;
    for (std::string_view w : words)
        if (equals_ignoring_case(value.view(), w)) return true;
    return false;
}

// The character set of host and domain names.
bool name_chars_only(std::string_view s) {
    for (char c : s) {
        // The ranges are spelled out so that the answer does not depend on the process locale, as
        // isalnum's could.
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Every run of characters between dots is at most 63 long; empty runs pass.
bool labels_fit(std::string_view s) {
    // For "a.bc" the count goes 1, 0, 1, 2; the 64th character without a dot fails the name.
    std::size_t run = 0;
    for (char c : s) {
        if (c == '.') {
            run = 0;
        } else if (++run > kLabelMax) {
            return false;
        }
    }
    return true;
}

// A name from the caller that becomes a path below an OS image and, later, part of a command
// line (time zone, locale) must neither climb out of its tree nor carry shell syntax.
bool safe_image_name(std::string_view s) {
    if (rk_has_shell_special(s)) return false;
    std::size_t start = 0;
    // Goes from component to component: "a/../b" is refused at its second piece, while "a..b" is a
    // single piece and passes. After a trailing slash start equals the size, where substr still
    // yields an empty piece.
    while (start <= s.size()) {
        std::size_t slash = s.find('/', start);
        std::size_t end = slash == std::string_view::npos ? s.size() : slash;
        if (s.substr(start, end - start) == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

bool is_regular_file(const std::string& path) {
    if (path.size() >= PATH_MAX) return false;
    struct stat st {};
    // stat follows links, so a link to a regular file passes; a directory does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string image_path(std::string_view root, std::string_view dir, std::string_view name) {
    std::string path;
    path.reserve(root.size() + dir.size() + name.size() + 2);
    path.append(root).append("/").append(dir).append("/").append(name);
    return path;
}

bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The translation of a locale listed in lcttab, or the locale itself.
std::string translate_locale(std::string_view locale, std::string_view root) {
    std::string working(locale);
    std::ifstream table(image_path(root, RK_LOCALE_DIR, "lcttab"));
    // A table that cannot be opened is no error: the locale then stands for itself.
    if (!table) return working;
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::size_t end = 0;
        while (end < line.size() && !is_blank(line[end])) ++end;
        // The whole first word must match, so "de" does not pick up the line of "de_DE".
        if (std::string_view(line).substr(0, end) != locale) continue;
        std::size_t start = end;
        while (start < line.size() && is_blank(line[start])) ++start;
        if (start == line.size()) continue;  // no second word: keep looking
        std::size_t stop = start;
        while (stop < line.size() && !is_blank(line[stop])) ++stop;
        working = line.substr(start, std::min(stop - start, RK_LOCALE_NAME_MAX));
        break;
    }
    return working;
}

}  // namespace

std::optional<std::uint32_t> rk_dotted_address_value(rk_text text) {
    if (text.is_null()) return std::nullopt;
    const std::string_view s = text.view();
    // A trailing dot has to be caught here: in "1.2.3.4." the loop would step over it and end with
    // four good fields.
    if (s.empty() || s.back() == '.') return std::nullopt;
    std::uint32_t value = 0;
    int fields = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned number = 0;
        std::size_t digits = 0;
        for (; i < s.size() && s[i] != '.'; ++i, ++digits) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            number = number * 10 + static_cast<unsigned>(s[i] - '0');
            // Tested after each digit, so number cannot overflow however long the field is.
            // Leading zeros are read as decimal, "010" as 10.
            if (number > 255) return std::nullopt;
        }
        if (digits == 0 || ++fields > 4) return std::nullopt;
        value = (value << 8) | number;
        if (i < s.size()) ++i;  // the dot
    }
    if (fields != 4) return std::nullopt;
    return value;
}

int rk_has_shell_special(rk_text value) {
    // "~" and "#" as well: at the start of a word the shell expands a home directory for the
    // one and takes the rest of the line as a comment for the other.
    static constexpr std::string_view specials = " \t\n'\"`$\\;&|<>()*?[]~#";
    const std::string_view v = value.view();
    if (v.find_first_of(specials) != std::string_view::npos) return 1;
    // Control characters too: the table engine takes a vertical tab, form feed or carriage
    // return for a blank and would cut the value there when it is read back.
    for (char c : v) {
        // As a signed char, a byte from 0x80 up would be negative and count as a control
        // character; unsigned, the bytes of UTF-8 text pass.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return 1;
    }
    return 0;
}

int rk_sysid_valid_host_ip_addr(rk_text address) {
    const std::optional<std::uint32_t> a = rk_dotted_address_value(address);
    if (!a) return 0;
    // The host part of the address's class must be neither all zeros nor all ones.
    std::uint32_t host_mask;
    if ((*a & 0x80000000u) == 0)
        host_mask = 0x00ffffffu;
    else if ((*a & 0xc0000000u) == 0x80000000u)
        host_mask = 0x0000ffffu;
    else if ((*a & 0xe0000000u) == 0xc0000000u)
        host_mask = 0x000000ffu;
    else
        return 0;
    const std::uint32_t host = *a & host_mask;
    return host != 0 && host != host_mask ? 1 : 0;
}

int rk_sysid_valid_ip_netmask(rk_text netmask) {
    const std::optional<std::uint32_t> m = rk_dotted_address_value(netmask);
    if (!m || (*m & 0xffu) == 0xffu) return 0;
    std::uint32_t bits = *m;
    while (bits & 0x80000000u) bits <<= 1;
    return bits == 0 ? 1 : 0;
}

int rk_sysid_valid_domainname(rk_text name) {
    const std::string_view s = name.view();
    if (s.empty() || s.size() > kDomainNameMax) return 0;
    if (!name_chars_only(s)) return 0;
    if (s.front() == '-' || s.back() == '-') return 0;
    return labels_fit(s) ? 1 : 0;
}

int rk_sysid_valid_hostname(rk_text name) {
    const std::string_view s = name.view();
    if (s.size() < kHostNameMin || s.size() > kHostNameMax) return 0;
    if (!name_chars_only(s)) return 0;
    const char first = s.front();
    const char last = s.back();
    if (first == '-' || first == '_' || first == '.' || (first >= '0' && first <= '9')) return 0;
    if (last == '-' || last == '_' || last == '.') return 0;
    return labels_fit(s) ? 1 : 0;
}

int rk_sysid_valid_timezone(rk_text timezone, rk_text root) {
    const std::string_view zone = timezone.view();
    if (zone.empty() || !safe_image_name(zone)) return 0;
    try {
        return is_regular_file(image_path(root.view(), RK_ZONEINFO_DIR, zone)) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int rk_sysid_valid_terminal(rk_text terminal, rk_text root) {
    const std::string_view term = terminal.view();
    if (term.empty() || !safe_image_name(term)) return 0;
    try {
        // Terminal descriptions are filed under their first character: "vt100" is looked up as
        // "v/vt100".
        std::string path = image_path(root.view(), RK_TERMINFO_DIR, term.substr(0, 1));
        path.append("/").append(term);
        return is_regular_file(path) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::optional<std::string> rk_sysid_valid_install_locale(rk_text locale, rk_text root) {
    const std::string_view name = locale.view();
    if (name.empty() || name.size() > RK_LOCALE_NAME_MAX || !safe_image_name(name))
        return std::nullopt;
    try {
        std::string working = translate_locale(name, root.view());
        // The translated name comes from the image's table and becomes part of a path too, so it
        // has to pass the same test as the caller's.
        if (working.empty() || !safe_image_name(working)) return std::nullopt;
        const std::string base = image_path(root.view(), RK_LOCALE_DIR, working);
        if (is_regular_file(base + "/LC_MESSAGES/" + RK_SYSID_MESSAGE_DOMAIN + ".mo") ||
            is_regular_file(base + "/locale_description"))
            return working;
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

std::optional<std::string> rk_sysid_valid_system_locale(rk_text locale, rk_text root) {
    return rk_sysid_valid_install_locale(locale, root);
}

int rk_sysid_valid_network_interface(rk_text value) {
    return is_one_of(value, {"none", "primary"}) ? 1 : 0;
}

int rk_sysid_valid_yes_or_no(rk_text value) {
    return is_one_of(value, {"yes", "no"}) ? 1 : 0;
}

int rk_sysid_valid_passwd(rk_text value) {
    // A colon separates the fields of the password files, so one inside the value would shift the
    // fields after it. An empty value passes here; rk_valid refuses it before calling the check.
    return value.view().find(':') == std::string_view::npos ? 1 : 0;
}

int rk_sysid_valid_security_policy(rk_text value) {
    return is_one_of(value, {"none", "kerberos"}) ? 1 : 0;
}

// Six bytes of one or two hexadecimal digits, separated by colons, and nothing else: the value
// reaches the boot configuration tool's command line.
int rk_valid_ethernet_address(rk_text value) {
    const std::string_view s = value.view();
    if (s.empty()) return 0;
    std::size_t i = 0;
    for (int byte = 0; byte < 6; ++byte) {
        if (byte > 0) {
            if (i >= s.size() || s[i] != ':') return 0;
            ++i;
        }
        std::size_t digits = 0;
        // Up to three digits are taken, enough to see that a byte is too long: "8:0:20:a:b:c"
        // passes, an address starting "080:" fails at its first byte.
        while (i < s.size() && digits < 3 && std::isxdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 2) return 0;
    }
    return i == s.size() ? 1 : 0;
}

int rk_valid_nameservice(rk_text value) {
    return is_one_of(value, {"NIS", "NIS+", "NONE"}) ? 1 : 0;
}

namespace {

// Indexed by field type; the locale has a dispatcher of its own.
const std::array<field_rule, 18>& field_rules() {
    // The position is the field type, so a new rule must stand at the place of its type and the
    // array size must grow with it. The null check is the locale's, and calling it would crash:
    // rk_valid turns that type away first.
    static const std::array<field_rule, 18> rules = {{
        {ignoring_root<rk_valid_nameservice>, RK_MSG_INVALID_NAME_SERVICE},
        {ignoring_root<rk_sysid_valid_domainname>, RK_MSG_INVALID_DOMAIN},
        {ignoring_root<rk_sysid_valid_host_ip_addr>, RK_MSG_INVALID_NAME_SERVER_IP},
        {ignoring_root<rk_sysid_valid_hostname>, RK_MSG_INVALID_NAME_SERVER_HOST},
        {ignoring_root<rk_sysid_valid_network_interface>, RK_MSG_INVALID_NETWORK_INTERFACE},
        {ignoring_root<rk_sysid_valid_yes_or_no>, RK_MSG_INVALID_IPV6},
        {ignoring_root<rk_sysid_valid_hostname>, RK_MSG_INVALID_CLIENT_HOST},
        {ignoring_root<rk_sysid_valid_host_ip_addr>, RK_MSG_INVALID_CLIENT_IP},
        {ignoring_root<rk_sysid_valid_ip_netmask>, RK_MSG_INVALID_NETMASK},
        {nullptr, RK_MSG_INVALID_LOCALE},
        {ignoring_root<rk_sysid_valid_passwd>, RK_MSG_INVALID_ROOT_PASSWORD},
        {rk_sysid_valid_timezone, RK_MSG_INVALID_TIMEZONE},
        {rk_sysid_valid_timezone, RK_MSG_INVALID_DEFAULT_TIMEZONE},
        {ignoring_root<rk_sysid_valid_hostname>, RK_MSG_INVALID_TIME_SERVER},
        {ignoring_root<rk_sysid_valid_security_policy>, RK_MSG_INVALID_SECURITY_POLICY},
        {rk_sysid_valid_terminal, RK_MSG_INVALID_TERMINAL},
        {ignoring_root<rk_valid_ethernet_address>, RK_MSG_INVALID_ETHERNET},
        {ignoring_root<rk_sysid_valid_hostname>, RK_MSG_INVALID_SERVER_HOST},
    }};
    return rules;
}

void log_unknown_type(rk_log* log, rk_field_type type) {
    rk_log_fmtf(log, RK_MSG_FIELD_TYPE_UNKNOWN, "rk_valid", type);
}

}  // namespace

int rk_valid(rk_field_type type, rk_text value, rk_text root, rk_log* log) {
    if (type < 0 || type >= static_cast<int>(field_rules().size()) ||
        type == RK_FIELD_SYSTEM_LOCALE) {
        log_unknown_type(log, type);
        return 0;
    }
    const field_rule& rule = field_rules()[static_cast<std::size_t>(type)];
    if (!value.is_null() && !value.view().empty() && rule.check(value, root)) return 1;
    // A password never reaches the log, not even a rejected one.
    const bool hide = value.is_null() || type == RK_FIELD_ROOT_PASSWORD;
    rk_log_fmtf(log, rule.code, "rk_valid", hide ? rk_text("") : value);
    return 0;
}

std::optional<std::string> rk_valid_locale(rk_field_type type, rk_text locale, rk_text root,
                                           rk_log* log) {
    // A null locale gives no result and no log line, unlike one that is refused.
    if (locale.is_null()) return std::nullopt;
    if (type != RK_FIELD_SYSTEM_LOCALE) {
        log_unknown_type(log, type);
        return std::nullopt;
    }
    std::optional<std::string> installed = rk_sysid_valid_system_locale(locale, root);
    if (!installed) rk_log_fmtf(log, RK_MSG_INVALID_LOCALE, "rk_valid_locale", locale);
    return installed;
}

}  // namespace rkoss
