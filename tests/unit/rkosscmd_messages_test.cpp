// The command's rendering of the message catalogue: the texts the Java side shows, read from
// the catalogue file as java.util.Properties and java.text.MessageFormat read it; the line
// that tells how far a long step has come; and the probe's TFTP read request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <rkoss/log.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "messages.h"
#include "progress_line.h"
#include "tftp_probe.h"

namespace {

rkoss::rk_log_entry entry(int code, std::vector<std::optional<std::string>> args) {
    rkoss::rk_log_entry e;
    e.msgcode = code;
    e.argc = static_cast<int>(args.size());
    e.argv = std::move(args);
    return e;
}

TEST(RkosscmdMessages, EveryCatalogueLineIsBuiltIn) {
    std::ifstream catalogue(RKOSS_MESSAGE_CATALOGUE);
    ASSERT_TRUE(catalogue);
    int entries = 0;
    for (std::string line; std::getline(catalogue, line);) {
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        ++entries;
        const int code = std::stoi(line.substr(0, eq));
        EXPECT_EQ(rkosscmd::message_pattern(code), rkosscmd::properties_value(line.substr(eq + 1)))
            << code;
    }
    EXPECT_GT(entries, 100);
    EXPECT_EQ(rkosscmd::message_pattern(99999), "");
}

struct render_case {
    int code;
    std::vector<std::optional<std::string>> args;
    std::string text;
};

TEST(RkosscmdMessages, RenderedAsTheJavaSideRendersThem) {
    const std::vector<render_case> cases = {
        {11204,
         {"/export/root/client1"},
         "The path /export/root/client1 already exists. Choose another path or remove the "
         "existing file or directory first."},
        // '' is one quote; arguments in their own order.
        {11212,
         {"KELWdhcs"},
         "The DHCP server package KELWdhcs is not installed for this server's architecture. Add "
         "the package with pkgadd and try again."},
        {11216,
         {"/usr/sbin/mount", "/dev/dsk/c0t6d0s0", std::nullopt},
         "Mounting /dev/dsk/c0t6d0s0 failed (/usr/sbin/mount): "},
        // \n of the file is a line break.
        {11384,
         {"/export/root/client1"},
         "The client's directories cannot all be shared. These paths failed:\n"
         "/export/root/client1"},
        // Too few arguments leave their places empty; an unknown code shows its arguments.
        {11204,
         {},
         "The path  already exists. Choose another path or remove the existing file "
         "or directory first."},
        {99999, {"a", std::nullopt}, "message 99999 \"a\" \"\""},
    };
    for (const render_case& c : cases)
        EXPECT_EQ(rkosscmd::render_message(entry(c.code, c.args)), c.text) << c.code;
}

TEST(RkosscmdMessages, PropertiesEscapes) {
    EXPECT_EQ(rkosscmd::properties_value("a\\tb\\\\c\\u00e9\\u20ac\\=d"),
              "a\tb\\c\xc3\xa9\xe2\x82\xac=d");
    EXPECT_EQ(rkosscmd::properties_value("end\\"), "end\\");
}

}  // namespace

namespace {

struct progress_case {
    rkosscmd::progress_report report;
    double seconds;
    std::string line;
};

// The progress line: done of total with its share and the rate, without a total only what is
// done, no rate before a tenth of a second has passed, never above 100%.
TEST(RkosscmdProgress, LineSaysPhaseDoneTotalAndRate) {
    constexpr std::uint64_t kMB = 1024 * 1024;
    const std::vector<progress_case> cases = {
        {{"root copy", "bytes", 45 * kMB + kMB / 5, 128 * kMB},
         2.0,
         "root copy: 45.2 of 128.0 MB (35%), 22.6 MB/s"},
        {{"OS service install", "bytes", 10 * kMB, 0},
         4.0,
         "OS service install: 10.0 MB, 2.5 MB/s"},
        {{"root copy", "entries", 1200, 3400},
         1.5,
         "root copy: 1200 of 3400 entries (35%), 800 entries/s"},
        {{"root copy", "bytes", 0, 128 * kMB}, 0.05, "root copy: 0.0 of 128.0 MB (0%)"},
        {{"root copy", "bytes", 130 * kMB, 128 * kMB},
         1.0,
         "root copy: 130.0 of 128.0 MB (100%), 130.0 MB/s"},
        {{"client add: step 3, area paths", "", 5, 9}, 1.0, "client add: step 3, area paths"},
    };
    for (const progress_case& c : cases)
        EXPECT_EQ(rkosscmd::progress_line(c.report, c.seconds), c.line);
}

}  // namespace

namespace {

// A TFTP server on the loopback address that answers one read request with its first block,
// and records the request it got.
class one_block_server {
  public:
    one_block_server() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            return;
        port_ = ntohs(at.sin_port);
        serving_ = std::thread([this] { serve(); });
    }
    ~one_block_server() {
        if (serving_.joinable()) serving_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    // The request's file name, once the request came (read after the probe returned).
    std::string requested() {
        if (serving_.joinable()) serving_.join();
        return requested_;
    }

  private:
    void serve() {
        // Waits for the one request, as long as the probe does at most.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return;
        char request[516];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 4 || request[1] != 1) return;
        requested_ = std::string(request + 2);
        const char block[] = {0, 3, 0, 1, 'b', 'o', 'o', 't'};
        ::sendto(fd_, block, sizeof block, 0, reinterpret_cast<sockaddr*>(&from), size);
    }

    int fd_ = -1;
    int port_ = 0;
    std::string requested_;
    std::thread serving_;
};

struct tftp_case {
    const char* address;
    bool answered;
    const char* detail;
};

// The server's address is read as the library reads a dotted address: leading zeros are
// decimal, so 127.000.000.001 is the loopback address; what the library refuses is no address.
TEST(RkosscmdTftpProbe, AddressReadAsTheLibraryReadsIt) {
    const std::vector<tftp_case> cases = {
        {"127.0.0.1", true, "the first block came (4 bytes)"},
        {"127.000.000.001", true, "the first block came (4 bytes)"},
        {"127.0.0.01", true, "the first block came (4 bytes)"},
        {"127.0.0.256", false, "not an address: 127.0.0.256"},
        {"127.0.1", false, "not an address: 127.0.1"},
        {"127.0.0.1.", false, "not an address: 127.0.0.1."},
        {"0x7f.0.0.1", false, "not an address: 0x7f.0.0.1"},
    };
    for (const tftp_case& c : cases) {
        SCOPED_TRACE(c.address);
        one_block_server server;
        ASSERT_NE(server.port(), 0);
        const rkosscmd::tftp_answer answer =
            rkosscmd::tftp_read_request(c.address, "0A00000B", 1000, server.port());
        EXPECT_EQ(answer.answered, c.answered);
        EXPECT_EQ(answer.detail, c.detail);
        if (c.answered) {
            EXPECT_EQ(server.requested(), "0A00000B");
        } else {
            // Nothing was sent: the server still waits; a request of its own ends it.
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(server.port()));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const char request[] = {0, 1, 'e', 'n', 'd', 0, 'o', 'c', 't', 'e', 't', 0};
            ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            EXPECT_EQ(server.requested(), "end");
            ::close(fd);
        }
    }
}

}  // namespace
