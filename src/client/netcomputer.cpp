#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <rkoss/client.h>
#include <rkoss/command_runner.h>
#include <rkoss/line_edit.h>
#include <rkoss/message_codes.h>
#include <rkoss/netcomputer.h>
#include <rkoss/netif.h>
#include <rkoss/validation.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/command_line.h"
#include "platform/table_rewrite.h"

namespace rkoss {

namespace {

using systables::fd_holder;

// Only the start of the count file is read.
constexpr std::size_t kCountReadMax = 80;

// A file that keeps being replaced while the lock is awaited is given up after this many tries.
constexpr int kLockAttempts = 100;

std::optional<std::string> count_file(rk_text shared_root) {
    if (!rk_is_acceptable_clnt_root(shared_root)) return std::nullopt;
    std::string path(shared_root.view());
    path.append("/").append(RK_QUORLET_REF_COUNT);
    return path;
}

// The leading decimal number of the text, after blanks and an optional sign; 0 when there is
// none. A number beyond the range of int is held at its end.
int leading_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) {
            value = static_cast<long long>(INT_MAX) + 1;
            break;
        }
    }
    if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// An exclusive lock of the whole file, held until the holder goes; it goes before the
// descriptor is closed.
class whole_file_lock {
  public:
    explicit whole_file_lock(int fd) : fd_(fd) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        int r;
        while ((r = ::fcntl(fd_, F_SETLKW, &fl)) != 0 && errno == EINTR) {
        }
        held_ = r == 0;
    }
    ~whole_file_lock() {
        if (!held_) return;
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        ::fcntl(fd_, F_SETLK, &fl);
    }
    whole_file_lock(const whole_file_lock&) = delete;
    whole_file_lock& operator=(const whole_file_lock&) = delete;
    bool held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};

// Whether the locked descriptor is still the file at the path: another process may have removed
// the file (its count dropped to 0) while this one waited for the lock.
bool still_in_place(int fd, const std::string& path) {
    struct stat open_st {
    }, path_st{};
    if (::fstat(fd, &open_st) != 0 || ::stat(path.c_str(), &path_st) != 0) return false;
    return open_st.st_nlink > 0 && open_st.st_dev == path_st.st_dev &&
           open_st.st_ino == path_st.st_ino;
}

