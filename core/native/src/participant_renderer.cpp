/*
 * Wraps a delegate of plain function pointers in two callbacks, one for video frames and one for
 * audio chunks, each bound to one participant. A callback drops input it cannot deliver, describes
 * the rest in a small struct of pointers and numbers, and calls the delegate synchronously with
 * its user data, the renderer id and the participant id. The struct and the id string belong to
 * the callback, so a delegate must copy whatever it wants to keep after it returns.
 */
#include "ploxa/native/participant_renderer.h"

#include "ploxa/common_utils/log/log.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native {

VideoFrameCallback make_video_frame_callback(PloxaCallClientDelegate delegate,
                                             const core_types::PeerId& participant,
                                             devices::ColorFormat format) {
  // The id is captured as an owned string because the delegate receives it through c_str(), which
  // needs storage that outlives this function's arguments. The delegate is copied too, but its
  // user_data remains the host's pointer.
  return [delegate, participant_id = participant.to_string(), format](
             RendererId renderer_id, devices::WebRtcVideoFrame frame) {
    // Checked before the conversion, so no pixels are converted when nobody listens.
    if (delegate.on_video_frame == nullptr || frame.get() == nullptr) return;
    auto raw = devices::RawVideoFrame::from_frame(*frame, format);
    if (!raw.ok()) {
      PLOXA_WARN(kLogTarget, "Dropping a video frame that cannot be converted: {}",
                 raw.error().message);
      return;
    }
    const NativeVideoFrame native{raw.value().data(),         raw.value().size(),
                                  raw.value().width(),        raw.value().height(),
                                  raw.value().timestamp_us(), devices::to_string(format)};
    delegate.on_video_frame(delegate.user_data, renderer_id.id, participant_id.c_str(), &native);
  };
}

AudioFrameCallback make_audio_frame_callback(PloxaCallClientDelegate delegate,
                                             const core_types::PeerId& participant) {
  return [delegate, participant_id = participant.to_string()](
             RendererId renderer_id, webrtc::ScopedRefPtr<devices::PloxaAudioData> chunk) {
    if (delegate.on_audio_data == nullptr || chunk.get() == nullptr) return;
    const NativeAudioData native{static_cast<std::int32_t>(chunk->bits_per_sample()),
                                 static_cast<std::int32_t>(chunk->sample_rate()),
                                 chunk->num_channels(), chunk->num_audio_frames(),
                                 reinterpret_cast<const std::int16_t*>(chunk->audio_frames())};
    delegate.on_audio_data(delegate.user_data, renderer_id.id, participant_id.c_str(), &native);
  };
}

}  // namespace ploxa::native
