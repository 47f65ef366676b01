// Connection settings: the ICE override.
#include "ploxa/core_types/room_json.h"
#include "ploxa/wire_json/wire_json.h"
#include "request.h"

namespace ploxa::native::ffi {
namespace {

// The override with its TURN credentials hidden: the API-call record is uploaded.
std::string redacted_ice_text(const std::optional<std::string>& text) {
  if (!text) return "<None>";
  auto value = wire_json::parse_json(*text);
  if (!value) return "<unreadable>";
  auto redact = [](auto& self, nlohmann::json& node) -> void {
    if (node.is_object()) {
      for (auto& [key, member] : node.items()) {
        if (key == "credential" || key == "username" || key == "password") {
          member = "<redacted>";
        } else {
          self(self, member);
        }
      }
    } else if (node.is_array()) {
      for (auto& element : node) self(self, element);
    }
  };
  redact(redact, *value);
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void set_ice_config(PloxaCallClient* client, std::uint64_t request_id, const char* text_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto text = read_text(text_arg);
  CallClientRequestResponder responder("setIceConfig", request_id, client->emitter);
  log_api_call(false, "set_ice_config", {ApiArg::of(redacted_ice_text(text))});
  std::optional<core_types::room::IceConfig> config;
  if (text) {
    auto value = wire_json::parse_json(*text);
    if (!value) {
      std::move(responder).respond_with_error_msg(
          fmt::format("Ice config settings were not valid JSON: {}", value.error().debug_string()));
      return;
    }
    auto read = wire_json::from_value<core_types::room::IceConfig>(*value);
    if (!read) {
      std::move(responder).respond_with_error_msg(
          fmt::format("Invalid ice config settings: {}", read.error().debug_string()));
      return;
    }
    config = std::move(read).value();
  }
  send_loop_command(
      *client, std::move(responder),
      [config = std::move(config)](CallClient& c) mutable -> boost::asio::awaitable<CommandAnswer> {
        c.set_ice_config(std::move(config));
        co_return CommandAnswer::success();
      });
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

void ploxa_core_call_client_set_ice_config(PloxaCallClient* client, PloxaRequestId request_id,
                                           const char* ice_config) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_set_ice_config",
               [&] { set_ice_config(client, request_id, ice_config); });
}

}  // extern "C"
