/*
 * Builds a constant table of messages by expanding a definition list through a macro, and looks
 * entries up by code with a binary search, which requires the list to be in ascending order of
 * code.
 */
#include <rkoss/message_codes.h>

#include <algorithm>
#include <array>

namespace rkoss {

namespace {
constexpr rk_message_info kMessages[] = {
#define RK_MESSAGE(code, name, argc, args, when) {code, #name, argc, args, when},
#include <rkoss/message_codes.def>
#undef RK_MESSAGE
};
}  // namespace

std::span<const rk_message_info> rk_message_table() { return kMessages; }

const rk_message_info* rk_message_lookup(int code) {
    auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), code,
                               [](const rk_message_info& m, int c) { return m.code < c; });
    // The search stops at the first code not below the wanted one: among 10, 20 and 30, asking for
    // 15 finds 20, so equality has to be checked.
    if (it == std::end(kMessages) || it->code != code) return nullptr;
    return &*it;
}

}  // namespace rkoss
