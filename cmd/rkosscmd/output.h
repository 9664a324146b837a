// What an operation prints: its messages as lines from the message catalogue, or one JSON
// document with the result, every message and the record the library wrote back.
#pragma once

#include <rkoss/context.h>
#include <rkoss/log.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "commands.h"

namespace rkosscmd {

// "application", "system" or "security".
std::string log_type_name(int type);

// One message as JSON: code, severity, type, caller, arguments, text.
nlohmann::json message_json(const rkoss::rk_log_entry& entry, int severity);

// A text that may be null, as JSON.
nlohmann::json text_json(const std::optional<std::string>& text);

// The output of one operation. A message is printed when the next one comes, or after a second
// without one (a long step is running), so that the last message of the operation carries its
// overall severity, as the Java log shows it; with --json nothing is printed until finish.
class operation_output {
  public:
    operation_output(const invocation& call, rkoss::rk_mgmt_context* context);
    ~operation_output();
    operation_output(const operation_output&) = delete;
    operation_output& operator=(const operation_output&) = delete;

    // Prints what is still held and the result; body adds the subcommand's own fields to the
    // JSON document, or prints its readable part after the messages. Returns the exit status.
    int finish(int result, const std::function<void(nlohmann::json&)>& json_body,
               const std::function<void()>& text_body = {});

    bool json() const { return json_; }

  private:
    static void on_entry(const rkoss::rk_log_entry& entry, void* self);
    void print(const rkoss::rk_log_entry& entry, int severity);
    void print_held_when_quiet();
    void stop_timer();

    std::string command_;
    bool json_;
    rkoss::rk_mgmt_context* context_;
    std::mutex mutex_;  // held_ and standard output, between the operation and the timer
    std::condition_variable wake_;
    std::optional<rkoss::rk_log_entry> held_;
    std::chrono::steady_clock::time_point held_since_;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace rkosscmd
