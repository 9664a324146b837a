/*
 * Parses and renders the two text formats and checks the names that go into them. Both parsers
 * take their input through lines(), trim each line, skip blank and comment lines and split at the
 * first equals sign, so a value may itself contain one. They stop at the first malformed line and
 * return nothing rather than a partial result. Order and duplicate keys survive parsing and
 * rendering; comments and blank lines do not.
 */
#include "text.h"

#include <algorithm>

namespace vorn {

std::vector<std::string> lines(std::string_view text) {
    // A final newline leaves one empty field behind it, and only that one is dropped: "a\n\n"
    // gives "a" and "", so positions in the result still match lines of the text.
    std::vector<std::string> out = split(text, '\n');
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

bool is_name(std::string_view text, std::string_view extra) {
    // The first character is checked apart because the extra set may contain these two: version
    // 10.1 passes, .1 does not.
    if (text.empty() || text[0] == '.' || text[0] == '-') return false;
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

bool is_os_name(std::string_view text) {
    return is_name(text, "+-");
}
bool is_version(std::string_view text) {
    return is_name(text, ".+-");
}
bool is_isa_or_platform(std::string_view text) {
    return is_name(text, "_+-");
}
bool is_package_name(std::string_view text) {
    return is_name(text, ".+-_");
}
bool is_locale_name(std::string_view text) {
    return is_name(text, "._@+-");
}

bool is_relative_path(std::string_view text) {
    if (text.empty() || text[0] == '/') return false;
    // A doubled or trailing slash shows up as an empty part, so "a//b" and "a/" are refused too.
    for (const auto& part : split(text, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

std::optional<KeyValues> parse_key_values(std::string_view text, int* bad_line) {
    KeyValues out;
    int number = 0;
    for (const auto& raw : lines(text)) {
        // Counted before the skip below, so that *bad_line is the line's place in the whole text.
        ++number;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            if (bad_line) *bad_line = number;
            return std::nullopt;
        }
        out.push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
    return out;
}

std::optional<std::string> value_of(const KeyValues& kv, std::string_view key) {
    for (const auto& e : kv)
        if (e.key == key) return e.value;
    return std::nullopt;
}

std::vector<std::string> values_of(const KeyValues& kv, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& e : kv)
        if (e.key == key) out.push_back(e.value);
    return out;
}

void set_value(KeyValues& kv, const std::string& key, const std::string& value) {
    // Changes the first entry with the key, the one value_of reads, and keeps its position; later
    // duplicates stay as they are.
    for (auto& e : kv)
        if (e.key == key) {
            e.value = value;
            return;
        }
    kv.push_back({key, value});
}

std::string render_key_values(const KeyValues& kv) {
    std::string out;
    for (const auto& e : kv) out += e.key + "=" + e.value + "\n";
    return out;
}

std::optional<std::vector<Stanza>> parse_stanzas(std::string_view text,
                                                 const std::vector<std::string>& types,
                                                 std::string* error) {
    std::vector<Stanza> out;
    bool open = false;
    int number = 0;
    auto bad = [&](const std::string& why) -> std::optional<std::vector<Stanza>> {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    for (const auto& raw : lines(text)) {
        ++number;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line == "END") {
            if (!open) return bad("END without an open entry");
            open = false;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) return bad("expected KEY=VALUE");
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (!open) {
            // Outside an entry only a listed type is accepted, and its value becomes the entry's
            // name.
            if (std::find(types.begin(), types.end(), key) == types.end())
                return bad("expected one of " + join(types, ", "));
            out.push_back({key, value, {}});
            open = true;
            continue;
        }
        // A type key here means the previous entry was not closed; unchecked, the next entry would
        // be swallowed as fields of this one.
        if (std::find(types.begin(), types.end(), key) != types.end())
            return bad(key + " inside an open entry (END missing)");
        out.back().fields.push_back({key, value});
    }
    if (open) return bad("END missing at the end");
    return out;
}

std::string render_stanzas(const std::vector<Stanza>& stanzas) {
    std::string out;
    for (const auto& s : stanzas) {
        out += s.type + "=" + s.name + "\n";
        out += render_key_values(s.fields);
        out += "END\n";
    }
    return out;
}

}  // namespace vorn
