// One input through every reader of SFU messages, as the signalling client and the handlers
// meet it: parsed once, then read as each record from the value (and the room-state update
// also as buffered content); each record that reads is rendered in its diagnostic form. The
// body of the seed-corpus replay and of the fuzz target. Returns how many readers accepted it.
#pragma once

#include <string_view>

#include "ploxa/soup/messages/messages.h"

namespace ploxa::soup::messages::testing {

namespace detail {
template <class T>
int read_one(const nlohmann::json& value, wire_json::ReadMode mode = wire_json::ReadMode::Value) {
  wire_json::Result<T> r = wire_json::from_value<T>(value, mode);
  if (!r) return r.error().message().empty() ? -1000 : 0;  // every failure carries a text
  return debug_string(*r).empty() ? -1000 : 1;
}
}  // namespace detail

inline int read_every_record(std::string_view text) {
  wire_json::Result<nlohmann::json> value = wire_json::parse_json(text);
  if (!value) return 0;
  const nlohmann::json& v = *value;
  using detail::read_one;
  int n = read_one<SoupResponse>(v) + read_one<TopLevelSoupMessage>(v) +
          read_one<RoomStateUpdateMsg>(v) +
          read_one<RoomStateUpdateMsg>(v, wire_json::ReadMode::Buffered) + read_one<SigMessage>(v) +
          read_one<IncomingAppMessageTranscription>(v) + read_one<PartialTracks>(v) +
          read_one<JoinAsNewPeerResponse>(v) + read_one<CreateTransportResponse>(v) +
          read_one<SendTrackResponse>(v) + read_one<RecvTrackResponse>(v) +
          read_one<RestartIceResponse>(v) + read_one<SetConsumerLayersResponse>(v) +
          read_one<PauseConsumerResponse>(v) + read_one<StartCloudRecordingResponse>(v) +
          read_one<StartRecordingRawTracksResponse>(v) + read_one<StopCloudRecordingResponse>(v) +
          read_one<StartLiveStreamResponse>(v) + read_one<StartTranscriptionResponse>(v) +
          read_one<StartDialoutResponse>(v) + read_one<SipCallTransferResponse>(v) +
          read_one<permissions::PloxaDevicePermissions>(v);
  // Room-state updates read as text keep their positions; the outcome is the same.
  wire_json::Result<RoomStateUpdateMsg> from_text = wire_json::from_text<RoomStateUpdateMsg>(text);
  wire_json::Result<RoomStateUpdateMsg> from_value = wire_json::from_value<RoomStateUpdateMsg>(v);
  if (from_text && (!from_value || debug_string(*from_text) != debug_string(*from_value))) {
    return -1000;
  }
  return n;
}

}  // namespace ploxa::soup::messages::testing
