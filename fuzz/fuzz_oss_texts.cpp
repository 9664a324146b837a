// Platform specs, comma lists and remote paths: parsing never fails, and what a
// parse produces formats back into a text that parses to the same values.
#include <rkoss/oss.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace rkoss;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void platform_spec(const std::string& text) {
    rk_oss oss;
    check(rk_parse_platform_spec(&oss, text) == 0);
    std::optional<std::string> formatted;
    check(rk_oss_getplatform(&oss, &formatted) == 0);
    if (!formatted) return;
    rk_oss again;
    rk_parse_platform_spec(&again, *formatted);
    check(again.isa == oss.isa && again.platform == oss.platform && again.os_name == oss.os_name &&
          again.version == oss.version);
}

void comma_list(const std::string& text) {
    rk_oss_list items;
    check(rk_parse_cli_list(&items, text) == 0);
    check(items.has_value() == !text.empty());
    std::optional<std::string> joined;
    check(rk_ossarray_to_list(items, &joined) == 0);
    if (!items) return;
    rk_oss_list again;
    rk_parse_cli_list(&again, *joined);
    // A list whose last item is empty joins into a text with a trailing comma,
    // which the parser ignores once; everything before it must agree.
    if (!items->empty() && items->back().empty()) {
        if (items->size() == 1) return;  // a lone empty item joins into an empty text
        check(again && again->size() + 1 == items->size());
        for (std::size_t i = 0; i + 1 < items->size(); ++i) check((*again)[i] == (*items)[i]);
    } else {
        check(again == items);
    }
}

void remote_path(const std::string& text) {
    std::optional<std::string> host, path;
    check(rk_parse_remote_path(text, &host, &path) == 0);
    if (text.empty()) {
        check(!host && !path);
        return;
    }
    check(path.has_value());
    if (host) check(host->find(':') == std::string::npos);
    std::optional<std::string> made;
    check(rk_make_remote_path(host, path, &made) == 0);
    check(made == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    platform_spec(text);
    comma_list(text);
    remote_path(text);
    return 0;
}
