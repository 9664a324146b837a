// A text argument that may be null, accepted from every kind of string the callers hold.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace rkoss {

// Borrows the caller's characters for the span of one call; never allocates.
// Integers are written as decimal text, the way numbers travel in messages.
class rk_text {
public:
    rk_text() noexcept = default;
    rk_text(std::nullptr_t) noexcept {}
    rk_text(const char* s) noexcept : data_(s), size_(s ? std::char_traits<char>::length(s) : 0) {}
    rk_text(std::string_view s) noexcept : data_(s.data() ? s.data() : ""), size_(s.size()) {}
    rk_text(const std::string& s) noexcept : data_(s.c_str()), size_(s.size()) {}
    rk_text(const std::optional<std::string>& s) noexcept
        : data_(s ? s->c_str() : nullptr), size_(s ? s->size() : 0) {}
    rk_text(const std::optional<std::string_view>& s) noexcept
        : data_(s ? (s->data() ? s->data() : "") : nullptr), size_(s ? s->size() : 0) {}
    template <std::integral T>
        requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    rk_text(T n) noexcept : data_(nullptr), size_(0), number_(true) {
        auto r = std::to_chars(digits_, digits_ + sizeof digits_, n);
        size_ = static_cast<std::size_t>(r.ptr - digits_);
    }

    rk_text(const rk_text& o) noexcept { *this = o; }
    rk_text& operator=(const rk_text& o) noexcept {
        data_ = o.data_;
        size_ = o.size_;
        number_ = o.number_;
        if (number_) std::char_traits<char>::copy(digits_, o.digits_, size_);
        return *this;
    }

    bool is_null() const noexcept { return !number_ && data_ == nullptr; }
    std::string_view view() const noexcept {
        if (number_) return {digits_, size_};
        return data_ ? std::string_view(data_, size_) : std::string_view();
    }
    std::optional<std::string_view> get() const noexcept {
        if (is_null()) return std::nullopt;
        return view();
    }
    std::optional<std::string> copy() const {
        if (is_null()) return std::nullopt;
        return std::string(view());
    }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    bool number_ = false;
    char digits_[24] = {};
};

}  // namespace rkoss
