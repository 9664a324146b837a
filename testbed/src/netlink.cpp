#include "netlink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "common.h"

namespace testbed {
namespace {

// Builds one netlink request with nested attributes.
class Request {
  public:
    // The buffer starts with the bare header. Asking for an acknowledgement makes the kernel
    // answer success as well, and call() relies on that answer to return.
    Request(uint16_t type, uint16_t flags) {
        buf_.resize(NLMSG_HDRLEN);
        auto* h = hdr();
        h->nlmsg_type = type;
        h->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
        h->nlmsg_len = NLMSG_HDRLEN;
    }
    // The fixed body has to follow the header, or the opening of a nest, before any attribute is
    // added.
    template <typename T>
    void put(const T& body) {
        append(&body, sizeof body);
    }
    void attr(uint16_t type, const void* data, size_t len) {
        size_t at = buf_.size();
        rtattr a{};
        a.rta_type = type;
        // The stored length leaves out the padding while the buffer includes it: "lo" with its NUL
        // is 3 bytes, so rta_len is 7 and the attribute takes up 8.
        a.rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
        append(&a, sizeof a);
        append(data, len);
        buf_.resize(at + RTA_ALIGN(RTA_LENGTH(len)));
        hdr()->nlmsg_len = static_cast<uint32_t>(buf_.size());
    }
    // The extra byte is the terminating NUL.
    void attr_str(uint16_t type, const std::string& s) { attr(type, s.c_str(), s.size() + 1); }
    void attr_u32(uint16_t type, uint32_t v) { attr(type, &v, sizeof v); }
    // Returns an offset and not a pointer, since later attributes may make the buffer move.
    size_t begin_nest(uint16_t type) {
        size_t at = buf_.size();
        attr(type, nullptr, 0);
        return at;
    }
    // Stretches the nest's length over everything added since it was begun, so nests must be
    // closed from the innermost outwards.
    void end_nest(size_t at) {
        auto* a = reinterpret_cast<rtattr*>(buf_.data() + at);
        a->rta_len = static_cast<unsigned short>(buf_.size() - at);
    }
    // The pointer holds only until the buffer next grows, so it is fetched anew for each use.
    nlmsghdr* hdr() { return reinterpret_cast<nlmsghdr*>(buf_.data()); }
    const std::string& bytes() const { return buf_; }

  private:
    void append(const void* data, size_t len) {
        buf_.append(static_cast<const char*>(data), len);
        // Netlink aligns to 4 bytes; padding after each piece lets the next one start on a
        // boundary, and the header's total length is kept in step.
        buf_.resize(NLMSG_ALIGN(buf_.size()));
        hdr()->nlmsg_len = static_cast<uint32_t>(buf_.size());
    }
    std::string buf_;
};

class Netlink {
  public:
    Netlink() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
        if (!fd_) fail_errno("cannot open a netlink socket");
        // The port id stays zero, which lets the kernel choose one.
        sockaddr_nl sa{};
        sa.nl_family = AF_NETLINK;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            fail_errno("cannot bind the netlink socket");
    }

    // Sends the request and returns the kernel's error number (0 on success).
    int call(Request& req) {
        req.hdr()->nlmsg_seq = ++seq_;
        const auto& b = req.bytes();
        if (::send(fd_.get(), b.data(), b.size(), 0) < 0) fail_errno("netlink send failed");
        char reply[8192];
        for (;;) {
            ssize_t n = ::recv(fd_.get(), reply, sizeof reply, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail_errno("netlink receive failed");
            }
            for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, n);
                 h = NLMSG_NEXT(h, n)) {
                // Skips anything that does not answer the request just sent.
                if (h->nlmsg_seq != seq_) continue;
                if (h->nlmsg_type == NLMSG_ERROR) {
                    auto* e = static_cast<nlmsgerr*>(NLMSG_DATA(h));
                    // The kernel stores a negative errno, or 0 for a plain acknowledgement; -17
                    // comes back as 17.
                    return -e->error;
                }
            }
        }
    }

    void check(Request& req, const std::string& what) {
        int err = call(req);
        if (err != 0) {
            // fail_errno reads errno, but the kernel's answer came in a message, so it is copied
            // there.
            errno = err;
            fail_errno(what);
        }
    }

  private:
    Fd fd_;
    uint32_t seq_ = 0;
};

int index_of(const std::string& name) {
    unsigned idx = ::if_nametoindex(name.c_str());
    if (idx == 0) fail_errno("no interface " + name);
    return static_cast<int>(idx);
}

// Without new_name the name stays, and without up the flags stay, because ifi_change names the
// flags the kernel may touch.
void set_link(Netlink& nl, int index, const std::string* new_name, bool up) {
    Request req(RTM_NEWLINK, 0);
    ifinfomsg ifi{};
    ifi.ifi_family = AF_UNSPEC;
    ifi.ifi_index = index;
    if (up) {
        ifi.ifi_flags = IFF_UP;
        ifi.ifi_change = IFF_UP;
    }
    req.put(ifi);
    if (new_name) req.attr_str(IFLA_IFNAME, *new_name);
    nl.check(req, "cannot change interface " + std::to_string(index));
}

