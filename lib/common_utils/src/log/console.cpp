#include "ploxa/common_utils/log/console.h"

#include <fmt/format.h>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "time_format.h"

namespace ploxa::common_utils::log {
namespace {

struct LevelStyle {
  std::string_view name;
  std::string_view color;
};

LevelStyle style_of(Level level) {
  switch (level) {
    case Level::Trace:
      return {"TRACE", "\x1b[35m"};
    case Level::Debug:
      return {"DEBUG", "\x1b[34m"};
    case Level::Info:
      return {" INFO", "\x1b[32m"};
    case Level::Warn:
      return {" WARN", "\x1b[33m"};
    case Level::Error:
      return {"ERROR", "\x1b[31m"};
  }
  return {"?????", ""};
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";

std::string field_value(const FieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return errors::debug_quote(v);
        } else if constexpr (std::is_same_v<V, Formatted>) {
          return escape_controls(v.text);
        } else {
          return fmt::to_string(v);
        }
      },
      value);
}

}  // namespace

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
  const auto style = style_of(event.level);
  std::string line = detail::format_utc(options.clock());
  line += ' ';
  if (options.color) {
    fmt::format_to(std::back_inserter(line), "{}{}{}", style.color, style.name, kReset);
  } else {
    line += style.name;
  }
  line += ' ';
  if (const auto call_span = find_call_span(span)) {
    fmt::format_to(std::back_inserter(line),
                   "{}{{call_id={}}}: ", escape_controls(call_span->name()),
                   escape_controls(*call_span->call_id()));
  }
  if (options.color) {
    fmt::format_to(std::back_inserter(line), "{}{}:{} ", kDim, escape_controls(event.target),
                   kReset);
  } else {
    fmt::format_to(std::back_inserter(line), "{}: ", escape_controls(event.target));
  }
  line += escape_controls(event.message);
  for (const auto& field : event.fields) {
    fmt::format_to(std::back_inserter(line), " {}={}", escape_controls(field.name),
                   field_value(field.value));
  }
  return line;
}

ConsoleWriter::ConsoleWriter(Sink sink) : sink_(std::move(sink)) {
  if (!sink_) {
    sink_ = [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fputc('\n', stderr);
    };
  }
}

void ConsoleWriter::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  sink_(line);
}

}  // namespace ploxa::common_utils::log
