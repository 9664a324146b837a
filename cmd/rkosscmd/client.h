// The client request as the command line gives it, and the record as the library wrote it back.
#pragma once

#include <rkoss/jni_bridge.h>

#include <nlohmann/json.hpp>

#include "commands.h"

namespace rkosscmd {

// Owns a boundary client record.
class client_request {
  public:
    client_request() { rkoss::rk_diskless_client_init(&client_); }
    ~client_request() { rkoss::rk_diskless_client_free(&client_); }
    client_request(const client_request&) = delete;
    client_request& operator=(const client_request&) = delete;
    rkoss::rk_diskless_client* get() { return &client_; }
    const rkoss::rk_diskless_client* get() const { return &client_; }

  private:
    rkoss::rk_diskless_client client_;
};

// Fills the request for the host from the client options (sizes as whole numbers, the sysidcfg
// text and the password read from where the options say). kExitOk, or kExitUsage after saying
// why.
int read_client_request(const invocation& call, const std::string& host, bool confirm_password,
                        client_request* request);

// Every field of the record under its Java name; the password only as whether it is set, since
// it is (or becomes) the client's root password hash.
nlohmann::json client_json(const rkoss::rk_diskless_client& client);

}  // namespace rkosscmd
