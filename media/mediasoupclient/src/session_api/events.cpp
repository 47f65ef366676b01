/*
 * Converts between JSON text and transport events, and renders events for debugging. `read_event`
 * has no tag to go by and tells the events apart by shape: an object with DTLS parameters, an
 * object with the produce members, or a bare string. `produce_event_text` builds the produce
 * shape, so its keys must stay equal to those `read_produce` looks up.
 */
#include "ploxa/mediasoupclient/session_api/events.h"

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/fatal.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::mediasoupclient::api {
namespace {

// Text that does not parse is treated as a broken invariant and goes to `fatal`; the caller gets
// no error to handle.
nlohmann::json library_json(std::string_view text) {
  auto value = wire_json::parse_json(text);
  if (!value) common_utils::fatal("called `Result::unwrap()` on an `Err` value");
  return std::move(value).value();
}

// Needs all three members, though `appData` may hold any JSON value, even null. `out` is assigned
// only after every check has passed.
bool read_produce(const nlohmann::json& value, ProduceEvent& out) {
  if (!value.is_object()) return false;
  auto kind = value.find("kind");
  auto rtp = value.find("rtpParameters");
  auto app = value.find("appData");
  if (kind == value.end() || rtp == value.end() || app == value.end()) return false;
  auto read_kind = wire_json::from_value<MediaKind>(*kind);
  auto read_rtp = wire_json::from_value<RtpParameters>(*rtp);
  if (!read_kind || !read_rtp) return false;
  out = {*read_kind, std::move(read_rtp).value(), *app};
  return true;
}

}  // namespace

wire_json::Result<MediaSoupEvent> read_event(std::string_view text) {
  auto parsed = wire_json::parse_json(text);
  if (!parsed) return std::move(parsed).error();
  const nlohmann::json& value = *parsed;
  if (value.is_object()) {
    // Tested first, so an object that also has the produce members still reads as a connect event.
    if (auto dtls = value.find("dtlsParameters"); dtls != value.end()) {
      return MediaSoupEvent(ConnectEvent{*dtls});
    }
    ProduceEvent produce;
    if (read_produce(value, produce)) return MediaSoupEvent(std::move(produce));
  }
  if (value.is_string()) {
    return MediaSoupEvent(ConnectionStateChangeEvent{value.get<std::string>()});
  }
  return wire_json::Error::data("data did not match any variant of untagged enum MediaSoupEvent");
}

std::string produce_event_text(std::string_view kind, std::string_view rtp_parameters,
                               std::string_view app_data) {
  nlohmann::json event = nlohmann::json::object();
  event["kind"] = std::string(kind);
  event["rtpParameters"] = library_json(rtp_parameters);
  event["appData"] = library_json(app_data);
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default strict one would throw.
  return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string debug_string(const MediaSoupEvent& event) {
  using common_utils::errors::DebugStruct;
  if (const auto* connect = std::get_if<ConnectEvent>(&event)) {
    return DebugStruct("Connect")
        .field("dtls_parameters", debug_json(connect->dtls_parameters))
        .finish();
  }
  if (const auto* produce = std::get_if<ProduceEvent>(&event)) {
    return DebugStruct("Produce")
        .field("kind", std::string(mediasoupclient::debug_string(produce->kind)))
        .field("rtp_parameters", mediasoupclient::debug_string(produce->rtp_parameters))
        .field("app_data", debug_json(produce->app_data))
        .finish();
  }
  return "ConnectionStateChange(" +
         wire_json::debug_quote(std::get<ConnectionStateChangeEvent>(event).state) + ")";
}

}  // namespace ploxa::mediasoupclient::api
