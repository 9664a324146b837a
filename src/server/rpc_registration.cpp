#include "server/rpc_registration.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include "server/condition_wait.h"

namespace rkoss {

namespace {

constexpr std::uint16_t kPortmapperPort = 111;
constexpr std::uint32_t kPortmapperProgram = 100000;
constexpr std::uint32_t kPortmapperVersion = 2;
constexpr std::uint32_t kGetport = 3;
constexpr std::uint32_t kUdp = 17;

// One RPC message word in network order.
void put(unsigned char* at, std::uint32_t value) {
    const std::uint32_t n = htonl(value);
    std::memcpy(at, &n, 4);
}
std::uint32_t get(const unsigned char* at) {
    std::uint32_t n;
    std::memcpy(&n, at, 4);
    return ntohl(n);
}

struct socket_holder {
    int fd;
    ~socket_holder() {
        if (fd >= 0) ::close(fd);
    }
};

// GETPORT for one version: the port, 0 when not registered, -1 when the port mapper gave no
// usable answer.
long getport(unsigned long program, std::uint32_t version, std::chrono::milliseconds wait) {
    socket_holder s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPortmapperPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return -1;
    static std::minstd_rand xids(static_cast<unsigned>(::getpid()));
    const std::uint32_t xid = static_cast<std::uint32_t>(xids());
    // xid, CALL, RPC version 2, program, version, procedure, null credentials and verifier,
    // then the mapping asked for: program, version, protocol, port 0.
    std::array<unsigned char, 56> call{};
    const std::uint32_t words[] = {xid,
                                   0,
                                   2,
                                   kPortmapperProgram,
                                   kPortmapperVersion,
                                   kGetport,
                                   0,
                                   0,
                                   0,
                                   0,
                                   static_cast<std::uint32_t>(program),
                                   version,
                                   kUdp,
                                   0};
    for (std::size_t i = 0; i < std::size(words); ++i) put(call.data() + 4 * i, words[i]);
    if (::send(s.fd, call.data(), call.size(), 0) != static_cast<ssize_t>(call.size())) return -1;
    pollfd p{s.fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return -1;
    unsigned char reply[64];
    const ssize_t n = ::recv(s.fd, reply, sizeof reply, 0);
    // xid, REPLY, MSG_ACCEPTED, verifier (flavour, length, body), SUCCESS, port.
    if (n < 28 || get(reply) != xid || get(reply + 4) != 1 || get(reply + 8) != 0) return -1;
    const std::uint32_t verifier_length = get(reply + 16);
    const std::size_t at = 20 + ((verifier_length + 3) & ~3u);
    if (verifier_length > 400 || static_cast<std::size_t>(n) < at + 8 || get(reply + at) != 0)
        return -1;
    return static_cast<long>(get(reply + at + 4));
}

}  // namespace

bool rpc_registered(unsigned long program, std::chrono::milliseconds answer_wait) {
    // The services of these programs register version 1 (boot parameters), 1 and 3 (mount),
    // 2 and 3 (NFS); the first version registered is enough.
    for (std::uint32_t version : {1u, 2u, 3u})
        if (getport(program, version, answer_wait) > 0) return true;
    return false;
}

bool wait_for_rpc_registration(unsigned long program, std::chrono::milliseconds limit) {
    return wait_until(limit,
                      [&] { return rpc_registered(program, std::chrono::milliseconds(200)); });
}

}  // namespace rkoss
