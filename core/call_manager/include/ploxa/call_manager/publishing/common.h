// Sending local tracks: the call state's camera and screen streams, registered custom tracks,
// effective publishing settings, resolved inputs and local permissions turned into media
// session manager actions that produce, update or pause one producer per media tag; and the
// local presence's stream descriptions kept in step with the local streams.
//
// Loop thread only; every action is posted without waiting and its failure is logged by the
// media session manager; a video producer that refuses its settings also fails the publishing
// update that carried them, if one is pending. `recreate_send_transport` is declared with the
// shared routines (handler_routines.h).
#pragma once

#include <string_view>
#include <utility>

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events::publishing::common {

// The only failure: a camera stream with an ended track ("Not all tracks were ready").
struct NotAllTracksReady {
  std::string text() const { return "Not all tracks were ready"; }
  std::string diagnostic() const { return "NotAllTracksReady"; }
};

[[nodiscard]] common_utils::errors::Result<void, NotAllTracksReady> send_cam_tracks(
    CallManagerState& state);
void send_screen_tracks(CallManagerState& state);
void send_custom_tracks(CallManagerState& state);
// Audio muted, video muted.
std::pair<bool, bool> get_explicit_mutes(const CallManagerState& state);
void set_local_cam_and_stream_public(CallManagerState& state);
void set_screen_stream_public(CallManagerState& state, core_types::presence::MuteReason reason);

}  // namespace ploxa::call_manager::events::publishing::common
