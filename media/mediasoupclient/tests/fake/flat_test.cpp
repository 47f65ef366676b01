// The flat interface over the fake library: failure values and the exact lines on standard
// error, the encodings' reading rules, and the paths of produce and consume.
#include "ploxa/mediasoupclient/flat_interface/flat_interface.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "media_library.h"
#include "ploxa/mediasoupclient/typed_handles/listener_record.h"

namespace ploxa::mediasoupclient::flat {
namespace {

using nlohmann::json;

// Copies the text before freeing it, so each returned string is released exactly once. A null
// pointer becomes "<null>", which lets one comparison cover both the null and the text results.
std::string take(char* text) {
  std::string copy = text != nullptr ? text : "<null>";
  mediasoupclient_free_string(text);
  return copy;
}

const char kCaps[] = R"({"codecs":[],"headerExtensions":[]})";

// Owns the device and the handles made through its helpers. The helpers note each handle that is
// not null, so a test neither frees them itself nor has to clean up after a refused call.
class FlatTest : public ::testing::Test {
 protected:
  void SetUp() override { state = mediasoupclient_device_new(); }
  void TearDown() override {
    // As the native layer does: a transport closes before the producers it holds are freed.
    for (void* t : transports) mediasoupclient_transport_close(t);
    for (void* p : producers) mediasoupclient_producer_free(p);
    for (void* t : transports) mediasoupclient_transport_free(t);
    // The device goes last, after the transports that were created from it.
    mediasoupclient_device_free(state);
  }

  // A null result means the load succeeded; a failure returns a text. ASSERT_EQ leaves only this
  // helper when it fails, so the calling test would carry on.
  void load() { ASSERT_EQ(take(mediasoupclient_device_load(state, kCaps, nullptr)), "<null>"); }

  void* send_transport(const char* app_data = "{}", const char* policy = nullptr) {
    void* t = mediasoupclient_device_create_send_transport(
        state, record->listener_object(), "t1", "{}", "[]", "{}", "[]", app_data, policy);
    // A refused transport is null and stays out of the list, so TearDown handles made transports
    // alone.
    if (t != nullptr) transports.push_back(t);
    return t;
  }
  void* recv_transport(const char* policy = nullptr) {
    void* t = mediasoupclient_device_create_recv_transport(state, record->listener_object(), "t2",
                                                           "{}", "[]", "{}", "[]", "{}", policy);
    if (t != nullptr) transports.push_back(t);
    return t;
  }
  static mediaclient::SendTransport& fake_send(void* t) {
    // The handle is cast to the base type first and then down with dynamic_cast, which finds the
    // right address even if the base lies at an offset. A receive transport would give null here
    // and must not be passed.
    return *dynamic_cast<mediaclient::SendTransport*>(static_cast<mediaclient::Transport*>(t));
  }
  void* produce(void* t, const char* kind, const char* encodings, const char* codec = nullptr,
                const char* app = nullptr) {
    // The track's kind follows the exact text "audio"; any other spelling, such as "Audio", gets a
    // video track.
    auto track = webrtc::make_ref_counted<webrtc::MediaStreamTrackInterface>(
        "local",
        std::string(kind) == "audio" ? webrtc::MediaKind::kAudio : webrtc::MediaKind::kVideo);
    // The flat call receives just the raw pointer, so the fixture keeps a reference that lasts
    // through TearDown.
    tracks.push_back(track);
    void* p =
        mediasoupclient_transport_produce(record->listener_object(), t, track.get(), kind,
                                          encodings, nullptr, codec, false, false, false, app);
    if (p != nullptr) producers.push_back(p);
    return p;
  }

