/*
 * Turns a log entry, which carries a message code and arguments, into a line of text. The code is
 * looked up in a table compiled in from an include, the escapes in the pattern found are decoded,
 * and only then are quotes and numbered placeholders resolved. The order matters, because a
 * backslash escape can itself produce a quote or a brace. A code without a pattern still yields a
 * line with its number and arguments, so no entry is lost.
 */
#include "messages.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

namespace rkosscmd {

namespace {

// The pattern is kept raw, with its backslash escapes; message_pattern decodes it on each lookup.
struct catalogue_entry {
    int code;
    const char* pattern;
};

constexpr catalogue_entry kCatalogue[] = {
#include "message_texts.inc"
};

// Valid only for a hex digit, which the caller checks with isxdigit first: 'B' becomes 'b' - 'a' +
// 10, which is 11.
unsigned hex_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c))
               ? static_cast<unsigned>(c - '0')
               : static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

}  // namespace

// The value as java.util.Properties reads it: \n, \t, \r, \f, \uXXXX (as UTF-8), and a
// backslash before any other character stands for that character.
std::string properties_value(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        const char c = raw[++i];
        switch (c) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                unsigned value = 0;
                std::size_t n = 0;
                // Stops after four digits, at the first other character or at the end of the text,
                // so fewer digits still give a value.
                for (; n < 4 && i + 1 + n < raw.size() &&
                       std::isxdigit(static_cast<unsigned char>(raw[i + 1 + n]));
                     ++n)
                    value = value * 16 + hex_digit(raw[i + 1 + n]);
                // Leaves i on the last digit used, and the loop's own increment steps past it.
                i += n;
                // Four digits reach at most 0xFFFF, so three bytes are enough. 00e9 takes the
                // middle branch and gives C3 A9; 20ac takes the last and gives E2 82 AC.
                if (value < 0x80) {
                    out += static_cast<char>(value);
                } else if (value < 0x800) {
                    out += static_cast<char>(0xC0 | (value >> 6));
                    out += static_cast<char>(0x80 | (value & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (value >> 12));
                    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (value & 0x3F));
                }
                break;
            }
            default:
                out += c;
        }
    }
    return out;
}

std::string message_pattern(int code) {
    const auto* it = std::find_if(std::begin(kCatalogue), std::end(kCatalogue),
                                  [code](const catalogue_entry& e) { return e.code == code; });
    // An unknown code gives an empty text, which render_message takes as having no pattern. With a
    // code listed twice, the first entry wins.
    return it == std::end(kCatalogue) ? std::string() : properties_value(it->pattern);
}

std::string render_message(const rkoss::rk_log_entry& entry) {
    const std::string pattern = message_pattern(entry.msgcode);
    std::string out;
    if (pattern.empty()) {
        // A code 7 with the arguments "a" and null comes out as: message 7 "a" "".
        out = "message " + std::to_string(entry.msgcode);
        for (const auto& a : entry.argv) out += " \"" + a.value_or("") + "\"";
        return out;
    }
    // The quoting of java.text.MessageFormat as the catalogue uses it: '' is a quote, and a
    // single quote starts literal text up to the next one.
    bool quoted = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\'') {
            // A doubled quote is tested first, inside literal text too, and does not switch
            // quoting. With "/a" as argument 0, "can''t mount {0}" becomes "can't mount /a".
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                out += '\'';
                ++i;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        if (c == '{' && !quoted) {
            const std::size_t close = pattern.find('}', i);
            if (close != std::string::npos) {
                const std::string_view digits(pattern.data() + i + 1, close - i - 1);
                // Only plain digits make a placeholder; "{0,number}" or "{}" falls through and is
                // copied as it stands.
                if (!digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                   [](char d) { return d >= '0' && d <= '9'; })) {
                    const std::size_t n = std::stoul(std::string(digits));
                    // An index beyond the arguments, or a null argument, leaves nothing in the
                    // placeholder's place.
                    if (n < entry.argv.size()) out += entry.argv[n].value_or("");
                    i = close;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

std::string severity_name(int severity) {
    switch (severity) {
        case rkoss::RK_SEVERITY_ERROR:
            return "error";
        case rkoss::RK_SEVERITY_WARNING:
            return "warning";
        // Any other severity value reads as "info".
        default:
            return "info";
    }
}

// The severity comes from the caller, not from the entry. The result has the form "error 12:
// text".
std::string message_line(const rkoss::rk_log_entry& entry, int severity) {
    return severity_name(severity) + " " + std::to_string(entry.msgcode) + ": " +
           render_message(entry);
}

}  // namespace rkosscmd
