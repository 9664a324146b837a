/*
 * Asks a TFTP server for one file over UDP and tells from the first reply whether it serves it.
 * The request is sent again after each silent wait, while any packet or socket error that arrives
 * settles the result at once. Each outcome is described in the detail text, and answered becomes
 * true only for data block 1. Nothing is thrown or stored, so the caller has just the returned
 * structure to look at.
 */
#include "tftp_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <rkoss/validation.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace rkosscmd {

namespace {

constexpr int kAttempts = 3;
constexpr unsigned char kReadRequest = 1, kData = 3, kError = 5;

// Owns the descriptor so that each early return closes it; copying is barred because two holders
// would close the same number twice. The descriptor is negative when socket() failed, which the
// user of the class must test.
class socket_holder {
  public:
    socket_holder() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~socket_holder() {
        if (fd_ >= 0) ::close(fd_);
    }
    socket_holder(const socket_holder&) = delete;
    socket_holder& operator=(const socket_holder&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Opcode, file name, NUL, mode, NUL.
std::string read_request(const std::string& file_name) {
    // The opcode takes two bytes, high byte first, so the first one stays zero.
    std::string packet(2, '\0');
    packet[1] = static_cast<char>(kReadRequest);
    packet.append(file_name);
    packet.push_back('\0');
    packet.append("octet");
    packet.push_back('\0');
    return packet;
}

}  // namespace

tftp_answer tftp_read_request(const std::string& server_address, const std::string& file_name,
                              int timeout_ms, int port) {
    tftp_answer answer;
    // The address is read as the library reads every dotted address ("10.0.0.017" is 10.0.0.17),
    // so the probe asks the interface the library chose.
    const std::optional<std::uint32_t> address = rkoss::rk_dotted_address_value(server_address);
    if (!address) {
        answer.detail = "not an address: " + server_address;
        return answer;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    // The library's value is in host byte order, and the socket address needs network order.
    server.sin_addr.s_addr = htonl(*address);
    socket_holder sock;
    if (sock.get() < 0) {
        answer.detail = std::string("no socket: ") + std::strerror(errno);
        return answer;
    }
    // The port unreachable answer of a server where nothing listens comes back as an error on
    // the socket, so a switched-off service is told at once rather than by a timeout.
    const int on = 1;
    ::setsockopt(sock.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    const std::string request = read_request(file_name);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (::sendto(sock.get(), request.data(), request.size(), 0,
                     reinterpret_cast<const sockaddr*>(&server), sizeof server) < 0) {
            answer.detail = std::string("cannot send: ") + std::strerror(errno);
            return answer;
        }
        // An error waiting on the socket also wakes poll, though only POLLIN is asked for;
        // recvfrom then returns it. A negative timeout_ms would wait without limit.
        pollfd p{sock.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, timeout_ms);
        // An interrupted wait uses up one of the attempts, and the request is sent again.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        // Four bytes of header and a full block of 512.
        unsigned char reply[516];
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t n = ::recvfrom(sock.get(), reply, sizeof reply, 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n < 0) {
            // An ICMP "port unreachable" comes back as a refusal: nothing listens there.
            answer.detail = std::string("no TFTP server: ") + std::strerror(errno);
            return answer;
        }
        // Opcode 3 and block number 1, each in two bytes. An empty file also counts as answered:
        // its block has n = 4, reported as 0 bytes.
        if (n >= 4 && reply[0] == 0 && reply[1] == kData && reply[2] == 0 && reply[3] == 1) {
            answer.answered = true;
            answer.detail = "the first block came (" + std::to_string(n - 4) + " bytes)";
            // Error code 0 with the text "probe". It goes to the address the block came from,
            // since a TFTP server answers from a port of its own for each transfer, not from the
            // one the request went to.
            const unsigned char done[] = {0, kError, 0, 0, 'p', 'r', 'o', 'b', 'e', 0};
            ::sendto(sock.get(), done, sizeof done, 0, reinterpret_cast<const sockaddr*>(&from),
                     from_size);
            return answer;
        }
        if (n >= 4 && reply[0] == 0 && reply[1] == kError) {
            std::string text(reinterpret_cast<const char*>(reply + 4),
                             static_cast<std::size_t>(n - 4));
            // Cuts the message at its first NUL, leaving out the terminator and whatever follows
            // it.
            text = text.c_str();
            answer.detail = "the server refused: " +
                            (text.empty() ? "error " + std::to_string(reply[3]) : text);
            return answer;
        }
        answer.detail = "an answer that is no TFTP data";
        return answer;
    }
    // Reached only when no attempt brought a reply; with a timeout of 1000 ms that takes about
    // three seconds.
    answer.detail = "no answer in " + std::to_string(kAttempts) + " attempts of " +
                    std::to_string(timeout_ms) + " ms";
    return answer;
}

}  // namespace rkosscmd
