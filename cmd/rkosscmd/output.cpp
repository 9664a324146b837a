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

// The severity is passed apart from the entry because finish replaces the newest entry's own
// severity with the overall one.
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

int shown_severity(const rkoss::rk_log& log, const rkoss::rk_log_entry& entry) {
    return &entry == rkoss::rk_log_cause(&log) && log.severity > 0 ? log.severity : entry.severity;
}

nlohmann::json messages_json(const rkoss::rk_log& log) {
    nlohmann::json messages = nlohmann::json::array();
    for (auto it = log.entries.rbegin(); it != log.entries.rend(); ++it)
        messages.push_back(message_json(*it, shown_severity(log, *it)));
    return messages;
}

// Writes the value as an indented JSON text whose first line continues the current one and
// whose further lines are indented by the given depth.
static void write_indented(const nlohmann::json& value, int depth) {
    const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string pad(static_cast<std::size_t>(depth), ' ');
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::fwrite(text.data() + start, 1, nl + 1 - start, stdout);
        std::fputs(pad.c_str(), stdout);
    }
    std::fputs(text.c_str() + start, stdout);
}

static void write_member(const std::string& key, const nlohmann::json& value) {
    std::fputs("  ", stdout);
    std::fputs(nlohmann::json(key).dump().c_str(), stdout);
    std::fputs(": ", stdout);
    write_indented(value, 2);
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

// Covers paths that never reach finish: a joinable std::thread must not be destroyed. After finish
// both steps change nothing.
operation_output::~operation_output() {
    rkoss::rk_log_setlistener(rkoss::rk_mgmt_context_getlog(context_), nullptr, nullptr);
    stop_timer();
}

void operation_output::stop_timer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting the flag under the mutex keeps the timer from missing the wake-up between
        // testing the flag and starting to wait.
        stopping_ = true;
    }
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
}

void operation_output::print_held_when_quiet() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (held_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto deadline = held_since_ + kQuiet;
        if (std::chrono::steady_clock::now() < deadline) {
            wake_.wait_until(lock, deadline);
            continue;
        }
        print_held(0, 0);
    }
}

void operation_output::print_held(std::size_t cause, int overall) {
    for (const auto& [number, entry] : held_)
        print(entry, number == cause && overall > 0 ? overall : entry.severity);
    held_.clear();
}

void operation_output::on_entry(const rkoss::rk_log_entry& entry, void* self) {
    auto* out = static_cast<operation_output*>(self);
    out->newest_code_ = entry.msgcode;
    {
        std::lock_guard<std::mutex> lock(out->mutex_);
        // The entry that may yet be the operation's cause is held with the warnings after it
        // until an entry that is no warning comes and takes its place; a warning after
        // warnings alone takes the place of the one before (the newest stands for a log of
        // warnings).
        const bool warning = entry.severity == rkoss::RK_SEVERITY_WARNING;
        if (!warning || (!out->held_.empty() &&
                         out->held_.front().second.severity == rkoss::RK_SEVERITY_WARNING))
            out->print_held(0, 0);
        out->held_.emplace_back(++out->arrived_, entry);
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
    if (!json_) {
        clear_progress_line();
        // The cause's number among the entries as they came (the first is 1; 0: none), the
        // entries being newest first.
        const rkoss::rk_log_entry* cause = rkoss::rk_log_cause(log);
        std::size_t cause_number = 0;
        if (cause) {
            std::size_t newer = 0;
            while (&log->entries[newer] != cause) ++newer;
            // Entries logged before the listener was set were never held.
            const std::size_t from_oldest = log->entries.size() - newer;
            if (log->entries.size() >= arrived_) {
                const std::size_t before_listening = log->entries.size() - arrived_;
                if (from_oldest > before_listening) cause_number = from_oldest - before_listening;
            }
        }
        const int overall = log->severity;
        bool cause_held = false;
        for (const auto& held : held_) cause_held = cause_held || held.first == cause_number;
        print_held(cause_number, overall);
        // A cause printed while the operation went on (after a quiet second) showed its own
        // severity: the operation's comes after the rest, so the last word is the outcome.
        if (cause && !cause_held && overall > 0 && overall != cause->severity)
            print(*cause, overall);
        if (text_body) text_body();
        std::fflush(stdout);
        if (error_) std::fprintf(stderr, "rkosscmd: %s\n", error_->c_str());
        if (result != 0)
            std::fprintf(stderr, "rkosscmd: %s%s failed\n", command_.c_str(),
                         subject_.empty() ? "" : (" " + subject_).c_str());
        return status;
    }
    if (into) {
        nlohmann::json document = {{"command", command_},
                                   {"result", result == 0 ? "success" : "failure"},
                                   {"status", status},
                                   {"error", text_json(error_)},
                                   {"messages", messages_json(*log)}};
        if (json_body) json_body(document);
        *into = std::move(document);
        return status;
    }
    // The document is written as it is made, one message at a time: a log may hold a great
    // many records from a child, and the whole document is never built in memory.
    nlohmann::json head = {{"command", command_},
                           {"result", result == 0 ? "success" : "failure"},
                           {"status", status},
                           {"error", text_json(error_)}};
    if (json_body) json_body(head);
    head.erase("messages");
    std::fputs("{\n", stdout);
    for (auto item = head.begin(); item != head.end(); ++item) {
        write_member(item.key(), *item);
        std::fputs(",\n", stdout);
    }
    std::fputs("  \"messages\": [", stdout);
    // Oldest first; the cause carries the overall severity.
    for (auto it = log->entries.rbegin(); it != log->entries.rend(); ++it) {
        std::fputs(it == log->entries.rbegin() ? "\n    " : ",\n    ", stdout);
        write_indented(message_json(*it, shown_severity(*log, *it)), 4);
    }
    std::fputs(log->entries.empty() ? "]\n}\n" : "\n  ]\n}\n", stdout);
    std::fflush(stdout);
    return status;
}

int finish_many(const invocation& call, std::vector<nlohmann::json> parts, int worst,
                const std::optional<std::string>& error) {
    if (!call.json()) return worst;
    nlohmann::json messages = nlohmann::json::array();
    nlohmann::json clients = nlohmann::json::array();
    for (nlohmann::json& p : parts) {
        for (const auto& m : p.at("messages")) messages.push_back(m);
        p.erase("command");
        clients.push_back(std::move(p));
    }
    const nlohmann::json doc = {{"command", command_name(*call.command)},
                                {"result", worst == kExitOk ? "success" : "failure"},
                                {"status", worst},
                                {"error", text_json(error)},
                                {"messages", messages},
                                {"clients", clients}};
    std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return worst;
}

}  // namespace rkosscmd
