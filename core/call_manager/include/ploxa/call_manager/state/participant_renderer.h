// ParticipantRenderer: pairs the host's renderer requests with the remote tracks received.
//
// One per call, kept in the call state and used only on the call manager thread. A request
// names a participant and a media tag ("cam-video", "screen-video" or a custom track name)
// and brings a frame callback; a track update names the same key. A sink exists exactly while
// a key has both a renderer and a track: it is a device-layer renderer with its own thread
// and bounded queue (the oldest frames are dropped when the host falls behind), and it calls
// the frame callback there, one frame or 10 ms chunk at a time, in order. A sink is always
// released before the renderer entry it calls into; releasing one delivers the frames it
// still holds first. The native layer builds the callbacks that reach the host's delegate.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ploxa/core_types/id.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/devices/audio_renderer.h"
#include "ploxa/devices/video_frame.h"
#include "ploxa/devices/video_renderer.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::call_manager {

struct RendererId {
  std::uint64_t id = 0;
  std::string debug_string() const { return "RendererId { id: " + std::to_string(id) + " }"; }
};

using VideoFrameCallback = std::function<void(RendererId, devices::WebRtcVideoFrame)>;
using AudioFrameCallback =
    std::function<void(RendererId, webrtc::ScopedRefPtr<devices::PloxaAudioData>)>;

// Video tags render no audio and audio tags no video; every other tag renders both kinds.
bool renders_audio(const core_types::MediaTag& media_tag);
bool renders_video(const core_types::MediaTag& media_tag);

// A received track as the call manager keeps it: the WebRTC track behind the call data
// model's handle, so renderers can attach to it.
class WebRtcMediaTrack final : public core_types::participant::MediaTrack {
 public:
  explicit WebRtcMediaTrack(webrtc::MediaStreamTrack track) : track_(std::move(track)) {}
  std::string id() const override { return track_->id(); }
  bool is_playable() const override { return track_->is_playable(); }
  bool awaiting_media() const override {
    return track_->media_flow() == webrtc::MediaStreamTrackInterface::MediaFlow::kAwaiting;
  }
  const webrtc::MediaStreamTrack& track() const { return track_; }

 private:
  webrtc::MediaStreamTrack track_;
};

class ParticipantRenderer {
 public:
  using Key = std::pair<core_types::MediaTag, core_types::PeerId>;
  // What is registered for a key.
  struct Registration {
    RendererId renderer_id;
    bool video = false;
    std::optional<std::uint32_t> sample_rate;  // audio only
  };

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
  // The same for a subscription report; a track that is no WebRTC track renders nothing.
  void maybe_render_incoming_track(const core_types::participant::TrackUpdate& update);
  void remove_participant_renderers(const core_types::PeerId& peer_id);
  void remove_all_renderers();

  bool has_sink(const Key& key) const { return sinks_.contains(key); }
  std::size_t renderer_count() const { return renderers_.size(); }
  std::optional<Registration> registration(const core_types::PeerId& peer_id,
                                           const core_types::MediaTag& media_tag) const;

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

}  // namespace ploxa::call_manager
