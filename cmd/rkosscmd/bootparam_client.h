// Questions to a boot parameter service (RPC program 100026, version 1), as a diskless
// client's early boot asks them: WHOAMI (which host am I, given my address) and GETFILE (where
// is my root, swap, dump ...).
#pragma once

#include <optional>
#include <string>

namespace rkoss::bootparam {

struct whoami_answer {
    std::string client_name;
    std::string domain_name;
    std::string router;  // dotted address
};

struct getfile_answer {
    std::string server_name;
    std::string server_address;  // dotted address
    std::string server_path;
};

// Each call asks the service on `server` (a dotted address) over UDP and waits up to
// timeout_ms for the answer; nullopt with *error set when none came. The service gives no
// answer at all for a client or key it does not know.
std::optional<whoami_answer> whoami(const std::string& server, const std::string& client_address,
                                    int timeout_ms, std::string* error);
std::optional<getfile_answer> getfile(const std::string& server, const std::string& client_name,
                                      const std::string& file_id, int timeout_ms,
                                      std::string* error);

}  // namespace rkoss::bootparam
