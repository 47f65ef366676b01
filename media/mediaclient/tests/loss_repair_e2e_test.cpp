// Loss repair on the real path: the device's capabilities, the library's answer and the
// producer's parameters carry a retransmission format for every video format, and packets
// lost or delayed through the SFU's relay are repaired both ways, in every video format we
// send, in a call with the microphone beside the camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "library_fixture.h"

namespace ploxa::mediaclient::testing {
namespace {

using webrtc::testing::wait_until;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The retransmission format of payload type `pt` among `codecs`, or null.
const json* rtxFor(const json& codecs, const char* ptKey, int pt) {
  for (const auto& c : codecs) {
    if (lower(c.value("mimeType", "")) == "video/rtx" && c["parameters"].value("apt", -1) == pt &&
        c.contains(ptKey)) {
      return &c;
    }
  }
  return nullptr;
}

// The time the receiver takes for `count` more frames.
std::chrono::steady_clock::duration timeFrames(const webrtc::testing::CountingVideoSink& frames,
                                               int count, std::chrono::seconds deadline) {
  const int from = frames.frames();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_until([&] { return frames.frames() >= from + count; }, deadline))
      << frames.frames() - from << " of " << count << " frames";
  return std::chrono::steady_clock::now() - start;
}

// The time the receiver takes for `count` frames on a lossless path, as a reference: no less
// than the camera's 30 frames a second take, since frames held back before the run may arrive
// in it as one burst (60 frames in 22 ms seen on a loaded machine).
std::chrono::steady_clock::duration losslessTime(const webrtc::testing::CountingVideoSink& frames,
                                                 int count, std::chrono::seconds deadline) {
  return std::max<std::chrono::steady_clock::duration>(
      timeFrames(frames, count, deadline), std::chrono::milliseconds(count * 1000 / 30));
}

std::int64_t ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The device's capabilities named only the first video format's retransmission format: the
// device reads them from an offer whose video m-line (after audio, bundled with port 0) was
// taken for a closed one, so VP8 and most H.264 forms were sent and received without repair.
TEST_F(LibraryTest, EveryVideoFormatOfTheDeviceHasItsRetransmissionFormat) {
  const auto& codecs = device.GetRtpCapabilities()["codecs"];
  int video = 0;
  for (const auto& c : codecs) {
    const auto mime = lower(c["mimeType"].get<std::string>());
    if (!mime.starts_with("video/") || mime == "video/rtx") continue;
    ++video;
    SCOPED_TRACE(c.dump());
    EXPECT_NE(rtxFor(codecs, "preferredPayloadType", c["preferredPayloadType"].get<int>()),
              nullptr);
  }
  EXPECT_GE(video, 2);
}

struct LossForm {
  const char* label;
  const char* mimeType;
  const char* profile;  // H.264 profile-level-id, or null
  int mode;             // H.264 packetization-mode
};

std::string formLabel(const ::testing::TestParamInfo<LossForm>& info) {
  return info.param.label;
}

// The device's codec of `form`; null when this machine cannot send it.
const json* formCodec(const Device& device, const LossForm& form) {
  for (const auto& c : device.GetRtpCapabilities()["codecs"]) {
    if (lower(c["mimeType"].get<std::string>()) != lower(form.mimeType)) continue;
    const auto& p = c["parameters"];
    if (form.profile != nullptr && (p.value("profile-level-id", "") != form.profile ||
                                    p.value("packetization-mode", -1) != form.mode)) {
      continue;
    }
    return &c;
  }
  return nullptr;
}

// The statistics record of `type` and `kind` among `stats`, or an empty object.
json statsOf(const json& stats, const char* type, const char* kind) {
  for (const auto& s : stats) {
    if (s.value("type", "") == type && s.value("kind", "") == kind) return s;
  }
  return json::object();
}

class LossRepairTest : public LibraryTest, public ::testing::WithParamInterface<LossForm> {
 protected:
  const json* deviceCodec() { return formCodec(device, GetParam()); }
  json sentVideo() { return statsOf(send().GetStats(), "outbound-rtp", "video"); }
  json receivedVideo() { return statsOf(recv().GetStats(), "inbound-rtp", "video"); }
};

// Both ways, lost packets went unrepaired: the producer had no retransmission format (the
// SFU's NACKs went unanswered) and the receiving side of the SFU's offer sent no NACK at all,
// so at 5 % loss an H.264 mode-0 stream decoded nothing. Later a subscriber that also received
// audio asked for key frames instead of its lost and late repaired packets, and kept a fraction
// of its frame rate.
TEST_P(LossRepairTest, LostPacketsAreRepairedBothWaysAndTheVideoKeepsComing) {
  const json* codec = deviceCodec();
  if (codec == nullptr) GTEST_SKIP() << "this machine sends no " << GetParam().label;
  const Call call = startCall(codec);
  auto* producer = call.video;
  const auto& sent = sendListener->produced.at(1);
  ASSERT_EQ(sent["codecs"].size(), 2U) << sent["codecs"].dump();
  EXPECT_NE(rtxFor(sent["codecs"], "payloadType", sent["codecs"][0]["payloadType"].get<int>()),
            nullptr)
      << sent["codecs"].dump();
  EXPECT_TRUE(sent["encodings"][0].contains("rtx")) << sent.dump();

  auto* consumer = call.videoIn;
  auto& frames = *call.frames;
  ASSERT_FALSE(HasFailure()) << "no frames before loss";
  constexpr int kRun = 60;
  (void)timeFrames(frames, kRun, 20s);  // the frames queued before the first one was shown
  sfu->request("setLoss", {{"transportId", send().GetId()}, {"fraction", 0.05}});
  sfu->request("setLoss",
               {{"transportId", recv().GetId()}, {"fraction", 0.05}, {"direction", "down"}});
  // The frames shown against those the sender made meanwhile: a loaded machine's encoder makes
  // fewer than 30 a second, and fewer still while a key frame takes its turn, so the time the
  // run took measured the machine as much as the repair.
  const json sentBefore = sentVideo();
  const int shownBefore = frames.frames();
  const auto lossy = timeFrames(frames, kRun, 20s);
  const json sentAfter = sentVideo();
  const int shown = frames.frames() - shownBefore;
  const double made =
      sentAfter.value("framesEncoded", 0.0) - sentBefore.value("framesEncoded", 0.0);
  const json received = receivedVideo();
  json in;
  json out;
  // The SFU's counters are read at most five times a second.
  auto lastRead = std::chrono::steady_clock::now() - 1s;
  const bool repaired = wait_until(
      [&] {
        if (std::chrono::steady_clock::now() - lastRead < 200ms) return false;
        lastRead = std::chrono::steady_clock::now();
        in = sfuStats("getProducerStats", "producerId", producer->GetId(), "inbound-rtp");
        out = sfuStats("getConsumerStats", "consumerId", consumer->GetId(), "outbound-rtp");
        return in.value("packetsRepaired", 0) > 0 && out.value("nackCount", 0) > 0 &&
               out.value("packetsRetransmitted", 0) > 0;
      },
      15s);
  EXPECT_TRUE(repaired) << "producer " << in.dump() << "\nconsumer " << out.dump();
  EXPECT_TRUE(in.contains("rtxSsrc")) << in.dump();
  // At least 70 % of the frames made are shown (90 % and more when each loss costs a round
  // trip, under a third when it costs a key frame). A sanitized receiver's backlog lengthens
  // each repair's round trip, so the floor is divided by kSlowdown as other frame-rate floors
  // are.
  EXPECT_GE(shown * webrtc::testing::kSlowdown, 0.7 * made)
      << made << " frames made, " << shown << " shown in " << ms(lossy)
      << " ms with 5 % lost both ways; consumer " << out.dump() << "\nsent before "
      << sentBefore.dump() << "\nsent after " << sentAfter.dump() << "\nreceived "
      << received.dump();
}

// The receiver asked for its lost packets at most once a regular RTCP interval (about 0.7 s
// at a few hundred kbit/s): at one packet in five lost on its downlink most losses went
// unasked for, the jitter buffer gave them up and the picture stood until a key frame.
TEST_P(LossRepairTest, OnALossyDownlinkTheReceiverAsksForEachLossAndKeepsItsFrameRate) {
  const json* codec = deviceCodec();
  if (codec == nullptr) GTEST_SKIP() << "this machine sends no " << GetParam().label;
  const Call call = startCall(codec);
  auto* consumer = call.videoIn;
  auto& frames = *call.frames;
  ASSERT_FALSE(HasFailure()) << "no frames";
  // The time the receiver takes for a run of frames, without loss and then with it.
  constexpr int kRun = 45;
  (void)timeFrames(frames, kRun, 20s);  // the frames queued before the first one was shown
  const auto lossless = losslessTime(frames, kRun, 20s);
  sfu->request("setLoss",
               {{"transportId", recv().GetId()}, {"fraction", 0.2}, {"direction", "down"}});
  const auto lossy = timeFrames(frames, kRun, 20s);
  const json out = sfuStats("getConsumerStats", "consumerId", consumer->GetId(), "outbound-rtp");
  // At least half the frame rate, as when a lost packet costs a round trip, not a key frame.
  // A sanitized receiver decodes fewer frames than are sent: its backlog lengthens each
  // repair's round trip past the jitter buffer's wait, so the floor is divided by kSlowdown as
  // other frame-rate floors are.
  EXPECT_LT(lossy, lossless * 2 * webrtc::testing::kSlowdown)
      << "without loss " << ms(lossless) << " ms, with 20 % lost " << ms(lossy) << " ms; consumer "
      << out.dump();
  EXPECT_GT(out.value("packetsRetransmitted", 0), 0) << out.dump();
}

// A lost packet was asked for again only after the stream's packet spacing: at a low frame
// rate (a camera in low light, an encoder skipping pictures, a stream's first second) once or
// twice within the jitter buffer's wait, then given up for a key frame, and the picture stood.
TEST_F(LibraryTest, AtALowFrameRateEachLostPacketIsAskedForUntilItComes) {
  const json* codec = formCodec(device, LossForm{"VP8", "video/VP8", nullptr, 0});
  ASSERT_NE(codec, nullptr);
  std::vector<webrtc::RtpEncodingParameters> encodings(1);
  encodings[0].max_framerate = 5.0F;
  const Call call = startCall(codec, false, &encodings);
  ASSERT_FALSE(HasFailure()) << "no frames";
  const auto videoOut = [&] {
    return sfuStats("getConsumerStats", "consumerId", call.videoIn->GetId(), "outbound-rtp");
  };
  const auto requests = [](const json& out) {
    return out.value("pliCount", 0) + out.value("firCount", 0);
  };
  sfu->request("setLoss",
               {{"transportId", recv().GetId()}, {"fraction", 0.2}, {"direction", "down"}});
  std::this_thread::sleep_for(1s);  // what was on the way before the loss left out
  const json before = videoOut();
  const json sentBefore = statsOf(send().GetStats(), "outbound-rtp", "video");
  const int shownBefore = call.frames->frames();
  std::this_thread::sleep_for(8s);  // the window measured, not a wait for an event
  const json after = videoOut();
  const json sentAfter = statsOf(send().GetStats(), "outbound-rtp", "video");
  const int shown = call.frames->frames() - shownBefore;
  const double made =
      sentAfter.value("framesEncoded", 0.0) - sentBefore.value("framesEncoded", 0.0);
  // With a request every retransmission round trip, about ten fit the wait. Asked for once,
  // one lost packet in five was given up, each key frame too: 30 to 39 key-frame requests in
  // 8 s and no picture shown at all. Asked for until it comes, some packets are still given up
  // on a loaded machine (a stall of the jitter buffer's thread past the wait, holes of 420 ms
  // between requests seen; one packet asked for 9 times in 500 ms never came): 0 to 12
  // requests, 76 to 100 % of the frames shown. The bounds sit between: under two requests a
  // second, at least 60 % of the frames.
  EXPECT_GT(after.value("packetsRetransmitted", 0) - before.value("packetsRetransmitted", 0), 0)
      << after.dump();
  EXPECT_LE(requests(after) - requests(before), static_cast<int>(15 * webrtc::testing::kSlowdown))
      << "consumer before " << before.dump() << "\nafter " << after.dump();
  EXPECT_GE(shown * webrtc::testing::kSlowdown, 0.6 * made)
      << made << " frames made, " << shown << " shown in 8 s with 20 % lost on the downlink";
}

// An H.265 receiver never asked for a key frame: its depayloader has no such option, so after
// packets lost for good the picture stayed broken until the sender's next periodic key frame.
TEST_P(LossRepairTest, PacketsLostForGoodBringAKeyFrameRequestAndThePictureBack) {
  const json* codec = deviceCodec();
  if (codec == nullptr) GTEST_SKIP() << "this machine sends no " << GetParam().label;
  const Call call = startCall(codec);
  auto* consumer = call.videoIn;
  auto& frames = *call.frames;
  ASSERT_FALSE(HasFailure()) << "no frames";
  const auto requests = [&] {
    const json out = sfuStats("getConsumerStats", "consumerId", consumer->GetId(), "outbound-rtp");
    return out.value("pliCount", 0) + out.value("firCount", 0);
  };
  const auto packetsSent = [&] {
    return sfuStats("getConsumerStats", "consumerId", consumer->GetId(), "outbound-rtp")
        .value("packetCount", 0);
  };
  // Long enough that the SFU can no longer resend them in time: every packet of a second (60
  // packets were a second of a black picture, but a third of one of a detailed picture, which
  // the jitter buffer's wait could sometimes still repair without a key frame).
  const int requestsBefore = requests();
  sfu->request("setLoss",
               {{"transportId", recv().GetId()}, {"fraction", 1.0}, {"direction", "down"}});
  const auto cutAt = packetsSent();
  const auto cutStart = std::chrono::steady_clock::now();
  auto lastRead = cutStart;
  ASSERT_TRUE(wait_until(
      [&] {
        if (std::chrono::steady_clock::now() - lastRead < 200ms) return false;
        lastRead = std::chrono::steady_clock::now();
        return lastRead - cutStart >= 1s && packetsSent() >= cutAt + 60;
      },
      10s));
  sfu->request("setLoss",
               {{"transportId", recv().GetId()}, {"fraction", 0.0}, {"direction", "down"}});
  const int framesAfterCut = frames.frames();
  int asked = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        if (std::chrono::steady_clock::now() - lastRead < 200ms) return false;
        lastRead = std::chrono::steady_clock::now();
        asked = requests() - requestsBefore;
        return asked > 0 && frames.frames() >= framesAfterCut + 15;
      },
      8s))
      << asked << " key-frame requests, " << frames.frames() - framesAfterCut << " frames";
}

