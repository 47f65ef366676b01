/*
 * Drives ParticipantRenderer from end to end: a video frame or audio chunk pushed into a WebRTC
 * source travels through its track and the registry to a C callback, where a recording host notes
 * what it received. Callbacks run on another thread, so each host guards its records with a mutex
 * and signals arrivals through a condition variable. Renderers and tracks are registered in either
 * order, and a sink exists only while both are present. Records are read without the lock only
 * after the renderers are removed or the single pushed frame has arrived.
 */
#include "ploxa/native/participant_renderer.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::native {
namespace {

using common_utils::testing::kLimit;
using core_types::MediaTag;
using core_types::PeerId;

// Owns copies of its strings, so a record stays valid after the callback returns; of the pixel
// buffer only the size and first byte survive.
struct Received {
  std::uint64_t renderer_id;
  std::string participant;
  std::uint64_t size;
  int width;
  int height;
  std::string format;
  // In I420 this is the first luma sample, which lets a test tell frames apart; in the RGB formats
  // it is a converted colour value.
  std::uint8_t first_byte;
};

// What the host's on_video_frame saw, with an optional gate that holds the renderer thread.
struct Host {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Received> frames;
  // Set without the lock, so only before a renderer exists; release() clears it under the lock.
  bool hold = false;

  static void on_video_frame(void* user_data, uint64_t renderer_id, const char* participant,
                             const NativeVideoFrame* frame) {
    auto* self = static_cast<Host*>(user_data);
    std::unique_lock lock(self->mutex);
    // Waiting gives up the mutex, so count() and release() still work while the renderer thread is
    // held here. After kLimit the frame is recorded even if the gate is still closed, so a
    // forgotten release cannot hang the thread.
    self->changed.wait_for(lock, kLimit, [&] { return !self->hold; });
    self->frames.push_back({renderer_id, participant, frame->buffer_size, frame->width,
                            frame->height, frame->color_format, frame->buffer[0]});
    // The gate and wait_for() share this condition variable, so waking a single waiter could pick
    // the wrong one.
    self->changed.notify_all();
  }
  // Passes this as a raw user_data pointer, so the host must outlive the renderers; the tests
  // declare it before the registry, which is therefore destroyed first.
  PloxaCallClientDelegate delegate() { return {this, nullptr, nullptr, &Host::on_video_frame}; }
  // Returns false on time-out; frames that arrived before the call count too.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLimit, [&] { return frames.size() >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

// The source must stay declared before the track, whose initializer uses it.
struct Feed {
  webrtc::ScopedRefPtr<webrtc::PloxaVideoSource> source =
      webrtc::make_ref_counted<webrtc::PloxaVideoSource>();
  webrtc::MediaStreamTrack track =
      webrtc::make_ref_counted<webrtc::VideoTrack>(webrtc::create_random_uuid(), source);

