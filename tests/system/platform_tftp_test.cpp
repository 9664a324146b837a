// The simulated server's TFTP service: inetd reading the platform's
// inetd.conf with the TFTP line switched off, and a real TFTP server once
// the line is switched on and inetd told to read its configuration again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform_test_support.h"

using namespace platform_test;

namespace {

// The read request the management library sends to see whether TFTP answers.
const unsigned char kProbe[16] = {0,   1,   '/', 'x', 'x', 0,   'n', 'e',
                                  't', 'a', 's', 'c', 'i', 'i', 0,   0};

// Sends the probe to 127.0.0.1:69 and returns the first datagram that comes
// back within the wait, or an empty text.
std::string probe(int wait_ms) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return "";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(69);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::sendto(fd, kProbe, sizeof kProbe, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(sizeof kProbe)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) == 1) {
            char buffer[600];
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

pid_t inetd_pid() {
    Result r = run("/usr/local/sbin/platform-ctl inetd status");
    int pid = 0;
    if (std::sscanf(r.output.c_str(), "running %d", &pid) != 1) return 0;
    return static_cast<pid_t>(pid);
}

// Switches the first line naming in.tftpd on, as the library's line editor
// does: the comment mark goes, the rest of the line stays.
void switch_tftp_line_on() {
    auto lines = lines_of(read_file("/etc/inet/inetd.conf"));
    std::string text;
    bool done = false;
    for (auto& line : lines) {
        if (!done && line.find("in.tftpd") != std::string::npos) {
            line.erase(line.find('#'), 1);
            done = true;
        }
        text += line + "\n";
    }
    write_file("/etc/inet/inetd.conf", text);
}

class Tftp : public ::testing::Test {
  protected:
    void SetUp() override {
        // The probe file, made the way the library makes it.
        ASSERT_EQ(run("mkdir -p /tftpboot && (/bin/echo junk> //tftpboot/xx; chmod 0666 "
                      "//tftpboot/xx) > /dev/null 2>&1")
                      .status,
                  0);
    }

    std::string probe_until_answer() {
        for (int i = 0; i < 30; ++i) {
            std::string answer = probe(100);
            if (!answer.empty()) return answer;
        }
        return "";
    }
};

TEST_F(Tftp, InetdRunsWithThePlatformsConfigurationAndTftpOff) {
    pid_t pid = inetd_pid();
    ASSERT_GT(pid, 0);
    std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(cmdline, std::string("/usr/sbin/inetd\0/etc/inet/inetd.conf\0", 37));
    EXPECT_EQ(run("readlink /etc/inetd.conf").output, "inet/inetd.conf\n");

    std::vector<std::string> naming;
    for (const auto& line : lines_of(read_file("/etc/inet/inetd.conf")))
        if (line.find("in.tftpd") != std::string::npos) naming.push_back(line);
    ASSERT_EQ(naming.size(), 1u) << "the library edits the first line naming it";
    EXPECT_EQ(naming[0][naming[0].find_first_not_of(" \t")], '#');
    EXPECT_EQ(probe(300), "");
}

TEST_F(Tftp, AnswersOnceTheLineIsOnAndInetdHangsUp) {
    switch_tftp_line_on();
    pid_t pid = inetd_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGHUP), 0);

    std::string answer = probe_until_answer();
    ASSERT_GE(answer.size(), 4u) << "no TFTP answer";
    // A data packet, block 1, carrying the probe file.
    EXPECT_EQ(answer.substr(0, 4), std::string("\0\3\0\1", 4));
    EXPECT_EQ(answer.substr(4), "junk\r\n") << "netascii line end";

    // A diskless client's boot request: its address in hexadecimal, linked
    // to the boot program of its platform.
    write_file("/tftpboot/inetboot.kel4u.Tembrel_10", "boot program\n");
    ASSERT_EQ(run("ln -s inetboot.kel4u.Tembrel_10 /tftpboot/0A000011").status, 0);
    Result got = run("cd /tmp && tftp 127.0.0.1 -m binary -c get 0A000011 boot.out");
    EXPECT_EQ(got.status, 0) << got.output;
    EXPECT_EQ(read_file("/tmp/boot.out"), "boot program\n");
    Result missing = run("cd /tmp && tftp 127.0.0.1 -c get nosuchfile out 2>&1");
    EXPECT_NE(missing.output, "") << "an error packet comes back";
}

TEST_F(Tftp, InetconvConvertsTheActiveLineOnce) {
    switch_tftp_line_on();
    Result first = run("/usr/sbin/inetconv");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.output,
              "tftp -> /var/svc/manifest/network/tftp-udp.xml\n"
              "Importing tftp-udp.xml ...Done\n");
    EXPECT_TRUE(exists("/var/svc/manifest/network/tftp-udp.xml"));
    // Importing makes inetd read its configuration: the service answers.
    EXPECT_FALSE(probe_until_answer().empty());

    Result second = run("/usr/sbin/inetconv");
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.output.find("skipped"), std::string::npos) << second.output;
    EXPECT_NE(run("/usr/sbin/inetconv -i /etc/inet/missing.conf").status, 0);
}

TEST_F(Tftp, InetdCanBeStoppedAndStartedAgain) {
    const std::string ctl = "/usr/local/sbin/platform-ctl inetd ";
    ASSERT_EQ(must(ctl + "stop"), "");
    EXPECT_EQ(inetd_pid(), 0);
    switch_tftp_line_on();
    EXPECT_EQ(probe(300), "");
    ASSERT_EQ(must(ctl + "start"), "");
    EXPECT_GT(inetd_pid(), 0);
    EXPECT_FALSE(probe_until_answer().empty());
}

}  // namespace