// An H.265 publisher restarted its encoder at every new target the rate loop gave it (x265enc
// cannot change its rate while coding), so under a fifth lost both ways the estimate's
// wandering made a key frame nobody asked for every second or so (5 to 8 pictures' worth
// each); their losses cost the receiver the picture again and again (7 to 44 % of its frame
// rate kept, freezes of about 2 s).
TEST_F(LibraryTest, AnH265PublisherAtAFifthLostBothWaysMakesNoKeyFrameUnaskedFor) {
  const json* codec = formCodec(device, LossForm{"H265", "video/H265", nullptr, 0});
  if (codec == nullptr) GTEST_SKIP() << "this machine sends no H.265";
  const Call call = startCall(codec);
  ASSERT_FALSE(HasFailure()) << "no frames";
  const auto keyFramesMade = [&] {
    const json sent = statsOf(send().GetStats(), "outbound-rtp", "video");
    return sent.empty() ? -1.0 : sent.value("keyFramesEncoded", 0.0);
  };
  const auto keyFramesAsked = [&] {
    const json in = sfuStats("getProducerStats", "producerId", call.video->GetId(), "inbound-rtp");
    return in.value("pliCount", 0.0) + in.value("firCount", 0.0);
  };
  sfu->request("setLoss", {{"transportId", send().GetId()}, {"fraction", 0.2}});
  sfu->request("setLoss",
               {{"transportId", recv().GetId()}, {"fraction", 0.2}, {"direction", "down"}});
  // The estimate's first step down to what the loss leaves is a new rate, which costs one.
  std::this_thread::sleep_for(2s);  // the first step left out, not a wait for an event
  const double madeBefore = keyFramesMade();
  const double askedBefore = keyFramesAsked();
  const int framesBefore = call.frames->frames();
  std::this_thread::sleep_for(6s);  // the window measured, not a wait for an event
  const double made = keyFramesMade() - madeBefore;
  const double asked = keyFramesAsked() - askedBefore;
  ASSERT_GE(madeBefore, 0) << "no video sender statistics";
  // Requests close together bring one key frame; the estimate's moves beyond a fifth, at
  // this loss one or two in 6 s (6 to 11 unasked for before), bring one each.
  EXPECT_LE(made, asked + 3) << made << " key frames made, " << asked
                             << " asked for by the SFU; frames received meanwhile "
                             << call.frames->frames() - framesBefore;
}

