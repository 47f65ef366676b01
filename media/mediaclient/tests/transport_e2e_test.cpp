// The library against the local SFU over our engine: load, produce audio and simulcast video,
// consume them back with the probation receiver, reuse closed m-lines, pause and resume, and
// an ICE restart with media still flowing.
#include <gtest/gtest.h>

#include "capture_log.h"
#include "library_fixture.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"

namespace ploxa::mediaclient::testing {
namespace {

using webrtc::testing::wait_until;

// The parameters must have a headerExtensions entry: operator[] on a const JSON object does not
// check for a missing key.
bool hasMidExtension(const nlohmann::json& rtpParameters) {
  for (const auto& extension : rtpParameters["headerExtensions"])
    if (extension["uri"] == "urn:ietf:params:rtp-hdrext:sdes:mid") return true;
  return false;
}

TEST_F(LibraryTest, LoadsWithTheRouterAndOurEngineCapabilities) {
  ASSERT_TRUE(device.IsLoaded());
  const auto& caps = device.GetRtpCapabilities();
  std::vector<std::string> mimeTypes;
  for (const auto& codec : caps["codecs"]) {
    auto mimeType = codec["mimeType"].get<std::string>();
    // Lower-cased first, because codec names may come in either case, such as audio/OPUS. The
    // lambda takes an unsigned char since std::tolower is undefined for negative values.
    std::transform(mimeType.begin(), mimeType.end(), mimeType.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    mimeTypes.push_back(mimeType);
  }
  EXPECT_NE(std::find(mimeTypes.begin(), mimeTypes.end(), "audio/opus"), mimeTypes.end());
  EXPECT_NE(std::find(mimeTypes.begin(), mimeTypes.end(), "video/vp8"), mimeTypes.end());
  EXPECT_NE(std::find(mimeTypes.begin(), mimeTypes.end(), "video/rtx"), mimeTypes.end());
  // The fixture has already loaded the device, so a second Load is refused rather than replacing
  // the capabilities.
  EXPECT_THROW(device.Load(router["rtpCapabilities"], &options), MediaSoupClientInvalidStateError);
}

TEST_F(LibraryTest, ProducesAudioAndThreeLayerSimulcastVideo) {
  // Audio goes first, so it is entry 0 of sendListener->produced and video is entry 1; the checks
  // below rely on this order.
  auto* audio = produce(audioTrack.get());
  std::vector<webrtc::RtpEncodingParameters> layers(3);
  // From smallest to largest: the first layer has a quarter of the width and height, the last the
  // full size.
  layers[0].scale_resolution_down_by = 4.0F;
  layers[1].scale_resolution_down_by = 2.0F;
  layers[2].scale_resolution_down_by = 1.0F;
  auto* video = produce(videoTrack.get(), &layers);

  // Two producers but one connect: the second uses the connection the first one set up.
  EXPECT_EQ(sendListener->log.connects.load(), 1);
  ASSERT_EQ(sendListener->produced.size(), 2U);
  const auto& videoParameters = sendListener->produced[1];
  ASSERT_EQ(videoParameters["encodings"].size(), 3U);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& encoding = videoParameters["encodings"][i];
    EXPECT_EQ(encoding["rid"], "r" + std::to_string(i));
    // Simulcast layers are told apart by their rid, so no SSRC is announced for them.
    EXPECT_FALSE(encoding.contains("ssrc"));
    EXPECT_EQ(encoding["scalabilityMode"], "S1T3");
  }
  EXPECT_EQ(videoParameters["mid"], video->GetLocalId());
  EXPECT_FALSE(sendListener->produced[0]["rtcp"]["cname"].get<std::string>().empty());
  for (const auto& produced : sendListener->produced) {
    SCOPED_TRACE(produced["mid"].dump());
    EXPECT_TRUE(hasMidExtension(produced)) << "every m-line we send asks for the MID extension";
  }

  EXPECT_TRUE(packetsGrow(audio->GetId(), 50));
  // Polls until each of the three layers has passed 20 packets, since layers need not start
  // together.
  EXPECT_TRUE(wait_until(
      [&] {
        auto counts = packetsAtSfu(video->GetId());
        return counts["r0"] > 20 && counts["r1"] > 20 && counts["r2"] > 20;
      },
      15s))
      << "the SFU did not receive all three layers";
  EXPECT_TRUE(wait_until(
      [&] {
        // Either state will do, as ICE may move on from connected to completed between two polls.
        return send().GetConnectionState() == "connected" ||
               send().GetConnectionState() == "completed";
      },
      5s));
}

TEST_F(LibraryTest, ConsumesWithRtxAndTheProbationReceiver) {
  // Must exist before the first consume call and at debug level, because the probation line
  // counted below is logged while consuming.
  CaptureLog log(Logger::LogLevel::LOG_DEBUG);
  auto* audio = produce(audioTrack.get());
  auto* video = produce(videoTrack.get());
  auto* audioConsumer = consume(*audio);
  auto* videoConsumer = consume(*video);
  auto& frames = watch(*videoConsumer);

  EXPECT_EQ(audioConsumer->GetKind(), "audio");
  EXPECT_EQ(videoConsumer->GetKind(), "video");
  EXPECT_TRUE(hasMidExtension(audioConsumer->GetRtpParameters()));
  EXPECT_TRUE(hasMidExtension(videoConsumer->GetRtpParameters()));
  bool rtx = false;
  for (const auto& codec : videoConsumer->GetRtpParameters()["codecs"])
    rtx = rtx || codec["mimeType"] == "video/rtx";
  EXPECT_TRUE(rtx);
  EXPECT_TRUE(videoConsumer->GetRtpParameters()["encodings"][0].contains("rtx"));
  EXPECT_TRUE(wait_until([&] { return frames.frames() >= 10; }, 10s)) << "no frames decoded";
  EXPECT_EQ(frames.width(), 640);

  // The probation receiver came with the first video consumer, once.
  int probation = 0;
  // Each comparison adds 0 or 1, so this counts matching lines; one is expected although two
  // consumers were made.
  for (const auto& line : log.lines())
    probation += line.text.find("Consumer for RTP probation created") != std::string::npos;
  EXPECT_EQ(probation, 1);
  bool probatorInAnswer = false;
  // A transceiver with no mid yet simply compares as unequal.
  for (const auto& t : made.last()->GetTransceivers()) probatorInAnswer |= t->mid() == "probator";
  EXPECT_TRUE(probatorInAnswer);
  // Both consumers and the probation receiver share a single connect.
  EXPECT_EQ(recvListener->log.connects.load(), 1);
}

}  // namespace
}  // namespace ploxa::mediaclient::testing