// Expects six hexadecimal numbers between colons: "8:0:20:1:2:3" becomes the bytes 08 00 20 01 02
// 03.
std::string parse_mac(const std::string& text) {
    unsigned b[6];
    std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    std::string mac(6, '\0');
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<char>(b[i]);
    return mac;
}

// The peer ends of veth pairs live in a namespace of their own that nothing else uses;
// it is held open for the sandbox's lifetime and vanishes with it.
int peer_namespace() {
    static int fd = -1;
    if (fd >= 0) return fd;
    // unshare moves the calling thread into the new namespace, so a handle on the current one is
    // opened first as the way back.
    Fd self(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    if (!self) fail_errno("cannot open the network namespace");
    if (::unshare(CLONE_NEWNET) != 0) fail_errno("cannot make the peer network namespace");
    fd = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    // setns may overwrite errno, and the way back is taken before a failed open is reported.
    int saved = errno;
    if (::setns(self.get(), CLONE_NEWNET) != 0) fail_errno("cannot return to the sandbox network");
    if (fd < 0) {
        errno = saved;
        fail_errno("cannot open the peer network namespace");
    }
    return fd;
}

// Creates a device that carries addresses. The kinds are tried in order, because kernels
// differ in which virtual devices they offer; a bridge comes first, because a simulated
// diskless client plugs into it (testbed-ctl client boot).
void create_device(Netlink& nl, const std::string& name, const std::string& mac) {
    static const char* kinds[] = {"bridge", "ifb", "dummy", "veth"};
    static int known = -1;  // the kind that worked last time
    int first = known >= 0 ? known : 0;
    int last_err = 0;
    for (int k = first; k < 4; ++k) {
        Request req(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
        ifinfomsg ifi{};
        ifi.ifi_family = AF_UNSPEC;
        req.put(ifi);
        req.attr_str(IFLA_IFNAME, name);
        req.attr(IFLA_ADDRESS, mac.data(), mac.size());
        size_t info = req.begin_nest(IFLA_LINKINFO);
        req.attr_str(IFLA_INFO_KIND, kinds[k]);
        if (std::strcmp(kinds[k], "veth") == 0) {
            size_t data = req.begin_nest(IFLA_INFO_DATA);
            size_t peer = req.begin_nest(VETH_INFO_PEER);
            ifinfomsg pi{};
            pi.ifi_family = AF_UNSPEC;
            req.put(pi);
            req.attr_str(IFLA_IFNAME, "peer-" + name.substr(0, 9));
            req.attr_u32(IFLA_NET_NS_FD, static_cast<uint32_t>(peer_namespace()));
            req.end_nest(peer);
            req.end_nest(data);
        }
        req.end_nest(info);
        int err = nl.call(req);
        if (err == 0) {
            known = k;
            return;
        }
        last_err = err;
        if (err != EOPNOTSUPP && err != ENODEV && err != EINVAL && err != ENOENT) break;
    }
    errno = last_err;
    fail_errno("cannot create interface " + name);
}

void add_address(Netlink& nl, int index, const Interface& itf) {
    Request req(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    ifa.ifa_prefixlen = static_cast<unsigned char>(itf.prefix);
    ifa.ifa_index = static_cast<unsigned>(index);
    req.put(ifa);
    in_addr a, bcast;
    ::inet_pton(AF_INET, itf.address.c_str(), &a);
    uint32_t mask = itf.prefix == 0 ? 0 : ~uint32_t(0) << (32 - itf.prefix);
    bcast.s_addr = htonl(ntohl(a.s_addr) | ~mask);
    req.attr(IFA_LOCAL, &a, sizeof a);
    req.attr(IFA_ADDRESS, &a, sizeof a);
    // A /31 or /32 has no room for a broadcast address.
    if (itf.prefix < 31) req.attr(IFA_BROADCAST, &bcast, sizeof bcast);
    // The label carries the interface's configured name, while the index says which device holds
    // the address.
    req.attr_str(IFA_LABEL, itf.name);
    nl.check(req, "cannot give " + itf.name + " the address " + itf.address);
}

}  // namespace

void setup_network(const Config& cfg) {
    Netlink nl;
    std::string lo0 = "lo0";
    int lo = index_of("lo");
    // The rename goes out before the interface is brought up, since a kernel may refuse to rename
    // a running one.
    set_link(nl, lo, &lo0, false);
    set_link(nl, lo, nullptr, true);
    std::map<std::string, int> devices;
    for (const auto& itf : cfg.interfaces) {
        // A logical interface gets no device; it becomes a further address on the device it
        // belongs to.
        if (itf.logical()) continue;
        create_device(nl, itf.name, parse_mac(ether_of(itf)));
        devices[itf.name] = index_of(itf.name);
    }
    // Addresses in configuration order, so logical interfaces list in that order too.
    for (const auto& itf : cfg.interfaces) add_address(nl, devices.at(itf.device()), itf);
    for (const auto& [name, index] : devices) set_link(nl, index, nullptr, true);
}

}  // namespace testbed