// A simulcast layer's retransmissions carried no stream id, and the offer mapped no repaired
// stream id for them, so the SFU could not tell which layer they repaired and dropped them all
// ("no stream found"): the camera's uplink losses went unrepaired.
TEST_F(LibraryTest, EachSimulcastLayerIsRepairedOnALossyUplink) {
  relayed = true;
  std::vector<webrtc::RtpEncodingParameters> layers(3);
  layers[0].scale_resolution_down_by = 4.0F;
  layers[1].scale_resolution_down_by = 2.0F;
  auto* video = produce(videoTrack.get(), &layers);
  // As after an outage: the restart's descriptions are the ones the retransmissions follow.
  auto fresh = sfu->request("restartIce", {{"transportId", send().GetId()}});
  send().RestartIce(fresh["iceParameters"]);
  sfu->request("setLoss", {{"transportId", send().GetId()}, {"fraction", 0.1}});
  std::map<std::string, json> streams;
  auto lastRead = std::chrono::steady_clock::now() - 1s;
  const bool repaired = wait_until(
      [&] {
        if (std::chrono::steady_clock::now() - lastRead < 200ms) return false;
        lastRead = std::chrono::steady_clock::now();
        for (const auto& s : sfu->request("getProducerStats", {{"producerId", video->GetId()}})) {
          if (s.value("type", "") == "inbound-rtp") streams[s.value("rid", "")] = s;
        }
        return streams.size() == 3 && std::all_of(streams.begin(), streams.end(), [](auto& s) {
                 return s.second.contains("rtxSsrc") && s.second.value("packetsRepaired", 0) > 0;
               });
      },
      15s);
  EXPECT_TRUE(repaired) << json(streams).dump();
}