  State* state = nullptr;
  // Transports are given this record's listener object. Members are destroyed after TearDown, so
  // the record outlives the transports. The default callback answers "p1", which lets produce
  // succeed unless a test installs another callback.
  std::unique_ptr<native::ffi::EngineTransportWrapper> record = [] {
    auto r = native::ffi::EngineTransportWrapper::create();
    r->set_produce([](void*, std::string_view, std::string_view, std::string_view) {
      return std::optional<std::string>("p1");
    });
    return r;
  }();
  std::vector<void*> transports;
  std::vector<void*> producers;
  std::vector<webrtc::MediaStreamTrack> tracks;
};

TEST_F(FlatTest, NullTextsAndHandlesAreAccepted) {
  mediasoupclient_device_free(nullptr);
  mediasoupclient_free_string(nullptr);
  transport_wrapper_destroy(nullptr);
  // A device that was created but not loaded reports false.
  EXPECT_FALSE(mediasoupclient_device_is_loaded(state));
}

TEST_F(FlatTest, FailuresGiveTheirValueAndOneLine) {
  struct Row {
    const char* label;
    std::function<std::string()> call;
    std::string result;
    std::string line;
  };
  // None of these rows loads the device successfully, so the "not loaded" failures don't depend on
  // the order. Text that cannot be parsed gives the general "Failed with exception" and a logged
  // line, while a refusal by the library returns its own message and logs nothing.
  const Row rows[] = {
      {"capabilities before load",
       [&] { return take(mediasoupclient_device_get_rtp_capabilities(state)); }, "<null>",
       "Caught exception from libmediasoup: not loaded\n"},
      {"transport before load", [&] { return send_transport() ? "made" : "<null>"; }, "<null>",
       "Caught exception from libmediasoup: not loaded\n"},
      {"load with text that is not JSON",
       [&] { return take(mediasoupclient_device_load(state, "{nope", nullptr)); },
       "Failed with exception", "Caught exception from libmediasoup: "},
      {"load the library refuses",
       [&] { return take(mediasoupclient_device_load(state, "[]", nullptr)); },
       "missing routerRtpCapabilities.codecs", ""},
      {"something outside the standard hierarchy",
       [&] {
         // Set inside the call, so the rows before this one run without it.
         mediaclient::Fake::throw_unknown = true;
         return take(mediasoupclient_device_get_rtp_capabilities(state));
       },
       "<null>", "Caught unknown exception from libmediasoup.\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ::testing::internal::CaptureStderr();
    // The call is stored in the row and made here, after capturing starts, so its output lands in
    // err.
    EXPECT_EQ(row.call(), row.result);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (row.line.empty()) {
      EXPECT_EQ(err, "");
    } else {
      // Compares just the beginning, because the row with broken JSON leaves the parser's own
      // wording open. An empty line in the table means that nothing may be printed at all.
      EXPECT_EQ(err.substr(0, row.line.size()), row.line);
      EXPECT_EQ(err.back(), '\n');
    }
  }
}

// Loading never set the options' link-local flag, so every peer connection gathered
// candidates on link-local addresses as well.
TEST_F(FlatTest, LoadingExcludesLinkLocalNetworksFromEveryPeerConnection) {
  // The flag is static and shared between tests, so it is cleared first; a true value afterwards
  // must come from this load.
  mediaclient::Fake::load_disabled_link_local = false;
  load();
  EXPECT_TRUE(mediaclient::Fake::load_disabled_link_local);
}

TEST_F(FlatTest, LoadedDeviceRefusesSecondLoadAndCreatesTransports) {
  load();
  EXPECT_TRUE(mediasoupclient_device_is_loaded(state));
  // The refusal comes back as text and must not undo the first load, as the next check shows.
  EXPECT_EQ(take(mediasoupclient_device_load(state, kCaps, nullptr)), "already loaded");
  EXPECT_TRUE(mediasoupclient_device_is_loaded(state));
  // Compared as parsed JSON, so spacing and key order in the returned text don't matter.
  EXPECT_EQ(json::parse(take(mediasoupclient_device_get_rtp_capabilities(state))),
            json::parse(kCaps));

  ::testing::internal::CaptureStderr();
  // "[]" is valid JSON but not an object, which separates this refusal from the parse failure of
  // "{} x" below.
  EXPECT_EQ(send_transport("[]"), nullptr);
  EXPECT_EQ(mediasoupclient_device_create_send_transport(state, nullptr, "t", "{} x", "[]", "{}",
                                                         "[]", "{}", nullptr),
            nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 tests for a prefix. Both refusals print into the same capture, and this
  // pins the line of the first.
  EXPECT_EQ(err.rfind("Caught exception from libmediasoup: appData must be a JSON object\n", 0),
            0U);

  void* t = send_transport(R"({"a":"é"})");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(take(mediasoupclient_transport_id(t)), "t1");
  EXPECT_EQ(take(mediasoupclient_transport_connection_state(t)), "new");
  // The accented letter checks that text outside ASCII reaches the library unchanged.
  EXPECT_EQ(fake_send(t).app_data, json::parse(R"({"a":"é"})"));
}

// The ICE configuration's "relay" policy never reached the peer connections, so a relay-only
// call still offered the machine's own addresses.
TEST_F(FlatTest, TransportPolicyReachesEachTransportsPeerConnection) {
  using webrtc::IceTransportPolicy;
  struct Row {
    const char* label;
    const char* policy;
    std::optional<IceTransportPolicy> applied;  // none: the transport is refused
  };
  // Matching is by exact text: "relay" is applied and "Relay" is refused. A refused row needs a
  // policy that is not null, because its text is built into the expected error.
  const Row rows[] = {
      {"no policy", nullptr, IceTransportPolicy::kAll},
      {"all", "all", IceTransportPolicy::kAll},
      {"relay", "relay", IceTransportPolicy::kRelay},
      {"other letter case", "Relay", std::nullopt},
      {"unknown text", "nohost", std::nullopt},
  };
  load();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Each policy goes through both creation calls, so a policy wired into one direction alone
    // would fail.
    for (bool send : {true, false}) {
      ::testing::internal::CaptureStderr();
      void* t = send ? send_transport("{}", row.policy) : recv_transport(row.policy);
      const std::string err = ::testing::internal::GetCapturedStderr();
      if (!row.applied) {
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(err, "Caught exception from libmediasoup: unknown ICE transport policy \"" +
                           std::string(row.policy) + "\"\n");
        // The handle is null for a refused policy, so the row ends before the cast and read below.
        continue;
      }
      ASSERT_NE(t, nullptr);
      // The policy is a member of the base Transport, so one cast serves both directions.
      EXPECT_EQ(static_cast<mediaclient::Transport*>(t)->ice_transport_policy, *row.applied);
    }
  }
  // A relay-only transport leaves the device's later transports as they were.
  void* t = send_transport();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(fake_send(t).ice_transport_policy, IceTransportPolicy::kAll);
}

TEST_F(FlatTest, EncodingsAreReadByTheirTable) {
  load();
  void* t = send_transport();
  struct Row {
    const char* label;
    const char* encodings;
    bool made;
    std::size_t count;
  };
  // An object is read as the list of its member values and its keys are ignored. So
  // {"b":{...},"a":{}} gives two encodings, while {"maxBitrate":true} offers the value true as an
  // encoding and is refused. The count is not read for refused rows.
  const Row rows[] = {
      {"null", "null", true, 0},
      {"empty array", "[]", true, 0},
      {"object gives its members", R"({"b":{"active":false},"a":{}})", true, 2},
      {"object gives its values: true is no encoding", R"({"maxBitrate":true})", false, 0},
      {"bare element", R"({"x":{"maxBitrate":2}})", true, 1},
      {"maxFramerate true", R"([{"maxFramerate":true}])", false, 0},
      {"network priority by name", R"([{"networkPriority":"high"}])", false, 0},
      {"priority null", R"([{"priority":null}])", false, 0},
      {"element not an object", "[1]", false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ::testing::internal::CaptureStderr();
    void* p = produce(t, "video", row.encodings);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p != nullptr, row.made) << err;
    if (row.made) {
      // The rows share one transport, and last_encodings reflects its latest produce, so it has to
      // be read before the next row.
      EXPECT_EQ(fake_send(t).last_encodings.size(), row.count);
    } else {
      EXPECT_EQ(err.rfind("Caught exception from libmediasoup: ", 0), 0U);
    }
  }
}

TEST_F(FlatTest, EncodingRefusalsNameTheFirstMemberInTableOrder) {
  load();
  void* t = send_transport();
  struct Row {
    const char* label;
    const char* encodings;
    const char* error;
  };
  // In the row with two bad members, the scale is written first but the error is about the
  // boolean, so active is read before scaleResolutionDownBy.
  const Row rows[] = {
      {"element a number", "[1]", "type must be object, but is number"},
      {"priority null", R"([{"priority":null}])", "type must be number, but is null"},
      {"network priority a boolean", R"([{"networkPriority":true}])",
       "type must be number, but is boolean"},
      {"bitrate a text", R"([{"maxBitrate":"1"}])", "type must be number, but is string"},
      {"active before the scale", R"([{"scaleResolutionDownBy":"x","active":1}])",
       "type must be boolean, but is number"},
      {"scalability mode an array", R"([{"scalabilityMode":[]}])",
       "type must be string, but is array"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(produce(t, "video", row.encodings), nullptr);
    // The whole line is compared, including nlohmann's type_error.302 prefix, so a change in that
    // library's wording would show up here.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("Caught exception from libmediasoup: [json.exception.type_error.302] ") +
                  row.error + "\n");
  }
  // Setting encodings later never reads the scalability mode.
  void* p = produce(t, "video", "[{}]");
  ASSERT_NE(p, nullptr);
  // An array as scalability mode is refused by produce in the table above, yet accepted here
  // because this call skips the member.
  EXPECT_TRUE(mediasoupclient_producer_set_rtp_encoding_parameters(
      p, R"([{"scalabilityMode":[],"maxBitrate":2.9}])"));
  // The fraction is cut off, not rounded: 2.9 becomes 2.
  EXPECT_EQ(static_cast<mediaclient::Producer*>(p)->last_encodings.at(0).max_bitrate_bps, 2U);
}

TEST_F(FlatTest, EncodingMembersReachTheLibrary) {
  load();
  void* t = send_transport();
  ASSERT_NE(produce(t, "video",
                    R"([{"maxBitrate":true,"networkPriority":3,"scalabilityMode":"L1T3",
                         "maxFramerate":15.5,"active":false,"rid":"r0","priority":2}])"),
            nullptr);
  // Stops the test if the list is empty, since the next line takes a reference to its first
  // element.
  ASSERT_EQ(fake_send(t).last_encodings.size(), 1U);
  const auto& e = fake_send(t).last_encodings[0];
  // A JSON boolean is taken as a number for the bitrate, so true becomes 1. The table test shows
  // that maxFramerate does not accept true.
  EXPECT_EQ(e.max_bitrate_bps, 1U);
  // The network priority is given as a number, and 3 maps to the highest level; the name "high" is
  // refused.
  EXPECT_EQ(e.network_priority, webrtc::NetworkPriority::kHigh);
  EXPECT_EQ(e.scalability_mode, "L1T3");
  EXPECT_EQ(e.max_framerate, 15.5F);
  EXPECT_FALSE(e.active);
  EXPECT_EQ(e.bitrate_priority, 2.0);
  // The "r0" from the input is not carried over, so the field stays empty.
  EXPECT_EQ(e.rid, "");

