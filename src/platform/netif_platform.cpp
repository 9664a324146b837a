/*
 * Asks the kernel about IPv4 interfaces through ioctl requests on a datagram socket that lives
 * only for the one call. The list takes two requests, first for its length and then for its
 * records, while address and netmask share one helper and differ only in the request code. The
 * caller's output is assigned last, so a failed step leaves it unchanged.
 */
#include "platform/netif_platform.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace rkoss::platform {

namespace {

// An Internet datagram socket, the handle the interface requests go through.
class query_socket {
  public:
    query_socket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~query_socket() {
        if (fd_ >= 0) {
            const int saved = errno;  // the caller reads the error of the request, not of close
            ::close(fd_);
            errno = saved;
        }
    }
    query_socket(const query_socket&) = delete;
    query_socket& operator=(const query_socket&) = delete;
    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

  private:
    int fd_;
};

int query_address(std::string_view name, unsigned long request, std::string* text) {
    query_socket sock;
    if (!sock.open()) return -1;
    // At most 15 bytes are copied into the zeroed 16-byte ifr_name, so the name stays terminated.
    // No request has run yet, so errno is set by hand.
    if (name.empty() || name.size() > kInterfaceNameMax) {
        errno = ENODEV;
        return -2;
    }
    struct ifreq req {};
    std::memcpy(req.ifr_name, name.data(), name.size());
    if (::ioctl(sock.fd(), request, &req) != 0) return -2;
    struct sockaddr_in in {};
    // The netmask reply shares its storage with ifr_addr, so this copy serves both requests.
    std::memcpy(&in, &req.ifr_addr, sizeof in);
    char dotted[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &in.sin_addr, dotted, sizeof dotted)) return -2;
    if (text) *text = dotted;
    return 0;
}

}  // namespace

int list_ipv4_interfaces(std::vector<std::string>* names) {
    query_socket sock;
    if (!sock.open()) return -1;
    // Without a buffer the platform reports the length the list needs.
    struct ifconf conf {};
    conf.ifc_buf = nullptr;
    if (::ioctl(sock.fd(), SIOCGIFCONF, &conf) != 0) return -2;
    try {
        std::vector<struct ifreq> records(static_cast<std::size_t>(conf.ifc_len) /
                                          sizeof(struct ifreq));
        conf.ifc_len = static_cast<int>(records.size() * sizeof(struct ifreq));
        conf.ifc_req = records.data();
        if (!records.empty() && ::ioctl(sock.fd(), SIOCGIFCONF, &conf) != 0) return -2;
        std::vector<std::string> found;
        // The second request rewrites ifc_len with the bytes it filled, so the count is taken
        // anew: with 40-byte records, 80 bytes give 2 names even if there was room for 3.
        const std::size_t count = static_cast<std::size_t>(conf.ifc_len) / sizeof(struct ifreq);
        found.reserve(count);
        // A name may fill its field without a terminator, hence the bounded length.
        for (std::size_t i = 0; i < count; ++i)
            found.emplace_back(records[i].ifr_name, ::strnlen(records[i].ifr_name, IFNAMSIZ));
        if (names) *names = std::move(found);
    } catch (const std::bad_alloc&) {
        return -3;
    }
    return 0;
}

int ipv4_interface_address(std::string_view name, std::string* text) {
    return query_address(name, SIOCGIFADDR, text);
}

int ipv4_interface_netmask(std::string_view name, std::string* text) {
    return query_address(name, SIOCGIFNETMASK, text);
}

}  // namespace rkoss::platform