// Each received stream's packetsLost was the bundle's first jitter buffer's: video dropped
// nothing yet reported all the audio's losses, which fed the video loss of the telemetry.
TEST_F(LibraryTest, EachReceivedStreamReportsItsOwnLosses) {
  relayed = true;
  auto* audio = consume(*produce(audioTrack.get()));
  auto* video = consume(*produce(videoTrack.get()));
  auto& frames = watch(*video);
  ASSERT_TRUE(wait_until([&] { return frames.frames() >= 5; }, 10s));
  const auto audioSsrc = audio->GetRtpParameters()["encodings"][0]["ssrc"];
  sfu->request("setLoss", {{"transportId", recv().GetId()},
                           {"fraction", 0.3},
                           {"direction", "down"},
                           {"ssrc", audioSsrc}});
  std::map<std::string, double> lost;
  auto lastRead = std::chrono::steady_clock::now() - 1s;
  EXPECT_TRUE(wait_until(
      [&] {
        if (std::chrono::steady_clock::now() - lastRead < 200ms) return false;
        lastRead = std::chrono::steady_clock::now();
        for (const auto& s : recv().GetStats()) {
          if (s.value("type", "") == "inbound-rtp")
            lost[s.value("kind", "")] = s.value("packetsLost", -1.0);
        }
        return lost["audio"] >= 20 && frames.frames() >= 60;
      },
      10s))
      << "audio lost " << lost["audio"];
  EXPECT_LE(lost["video"], 2) << "audio lost " << lost["audio"];
  EXPECT_GE(lost["video"], 0);
}

