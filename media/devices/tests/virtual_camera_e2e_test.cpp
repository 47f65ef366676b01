// A virtual camera through the local SFU to a remote video renderer: a four-colour pattern
// written in each of the six host colour formats comes back at the camera's size with its
// colours in place, after I420, VP8 and the network.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "ploxa/devices/video_renderer.h"
#include "ploxa/devices/video_source.h"
#include "ploxa/media_testing/sfu_control.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/media_testing/two_clients.h"

namespace ploxa::devices {
namespace {

using namespace std::chrono_literals;
using webrtc::testing::wait_until;

struct Rgb {
  int r, g, b;
};
// Quadrants: top left red, top right green, bottom left blue, bottom right white.
constexpr Rgb kQuadrants[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
// The same colours in limited-range BT.601 (Y, U, V), written directly for the I420 camera.
constexpr int kQuadrantsYuv[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};

int quadrant(int x, int y, int width, int height) {
  return (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
}

// The pattern as the host would write it in `format`, byte order as the format's name says.
std::vector<std::uint8_t> pattern(ColorFormat format, int width, int height) {
  std::vector<std::uint8_t> bytes;
  if (format == ColorFormat::I420) {
    const int cw = width / 2;
    const int ch = height / 2;
    bytes.resize(static_cast<std::size_t>(width) * height + 2 * cw * ch);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        bytes[y * width + x] = kQuadrantsYuv[quadrant(x, y, width, height)][0];
    }
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < cw; ++x) {
        const int q = quadrant(2 * x, 2 * y, width, height);
        bytes[width * height + y * cw + x] = kQuadrantsYuv[q][1];
        bytes[width * height + cw * ch + y * cw + x] = kQuadrantsYuv[q][2];
      }
    }
    return bytes;
  }
  const char* order = to_string(format);  // e.g. "BGRA": B first in memory
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = kQuadrants[quadrant(x, y, width, height)];
      for (const char* p = order; *p != '\0'; ++p) {
        bytes.push_back(static_cast<std::uint8_t>(*p == 'R'   ? c.r
                                                  : *p == 'G' ? c.g
                                                  : *p == 'B' ? c.b
                                                              : 255));
      }
    }
  }
  return bytes;
}

struct CameraCase {
  ColorFormat format;
  int width, height;
};
// Each camera has its own size, so the frames of each are told apart at the far end.
constexpr CameraCase kCameras[] = {
    {ColorFormat::RGBA, 320, 240}, {ColorFormat::ABGR, 352, 288}, {ColorFormat::ARGB, 256, 192},
    {ColorFormat::BGRA, 320, 176}, {ColorFormat::RGB, 240, 160},  {ColorFormat::I420, 288, 224},
};

// Keeps the latest frame of each size the renderer delivered.
class LatestFrames {
 public:
  void on_frame(WebRtcVideoFrame frame) {
    {
      std::lock_guard lock(mutex_);
      auto& entry = by_size_[{frame->width(), frame->height()}];
      ++entry.count;
      entry.frame = std::move(frame);
    }
    webrtc::testing::notify_media_event();
  }
  int count(int width, int height) const {
    std::lock_guard lock(mutex_);
    auto it = by_size_.find({width, height});
    return it == by_size_.end() ? 0 : it->second.count;
  }
  WebRtcVideoFrame latest(int width, int height) const {
    std::lock_guard lock(mutex_);
    return by_size_.at({width, height}).frame;
  }

 private:
  struct Entry {
    int count = 0;
    WebRtcVideoFrame frame;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<int, int>, Entry> by_size_;
};

class VirtualCameraSfuTest : public webrtc::testing::TwoClientFixture {
 protected:
  void TearDown() override {
    stop_writer_.store(true);
    if (writer_.joinable()) writer_.join();
    renderer_ = {};
    TwoClientFixture::TearDown();
  }

  void publish(const webrtc::MediaStreamTrack& track) {
    ASSERT_NO_FATAL_FAILURE(open_publisher());
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    auto transceiver = pub->AddTransceiver(track, init);
    ASSERT_TRUE(transceiver);
    sender_ = transceiver.value()->sender();
    std::string local;
    ASSERT_NO_FATAL_FAILURE(offer(local));
    connect_transport(pub_transport, local);
    ASSERT_NO_FATAL_FAILURE(apply_answer(webrtc::testing::build_send_answer(local, pub_transport)));
    const auto media = webrtc::testing::read_offer(local);
    ASSERT_EQ(media.size(), 1U);
    producer_id_ = produce("video", webrtc::testing::produce_parameters(media[0]));
    ASSERT_TRUE(pub_observer.wait_for(webrtc::PeerConnectionState::kConnected, 5s));
  }

