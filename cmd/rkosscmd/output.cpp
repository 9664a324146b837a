#include "output.h"

#include <unistd.h>

#include <cstdio>

#include "messages.h"

namespace rkosscmd {

std::string log_type_name(int type) {
    switch (type) {
        case rkoss::RK_LOG_SYSTEM:
            return "system";
        case rkoss::RK_LOG_SECURITY:
            return "security";
        default:
            return "application";
    }
}

nlohmann::json text_json(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json message_json(const rkoss::rk_log_entry& entry, int severity) {
    nlohmann::json arguments = nlohmann::json::array();
    for (const auto& a : entry.argv) arguments.push_back(text_json(a));
    return {{"code", entry.msgcode},
            {"severity", severity_name(severity)},
            {"type", log_type_name(entry.type)},
            {"caller", entry.caller},
            {"arguments", arguments},
            {"text", render_message(entry)}};
}

nlohmann::json messages_json(const rkoss::rk_log& log) {
    const int overall = log.severity > 0 ? log.severity : -1;
    nlohmann::json messages = nlohmann::json::array();
    for (auto it = log.entries.rbegin(); it != log.entries.rend(); ++it) {
        const bool newest = std::next(it) == log.entries.rend();
        messages.push_back(message_json(*it, newest && overall > 0 ? overall : it->severity));
    }
    return messages;
}

namespace {

// How long a message waits for the next before it is printed as it is.
constexpr std::chrono::seconds kQuiet{1};
// Off a terminal, a progress line at most this often (and not before the work ran this long).
constexpr std::chrono::seconds kProgressEvery{5};
// On a terminal, the line is rewritten at most this often.
constexpr std::chrono::milliseconds kRedrawEvery{100};

}  // namespace

operation_output::operation_output(const invocation& call, rkoss::rk_mgmt_context* context)
    : command_(command_name(*call.command)),
      json_(call.json()),
      quiet_(call.quiet()),
      context_(context),
      terminal_(::isatty(STDERR_FILENO) == 1),
      started_(std::chrono::steady_clock::now()) {
    if (json_) return;
    rkoss::rk_log_setlistener(rkoss::rk_mgmt_context_getlog(context), on_entry, this);
    timer_ = std::thread([this] { print_held_when_quiet(); });
}

operation_output::~operation_output() {
    rkoss::rk_log_setlistener(rkoss::rk_mgmt_context_getlog(context_), nullptr, nullptr);
    stop_timer();
}

void operation_output::stop_timer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
}

void operation_output::print_held_when_quiet() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!held_) {
            wake_.wait(lock);
            continue;
        }
        const auto deadline = held_since_ + kQuiet;
        if (std::chrono::steady_clock::now() < deadline) {
            wake_.wait_until(lock, deadline);
            continue;
        }
        print(*held_, held_->severity);
        held_.reset();
    }
}

void operation_output::on_entry(const rkoss::rk_log_entry& entry, void* self) {
    auto* out = static_cast<operation_output*>(self);
    out->newest_code_ = entry.msgcode;
    {
        std::lock_guard<std::mutex> lock(out->mutex_);
        if (out->held_) out->print(*out->held_, out->held_->severity);
        out->held_ = entry;
        out->held_since_ = std::chrono::steady_clock::now();
    }
    out->wake_.notify_all();
}

void operation_output::clear_progress_line() {
    if (!line_shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    line_shown_ = false;
}

void operation_output::print(const rkoss::rk_log_entry& entry, int severity) {
    if (quiet_ && severity == rkoss::RK_SEVERITY_INFO) return;
    clear_progress_line();
    std::printf("%s\n", message_line(entry, severity).c_str());
    std::fflush(stdout);
}

void operation_output::progress(const progress_report& report) {
    if (json_ || quiet_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    const auto now = std::chrono::steady_clock::now();
    const bool new_phase = report.phase != phase_;
    if (new_phase) {
        phase_ = report.phase;
        phase_since_ = now;
    }
    const double seconds = std::chrono::duration<double>(now - phase_since_).count();
    if (terminal_) {
        if (!new_phase && line_shown_ && now - last_shown_ < kRedrawEvery) return;
        std::fprintf(stderr, "\r%s\033[K", progress_line(report, seconds).c_str());
        std::fflush(stderr);
        line_shown_ = true;
        last_shown_ = now;
        return;
    }
    const auto since = last_shown_ > started_ ? last_shown_ : started_;
    if (now - since < kProgressEvery) return;
    std::fprintf(stderr, "%s\n", progress_line(report, seconds).c_str());
    std::fflush(stderr);
    last_shown_ = now;
}

int operation_output::finish(int result, const std::function<void(nlohmann::json&)>& json_body,
                             const std::function<void()>& text_body, nlohmann::json* into) {
    rkoss::rk_log* log = rkoss::rk_mgmt_context_getlog(context_);
    rkoss::rk_log_setlistener(log, nullptr, nullptr);
    stop_timer();
    const int status = result == 0 ? kExitOk : kExitFailed;
    const int overall = log->severity > 0 ? log->severity : -1;
    if (!json_) {
        clear_progress_line();
        if (held_) print(*held_, overall > 0 ? overall : held_->severity);
        held_.reset();
        if (text_body) text_body();
        std::fflush(stdout);
        if (error_) std::fprintf(stderr, "rkosscmd: %s\n", error_->c_str());
        if (result != 0)
            std::fprintf(stderr, "rkosscmd: %s%s failed\n", command_.c_str(),
                         subject_.empty() ? "" : (" " + subject_).c_str());
        return status;
    }
    nlohmann::json document = {{"command", command_},
                               {"result", result == 0 ? "success" : "failure"},
                               {"status", status},
                               {"error", text_json(error_)},
                               {"messages", messages_json(*log)}};
    if (json_body) json_body(document);
    if (into) {
        *into = std::move(document);
        return status;
    }
    std::printf("%s\n",
                document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return status;
}

}  // namespace rkosscmd
