// `TopLevelSoupMessage`: one SFU push as the signalling client hands it to the call client.
// One type for both sides: the signalling client reads the untagged media pushes with it and
// builds the other kinds itself.
//
// Kinds, in order: `Tracks` (the full track list of a "tracks" member) and `PartialTracks` (a
// "ptracks" member), built by the signalling client; `ConsumerClosed`, `ProducersClosed`,
// `ConsumersClosed`, `SendSettings` and `ActiveSpeakerChanged`, read from JSON; a
// `RoomStateUpdateMsg`, read from JSON as the last resort; a `SigMessage` and a `ServerError`,
// built by the signalling client.
//
// Reading tries the six JSON forms in that order on the whole value; the first that reads
// wins, and when none does the text is "data did not match any variant of untagged enum
// TopLevelSoupMessage". In a media push, members not listed are ignored and an optional member
// that is null is absent. The signalling client only gives objects without "action" to this
// reader (it reads the others as `RoomStateUpdateMsg` directly).
//
//   wire_json::Result<TopLevelSoupMessage> push = wire_json::from_value<TopLevelSoupMessage>(v);
//
// Plain values, any thread. Read and built by the signalling client; dispatched by the call
// client's message handler to the call manager's events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ploxa/core_types/id_json.h"
#include "ploxa/core_types/media_tag_json.h"
#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/core_types/soup_types_json.h"
#include "ploxa/soup/messages/debug.h"
#include "ploxa/soup/messages/partial_tracks.h"
#include "ploxa/soup/messages/room_state_update.h"
#include "ploxa/soup/messages/sig_message.h"

namespace ploxa::soup::messages {

struct AdaptiveLayerSendSettingsTrack {
  bool enable_adaptive_layer = false;
  std::optional<std::uint32_t> max_bitrate;
  std::optional<std::vector<std::uint32_t>> layers;  // camera encodings kept; last is the top
};
constexpr auto wire_record(wire_json::Tag<AdaptiveLayerSendSettingsTrack>) {
  using namespace wire_json;
  using T = AdaptiveLayerSendSettingsTrack;
  return record<T>("AdaptiveLayerSendSettingsTrack",
                   field<&T::enable_adaptive_layer>("enableAdaptiveLayer"),
                   field<&T::max_bitrate>("maxBitrate"), field<&T::layers>("layers"));
}

struct AdaptiveLayerSendSettingsTracks {
  AdaptiveLayerSendSettingsTrack cam_video;
};
constexpr auto wire_record(wire_json::Tag<AdaptiveLayerSendSettingsTracks>) {
  return wire_json::record<AdaptiveLayerSendSettingsTracks>(
      "AdaptiveLayerSendSettingsTracks",
      wire_json::field<&AdaptiveLayerSendSettingsTracks::cam_video>("cam-video"));
}

// The body of a "sendSettings" push: the adaptive-layer processor's switch and targets.
struct AdaptiveLayerSendSettings {
  std::optional<std::uint32_t> bitrate_smoothness_factor;                  // percent
  std::optional<std::int64_t> minimum_interval_before_changing_encodings;  // ms
  std::optional<std::uint32_t> target_bitrate;                             // bits per second
  AdaptiveLayerSendSettingsTracks tracks;
};
constexpr auto wire_record(wire_json::Tag<AdaptiveLayerSendSettings>) {
  using namespace wire_json;
  using T = AdaptiveLayerSendSettings;
  return record<T>("AdaptiveLayerSendSettings",
                   field<&T::bitrate_smoothness_factor>("bitrateSmoothnessFactor"),
                   field<&T::minimum_interval_before_changing_encodings>(
                       "minimumIntervalBeforeChangingEncodings"),
                   field<&T::target_bitrate>("targetBitrate"), field<&T::tracks>("tracks"));
}

namespace top_level {

using messages::debug_string;

struct Tracks {
  std::vector<core_types::TrackTag> tracks;
};

struct ConsumerClosed {
  std::string consumer_closed;
};
constexpr auto wire_record(wire_json::Tag<ConsumerClosed>) {
  return wire_json::record<ConsumerClosed>(
      "variant TopLevelSoupMessage::ConsumerClosed",
      wire_json::field<&ConsumerClosed::consumer_closed>("consumerClosed"));
}

struct ProducersClosed {
  std::vector<std::string> producers_closed;
  std::optional<core_types::participant_permissions::ParticipantPermissions> permissions;
};
constexpr auto wire_record(wire_json::Tag<ProducersClosed>) {
  using namespace wire_json;
  using T = ProducersClosed;
  return record<T>("variant TopLevelSoupMessage::ProducersClosed",
                   field<&T::producers_closed>("producersClosed"),
                   field<&T::permissions>("permissions"));
}

struct ConsumersClosed {
  std::vector<std::string> consumers_closed;
  std::optional<core_types::participant_permissions::ParticipantPermissions> permissions;
};
constexpr auto wire_record(wire_json::Tag<ConsumersClosed>) {
  using namespace wire_json;
  using T = ConsumersClosed;
  return record<T>("variant TopLevelSoupMessage::ConsumersClosed",
                   field<&T::consumers_closed>("consumersClosed"),
                   field<&T::permissions>("permissions"));
}

struct SendSettings {
  AdaptiveLayerSendSettings send_settings;
};
constexpr auto wire_record(wire_json::Tag<SendSettings>) {
  return wire_json::record<SendSettings>(
      "variant TopLevelSoupMessage::SendSettings",
      wire_json::field<&SendSettings::send_settings>("sendSettings"));
}

struct ActiveSpeakerChanged {
  std::optional<core_types::PeerId> active_speaker;  // null: nobody speaks
  double volume = 0.0;
};
constexpr auto wire_record(wire_json::Tag<ActiveSpeakerChanged>) {
  using namespace wire_json;
  using T = ActiveSpeakerChanged;
  return record<T>("variant TopLevelSoupMessage::ActiveSpeakerChanged",
                   field<&T::active_speaker>("activeSpeaker"), field<&T::volume>("volume"));
}

}  // namespace top_level

struct TopLevelSoupMessage {
  using Tracks = top_level::Tracks;
  using ConsumerClosed = top_level::ConsumerClosed;
  using ProducersClosed = top_level::ProducersClosed;
  using ConsumersClosed = top_level::ConsumersClosed;
  using SendSettings = top_level::SendSettings;
  using ActiveSpeakerChanged = top_level::ActiveSpeakerChanged;
  using ServerError = core_types::signalling::ServerError;

  using Variant =
      std::variant<Tracks, PartialTracks, ConsumerClosed, ProducersClosed, ConsumersClosed,
                   SendSettings, ActiveSpeakerChanged, RoomStateUpdateMsg, SigMessage, ServerError>;
  Variant value;
};

wire_json::Status wire_read(wire_json::Tag<TopLevelSoupMessage>, wire_json::Cursor c,
                            TopLevelSoupMessage& out);
std::string debug_string(const TopLevelSoupMessage& message);

}  // namespace ploxa::soup::messages