  void subscribe() {
    ASSERT_NO_FATAL_FAILURE(open_subscriber());
    consume(producer_id_, router["rtpCapabilities"]);
    ASSERT_NO_FATAL_FAILURE(receive(webrtc::testing::build_recv_offer(sub_transport, consumers)));
    ASSERT_EQ(sub_tracks.size(), 1U);
    auto renderer = PloxaVideoRenderer::Create(
        sub_tracks[0], [this](WebRtcVideoFrame frame) { frames_.on_frame(std::move(frame)); });
    ASSERT_TRUE(renderer);
    renderer_ = std::move(renderer).value();
    connect_transport(sub_transport, sub->local_description().value());
    ASSERT_TRUE(sub_observer.wait_for(webrtc::PeerConnectionState::kConnected, 5s));
  }

  // Writes the current camera's pattern at 30 frames per second, as a host would.
  void start_writer(const std::vector<webrtc::ScopedRefPtr<PloxaVirtualCameraDevice>>& cameras) {
    std::vector<std::vector<std::uint8_t>> patterns;
    for (const auto& c : kCameras) patterns.push_back(pattern(c.format, c.width, c.height));
    writer_ = std::thread([this, cameras, patterns = std::move(patterns)] {
      auto next = std::chrono::steady_clock::now();
      while (!stop_writer_.load()) {
        const std::size_t i = current_.load();
        auto written = webrtc_ploxa_virtual_camera_device_write_frame(
            cameras[i].get(), patterns[i].data(), patterns[i].size());
        if (!written) write_failed_.store(true);
        next += 33ms;
        std::this_thread::sleep_until(next);
      }
    });
  }

  webrtc::ScopedRefPtr<webrtc::RtpSenderInterface> sender_;
  std::string producer_id_;
  LatestFrames frames_;
  webrtc::ScopedRefPtr<PloxaVideoRenderer> renderer_;
  std::atomic<std::size_t> current_{0};
  std::atomic<bool> stop_writer_{false};
  std::atomic<bool> write_failed_{false};
  std::thread writer_;
};

TEST_F(VirtualCameraSfuTest, PatternInEachColourFormatReachesTheRemoteRenderer) {
  std::vector<webrtc::ScopedRefPtr<PloxaVirtualCameraDevice>> cameras;
  std::vector<webrtc::MediaStreamTrack> tracks;
  for (const auto& c : kCameras) {
    cameras.push_back(PloxaVirtualCameraDevice::Create(std::string("cam-") + to_string(c.format),
                                                       c.width, c.height, to_string(c.format)));
    tracks.push_back(context->factory()->CreateVideoTrack(cameras.back()->VideoTrackSource()));
  }
  ASSERT_NO_FATAL_FAILURE(publish(tracks[0]));
  ASSERT_NO_FATAL_FAILURE(subscribe());
  start_writer(cameras);

  for (std::size_t i = 0; i < std::size(kCameras); ++i) {
    const auto& c = kCameras[i];
    SCOPED_TRACE(to_string(c.format));
    if (i > 0) {
      current_.store(i);
      ASSERT_TRUE(sender_->SetTrack(tracks[i].get()));
    }
    // A few frames in, the encoder has left its first key frame's coarse quality behind.
    ASSERT_TRUE(wait_until([&] { return frames_.count(c.width, c.height) >= 10; }, 8s))
        << "frames of " << c.width << "x" << c.height << ": " << frames_.count(c.width, c.height);
    auto rgba = RawVideoFrame::from_frame(*frames_.latest(c.width, c.height), ColorFormat::RGBA);
    ASSERT_TRUE(rgba);
    for (int q = 0; q < 4; ++q) {
      SCOPED_TRACE(q);
      const int x = (q % 2 == 0 ? c.width / 4 : 3 * c.width / 4);
      const int y = (q < 2 ? c.height / 4 : 3 * c.height / 4);
      const std::uint8_t* px = rgba->data() + (static_cast<std::size_t>(y) * c.width + x) * 4;
      EXPECT_NEAR(px[0], kQuadrants[q].r, 40);
      EXPECT_NEAR(px[1], kQuadrants[q].g, 40);
      EXPECT_NEAR(px[2], kQuadrants[q].b, 40);
    }
  }
  EXPECT_FALSE(write_failed_.load());
}

}  // namespace
}  // namespace ploxa::devices
