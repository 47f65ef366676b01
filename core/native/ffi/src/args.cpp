/*
 * Converts the text arguments of host commands into JSON values and ids, and prepares streaming
 * text for logs and error messages. The id readers return either the value or a finished error
 * sentence that a command can answer with. Stream URLs are hidden in two ways: parsed JSON is
 * walked value by value, while free text is scanned for URLs. Both rest on the same test for what
 * counts as a stream URL.
 */
#include "args.h"

#include <fmt/format.h>

#include "ploxa/common_utils/log/redact.h"
#include "ploxa/wire_json/node.h"

namespace ploxa::native::ffi {

wire_json::Result<nlohmann::json> parse_json_arg(std::string_view text) {
  return wire_json::parse_json(text);
}

std::string json_api_error_debug(std::string message) {
  return api_settings::helpers::JsonApiError{std::move(message)}.debug_string();
}

std::string uuid_error_debug(const core_types::UuidParseError& error) {
  return "Error(" + wire_json::debug_quote(error.message) + ")";
}

ArgResult<core_types::PeerId> read_participant_id(std::string_view text) {
  auto id = core_types::PeerId::from_str(text);
  if (!id) {
    return arg_error(
        fmt::format("Failed to parse participant ID: {}", uuid_error_debug(id.error())));
  }
  return std::move(id).value();
}

ArgResult<std::optional<api_settings::StreamId>> read_stream_id(
    const std::optional<std::string>& text) {
  // Absent text is a success holding an empty optional, so callers can tell "no id given" from
  // "bad id".
  if (!text) return std::optional<api_settings::StreamId>();
  auto id = api_settings::StreamId::from_str(*text);
  if (!id) return arg_error(fmt::format("Invalid stream ID: {}", id.error().message));
  return std::optional(std::move(id).value());
}

namespace {
bool is_stream_url(const std::string& text) {
  std::string scheme = text.substr(0, text.find("://"));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("://") != std::string::npos && scheme.starts_with("rtmp");
}

void redact_stream_urls(nlohmann::json& node) {
  if (node.is_string()) {
    const auto& text = node.get_ref<const std::string&>();
    if (is_stream_url(text)) node = common_utils::log::redact_stream_url(text);
  } else if (node.is_structured()) {
    for (auto& member : node) redact_stream_urls(member);
  }
}
}  // namespace

std::string redact_stream_urls_in_text(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t scheme = std::string_view::npos;
    // Adding 4 to i, rather than subtracting it from the size, keeps texts shorter than four
    // characters from wrapping the unsigned bound.
    for (std::size_t i = at; i + 4 <= text.size(); ++i) {
      std::string head(text.substr(i, 4));
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (head == "rtmp") {
        scheme = i;
        break;
      }
    }
    if (scheme == std::string_view::npos) break;
    std::size_t end = scheme;
    while (end < text.size() &&
           std::string_view("\"'`,[]{}<> \t\r\n").find(text[end]) == std::string_view::npos) {
      ++end;
    }
    out.append(text.substr(at, scheme - at));
    const std::string url(text.substr(scheme, end - scheme));
    out += is_stream_url(url) ? common_utils::log::redact_stream_url(url) : url;
    at = end;
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

std::optional<std::string> redacted_streaming_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = wire_json::parse_json(*text);
  if (!value) return std::string("<unreadable>");
  redact_stream_urls(*value);
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ploxa::native::ffi
