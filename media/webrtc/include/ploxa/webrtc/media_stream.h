// Media sources, tracks, streams and the process-wide track repository.
//
// A source broadcasts what it is given to its sinks: a custom source (`PloxaAudioSource`,
// `PloxaVideoSource`) is fed by the host's thread; a received track's source is fed by the
// GStreamer streaming thread of its receiver. Sinks are called on the feeding thread, so
// they must be quick and thread-safe. A track is a reference-counted handle on one source
// with an id, a kind, an enabled flag and a ready state; senders attach to tracks as sinks.
// `MediaStream` groups tracks; `MediaStreamTrackRepository` keeps local tracks alive by id
// while the host refers to them (its owner locks it: it has no lock of its own).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ploxa/common_utils/sync/annotated_mutex.h"
#include "ploxa/webrtc/media_frames.h"
#include "ploxa/webrtc/result.h"
#include "ploxa/webrtc/scoped_ref_ptr.h"

namespace ploxa::webrtc {

enum class MediaKind { kAudio, kVideo };
const char* to_string(MediaKind kind);

// A random version-4 UUID in lower-case hyphenated form.
std::string create_random_uuid();

class PloxaAudioSource : public RefCountInterface {
 public:
  void AddSink(AudioTrackSinkInterface* sink);
  void RemoveSink(AudioTrackSinkInterface* sink);
  // Hands one chunk (normally 10 ms) to every sink. Chunks with no samples are ignored.
  void PushAudio(const AudioChunk& chunk);

 private:
  common_utils::sync::Mutex mutex_;  // held while sinks run so removal waits for delivery
  std::vector<AudioTrackSinkInterface*> sinks_ PLOXA_GUARDED_BY(mutex_);
};

class PloxaVideoSource : public RefCountInterface {
 public:
  void AddOrUpdateSink(VideoSinkInterface* sink);
  void RemoveSink(VideoSinkInterface* sink);
  void PushFrame(const VideoFrame& frame);

 private:
  common_utils::sync::Mutex mutex_;  // held while sinks run so removal waits for delivery
  std::vector<VideoSinkInterface*> sinks_ PLOXA_GUARDED_BY(mutex_);
};

enum class TrackState { kLive = 0, kEnded = 1 };

class MediaStreamTrackInterface : public RefCountInterface {
 public:
  MediaStreamTrackInterface(std::string id, MediaKind kind) : id_(std::move(id)), kind_(kind) {}
  const std::string& id() const { return id_; }
  MediaKind media_kind() const { return kind_; }
  // "audio" or "video".
  std::string kind() const { return to_string(kind_); }
  bool enabled() const { return enabled_.load(); }
  void set_enabled(bool enabled) { enabled_.store(enabled); }
  TrackState ready_state() const { return state_.load(); }
  void set_ended() { state_.store(TrackState::kEnded); }
  // Live, enabled and carrying media: a received track is not playable before its first
  // packet or once none came for `kQuietAfter`, so a producer that sends nothing never reads
  // as playable.
  bool is_playable() const {
    return ready_state() == TrackState::kLive && enabled() && media_flow() == MediaFlow::kFlowing;
  }

  // Whether media reaches the track. A local track carries what its source gives and is
  // always flowing; a received one is told of its packets by its receiver.
  enum class MediaFlow { kFlowing, kAwaiting, kQuiet };
  static constexpr std::chrono::milliseconds kQuietAfter{3000};
  MediaFlow media_flow() const;
  // From now on the track waits for media: its receiver reports each arrival.
  void await_media() { last_media_ms_.store(kNoMediaYet); }
  // Media arrived at `now` (steady clock).
  void note_media(std::chrono::steady_clock::time_point now);

 private:
  static constexpr std::int64_t kLocal = -2;
  static constexpr std::int64_t kNoMediaYet = -1;

