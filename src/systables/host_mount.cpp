#include <arpa/inet.h>
#include <netdb.h>
#include <rkoss/host_mount.h>
#include <rkoss/line_edit.h>
#include <rkoss/table_engine.h>
#include <rkoss/validation.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/command_line.h"

namespace rkoss {

namespace {

constexpr int kTableFlags = DB_ADD | DB_REPLACE;

// A mount table field: "-" stands for a missing one.
rk_text or_dash(rk_text text) {
    return text.view().empty() ? rk_text("-") : text;
}

// Works in place on the caller's string and stops at the first colon, because the path after it is
// case-sensitive: "SRV1:/Export" becomes "srv1:/Export". A device without a colon, such as a local
// one, stays as it is.
void lower_host_part(std::string* device) {
    if (!device) return;
    std::size_t colon = device->find(':');
    if (colon == std::string::npos) return;
    for (std::size_t i = 0; i < colon; ++i) {
        char& c = (*device)[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
}

// Builds a row keyed exactly on field 0 from the texts, and writes it.
int write_keyed_row(rk_text path, std::span<const rk_text> fields) {
    col_list_holder row;
    if (new_col_list(&row, RK_HOSTS_SEPARATORS, RK_TABLE_COMMENT, nullptr) != 0) return -1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The dash is put in before the key is chosen, so a row whose first field is empty is
        // keyed on "-" and not on an empty text.
        rk_text value = or_dash(fields[i]);
        if (new_column(&*row, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i),
                       static_cast<std::uint16_t>(i), i == 0 ? value : rk_text(), value, 0) != 0)
            return -1;
    }
    return replace_db_entry(path, &*row, kTableFlags);
}

// The reentrant lookups report a buffer that is too small with ERANGE: they get one more try
// with a larger one.
constexpr std::size_t kLookupBuffer = 1024;
constexpr std::size_t kLookupRetryBuffer = 10240;

}  // namespace

int set_hosts(rk_text path, rk_text ip_address, rk_text host,
              std::span<const std::string> aliases) {
    if (ip_address.view().empty()) return -1;
    try {
        col_list_holder row;
        if (new_col_list(&row, RK_HOSTS_SEPARATORS, RK_TABLE_COMMENT, nullptr) != 0) return -1;
        if (new_column(&*row, 0, 0, 0, ip_address, ip_address, 0) != 0) return -1;
        if (new_column(&*row, 1, 1, 1, nullptr, host, 0) != 0) return -1;
        // Without aliases the row has no column 2 at all. When every alias equals the host, the
        // column is still added, with no value. With host "a" and aliases "a", "b", "c" the value
        // is "b c".
        if (!aliases.empty()) {
            std::optional<std::string> joined;
            for (const std::string& alias : aliases) {
                if (alias == host.view()) continue;
                if (joined)
                    joined->append(" ").append(alias);
                else
                    joined = alias;
            }
            if (new_column(&*row, 2, 2, 2, nullptr, joined, 0) != 0) return -1;
        }
        return replace_db_entry(path, &*row, kTableFlags);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int mntadd(rk_text path, std::string* device, rk_text fsck_device, rk_text mount_point,
           rk_text fs_type, rk_text fsck_pass, rk_text mount_at_boot, rk_text options) {
    // Lowered before the fields are gathered, because the device becomes the key in column 0. The
    // caller's string keeps the change even if the write then fails.
    lower_host_part(device);
    const rk_text fields[] = {device ? rk_text(*device) : rk_text(),
                              fsck_device,
                              mount_point,
                              fs_type,
                              fsck_pass,
                              mount_at_boot,
                              options};
    try {
        return write_keyed_row(path, fields);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int mntadd4x(rk_text path, std::string* field0, rk_text field1, rk_text field2, rk_text field3,
             rk_text field4, rk_text field5) {
    lower_host_part(field0);
    const rk_text fields[] = {
        field0 ? rk_text(*field0) : rk_text(), field1, field2, field3, field4, field5};
    try {
        return write_keyed_row(path, fields);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Returns 1 for a known type and 0 otherwise. The match is exact, including case, and *number is
// left untouched when nothing matches.
int get_client_index(rk_text type, int* number) {
    static constexpr struct {
        std::string_view name;
        int number;
    } kTypes[] = {{"DISKLESS", RK_CLIENT_DISKLESS},   {"DATALESS", RK_CLIENT_DATALESS},
                  {"DISKFULL", RK_CLIENT_DISKFULL},   {"AC", RK_CLIENT_AC},
                  {"OS_SERVER", RK_CLIENT_OS_SERVER}, {"QUORLET", RK_CLIENT_QUORLET},
                  {"UNKNOWN", RK_CLIENT_UNKNOWN}};
    if (type.is_null()) return 0;
    for (const auto& t : kTypes) {
        if (t.name == type.view()) {
            if (number) *number = t.number;
            return 1;
        }
    }
    return 0;
}

int get_ip_address(rk_text host_text, std::string* address) {
    if (host_text.is_null() || host_text.view().find('\0') != std::string_view::npos) return 1;
    try {
        const std::string host(host_text.view());
        // The resolver would read a dotted address itself, with octal fields for leading
        // zeros; the library's own reading decides instead.
        if (!host.empty() && host.find_first_not_of("0123456789.") == std::string::npos) {
            const std::optional<std::uint32_t> value = rk_dotted_address_value(host);
            if (!value) return 1;
            in_addr addr{};
            addr.s_addr = htonl(*value);
            char text[INET_ADDRSTRLEN];
            if (!::inet_ntop(AF_INET, &addr, text, sizeof text)) return 1;
            if (address) *address = text;
            return 0;
        }
        std::vector<char> work(kLookupBuffer);
        hostent entry{}, *result = nullptr;
        int herr = 0;
        int r = ::gethostbyname_r(host.c_str(), &entry, work.data(), work.size(), &result, &herr);
        if (r == ERANGE) {
            work.resize(kLookupRetryBuffer);
            r = ::gethostbyname_r(host.c_str(), &entry, work.data(), work.size(), &result, &herr);
        }
        if (r != 0 || !result) return 1;
        if (result->h_addrtype != AF_INET || !result->h_addr_list || !result->h_addr_list[0])
            return 0;
        char text[INET_ADDRSTRLEN];
        if (!::inet_ntop(AF_INET, result->h_addr_list[0], text, sizeof text)) return 1;
        if (address) *address = text;
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

int get_host_from_ip_address(rk_text address_text, std::string* host) {
    if (!host || address_text.is_null()) return 1;
    try {
        const std::string address(address_text.view());
        if (address.find('\0') != std::string::npos) return 1;
        const std::optional<std::uint32_t> value = rk_dotted_address_value(address);
        if (!value || *value == 0) return 1;
        in_addr addr{};
        addr.s_addr = htonl(*value);
        std::vector<char> work(kLookupBuffer);
        hostent entry{}, *result = nullptr;
        int herr = 0;
        int r = ::gethostbyaddr_r(&addr, sizeof addr, AF_INET, &entry, work.data(), work.size(),
                                  &result, &herr);
        if (r == ERANGE) {
            work.resize(kLookupRetryBuffer);
            r = ::gethostbyaddr_r(&addr, sizeof addr, AF_INET, &entry, work.data(), work.size(),
                                  &result, &herr);
        }
        if (r != 0 || !result || !result->h_name) return 1;
        *host = result->h_name;
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

namespace {

// Returns 0, -3 if the path already exists, -1 if there is no parent to create, or an errno value.
// With only "/a" present, "/a/b/c" first fails with ENOENT, the call for "/a/b" creates that
// level, and the second mkdir then succeeds.
int make_directory(const std::string& path) {
    if (::mkdir(path.c_str(), RK_MKDIR_MODE) == 0) {
        // The creation mask must not take bits away.
        if (::chmod(path.c_str(), RK_MKDIR_MODE) != 0) return errno;
        return 0;
    }
    int err = errno;
    if (err == EEXIST) return -3;
    if (err != ENOENT) return err;
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return -1;
    // The parent's result is not needed: if it could not be created, the mkdir below fails and
    // reports why. A slash at position 0 means the parent is the root, which ends the recursion.
    if (slash > 0) make_directory(path.substr(0, slash));
    if (::mkdir(path.c_str(), RK_MKDIR_MODE) != 0) return errno;
    if (::chmod(path.c_str(), RK_MKDIR_MODE) != 0) return errno;
    return 0;
}

}  // namespace

int mkdir_path(rk_text path_text) {
    std::string_view path = path_text.view();
    if (path.find('\0') != std::string_view::npos) return EINVAL;
    // "a/b/" names the same directory as "a/b".
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return -1;
    try {
        return make_directory(std::string(path));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int mklink(rk_text target_text, rk_text link_text) {
    // Equal texts would make a link to itself, so nothing is created and the call counts as done.
    if (target_text.view() == link_text.view()) return 0;
    if (target_text.is_null() || link_text.is_null()) return -1;
    try {
        const std::string target(target_text.view()), link(link_text.view());
        if (target.find('\0') != std::string::npos || link.find('\0') != std::string::npos)
            return -1;
        std::size_t slash = link.rfind('/');
        // The result is ignored because an existing directory gives -3, the usual case. If the
        // directory is really missing, symlink fails.
        if (slash != std::string::npos && slash > 0) mkdir_path(link.substr(0, slash));
        if (::symlink(target.c_str(), link.c_str()) == 0 || errno == EEXIST) return 0;
        return -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

namespace {

// The leading slash keeps cp from reading a path as an option, and guarantees that run_copy finds
// a slash in the destination.
bool copy_argument_ok(rk_text path) {
    return shell_value_ok(path) && path.view().starts_with('/');
}

int run_copy(const char* format, const std::string& source, const std::string& destination) {
    const std::optional<std::string> line = command_line(format, source, destination);
    if (!line) return -1;
    std::size_t slash = destination.rfind('/');
    // Keeping the slash makes the parent of "/x" come out as "/" and not as an empty path.
    mkdir_path(destination.substr(0, slash + 1));
    return command_exit_status(run_command_line(*line, nullptr));
}

}  // namespace

int copyfile(rk_text destination, rk_text source) {
    if (!copy_argument_ok(destination) || !copy_argument_ok(source)) return -1;
    try {
        // set -f turns off file name expansion, so a "*" in a path stays literal. cp takes the
        // source first, the reverse of this function's parameters.
        return run_copy("set -f ; cp %s %s", std::string(source.view()),
                        std::string(destination.view()));
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int copytree(rk_text destination_text, rk_text source_text) {
    if (!copy_argument_ok(destination_text) || !copy_argument_ok(source_text)) return -1;
    try {
        // Copying "/old/data" to "/new/data" runs cp -r with "/new" as the destination, since cp
        // adds the last name itself. With "/data" as the destination the cut leaves nothing, and
        // "/" is used below.
        std::string_view dest = destination_text.view();
        const std::string source(source_text.view());
        // The tree lands inside the destination's directory under its own name.
        if (basename(dest) == basename(source)) dest = dest.substr(0, dest.rfind('/'));
        return run_copy("set -f ; cp -r %s %s", source,
                        dest.empty() ? std::string("/") : std::string(dest));
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Returns the length without the terminator. An empty result and a failure both return 0; only
// *out tells them apart, as it holds a string on success and no value on failure.
int vsprintf_alloc(std::optional<std::string>* out, const char* format, va_list args) {
    if (!out) return 0;
    out->reset();
    if (!format) return 0;
    va_list measure;
    // Measuring consumes an argument list, so it runs on a copy and args stays unread for the real
    // formatting.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return 0;
    try {
        // vsnprintf needs room for its terminator: "abc" takes 4 bytes here and is cut back to 3
        // afterwards.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
        *out = std::move(text);
        return length;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int sprintf_alloc(std::optional<std::string>* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsprintf_alloc(out, format, args);
    va_end(args);
    return length;
}

}  // namespace rkoss
