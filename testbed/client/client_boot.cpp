// A diskless client of the simulated server going through the network part of its boot, the
// way the platform's firmware and early boot do it: RARP for its address, TFTP of its boot
// file, WHOAMI and GETFILE from the boot parameter service, its root over NFS read-write as
// its own root user, /usr read-only. The client is a network namespace of its own with the
// Ethernet address given, plugged into the server's network. One line per step; exit 0 only
// when every step passed.
//
//   client-boot HOST --ether MAC [--arch ARCH] [--network IFACE]
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netdb.h>
#include <nfsc/libnfs.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bootparam_client.h"

extern char** environ;

namespace {

// The client's end of the veth pair, inside its own namespace. A server interface of the same name
// does not clash with it.
constexpr const char* kClientInterface = "net0";
constexpr int kRarpTries = 2;
constexpr int kRarpWaitMs = 500;
constexpr int kTftpWaitMs = 1000;
constexpr int kRpcWaitMs = 1000;
// The service gives no answer for a key the client lacks; a dump is optional.
constexpr int kOptionalRpcWaitMs = 300;

// During the boot the child counts in its own copy, made by the fork, so the result reaches the
// parent as the child's exit status and not through this variable.
int failures = 0;

// Prints one result line and counts a failure. It returns void so that boot can write "return
// step(..., false, ...)" to report a failure and stop there.
void step(const char* name, bool ok, const std::string& what) {
    std::printf("%-8s %-7s %s\n", name, ok ? "ok" : "failed", what.c_str());
    // Flushed line by line: parent and child write to the same output, and text still buffered at
    // the fork would come out twice.
    std::fflush(stdout);
    if (!ok) ++failures;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: testbed-ctl client boot HOST --ether MAC [--arch ARCH] "
                 "[--network INTERFACE]\n");
    std::exit(2);
}

std::optional<std::array<unsigned char, 6>> parse_mac(const std::string& text) {
    std::array<unsigned char, 6> mac{};
    unsigned b[6];
    char tail;
    // The final %c catches text after the sixth byte: "8:0:20:a:b:c" converts six items and
    // passes, "8:0:20:a:b:cx" converts seven and is refused.
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                    &tail) != 6)
        return std::nullopt;
    for (int i = 0; i < 6; ++i) {
        // %x takes more than two digits, so "100" arrives here as 256 and would otherwise be cut
        // to 0.
        if (b[i] > 255) return std::nullopt;
        mac[i] = static_cast<unsigned char>(b[i]);
    }
    return mac;
}

std::string mac_text(const std::array<unsigned char, 6>& mac) {
    // Six pairs of digits, five colons and the terminating NUL make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::string dotted(in_addr a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::optional<in_addr> resolve(const std::string& host) {
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid. The first
    // address found is used, copied out before the list is freed.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
    in_addr a = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return a;
}

struct ServerNetwork {
    std::string interface;
    in_addr address{};
    unsigned prefix = 24;
};

// The server interface whose network holds the address (or the one named).
std::optional<ServerNetwork> server_network(const std::optional<in_addr>& client,
                                            const std::string& named) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<ServerNetwork> found;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        // An interface without an address is listed with a null pointer, and one with several
        // appears once per address; only IPv4 entries with a netmask can be compared.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
        if (i->ifa_flags & IFF_LOOPBACK) continue;
        const in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        const in_addr m = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr;
        std::string device = i->ifa_name;
        // An alias such as "eth0:1" is listed under its own label; the part before the colon is
        // the device that the client gets plugged into.
        if (auto colon = device.find(':'); colon != std::string::npos) device.resize(colon);
        const bool wanted = !named.empty() ? device == named
                            : client       ? (a.s_addr & m.s_addr) == (client->s_addr & m.s_addr)
                                           : device == "net0";
        if (!wanted) continue;
        found = ServerNetwork{device, a, static_cast<unsigned>(__builtin_popcount(m.s_addr))};
    }
    ::freeifaddrs(list);
    return found;
}

