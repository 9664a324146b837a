// Message codes logged by the library, from the shared table in message_codes.def.
#pragma once

#include <rkoss/api.h>

#include <span>
#include <string_view>

namespace rkoss {

#define RK_MESSAGE(code, name, argc, args, when) inline constexpr int name = code;
#include <rkoss/message_codes.def>
#undef RK_MESSAGE

struct rk_message_info {
    int code;
    std::string_view name;
    int argc;               // number of argument strings the code carries
    std::string_view args;  // their names, separated by "; "
    std::string_view when;  // the situation it reports
};

// The whole table, in ascending code order.
RKOSS_API std::span<const rk_message_info> rk_message_table();

// The entry of one code, or null for a code outside the table.
RKOSS_API const rk_message_info* rk_message_lookup(int code);

}  // namespace rkoss
