/*
 * Asks a boot parameter service one question per call over UDP and turns the reply into strings.
 * Both public calls take the same path: connect gets the port from the server's port mapper and
 * makes a client handle, call runs one procedure with an XDR routine for each direction, and the
 * decoded reply is copied into an answer and then freed. The order of the fields in the XDR
 * routines is their order on the wire. Nothing is kept between calls, and a failure comes back as
 * nullopt with a text in *error.
 */
#include "bootparam_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>

#include <cstring>
#include <memory>

namespace rkoss::bootparam {

namespace {

constexpr unsigned long kProgram = 100026;
constexpr unsigned long kVersion = 1;
constexpr unsigned long kWhoami = 1;
constexpr unsigned long kGetfile = 2;
constexpr int kIpAddressType = 1;
// The limits are the bounds given to xdr_string, which fails on a longer string both when sending
// and when decoding a reply.
constexpr unsigned kMaxMachineName = 255;
constexpr unsigned kMaxPath = 1024;
constexpr unsigned kMaxFileId = 32;

// The protocol's address: a discriminated union whose only arm is an IPv4 address sent as
// four XDR chars (one 4-byte unit each).
struct bp_address {
    int type = kIpAddressType;
    char bytes[4] = {};
};

// Serves both directions: it encodes the argument of whoami and decodes the addresses in replies.
// The type goes first, since it decides what follows.
bool_t xdr_bp_address(XDR* xdrs, bp_address* a) {
    if (!xdr_int(xdrs, &a->type)) return FALSE;
    // Another type would have another layout after it, so decoding stops here and the whole call
    // fails.
    if (a->type != kIpAddressType) return FALSE;
    for (char& b : a->bytes)
        if (!xdr_char(xdrs, &b)) return FALSE;
    return TRUE;
}

// The pointers must start as null: that makes xdr_string allocate the strings while decoding, and
// clnt_freeres releases them later.
struct whoami_res {
    char* client_name = nullptr;
    char* domain_name = nullptr;
    bp_address router;
};

bool_t xdr_whoami_res(XDR* xdrs, whoami_res* r) {
    return xdr_string(xdrs, &r->client_name, kMaxMachineName) &&
           xdr_string(xdrs, &r->domain_name, kMaxMachineName) && xdr_bp_address(xdrs, &r->router);
}

// Borrows its strings; the caller keeps them alive during the call.
struct getfile_arg {
    char* client_name;
    char* file_id;
};

bool_t xdr_getfile_arg(XDR* xdrs, getfile_arg* a) {
    return xdr_string(xdrs, &a->client_name, kMaxMachineName) &&
           xdr_string(xdrs, &a->file_id, kMaxFileId);
}

struct getfile_res {
    char* server_name = nullptr;
    bp_address server_address;
    char* server_path = nullptr;
};

bool_t xdr_getfile_res(XDR* xdrs, getfile_res* r) {
    return xdr_string(xdrs, &r->server_name, kMaxMachineName) &&
           xdr_bp_address(xdrs, &r->server_address) && xdr_string(xdrs, &r->server_path, kMaxPath);
}

std::string dotted(const bp_address& a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, a.bytes, text, sizeof text);
    return text;
}

// Destroying the handle also closes its socket, which the library opened itself because connect
// passes RPC_ANYSOCK.
struct client_deleter {
    void operator()(CLIENT* c) const { clnt_destroy(c); }
};

// A UDP client of the service on the server; its port comes from the server's port mapper,
// asked directly (clnt_create's own lookup keeps a little memory per call).
std::unique_ptr<CLIENT, client_deleter> connect(const std::string& server, int timeout_ms,
                                                std::string* error) {
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us.
    timeval wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (::inet_pton(AF_INET, server.c_str(), &to.sin_addr) != 1) {
        *error = "not an address: " + server;
        return nullptr;
    }
    // The port comes back in host byte order, hence the htons below; 0 means that none was found.
    const u_short port = pmap_getport(&to, kProgram, kVersion, IPPROTO_UDP);
    if (port == 0) {
        *error = "the boot parameter service is not registered with the port mapper of " + server;
        return nullptr;
    }
    to.sin_port = htons(port);
    int socket = RPC_ANYSOCK;
    CLIENT* c = clntudp_create(&to, kProgram, kVersion, wait, &socket);
    if (!c) {
        *error = clnt_spcreateerror(server.c_str());
        while (!error->empty() && (error->back() == '\n' || error->back() == ' '))
            error->pop_back();
        return nullptr;
    }
    return std::unique_ptr<CLIENT, client_deleter>(c);
}

bool call(CLIENT* c, unsigned long procedure, xdrproc_t in, void* arg, xdrproc_t out, void* res,
          int timeout_ms, std::string* error) {
    timeval wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    const clnt_stat status = clnt_call(c, procedure, in, static_cast<caddr_t>(arg), out,
                                       static_cast<caddr_t>(res), wait);
    if (status == RPC_SUCCESS) return true;
    *error = status == RPC_TIMEDOUT ? "no answer" : clnt_sperrno(status);
    return false;
}

}  // namespace

std::optional<whoami_answer> whoami(const std::string& server, const std::string& client_address,
                                    int timeout_ms, std::string* error) {
    bp_address arg;
    // inet_pton writes the four bytes in network order, the order in which they are sent.
    if (::inet_pton(AF_INET, client_address.c_str(), arg.bytes) != 1) {
        *error = "not an address: " + client_address;
        return std::nullopt;
    }
    auto c = connect(server, timeout_ms, error);
    if (!c) return std::nullopt;
    whoami_res res;
    if (!call(c.get(), kWhoami, reinterpret_cast<xdrproc_t>(xdr_bp_address), &arg,
              reinterpret_cast<xdrproc_t>(xdr_whoami_res), &res, timeout_ms, error))
        return std::nullopt;
    // The strings are copied before clnt_freeres releases them, and a null one becomes an empty
    // string.
    whoami_answer answer{res.client_name ? res.client_name : "",
                         res.domain_name ? res.domain_name : "", dotted(res.router)};
    clnt_freeres(c.get(), reinterpret_cast<xdrproc_t>(xdr_whoami_res),
                 reinterpret_cast<caddr_t>(&res));
    return answer;
}

std::optional<getfile_answer> getfile(const std::string& server, const std::string& client_name,
                                      const std::string& file_id, int timeout_ms,
                                      std::string* error) {
    auto c = connect(server, timeout_ms, error);
    if (!c) return std::nullopt;
    // xdr_string takes char*, so the const arguments are copied into strings that live until the
    // call is over.
    std::string name = client_name, id = file_id;
    getfile_arg arg{name.data(), id.data()};
    getfile_res res;
    if (!call(c.get(), kGetfile, reinterpret_cast<xdrproc_t>(xdr_getfile_arg), &arg,
              reinterpret_cast<xdrproc_t>(xdr_getfile_res), &res, timeout_ms, error))
        return std::nullopt;
    getfile_answer answer{res.server_name ? res.server_name : "", dotted(res.server_address),
                          res.server_path ? res.server_path : ""};
    clnt_freeres(c.get(), reinterpret_cast<xdrproc_t>(xdr_getfile_res),
                 reinterpret_cast<caddr_t>(&res));
    return answer;
}

}  // namespace rkoss::bootparam
