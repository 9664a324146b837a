#include "output.h"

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

operation_output::operation_output(const invocation& call, rkoss::rk_mgmt_context* context)
    : command_(command_name(*call.command)), json_(call.json()), context_(context) {
    if (!json_) rkoss::rk_log_setlistener(rkoss::rk_mgmt_context_getlog(context), on_entry, this);
}

operation_output::~operation_output() {
    rkoss::rk_log_setlistener(rkoss::rk_mgmt_context_getlog(context_), nullptr, nullptr);
}

void operation_output::on_entry(const rkoss::rk_log_entry& entry, void* self) {
    auto* out = static_cast<operation_output*>(self);
    if (out->held_) out->print(*out->held_, out->held_->severity);
    out->held_ = entry;
}

void operation_output::print(const rkoss::rk_log_entry& entry, int severity) {
    std::printf("%s\n", message_line(entry, severity).c_str());
    std::fflush(stdout);
}

int operation_output::finish(int result, const std::function<void(nlohmann::json&)>& json_body,
                             const std::function<void()>& text_body) {
    rkoss::rk_log* log = rkoss::rk_mgmt_context_getlog(context_);
    rkoss::rk_log_setlistener(log, nullptr, nullptr);
    const int status = result == 0 ? kExitOk : kExitFailed;
    const int overall = log->severity > 0 ? log->severity : -1;
    if (!json_) {
        if (held_) print(*held_, overall > 0 ? overall : held_->severity);
        held_.reset();
        if (text_body) text_body();
        std::fflush(stdout);
        if (result != 0) std::fprintf(stderr, "rkosscmd: %s failed\n", command_.c_str());
        return status;
    }
    nlohmann::json messages = nlohmann::json::array();
    // Oldest first; the newest carries the overall severity.
    for (auto it = log->entries.rbegin(); it != log->entries.rend(); ++it) {
        const bool newest = std::next(it) == log->entries.rend();
        messages.push_back(message_json(*it, newest && overall > 0 ? overall : it->severity));
    }
    nlohmann::json document = {{"command", command_},
                               {"result", result == 0 ? "success" : "failure"},
                               {"status", status},
                               {"messages", messages}};
    if (json_body) json_body(document);
    std::printf("%s\n",
                document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return status;
}

}  // namespace rkosscmd
