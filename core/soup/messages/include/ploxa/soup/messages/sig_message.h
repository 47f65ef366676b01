// App messages and remote requests relayed by the server, and the chat message the library
// sends for the hosted call interface.
//
// `SigMessage` is the "msgData" of a "sig-msg" server message, tagged by its member "tag":
// "x-egassem" is an app message (`IncomingAppMessage`: "msgData" and "from", both required),
// and five tags are another participant's request to mute, unmute or stop sharing (no data;
// other members ignored). Another tag fails with "unknown variant"; no "tag" fails with
// "missing field `tag`". `IncomingAppMessageTranscription` is the "msgData" of an app message
// from "transcription". `VeltranoChatMessage` is only written.
//
// Read by the signalling client and the call client's message handler. Plain values, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ploxa/soup/messages/debug.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::messages {

// The tag of an app message, on the wire both ways.
inline constexpr std::string_view kAppMessageTag = "x-egassem";

struct IncomingAppMessage {
  nlohmann::json msg_data;
  std::string from;
};
constexpr auto wire_record(wire_json::Tag<IncomingAppMessage>) {
  using namespace wire_json;
  return record<IncomingAppMessage>("IncomingAppMessage",
                                    field<&IncomingAppMessage::msg_data>("msgData"),
                                    field<&IncomingAppMessage::from>("from"));
}

struct SigMessage {
  struct MuteAudio {};
  struct UnmuteAudio {};
  struct MuteVideo {};
  struct UnmuteVideo {};
  struct StopScreenShare {};
  using Variant = std::variant<IncomingAppMessage, MuteAudio, UnmuteAudio, MuteVideo, UnmuteVideo,
                               StopScreenShare>;
  Variant value;

  // The "tag" text of the variant.
  std::string_view tag() const;
};

wire_json::Status wire_read(wire_json::Tag<SigMessage>, wire_json::Cursor c, SigMessage& out);
std::string debug_string(const SigMessage& message);

struct IncomingAppMessageTranscription {
  std::string session_id;
  std::string text;
  std::string timestamp;
  std::optional<std::string> track_type;
  std::optional<nlohmann::json> raw_response;
};
constexpr auto wire_record(wire_json::Tag<IncomingAppMessageTranscription>) {
  using namespace wire_json;
  using T = IncomingAppMessageTranscription;
  return record<T>("IncomingAppMessageTranscription", field<&T::session_id>("session_id"),
                   field<&T::text>("text"), field<&T::timestamp>("timestamp"),
                   field<&T::track_type>("trackType"), field<&T::raw_response>("rawResponse"));
}

// Written as the data of an app message: "event" "chat-msg", "room" "main-room".
struct VeltranoChatMessage {
  std::string event;
  std::string message;
  std::string room;
  std::optional<std::string> name;  // written only when present
};
constexpr auto wire_record(wire_json::Tag<VeltranoChatMessage>) {
  using namespace wire_json;
  using T = VeltranoChatMessage;
  return record<T>("VeltranoChatMessage", field<&T::event>("event"), field<&T::message>("message"),
                   field<&T::room>("room"), field<&T::name>("name", kSkipIfNone));
}

}  // namespace ploxa::soup::messages
