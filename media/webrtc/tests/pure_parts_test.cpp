// The engine's pure parts: key-frame rate limit, VP8's key frame cap, SDP edits, ICE servers, sender parameters
// JSON, audio level, the track repository and the task thread.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "keyframe_limiter.h"
#include "ploxa/webrtc/ice_servers.h"
#include "ploxa/webrtc/media_stream.h"
#include "ploxa/webrtc/rtp_parameters.h"
#include "ploxa/webrtc/rtp_views.h"
#include "ploxa/webrtc/thread.h"
#include "ploxa/webrtc/webrtc_context.h"
#include "sdp_edit.h"
#include "video_encoder_settings.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using Action = KeyFrameLimiter::Action;

// One limiter takes the steps in order, so a row depends on those before it. Layer 1 gets its key
// frame at 1000 ms, which blocks it until 1300 ms. The request at 1100 ms is therefore put off,
// and the one at 1200 ms finds that deferral pending and needs no timer of its own. Layer 2 has
// its own record and goes out at 1200 ms.
TEST(KeyFrameLimiterTest, OneKeyFramePerIntervalAndLaterRequestsMerge) {
  KeyFrameLimiter limiter(300ms);
  const KeyFrameLimiter::Clock::time_point t0{};
  struct Step {
    const char* label;
    std::chrono::milliseconds at;
    std::uint32_t layer;
    Action expected;
  };
  const Step steps[] = {
      {"first request goes out", 1000ms, 1, Action::kSendNow},
      {"inside the interval: deferred", 1100ms, 1, Action::kScheduleLater},
      {"another one merges into the deferred one", 1200ms, 1, Action::kMerged},
      {"other layers are independent", 1200ms, 2, Action::kSendNow},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.label);
    EXPECT_EQ(limiter.on_request(s.layer, t0 + s.at), s.expected);
  }
  // Due time counts from the key frame that went out, 1000 + 300 ms, not from the request at 1100
  // ms that was put off.
  EXPECT_EQ(limiter.deferred_at(1), t0 + 1300ms);
  // Firing takes the pending request away and counts as a key frame sent at 1300 ms. The request
  // at 1400 ms further down is therefore inside a new interval that ends at 1600 ms.
  EXPECT_TRUE(limiter.on_deferred(1, t0 + 1300ms));
  EXPECT_FALSE(limiter.on_deferred(1, t0 + 1300ms)) << "a deferred request fires once";
  // The deferred key frame restarts the interval.
  EXPECT_EQ(limiter.on_request(1, t0 + 1400ms), Action::kScheduleLater);
  // t0 is the clock's epoch, so a layer without a record must not be taken for one served at time
  // zero.
  EXPECT_EQ(limiter.on_request(3, t0), Action::kSendNow) << "a layer's first request at time zero";
}

