// Whole calls through the exported interface alone, against the local room service and SFU:
// join and leave, two clients seeing each other, a refused second join, the server's pushes
// and the leaves the server or the room asks for.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "call_host.h"
#include "ploxa/media_testing/hidden_element.h"

namespace ploxa::native::ffi::testing {
namespace {

using nlohmann::json;

TEST_F(CallE2eTest, ALeaveBeforeAnyJoinSucceedsAndPassesThroughLeavingAndLeft) {
  auto& host = new_client();
  leave(host, 1);
  leave(host, 2);
  EXPECT_EQ(states(host, 4), (std::vector<std::string>{"leaving", "left", "leaving", "left"}));
  EXPECT_TRUE(service_->request("frames", {{"room", room_key()}}).empty());
}

TEST_F(CallE2eTest, TwoClientsSeeEachOtherLeaveAndJoinAgain) {
  auto& a = new_client();
  auto& b = new_client();
  const std::string a_id = join(a, 1);
  ASSERT_FALSE(a_id.empty());
  EXPECT_EQ(states(a, 2), (std::vector<std::string>{"joining", "joined"}));

  const std::string b_id = join(b, 1);
  ASSERT_FALSE(b_id.empty());
  EXPECT_TRUE(wait_for_participant(a, "participant-joined", b_id));
  EXPECT_TRUE(wait_for_participant(b, "participant-joined", a_id));

  leave(b, 2);
  EXPECT_TRUE(wait_for_participant(a, "participant-left", b_id));
  EXPECT_EQ(states(b, 4), (std::vector<std::string>{"joining", "joined", "leaving", "left"}));

  // A new local id for every call: the one the leave handed out.
  const std::string b_again = join(b, 3);
  ASSERT_FALSE(b_again.empty());
  EXPECT_NE(b_again, b_id);
  EXPECT_TRUE(wait_for_participant(a, "participant-joined", b_again));
  leave(b, 4);
  leave(a, 2);
}

// Regression: a join refused because the client was in a call tore that call down.
TEST_F(CallE2eTest, ASecondJoinIsRefusedAndTheRunningCallGoesOn) {
  auto& a = new_client();
  auto& b = new_client();
  ASSERT_FALSE(join(a, 1).empty());
  const auto lookups = service_->request("httpLog").size();
  ploxa_core_call_client_join(a.client, 2, meeting_url().c_str(), nullptr, kNoDevices);
  auto refused = a.completion(2);
  ASSERT_TRUE(refused.contains("requestError")) << refused.dump();
  EXPECT_NE(refused["requestError"]["msg"].get<std::string>().find("AlreadyInCall"),
            std::string::npos);
  EXPECT_EQ(service_->request("httpLog").size(), lookups);
  EXPECT_EQ(states(a, 2), (std::vector<std::string>{"joining", "joined"}));
  // Still in the room: a newcomer is seen.
  const std::string b_id = join(b, 1);
  EXPECT_TRUE(wait_for_participant(a, "participant-joined", b_id));
}

TEST_F(CallE2eTest, AppMessagesFromTheServerReachTheHostByTheirSender) {
  auto& a = new_client();
  ASSERT_FALSE(join(a, 1).empty());
  auto push = [&](const json& from, const json& data) {
    service_->request(
        "inject",
        {{"room", room_key()},
         {"message",
          {{"msgStr", "sig-msg"}, {"tag", "x-egassem"}, {"from", from}, {"msgData", data}}}});
  };
  // Dropped: a sender that only looks like the markers, and transcription data missing a member.
  push("Api", {{"n", 1}});
  push("transcription", {{"text", "hi"}});
  push("API", {{"n", 2}});
  push("transcription", {{"session_id", "s"},
                         {"text", "hello"},
                         {"timestamp", "t"},
                         {"trackType", "cam-audio"},
                         {"rawResponse", json::object()}});
  ASSERT_TRUE(a.events.wait_for("transcription-message"));
  auto messages = a.all("app-message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["msgData"], json({{"n", 2}}));
  EXPECT_EQ(a.all("transcription-message")[0]["text"], "hello");
}

// The presence a client joined with, as the service received it.
json joined_presence(const json& frames) {
  for (const auto& frame : frames) {
    if (frame["message"].value("msgStr", "") == "join-for-sig") {
      return frame["message"]["msgData"]["presence"];
    }
  }
  return nullptr;
}

TEST_F(CallE2eTest, TheFirstMicrophoneAndCameraListedAreInThePresenceFromTheJoin) {
  auto& a = new_client();
  ASSERT_FALSE(join(a, 1).empty());
  const auto presence = joined_presence(service_->request("frames", {{"room", room_key()}}));
  ASSERT_TRUE(presence.is_object()) << presence.dump();
  EXPECT_EQ(presence["devices"], json({{"audio", "mic-1"},
                                       {"audioDeviceLabel", "Mic"},
                                       {"video", "cam-1"},
                                       {"videoDeviceLabel", "Caméra"}}));
}

class NoEnumerationE2eTest : public CallE2eTest {
 protected:
  NoEnumerationE2eTest() { with_enumeration_ = false; }
};

TEST_F(NoEnumerationE2eTest, AHostThatListsNoDevicesJoinsWithoutPresenceDevices) {
  auto& a = new_client();
  ASSERT_FALSE(join(a, 1).empty());
  const auto presence = joined_presence(service_->request("frames", {{"room", room_key()}}));
  ASSERT_TRUE(presence.is_object()) << presence.dump();
  EXPECT_TRUE(!presence.contains("devices") || presence["devices"].is_null()) << presence.dump();
}

// Regression: the host's ICE override lost its placement on the way to the media side, so
// "replace" still asked the service for its ICE servers.
TEST_F(CallE2eTest, TheIceOverridesPlacementDecidesWhetherTheServiceIsAsked) {
  struct Row {
    const char* label;
    const char* ice_config;  // null: no override
    bool service_asked;
  };
  const std::vector<Row> rows = {
      {"no override", nullptr, true},
      {"in front", R"({"placement":"front","iceServers":[{"urls":["stun:127.0.0.1:9"]}]})", true},
      {"replacing", R"({"placement":"replace","iceServers":[{"urls":["stun:127.0.0.1:9"]}]})",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    HostClient host;
    ploxa_core_call_client_set_ice_config(host.client, 1, row.ice_config);
    const auto set = host.completion(1);
    ASSERT_FALSE(set.is_null() || set.contains("requestError")) << set.dump();
    const auto before = service_->request("httpLog").size();
    ASSERT_FALSE(join(host, 2).empty());
    std::size_t ice_lookups = 0;
    const auto log = service_->request("httpLog");
    for (std::size_t i = before; i < log.size(); ++i) {
      ice_lookups += log[i]["path"].get<std::string>().starts_with("/rooms/ice/");
    }
    EXPECT_EQ(ice_lookups > 0, row.service_asked) << ice_lookups;
    leave(host, 3);
  }
}

TEST_F(CallE2eTest, LeavesAskedForByTheServerCarryTheirReason) {
  struct Row {
    const char* label;
    json push;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"a server error's text",
       {{"msgStr", "error-meeting"}, {"error", "Kicked out"}},
       "Kicked out"},
      {"a server error that is not a text",
       {{"msgStr", "error-meeting"}, {"error", {{"code", 7}}}},
       R"({"code":7})"},
      {"a deleted room", {{"msgStr", "room-deleted"}}, "Room deleted"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    HostClient host;
    ASSERT_FALSE(join(host, 1).empty());
    service_->request("inject", {{"room", room_key()}, {"message", row.push}});
    const std::string left = std::string("left:") + row.reason;
    EXPECT_EQ(states(host, 4),
              (std::vector<std::string>{"joining", "joined", std::string("leaving:") + row.reason,
                                        left}));
  }
}

TEST_F(CallE2eTest, TheRoomsTimeLimitEjects) {
  service_->request("roomAnswer", {{"patch", {{"roomProps", {{"eject_after_elapsed", 1}}}}}});
  auto& a = new_client();
  // The limit counts from the room lookup, so in a slow build it can pass during the join: the
  // ejection then waits for the join's answer, and the join still succeeds.
  ploxa_core_call_client_join(a.client, 1, meeting_url().c_str(), nullptr, kNoDevices);
  EXPECT_TRUE(a.completion(1).contains("requestSuccess"));
  const std::string ejected = "left:Ejected after timeout";
  for (std::size_t n = 1; std::ranges::count(states(a), ejected) == 0; ++n) {
    ASSERT_TRUE(a.events.wait_for("call-state-updated", n)) << ::testing::PrintToString(states(a));
  }
  EXPECT_EQ(states(a), (std::vector<std::string>{"joining", "joined",
                                                 "leaving:Ejected after timeout", ejected}));
}

}  // namespace
}  // namespace ploxa::native::ffi::testing

namespace ploxa::native::ffi::testing {
namespace {

// No secret of the host's reaches a console line or a line uploaded to the server, at any
// level: the meeting token, the TURN credentials of the room and of the ICE override, the
// proxy's user and password, and the stream key of a live stream's RTMP URL.
TEST_F(CallE2eTest, SecretsNeverReachALogLine) {
  const std::vector<std::string> secrets = {"tok-SECRET-4711",   "turn-user-SECRET",
                                            "turn-pass-SECRET",  "proxy-user-SECRET",
                                            "proxy-pass-SECRET", "rtmp-key-SECRET"};
  service_->request("roomAnswer", {{"patch",
                                    {{"iceConfig",
                                      {{"iceServers",
                                        {{{"urls", {"turn:127.0.0.1:9"}},
                                          {"username", "turn-user-SECRET"},
                                          {"credential", "turn-pass-SECRET"}}}}}}}}});
  for (std::uint32_t level = 1; level <= 5; ++level) {
    SCOPED_TRACE(level);
    ploxa_core_set_log_level(level);
    service_->request("clearFrames");
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    {
      HostClient host;
      ploxa_core_call_client_set_proxy_url(
          host.client, 1, "https://proxy-user-SECRET:proxy-pass-SECRET@127.0.0.1:9/");
      ploxa_core_call_client_call_config_for(host.client, 2, meeting_url().c_str(),
                                             "tok-SECRET-4711");
      host.completion(2);
      ploxa_core_call_client_set_proxy_url(host.client, 3, nullptr);
      ploxa_core_call_client_set_ice_config(
          host.client, 4,
          R"({"iceServers":[{"urls":["turn:127.0.0.1:9"],"username":"turn-user-SECRET","credential":"turn-pass-SECRET"}]})");
      ploxa_core_call_client_join(host.client, 5, meeting_url().c_str(), "tok-SECRET-4711",
                                  kNoDevices);
      EXPECT_TRUE(host.completion(5).contains("requestSuccess"));
      ploxa_core_call_client_start_live_stream(
          host.client, 6,
          R"({"endpoints":{"preset":"rtmpUrls","rtmpUrls":["rtmp://127.0.0.1:9/live/rtmp-key-SECRET"]}})");
      host.completion(6);
      ploxa_core_call_client_leave(host.client, 7);
      host.completion(7);
    }
    // The media engine's own lines go to standard output.
    const std::string console =
        ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
    std::string uploaded;
    for (const auto& frame : service_->request("frames", {{"room", room_key()}})) {
      if (frame["message"].is_object() && frame["message"].value("msgStr", "") == "sig-logs") {
        uploaded += frame["message"].dump();
      }
    }
    EXPECT_FALSE(uploaded.empty());
    for (const auto& secret : secrets) {
      EXPECT_EQ(console.find(secret), std::string::npos) << secret;
      EXPECT_EQ(uploaded.find(secret), std::string::npos) << secret;
    }
  }
  ploxa_core_set_log_level(3);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing

namespace ploxa::native::ffi::testing {
namespace {

// The host's user media, answered by its device manager as a host application does.
void* g_device_manager = nullptr;
void* user_media_of_devices(void*, void* factory, void* signaling, void* worker, void* network,
                            const char* constraints) {
  return ploxa_core_context_device_manager_get_user_media(g_device_manager, factory, signaling,
                                                          worker, network, constraints);
}

// A virtual camera fed at 30 frames a second and a virtual microphone fed a 440 Hz tone at
// 16 kHz for the whole test, with a virtual speaker playing the calls out.
class PublishingE2eTest : public CallE2eTest {
 protected:
  static constexpr std::uint32_t kWidth = 64;
  static constexpr std::uint32_t kHeight = 48;
  static constexpr std::uint32_t kRate = 16000;
  static constexpr double kToneHz = 440.0;

  PloxaContextParams params() override {
    auto params = context_params();
    params.get_user_media = &user_media_of_devices;
    return params;
  }
  void SetUp() override {
    CallE2eTest::SetUp();
    g_device_manager = ploxa_core_context_create_device_manager();
    camera_ = ploxa_core_context_create_virtual_camera_device(g_device_manager, "e2e-cam", kWidth,
                                                              kHeight, "RGBA");
    ASSERT_NE(camera_, nullptr);
    // The module joins the context's calls: virtual microphones and speakers live in it.
    void* module = ploxa_core_context_create_audio_device_module(g_device_manager, nullptr);
    ASSERT_NE(module, nullptr);
    ploxa_core_context_track_release(module);
    microphone_ = ploxa_core_context_create_virtual_microphone_device(g_device_manager, "e2e-mic",
                                                                      kRate, 1, 0);
    ASSERT_NE(microphone_, nullptr);
    speaker_ = ploxa_core_context_create_virtual_speaker_device(g_device_manager, "e2e-speaker",
                                                                kRate, 1, 0);
    ASSERT_NE(speaker_, nullptr);
    ASSERT_NE(ploxa_core_context_select_speaker_device(g_device_manager, "e2e-speaker"), 0);
    feeder_ = std::thread([this] {
      std::vector<std::uint8_t> frame(kWidth * kHeight * 4, 0xC0);
      std::unique_lock lock(mutex_);
      while (!stop_) {
        ploxa_core_context_virtual_camera_device_write_frame(camera_, frame.data(), frame.size());
        stopped_.wait_for(lock, std::chrono::milliseconds(33), [this] { return stop_; });
      }
    });
    tone_feeder_ = std::thread([this] {
      std::vector<std::int16_t> chunk(kRate / 100);
      std::uint64_t written = 0;
      std::unique_lock lock(mutex_);
      while (!stop_) {
        for (std::size_t i = 0; i < chunk.size(); ++i) {
          chunk[i] = static_cast<std::int16_t>(
              10000 * std::sin(2 * M_PI * kToneHz * static_cast<double>(written + i) / kRate));
        }
        lock.unlock();
        // Blocking: paced at 10 ms a chunk once a call records, else 0 at once.
        const auto taken = ploxa_core_context_virtual_microphone_device_write_frames(
            microphone_, chunk.data(), chunk.size(), 0, nullptr, nullptr);
        lock.lock();
        written += chunk.size();
        if (taken <= 0) {
          stopped_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; });
        }
      }
    });
  }
  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    if (feeder_.joinable()) feeder_.join();
    if (tone_feeder_.joinable()) tone_feeder_.join();
    clients_.clear();
    for (void* device : {camera_, microphone_, speaker_}) {
      if (device) ploxa_core_context_track_release(device);
    }
    ploxa_core_context_track_release(g_device_manager);
    g_device_manager = nullptr;
    CallE2eTest::TearDown();
  }

  // Waits until `host` sees the `kind` ("camera", "microphone") of participant `id` in `state`.
  static bool wait_for_media_state(const HostClient& host, const std::string& id,
                                   const std::string& kind, const std::string& state) {
    for (std::size_t n = 1;; ++n) {
      for (const auto& e : host.all("participant-updated")) {
        const auto& p = e["participant"];
        if (p["id"] == id && p["media"][kind]["state"] == state) return true;
      }
      if (!host.events.wait_for("participant-updated", n)) return false;
    }
  }
  // Waits until the latest update of participant `id` shows a camera that `matches`.
  template <class Match>
  static bool wait_for_camera_where(const HostClient& host, const std::string& id, Match matches) {
    for (;;) {
      const auto updates = host.all("participant-updated");
      for (auto e = updates.rbegin(); e != updates.rend(); ++e) {
        const auto& p = (*e)["participant"];
        if (p["id"] != id) continue;
        if (matches(p["media"]["camera"])) return true;
        break;
      }
      if (!host.events.wait_for("participant-updated", updates.size() + 1)) return false;
    }
  }

  static bool wait_for_camera(const HostClient& host, const std::string& id,
                              const std::string& state) {
    return wait_for_media_state(host, id, "camera", state);
  }

  // What the speaker played from the tone's first 10 ms on.
  struct Heard {
    std::vector<std::int16_t> tone;  // the 10 ms that carried the tone, in order
    std::size_t gaps = 0;            // the 10 ms between them that did not
  };

  // Reads the speaker in 100 ms blocks until `seconds` of the tone have played, or the wait
  // limit passes. The speaker plays in real time: when the machine stalls the received audio
  // for longer than the playout keeps queued (on a loaded machine, 100 ms and more), the
  // playout plays silence in the stream's place until it comes again, so the tone arrives
  // with gaps.
  Heard read_tone_from_speaker(double seconds) {
    Heard heard;
    std::vector<std::int16_t> block(kRate / 10);
    const std::size_t chunk = kRate / 100;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (heard.tone.size() < seconds * kRate && std::chrono::steady_clock::now() < deadline) {
      const auto got = ploxa_core_context_virtual_speaker_device_read_frames(
          speaker_, block.data(), block.size(), 0, nullptr, nullptr);
      if (got != static_cast<std::int32_t>(block.size())) {
        ADD_FAILURE() << "the speaker is not playing out: " << got;
        break;
      }
      for (auto from = block.begin(); from != block.end(); from += chunk) {
        const std::vector<std::int16_t> piece(from, from + chunk);
        if (is_loud(piece)) {
          heard.tone.insert(heard.tone.end(), piece.begin(), piece.end());
        } else if (!heard.tone.empty()) {
          ++heard.gaps;
        }
      }
    }
    return heard;
  }

  static bool is_loud(const std::vector<std::int16_t>& samples) {
    // Every 10 ms of the block carries the tone (a 440 Hz sine peaks at least once in 10 ms).
    for (std::size_t start = 0; start + kRate / 100 <= samples.size(); start += kRate / 100) {
      std::int16_t peak = 0;
      for (std::size_t i = start; i < start + kRate / 100; ++i) {
        peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(samples[i])));
      }
      if (peak < 2000) return false;
    }
    return !samples.empty();
  }

