// Producers and consumers against a recording transport: pause flags, track replacement,
// spatial layers, closing, and the errors with their exact texts.
#define MSC_CLASS "test"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_log.h"
#include "ploxa/mediaclient/consumer.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/producer.h"

namespace ploxa::mediaclient {
namespace {

using nlohmann::json;
using testing::CaptureLog;

// The id chosen here is what RecordingTransport writes after "replace:", so tests use short,
// distinct ids and compare them in the expected call lists.
webrtc::MediaStreamTrack videoTrack(const std::string& id) {
  return webrtc::make_ref_counted<webrtc::VideoTrack>(
      id, webrtc::make_ref_counted<webrtc::PloxaVideoSource>());
}
webrtc::MediaStreamTrack audioTrack(const std::string& id) {
  return webrtc::make_ref_counted<webrtc::AudioTrack>(
      id, webrtc::make_ref_counted<webrtc::PloxaAudioSource>());
}

// What the producer asks its transport for, in order.
class RecordingTransport : public Producer::PrivateListener,
                           public Producer::Listener,
                           public Consumer::PrivateListener,
                           public Consumer::Listener {
 public:
  // The Producer and Consumer overloads write different words, so one object can be private and
  // public listener for both and the list still tells which of them closed.
  void OnClose(Producer*) override { calls.push_back("close"); }
  // A null track has no id to ask for, so it is written as "null"; a pause with zeroRtpOnPause
  // shows up this way.
  void OnReplaceTrack(const Producer*, webrtc::MediaStreamTrackInterface* track) override {
    calls.push_back("replace:" + (track == nullptr ? std::string("null") : track->id()));
  }
  // std::to_string promotes the 8-bit layer to int, so layer 0 is recorded as "layer:0" and not as
  // a character.
  void OnSetMaxSpatialLayer(const Producer*, std::uint8_t layer) override {
    calls.push_back("layer:" + std::to_string(layer));
  }
  // Only the number of encodings is kept: two default ones give "encodings:2", and their contents
  // are not compared.
  void OnSetRtpEncodingParameters(const Producer*,
                                  std::vector<webrtc::RtpEncodingParameters> e) override {
    calls.push_back("encodings:" + std::to_string(e.size()));
  }
  // Stats requests are answered with an empty array and not recorded, so they never disturb an
  // expected list.
  json OnGetStats(const Producer*) override { return json::array(); }
  void OnTransportClose(Producer*) override { calls.push_back("transport closed"); }
  void OnClose(Consumer*) override { calls.push_back("consumer close"); }
  json OnGetStats(const Consumer*) override { return json::array(); }
  void OnTransportClose(Consumer*) override { calls.push_back("consumer transport closed"); }

  // Filled in order of arrival and never cleared here: a test that wants to look at one step alone
  // clears it just before that step.
  std::vector<std::string> calls;
};

class ProducerTest : public ::testing::Test {
 protected:
  // The transport is passed twice, as private and as public listener, so both kinds of notice land
  // in one list. The Producer is returned as a temporary, which C++17 builds straight in the
  // caller's variable without a copy or move.
  Producer make(webrtc::MediaStreamTrack track, bool zeroRtpOnPause, bool disableTrackOnPause) {
    return Producer(&transport, &transport, "p1", "0", nullptr, track.get(), json::object(), false,
                    zeroRtpOnPause, disableTrackOnPause, json::object());
  }
  // A member of the fixture, so it outlives the producers local to a test body, which were given
  // its address. gtest builds a new fixture for each test, so the list starts empty.
  RecordingTransport transport;
};

// The two flags work apart from each other: zeroRtpOnPause shows in the transport calls,
// disableTrackOnPause in the track's enabled flag. The four rows cover each combination.
TEST_F(ProducerTest, PauseAndResumeFollowTheirFlags) {
  struct Row {
    const char* label;
    bool zero;
    bool disable;
    std::vector<std::string> calls;
    // The opposite of disable in each row. Zero RTP alone takes the track away from the sender but
    // leaves it enabled.
    bool enabledWhilePaused;
  };
  const std::vector<Row> rows = {
      {"neither", false, false, {}, true},
      {"zero RTP", true, false, {"replace:null", "replace:v"}, true},
      {"disable track", false, true, {}, false},
      {"both", true, true, {"replace:null", "replace:v"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The rows share one transport; without this the "disable track" row would still see the two
    // calls of the row before it.
    transport.calls.clear();
    auto track = videoTrack("v");
    auto producer = make(track, row.zero, row.disable);
    producer.Pause();
    EXPECT_TRUE(producer.IsPaused());
    EXPECT_EQ(track->enabled(), row.enabledWhilePaused);
    producer.Resume();
    EXPECT_FALSE(producer.IsPaused());
    EXPECT_TRUE(track->enabled());
    // Compared after Resume, so the list covers the whole round: null at the pause, then "v" given
    // back.
    EXPECT_EQ(transport.calls, row.calls);
  }
}

// Replacing the track of a producer paused with zeroRtpOnPause used to hand the new track to
// the sender at once, so media flowed while paused.
TEST_F(ProducerTest, ReplaceTrackWhilePausedWithZeroRtpWaitsForResume) {
  auto first = videoTrack("a");
  auto second = videoTrack("b");
  auto producer = make(first, true, true);
  producer.Pause();
  // Pause has already recorded "replace:null" here; dropping it leaves only what ReplaceTrack
  // itself causes.
  transport.calls.clear();
  producer.ReplaceTrack(second.get());
  EXPECT_TRUE(transport.calls.empty()) << "the sender got a track while paused";
  // The producer takes over the new track at once although the sender is not told, and the pause
  // carries over to it: with disableTrackOnPause set, "b" is disabled too.
  EXPECT_EQ(producer.GetTrack(), second.get());
  EXPECT_FALSE(second->enabled());
  producer.Resume();
  // Exactly one call, with the id of the track held at the time of the resume, not of "a", which
  // was there when the pause began.
  EXPECT_EQ(transport.calls, std::vector<std::string>{"replace:b"});
  EXPECT_TRUE(second->enabled());
}

// The order of the cases matters: "a" is first ignored as the same live track, then ended and
// offered again, and last replaced by null.
TEST_F(ProducerTest, ReplaceTrackCases) {
  auto first = videoTrack("a");
  auto producer = make(first, false, true);
  {
    CaptureLog log;
    producer.ReplaceTrack(first.get());
    // ASSERT rather than EXPECT, because the next line indexes the first entry and must not run on
    // an empty list.
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0].text, "[DEBUG] Producer::ReplaceTrack() | same track, ignored");
  }
  EXPECT_TRUE(transport.calls.empty());
  auto ended = videoTrack("e");
  ended->set_ended();
  EXPECT_THROW(producer.ReplaceTrack(ended.get()), MediaSoupClientInvalidStateError);
  // Still the current track, but now ended. The error shows that the check for an ended track
  // comes before the "same track" shortcut.
  first->set_ended();
  try {
    producer.ReplaceTrack(first.get());
    ADD_FAILURE() << "an ended current track is refused too";
  } catch (const MediaSoupClientInvalidStateError& e) {
    EXPECT_STREQ(e.what(), "track ended");
  }
  // Null is a valid replacement and leaves the producer without a track. The list holds this one
  // call because the ignored and the refused replacements never reached the transport.
  producer.ReplaceTrack(nullptr);
  EXPECT_EQ(transport.calls, std::vector<std::string>{"replace:null"});
  EXPECT_EQ(producer.GetTrack(), nullptr);
  producer.Pause();
  producer.Resume();  // no track: the track step is skipped
}

TEST_F(ProducerTest, SpatialLayersAndEncodings) {
  auto producer = make(videoTrack("v"), false, false);
  producer.SetMaxSpatialLayer(255);
  EXPECT_TRUE(transport.calls.empty()) << "255 is where it starts";
  producer.SetMaxSpatialLayer(0);
  // Setting the layer it already has is no change, so "layer:0" is expected once for the two
  // calls.
  producer.SetMaxSpatialLayer(0);
  producer.SetRtpEncodingParameters(std::vector<webrtc::RtpEncodingParameters>(2));
  EXPECT_EQ(transport.calls, (std::vector<std::string>{"layer:0", "encodings:2"}));

  auto audio = make(audioTrack("a"), false, false);
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have two different
  // types, and the braced list needs a single one.
  for (auto call : {+[](Producer& p) { p.SetMaxSpatialLayer(1); },
                    +[](Producer& p) { p.SetRtpEncodingParameters({}); }}) {
    try {
      call(audio);
      ADD_FAILURE() << "an audio producer took a video setting";
    } catch (const MediaSoupClientTypeError& e) {
      EXPECT_STREQ(e.what(), "not a video Producer");
    }
  }
}

TEST_F(ProducerTest, ClosedProducer) {
  auto producer = make(videoTrack("v"), true, false);
  // The first call settles it: the second Close and the later TransportClosed find the producer
  // closed and tell nobody, leaving one "close".
  producer.Close();
  producer.Close();
  producer.TransportClosed();
  EXPECT_EQ(transport.calls, std::vector<std::string>{"close"});
  {
    CaptureLog log;
    // Pause on a closed producer logs an error and returns, unlike the calls in the table below,
    // which throw.
    producer.Pause();
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0].text, "[ERROR] Producer::Pause() | Producer closed");
  }
  struct Row {
    const char* label;
    void (*call)(Producer&);
    const char* message;
  };
  for (const auto& row : {
           Row{"GetStats", [](Producer& p) { (void)p.GetStats(); }, "Producer closed"},
           Row{"ReplaceTrack", [](Producer& p) { p.ReplaceTrack(nullptr); }, "Producer closed"},
           Row{"SetMaxSpatialLayer", [](Producer& p) { p.SetMaxSpatialLayer(1); },
               "Producer closed"},
           Row{"SetRtpEncodingParameters", [](Producer& p) { p.SetRtpEncodingParameters({}); },
               "Producer close"},
       }) {
    SCOPED_TRACE(row.label);
    try {
      // An open video producer accepts a null track, so that row's error comes from the closed
      // state and not from the argument.
      row.call(producer);
      ADD_FAILURE() << "no error";
    } catch (const MediaSoupClientInvalidStateError& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
}

// The reverse order of the test above: once the transport has closed the producer, a later Close
// adds no "close".
TEST_F(ProducerTest, TransportClosedTellsTheListenerOnce) {
  auto producer = make(videoTrack("v"), false, false);
  producer.TransportClosed();
  producer.TransportClosed();
  producer.Close();
  EXPECT_EQ(transport.calls, std::vector<std::string>{"transport closed"});
  EXPECT_TRUE(producer.IsClosed());
}

TEST(ConsumerTest, PausedIsTheTrackDisabled) {
  RecordingTransport transport;
  auto track = videoTrack("remote");
  // The cast gives the null a pointer type for auto. No receiver is needed because GetStats is
  // called only after Close, where it throws.
  auto receiverless = static_cast<webrtc::RtpReceiverInterface*>(nullptr);
  Consumer consumer(&transport, &transport, "c1", "0", "p1", receiverless, track.get(),
                    json::object(), json::object());
  // The kind can come only from the track: the receiver is null and both JSON arguments are empty.
  EXPECT_EQ(consumer.GetKind(), "video");
  consumer.Pause();
  EXPECT_TRUE(consumer.IsPaused());
  consumer.Resume();
  EXPECT_FALSE(consumer.IsPaused());
  // IsPaused follows the track's enabled flag, so disabling the track directly counts as a pause
  // without any call to Pause.
  track->set_enabled(false);
  EXPECT_TRUE(consumer.IsPaused()) << "a track disabled by other means";
  consumer.Close();
  consumer.TransportClosed();
  EXPECT_EQ(transport.calls, std::vector<std::string>{"consumer close"});
  try {
    (void)consumer.GetStats();
    ADD_FAILURE();
  } catch (const MediaSoupClientInvalidStateError& e) {
    EXPECT_STREQ(e.what(), "Consumer closed");
  }
  CaptureLog log;
  // As with the producer, a closed consumer logs on Resume but throws on GetStats.
  consumer.Resume();
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_EQ(log.lines()[0].text, "[ERROR] Consumer::Resume() | Consumer closed");
}

}  // namespace
}  // namespace ploxa::mediaclient
