// The smallest TFTP client a probe needs: one read request, answered or not.
#pragma once

#include <string>

namespace rkosscmd {

struct tftp_answer {
    bool answered = false;  // the first data block came
    std::string detail;     // what came instead, or why nothing did
};

// Sends a read request (octet mode) for the file name to the server address, port 69, and waits
// up to timeout_ms for the first data block, up to three attempts; then ends the transfer with an
// error packet, so the server sends nothing more. Reads nothing on this server.
tftp_answer tftp_read_request(const std::string& server_address, const std::string& file_name,
                              int timeout_ms);

}  // namespace rkosscmd
