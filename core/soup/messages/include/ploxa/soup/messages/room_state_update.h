// `RoomStateUpdateMsg`: a room-state update the SFU pushes (a recording, live stream or
// transcription started, changed, stopped or failed; a dial-out or dial-in leg changed state;
// a SIP DTMF tone arrived), read from one JSON object whose member "action" names it.
//
// 26 variants, selected by 31 "action" texts (five variants also accept an older text); the
// variants' members are in recording.h, live_streaming.h, transcription.h and dial.h. Besides
// the object form, an array whose first element is the tag and whose other elements are the
// variant's members in declaration order is accepted. A tag outside the table fails with
// "unknown variant `x`, expected one of ..." listing the 31 texts in table order. Read as
// buffered content (`ReadMode::Buffered`, as the top-level message reader does), the tag may
// also be the variant's index, 0 to 25.
//
//   wire_json::Result<RoomStateUpdateMsg> update = wire_json::from_value<RoomStateUpdateMsg>(v);
//
// Read by the signalling client for every pushed object with an "action" member; the call
// client turns each update into a call-manager event. Never written. Plain values, any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "ploxa/soup/messages/dial.h"
#include "ploxa/soup/messages/live_streaming.h"
#include "ploxa/soup/messages/recording.h"
#include "ploxa/soup/messages/transcription.h"

namespace ploxa::soup::messages {

struct RoomStateUpdateMsg {
  using StartCloudRecording = room_state::StartCloudRecording;
  using StopCloudRecording = room_state::StopCloudRecording;
  using CloudRecordingError = room_state::CloudRecordingError;
  using StartRecordingRawTracks = room_state::StartRecordingRawTracks;
  using StopRecordingRawTracks = room_state::StopRecordingRawTracks;
  using RawTracksRecordingError = room_state::RawTracksRecordingError;
  using StartLiveStreaming = room_state::StartLiveStreaming;
  using StopLiveStreaming = room_state::StopLiveStreaming;
  using UpdateLiveStreaming = room_state::UpdateLiveStreaming;
  using LiveStreamingError = room_state::LiveStreamingError;
  using LiveStreamingWarning = room_state::LiveStreamingWarning;
  using StartTranscription = room_state::StartTranscription;
  using StopTranscription = room_state::StopTranscription;
  using UpdateTranscription = room_state::UpdateTranscription;
  using TranscriptionError = room_state::TranscriptionError;
  using DialoutConnected = room_state::DialoutConnected;
  using DialoutAnswered = room_state::DialoutAnswered;
  using DialoutStopped = room_state::DialoutStopped;
  using DialoutError = room_state::DialoutError;
  using DialoutWarning = room_state::DialoutWarning;
  using DialinConnected = room_state::DialinConnected;
  using DialinReady = room_state::DialinReady;
  using DialinStopped = room_state::DialinStopped;
  using DialinError = room_state::DialinError;
  using DialinWarning = room_state::DialinWarning;
  using SipDtmfEvent = room_state::SipDtmfEvent;

  // Declaration order is part of the record: the index is the numeric tag.
  using Variant =
      std::variant<StartCloudRecording, StopCloudRecording, CloudRecordingError,
                   StartRecordingRawTracks, StopRecordingRawTracks, RawTracksRecordingError,
                   StartLiveStreaming, StopLiveStreaming, UpdateLiveStreaming, LiveStreamingError,
                   LiveStreamingWarning, StartTranscription, StopTranscription, UpdateTranscription,
                   TranscriptionError, DialoutConnected, DialoutAnswered, DialoutStopped,
                   DialoutError, DialoutWarning, DialinConnected, DialinReady, DialinStopped,
                   DialinError, DialinWarning, SipDtmfEvent>;
  Variant value;

  // The variant's own "action" text (never the older alternative).
  std::string_view action() const;
  // The variant's name ("StopCloudRecording").
  std::string_view variant_name() const;
};
static_assert(std::variant_size_v<RoomStateUpdateMsg::Variant> == 26);

// The 31 accepted "action" texts in table order, and the variant each one selects.
struct RoomStateTag {
  std::string_view text;
  std::size_t variant;
};
extern const std::array<RoomStateTag, 31> kRoomStateTags;

wire_json::Status wire_read(wire_json::Tag<RoomStateUpdateMsg>, wire_json::Cursor c,
                            RoomStateUpdateMsg& out);
std::string debug_string(const RoomStateUpdateMsg& update);

}  // namespace ploxa::soup::messages