// Runs a program found through PATH and waits for it. The result is its exit status, or -1 when it
// could not be started or was ended by a signal. No shell is involved, so the arguments need no
// quoting.
int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which must stay unchanged until the spawn has
    // returned.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait; without the retry, status would be read before the program
    // had ended.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool set_up(const char* interface) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq r{};
    std::strncpy(r.ifr_name, interface, IFNAMSIZ - 1);
    // The present flags are read first because the second call replaces the whole set; IFF_UP
    // alone would clear the others.
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &r) == 0;
    ::close(fd);
    return ok;
}

// The address the client learned, on its interface, with the network's broadcast address so
// that broadcast questions reach the server too.
bool configure_address(in_addr address, unsigned prefix) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    auto set = [&](unsigned long request, in_addr value) {
        ifreq r{};
        // One byte less than the field is copied, and the structure starts zeroed, so the name
        // stays terminated.
        std::strncpy(r.ifr_name, kClientInterface, IFNAMSIZ - 1);
        auto* sin = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
        sin->sin_family = AF_INET;
        sin->sin_addr = value;
        return ::ioctl(fd, request, &r) == 0;
    };
    // A prefix of 0 is handled apart because shifting a 32-bit value by 32 is undefined. For 24
    // the mask is 0xffffff00, put into network byte order.
    const uint32_t mask = prefix == 0 ? 0 : htonl(~uint32_t(0) << (32 - prefix));
    const bool ok = set(SIOCSIFADDR, address) && set(SIOCSIFNETMASK, in_addr{mask}) &&
                    set(SIOCSIFBRDADDR, in_addr{address.s_addr | ~mask});
    ::close(fd);
    return ok;
}

// ---- RARP -------------------------------------------------------------------------------

struct RarpAnswer {
    // Both stay in network byte order, as they came in the packet.
    in_addr client{};
    in_addr server{};
};

// Asks by broadcast which address belongs to the hardware address. The interface must be up
// already. The caller passes an empty error string, because "no answer" is filled in only when no
// earlier text stands there.
std::optional<RarpAnswer> rarp(const std::array<unsigned char, 6>& mac, std::string* error) {
    constexpr uint16_t kRarpType = 0x8035;
    // With SOCK_DGRAM on a packet socket the kernel builds the Ethernet header from the
    // sockaddr_ll, so the buffers start at the RARP fields. The protocol keeps frames of other
    // types away.
    int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(kRarpType));
    if (fd < 0) {
        *error = std::string("packet socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(kRarpType);
    to.sll_ifindex = static_cast<int>(::if_nametoindex(kClientInterface));
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xff, 6);
    // hardware type 1 (Ethernet), protocol IPv4, lengths 6 and 4, operation 3 (request
    // reverse); sender and target hardware address both the client's own.
    unsigned char request[28] = {0, 1, 8, 0, 6, 4, 0, 3};
    // The sender's hardware address is at offset 8 and the target's at 18; the protocol addresses
    // at 14 and 24 stay zero, since the client does not know its own yet.
    std::memcpy(request + 8, mac.data(), 6);
    std::memcpy(request + 18, mac.data(), 6);
    std::optional<RarpAnswer> answer;
    for (int attempt = 0; attempt < kRarpTries && !answer; ++attempt) {
        if (::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
            sizeof request) {
            *error = std::string("send: ") + std::strerror(errno);
            break;
        }
        // The deadline is fixed per request, so replies meant for other clients cannot stretch the
        // wait. Two tries of 500 ms make about one second in the worst case.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kRarpWaitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the deadline test, which decides
            // whether to wait on.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            unsigned char reply[64];
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            // Operation 4 (reply reverse) for this client's hardware address.
            if (n < 28 || reply[6] != 0 || reply[7] != 4 ||
                std::memcmp(reply + 18, mac.data(), 6) != 0)
                continue;
            RarpAnswer a;
            // In a reply the sender's protocol address at offset 14 is the answering server, and
            // the target's at 24 is the address sought. memcpy is used because the offsets carry
            // no alignment guarantee.
            std::memcpy(&a.server, reply + 14, 4);
            std::memcpy(&a.client, reply + 24, 4);
            answer = a;
            break;
        }
    }
    ::close(fd);
    if (!answer && error->empty()) *error = "no answer";
    return answer;
}

