// Time to media through the media client library and the local SFU (needs tools/testservice):
// from Device::Load to the first packet of a produced video track counted by the SFU, and from
// consume to its first decoded frame. Prints each run and the median of 20.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ploxa/media_testing/test_media.h"
#include "ploxa/mediaclient/device.h"
#include "sfu_session.h"

namespace {

using namespace ploxa;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mediaclient::testing::SfuRecvListener;
using mediaclient::testing::SfuSendListener;
using nlohmann::json;

// One object serves as listener for both roles and ignores transport closing, since main closes
// everything itself. It is declared outside the loop and so outlives every producer and consumer.
struct NoClose : mediaclient::Producer::Listener, mediaclient::Consumer::Listener {
  void OnTransportClose(mediaclient::Producer*) override {}
  void OnTransportClose(mediaclient::Consumer*) override {}
};

double ms(Clock::duration d) {
  // The floating-point period keeps fractions: 1500 microseconds become 1.5.
  return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so sorting leaves the caller's values in run order. Needs at least one value; for
// the 20 runs it averages sorted elements 9 and 10.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Adds up all stats entries of the producer, counting an entry without packetCount as zero. Each
// call is a request to the SFU, so the measured time includes the round trip that first sees a
// packet.
std::uint64_t packets(webrtc::testing::SfuProcess& sfu, const std::string& producerId) {
  std::uint64_t total = 0;
  for (const auto& s : sfu.request("getProducerStats", {{"producerId", producerId}}))
    total += s.value("packetCount", std::uint64_t{0});
  return total;
}

}  // namespace

int main() {
  webrtc::testing::SfuProcess sfu;
  const auto router = sfu.request("createRouter");
  auto created = webrtc::WebRtcContext::create({});
  // Alternative 0 of the returned variant holds the context; any other index means creation
  // failed.
  if (created.index() != 0) {
    std::fprintf(stderr, "no engine context\n");
    return 1;
  }
  auto context = std::move(std::get<0>(created));
  mediaclient::PeerConnection::Options options;
  // A bare pointer, so the context has to outlive all that uses these options.
  options.factory = context->factory().get();

  auto audioSource = webrtc::make_ref_counted<webrtc::PloxaAudioSource>();
  auto videoSource = webrtc::make_ref_counted<webrtc::PloxaVideoSource>();
  auto videoTrack = context->factory()->CreateVideoTrack(videoSource);
  // Sources, track and pump are created once and shared by every run, which keeps their setup out
  // of the timings.
  webrtc::testing::MediaPump pump(audioSource, videoSource, 640, 480);
  NoClose closes;

  constexpr int kRuns = 20;
  std::vector<double> toProduced;
  std::vector<double> toFrame;
  for (int run = 0; run < kRuns; ++run) {
    // The first interval covers loading the device, creating the send transport on both sides and
    // producing, up to the first counted packet.
    const auto start = Clock::now();
    mediaclient::Device device;
    device.Load(router["rtpCapabilities"], &options);
    auto st = sfu.request("createWebRtcTransport");
    // Declared before the transport that points to it, and therefore destroyed after it.
    SfuSendListener sendListener(sfu, st);
    std::unique_ptr<mediaclient::SendTransport> send(device.CreateSendTransport(
        &sendListener, st["id"].get<std::string>(), st["iceParameters"], st["iceCandidates"],
        st["dtlsParameters"], json::array(), &options, json::object()));
    std::unique_ptr<mediaclient::Producer> producer(send->Produce(
        &closes, videoTrack.get(), nullptr, nullptr, nullptr, false, false, false, json::object()));
    // A run that times out ends the benchmark with status 1, so a median is printed only when all
    // runs succeeded.
    if (!webrtc::testing::wait_until([&] { return packets(sfu, producer->GetId()) > 0; }, 10s)) {
      std::fprintf(stderr, "run %d: the SFU counted no packet\n", run);
      return 1;
    }
    // Read before the receive transport is created, so that work falls into neither interval.
    const auto produced = Clock::now();

    auto rt = sfu.request("createWebRtcTransport");
    SfuRecvListener recvListener(sfu, rt);
    std::unique_ptr<mediaclient::RecvTransport> recv(device.CreateRecvTransport(
        &recvListener, rt["id"].get<std::string>(), rt["iceParameters"], rt["iceCandidates"],
        rt["dtlsParameters"], json::array(), &options, json::object()));
    webrtc::testing::CountingVideoSink sink;
    // The second interval starts with the receive transport object already in place and includes
    // the consume request, the local consumer, the resume and the first decoded frame.
    const auto consumeStart = Clock::now();
    auto c = sfu.request("consume", {{"transportId", rt["id"]},
                                     {"producerId", producer->GetId()},
                                     {"rtpCapabilities", device.GetRtpCapabilities()},
                                     {"paused", true}});
    // Needs a name because Consume takes its address.
    auto rtpParameters = c["rtpParameters"];
    std::unique_ptr<mediaclient::Consumer> consumer(
        recv->Consume(&closes, c["id"].get<std::string>(), producer->GetId(), "video",
                      &rtpParameters, json::object()));
    auto track = webrtc::MediaStreamTrack::retain(consumer->GetTrack());
    // The cast holds because the consumer was created with kind "video".
    static_cast<webrtc::VideoTrack*>(track.get())->AddOrUpdateSink(&sink);
    sfu.request("resumeConsumer", {{"consumerId", consumer->GetId()}});
    const bool framed = webrtc::testing::wait_until([&] { return sink.frames() > 0; }, 10s);
    // Read before detaching the sink, which would otherwise add to the time. Detaching comes
    // before the check so that the failure path does it too.
    const auto frame = Clock::now();
    static_cast<webrtc::VideoTrack*>(track.get())->RemoveSink(&sink);
    if (!framed) {
      std::fprintf(stderr, "run %d: no frame decoded\n", run);
      return 1;
    }

    toProduced.push_back(ms(produced - start));
    toFrame.push_back(ms(frame - consumeStart));
    std::printf(
        "run %2d: load to first produced packet %7.1f ms, consume to first frame %7.1f ms\n", run,
        toProduced.back(), toFrame.back());
    // Producer and consumer close before the transports carrying them, then the SFU is told to
    // drop its side, so transports don't pile up on the shared router from run to run.
    consumer->Close();
    producer->Close();
    recv->Close();
    send->Close();
    sfu.request("closeTransport", {{"transportId", rt["id"]}});
    sfu.request("closeTransport", {{"transportId", st["id"]}});
  }
  pump.stop();
  std::printf(
      "median of %d: load to first produced packet %.1f ms, consume to first frame %.1f ms\n",
      kRuns, median(toProduced), median(toFrame));
  return 0;
}
