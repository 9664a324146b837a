// Text helpers of the replacement install library: words, names, and the two
// file formats its media and records use (KEY=VALUE lines and stanzas).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testbed/text.h"

namespace vorn {

// Fields separated by exactly one separator; empty fields kept.
inline std::vector<std::string> split(std::string_view text, char separator) {
    return testbed::text::split_fields(text, separator);
}
// Words separated by blanks and tabs; empty words dropped.
inline std::vector<std::string> words(std::string_view text) {
    return testbed::text::split_words(text);
}
using testbed::text::join;
using testbed::text::trim;
std::vector<std::string> lines(std::string_view text);

// A name that becomes part of a file name or of a record line: letters, digits
// and the extra characters, not empty, not starting with "." or "-".
bool is_name(std::string_view text, std::string_view extra);
// OS names, versions, ISAs, platforms, package, cluster and locale names.
bool is_os_name(std::string_view text);
bool is_version(std::string_view text);
bool is_isa_or_platform(std::string_view text);
bool is_package_name(std::string_view text);
bool is_locale_name(std::string_view text);
// A relative path of plain components (no "", ".", ".." and no leading "/").
bool is_relative_path(std::string_view text);

// KEY=VALUE lines. Blank lines and lines starting with "#" are left out; a
// line without "=" is malformed.
struct KeyValue {
    std::string key;
    std::string value;
};
using KeyValues = std::vector<KeyValue>;

// Returns nullopt with the line number in *bad_line when a line is malformed.
std::optional<KeyValues> parse_key_values(std::string_view text, int* bad_line = nullptr);
std::optional<std::string> value_of(const KeyValues& kv, std::string_view key);
std::vector<std::string> values_of(const KeyValues& kv, std::string_view key);
void set_value(KeyValues& kv, const std::string& key, const std::string& value);
std::string render_key_values(const KeyValues& kv);

// Stanzas: a "TYPE=NAME" line opens one, KEY=VALUE lines follow, "END" closes
// it. Used by the metacluster table and the locale table of a medium.
struct Stanza {
    std::string type;
    std::string name;
    KeyValues fields;
};
std::optional<std::vector<Stanza>> parse_stanzas(std::string_view text,
                                                 const std::vector<std::string>& types,
                                                 std::string* error);
std::string render_stanzas(const std::vector<Stanza>& stanzas);

}  // namespace vorn
