// The smallest TFTP client a probe needs: one read request, answered or not.
#pragma once

#include <string>

namespace rkosscmd {

struct tftp_answer {
    bool answered = false;  // the first data block came
    std::string detail;     // what came instead, or why nothing did
};

// The port TFTP servers listen on.
inline constexpr int kTftpPort = 69;

// Sends a read request (octet mode) for the file name to the server address (a dotted address as
// rk_dotted_address_value reads it), and waits up to timeout_ms for the first data block, up to
// three attempts; then ends the transfer with an error packet, so the server sends nothing more.
// Reads nothing on this server.
tftp_answer tftp_read_request(const std::string& server_address, const std::string& file_name,
                              int timeout_ms, int port = kTftpPort);

}  // namespace rkosscmd
