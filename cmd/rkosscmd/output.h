// What an operation prints: its messages as lines from the message catalogue, or one JSON
// document with the result, every message and the record the library wrote back; and, while a
// long step runs, how far it has come.
#pragma once

#include <rkoss/context.h>
#include <rkoss/log.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands.h"
#include "progress_line.h"

namespace rkosscmd {

// "application", "system" or "security".
std::string log_type_name(int type);

// One message as JSON: code, severity, type, caller, arguments, text.
nlohmann::json message_json(const rkoss::rk_log_entry& entry, int severity);

// A text that may be null, as JSON.
nlohmann::json text_json(const std::optional<std::string>& text);

// The severity an entry of the log is shown with: the log's overall severity for the entry that
// caused the outcome (rk_log_cause), as the Java log shows it; its own for the others.
int shown_severity(const rkoss::rk_log& log, const rkoss::rk_log_entry& entry);

// Every entry of a log as JSON, oldest first, each with the severity it is shown with.
nlohmann::json messages_json(const rkoss::rk_log& log);

// The document about several clients, printed with --json: the worst outcome, every message,
// one entry per client (each part as operation_output::finish stored it, without its command).
// Returns worst.
int finish_many(const invocation& call, std::vector<nlohmann::json> parts, int worst,
                const std::optional<std::string>& error);

// The output of one operation. A message that may be the operation's cause (any but a warning)
// is held, with the warnings after it, until an entry that is no warning comes or a second
// passes without one (a long step is running), so that the cause carries the operation's
// overall severity, as the Java log shows it, and a rollback's failures after it stay warnings.
// A cause printed before the end is printed again with that severity after the rest. With
// --json nothing is printed until finish. With --quiet information messages and progress are
// left out.
class operation_output {
  public:
    operation_output(const invocation& call, rkoss::rk_mgmt_context* context);
    ~operation_output();
    operation_output(const operation_output&) = delete;
    operation_output& operator=(const operation_output&) = delete;

    // Prints what is still held and the result; body adds the subcommand's own fields to the
    // JSON document, or prints its readable part after the messages. Returns the exit status.
    // With into, the JSON document is stored there instead of printed (one part of a document
    // about several clients).
    int finish(int result, const std::function<void(nlohmann::json&)>& json_body,
               const std::function<void()>& text_body = {}, nlohmann::json* into = nullptr);

    // Names the object of the operation in its failure line: "client delete client1 failed".
    void set_subject(const std::string& subject) { subject_ = subject; }

    // The command's own reason for a failure (not a message of the library): printed on
    // standard error, and the document's "error".
    void set_error(std::string text) { error_ = std::move(text); }

    // Shows how far a long step has come: on a terminal one line that is rewritten in place; off
    // a terminal a line every few seconds; nothing with --json or --quiet. Any thread.
    void progress(const progress_report& report);

    bool json() const { return json_; }

    // The code of the newest message so far (0: none), for telling the phase of a long step.
    int newest_code() const { return newest_code_.load(); }

  private:
    static void on_entry(const rkoss::rk_log_entry& entry, void* self);
    void print(const rkoss::rk_log_entry& entry, int severity);
    // Prints the held entries, the one numbered cause with the overall severity (when > 0).
    void print_held(std::size_t cause, int overall);
    void print_held_when_quiet();
    void stop_timer();
    void clear_progress_line();

    std::string command_;
    bool json_;
    bool quiet_;
    rkoss::rk_mgmt_context* context_;
    std::optional<std::string> error_;
    std::atomic<int> newest_code_{0};
    std::string subject_;
    std::mutex mutex_;  // held_, progress and standard output, between the operation and the timer
    std::condition_variable wake_;
    // The entries not printed yet, each with its number in the order they came (the first 1).
    std::vector<std::pair<std::size_t, rkoss::rk_log_entry>> held_;
    std::size_t arrived_ = 0;
    std::chrono::steady_clock::time_point held_since_;
    bool stopping_ = false;
    std::thread timer_;
    // Progress: whether standard error is a terminal, the phase shown and since when, the last
    // line shown and when.
    bool terminal_ = false;
    bool line_shown_ = false;
    std::string phase_;
    std::chrono::steady_clock::time_point phase_since_, last_shown_, started_;
};

}  // namespace rkosscmd
