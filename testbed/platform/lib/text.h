// Small text and path helpers shared by the platform's commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testbed/text.h"

namespace testbed::platform {

using testbed::text::join;
using testbed::text::split_fields;
using testbed::text::split_words;

// The path with duplicate slashes, "." and ".." removed, without touching
// the file system. A relative path is taken from the current directory.
std::string normalize_path(const std::string& path);

// The real path (links resolved) when the path exists, else the normalized path.
std::string resolve_path(const std::string& path);

// True when `ancestor` is a proper ancestor directory of `path`
// (both normalized absolute paths).
bool is_proper_ancestor(const std::string& ancestor, const std::string& path);

// True when `prefix` is `path` itself or one of its ancestors.
bool path_within(const std::string& path, const std::string& prefix);

std::string base_name(const std::string& path);

// Decimal number without sign or junk; nullopt otherwise.
std::optional<unsigned long long> parse_number(std::string_view text);

// Dotted IPv4 address in its canonical form, or nullopt.
std::optional<unsigned> parse_ipv4(const std::string& text);
std::string format_ipv4(unsigned address);

std::string system_error_text(int error);

}  // namespace testbed::platform
