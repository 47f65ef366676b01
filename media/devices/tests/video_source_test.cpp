/*
 * Follows frames from host writes to a track's sinks, and from a track to a renderer's host
 * callback. The source tests attach a log to a track, write bytes through the exported functions
 * and detach the log straight afterwards, so a frame must arrive before the write returns. The
 * renderer tests push timestamped frames from the test thread while the callback runs on another
 * one. A gate inside that callback holds a delivery in place, which makes the contents of the
 * queue behind it predictable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "ploxa/devices/video_renderer.h"
#include "ploxa/devices/video_source.h"

namespace ploxa::devices {
namespace {

using namespace std::chrono_literals;

// Keeps what reaches a track's sinks.
class FrameLog : public webrtc::VideoSinkInterface {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard lock(mutex_);
    // The stored copy shares its pixel buffer with the written frame, which makes this log the
    // holder that the buffer reuse test needs.
    frames_.push_back(frame);
  }
  // Hands out copies, which hold the pixel buffers too: a buffer is free again once both the log
  // and the returned vector are gone.
  std::vector<webrtc::VideoFrame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<webrtc::VideoFrame> frames_;
};

std::vector<std::uint8_t> rgba(int width, int height, std::uint8_t r, std::uint8_t g,
                               std::uint8_t b) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < width * height; ++i) bytes.insert(bytes.end(), {r, g, b, 255});
  return bytes;
}

TEST(VideoSourceTest, HostBytesReachTheTracksOfACustomSource) {
  auto source = PloxaVideoSource::Create();
  auto track = webrtc::make_ref_counted<webrtc::VideoTrack>("t", source->VideoTrackSource());
  FrameLog log;
  track->AddOrUpdateSink(&log);
  const auto bytes = rgba(6, 4, 255, 255, 255);
  ASSERT_TRUE(webrtc_ploxa_custom_video_source_write_frame(source.get(), bytes.data(), bytes.size(),
                                                           6, 4, ColorFormat::RGBA));
  // The track knows the log by address, and the log, declared later, is destroyed before the
  // track. It therefore has to be removed first.
  track->RemoveSink(&log);
  const auto frames = log.frames();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0].width(), 6);
  EXPECT_EQ(frames[0].height(), 4);
  // Limited range maps 0..255 to 16..235, so full white becomes 16 + 219 = 235.
  EXPECT_NEAR(frames[0].data()[0], 235, 1) << "white is luma 235 in limited range";
  // A null source answers success, so a host is not given an error for it.
  EXPECT_TRUE(webrtc_ploxa_custom_video_source_write_frame(nullptr, bytes.data(), bytes.size(), 6,
                                                           4, ColorFormat::RGBA));
}

TEST(VideoSourceTest, CameraWritesUseItsOwnSizeAndFormat) {
  struct Case {
    const char* label;
    const char* format;
    std::size_t size;
    // Refusal and delivery are separate outcomes: a text that names no format makes the write
    // succeed although no frame reaches the track, while a short buffer gives an error as well as
    // no frame.
    bool refused;
    std::size_t frames;
  };
  const Case cases[] = {
      {"whole RGBA frame", "RGBA", 8 * 2 * 4, false, 1},
      {"one byte short", "RGBA", 8 * 2 * 4 - 1, true, 0},
      {"a colour format that is not one drops the frame", "rgba", 8 * 2 * 4, false, 0},
      {"RGB frame", "RGB", 8 * 2 * 3, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Creation accepts any of these format texts and returns it unchanged; an unknown one takes
    // effect only when a frame is written.
    auto camera = PloxaVirtualCameraDevice::Create("cam", 8, 2, c.format);
    EXPECT_EQ(camera->color_format(), c.format);
    auto track = webrtc::make_ref_counted<webrtc::VideoTrack>("t", camera->VideoTrackSource());
    FrameLog log;
    track->AddOrUpdateSink(&log);
    std::vector<std::uint8_t> bytes(c.size, 128);
    auto written =
        webrtc_ploxa_virtual_camera_device_write_frame(camera.get(), bytes.data(), bytes.size());
    track->RemoveSink(&log);
    EXPECT_EQ(!written, c.refused);
    ASSERT_EQ(log.frames().size(), c.frames);
    if (c.frames > 0) {
      EXPECT_EQ(log.frames()[0].width(), 8);
    }
  }
  EXPECT_TRUE(webrtc_ploxa_virtual_camera_device_write_frame(nullptr, nullptr, 0));
}

// Written frames share reused buffers: a frame a sink still holds must keep its pixels while
// later frames are written, and a buffer nobody holds any more is written again.
TEST(VideoSourceTest, HeldFramesKeepTheirPixelsWhileBuffersAreReused) {
  for (const char* format : {"RGBA", "I420"}) {
    SCOPED_TRACE(format);
    auto camera = PloxaVirtualCameraDevice::Create("cam", 4, 2, format);
    auto track = webrtc::make_ref_counted<webrtc::VideoTrack>("t", camera->VideoTrackSource());
    const bool i420 = std::string_view(format) == "I420";
    // Each frame a different grey, so luma tells the frames apart.
    auto write = [&](std::uint8_t grey) {
      // A 4x2 I420 frame is 8 luma bytes plus 2 each for U and V, 12 in total. Chroma gets the
      // grey value too, which does no harm because only luma is compared.
      const auto bytes = i420 ? std::vector<std::uint8_t>(4 * 2 + 2 * 2, grey)
                              : rgba(4, 2, grey, grey, grey);
      return static_cast<bool>(
          webrtc_ploxa_virtual_camera_device_write_frame(camera.get(), bytes.data(), bytes.size()));
    };
    // Only addresses are kept here, for comparison; they are not read through, since the frames
    // are released before the list is used.
    std::vector<const std::uint8_t*> buffers;
    {
      FrameLog log;
      track->AddOrUpdateSink(&log);
      // Greys run from 20 to 200 in steps of 20. Even scaled to limited range a step is about 17
      // in luma, so neighbours stay distinct. Overwriting a held buffer would give two logged
      // frames the same luma and break the strict order below.
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(write(static_cast<std::uint8_t>(20 * (i + 1))));
      track->RemoveSink(&log);
      const auto frames = log.frames();
      ASSERT_EQ(frames.size(), 10U);
      for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_LT(frames[i - 1].data()[0], frames[i].data()[0]) << "frame " << i;
      }
      // Addresses are collected before the block ends, because its end destroys both the log and
      // the copies in frames.
      for (const auto& frame : frames) buffers.push_back(frame.data());
    }
    // Nothing holds a frame now: the next is written into a buffer made before.
    FrameLog next;
    track->AddOrUpdateSink(&next);
    ASSERT_TRUE(write(7));
    track->RemoveSink(&next);
    ASSERT_EQ(next.frames().size(), 1U);
    EXPECT_NE(std::find(buffers.begin(), buffers.end(), next.frames()[0].data()), buffers.end());
  }
}

// A renderer callback that can be held inside a delivery, and records what it got.
class GatedCallback {
 public:
  // Records the delivery and signals it before waiting, so wait_for_count can see a delivery that
  // is still held. The wait gives up the mutex, which lets the test call open or read the records
  // meanwhile.
  void operator()(WebRtcVideoFrame frame) {
    std::unique_lock lock(mutex_);
    threads_.push_back(std::this_thread::get_id());
    timestamps_.push_back(frame->timestamp_us());
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Nothing closes the gate again, so later deliveries pass straight through.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The time limit turns a delivery that never comes into a false result.
    return changed_.wait_for(lock, 5s, [&] { return timestamps_.size() >= n; });
  }
  std::vector<std::int64_t> timestamps() const {
    std::lock_guard lock(mutex_);
    return timestamps_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<std::int64_t> timestamps_;
  std::vector<std::thread::id> threads_;
};

// Pixels are left unset, as the renderer tests tell frames apart by timestamp only.
webrtc::VideoFrame frame_at(std::int64_t ts) {
  return webrtc::VideoFrame(4, 4, ts);
}

TEST(VideoRendererTest, ASlowHostLosesTheOldestFramesNotMemory) {
  auto source = webrtc::make_ref_counted<webrtc::PloxaVideoSource>();
  webrtc::MediaStreamTrack track = webrtc::make_ref_counted<webrtc::VideoTrack>("v", source);
  // Declared before the renderer so that it outlives it; the callback refers to the gate by
  // reference.
  GatedCallback gate;
  auto created = PloxaVideoRenderer::Create(track, [&](WebRtcVideoFrame f) { gate(std::move(f)); },
                                            {"test-renderer", 4});
  ASSERT_TRUE(created);
  auto renderer = std::move(created).value();
  source->PushFrame(frame_at(0));
  ASSERT_TRUE(gate.wait_for_count(1));  // the renderer thread is now held inside frame 0
  for (int ts = 1; ts <= 20; ++ts) source->PushFrame(frame_at(ts));
  // Frame 0 has left the queue and sits in the callback. Frames 1 to 20 compete for the 4 places
  // given at creation, so 20 - 4 = 16 are dropped and 17 to 20 remain.
  EXPECT_EQ(renderer->dropped_frames(), 16U);
  gate.open();
  ASSERT_TRUE(gate.wait_for_count(5));
  EXPECT_EQ(gate.timestamps(), (std::vector<std::int64_t>{0, 17, 18, 19, 20}));
  EXPECT_NE(gate.threads()[0], std::this_thread::get_id());
}

TEST(VideoRendererTest, ReleaseDeliversWhatIsQueuedAndThenNothing) {
  auto source = webrtc::make_ref_counted<webrtc::PloxaVideoSource>();
  webrtc::MediaStreamTrack track = webrtc::make_ref_counted<webrtc::VideoTrack>("v", source);
  GatedCallback gate;
  auto renderer =
      PloxaVideoRenderer::Create(track, [&](WebRtcVideoFrame f) { gate(std::move(f)); }).value();
  source->PushFrame(frame_at(1));
  ASSERT_TRUE(gate.wait_for_count(1));
  source->PushFrame(frame_at(2));
  // Releasing may have to wait for the held callback, and only the test thread opens the gate, so
  // the release gets a thread of its own.
  std::thread release([&] { renderer = {}; });
  gate.open();
  release.join();
  // The renderer is gone after the join. Frame 2, queued behind the held frame 1, must have been
  // delivered by then, and frame 3 must not arrive.
  source->PushFrame(frame_at(3));
  EXPECT_EQ(gate.timestamps(), (std::vector<std::int64_t>{1, 2}));
}

TEST(VideoRendererTest, AHostMayReleaseItsRendererFromItsCallback) {
  auto source = webrtc::make_ref_counted<webrtc::PloxaVideoSource>();
  webrtc::MediaStreamTrack track = webrtc::make_ref_counted<webrtc::VideoTrack>("v", source);
  std::mutex mutex;
  std::condition_variable done;
  webrtc::ScopedRefPtr<PloxaVideoRenderer> renderer;
  bool released = false;
  auto created = PloxaVideoRenderer::Create(track, [&](WebRtcVideoFrame) {
    std::lock_guard lock(mutex);
    // Drops the test's reference on the delivering thread, so the teardown must not wait for that
    // same thread to finish.
    renderer = {};
    released = true;
    done.notify_all();
  });
  {
    // The callback changes the same pointer from another thread, so both sides take the mutex.
    std::lock_guard lock(mutex);
    renderer = std::move(created).value();
  }
  source->PushFrame(frame_at(1));
  std::unique_lock lock(mutex);
  // Waiting releases the mutex the callback needs. The predicate also covers a callback that
  // finished before the wait began.
  EXPECT_TRUE(done.wait_for(lock, 5s, [&] { return released; }));
}

TEST(VideoRendererTest, AnAudioTrackIsRefused) {
  webrtc::MediaStreamTrack track = webrtc::make_ref_counted<webrtc::AudioTrack>(
      "a", webrtc::make_ref_counted<webrtc::PloxaAudioSource>());
  auto created = PloxaVideoRenderer::Create(track, [](WebRtcVideoFrame) {});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "A video renderer needs a video track");
}

}  // namespace
}  // namespace ploxa::devices
