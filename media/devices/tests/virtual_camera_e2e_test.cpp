// A virtual camera through the local SFU to a remote video renderer: a four-colour pattern
// written in each of the six host colour formats comes back at the camera's size with its
// colours in place, after I420, VP8 and the network.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ploxa/devices/video_renderer.h"
#include "ploxa/devices/video_source.h"
#include "ploxa/testing/media/sfu_control.h"
#include "ploxa/testing/media/sfu_fixture.h"
#include "ploxa/testing/media/strict_observer.h"
#include "ploxa/testing/media/test_media.h"

namespace ploxa::devices {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using webrtc::testing::await_done;
using webrtc::testing::await_sdp;
using webrtc::testing::Callback;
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

class VirtualCameraSfuTest : public webrtc::testing::SfuFixture {
 protected:
  void TearDown() override {
    stop_writer_.store(true);
    if (writer_.joinable()) writer_.join();
    renderer_ = {};
    if (subscriber_pc_) subscriber_pc_->Close();
    if (publisher_pc_) publisher_pc_->Close();
  }

  void publish(const webrtc::MediaStreamTrack& track) {
    auto created = context->factory()->CreatePeerConnection({}, &publisher_observer_);
    ASSERT_TRUE(created);
    publisher_pc_ = created.value();
    const json transport = sfu->request("createWebRtcTransport");
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    auto transceiver = publisher_pc_->AddTransceiver(track, init);
    ASSERT_TRUE(transceiver);
    sender_ = transceiver.value()->sender();
    auto offer =
        await_sdp([&](webrtc::SdpCallback cb) { publisher_pc_->CreateOffer({}, std::move(cb)); });
    ASSERT_TRUE(offer) << offer.error().message;
    ASSERT_TRUE(await_done([&](webrtc::DoneCallback cb) {
      publisher_pc_->SetLocalDescription(webrtc::SdpType::kOffer, offer.value(), std::move(cb));
    }));
    const auto local = publisher_pc_->local_description().value();
    sfu->request("connectTransport", {{"transportId", transport["id"]},
                                      {"dtlsParameters", webrtc::testing::dtls_parameters(local)}});
    ASSERT_TRUE(await_done([&](webrtc::DoneCallback cb) {
      publisher_pc_->SetRemoteDescription(webrtc::SdpType::kAnswer,
                                          webrtc::testing::build_send_answer(local, transport),
                                          std::move(cb));
    }));
    const auto media = webrtc::testing::read_offer(local);
    ASSERT_EQ(media.size(), 1U);
    producer_id_ =
        sfu->request("produce",
                     {{"transportId", transport["id"]},
                      {"kind", "video"},
                      {"rtpParameters", webrtc::testing::produce_parameters(media[0])}})["id"]
            .get<std::string>();
    ASSERT_TRUE(publisher_observer_.wait_for(webrtc::PeerConnectionState::kConnected, 5s));
  }

  void subscribe() {
    auto created = context->factory()->CreatePeerConnection({}, &subscriber_observer_);
    ASSERT_TRUE(created);
    subscriber_pc_ = created.value();
    const json transport = sfu->request("createWebRtcTransport");
    const json consumer = sfu->request("consume", {{"transportId", transport["id"]},
                                                   {"producerId", producer_id_},
                                                   {"rtpCapabilities", router["rtpCapabilities"]},
                                                   {"paused", false}});
    const auto offer = webrtc::testing::build_recv_offer(transport, {consumer});
    ASSERT_TRUE(await_done([&](webrtc::DoneCallback cb) {
      subscriber_pc_->SetRemoteDescription(webrtc::SdpType::kOffer, offer, std::move(cb));
    }));
    auto answer =
        await_sdp([&](webrtc::SdpCallback cb) { subscriber_pc_->CreateAnswer({}, std::move(cb)); });
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_TRUE(await_done([&](webrtc::DoneCallback cb) {
      subscriber_pc_->SetLocalDescription(webrtc::SdpType::kAnswer, answer.value(), std::move(cb));
    }));
    const auto transceivers = subscriber_pc_->GetTransceivers();
    ASSERT_EQ(transceivers.size(), 1U);
    auto renderer = PloxaVideoRenderer::Create(
        transceivers[0]->receiver()->track(),
        [this](WebRtcVideoFrame frame) { frames_.on_frame(std::move(frame)); });
    ASSERT_TRUE(renderer);
    renderer_ = std::move(renderer).value();
    sfu->request("connectTransport",
                 {{"transportId", transport["id"]},
                  {"dtlsParameters",
                   webrtc::testing::dtls_parameters(subscriber_pc_->local_description().value())}});
    ASSERT_TRUE(subscriber_observer_.wait_for(webrtc::PeerConnectionState::kConnected, 5s));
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

  std::set<Callback> publisher_callbacks() {
    auto all = webrtc::testing::all_callbacks();
    all.erase(Callback::kTrack);
    return all;
  }

  webrtc::testing::StrictObserver publisher_observer_{publisher_callbacks()};
  webrtc::testing::StrictObserver subscriber_observer_{webrtc::testing::all_callbacks()};
  webrtc::PeerConnection publisher_pc_;
  webrtc::PeerConnection subscriber_pc_;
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