// Spacing is twice the time the key frame takes at the layer's rate: 12000 bytes are 96000 bits,
// which take 768 ms at 125000 bit/s, so 1536 ms. An unknown size or rate gives zero, which leaves
// the limiter's own interval in force.
TEST(KeyFrameLimiterTest, ALayerGetsKeyFramesNoFasterThanItsRateCarriesThem) {
  struct Case {
    const char* label;
    std::size_t key_frame_bytes;
    unsigned rate_bps;
    std::chrono::milliseconds spacing;
  };
  // The spacing is not raised to the usual interval here: 15000 bytes at 2 Mbit/s take 60 ms and
  // give 120 ms, and the limiter then applies its longer 300 ms. In the last row 40000 bytes take
  // 2560 ms, and the doubled 5120 ms is cut to the maximum.
  const Case cases[] = {
      {"nothing known yet", 0, 125000, 0ms},
      {"no rate", 12000, 0, 0ms},
      {"a small key frame at a full rate: the usual interval holds", 15000, 2000000, 120ms},
      {"a detailed key frame behind a narrow uplink", 12000, 125000, 1536ms},
      {"never longer than the most", 40000, 125000, KeyFrameLimiter::kMaxSpacing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(KeyFrameLimiter::spacing(c.key_frame_bytes, c.rate_bps), c.spacing);
  }
  // A receiver asking every 0.3 s, as one losing packets behind a narrow uplink does, gets a key
  // frame each spacing, not one a request.
  KeyFrameLimiter limiter(300ms);
  const KeyFrameLimiter::Clock::time_point t0{};
  const auto spacing = KeyFrameLimiter::spacing(12000, 125000);
  EXPECT_EQ(limiter.on_request(1, t0, spacing), Action::kSendNow);
  // 300 ms would satisfy the usual interval, but the 1536 ms spacing is longer and decides.
  EXPECT_EQ(limiter.on_request(1, t0 + 300ms, spacing), Action::kScheduleLater);
  EXPECT_EQ(limiter.on_request(1, t0 + 600ms, spacing), Action::kMerged);
  EXPECT_EQ(limiter.deferred_at(1), t0 + spacing);
  // The deferred key frame becomes the new reference point, so the request 300 ms after it, now
  // with a spacing of 120 ms, has waited exactly the usual interval and goes out.
  EXPECT_TRUE(limiter.on_deferred(1, t0 + spacing));
  // Back at a full rate the usual interval holds again.
  EXPECT_EQ(limiter.on_request(1, t0 + spacing + 300ms, 120ms), Action::kSendNow);
}

// A layer at 236 kbit/s whose key frames of 21 kB take 712 ms to go out: its spacing is twice
// that. The SFU passes a request on only once the last one's key frame reached it, so a request
// after the key frame went out whole means the receiver did not get it.
TEST(KeyFrameLimiterTest, ARequestAfterTheKeyFrameWentOutWholeWaitsOnlyTheUsualInterval) {
  // Regression: such requests waited the spacing too, 450 to 500 ms more of a freeze each.
  using Time = KeyFrameLimiter::Clock::time_point;
  const Time t0{};
  const auto spacing = KeyFrameLimiter::spacing(21000, 236000);
  // 21000 bytes are 168000 bits, about 711.9 ms at 236000 bit/s; doubled that is 1423.7 ms, and
  // the fraction is cut off. The times below build on this value, so a mismatch ends the test
  // here.
  ASSERT_EQ(spacing, 1423ms);
  const Time asked = t0 + 1000ms;
  // 732 ms after the request, so the requests 400 ms and 800 ms after it fall on either side of
  // this moment.
  const Time out_whole = asked + 20ms + 712ms;
  struct Case {
    const char* label;
    // When the last key frame is or will be out whole. It may lie in the future, which means the
    // frame is still being sent.
    std::optional<Time> key_frame_left;
    Time at;
    Action expected;
    Time due;  // for kScheduleLater
  };
  // The spacing is waived only if the key frame left after the last granted request and no later
  // than now. At 800 ms the frame that left at 732 ms qualifies, and the 300 ms interval has
  // passed too, so the request goes out. A frame that left at 100 ms also qualifies, but at 200 ms
  // the interval still has 100 ms to run. One that left before the request, or none at all, leaves
  // the 1423 ms spacing in force.
  const Case cases[] = {
      {"while the key frame is still going out: the spacing", out_whole, asked + 400ms,
       Action::kScheduleLater, asked + spacing},
      {"once it is out whole: now", out_whole, asked + 800ms, Action::kSendNow, {}},
      {"out whole, within the usual interval: at its end", asked + 100ms, asked + 200ms,
       Action::kScheduleLater, asked + 300ms},
      {"a key frame from before the last request is no evidence", asked - 100ms, asked + 800ms,
       Action::kScheduleLater, asked + spacing},
      {"no key frame sent yet", std::nullopt, asked + 800ms, Action::kScheduleLater,
       asked + spacing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new limiter for each case, so that the request at `asked` is the layer's first and sets
    // the reference time for the second one.
    KeyFrameLimiter limiter(300ms);
    ASSERT_EQ(limiter.on_request(1, asked, spacing), Action::kSendNow);
    EXPECT_EQ(limiter.on_request(1, c.at, spacing, c.key_frame_left), c.expected);
    if (c.expected == Action::kScheduleLater) {
      EXPECT_EQ(limiter.deferred_at(1), c.due);
    }
  }
  // A request deferred while the key frame was going out is brought forward by one after it;
  // the timer set for the later time then finds nothing due.
  KeyFrameLimiter limiter(300ms);
  EXPECT_EQ(limiter.on_request(1, asked, spacing), Action::kSendNow);
  EXPECT_EQ(limiter.on_request(1, asked + 400ms, spacing, out_whole), Action::kScheduleLater);
  EXPECT_EQ(limiter.on_request(1, asked + 500ms, spacing, out_whole), Action::kMerged);
  // The pending request moves from 1423 ms to 800 ms after `asked`. The answer is kScheduleLater
  // and not kSendNow because a deferred request already exists: the caller has to set a timer for
  // the new time, which is due at once.
  EXPECT_EQ(limiter.on_request(1, asked + 800ms, spacing, out_whole), Action::kScheduleLater);
  EXPECT_EQ(limiter.deferred_at(1), asked + 800ms);
  EXPECT_TRUE(limiter.on_deferred(1, asked + 800ms));
  // The timer first set for 1423 ms still runs out. Its request was served at 800 ms, so it must
  // not produce a second key frame.
  EXPECT_FALSE(limiter.on_deferred(1, asked + spacing));
  // The next key frame still going out: requests wait the spacing again.
  EXPECT_EQ(limiter.on_request(1, asked + 900ms, spacing, asked + 820ms + 712ms),
            Action::kScheduleLater);
  // Counted from the key frame granted at 800 ms: 800 + 1423 = 2223 ms after `asked`.
  EXPECT_EQ(limiter.deferred_at(1), asked + 800ms + spacing);
  // An early timer must leave the pending request in place, or the call at the right time below
  // would find nothing to send.
  EXPECT_FALSE(limiter.on_deferred(1, asked + spacing)) << "a stale timer before the new time";
  EXPECT_TRUE(limiter.on_deferred(1, asked + 800ms + spacing));
}

// Shared by the SDP tests, which rely on its details: extmap id 1 is taken in the audio section,
// the fingerprint mixes upper and lower case, both sections carry a candidate, one of them
// loopback, and only audio has an ssrc line.
constexpr const char* kOffer =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
    "a=fingerprint:sha-256 ab:CD:01\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio0\r\na=extmap:1 urn:x:other\r\n"
    "a=rtpmap:111 OPUS/48000/2\r\na=ssrc:5 cname:x\r\n"
    "a=candidate:1 1 UDP 2015363327 192.0.2.2 40000 typ host\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video1\r\na=rtpmap:96 VP8/90000\r\n"
    "a=candidate:2 1 UDP 2015363327 127.0.0.1 40001 typ host\r\n";

// The cap is a percentage of one frame's share of the rate, so 100 is one frame. A tenth of a
// second at `fps` is fps * 10 percent: 45 fps gives 450, while 15 fps would give 150 and is raised
// to 300.
TEST(Vp8KeyFrameCapTest, ATenthOfASecondOfTheRateAndNeverUnderThreeFrames) {
  struct Case {
    const char* label;
    double fps;
    unsigned percent;
  };
  const Case cases[] = {
      {"a camera at 30 fps: three frames", 30, 300},
      {"60 fps: a tenth of a second is six frames", 60, 600},
      {"45 fps: four and a half frames", 45, 450},
      {"15 fps: three frames, not one and a half", 15, 300},
      {"a picture a second: still three frames", 1, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(vp8_max_intra_percent(c.fps), c.percent);
  }
}

// Two scales meet here: the encoder's quantizer steps, such as 43, and VP8's index from 0 to 127,
// to which the steps map unevenly. The function goes a quarter of the range, about 32, below the
// index of the recent pictures and takes the coarsest step not above that. The regular floor wins
// when it is coarser.
TEST(Vp8KeyFrameQuantizerTest, AQuarterOfTheIndexRangeFinerThanThePicturesAroundIt) {
  struct Case {
    const char* label;
    int delta_index;
    unsigned regular;
    unsigned expected;
  };
  // Index 100 less 32 is 68; step 43 maps to 67 and fits. Index 20 would fall below zero, so the
  // regular 4 stays. Index 90 leads to 58, finer than step 50 at index 88, so 50 stays.
  const Case cases[] = {
      {"no picture read yet: the regular floor", -1, 4, 4},
      {"pictures at index 100: step 43 (index 67), not over 68", 100, 4, 43},
      {"the coarsest pictures: step 52 (index 94)", 127, 4, 52},
      {"fine pictures: the regular floor, not under it", 20, 4, 4},
      {"a held low rate's coarse floor stays", 90, 50, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(vp8_key_frame_min_quantizer(c.delta_index, c.regular), c.expected);
  }
}

// A layer counts as held when pictures are skipped or when the quantizer sits in the coarse half
// of its range. A coarse floor blurs the second sign, because the quantizer is then high even for
// easy content; in that case the share of the rate spent decides.
TEST(HeldByRateTest, AQuantizerPinnedAtVp8sCoarseFloorIsHeldOnlyWhileTheLayerSpendsItsRate) {
  struct Case {
    const char* label;
    CodedPeriod period;
    bool held;
  };
  const double floor = vp8_quantizer_index(50);
  const double finest = vp8_quantizer_index(4);
  // The rows give pictures fed, pictures coded, the quantizer index, the largest index, the
  // floor's index and the share of the rate spent. 24 coded of 30 is enough by itself, although
  // index 40 is low. At the coarse floor a share of 0.9 means held and 0.2 does not, unless
  // pictures are skipped. H.264's range ends at 51, so 30 is in its upper half. The last row has
  // no pictures and index -1, which must not count as held.
  const Case cases[] = {
      {"a fifth of the pictures skipped", {30, 24, 40, 127, finest, 0.3}, true},
      {"coded in the upper half at the finest floor", {30, 30, 90, 127, finest, 0.3}, true},
      {"coded in the lower half", {30, 30, 40, 127, finest, 0.9}, false},
      {"coded coarser than the coarse floor", {30, 30, 110, 127, floor, 0.3}, true},
      {"pinned at the coarse floor, spending its rate", {30, 30, floor, 127, floor, 0.9}, true},
      {"pinned at the coarse floor, spending a fifth of it",
       {30, 30, floor, 127, floor, 0.2},
       false},
      {"pinned there and skipping pictures", {30, 20, floor, 127, floor, 0.2}, true},
      {"H.264 in the upper half, no floor", {30, 30, 30, 51, 0, 0.2}, true},
      {"nothing coded or fed", {0, 0, -1, 127, floor, 0}, false},
  };
  // Step 50 lies above the middle of the range, 63.5, so the index alone would call every layer
  // pinned there held.
  EXPECT_EQ(floor, 88);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(held_by_rate(c.period), c.held);
  }
}

TEST(SdpEditTest, AddsAnExtmapOncePerMatchingMediaWithAFreeId) {
  const auto once =
      sdp_edit::add_extmap(kOffer, "audio", "urn:ietf:params:rtp-hdrext:ssrc-audio-level");
  // Id 1 is already used in the audio section, so the new extension gets 2. The video section is
  // of another kind and stays without it.
  EXPECT_EQ(sdp_edit::extmap_id(once, "audio0", "urn:ietf:params:rtp-hdrext:ssrc-audio-level"), 2);
  EXPECT_EQ(sdp_edit::extmap_id(once, "video1", "urn:ietf:params:rtp-hdrext:ssrc-audio-level"),
            std::nullopt);
  // A second call finds the extension present and returns the text unchanged, so callers may apply
  // the edit repeatedly.
  EXPECT_EQ(sdp_edit::add_extmap(once, "audio", "urn:ietf:params:rtp-hdrext:ssrc-audio-level"),
            once);
}

TEST(SdpEditTest, ReadsCandidatesFingerprintAndLoopback) {
  EXPECT_EQ(sdp_edit::candidate_addresses(kOffer),
            (std::vector<std::string>{"192.0.2.2", "127.0.0.1"}));
  // Bundled media share the first section's transport, so the video section's candidate is left
  // out here, while candidate_addresses above reads both sections.
  EXPECT_EQ(sdp_edit::candidate_lines(kOffer).size(), 1U) << "only the bundle's first m-line";
  // The hex digits come back in upper case whatever the peer wrote, so that two fingerprints can
  // be compared as plain strings.
  EXPECT_EQ(sdp_edit::sha256_fingerprint(kOffer), "AB:CD:01");
  // The peer's fingerprint may use another hash than sha-256 (the SFU's last one is sha-512).
  const auto sha512 = sdp_edit::remote_fingerprint("v=0\r\na=fingerprint:SHA-512 ab:0f\r\n");
  ASSERT_TRUE(sha512);
  EXPECT_EQ(sha512->algorithm, "sha-512");
  EXPECT_EQ(sha512->value, "AB:0F");
  EXPECT_FALSE(sdp_edit::remote_fingerprint("v=0\r\na=fingerprint:md5 ab:0f\r\n"));
  struct Row {
    const char* address;
    bool loopback;
  };
  for (const auto& row : {Row{"127.0.0.1", true}, Row{"127.1.2.3", true}, Row{"::1", true},
                          Row{"192.0.2.2", false}, Row{"fd00::2", false}}) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(sdp_edit::is_loopback_address(row.address), row.loopback);
  }
}

TEST(SdpEditTest, AnnouncesSimulcastSsrcsInPlaceOfWhatWasThere) {
  // The three lists run in parallel: entry i of each describes one layer, so SSRC 10 goes with
  // retransmission SSRC 11 and rid r0, and 20 with 21 and r1.
  sdp_edit::SsrcAnnouncement a{"video1", "cn", "s t", {10, 20}, {11, 21}, {"r0", "r1"}};
  const auto lines = sdp_edit::split_lines(sdp_edit::announce_ssrcs(kOffer, a));
  auto has = [&](const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  };
  // An FID group ties a media SSRC to the SSRC of its retransmissions, in that order.
  EXPECT_TRUE(has("a=ssrc-group:FID 10 11"));
  EXPECT_TRUE(has("a=ssrc-group:FID 20 21"));
  EXPECT_TRUE(has("a=ssrc:21 cname:cn"));
  EXPECT_TRUE(has("a=simulcast:send r0;r1"));
  EXPECT_TRUE(has("a=rid:r1 send"));
  EXPECT_TRUE(has("a=ssrc:5 cname:x")) << "other m-lines keep their lines";
}

TEST(IceServersTest, ParsesTheUsualForms) {
  struct Row {
    const char* label;
    const char* json;
    std::size_t servers;
  };
  const Row rows[] = {
      {"array with a url list",
       R"([{"urls":["stun:a:3478","turn:b:3478"],"username":"u","credential":"p"}])", 1},
      {"single url string", R"([{"urls":"stun:a:3478"}])", 1},
      {"wrapped object", R"({"iceServers":[{"urls":"stun:a"},{"urls":"stun:b"}]})", 2},
      {"empty", "[]", 0},
      {"older url key", R"([{"url":"stun:a"}])", 1},
      {"null credentials", R"([{"urls":"stun:a","username":null,"credential":null}])", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto parsed = parse_ice_servers(row.json);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed.value().size(), row.servers);
  }
  // Broken JSON, an entry without urls, urls of the wrong type and a top level that is neither
  // array nor object are refused as a whole; no partial list comes back.
  for (const char* bad : {"{", R"([{"username":"u"}])", R"([{"urls":5}])", "7"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_ice_servers(bad));
  }
  EXPECT_EQ(parse_ice_servers(R"([{"username":"u"}])").error().message,
            "ICE server entry has no urls");
}

TEST(IceServersTest, TurnCredentialsAreEncodedAndNeverInErrors) {
  auto gst =
      to_gst_ice_servers({{{"turn:h:3478?transport=udp", "stun:s:19302"}, "us:er", "p@ss/word"}});
  ASSERT_TRUE(gst);
  EXPECT_EQ(gst.value().turn,
            (std::vector<std::string>{"turn://us%3Aer:p%40ss%2Fword@h:3478?transport=udp"}));
  EXPECT_EQ(gst.value().stun, (std::vector<std::string>{"stun://s:19302"}));
  // A TURN server with an empty password is an error for the caller, not an entry quietly dropped.
  auto missing = to_gst_ice_servers({{{"turn:h"}, "user", ""}});
  ASSERT_FALSE(missing);
  // An '@' in the server's own address would shift where the host begins once the credentials are
  // put in front, so such a URL is refused.
  auto injected = to_gst_ice_servers({{{"turn:evil@h"}, "user", "secret"}});
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().message.find("secret"), std::string::npos);
  EXPECT_FALSE(to_gst_ice_servers({{{"http://h"}, "", ""}}));
}

TEST(RtpParametersTest, WritesAlphabeticalCompactJsonAndReadsItBack) {
  RtpParameters p{"0", {RtpEncodingParameters{}}};
  // Optional fields that are not set are left out, while `active` and `rid` are written even at
  // their defaults.
  EXPECT_EQ(rtp_parameters_to_json(p), R"({"encodings":[{"active":true,"rid":""}],"mid":"0"})");
  p.encodings[0].ssrc = 42;
  p.encodings[0].max_bitrate_bps = 500000;
  p.encodings[0].rid = "h";
  EXPECT_EQ(rtp_parameters_to_json(p),
            R"({"encodings":[{"active":true,"maxBitrate":500000,"rid":"h","ssrc":42}],"mid":"0"})");
  // An empty encodings list is written as null. The reader refuses null there, so such parameters
  // do not survive a round trip.
  EXPECT_EQ(rtp_parameters_to_json({"1", {}}), R"({"encodings":null,"mid":"1"})");
  RtpEncodingParameters full;
  full.active = false;
  full.scalability_mode = "L1T2";
  full.scale_resolution_down_by = 2.0F;
  // The float is widened to double before printing, which shows the nearest float to 0.1 in full.
  // Tests or peers comparing the text must expect 0.10000000149011612.
  full.max_framerate = 0.1F;
  EXPECT_EQ(rtp_parameters_to_json({"2", {full}}),
            R"({"encodings":[{"active":false,"maxFramerate":0.10000000149011612,"rid":"",)"
            R"("scalabilityMode":"L1T2","scaleResolutionDownBy":2.0}],"mid":"2"})");
  auto back = rtp_parameters_from_json(rtp_parameters_to_json(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(back.value().encodings[0].ssrc, 42U);
  EXPECT_EQ(back.value().encodings[0].maxBitrate, 500000U);
}

TEST(RtpParametersTest, ReaderRefusesMalformedInput) {
  struct Row {
    const char* json;
    const char* error;
  };
  // Messages are compared as whole strings, so rewording one in the reader breaks its row. A
  // repeated key is an error; neither the first nor the last value wins.
  const Row rows[] = {
      {R"({"encodings":null,"mid":"0"})", "invalid type: unit value, expected a sequence"},
      {R"({"mid":"0"})", "missing field `encodings`"},
      {R"({"encodings":[]})", "missing field `mid`"},
      {R"({"encodings":[],"mid":"0","mid":"1"})", "duplicate field `mid`"},
      {R"({"encodings":[{"maxBitrate":-1}],"mid":"0"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"encodings":[{"rid":5}],"mid":"0"})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    auto r = rtp_parameters_from_json(row.json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, row.error);
  }
  // Unknown keys are skipped at both levels, so JSON with additional fields still parses, and the
  // missing `rid` is no error.
  auto unknown =
      rtp_parameters_from_json(R"({"x":1,"encodings":[{"y":2,"active":false}],"mid":"0"})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown.value().encodings[0].active, false);
  // Objects may also come as arrays with the fields by position: mid then encodings outside, and
  // inside an encoding `rid` in third place. Fields left off the end count as absent.
  auto array_form = rtp_parameters_from_json(R"(["0",[[true,7,"r"]]])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form.value().encodings[0].rid, "r");
}

TEST(AudioLevelTest, ConvertsDbovToLinear) {
  // 127 stands for silence and must give exactly zero. The formula for the other values,
  // 10^(-level/20), would give about 4.5e-7, which EXPECT_FLOAT_EQ does not accept as zero.
  EXPECT_FLOAT_EQ(audio_level_from_dbov(127), 0.0F);
  EXPECT_FLOAT_EQ(audio_level_from_dbov(0), 1.0F);
  EXPECT_FLOAT_EQ(audio_level_from_dbov(20), 0.1F);
  EXPECT_FLOAT_EQ(audio_level_from_dbov(40), 0.01F);
}

// Tracks are found by id, and each insert under the same id adds a holder. Two inserts therefore
// need two removes: the first leaves the track in place, the second drops it. Removing an unknown
// id changes nothing.
TEST(TrackRepositoryTest, CountsHoldersAndKeepsTheFirstTrack) {
  MediaStreamTrackRepository repo;
  auto source = make_ref_counted<PloxaAudioSource>();
  auto first = MediaStreamTrack(make_ref_counted<AudioTrack>("t", source));
  auto same_id = MediaStreamTrack(make_ref_counted<AudioTrack>("t", source));
  const auto ref = repo.insert(first);
  EXPECT_EQ(repo.insert(same_id), ref);
  EXPECT_EQ(repo.get(ref)->get(), first.get()) << "the first inserted track stays";
  repo.remove(MediaStreamTrackRef::from("unknown"));
  repo.remove(ref);
  EXPECT_TRUE(repo.get(ref).has_value());
  repo.remove(ref);
  EXPECT_FALSE(repo.get(ref).has_value());
  EXPECT_EQ(ref.to_json(), R"({"id":"t"})");
  EXPECT_EQ(MediaStreamError::internal("Media stream pointer is null").name, "Internal");
}

TEST(MediaStreamTest, KeepsOneTrackPerKindOrderAndIds) {
  auto stream = create_media_stream();
  EXPECT_EQ(stream->id().size(), 36U);
  // Eight digits, a dash, four digits and a dash come first, which puts the version digit at index
  // 14.
  EXPECT_EQ(stream->id()[14], '4') << "version-4 UUID";
  EXPECT_TRUE(stream->get_video_tracks().empty());
  auto audio =
      MediaStreamTrack(make_ref_counted<AudioTrack>("a", make_ref_counted<PloxaAudioSource>()));
  auto video =
      MediaStreamTrack(make_ref_counted<VideoTrack>("v", make_ref_counted<PloxaVideoSource>()));
  // Video goes in first on purpose: get_tracks must still list audio before video, so the order
  // follows the kind and not the calls.
  stream->add_track(video);
  stream->add_track(audio);
  const auto tracks = stream->get_tracks();
  ASSERT_EQ(tracks.size(), 2U);
  EXPECT_EQ(tracks[0]->kind(), "audio");
  EXPECT_EQ(tracks[1]->kind(), "video");
  audio->set_enabled(false);
  EXPECT_FALSE(audio->is_playable());
}

// The tasks capture locals of this test by reference, so it must wait for them before it ends.
// `order` needs no lock: the tasks run one after another on the thread, and the promise set by the
// last one makes their writes visible here.
TEST(ThreadTest, RunsTasksInOrderAndCallsBlockingAfterStop) {
  Thread thread;
  thread.SetName("ploxa_worker_thread");
  ASSERT_TRUE(thread.Start());
  std::vector<int> order;
  std::promise<void> done;
  thread.PostDelayedTask(
      [&] {
        order.push_back(3);
        done.set_value();
      },
      // Long enough that a loaded machine still posts the next two before it is due.
      100ms);
  thread.PostTask([&] { order.push_back(1); });
  // Queued behind task 1, it returns once its own task has run, so both numbers are in place
  // before the delayed task adds 3.
  thread.BlockingCall([&] { order.push_back(2); });
  // Waiting before Stop keeps the result independent of what Stop does with a task that is not yet
  // due.
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  thread.Stop();
  bool ran = false;
  thread.BlockingCall([&] { ran = true; });
  EXPECT_TRUE(ran) << "a stopped thread must not hang its caller";
  // After Stop a posted task is refused with false, so the caller can tell that it will not run.
  EXPECT_FALSE(thread.PostTask([] {}));
}

TEST(NetworkIgnoreListTest, ReadsAnArrayOfStrings) {
  EXPECT_TRUE(parse_network_ignore_list("[]"));
  EXPECT_EQ(parse_network_ignore_list(R"(["eth1","wg0"])").value().size(), 2U);
  for (const char* bad : {"{}", R"([1])", "nope"}) {
    SCOPED_TRACE(bad);
    auto r = parse_network_ignore_list(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Network ignore list JSON is invalid");
  }
  // Text that is not UTF-8 was reported as invalid JSON.
  for (const char* bad : {"[\"eth\xff\"]", "[\"\xc3\"]"}) {
    // The byte 0xff occurs nowhere in UTF-8, and 0xc3 opens a two-byte character that the closing
    // quote cuts short.
    SCOPED_TRACE(bad);
    auto r = parse_network_ignore_list(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Network ignore list JSON is invalid UTF-8");
  }
  auto nul = parse_network_ignore_list(R"(["eth\u0000"])");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "Got null char in network ignore list entry");
}

}  // namespace
}  // namespace ploxa::webrtc

namespace ploxa::webrtc {
namespace {

// GetSources answers the list given to the constructor, so a test row alone decides which sources
// the level function sees. The track is empty, so this fake does not suit code that reads it.
class FakeReceiver : public RtpReceiverInterface {
 public:
  explicit FakeReceiver(std::vector<RtpSource> sources) : sources_(std::move(sources)) {}
  MediaStreamTrack track() const override { return {}; }
  MediaKind media_type() const override { return MediaKind::kAudio; }
  std::vector<RtpSource> GetSources() const override { return sources_; }

 private:
  std::vector<RtpSource> sources_;
};

TEST(ReceiverAudioLevelTest, FirstSynchronizationSourceWithALevel) {
  struct Row {
    const char* label;
    std::vector<RtpSource> sources;
    float expected;
  };
  // A source holds its id, whether it is a synchronization source, and its level in -dBov. In the
  // third row the first source has no level and the search goes on to 40, which is 0.01. In the
  // last, the contributing source at level 0 would give 1.0 if it were not passed over; the next
  // one, at 20, gives 0.1.
  const Row rows[] = {
      {"no sources", {}, 0.0F},
      {"silence", {{1, true, 127}}, 0.0F},
      {"first without level, second at 40", {{1, true, std::nullopt}, {2, true, 40}}, 0.01F},
      {"contributing sources are skipped", {{1, false, 0}, {2, true, 20}}, 0.1F},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto receiver = make_ref_counted<FakeReceiver>(row.sources);
    EXPECT_FLOAT_EQ(webrtc_ploxa_rtp_receiver_audio_level(*receiver), row.expected);
  }
}

}  // namespace
}  // namespace ploxa::webrtc
