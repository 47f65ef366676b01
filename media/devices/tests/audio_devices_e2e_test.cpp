// The audio device layer end to end through the local SFU: a tone written into a virtual
// microphone is sent by one peer connection, consumed by a second, mixed into playout and read
// back from a virtual speaker, while an audio renderer on the received track gets its chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "ploxa/devices/audio_device_module.h"
#include "ploxa/devices/audio_renderer.h"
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
using webrtc::testing::StrictObserver;

std::set<Callback> publisher_callbacks() {
  auto all = webrtc::testing::all_callbacks();
  all.erase(Callback::kTrack);
  return all;
}

double rms(const std::int16_t* samples, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(n));
}

class AudioDevicesSfuTest : public webrtc::testing::SfuFixture {
 protected:
  void SetUp() override {
    SfuFixture::SetUp();
    module = PloxaAudioDeviceModule::Create();
    engine = std::make_unique<VoiceEngine>(context->factory(), module);
  }
  void TearDown() override {
    stop_tone = true;
    if (tone.joinable()) tone.join();
    renderer = {};
    if (subscriber) subscriber->Close();
    if (publisher) publisher->Close();
    engine.reset();
  }

  // Sends the microphone track to the SFU; answers the producer id.
  std::string publish(const ScopedRefPtr<webrtc::PloxaAudioSource>& source) {
    auto created = context->factory()->CreatePeerConnection({}, &publisher_observer);
    EXPECT_TRUE(created.ok());
    publisher = created.value();
    const auto transport = sfu->request("createWebRtcTransport");
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    EXPECT_TRUE(publisher->AddTransceiver(context->factory()->CreateAudioTrack(source), init).ok());
    auto offer = await_sdp([&](webrtc::SdpCallback cb) { publisher->CreateOffer({}, cb); });
    EXPECT_TRUE(offer.ok());
    EXPECT_TRUE(await_done([&](webrtc::DoneCallback cb) {
      publisher->SetLocalDescription(webrtc::SdpType::kOffer, offer.value(), cb);
    }));
    const auto local = publisher->local_description().value();
    sfu->request("connectTransport", {{"transportId", transport["id"]},
                                      {"dtlsParameters", webrtc::testing::dtls_parameters(local)}});
    const auto answer = webrtc::testing::build_send_answer(local, transport);
    EXPECT_TRUE(await_done([&](webrtc::DoneCallback cb) {
      publisher->SetRemoteDescription(webrtc::SdpType::kAnswer, answer, cb);
    }));
    const auto media = webrtc::testing::read_offer(local).at(0);
    const auto produced =
        sfu->request("produce", {{"transportId", transport["id"]},
                                 {"kind", "audio"},
                                 {"rtpParameters", webrtc::testing::produce_parameters(media)}});
    EXPECT_TRUE(publisher_observer.wait_for(webrtc::PeerConnectionState::kConnected, 5s));
    return produced["id"].get<std::string>();
  }

  // Consumes the producer on a second peer connection; answers its audio track.
  webrtc::MediaStreamTrack subscribe(const std::string& producer) {
    auto created = context->factory()->CreatePeerConnection({}, &subscriber_observer);
    EXPECT_TRUE(created.ok());
    subscriber = created.value();
    const auto transport = sfu->request("createWebRtcTransport");
    const auto consumer = sfu->request("consume", {{"transportId", transport["id"]},
                                                   {"producerId", producer},
                                                   {"rtpCapabilities", router["rtpCapabilities"]},
                                                   {"paused", false}});
    const auto offer = webrtc::testing::build_recv_offer(transport, {consumer});
    EXPECT_TRUE(await_done([&](webrtc::DoneCallback cb) {
      subscriber->SetRemoteDescription(webrtc::SdpType::kOffer, offer, cb);
    }));
    auto answer = await_sdp([&](webrtc::SdpCallback cb) { subscriber->CreateAnswer({}, cb); });
    EXPECT_TRUE(answer.ok());
    EXPECT_TRUE(await_done([&](webrtc::DoneCallback cb) {
      subscriber->SetLocalDescription(webrtc::SdpType::kAnswer, answer.value(), cb);
    }));
    auto track = subscriber->GetTransceivers().at(0)->receiver()->track();
    sfu->request("connectTransport",
                 {{"transportId", transport["id"]},
                  {"dtlsParameters",
                   webrtc::testing::dtls_parameters(subscriber->local_description().value())}});
    EXPECT_TRUE(subscriber_observer.wait_for(webrtc::PeerConnectionState::kConnected, 5s));
    return track;
  }

