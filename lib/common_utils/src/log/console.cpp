/*
 * Turns an event and its chain of spans into one line of JSON, and writes lines to a sink one at a
 * time. The ordered JSON type keeps keys in insertion order, so the assignment order below is the
 * output order. The file also holds the walk that finds the span of a call, which the capture
 * layer uses, and an escaper for control characters.
 */
#include "ploxa/common_utils/log/console.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "time_format.h"

namespace ploxa::common_utils::log {
namespace {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "?";
}

nlohmann::ordered_json field_value(const FieldValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::ordered_json {
        using V = std::decay_t<decltype(v)>;
        // Formatted is a wrapper, so its text is unpacked; the other alternatives convert to JSON
        // directly.
        if constexpr (std::is_same_v<V, Formatted>) {
          return v.text;
        } else {
          return v;
        }
      },
      value);
}

nlohmann::ordered_json span_object(const Span& span) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& field : span.fields()) out[field.name] = field.value;
  // Written after the fields, so a span field called "name" is overwritten by the span's own name.
  out["name"] = span.name();
  return out;
}

}  // namespace

// Keeps overwriting the match while climbing to the root, so the outermost span with a call ID
// wins. Returns null when no span has one, or when the span itself is null.
SpanPtr find_call_span(const SpanPtr& span) {
  SpanPtr found;
  for (SpanPtr s = span; s; s = s->parent()) {
    if (s->call_id()) found = s;
  }
  return found;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string format_console_line(const Event& event, const SpanPtr& span,
                                const ConsoleOptions& options) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  fields["message"] = event.message;
  // An event field called "message" replaces the event's own text set above.
  for (const auto& field : event.fields) fields[field.name] = field_value(field.value);
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["timestamp"] = detail::format_utc(options.clock());
  line["level"] = level_name(event.level);
  line["fields"] = std::move(fields);
  line["target"] = std::string(event.target);
  if (span) {
    line["span"] = span_object(*span);
    nlohmann::ordered_json spans = nlohmann::ordered_json::array();
    // The walk goes from the innermost span to the root, and inserting at the front leaves the
    // root first.
    for (SpanPtr s = span; s; s = s->parent()) spans.insert(spans.begin(), span_object(*s));
    line["spans"] = std::move(spans);
  }
  // Bytes that are not UTF-8 become U+FFFD rather than losing the record.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ConsoleWriter::ConsoleWriter(Sink sink) : sink_(std::move(sink)) {
  // An empty std::function would throw when called, so standard error takes its place.
  if (!sink_) {
    sink_ = [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fputc('\n', stderr);
    };
  }
}

void ConsoleWriter::write_line(std::string_view line) {
  // The sink runs under the lock, which keeps lines whole; a sink that calls write_line on the
  // same writer would deadlock.
  std::lock_guard lock(mutex_);
  sink_(line);
}

}  // namespace ploxa::common_utils::log
