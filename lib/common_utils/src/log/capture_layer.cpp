#include "ploxa/common_utils/log/capture_layer.h"

#include <mutex>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace ploxa::common_utils::log {
namespace {

// Set while this thread logs one of the layer's own diagnostics.
thread_local bool t_in_layer_diagnostic = false;

struct LayerDiagnosticScope {
  LayerDiagnosticScope() { t_in_layer_diagnostic = true; }
  ~LayerDiagnosticScope() { t_in_layer_diagnostic = false; }
  LayerDiagnosticScope(const LayerDiagnosticScope&) = delete;
  LayerDiagnosticScope& operator=(const LayerDiagnosticScope&) = delete;
};

// The per-event scratch record: what the message and fields give the line.
struct LogLineVisitor {
  std::optional<std::uint64_t> code;
  std::optional<std::string> message;
  std::optional<std::string> peer_id;
  bool terse = false;

  void set_message(std::string text) {
    if (auto found = terse_code_for(text)) {
      code = found;
      message.reset();
    } else {
      code.reset();
      message = std::move(text);
    }
  }

  void visit(const Field& field) {
    if (field.name == "message") {
      set_message(as_text(field.value));
    } else if (field.name == "PeerId") {
      if (const auto* text = std::get_if<std::string>(&field.value)) peer_id = *text;
    } else if (field.name == "Terse") {
      if (const auto* flag = std::get_if<bool>(&field.value)) terse = *flag;
    }
    // "SendLog" is read before the visit; every other field stays off the line.
  }

  static std::string as_text(const FieldValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) {
            return v;
          } else if constexpr (std::is_same_v<V, Formatted>) {
            return v.text;
          } else {
            return fmt::to_string(v);
          }
        },
        value);
  }
};

bool captured_by_default(const Event& event) {
  return event.level >= Level::Info &&
         event.target.find("ploxa_telemetry") == std::string_view::npos;
}

}  // namespace

PloxaLoggingTracingLayer::PloxaLoggingTracingLayer(WallClock clock) : clock_(std::move(clock)) {}

void PloxaLoggingTracingLayer::subscribe_to_channel(std::string call_id, LogLineSender sender) {
  std::optional<LogLineSender> replaced;  // dropped outside the lock
  {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = senders_.try_emplace(std::move(call_id), sender);
    if (!inserted) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(sender);
    }
  }
  has_channels_.store(true, std::memory_order_release);
}

std::optional<std::pair<std::string, LogLine>> PloxaLoggingTracingLayer::capture(
    const Event& event, const SpanPtr& span) const {
  // Cheap tests first: the send flag and the call span, before any text is copied.
  bool send = captured_by_default(event);
  for (const auto& field : event.fields) {
    if (field.name == "SendLog") {
      if (const auto* flag = std::get_if<bool>(&field.value)) send = *flag;
    }
  }
  if (!send) return std::nullopt;

  const SpanPtr call_span = find_call_span(span);
  if (!call_span) return std::nullopt;

  LogLineVisitor visitor;
  if (!event.message.empty()) visitor.set_message(event.message);
  for (const auto& field : event.fields) visitor.visit(field);
  if (!visitor.message && !visitor.code) return std::nullopt;

  LogLine line{clock_(),
               std::move(visitor.message),
               visitor.code,
               std::move(visitor.peer_id),
               to_log_line_level(event.level),
               visitor.terse};
  return std::pair{*call_span->call_id(), std::move(line)};
}

void PloxaLoggingTracingLayer::on_event(const Event& event, const SpanPtr& span) noexcept {
  if (t_in_layer_diagnostic || !has_channels()) return;
  try {
    if (auto captured = capture(event, span)) {
      push_log_line(captured->first, std::move(captured->second));
    }
  } catch (...) {
    // Out of memory while building a line: the line is lost, the program goes on.
  }
}

void PloxaLoggingTracingLayer::push_log_line(const std::string& call_id, LogLine line) {
  std::optional<errors::Result<void, ChannelClosed>> sent;
  {
    std::shared_lock lock(mutex_);
    if (auto it = senders_.find(call_id); it != senders_.end()) {
      sent.emplace(it->second.send(std::move(line)));
    }
  }
  // Diagnostics are logged after the lock is released: they pass through this layer again.
  LayerDiagnosticScope scope;
  if (!sent) {
    PLOXA_WARN(kLoggingTarget, "No sender for the call ID {}", call_id);
  } else if (!sent->ok()) {
    PLOXA_ERROR(kLoggingTarget, "Failed to buffer log: {}", sent->error().text());
  }
}

}  // namespace ploxa::common_utils::log