  std::string id_;
  MediaKind kind_;
  std::atomic<bool> enabled_{true};
  std::atomic<TrackState> state_{TrackState::kLive};
  // Milliseconds of the steady clock at the last media, or kLocal / kNoMediaYet.
  std::atomic<std::int64_t> last_media_ms_{kLocal};
};

class AudioTrack : public MediaStreamTrackInterface {
 public:
  AudioTrack(std::string id, ScopedRefPtr<PloxaAudioSource> source)
      : MediaStreamTrackInterface(std::move(id), MediaKind::kAudio), source_(std::move(source)) {}
  void AddSink(AudioTrackSinkInterface* sink) { source_->AddSink(sink); }
  void RemoveSink(AudioTrackSinkInterface* sink) { source_->RemoveSink(sink); }
  const ScopedRefPtr<PloxaAudioSource>& source() const { return source_; }

 private:
  ScopedRefPtr<PloxaAudioSource> source_;
};

class VideoTrack : public MediaStreamTrackInterface {
 public:
  VideoTrack(std::string id, ScopedRefPtr<PloxaVideoSource> source)
      : MediaStreamTrackInterface(std::move(id), MediaKind::kVideo), source_(std::move(source)) {}
  void AddOrUpdateSink(VideoSinkInterface* sink) { source_->AddOrUpdateSink(sink); }
  void RemoveSink(VideoSinkInterface* sink) { source_->RemoveSink(sink); }
  const ScopedRefPtr<PloxaVideoSource>& source() const { return source_; }

 private:
  ScopedRefPtr<PloxaVideoSource> source_;
};

using MediaStreamTrack = ScopedRefPtr<MediaStreamTrackInterface>;

// The error of media and device operations.
struct MediaStreamError {
  std::string name;
  std::string message;
  std::optional<std::string> constraint;

  static MediaStreamError internal(std::string message) {
    return {"Internal", std::move(message), std::nullopt};
  }
  friend bool operator==(const MediaStreamError&, const MediaStreamError&) = default;
};

class MediaStreamInterface : public RefCountInterface {
 public:
  explicit MediaStreamInterface(std::string id) : id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  // Adds audio and video tracks; a track of any other kind is not added.
  void add_track(const MediaStreamTrack& track);
  std::vector<MediaStreamTrack> get_audio_tracks() const;
  std::vector<MediaStreamTrack> get_video_tracks() const;
  // Audio tracks, then video tracks.
  std::vector<MediaStreamTrack> get_tracks() const;

 private:
  std::string id_;
  mutable common_utils::sync::Mutex mutex_;
  std::vector<MediaStreamTrack> audio_ PLOXA_GUARDED_BY(mutex_);
  std::vector<MediaStreamTrack> video_ PLOXA_GUARDED_BY(mutex_);
};

using MediaStream = ScopedRefPtr<MediaStreamInterface>;

// A new, empty stream with a random id.
MediaStream create_media_stream();

// A track named by id, as the host refers to it; JSON form {"id": id}.
struct MediaStreamTrackRef {
  std::string id;

  static MediaStreamTrackRef from(std::string id) { return {std::move(id)}; }
  static MediaStreamTrackRef from(MediaStreamTrack track) { return {track->id()}; }
  std::string to_json() const;
  friend bool operator==(const MediaStreamTrackRef&, const MediaStreamTrackRef&) = default;
};

class MediaStreamTrackRepository {
 public:
  struct RepoEntry {
    MediaStreamTrack track;
    std::size_t ref_count = 0;
  };

  // Counts one more holder of the id; the track first inserted under an id stays stored.
  MediaStreamTrackRef insert(MediaStreamTrack track);
  std::optional<MediaStreamTrack> get(const MediaStreamTrackRef& ref) const;
  // Counts one holder less; the last removal releases the track. Unknown ids change nothing.
  void remove(const MediaStreamTrackRef& ref);
  std::size_t size() const { return tracks_by_id_.size(); }
  void clear() { tracks_by_id_.clear(); }

 private:
  std::unordered_map<std::string, RepoEntry> tracks_by_id_;
};

}  // namespace ploxa::webrtc