  // Writes a 440 Hz tone into the microphone in 100 ms writes, keeping three of them queued
  // ahead of the paced sender as a host would, until stopped.
  void start_tone(const ScopedRefPtr<PloxaVirtualMicrophoneDevice>& mic) {
    tone = std::thread([this, mic] {
      std::vector<std::int16_t> samples(4800);
      std::size_t t = 0;
      int in_flight = 0;
      while (!stop_tone) {
        if (in_flight >= 3) {
          if (written.blocking_pop_for(1000)) --in_flight;
          continue;
        }
        for (auto& s : samples) {
          s = static_cast<std::int16_t>(
              8000 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(t++) / 48000));
        }
        auto taken = mic->WriteFrames(samples.data(), samples.size() * 2, 4800, 0,
                                      &AudioDevicesSfuTest::on_written, &written);
        if (!taken.ok()) return;
        ++in_flight;
      }
    });
  }
  static void on_written(void* queue, std::uint64_t, std::size_t) {
    static_cast<CppQueue<int>*>(queue)->push(0);
  }

  ScopedRefPtr<PloxaAudioDeviceModule> module;
  std::unique_ptr<VoiceEngine> engine;
  StrictObserver publisher_observer{publisher_callbacks()};
  StrictObserver subscriber_observer{webrtc::testing::all_callbacks()};
  webrtc::PeerConnection publisher;
  webrtc::PeerConnection subscriber;
  // The renderer calls back until TearDown: what it counts lives as long as it does.
  std::atomic<std::size_t> rendered{0};
  std::atomic<bool> bad_render{false};
  ScopedRefPtr<PloxaAudioRenderer> renderer;
  CppQueue<int> written;  // a completion per write of the tone
  std::atomic<bool> stop_tone{false};
  std::thread tone;
};

TEST_F(AudioDevicesSfuTest, ToneFromAVirtualMicrophoneIsReadBackFromAVirtualSpeaker) {
  auto speaker = module->CreateSpeakerDevice("spk", 48000, 1, false).value();
  auto mic = module->CreateMicrophoneDevice("mic", 48000, 1, true).value();
  ASSERT_EQ(module->SetPlayoutDevice("spk"), 0);
  ASSERT_TRUE(speaker->Started()) << "selected while playout runs: it plays at once";
  ASSERT_EQ(module->SetRecordingDevice("mic"), 0);
  const auto source = engine->CreateAudioSource();
  ASSERT_TRUE(module->Recording());
  const auto producer = publish(source);
  ASSERT_FALSE(HasFatalFailure());
  const auto track = subscribe(producer);
  ASSERT_FALSE(HasFatalFailure());

  renderer = PloxaAudioRenderer::Create(track, 16000, 1, [this](ScopedRefPtr<PloxaAudioData> data) {
               if (data->sample_rate() != 16000 || data->num_channels() != 1 ||
                   data->num_audio_frames() != 160) {
                 bad_render = true;
               }
               ++rendered;
             }).value();
  start_tone(mic);

  // 10 ms reads until the tone arrives, then 5 s of it without a gap.
  constexpr std::size_t kChunk = 480;
  constexpr double kHeard = 1000;  // the tone's RMS is about 5600
  std::vector<std::int16_t> chunk(kChunk);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool arrived = false;
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    auto read = speaker->ReadAudioFramesBlock(chunk.data(), kChunk * 2, kChunk);
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read.value(), kChunk);
    arrived = rms(chunk.data(), kChunk) > kHeard;
  }
  ASSERT_TRUE(arrived) << "no tone within 10 s";
  const std::size_t rendered_before = rendered.load();
  const auto from = std::chrono::steady_clock::now();
  std::vector<std::int16_t> heard;
  std::size_t gaps = 0;
  for (int i = 0; i < 500; ++i) {
    auto read = speaker->ReadAudioFramesBlock(chunk.data(), kChunk * 2, kChunk);
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read.value(), kChunk);
    if (rms(chunk.data(), kChunk) < kHeard) ++gaps;
    heard.insert(heard.end(), chunk.begin(), chunk.end());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const std::size_t rendered_chunks = rendered.load() - rendered_before;
  EXPECT_EQ(gaps, 0U) << "of 500 chunks";
  EXPECT_NEAR(seconds, 5.0, 0.5) << "the speaker is paced in real time";
  EXPECT_NEAR(webrtc::testing::estimate_frequency(heard, 48000, 5.0), 440.0, 5.0);
  EXPECT_NEAR(static_cast<double>(rendered_chunks), seconds * 100, seconds * 10);
  EXPECT_FALSE(bad_render.load());
}

}  // namespace
}  // namespace ploxa::devices