  // The frequency of a tone: the median spacing of its rising zero crossings, each placed
  // between its two samples. Only the crossings of an audible wave count, and the median
  // ignores the few that a 10 ms of silence (concealed by the playout, or sent in place of a
  // late write) or the seam where one meets the tone puts apart or close together; the mean
  // spacing over a second is pulled far off by one such 10 ms.
  static double frequency(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
    std::vector<double> rising;
    for (std::size_t i = 1; i < samples.size(); ++i) {
      const int before = samples[i - 1];
      const int after = samples[i];
      if (before < 0 && after >= 0 && after - before >= 100) {
        rising.push_back(static_cast<double>(i - 1) - before / static_cast<double>(after - before));
      }
    }
    if (rising.size() < 2) return 0;
    std::vector<double> periods;
    for (std::size_t i = 1; i < rising.size(); ++i) periods.push_back(rising[i] - rising[i - 1]);
    const auto middle = periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2);
    std::nth_element(periods.begin(), middle, periods.end());
    return rate / *middle;
  }

  void* camera_ = nullptr;
  void* microphone_ = nullptr;
  void* speaker_ = nullptr;
  std::thread feeder_;
  std::thread tone_feeder_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;  // guarded by mutex_
};

TEST_F(PublishingE2eTest, ACameraPublishedFromAVirtualDeviceIsPlayableForTheOtherClient) {
  auto& a = new_client();
  auto& b = new_client();
  const std::string a_id = join(a, 1, nullptr, kCameraOnly);
  ASSERT_FALSE(a_id.empty());
  ASSERT_FALSE(join(b, 1).empty());
  EXPECT_TRUE(wait_for_camera(b, a_id, "playable"));
  leave(b, 2);
  leave(a, 2);
}

// The SFU refuses H.265 with simulcast: the host hears the refusal instead of nothing.
TEST_F(PublishingE2eTest, ACameraTheSfuRefusesReachesTheHostAsAnErrorWithTheSfusReason) {
  auto& a = new_client();
  const char* settings =
      R"({"inputs":{"camera":{"isEnabled":true,"settings":{"deviceId":"e2e-cam"}},)"
      R"("microphone":{"isEnabled":false}},)"
      R"("publishing":{"camera":{"sendSettings":{"preferredCodec":"H265"}}}})";
  ASSERT_FALSE(join(a, 1, nullptr, settings).empty());
  ASSERT_TRUE(a.events.wait_for("error", 1));
  const auto message = a.all("error")[0]["message"].get<std::string>();
  EXPECT_NE(message.find("Failed to send camera tracks: "), std::string::npos) << message;
  EXPECT_NE(message.find("not supported for simulcast"), std::string::npos) << message;
  leave(a, 2);
}

// With one encoding the SFU takes H.265, but this GStreamer cannot encode it: the host hears
// that the camera was not sent (the engine's reason goes to the log: the media client's
// produce error carries no text) instead of a producer that never sends.
TEST_F(PublishingE2eTest, ACameraWhoseEncoderIsMissingReachesTheHostAsAFailedPublish) {
  const ploxa::webrtc::testing::HiddenElement hidden("x265enc");
  ASSERT_TRUE(hidden.hidden());
  auto& a = new_client();
  const char* settings =
      R"({"inputs":{"camera":{"isEnabled":true,"settings":{"deviceId":"e2e-cam"}},)"
      R"("microphone":{"isEnabled":false}},)"
      R"("publishing":{"camera":{"sendSettings":{"preferredCodec":"H265","encodings":)"
      R"({"low":{"maxBitrate":680000,"maxFramerate":30,"scaleResolutionDownBy":1}}}}}})";
  ASSERT_FALSE(join(a, 1, nullptr, settings).empty());
  ASSERT_TRUE(a.events.wait_for("error", 1));
  const auto message = a.all("error")[0]["message"].get<std::string>();
  EXPECT_NE(message.find("Failed to send camera tracks: "), std::string::npos) << message;
  EXPECT_NE(message.find("Produce failed"), std::string::npos) << message;
  leave(a, 2);
}

// A subscriber that unsubscribes, stages and subscribes again sees the camera follow, and
// its subscriptions getter shows what it asked for.
TEST_F(PublishingE2eTest, ChangedSubscriptionsReachTheCameraOfTheOtherClient) {
  auto& a = new_client();
  auto& b = new_client();
  const std::string a_id = join(a, 1, nullptr, kCameraOnly);
  ASSERT_FALSE(a_id.empty());
  ASSERT_FALSE(join(b, 1).empty());
  ASSERT_TRUE(wait_for_camera(b, a_id, "playable"));

  struct Row {
    const char* state;
    const char* camera;  // the camera's state the subscriber sees
  };
  const Row rows[] = {
      {"unsubscribed", "receivable"}, {"staged", "receivable"}, {"subscribed", "playable"}};
  std::uint64_t id = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    const std::string settings =
        json{{a_id, {{"media", {{"camera", {{"subscriptionState", row.state}}}}}}}}.dump();
    const auto updates = b.events.count("subscriptions-updated");
    ploxa_core_call_client_update_subscriptions(b.client, ++id, settings.c_str(), nullptr);
    const auto answer = b.completion(id);
    EXPECT_FALSE(answer.is_null() || answer.contains("requestError")) << answer.dump();
    EXPECT_TRUE(b.events.wait_for("subscriptions-updated", updates + 1));
    json last;
    EXPECT_TRUE(wait_for_camera_where(b, a_id, [&](const json& camera) {
      last = camera;
      return camera["subscribed"] == row.state && camera["state"] == row.camera;
    })) << last.dump();
    char* getter = ploxa_core_call_client_subscriptions(b.client);
    ASSERT_NE(getter, nullptr);
    const auto subscriptions = json::parse(getter);
    std::free(getter);
    EXPECT_EQ(subscriptions[a_id]["media"]["camera"]["subscriptionState"], row.state)
        << subscriptions.dump();
  }
  leave(b, 20);
  leave(a, 2);
}

// No frame reached the other client's renderer and the tone reached its speaker short: media
// published from virtual devices must arrive whole at the receiving host.
TEST_F(PublishingE2eTest, CameraAndMicrophoneReachTheOtherClientsRenderersAndSpeaker) {
  auto& a = new_client();
  auto& b = *clients_.emplace_back(std::make_unique<HostClient>(/*with_media=*/true));
  const std::string a_id = join(a, 1, nullptr, kCameraAndMicrophone);
  ASSERT_FALSE(a_id.empty());
  ASSERT_FALSE(join(b, 1).empty());
  ploxa_core_call_client_set_participant_video_renderer(b.client, 2, 2, a_id.c_str(), "camera",
                                                        "RGBA");
  ploxa_core_call_client_set_participant_audio_renderer(b.client, 3, 3, a_id.c_str(), "microphone",
                                                        48000);
  for (std::uint64_t id : {2, 3}) {
    const auto answer = b.completion(id);
    EXPECT_TRUE(answer.is_object() && !answer.contains("requestError")) << answer.dump();
  }

  // Video: frames of the camera's size, in the asked format, with the camera's grey.
  ASSERT_TRUE(b.events.wait_for_media([](const auto& frames, const auto&) {
    return frames.size() >= 10;
  })) << "no video frame reached the renderer";
  for (const auto& f : b.events.frames()) {
    SCOPED_TRACE(::testing::Message() << "frame " << f.width << "x" << f.height);
    EXPECT_EQ(f.renderer_id, 2u);
    EXPECT_EQ(f.participant, a_id);
    EXPECT_EQ(f.format, "RGBA");
    EXPECT_EQ(std::pair(f.width, f.height), std::pair(int{kWidth}, int{kHeight}));
    EXPECT_EQ(f.size, std::uint64_t{kWidth} * kHeight * 4);
    ASSERT_EQ(f.centre.size(), 4u);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(f.centre[c], 0xC0, 24) << c;
  }

  // Audio renderer: 10 ms chunks at the asked rate, mono, a second of the tone.
  ASSERT_TRUE(b.events.wait_for_media([](const auto&, const auto& audio) {
    auto found = audio.find(3);
    return found != audio.end() && found->second.samples.size() >= 2 * 48000;
  })) << "the tone did not reach the audio renderer";
  const auto seen = b.events.audio().at(3);
  EXPECT_EQ(seen.sample_rate, 48000);
  EXPECT_EQ(seen.channels, 1u);
  for (auto frames : seen.chunk_frames) EXPECT_EQ(frames, 480u);
  const std::vector<std::int16_t> last(seen.samples.end() - 48000, seen.samples.end());
  EXPECT_NEAR(frequency(last, 48000), kToneHz, 5);

  // Speaker: the room's mix at the speaker's rate, a second of the tone.
  const auto heard = read_tone_from_speaker(1.0);
  ASSERT_GE(heard.tone.size(), kRate) << "the tone reached the speaker short; " << heard.gaps
                                      << " gaps of 10 ms";
  EXPECT_LE(heard.gaps, 50u) << "the playout ran dry again and again";
  EXPECT_NEAR(frequency(heard.tone, kRate), kToneHz, 5);
  leave(b, 4);
  leave(a, 2);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
