// The command's TFTP probe asks the server's port 69 and ends with the first answer, however long
// it was told it may wait; silence is asked again up to three times. A responder on the simulated
// server's loopback stands in for in.tftpd (whose line is off at the start) and answers from a
// transfer port of its own, as in.tftpd does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "testbed/fixture.h"
#include "tftp_probe.h"

namespace {

using namespace std::chrono_literals;

int udp_socket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits up to ten seconds for a datagram; its text, or empty.
std::string receive(int fd, sockaddr_in* from) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return {};
    char buffer[600];
    socklen_t size = sizeof *from;
    const ssize_t n =
        ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(from), &size);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Reads the read requests on port 69 and answers the one of the given number (0: none) with the
// packet given, from a port of its own; after a data block it waits for what the client sends
// that port.
class tftp_service {
  public:
    tftp_service(int answer_at, std::string reply, int requests_expected) : fd_(udp_socket(69)) {
        thread_ = std::thread([=, this] {
            for (int n = 1; fd_ >= 0 && n <= requests_expected; ++n) {
                sockaddr_in from{};
                const std::string request = receive(fd_, &from);
                if (request.empty()) return;
                if (n == 1) first_request_ = request;
                ++requests_;
                if (n != answer_at) continue;
                const int transfer = udp_socket(0);
                ::sendto(transfer, reply.data(), reply.size(), 0,
                         reinterpret_cast<const sockaddr*>(&from), sizeof from);
                // A data block is acknowledged or the transfer ended by the client.
                sockaddr_in back{};
                if (reply.size() > 1 && reply[1] == 3) after_answer_ = receive(transfer, &back);
                ::close(transfer);
                return;
            }
        });
    }
    ~tftp_service() {
        wait();
        if (fd_ >= 0) ::close(fd_);
    }
    tftp_service(const tftp_service&) = delete;
    tftp_service& operator=(const tftp_service&) = delete;

    bool listening() const { return fd_ >= 0; }
    // Read after the responder is done (the destructor's join, or a wait()).
    void wait() {
        if (thread_.joinable()) thread_.join();
    }
    int requests() const { return requests_; }
    const std::string& first_request() const { return first_request_; }
    const std::string& after_answer() const { return after_answer_; }

  private:
    int fd_;
    std::atomic<int> requests_{0};
    std::string first_request_;
    std::string after_answer_;
    std::thread thread_;
};

const std::string kData = std::string("\0\3\0\1", 4) + "boot";
const std::string kRequest =
    std::string("\0\1", 2) + "0A00000B" + std::string("\0", 1) + "octet" + std::string("\0", 1);
const std::string kEndOfTransfer = std::string("\0\5\0\0", 4) + "probe" + std::string("\0", 1);

class TftpProbe : public testbed::Test {};

TEST_F(TftpProbe, FirstBlockEndsTheWaitAndTheTransfer) {
    const struct {
        int answer_at;
        int timeout_ms;
    } cases[] = {
        {1, 60000},  // at once, with a wait that may last a minute per attempt
        {3, 200},    // after two silent attempts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer_at);
        tftp_service service(c.answer_at, kData, c.answer_at);
        ASSERT_TRUE(service.listening());
        const auto start = std::chrono::steady_clock::now();
        const rkosscmd::tftp_answer answer =
            rkosscmd::tftp_read_request("127.0.0.1", "0A00000B", c.timeout_ms);
        const auto took = std::chrono::steady_clock::now() - start;
        service.wait();
        EXPECT_TRUE(answer.answered) << answer.detail;
        EXPECT_EQ(answer.detail, "the first block came (4 bytes)");
        EXPECT_EQ(service.requests(), c.answer_at);
        EXPECT_EQ(service.first_request(), kRequest);
        // The client read the block and told the transfer port it was done, while the
        // responder still waited for that (ten seconds).
        EXPECT_EQ(service.after_answer(), kEndOfTransfer);
        EXPECT_LT(took, 30s);
    }
}

TEST_F(TftpProbe, OtherOutcomesAreToldAsTheyCome) {
    {
        // An error packet: the server is there and refuses.
        tftp_service service(
            1, std::string("\0\5\0\1", 4) + "File not found" + std::string("\0", 1), 1);
        ASSERT_TRUE(service.listening());
        const rkosscmd::tftp_answer answer =
            rkosscmd::tftp_read_request("127.0.0.1", "0A00000B", 60000);
        service.wait();
        EXPECT_FALSE(answer.answered);
        EXPECT_EQ(answer.detail, "the server refused: File not found");
    }
    {
        // Silence: three attempts, each asked, then the count in the detail.
        tftp_service service(0, {}, 3);
        ASSERT_TRUE(service.listening());
        const rkosscmd::tftp_answer answer =
            rkosscmd::tftp_read_request("127.0.0.1", "0A00000B", 100);
        service.wait();
        EXPECT_FALSE(answer.answered);
        EXPECT_EQ(answer.detail, "no answer in 3 attempts of 100 ms");
        EXPECT_EQ(service.requests(), 3);
    }
    // Nothing on the port: told at once by the refusal, not after the minute it may wait.
    const auto start = std::chrono::steady_clock::now();
    const rkosscmd::tftp_answer answer =
        rkosscmd::tftp_read_request("127.0.0.1", "0A00000B", 60000);
    EXPECT_FALSE(answer.answered);
    EXPECT_EQ(answer.detail, "no TFTP server: Connection refused");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
