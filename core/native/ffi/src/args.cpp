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

std::optional<std::string> redacted_streaming_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = wire_json::parse_json(*text);
  if (!value) return std::string("<unreadable>");
  redact_stream_urls(*value);
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ploxa::native::ffi