// ---- TFTP -------------------------------------------------------------------------------

std::optional<size_t> tftp_read(in_addr server, const std::string& file, std::string* error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::strerror(errno);
        return std::nullopt;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(69);
    to.sin_addr = server;
    // The length is given because the opcode (1, read request) begins with a NUL byte, at which a
    // plain C string would end.
    std::string request("\0\1", 2);
    request += file;
    request.push_back('\0');
    request += "octet";
    request.push_back('\0');
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    size_t total = 0;
    uint16_t expected = 1;
    std::optional<size_t> result;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The timeout runs anew for each packet, so a long transfer may take longer than a second
        // in total.
        if (::poll(&p, 1, kTftpWaitMs) <= 0) {
            *error = "no answer";
            break;
        }
        unsigned char packet[4 + 512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 4) {
            *error = n < 0 ? std::strerror(errno) : "short packet";
            break;
        }
        const unsigned opcode = packet[0] << 8 | packet[1];
        const uint16_t block = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
        // An error packet carries its text after the 4-byte header. strnlen stops at the end of
        // the packet in case the terminating NUL is missing.
        if (opcode == 5) {
            *error = std::string(reinterpret_cast<char*>(packet) + 4,
                                 strnlen(reinterpret_cast<char*>(packet) + 4, n - 4));
            break;
        }
        if (opcode != 3) continue;
        // The acknowledgement repeats the block number received and goes to the sender's address
        // and port, because a TFTP server answers from a new port rather than 69.
        unsigned char ack[4] = {0, 4, packet[2], packet[3]};
        ::sendto(fd, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&from), len);
        // A repeated block is acknowledged again, or the server would keep sending it, but its
        // bytes are not counted twice.
        if (block != expected) continue;
        total += static_cast<size_t>(n - 4);
        ++expected;
        // A block with less than 512 bytes of data is the last. A file of 1024 bytes therefore
        // takes three blocks, the third with no data, which still counts as a complete transfer.
        if (n < static_cast<ssize_t>(sizeof packet)) {
            result = total;
            break;
        }
    }
    ::close(fd);
    return result;
}

// ---- NFS --------------------------------------------------------------------------------

struct NfsMount {
    nfs_context* nfs = nullptr;
    std::string error;
    // Mounts the export at once. Callers test the object afterwards: on failure nfs is null and
    // error holds the reason.
    NfsMount(const std::string& server, const std::string& path) {
        nfs = nfs_init_context();
        if (!nfs) {
            error = "no NFS context";
            return;
        }
        nfs_set_timeout(nfs, 2000);
        if (nfs_mount(nfs, server.c_str(), path.c_str()) != 0) {
            error = nfs_get_error(nfs);
            // Destroyed and cleared here so that the destructor does not unmount something that
            // was not mounted.
            nfs_destroy_context(nfs);
            nfs = nullptr;
        }
    }
    ~NfsMount() {
        if (nfs) {
            nfs_umount(nfs);
            nfs_destroy_context(nfs);
        }
    }
    explicit operator bool() const { return nfs != nullptr; }

    // Reads a whole file in pieces of up to 8192 bytes. An empty file gives an empty string, while
    // a failure gives nullopt and leaves the path and reason in error.
    std::optional<std::string> read(const std::string& path) {
        nfsfh* fh = nullptr;
        if (nfs_open(nfs, path.c_str(), O_RDONLY, &fh) != 0) {
            error = path + ": " + nfs_get_error(nfs);
            return std::nullopt;
        }
        std::string content;
        char buffer[8192];
        for (;;) {
            const int n = nfs_read(nfs, fh, sizeof buffer, buffer);
            if (n < 0) {
                // The message is fetched before the close, which uses the same context and could
                // replace it.
                error = path + ": " + nfs_get_error(nfs);
                nfs_close(nfs, fh);
                return std::nullopt;
            }
            if (n == 0) break;
            content.append(buffer, static_cast<size_t>(n));
        }
        nfs_close(nfs, fh);
        return content;
    }
};

