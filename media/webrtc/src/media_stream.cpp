/*
 * Implements the media objects that tracks and streams are built from: sources that pass what is
 * pushed to their sinks, video frames that share a pixel buffer until one is written, streams that
 * group tracks by kind, and a repository that counts uses of a track by its id. A push runs the
 * sinks on the caller's own thread, so a slow sink holds up the ones after it. Sources and streams
 * guard their lists with a mutex; the repository's methods take no lock.
 */
#include "ploxa/webrtc/media_stream.h"

#include <algorithm>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace ploxa::webrtc {

const char* to_string(MediaKind kind) {
  return kind == MediaKind::kAudio ? "audio" : "video";
}

std::string create_random_uuid() {
  // One generator per thread, so concurrent calls need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t hi = rng();
  std::uint64_t lo = rng();
  hi = (hi & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;  // version 4
  lo = (lo & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;  // RFC 4122 variant
  // hi fills the first three groups and lo the last two. The bits set above make the third group
  // start with 4 and the fourth with 8, 9, a or b.
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xffff,
                     hi & 0xffff, lo >> 48, lo & 0xffffffffffffULL);
}

namespace {
std::int64_t steady_ms(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}
}  // namespace

MediaStreamTrackInterface::MediaFlow MediaStreamTrackInterface::media_flow() const {
  // Holds a time or one of two markers, so the markers are ruled out before the subtraction. It is
  // loaded once, so all the tests see the same value.
  const std::int64_t last = last_media_ms_.load();
  if (last == kLocal) return MediaFlow::kFlowing;
  if (last == kNoMediaYet) return MediaFlow::kAwaiting;
  return steady_ms(std::chrono::steady_clock::now()) - last > kQuietAfter.count()
             ? MediaFlow::kQuiet
             : MediaFlow::kFlowing;
}

void MediaStreamTrackInterface::note_media(std::chrono::steady_clock::time_point now) {
  // A local track stays local.
  if (last_media_ms_.load() != kLocal) last_media_ms_.store(steady_ms(now));
}

VideoFrame::VideoFrame(int width, int height, std::int64_t timestamp_us)
    : VideoFrame(width, height, timestamp_us,
                 std::make_shared<const std::vector<std::uint8_t>>(i420_size(width, height))) {}

// Takes the buffer without checking its size against the dimensions; PloxaVideoSource::PushFrame
// does that before a sink sees the frame.
VideoFrame::VideoFrame(int width, int height, std::int64_t timestamp_us,
                       std::shared_ptr<const std::vector<std::uint8_t>> i420)
    : width_(width), height_(height), timestamp_us_(timestamp_us), buffer_(std::move(i420)) {}

// One full plane and two at half size, rounded up for odd dimensions: 5x3 needs 15 + 2 * 3 * 2 =
// 27 bytes. Negative dimensions count as 0.
std::size_t VideoFrame::i420_size(int width, int height) {
  const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
  const std::size_t h = static_cast<std::size_t>(std::max(height, 0));
  return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// Copies the bytes first when anyone else holds the buffer, so the other holders keep their
// picture. A pointer fetched before the buffer was shared still writes into the shared bytes, so
// fetch it again after sharing.
std::uint8_t* VideoFrame::mutable_data() {
  if (buffer_.use_count() != 1) {
    buffer_ = std::make_shared<const std::vector<std::uint8_t>>(*buffer_);
  }
  return const_cast<std::uint8_t*>(buffer_->data());
}

// A sink listed twice would get everything twice, so adding it again changes nothing and one
// removal is enough.
template <class Sink>
static void add_unique(std::vector<Sink*>& sinks, Sink* sink) {
  if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) sinks.push_back(sink);
}

void PloxaAudioSource::AddSink(AudioTrackSinkInterface* sink) {
  common_utils::sync::MutexLock lock(mutex_);
  add_unique(sinks_, sink);
}

void PloxaAudioSource::RemoveSink(AudioTrackSinkInterface* sink) {
  common_utils::sync::MutexLock lock(mutex_);
  std::erase(sinks_, sink);
}

void PloxaAudioSource::PushAudio(const AudioChunk& chunk) {
  if (chunk.samples == nullptr || chunk.frames == 0 || chunk.channels == 0) return;
  common_utils::sync::MutexLock lock(mutex_);
  // The sinks run under the lock, so RemoveSink waits for a push under way on another thread, and
  // the sink gets no more calls once it has returned.
  for (auto* sink : sinks_) sink->OnData(chunk);
}

void PloxaVideoSource::AddOrUpdateSink(VideoSinkInterface* sink) {
  common_utils::sync::MutexLock lock(mutex_);
  add_unique(sinks_, sink);
}

void PloxaVideoSource::RemoveSink(VideoSinkInterface* sink) {
  common_utils::sync::MutexLock lock(mutex_);
  std::erase(sinks_, sink);
}

void PloxaVideoSource::PushFrame(const VideoFrame& frame) {
  if (frame.width() <= 0 || frame.height() <= 0 ||
      frame.size() < VideoFrame::i420_size(frame.width(), frame.height())) {
    return;  // a short buffer would be read past its end downstream
  }
  common_utils::sync::MutexLock lock(mutex_);
  for (auto* sink : sinks_) sink->OnFrame(frame);
}

// Duplicates are told by object, not by id: two tracks with equal ids are both kept. The track
// must not be null.
void MediaStreamInterface::add_track(const MediaStreamTrack& track) {
  common_utils::sync::MutexLock lock(mutex_);
  auto& list = track->media_kind() == MediaKind::kAudio ? audio_ : video_;
  for (const auto& existing : list) {
    if (existing.get() == track.get()) return;
  }
  list.push_back(track);
}

std::vector<MediaStreamTrack> MediaStreamInterface::get_audio_tracks() const {
  common_utils::sync::MutexLock lock(mutex_);
  return audio_;
}

std::vector<MediaStreamTrack> MediaStreamInterface::get_video_tracks() const {
  common_utils::sync::MutexLock lock(mutex_);
  return video_;
}

// Both lists are copied under one lock, so the result is a single moment's state, audio first.
// Later changes to the stream do not reach it.
std::vector<MediaStreamTrack> MediaStreamInterface::get_tracks() const {
  common_utils::sync::MutexLock lock(mutex_);
  std::vector<MediaStreamTrack> all = audio_;
  all.insert(all.end(), video_.begin(), video_.end());
  return all;
}

MediaStream create_media_stream() {
  return make_ref_counted<MediaStreamInterface>(create_random_uuid());
}

std::string MediaStreamTrackRef::to_json() const {
  std::string out = "{\"id\":\"";
  for (char c : id) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<int>(c));
    } else {
      out += c;
    }
  }
  return out + "\"}";
}

// Each insert needs its own remove: two inserts of one id make the count 2, and the entry goes
// with the second remove. If the id is already there, the first track stays and the new one is not
// stored.
MediaStreamTrackRef MediaStreamTrackRepository::insert(MediaStreamTrack track) {
  std::string id = track->id();
  auto [it, inserted] = tracks_by_id_.try_emplace(id, RepoEntry{std::move(track), 0});
  ++it->second.ref_count;
  return {std::move(id)};
}

// Leaves the count alone, so a lookup needs no matching remove.
std::optional<MediaStreamTrack> MediaStreamTrackRepository::get(
    const MediaStreamTrackRef& ref) const {
  auto it = tracks_by_id_.find(ref.id);
  if (it == tracks_by_id_.end()) return std::nullopt;
  return it->second.track;
}

void MediaStreamTrackRepository::remove(const MediaStreamTrackRef& ref) {
  auto it = tracks_by_id_.find(ref.id);
  if (it == tracks_by_id_.end()) return;
  if (--it->second.ref_count == 0) tracks_by_id_.erase(it);
}

}  // namespace ploxa::webrtc
