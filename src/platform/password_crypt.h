// The platform's traditional password encryption (crypt(3) with a two-character salt), and the
// wiping of secrets from memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rkoss::platform {

// The characters of a salt and of an encrypted password: ".", "/", digits, letters.
bool is_salt_char(char c);

// The platform's encryption of the plain text with the salt, or null when it fails. The
// encryption's own work area is wiped before this returns.
std::optional<std::string> traditional_crypt(std::string_view plain, std::string_view salt);

// Overwrites the bytes so that the compiler cannot drop the stores.
void wipe(void* data, std::size_t size);
void wipe(std::string* text);

}  // namespace rkoss::platform
