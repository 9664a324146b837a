/*
 * Encrypts a password with crypt_r in a work area of its own on the heap, and clears that area and
 * the copy of the key once the result has been copied out.
 */
#include "platform/password_crypt.h"

#include <crypt.h>
#include <string.h>

#include <cstring>
#include <memory>
#include <new>

namespace rkoss::platform {

bool is_salt_char(char c) {
    return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
}

void wipe(void* data, std::size_t size) {
    if (data && size) ::explicit_bzero(data, size);
}

void wipe(std::string* text) {
    // The string keeps its length and afterwards holds only zero bytes.
    if (text) wipe(text->data(), text->size());
}

std::optional<std::string> traditional_crypt(std::string_view plain, std::string_view salt) {
    try {
        // crypt_r wants NUL-terminated texts; the copy of the secret is wiped with the rest.
        auto data = std::make_unique<crypt_data>();
        const std::string setting(salt);
        std::string key(plain);
        std::memset(data.get(), 0, sizeof *data);
        const char* hashed = ::crypt_r(key.c_str(), setting.c_str(), data.get());
        std::optional<std::string> out;
        // The returned text lies inside the work area, so it must be copied before the wipe below.
        if (hashed) out = std::string(hashed);
        wipe(&key);
        wipe(data.get(), sizeof *data);
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace rkoss::platform