int read_count(int fd) {
    char buffer[kCountReadMax];
    ssize_t n;
    while ((n = ::pread(fd, buffer, sizeof buffer, 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return 0;
    return leading_number(std::string_view(buffer, static_cast<std::size_t>(n)));
}

// Overwrites the content in place and only then cuts what is left of a longer old number, so a
// failed write does not leave the file empty.
bool write_count(int fd, int count) {
    const std::string text = itoa(count) + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

// Reads the count, changes it and writes it back, all under one lock. With create clear a
// missing file is left missing (and counts as 0).
template <typename Change>
int update_count(rk_text shared_root, bool create, Change change) {
    try {
        const std::optional<std::string> path = count_file(shared_root);
        if (!path) return 1;
        for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
            bool created = false;
            fd_holder fd(::open(path->c_str(), O_RDWR | O_CLOEXEC));
            if (!fd && errno == ENOENT) {
                if (!create) return change(0) < 1 ? 0 : 1;
                fd.reset(::open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                                RK_QUORLET_REF_COUNT_MODE));
                if (!fd && errno == EEXIST) continue;
                created = static_cast<bool>(fd);
            }
            if (!fd) return 1;
            whole_file_lock lock(fd.get());
            if (!lock.held()) return 1;
            if (!still_in_place(fd.get(), *path)) continue;
            const int count = change(read_count(fd.get()));
            if (count < 1) return ::unlink(path->c_str()) == 0 || errno == ENOENT ? 0 : 1;
            if (!write_count(fd.get(), count)) {
                // A file made for this count must not stay behind empty.
                if (created) ::unlink(path->c_str());
                return 1;
            }
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

std::optional<std::string> class_netmask(rk_text address) {
    const std::optional<std::uint32_t> value = rk_dotted_address_value(address);
    if (!value) return std::nullopt;
    const std::uint32_t host = *value;
    if ((host >> 31) == 0) return "255.0.0.0";
    if ((host >> 30) == 0x2) return "255.255.0.0";
    if ((host >> 29) == 0x6) return "255.255.255.0";
    if ((host >> 28) == 0xe) return "240.0.0.0";
    return std::nullopt;
}

// A pass-through value of the tool's command line: one plain, non-empty word, or its argument
// positions would shift.
bool refuse_tool_value(rk_text value, const char* position, rk_log* log) {
    if (!value.is_null() && value.view().empty()) {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, "update_quorlet_dhcp_entry", value, position);
        return true;
    }
    return refuse_shell_value(value, position, "update_quorlet_dhcp_entry", log) != 0;
}

}  // namespace

int get_quorlet_reference_count(rk_text shared_root) {
    try {
        const std::optional<std::string> path = count_file(shared_root);
        if (!path) return 0;
        fd_holder fd(::open(path->c_str(), O_RDWR | O_CLOEXEC));
        if (!fd) return 0;
        whole_file_lock lock(fd.get());
        if (!lock.held()) return 0;
        return read_count(fd.get());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int set_quorlet_reference_count(rk_text shared_root, int count) {
    return update_count(shared_root, count >= 1, [count](int) { return count; });
}

int increase_quorlet_reference_count(rk_text shared_root) {
    return update_count(shared_root, true,
                        [](int count) { return count == INT_MAX ? count : count + 1; });
}

int decrease_quorlet_reference_count(rk_text shared_root) {
    return update_count(shared_root, false,
                        [](int count) { return count == INT_MIN ? count : count - 1; });
}

std::optional<std::string> get_servers_netmask(rk_text server_address) {
    try {
        std::vector<std::string> names;
        if (!server_address.is_null() && get_net_if_names(&names) == 0) {
            std::optional<std::string> netmask;
            bool refused = false;
            for (const std::string& name : names) {
                std::string address;
                if (get_net_if_ip_addr(name, &address) != 0 || address != server_address.view())
                    continue;
                std::string mask;
                rk_log query_log;
                if (get_net_if_ip_netmask(server_address, name, &mask, &query_log) != 0) {
                    // The query's own report carries the system's reason last.
                    std::string reason;
                    if (!query_log.entries.empty() && !query_log.entries.front().argv.empty())
                        reason = query_log.entries.front().argv.back().value_or("");
                    std::fprintf(stderr, "ioctl: %s\n", reason.c_str());
                    refused = true;
                    break;
                }
                netmask = std::move(mask);
            }
            if (netmask && !refused) return netmask;
        }
        return class_netmask(server_address);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

int update_quorlet_dhcp_entry(rk_text action, rk_text first, rk_text client_address, rk_text third,
                              rk_text fourth, rk_text server_address, rk_log* log) {
    static constexpr const char* caller = "update_quorlet_dhcp_entry";
    (void)fourth;  // the tool has no use for it
    try {
        struct stat st {};
        if (::stat(RK_QLSETUP_TOOL, &st) != 0) {
            rk_log_fmtf(log, RK_MSG_QLSETUP_MISSING, caller, RK_QLSETUP_TOOL);
            return 1;
        }
        const std::string_view verb = action.view();
        if (action.is_null() || (verb != "add" && verb != "del" && verb != "mod")) {
            rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, action, "action");
            return 1;
        }
        if (refuse_tool_value(first, "1", log) || refuse_tool_value(client_address, "2", log) ||
            refuse_tool_value(third, "3", log))
            return 1;
        const std::optional<std::uint32_t> client = rk_dotted_address_value(client_address);
        if (!client) {
            rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, client_address, "2");
            return 1;
        }
        const std::optional<std::string> netmask = get_servers_netmask(server_address);
        const std::optional<std::uint32_t> mask =
            netmask ? rk_dotted_address_value(*netmask) : std::nullopt;
        if (!mask) {
            rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, caller, server_address, "5");
            return 1;
        }
        struct in_addr network {};
        network.s_addr = htonl(*client & *mask);
        char dotted[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &network, dotted, sizeof dotted);

        // The command runner gives the tool an empty input, so it never waits for an answer.
        const std::optional<std::string> line = command_line(
            "%s %s %s %s %s %s", RK_QLSETUP_TOOL, action, first, third, client_address, dotted);
        if (!line) {
            const int error = errno;
            rk_log_fmtf(log, RK_MSG_COMMAND_START_FAILED, caller, RK_QLSETUP_TOOL,
                        std::generic_category().message(error));
            return 1;
        }
        int exit_status = -1;
        bool logged = false;
        if (do_systemcmd(*line, caller, log, &exit_status, &logged) == 0) return 0;
        // One entry per failure: the tool's own words when it printed any (or the reason it did
        // not run), else its exit status.
        if (!logged) rk_log_fmtf(log, RK_MSG_COMMAND_FAILED, caller, *line, exit_status);
        return 1;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
        return 1;
    }
}

int create_quorlet_dhcp_entry(rk_text first, rk_text client_address, rk_text third, rk_text fourth,
                              rk_text server_address, rk_log* log) {
    return update_quorlet_dhcp_entry("add", first, client_address, third, fourth, server_address,
                                     log);
}

int remove_quorlet_dhcp_entry(rk_text first, rk_text client_address, rk_text third, rk_text fourth,
                              rk_text server_address, rk_log* log) {
    return update_quorlet_dhcp_entry("del", first, client_address, third, fourth, server_address,
                                     log);
}

int modify_quorlet_dhcp_entry(rk_text first, rk_text client_address, rk_text third, rk_text fourth,
                              rk_text server_address, rk_log* log) {
    return update_quorlet_dhcp_entry("mod", first, client_address, third, fourth, server_address,
                                     log);
}

}  // namespace rkoss