// The value of the first line that starts with the key and "=", or an empty string when there is
// none. The key must stand at the very start, so "#TZ=..." is not taken for TZ.
std::string first_value(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) {
            std::string value = line.substr(key.size() + 1);
            // Trailing white space goes, including the carriage return of a file with CR LF line
            // ends.
            while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
                value.pop_back();
            return value;
        }
    return {};
}

// The /usr line of the client's vfstab: "server:/path - /usr nfs - ... options".
std::optional<std::pair<std::string, std::string>> usr_of(const std::string& vfstab) {
    std::istringstream in(vfstab);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string special, fsck, point;
        // Lines with fewer than three words, comments and other mount points are passed over; the
        // third word is where the file system gets mounted.
        if (!(fields >> special >> fsck >> point) || point != "/usr") continue;
        const auto colon = special.find(':');
        if (colon == std::string::npos) continue;
        // "server:/export/usr" is split at its first colon into "server" and "/export/usr".
        return std::make_pair(special.substr(0, colon), special.substr(colon + 1));
    }
    return std::nullopt;
}

std::string server_address_of(const std::string& name) {
    // A name that does not resolve goes on unchanged, so the failure shows up in the mount's own
    // error.
    if (auto a = resolve(name)) return dotted(*a);
    return name;
}

// ---- the boot ---------------------------------------------------------------------------

