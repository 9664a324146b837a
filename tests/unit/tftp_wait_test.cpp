// The wait for the TFTP service after inetd re-read its configuration ends with the first answer,
// asks again while the service is silent or its port refused, and gives up at its limit. A
// responder on a port of the loopback address stands in for the service; one that answers once
// and then closes its port tells a wait that ended on the answer from one that slept first.
#include "server/tftp_wait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace rkoss {
namespace {

using namespace std::chrono_literals;

// Answers the request of the given number (1 for the first; 0 never) and then closes its port;
// until then it reads requests without answering. Stops after ten idle seconds in any case.
class responder {
  public:
    explicit responder(int answer_at) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address_;
        bound_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0 &&
                 ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &size) == 0;
        thread_ = std::thread([this, answer_at] { serve(answer_at); });
    }
    ~responder() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    responder(const responder&) = delete;
    responder& operator=(const responder&) = delete;

    bool bound() const { return bound_; }
    const sockaddr_in& address() const { return address_; }
    int requests() const { return requests_; }
    bool answered() const { return answered_; }

  private:
    void serve(int answer_at) {
        const auto idle_end = std::chrono::steady_clock::now() + 10s;
        while (bound_ && !stop_ && std::chrono::steady_clock::now() < idle_end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            unsigned char request[64];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            if (::recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from),
                           &size) < 2 ||
                request[1] != 1)
                continue;
            if (++requests_ != answer_at) continue;
            // An error packet is an answer too: the service is there.
            const unsigned char error[] = {0, 5, 0, 1, 'n', 'o', 0};
            // Marked before it is sent: the wait may see the answer before this thread runs on.
            answered_ = true;
            ::sendto(fd_, error, sizeof error, 0, reinterpret_cast<const sockaddr*>(&from), size);
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }

    int fd_;
    sockaddr_in address_{};
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<bool> answered_{false};
    std::thread thread_;
};

TEST(TftpWait, EndsWithTheAnswerWhileTheLimitIsFarOff) {
    const struct {
        int answer_at;
        int requests;
    } cases[] = {
        {1, 1},  // answers at once
        {3, 3},  // silent twice: asked again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer_at);
        responder service(c.answer_at);
        ASSERT_TRUE(service.bound());
        const auto start = std::chrono::steady_clock::now();
        // The port is closed right after the answer: a wait that slept first and asked later
        // would find it refused.
        EXPECT_TRUE(wait_for_tftp_answer(service.address(), 60s));
        EXPECT_TRUE(service.answered());
        EXPECT_EQ(service.requests(), c.requests);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    }
}

TEST(TftpWait, NoAnswerUntilTheLimitIsFalse) {
    {
        // Silent: asked again and again, never answered.
        responder service(0);
        ASSERT_TRUE(service.bound());
        EXPECT_FALSE(wait_for_tftp_answer(service.address(), 700ms));
        EXPECT_GE(service.requests(), 2);
    }
    // Refused: nothing listens on the port any more.
    sockaddr_in closed{};
    {
        responder gone(1);
        ASSERT_TRUE(gone.bound());
        EXPECT_TRUE(wait_for_tftp_answer(gone.address(), 60s));
        closed = gone.address();
    }
    EXPECT_FALSE(wait_for_tftp_answer(closed, 300ms));
}

}  // namespace
}  // namespace rkoss
