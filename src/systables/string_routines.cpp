#include <arpa/inet.h>
#include <netinet/in.h>
#include <rkoss/line_edit.h>
#include <rkoss/validation.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace rkoss {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

bool is_white(char c) {
    return kWhiteSpace.find(c) != std::string_view::npos;
}

}  // namespace

// Finds the last occurrence: "/" in "a/b/c" gives "/c". Without a match it returns s itself, just
// as for a match at the start, so the result alone does not tell the two apart.
const char* strrstr(const char* s, const char* text) {
    if (!s) return nullptr;
    if (!text || !*text) return s;
    const std::string_view hay(s);
    std::size_t at = hay.rfind(text);
    return at == std::string_view::npos ? s : s + at;
}

char* strrstr(char* s, const char* text) {
    // The cast selects the const overload; without it this function would call itself endlessly.
    return const_cast<char*>(strrstr(static_cast<const char*>(s), text));
}

char* strlwr(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + ('a' - 'A'));
    // Only the letters A to Z change, whatever the locale; bytes of multibyte characters stay as
    // they are.
    return s;
}

std::string& strlwr(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return s;
}

char* strupr(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - ('a' - 'A'));
    return s;
}

std::string& strupr(std::string& s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    return s;
}

// Removes white space inside the text too, unlike trimwhitespace, which touches only the ends.
int stripwhitespace(std::string* s) {
    if (!s || s->empty()) return 0;
    s->erase(std::remove_if(s->begin(), s->end(), is_white), s->end());
    return 0;
}

int trimwhitespace(std::string* s) {
    if (!s || s->empty()) return 0;
    std::size_t first = s->find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) {
        s->clear();
        return 0;
    }
    std::size_t last = s->find_last_not_of(kWhiteSpace);
    // The tail goes first, while both positions still hold: for "  a b " first is 2 and last is 4,
    // leaving "a b".
    s->erase(last + 1);
    s->erase(0, first);
    return 0;
}

std::string itoa(std::int32_t number) {
    return std::to_string(number);
}

std::string ftoa(float number) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(number));
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, n);
    // Very large numbers need more room than the usual buffer.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%.2f", static_cast<double>(number));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::uint32_t inet_network(rk_text dotted) {
    if (dotted.is_null()) return RK_INET_NONE;
    const std::optional<std::uint32_t> value = rk_dotted_address_value(dotted);
    if (!value) return RK_INET_NONE;
    const std::uint32_t host = *value;
    if (host == 0xffffffffu) return RK_INET_NONE;
    const std::uint32_t first = host >> 24;
    std::uint32_t net;
    if (first < 128)
        net = host & 0xff000000u;
    else if (first < 192)
        net = host & 0xffff0000u;
    else if (first < 224)
        net = host & 0xffffff00u;
    else
        return RK_INET_NONE;
    return htonl(net);
}

std::optional<std::string> ip_addr_2_netnum(rk_text address) {
    if (address.is_null()) return std::nullopt;
    try {
        std::string text(address.view());
        const auto dots = std::count(text.begin(), text.end(), '.');
        switch (dots) {
            case 3:
                break;
            case 2:
                text += ".0";
                break;
            case 1:
                text += ".0.0";
                break;
            case 0:
                text += ".0.0.0";
                break;
            default:
                return std::nullopt;
        }
        const std::uint32_t net = inet_network(text);
        if (net == RK_INET_NONE) return std::nullopt;
        in_addr addr{};
        addr.s_addr = net;
        char buf[INET_ADDRSTRLEN];
        // A leading '0' means the first byte is zero, which counts as no network.
        if (!::inet_ntop(AF_INET, &addr, buf, sizeof buf) || buf[0] == '0') return std::nullopt;
        return std::string(buf);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace rkoss