bool is_x86(const std::string& arch) {
    return arch.rfind("i86", 0) == 0 || arch.rfind("i386", 0) == 0;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Runs the steps in the order of a real boot, each using what the one before found out: the
// address leads to the boot file and the client name, the name to the root path, and the root to
// /usr. The first required step that fails ends the boot.
void boot(const std::string& host, const std::array<unsigned char, 6>& mac, const std::string& arch,
          const ServerNetwork& network) {
    // The server is taken to be the interface's own address until a RARP reply names the one that
    // answered.
    in_addr address{}, server = network.address;
    if (is_x86(arch)) {
        // The x86 boot loads its booter by RPL from /rplboot, which has no service here; the
        // client takes the address its host name has, and the rest of the boot is the same.
        step("rpl", true, "not checked (no RPL service on this server)");
        auto a = resolve(host);
        if (!a) return step("address", false, host + ": unknown host");
        address = *a;
        if (!configure_address(address, network.prefix))
            return step("address", false, std::strerror(errno));
        step("address", true, dotted(address) + " (host table)");
    } else {
        std::string error;
        auto answer = rarp(mac, &error);
        if (!answer) return step("rarp", false, mac_text(mac) + ": " + error);
        address = answer->client;
        server = answer->server;
        if (!configure_address(address, network.prefix))
            return step("rarp", false, std::string("address: ") + std::strerror(errno));
        step("rarp", true, dotted(address) + " from " + dotted(server));

        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", ntohl(address.s_addr));
        std::vector<std::string> files{hex};
        // With an architecture given, a second name is fetched too, such as C0A80514.SUN4U for
        // "sun4u", and both must be there.
        if (!arch.empty()) files.push_back(std::string(hex) + "." + upper(arch));
        for (const auto& file : files) {
            auto bytes = tftp_read(server, file, &error);
            if (!bytes) return step("tftp", false, file + ": " + error);
            step("tftp", true, file + ": " + std::to_string(*bytes) + " bytes");
        }
    }

    std::string error;
    const std::string server_text = dotted(server);
    // From here on the client goes by the name the service returns, not by the host argument; the
    // getfile questions below depend on it.
    auto who = rkoss::bootparam::whoami(server_text, dotted(address), kRpcWaitMs, &error);
    if (!who) return step("whoami", false, dotted(address) + ": " + error);
    step("whoami", true,
         who->client_name + ", domain " + (who->domain_name.empty() ? "-" : who->domain_name) +
             ", router " + who->router);

    std::optional<rkoss::bootparam::getfile_answer> root;
    for (const char* key : {"root", "swap", "dump"}) {
        const bool optional = std::strcmp(key, "dump") == 0;
        auto file = rkoss::bootparam::getfile(server_text, who->client_name, key,
                                              optional ? kOptionalRpcWaitMs : kRpcWaitMs, &error);
        // The service answers a key the client's entry lacks with an empty path, or not at all.
        if (!file || file->server_path.empty()) {
            if (optional) {
                step("getfile", true, std::string(key) + " not configured");
                continue;
            }
            return step("getfile", false,
                        std::string(key) + ": " + (file ? "no such entry" : error));
        }
        step("getfile", true,
             std::string(key) + " " + file->server_name + ":" + file->server_path + " (" +
                 file->server_address + ")");
        // A missing root entry has returned above, so root is set once the loop is done.
        if (std::strcmp(key, "root") == 0) root = file;
    }

    NfsMount mount(root->server_address, root->server_path);
    if (!mount) return step("mount", false, "/ " + root->server_path + ": " + mount.error);
    step("mount", true, "/ " + root->server_name + ":" + root->server_path);

    auto hosts = mount.read("/etc/hosts");
    // vfstab is tried only if hosts could be read, so the single test below covers both files and
    // mount.error tells about the one that failed.
    auto vfstab = hosts ? mount.read("/etc/vfstab") : std::nullopt;
    if (!vfstab) return step("read", false, mount.error);
    std::string init_file;
    // One readable file of these is enough, tried in this order; the first found is named in the
    // result line.
    for (const char* candidate : {"/sbin/init", "/etc/inittab", "/etc/default/init"}) {
        if (mount.read(candidate)) {
            init_file = candidate;
            break;
        }
    }
    if (init_file.empty())
        return step("read", false, "no /sbin/init, /etc/inittab or /etc/default/init");
    // The zone the client runs in, and the one its first-boot configuration sets.
    std::string zone;
    // These two files are optional: when one is missing or lacks the key, its part is left out of
    // the line.
    if (auto init = mount.read("/etc/default/init")) zone = first_value(*init, "TZ");
    std::string configured;
    if (auto sysid = mount.read("/etc/sysidcfg")) configured = first_value(*sysid, "timezone");
    step("read", true,
         "/etc/hosts " + std::to_string(hosts->size()) + " bytes, /etc/vfstab " +
             std::to_string(vfstab->size()) + " bytes, " + init_file +
             (zone.empty() ? "" : ", TZ=" + zone) +
             (configured.empty() ? "" : ", sysidcfg timezone=" + configured));

    // The client's root user keeps its identity on its own root.
    const std::string probe = "/.testbed-boot-write";
    nfsfh* fh = nullptr;
    if (nfs_creat(mount.nfs, probe.c_str(), 0644, &fh) != 0)
        return step("write", false, probe + ": " + nfs_get_error(mount.nfs));
    const char data[] = "written by the booting client\n";
    // The length leaves out the NUL that ends the array.
    const int written = nfs_write(mount.nfs, fh, sizeof data - 1, data);
    nfs_stat_64 st{};
    const bool stat_ok = nfs_fstat64(mount.nfs, fh, &st) == 0;
    nfs_close(mount.nfs, fh);
    // The probe is removed before the results are judged, so a failed check does not leave it on
    // the client's root.
    nfs_unlink(mount.nfs, probe.c_str());
    if (written != static_cast<int>(sizeof data - 1) || !stat_ok)
        return step("write", false, probe + ": " + nfs_get_error(mount.nfs));
    // A server that maps root to another user can still let the file be created; the owner it
    // reports shows the mapping.
    if (st.nfs_uid != 0)
        return step("write", false,
                    probe + ": owned by uid " + std::to_string(st.nfs_uid) + ", not root");
    step("write", true, probe + " as root");

    auto usr = usr_of(*vfstab);
    if (!usr) return step("usr", false, "no /usr line in /etc/vfstab");
    NfsMount usr_mount(server_address_of(usr->first), usr->second);
    if (!usr_mount)
        return step("usr", false, usr->first + ":" + usr->second + ": " + usr_mount.error);
    nfsdir* dir = nullptr;
    // Opening the root directory shows that the export can be used and not just mounted.
    if (nfs_opendir(usr_mount.nfs, "/", &dir) != 0)
        return step("usr", false, usr->second + ": " + nfs_get_error(usr_mount.nfs));
    nfs_closedir(usr_mount.nfs, dir);
    // Here success is the failure: /usr is shared and must refuse the write. A probe that did get
    // created is removed again.
    if (nfs_creat(usr_mount.nfs, probe.c_str(), 0644, &fh) == 0) {
        nfs_close(usr_mount.nfs, fh);
        nfs_unlink(usr_mount.nfs, probe.c_str());
        return step("usr", false, usr->first + ":" + usr->second + " is writable");
    }
    step("usr", true, usr->first + ":" + usr->second + " read-only");
}

}  // namespace