// A subscriber that also received audio never asked for a lost video packet: webrtcbin set
// every jitter buffer of the bundle from each transceiver in turn, so the last m-line's
// (audio's: no retransmissions) held for the video too, which asked for key frames instead.
class MLineOrderTest : public LibraryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MLineOrderTest, VideoLostOnTheDownlinkIsAskedForAndRepaired) {
  const Call call = startCall(nullptr, GetParam());
  ASSERT_FALSE(HasFailure());
  const auto counts = [&] {
    return sfuStats("getConsumerStats", "consumerId", call.videoIn->GetId(), "outbound-rtp");
  };
  const json before = counts();
  sfu->request("setLoss",
               {{"transportId", recv().GetId()}, {"fraction", 0.05}, {"direction", "down"}});
  const int framesBefore = call.frames->frames();
  json out;
  auto lastRead = std::chrono::steady_clock::now();
  const bool repaired = wait_until(
      [&] {
        if (std::chrono::steady_clock::now() - lastRead < 200ms) return false;
        lastRead = std::chrono::steady_clock::now();
        out = counts();
        return out.value("nackCount", 0) > before.value("nackCount", 0) &&
               out.value("packetsRetransmitted", 0) > before.value("packetsRetransmitted", 0) &&
               call.frames->frames() >= framesBefore + 60;
      },
      15s);
  EXPECT_TRUE(repaired) << "before " << before.dump() << "\nunder loss " << out.dump()
                        << "\nframes under loss " << call.frames->frames() - framesBefore;
}