  // A 4x2 frame whose luma is `luma`.
  void push(std::uint8_t luma) {
    webrtc::VideoFrame frame(4, 2, 1000);
    // The first 4 x 2 = 8 bytes are the luma plane; the rest is chroma, where 128 is neutral, so
    // the picture is plain grey.
    std::fill(frame.mutable_data(), frame.mutable_data() + 8, luma);
    std::fill(frame.mutable_data() + 8, frame.mutable_data() + frame.size(), 128);
    source->PushFrame(frame);
  }
};

const PeerId kPeer = PeerId::new_random();

TEST(ParticipantRendererTest, FramesReachTheHostInItsFormatWithMatchingSizes) {
  struct Row {
    devices::ColorFormat format;
    // Expected bytes for 8 pixels: 8 x 4 = 32 for RGBA and BGRA, 8 x 3 = 24 for RGB, and 8 luma
    // plus 4 chroma = 12 for I420.
    std::uint64_t size;
  };
  // I420 arrives packed: width x height x 3/2.
  const std::vector<Row> rows = {{devices::ColorFormat::I420, 12},
                                 {devices::ColorFormat::RGBA, 32},
                                 {devices::ColorFormat::BGRA, 32},
                                 {devices::ColorFormat::RGB, 24}};
  for (const auto& row : rows) {
    SCOPED_TRACE(devices::to_string(row.format));
    // A fresh host and registry for each row make frames[0] belong to this row's format.
    Host host;
    Feed feed;
    ParticipantRenderer registry;
    registry.set_video_renderer({7}, kPeer, MediaTag::camera_video(),
                                make_video_frame_callback(host.delegate(), kPeer, row.format));
    registry.maybe_render_incoming_track(MediaTag::camera_video(), kPeer, feed.track);
    feed.push(200);
    ASSERT_TRUE(host.wait_for(1));
    registry.remove_all_renderers();
    const auto& frame = host.frames[0];
    EXPECT_EQ(frame.renderer_id, 7u);
    EXPECT_EQ(frame.participant, kPeer.to_string());
    EXPECT_EQ(frame.size, row.size);
    EXPECT_EQ(frame.width, 4);
    EXPECT_EQ(frame.height, 2);
    EXPECT_EQ(frame.format, devices::to_string(row.format));
    if (row.format == devices::ColorFormat::I420) {
      EXPECT_EQ(frame.first_byte, 200);
    }
  }
}

TEST(ParticipantRendererTest, ATrackThatComesBackIsRenderedUnderTheSameRendererId) {
  Host host;
  Feed feed;
  ParticipantRenderer registry;
  const ParticipantRenderer::Key key{MediaTag::screen_video(), kPeer};
  // The track comes first here: the registry has to remember it, because the later
  // set_video_renderer must create the sink without the track being offered again.
  registry.maybe_render_incoming_track(MediaTag::screen_video(), kPeer, feed.track);
  EXPECT_FALSE(registry.has_sink(key));  // a track without a renderer
  registry.set_video_renderer(
      {3}, kPeer, MediaTag::screen_video(),
      make_video_frame_callback(host.delegate(), kPeer, devices::ColorFormat::I420));
  EXPECT_TRUE(registry.has_sink(key));
  // An empty track means it went away: the sink goes, but the registration stays, so the next
  // track is rendered under id 3 without another set_video_renderer.
  registry.maybe_render_incoming_track(MediaTag::screen_video(), kPeer, std::nullopt);
  EXPECT_FALSE(registry.has_sink(key));
  EXPECT_EQ(registry.renderer_count(), 1u);
  registry.maybe_render_incoming_track(MediaTag::screen_video(), kPeer, feed.track);
  feed.push(1);
  ASSERT_TRUE(host.wait_for(1));
  EXPECT_EQ(host.frames[0].renderer_id, 3u);
  // Unlike a lost track, this drops the registration as well as the sink.
  registry.remove_participant_renderers(kPeer);
  EXPECT_EQ(registry.renderer_count(), 0u);
  EXPECT_FALSE(registry.has_sink(key));
}

TEST(ParticipantRendererTest, AudioTagsAndMissingCallbacksRenderNothing) {
  Host host;
  Feed feed;
  ParticipantRenderer registry;
  registry.set_video_renderer(
      {1}, kPeer, MediaTag::camera_audio(),
      make_video_frame_callback(host.delegate(), kPeer, devices::ColorFormat::I420));
  EXPECT_EQ(registry.renderer_count(), 0u);
  // A delegate without on_video_frame: frames are dropped, never a call through NULL.
  registry.set_video_renderer(
      {2}, kPeer, MediaTag::camera_video(),
      make_video_frame_callback(PloxaCallClientDelegate{}, kPeer, devices::ColorFormat::RGBA));
  registry.maybe_render_incoming_track(MediaTag::camera_video(), kPeer, feed.track);
  feed.push(5);
  // Removal comes before the count so that a frame still queued would be delivered and counted;
  // zero then means it was dropped, not late.
  registry.remove_all_renderers();
  EXPECT_EQ(host.count(), 0u);
}

// A slow host grew the renderer's queue without limit; now the oldest frames go.
TEST(ParticipantRendererTest, ASlowHostLosesOldFramesNotMemory) {
  Host host;
  host.hold = true;
  Feed feed;
  ParticipantRenderer registry;
  registry.set_video_renderer(
      {1}, kPeer, MediaTag::camera_video(),
      make_video_frame_callback(host.delegate(), kPeer, devices::ColorFormat::I420));
  registry.maybe_render_incoming_track(MediaTag::camera_video(), kPeer, feed.track);
  // Each frame carries its index as luma, so the last one pushed is recognisable by 99.
  for (int i = 0; i < 100; ++i) feed.push(static_cast<std::uint8_t>(i));
  // The gate must open before the removal below, which delivers the queued frames and would
  // otherwise wait out the limit for each.
  host.release();
  registry.remove_all_renderers();  // delivers what is still queued
  // The bound has to cover a frame already held inside the callback as well as those left in the
  // queue.
  EXPECT_LE(host.count(), 11u);
  EXPECT_GE(host.count(), 1u);
  EXPECT_EQ(host.frames.back().first_byte, 99);  // the newest frame is kept
}

}  // namespace
}  // namespace ploxa::native

