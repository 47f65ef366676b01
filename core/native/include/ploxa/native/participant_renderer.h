// ParticipantRenderer: pairs the host's renderer requests with the remote tracks received.
//
// One per call, used only on the call manager thread. A request names a participant and a
// media tag ("cam-video", "screen-video" or a custom track name) and brings a frame
// callback; a track update names the same key. A sink exists exactly while a key has both a
// renderer and a track: it is a device-layer video renderer with its own thread and bounded
// queue (the oldest frames are dropped when the host falls behind), and it calls the frame
// callback there, one frame at a time, in order. A sink is always released before the
// renderer entry it calls into; releasing one delivers the frames it still holds first.
//
// The frame callbacks turn a frame into the host's colour format (`make_video_frame_callback`)
// or hand on a chunk already converted to the requested rate, mono (`make_audio_frame_callback`),
// and call the delegate's on_video_frame or on_audio_data; a delegate without that function
// gets nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "ploxa/core_types/id.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/devices/audio_renderer.h"
#include "ploxa/devices/video_frame.h"
#include "ploxa/devices/video_renderer.h"
#include "ploxa/ploxa_core.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::native {

struct RendererId {
  std::uint64_t id = 0;
  std::string debug_string() const { return "RendererId { id: " + std::to_string(id) + " }"; }
};

using VideoFrameCallback = std::function<void(RendererId, devices::WebRtcVideoFrame)>;
using AudioFrameCallback =
    std::function<void(RendererId, webrtc::ScopedRefPtr<devices::PloxaAudioData>)>;

// Hands each chunk to the delegate's on_audio_data as a `NativeAudioData`.
AudioFrameCallback make_audio_frame_callback(PloxaCallClientDelegate delegate,
                                             const core_types::PeerId& participant);

// Converts each frame to `format` ("I420": the three planes packed end to end,
// width x height x 3/2 bytes) and hands it to the delegate's on_video_frame.
VideoFrameCallback make_video_frame_callback(PloxaCallClientDelegate delegate,
                                             const core_types::PeerId& participant,
                                             devices::ColorFormat format);

// Video tags render no audio and audio tags no video; every other tag renders both kinds.
bool renders_audio(const core_types::MediaTag& media_tag);
bool renders_video(const core_types::MediaTag& media_tag);

class ParticipantRenderer {
 public:
  using Key = std::pair<core_types::MediaTag, core_types::PeerId>;

  ParticipantRenderer() = default;
  ~ParticipantRenderer();
  ParticipantRenderer(const ParticipantRenderer&) = delete;
  ParticipantRenderer& operator=(const ParticipantRenderer&) = delete;

  // Refused (error line, nothing changes) for "cam-video" and "screen-video". The sink
  // converts to `sample_rate`, one channel.
  void set_audio_renderer(RendererId renderer_id, const core_types::PeerId& peer_id,
                          const core_types::MediaTag& media_tag, std::uint32_t sample_rate,
                          AudioFrameCallback callback);
  // Refused (error line, nothing changes) for "cam-audio" and "screen-audio".
  void set_video_renderer(RendererId renderer_id, const core_types::PeerId& peer_id,
                          const core_types::MediaTag& media_tag, VideoFrameCallback callback);
  // Records (or, without a track, forgets) the key's track and attaches or detaches its sink.
  void maybe_render_incoming_track(const core_types::MediaTag& media_tag,
                                   const core_types::PeerId& peer_id,
                                   std::optional<webrtc::MediaStreamTrack> track);
  void remove_participant_renderers(const core_types::PeerId& peer_id);
  void remove_all_renderers();

  bool has_sink(const Key& key) const { return sinks_.contains(key); }
  std::size_t renderer_count() const { return renderers_.size(); }

 private:
  struct Entry {
    RendererId renderer_id;
    std::shared_ptr<VideoFrameCallback> video;  // exactly one of the two
    std::shared_ptr<AudioFrameCallback> audio;
  };
  struct Sink {
    webrtc::ScopedRefPtr<devices::PloxaVideoRenderer> video;
    webrtc::ScopedRefPtr<devices::PloxaAudioRenderer> audio;
  };
  void register_entry(const Key& key, Entry entry);
  // True when a sink was created.
  bool maybe_render_track(const Key& key, const std::optional<webrtc::MediaStreamTrack>& track);
  template <class Pred>
  void remove_where(Pred pred);

  std::map<Key, Entry> renderers_;
  std::map<Key, Sink> sinks_;
  std::map<Key, webrtc::MediaStreamTrack> incoming_tracks_;
  std::map<Key, std::uint32_t> audio_sample_rates_;  // never shrinks
};

}  // namespace ploxa::native
