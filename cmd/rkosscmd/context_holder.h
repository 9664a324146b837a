// The management context of one operation of the command: the server's host name read as the
// native entry points read it, released on every way out.
#pragma once

#include <rkoss/context.h>

namespace rkosscmd {

class context_holder {
  public:
    context_holder() { rkoss::rk_mgmt_context_init(&context_); }
    ~context_holder() { rkoss::rk_mgmt_context_free(&context_); }
    context_holder(const context_holder&) = delete;
    context_holder& operator=(const context_holder&) = delete;

    // Reads the host name; 0, or 1 with the failure logged.
    int read_host_name() { return rkoss::set_sysinfo_hostname(&context_); }
    rkoss::rk_mgmt_context* get() { return &context_; }

  private:
    rkoss::rk_mgmt_context context_;
};

}  // namespace rkosscmd