namespace ploxa::native {
namespace {

struct AudioHost {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<NativeAudioData> chunks;  // pointers not kept past the call

  static void on_audio_data(void* user_data, uint64_t, const char*, const NativeAudioData* data) {
    auto* self = static_cast<AudioHost*>(user_data);
    std::lock_guard lock(self->mutex);
    NativeAudioData copy = *data;
    // The samples belong to the caller and may be gone after the callback, so the stored copy must
    // not point at them.
    copy.audio_frames = nullptr;
    self->chunks.push_back(copy);
    self->changed.notify_all();
  }
  PloxaCallClientDelegate delegate() { return {this, nullptr, &AudioHost::on_audio_data, nullptr}; }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLimit, [&] { return chunks.size() >= count; });
  }
};

TEST(ParticipantRendererTest, AudioArrivesAtTheRequestedRateInMono) {
  AudioHost host;
  auto source = webrtc::make_ref_counted<webrtc::PloxaAudioSource>();
  webrtc::MediaStreamTrack track =
      webrtc::make_ref_counted<webrtc::AudioTrack>(webrtc::create_random_uuid(), source);
  ParticipantRenderer registry;
  // A video tag never gets an audio renderer.
  registry.set_audio_renderer({1}, kPeer, MediaTag::camera_video(), 16000,
                              make_audio_frame_callback(host.delegate(), kPeer));
  EXPECT_EQ(registry.renderer_count(), 0u);
  registry.set_audio_renderer({2}, kPeer, MediaTag::camera_audio(), 16000,
                              make_audio_frame_callback(host.delegate(), kPeer));
  registry.maybe_render_incoming_track(MediaTag::camera_audio(), kPeer, track);
  // 480 interleaved stereo frames at 48000 Hz, 960 samples in all, make up 10 ms of sound.
  std::vector<std::int16_t> stereo(480 * 2, 1000);
  for (int i = 0; i < 5; ++i) {
    source->PushAudio(webrtc::AudioChunk{stereo.data(), 48000, 2, 480});
  }
  ASSERT_TRUE(host.wait_for(1));
  registry.remove_all_renderers();
  const auto& chunk = host.chunks[0];
  EXPECT_EQ(chunk.sample_rate, 16000);
  EXPECT_EQ(chunk.num_channels, 1u);
  // Still 10 ms at the requested rate: 480 x 16000 / 48000 = 160 frames.
  EXPECT_EQ(chunk.num_audio_frames, 160u);
  EXPECT_EQ(chunk.bits_per_sample, 16);
}

}  // namespace
}  // namespace ploxa::native
