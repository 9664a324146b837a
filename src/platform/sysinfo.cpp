/*
 * Reports release and architecture from the system information file first and from uname when the
 * file gives no value. The host name comes from a replaceable source or else uname, and the domain
 * from getdomainname.
 */
#include "platform/sysinfo.h"

#include <sys/utsname.h>

#include <fstream>
#include <new>
#include <string_view>
#include <utility>

namespace rkoss::platform {

namespace {
// The setter and host_name share this one object, built at first use; while it is empty, host_name
// asks uname.
std::function<std::optional<std::string>()>& host_name_source() {
    static std::function<std::optional<std::string>()> source;
    return source;
}
// The value of "key value" in the system information file, or null.
std::optional<std::string> stated(std::string_view key) {
    try {
        std::ifstream in(kSystemInfoFile);
        std::string line;
        while (std::getline(in, line)) {
            // The blank must follow the key directly: "release 5.10" gives "5.10", while "releases
            // 5.10" is skipped. A line with an empty value does not end the search.
            if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ')
                continue;
            std::string value = line.substr(key.size() + 1);
            if (!value.empty()) return value;
        }
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> system_release() {
    if (auto value = stated("release")) return value;
    struct utsname u {};
    if (::uname(&u) != 0) return std::nullopt;
    return std::string(u.release);
}

std::optional<std::string> system_architecture() {
    if (auto value = stated("architecture")) return value;
    struct utsname u {};
    if (::uname(&u) != 0) return std::nullopt;
    return std::string(u.machine);
}

std::optional<std::string> host_name() {
    if (auto& source = host_name_source()) return source();
    struct utsname u {};
    if (::uname(&u) != 0) return std::nullopt;
    return std::string(u.nodename);
}

void set_host_name_source(std::function<std::optional<std::string>()> source) {
    host_name_source() = std::move(source);
}

}  // namespace rkoss::platform

#include <cerrno>
#include <unistd.h>

namespace rkoss::platform {

int secure_rpc_domain(std::string* domain) {
    // The call is given 256 of the 257 bytes, so the last stays zero and terminates even a name
    // that fills the rest.
    char name[257] = {};
    if (::getdomainname(name, sizeof name - 1) != 0) return errno;
    const std::string_view text(name);
    if (text.empty() || text == "(none)") return ENOENT;
    if (domain) domain->assign(text);
    return 0;
}

}  // namespace rkoss::platform
