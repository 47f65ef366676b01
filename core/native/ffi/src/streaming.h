// The recording, live streaming and transcription commands' arguments: settings read from
// the host's JSON text and optional stream ids, checked in each export's order.
#pragma once

#include <optional>
#include <string>

#include "args.h"
#include "ploxa/call_manager/livestream/start_livestream.h"
#include "ploxa/call_manager/livestream/stop_livestream.h"
#include "ploxa/call_manager/livestream/update_livestream.h"
#include "ploxa/call_manager/livestream/update_livestream_endpoints.h"
#include "ploxa/call_manager/recording/start_recording.h"
#include "ploxa/call_manager/recording/stop_recording.h"
#include "ploxa/call_manager/recording/update_recording.h"
#include "ploxa/call_manager/transcription/start_transcription.h"
#include "ploxa/call_manager/transcription/stop_transcription.h"
#include "ploxa/call_manager/transcription/update_transcription.h"
#include "request.h"

namespace ploxa::native::ffi {

namespace cm_events = call_manager::events;
using Opt = std::optional<std::string>;

// Each reader in this header returns either a complete call-manager event or a failure text. It
// receives neither client nor responder, so queueing the event or answering the failure is left to
// the caller.
ArgResult<cm_events::CallManagerEventStartRecording> read_start_recording_args(const Opt& props);
// The optional keeps a NULL from the host, which read_text turns into nullopt, apart from an empty
// text.
ArgResult<cm_events::CallManagerEventStopRecording> read_stop_recording_args(const Opt& stream_id);
// Settings come first and the stream id second. Both have the same type, so swapped arguments
// still compile.
ArgResult<cm_events::CallManagerEventUpdateRecording> read_update_recording_args(
    const Opt& settings, const Opt& stream_id);

ArgResult<cm_events::CallManagerEventStartLivestream> read_start_live_stream_args(
    const Opt& properties);
ArgResult<cm_events::CallManagerEventStopLivestream> read_stop_live_stream_args(
    const Opt& stream_id);
// Same argument order as the recording update: settings, then stream id.
ArgResult<cm_events::CallManagerEventUpdateLivestream> read_update_live_stream_args(
    const Opt& settings, const Opt& stream_id);
// The null text names the export ("endpoints argument was null in {api_name}").
ArgResult<cm_events::CallManagerEventUpdateLivestreamEndpoints> read_live_stream_endpoints_args(
    const Opt& endpoints, const Opt& stream_id,
    api_settings::UpdateLiveStreamingEndpointsOperation operation);

ArgResult<cm_events::CallManagerEventStartTranscription> read_start_transcription_args(
    const Opt& settings);
// The participants text precedes the instance id, and again the compiler can't tell the two apart.
ArgResult<cm_events::CallManagerEventUpdateTranscription> read_update_transcription_args(
    const Opt& participants, const Opt& instance_id);

}  // namespace ploxa::native::ffi