std::string orderLabel(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "AudioFirst" : "VideoFirst";
}

INSTANTIATE_TEST_SUITE_P(Orders, MLineOrderTest, ::testing::Bool(), orderLabel);

struct Jitter {
  const char* label;
  LossForm form;
  bool reorder;
};

class JitterTest : public LibraryTest, public ::testing::WithParamInterface<Jitter> {};

// The downlink holds each packet 10 to 70 ms.
constexpr std::chrono::milliseconds kLinkBase{10};
constexpr std::chrono::milliseconds kLinkJitter{60};
// The longest a video jitter buffer waits for a late packet (its latency's ceiling).
constexpr std::chrono::milliseconds kVideoLongestWait{500};

// Each packet held 10 to 70 ms on the downlink stopped the video (15 to 4 fps in order, 0.3
// reordered, freezes of seconds): its jitter buffer gave up on every packet later than the
// audio's short latency and asked for a key frame instead; the audio's gave up on packets
// that came later than its 40 ms.
TEST_P(JitterTest, DelayVariationOnTheDownlinkCostsNoFramesAndNoFreeze) {
  const json* codec = formCodec(device, GetParam().form);
  if (codec == nullptr) GTEST_SKIP() << "this machine sends no " << GetParam().form.label;
  const Call call = startCall(codec);
  ASSERT_FALSE(HasFailure());
  auto& frames = *call.frames;
  constexpr int kRun = 90;
  const auto timeRun = [&] { return timeFrames(frames, kRun, 30s); };
  const auto videoOut = [&] {
    return sfuStats("getConsumerStats", "consumerId", call.videoIn->GetId(), "outbound-rtp");
  };
  const auto requests = [](const json& out) {
    return out.value("pliCount", 0) + out.value("firCount", 0);
  };
  // Audio packets the receiver's jitter buffer gave up (lost or too late).
  const auto audioLost = [&] {
    const json audio = statsOf(recv().GetStats(), "inbound-rtp", "audio");
    return audio.empty() ? -1.0 : audio.value("packetsLost", 0.0);
  };
  (void)timeRun();  // the frames queued before the first one was shown come in a burst
  const auto steady = losslessTime(frames, kRun, 30s);
  const auto ssrcOf = [](const Consumer* consumer) {
    return consumer->GetRtpParameters()["encodings"][0]["ssrc"];
  };
  // One run of the jittered link. The relay times each stream's way through it, so the delay the
  // machine added (a sender, SFU or relay waiting for a CPU) is told from the link's: a receiver
  // cannot tell the two apart.
  struct Run {
    std::chrono::steady_clock::duration jittered;
    std::chrono::steady_clock::duration gap;
    std::chrono::steady_clock::time_point gapEnd;  // on the clock of the relay's reports
    int requests = 0;
    double audioLost = 0;
    json video;  // the relay's report of the video's way
    json audio;  // and of the audio's
  };
  const auto run = [&] {
    const json before = videoOut();
    const double audioLostBefore = audioLost();
    for (const auto& [consumer, clockRate] :
         {std::pair{call.audioIn, 48000}, {call.videoIn, 90000}}) {
      sfu->request(
          "watchLateness",
          {{"transportId", recv().GetId()}, {"ssrc", ssrcOf(consumer)}, {"clockRate", clockRate}});
    }
    sfu->request("setDelay", {{"transportId", recv().GetId()},
                              {"baseMs", kLinkBase.count()},
                              {"jitterMs", kLinkJitter.count()},
                              {"reorder", GetParam().reorder},
                              {"direction", "down"}});
    Run r;
    const auto from = std::chrono::steady_clock::now();
    r.jittered = timeRun();
    const auto to = std::chrono::steady_clock::now();
    r.gap = frames.longest_gap(from, to);
    r.gapEnd = frames.longest_gap_end(from, to);
    r.requests = requests(videoOut()) - requests(before);
    r.audioLost = audioLost() - audioLostBefore;
    r.video =
        sfu->request("lateness", {{"transportId", recv().GetId()}, {"ssrc", ssrcOf(call.videoIn)}});
    r.audio = sfu->request("lateness", {{"transportId", recv().GetId()},
                                        {"ssrc", ssrcOf(call.audioIn)},
                                        {"marginMs", 15},
                                        {"ceilingMs", 300}});
    return r;
  };
  // A video packet the machine held so long that it came later than the receiver ever waits is
  // rightly given up for a key frame, whose recovery a loaded machine stretches to seconds: what
  // the link does is measured again, in up to three runs. (Under load, every video bound failed
  // beside such packets and held beside those the machine held less.)
  const auto heldBeyondWait = [](const Run& r) {
    return kLinkBase + kLinkJitter + std::chrono::milliseconds(r.video.value("worstBeyondMs", 0)) >
           kVideoLongestWait;
  };
  std::string runs;
  Run r = run();
  for (int attempt = 2; attempt <= 3 && heldBeyondWait(r); ++attempt) {
    runs += "the machine held video " + r.video.dump() + "; ";
    (void)timeFrames(frames, 30, 30s);  // what was given up is recovered from first
    r = run();
  }
  constexpr double kSlowdown = webrtc::testing::kSlowdown;
  // Of about 150 audio packets, none given up but the first late one or two, which show the
  // jitter buffer the path's new variation: the target rises only as a late packet arrives,
  // and on the 10-70 ms link at most two new peaks come too late for the one before. A sanitized
  // receiver stalls longer and more often, so that allowance is scaled. On a loaded machine the
  // sender, the SFU or the relay held packets up to 1.8 s beyond the link's 70 ms, which the
  // receiver cannot tell from the link's delay: allowed beside them are the packets the relay
  // saw leave later than the link makes them, overtaken by a later one, and later by over the
  // jitter buffer's 15 ms margin than every packet before them or later than its 300 ms ceiling.
  EXPECT_LE(r.audioLost, 2 * kSlowdown + r.audio.value("atRisk", 0.0))
      << runs << "audio beyond the link " << r.audio.dump();
  if (heldBeyondWait(r)) {
    GTEST_SKIP() << "the machine held video beyond the receiver's longest wait in every run: "
                 << runs << r.video.dump();
  }
  // The frame rate kept (within a loaded machine's spread) against the rate the sender made,
  // no freeze, no picture given up, beyond the longest the machine held a video packet: no wait
  // of the receiver grew by more. A sanitized receiver decodes fewer frames than are sent, and
  // its backlog adds to each packet's delay: the spread, the freeze and the pictures given up
  // are scaled by kSlowdown.
  const auto held = std::chrono::milliseconds(r.video.value("worstBeyondMs", 0));
  const double frameMs = r.video["frameMs"].is_number() ? r.video["frameMs"].get<double>() : 0;
  const auto sent = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(kRun * frameMs));
  EXPECT_LT(r.jittered, std::max(steady, sent) * (1 + 0.25 * kSlowdown) + held)
      << ms(steady) << " ms without jitter, " << ms(r.jittered) << " ms with it for " << kRun
      << " frames; " << runs << "video " << r.video.dump();
  EXPECT_LT(r.gap, webrtc::testing::slowed(500ms) + held)
      << "longest gap " << ms(r.gap) << " ms, ended at " << ms(r.gapEnd.time_since_epoch())
      << " ms; " << runs << "video " << r.video.dump();
  EXPECT_LE(r.requests, static_cast<int>(kSlowdown)) << runs << "video " << r.video.dump();
}

