// The frame callbacks of the host's renderers: they turn a remote frame into the host's
// colour format (`make_video_frame_callback`) or hand on a chunk already converted to the
// requested rate, mono (`make_audio_frame_callback`), and call the delegate's on_video_frame
// or on_audio_data on the renderer's own thread; a delegate without that function gets
// nothing. The call's registry that attaches them to received tracks is the call manager's
// `ParticipantRenderer`.
#pragma once

#include "ploxa/call_manager/state/participant_renderer.h"
#include "ploxa/core_types/id.h"
#include "ploxa/devices/video_frame.h"
#include "ploxa/ploxa_core.h"

namespace ploxa::native {

using call_manager::AudioFrameCallback;
using call_manager::ParticipantRenderer;
using call_manager::RendererId;
using call_manager::renders_audio;
using call_manager::renders_video;
using call_manager::VideoFrameCallback;

// Hands each chunk to the delegate's on_audio_data as a `NativeAudioData`.
AudioFrameCallback make_audio_frame_callback(PloxaCallClientDelegate delegate,
                                             const core_types::PeerId& participant);

// Converts each frame to `format` ("I420": the three planes packed end to end,
// width x height x 3/2 bytes) and hands it to the delegate's on_video_frame.
VideoFrameCallback make_video_frame_callback(PloxaCallClientDelegate delegate,
                                             const core_types::PeerId& participant,
                                             devices::ColorFormat format);

}  // namespace ploxa::native