  // Setting encodings later drops the scalability mode.
  void* p = producers.back();
  EXPECT_TRUE(mediasoupclient_producer_set_rtp_encoding_parameters(
      p, R"([{"scalabilityMode":"L1T3","maxBitrate":1000}])"));
  auto* producer = static_cast<mediaclient::Producer*>(p);
  ASSERT_EQ(producer->last_encodings.size(), 1U);
  // The same "L1T3" was kept by produce above; here the mode is unset while the new bitrate of
  // 1000 is applied.
  EXPECT_EQ(producer->last_encodings[0].scalability_mode, std::nullopt);
  EXPECT_EQ(producer->last_encodings[0].max_bitrate_bps, 1000U);
}

TEST_F(FlatTest, AudioPassesNoEncodingsOrCodecButStillReadsThem) {
  load();
  void* t = send_transport();
  // A video codec on purpose: it is valid JSON, so produce succeeds, and its absence from
  // last_codec shows that audio drops it.
  const char codec[] = R"({"mimeType":"video/VP8","clockRate":90000})";
  ASSERT_NE(produce(t, "audio", "[{}]", codec), nullptr);
  EXPECT_FALSE(fake_send(t).had_encodings);
  EXPECT_TRUE(fake_send(t).last_codec.is_null());
  // No app data was passed, and the producer ends up with an empty object instead of null.
  EXPECT_EQ(static_cast<mediaclient::Producer*>(producers.back())->GetAppData(), json::object());

  ::testing::internal::CaptureStderr();
  // The codec is parsed even though audio would discard it, so broken text still makes the call
  // fail.
  EXPECT_EQ(produce(t, "audio", "[{}]", "{bad"), nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");

  // "Audio" is not "audio": the video path, with encodings and codec.
  ASSERT_NE(produce(t, "Audio", "[{}]", codec), nullptr);
  EXPECT_TRUE(fake_send(t).had_encodings);
  // The same codec text that was dropped for "audio" arrives here, so the choice between the paths
  // depends on the exact kind string.
  EXPECT_EQ(fake_send(t).last_codec, json::parse(codec));
}

TEST_F(FlatTest, ObjectRefusalsAreLoggedAndReported) {
  load();
  void* send = send_transport();
  void* recv = recv_transport();
  // A null pointer for the encodings is accepted, unlike null app data for consume in the first
  // row below.
  void* audio = produce(send, "audio", nullptr);
  ASSERT_NE(audio, nullptr);
  struct Row {
    const char* label;
    std::function<bool()> call;  // true when the call reported success
    std::string line;
  };
  // Each row is valid apart from one thing. The "data" row passes proper app data, so the kind is
  // what gets refused.
  const Row rows[] = {
      {"consume without app data",
       [&] {
         return mediasoupclient_transport_consume(nullptr, recv, "c", "p", "audio", "{}",
                                                  nullptr) != nullptr;
       },
       "appData must be a JSON object"},
      {"consume kind data",
       [&] {
         return mediasoupclient_transport_consume(nullptr, recv, "c", "p", "data", "{}", "{}") !=
                nullptr;
       },
       "invalid kind"},
      {"spatial layer of audio",
       [&] {
         // This row takes no result from the call, so the lambda returns true and the loop leaves
         // out the success check for it.
         mediasoupclient_producer_set_max_spatial_layer(audio, 1);
         return true;
       },
       "not a video Producer"},
      {"encodings of audio",
       [&] { return mediasoupclient_producer_set_rtp_encoding_parameters(audio, "[]"); },
       "not a video Producer"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ::testing::internal::CaptureStderr();
    const bool ok = row.call();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Caught exception from libmediasoup: " + row.line + "\n");
    // Converting to std::string makes this compare the characters; two const char pointers would
    // compare addresses.
    if (row.label != std::string("spatial layer of audio")) {
      EXPECT_FALSE(ok);
    }
  }

  // Closing the send transport also closes its audio producer, as checked below. TearDown will
  // close this transport again, so a repeated close has to be accepted.
  mediasoupclient_transport_close(send);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(mediasoupclient_transport_restart_ice(send, R"({"usernameFragment":"u"})"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Caught exception from libmediasoup: Transport closed\n");
  EXPECT_TRUE(mediasoupclient_producer_is_closed(audio));
  // Two calls must give the same pointer, and the track stays reachable after the producer has
  // closed.
  EXPECT_EQ(mediasoupclient_producer_track(audio), mediasoupclient_producer_track(audio));
}

TEST_F(FlatTest, ProduceWithoutAnIdFails) {
  load();
  // Replaces the fixture's "p1" callback. An empty optional means that no id was given, and it
  // produces the same error text as a record with no produce callback installed.
  record->set_produce([](void*, std::string_view, std::string_view, std::string_view) {
    return std::optional<std::string>();
  });
  void* t = send_transport();
  ::testing::internal::CaptureStderr();
  // The encodings are valid and the transport is open, so the missing id is what makes this fail;
  // the null result is not noted for TearDown.
  EXPECT_EQ(produce(t, "video", "[]"), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Caught exception from libmediasoup: on_produce returned null\n");
}

}  // namespace
}  // namespace ploxa::mediasoupclient::flat