std::string jitterLabel(const ::testing::TestParamInfo<Jitter>& info) {
  return info.param.label;
}

constexpr LossForm kVp8{"VP8", "video/VP8", nullptr, 0};
constexpr LossForm kH264Mode1{"BaselineMode1", "video/H264", "42e01f", 1};
constexpr LossForm kH264Mode0{"BaselineMode0", "video/H264", "42e01f", 0};

INSTANTIATE_TEST_SUITE_P(Delays, JitterTest,
                         ::testing::Values(Jitter{"VP8InOrder", kVp8, false},
                                           Jitter{"VP8Reordered", kVp8, true},
                                           Jitter{"H264Mode1InOrder", kH264Mode1, false},
                                           Jitter{"H264Mode1Reordered", kH264Mode1, true},
                                           Jitter{"H264Mode0InOrder", kH264Mode0, false},
                                           Jitter{"H264Mode0Reordered", kH264Mode0, true}),
                         jitterLabel);

INSTANTIATE_TEST_SUITE_P(VideoFormats, LossRepairTest,
                         ::testing::Values(LossForm{"VP8", "video/VP8", nullptr, 0},
                                           LossForm{"BaselineMode1", "video/H264", "42e01f", 1},
                                           LossForm{"BaselineMode0", "video/H264", "42e01f", 0},
                                           LossForm{"HighMode1", "video/H264", "640c1f", 1},
                                           LossForm{"HighMode0", "video/H264", "640c1f", 0},
                                           LossForm{"H265", "video/H265", nullptr, 0}),
                         formLabel);

}  // namespace
}  // namespace ploxa::mediaclient::testing