int main(int argc, char** argv) {
    std::string host, ether, arch, network_name;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option at the end without its value falls through to usage, since the next branch
        // refuses words starting with "-". A second host name ends there too.
        if ((a == "--ether" || a == "--arch" || a == "--network") && i + 1 < argc) {
            (a == "--ether" ? ether : a == "--arch" ? arch : network_name) = argv[++i];
        } else if (!a.empty() && a[0] != '-' && host.empty()) {
            host = a;
        } else {
            usage();
        }
    }
    if (host.empty() || ether.empty()) usage();
    const auto mac = parse_mac(ether);
    if (!mac) {
        std::fprintf(stderr, "client boot: %s: not an Ethernet address\n", ether.c_str());
        return 2;
    }
    // The host may be unknown here; server_network then goes by the name given or by "net0".
    const auto network = server_network(resolve(host), network_name);
    if (!network) {
        step("network", false, "no server interface for " + host);
        return 1;
    }

    // The client: a network namespace of its own, plugged into the server's network by a
    // veth pair whose server end joins the interface's bridge. Both ends vanish with it.
    int ready[2], go[2];
    // Two pipes keep the processes in step: over ready the child says that its namespace exists,
    // over go the parent says that net0 is in it. Neither side can do its part earlier.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return 1;
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        // The child leaves the server's network itself, so the parent stays where the bridge is
        // and can attach the other end.
        char c = ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1 || c != 'y') ::_exit(1);
        // Waits until the parent has plugged the cable in; before that there is no net0 to bring
        // up. An 'n' ends the child without a boot.
        if (::read(go[0], &c, 1) != 1 || c != 'y') ::_exit(1);
        if (!set_up("lo") || !set_up(kClientInterface)) {
            step("network", false, std::string("interface: ") + std::strerror(errno));
            ::_exit(1);
        }
        step("network", true,
             "client " + host + " on " + network->interface + ", ether " + mac_text(*mac));
        boot(host, *mac, arch, *network);
        std::fflush(stdout);
        ::_exit(failures == 0 ? 0 : 1);
    }
    char c = 0;
    // The namespace must exist before the ip command below names the child's process as the place
    // for the peer.
    if (::read(ready[0], &c, 1) != 1 || c != 'y') {
        step("network", false, "cannot make the client's network namespace");
        ::waitpid(child, nullptr, 0);
        return 1;
    }
    char port[IFNAMSIZ];
    // Named by the client's process, so a client that just ended (whose pair the kernel
    // takes down in its own time) never holds the name.
    std::snprintf(port, sizeof port, "bc%d", static_cast<int>(child));
    // The first command makes the pair, with net0 and the client's Ethernet address already inside
    // the child's namespace; the second joins the server end to the bridge and brings it up. It is
    // skipped if the first fails.
    const bool plugged =
        run_program({"ip", "link", "add", port, "type", "veth", "peer", "name", kClientInterface,
                     "address", mac_text(*mac), "netns", std::to_string(child)}) == 0 &&
        run_program({"ip", "link", "set", port, "master", network->interface, "up"}) == 0;
    c = plugged ? 'y' : 'n';
    // The child is answered in either case, since it is blocked reading and has to be told to give
    // up as well.
    if (::write(go[1], &c, 1) != 1) return 1;
    if (!plugged) step("network", false, "cannot plug the client into " + network->interface);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Success needs the plugging, a normal end of the child and its exit status 0, which it gives
    // only when no step failed.
    return plugged && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
