// Whole calls between our own clients through the exported interface, the local room service
// and the real SFU: published camera and microphone reach the other client and follow its
// subscriptions and the publisher's inputs, a participants admin mutes another's microphone,
// custom audio and screen share travel, app messages go both ways, and a client leaves and
// joins again. What the SFU forwards is read from the service; what the receiver plays, from
// its renderers.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_host.h"

namespace ploxa::native::ffi::testing {
namespace {

using nlohmann::json;

class CallOperationsE2eTest : public DeviceCallTest {
 protected:
  static void leave(MediaClient& host) {
    auto answer = host.command(
        [](PloxaCallClient* c, std::uint64_t id) { ploxa_core_call_client_leave(c, id); });
    EXPECT_TRUE(succeeded(answer));
  }
  static ::testing::AssertionResult succeeded(const json& answer) {
    if (answer.is_object() && !answer.contains("requestError"))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << answer.dump();
  }

  // Waits until `publisher`'s track is in one of `states` at the SFU: its producer, or with a
  // receiver that receiver's consumer; answers "" or what went wrong.
  static std::string await_track(const std::string& publisher, const std::string& media_tag,
                                 const json& states, const std::string& receiver = "") {
    json params = {
        {"room", room_key()}, {"peer", publisher}, {"mediaTag", media_tag}, {"state", states}};
    if (!receiver.empty()) params["receiver"] = receiver;
    try {
      service_->request("waitForTrack", params);
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // What went through the SFU over 600 ms; `after_change` leaves out what was still on the way
  // when the test saw a change.
  static MediaFlow flow(bool after_change = false) {
    return {service_->request(
        "flow", {{"room", room_key()}, {"windowMs", 600}, {"settleMs", after_change ? 300 : 0}})};
  }
};

TEST_F(CallOperationsE2eTest, ACameraAndMicrophoneReachTheOtherClientAndFollowItsSettings) {
  auto& a = new_client();
  auto& b = new_client();
  const std::string a_id = join(a, kCameraAndMicrophone);
  ASSERT_FALSE(a_id.empty());
  const std::string b_id = join(b, kNoDevices);
  ASSERT_FALSE(b_id.empty());

  EXPECT_FALSE(b.await("participant-joined", [&](const json& e) {
                  return e["participant"]["id"] == a_id;
                }).is_null());
  EXPECT_TRUE(b.await_media_state(a_id, "/camera", "playable"));
  EXPECT_TRUE(b.await_media_state(a_id, "/microphone", "playable"));
  for (const char* tag : {"cam-video", "cam-audio"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(await_track(a_id, tag, "active"), "");
    EXPECT_EQ(await_track(a_id, tag, "active", b_id), "");
  }
  auto flowing = flow();
  for (const char* tag : {"cam-video", "cam-audio"}) {
    SCOPED_TRACE(tag);
    EXPECT_GT(flowing.published(a_id, tag).value_or(0), 0);
    EXPECT_GT(flowing.delivered(b_id, a_id, tag).value_or(0), 0);
  }

  // Each way of turning the remote camera off and on again: the SFU stops sending it to the
  // receiver and starts again, while the microphone goes on.
  struct Row {
    const char* label;
    bool subscription;  // the receiver's doing, not the publisher's
    std::function<json()> off;
    std::function<std::string()> await_off;  // "" once the camera is off for the receiver
    std::function<json()> on;
  };
  auto profiles = [&](const char* camera) {
    return [&b, camera] {
      const std::string profile = json{{"base", {{"camera", camera}}}}.dump();
      return b.command([&](PloxaCallClient* c, std::uint64_t id) {
        ploxa_core_call_client_update_subscription_profiles(c, id, profile.c_str());
      });
    };
  };
  auto participant = [&](const char* camera) {
    return [&b, &a_id, camera] {
      const std::string settings = json{{a_id, {{"media", {{"camera", camera}}}}}}.dump();
      return b.command([&](PloxaCallClient* c, std::uint64_t id) {
        ploxa_core_call_client_update_subscriptions(c, id, settings.c_str(), nullptr);
      });
    };
  };
  auto camera_input = [&](bool enabled) {
    return [&a, enabled] {
      const std::string inputs = json{{"camera", {{"isEnabled", enabled}}}}.dump();
      return a.command([&](PloxaCallClient* c, std::uint64_t id) {
        ploxa_core_call_client_update_inputs(c, id, inputs.c_str());
      });
    };
  };
  // The receiver's consumer of the camera goes, or pauses.
  auto consumer = [&](const char* state) {
    return [&a_id, &b_id, state] { return await_track(a_id, "cam-video", state, b_id); };
  };
  // The publisher's producer stays, without a track.
  auto seen_off = [&] {
    return b.await_media_state(a_id, "/camera", "off") ? std::string() : "camera not off";
  };
  const std::vector<Row> rows = {
      {"subscription profile", true, profiles("unsubscribed"), consumer("closed"),
       profiles("subscribed")},
      {"participant's subscription", true, participant("unsubscribed"), consumer("closed"),
       participant("subscribed")},
      {"participant's subscription staged", true, participant("staged"), consumer("paused"),
       participant("subscribed")},
      {"publisher's camera input", false, camera_input(false), seen_off, camera_input(true)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_TRUE(succeeded(row.off()));
    EXPECT_EQ(row.await_off(), "");
    auto stopped = flow(true);
    EXPECT_EQ(stopped.delivered(b_id, a_id, "cam-video").value_or(0), 0);
    if (!row.subscription) {
      EXPECT_EQ(stopped.published(a_id, "cam-video").value_or(0), 0);
    }
    EXPECT_GT(stopped.delivered(b_id, a_id, "cam-audio").value_or(0), 0);

    EXPECT_TRUE(succeeded(row.on()));
    EXPECT_EQ(await_track(a_id, "cam-video", "active", b_id), "");
    EXPECT_TRUE(b.await_media_state(a_id, "/camera", "playable"));
    EXPECT_GT(flow().delivered(b_id, a_id, "cam-video").value_or(0), 0);
  }
  leave(b);
  leave(a);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing

namespace ploxa::native::ffi::testing {
namespace {

// The rights of a participants admin, as the service hands them out.
const json kAdminPermissions = {{"hasPresence", true},
                                {"canSend", true},
                                {"canReceive", {{"base", true}}},
                                {"canAdmin", {"participants"}}};

TEST_F(CallOperationsE2eTest, AParticipantsAdminMutesAndUnmutesAnotherClientsMicrophone) {
  // The admin joins as the room's owner, which it must be to unmute another participant.
  service_->request(
      "roomAnswer",
      {{"patch", {{"joinProps", {{"o", true}}}, {"permissions", kAdminPermissions}}}});
  auto& admin = new_client();
  const std::string admin_id = join(admin, kNoDevices);
  ASSERT_FALSE(admin_id.empty());
  service_->request("permissions",
                    {{"room", room_key()}, {"peer", admin_id}, {"permissions", kAdminPermissions}});
  service_->request("roomAnswer", {{"patch", nullptr}});
  // The admin's own view follows the service's acknowledgements, which now carry the right.
  auto is_admin = [](const json& participant) {
    const auto rights = participant["info"]["permissions"]["canAdmin"];
    return rights.is_array() &&
           std::find(rights.begin(), rights.end(), "participants") != rights.end();
  };
  EXPECT_FALSE(admin
                   .await("participant-updated",
                          [&](const json& e) {
                            return e["participant"]["id"] == admin_id && is_admin(e["participant"]);
                          })
                   .is_null());
  auto& speaker = new_client();
  const std::string speaker_id = join(speaker, kMicrophoneOnly);
  ASSERT_FALSE(speaker_id.empty());
  ASSERT_EQ(await_track(speaker_id, "cam-audio", "active", admin_id), "");

  struct Row {
    const char* label;
    bool enabled;
    const char* seen;  // the speaker's microphone for the admin
  };
  const std::vector<Row> rows = {
      {"mute", false, "off"},
      {"unmute", true, "playable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string update =
        json{{speaker_id, {{"inputsEnabled", {{"microphone", row.enabled}}}}}}.dump();
    EXPECT_TRUE(succeeded(admin.command([&](PloxaCallClient* c, std::uint64_t id) {
      ploxa_core_call_client_update_remote_participants(c, id, update.c_str());
    })));
    // The speaker's own inputs follow the request.
    EXPECT_FALSE(speaker
                     .await("inputs-updated",
                            [&](const json& e) {
                              return e["inputs"]["microphone"]["isEnabled"] == row.enabled;
                            })
                     .is_null());
    EXPECT_TRUE(admin.await_media_state(speaker_id, "/microphone", row.seen));
    // The microphone's producer stays, without a track: nothing reaches the SFU.
    EXPECT_EQ(await_track(speaker_id, "cam-audio", "active"), "");
    const auto media = flow(true);
    const auto sent = media.published(speaker_id, "cam-audio").value_or(0);
    const auto heard = media.delivered(admin_id, speaker_id, "cam-audio").value_or(0);
    if (row.enabled) {
      EXPECT_GT(sent, 0);
      EXPECT_GT(heard, 0);
    } else {
      EXPECT_EQ(sent, 0);
      EXPECT_EQ(heard, 0);
    }
  }
  leave(speaker);
  leave(admin);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing

namespace ploxa::native::ffi::testing {
namespace {

// A custom source with its track, made by the host and released with the test.
struct HostTrack {
  void* source = nullptr;
  void* track = nullptr;
  std::string id;

  HostTrack(void* made_source, void* (*make_track)(void*), char* (*id_of)(void*))
      : source(made_source), track(source ? make_track(source) : nullptr) {
    if (char* text = track ? id_of(track) : nullptr) {
      id = text;
      std::free(text);
    }
  }
  ~HostTrack() {
    if (track) ploxa_core_context_track_release(track);
    if (source) ploxa_core_context_track_release(source);
  }
  HostTrack(const HostTrack&) = delete;
  HostTrack& operator=(const HostTrack&) = delete;
};

TEST_F(CallOperationsE2eTest, ACustomAudioTrackAndAScreenShareReachTheOtherClient) {
  HostTrack audio(ploxa_core_context_create_custom_audio_source_with_silence(16000, 1),
                  &ploxa_core_context_create_custom_audio_track,
                  &ploxa_core_context_custom_audio_track_id);
  HostTrack screen(ploxa_core_context_create_custom_video_source(),
                   &ploxa_core_context_create_custom_video_track,
                   &ploxa_core_context_custom_video_track_id);
  ASSERT_FALSE(audio.id.empty());
  ASSERT_FALSE(screen.id.empty());
  constexpr std::uint32_t kWidth = 96;
  constexpr std::uint32_t kHeight = 64;
  Ticker screen_frames(std::chrono::milliseconds(66), [&] {
    static const std::vector<std::uint8_t> frame(kWidth * kHeight * 4, 0x40);
    ploxa_core_context_custom_video_source_write_frame(screen.source, frame.data(), frame.size(),
                                                       kWidth, kHeight, "RGBA");
  });

  auto& a = new_client();
  auto& b = new_client();
  const std::string a_id = join(a, kNoDevices);
  ASSERT_FALSE(a_id.empty());
  const std::string b_id = join(b, kNoDevices);
  ASSERT_FALSE(b_id.empty());

  // Custom tracks are received on request.
  const std::string wanted =
      json{{a_id, {{"media", {{"customAudio", {{"e2e-audio", "subscribed"}}}}}}}}.dump();
  EXPECT_TRUE(succeeded(b.command([&](PloxaCallClient* c, std::uint64_t id) {
    ploxa_core_call_client_update_subscriptions(c, id, wanted.c_str(), nullptr);
  })));
  // A custom track is sent once the publishing settings name it.
  EXPECT_TRUE(succeeded(a.command([](PloxaCallClient* c, std::uint64_t id) {
    ploxa_core_call_client_update_publishing(c, id, R"({"customAudio":{"e2e-audio":true}})");
  })));
  auto added = a.command([&](PloxaCallClient* c, std::uint64_t id) {
    ploxa_core_call_client_add_custom_audio_track(c, id, "e2e-audio", audio.track, -1);
  });
  EXPECT_TRUE(succeeded(added));
  const std::string share =
      json{{"screenVideo",
            {{"isEnabled", true}, {"settings", {{"customTrack", {{"id", screen.id}}}}}}}}
          .dump();
  EXPECT_TRUE(succeeded(a.command([&](PloxaCallClient* c, std::uint64_t id) {
    ploxa_core_call_client_update_inputs(c, id, share.c_str());
  })));

  struct Row {
    const char* label;
    const char* path;  // in the participant's media
    const char* media_tag;
  };
  const std::vector<Row> rows = {
      {"custom audio", "/customAudio/e2e-audio", "e2e-audio"},
      {"screen share", "/screenVideo", "screen-video"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_TRUE(b.await_media_state(a_id, row.path, "playable"));
    EXPECT_EQ(await_track(a_id, row.media_tag, "active", b_id), "");
  }
  const auto media = flow();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_GT(media.delivered(b_id, a_id, row.media_tag).value_or(0), 0);
  }

  // The share stopped: the receiver no longer gets it.
  EXPECT_TRUE(succeeded(a.command([](PloxaCallClient* c, std::uint64_t id) {
    ploxa_core_call_client_update_inputs(c, id, R"({"screenVideo":{"isEnabled":false}})");
  })));
  EXPECT_TRUE(b.await_media_state(a_id, "/screenVideo", "off"));
  EXPECT_EQ(flow(true).delivered(b_id, a_id, "screen-video").value_or(0), 0);

  // The custom track removed: its producer stops at the SFU at once.
  EXPECT_TRUE(succeeded(a.command([](PloxaCallClient* c, std::uint64_t id) {
    ploxa_core_call_client_remove_custom_audio_track(c, id, "e2e-audio");
  })));
  EXPECT_EQ(await_track(a_id, "e2e-audio", json::array({"paused", "closed"})), "");
  const auto removed = flow(true);
  EXPECT_EQ(removed.published(a_id, "e2e-audio").value_or(0), 0);
  EXPECT_EQ(removed.delivered(b_id, a_id, "e2e-audio").value_or(0), 0);
  // Added again under its name, it is sent again.
  EXPECT_TRUE(succeeded(a.command([&](PloxaCallClient* c, std::uint64_t id) {
    ploxa_core_call_client_add_custom_audio_track(c, id, "e2e-audio", audio.track, -1);
  })));
  EXPECT_EQ(await_track(a_id, "e2e-audio", "active", b_id), "");
  EXPECT_GT(flow().delivered(b_id, a_id, "e2e-audio").value_or(0), 0);
  leave(b);
  leave(a);
}

// A custom video track that could not be sent (the SFU refuses H.265 with simulcast, as the
// engine fails one whose encoder is missing) failed in the log only; a camera's reached the host.
TEST_F(CallOperationsE2eTest, ACustomVideoTrackThatCannotBeSentReachesTheHostAsAnError) {
  HostTrack video(ploxa_core_context_create_custom_video_source(),
                  &ploxa_core_context_create_custom_video_track,
                  &ploxa_core_context_custom_video_track_id);
  ASSERT_FALSE(video.id.empty());
  auto& a = new_client();
  ASSERT_FALSE(join(a, kNoDevices).empty());
  EXPECT_TRUE(succeeded(a.command([](PloxaCallClient* c, std::uint64_t id) {
    ploxa_core_call_client_update_publishing(c, id,
                                             R"({"customVideo":{"e2e-video":{"isPublishing":true,)"
                                             R"("sendSettings":{"preferredCodec":"H265"}}}})");
  })));
  EXPECT_TRUE(succeeded(a.command([&](PloxaCallClient* c, std::uint64_t id) {
    ploxa_core_call_client_add_custom_video_track(c, id, "e2e-video", video.track);
  })));
  const auto error = a.await("error", [](const json&) { return true; });
  ASSERT_FALSE(error.is_null()) << "no error event";
  const auto message = error.value("message", "");
  EXPECT_NE(message.find("Failed to send custom tracks: "), std::string::npos) << message;
  EXPECT_NE(message.find("not supported for simulcast"), std::string::npos) << message;
  leave(a);
}

TEST_F(CallOperationsE2eTest, APublisherLeavesAndJoinsAgainAndItsMediaFlowsAgain) {
  auto& a = new_client();
  auto& b = new_client();
  const std::string b_id = join(b, kNoDevices);
  ASSERT_FALSE(b_id.empty());
  std::string a_id;
  for (const char* round : {"first call", "second call"}) {
    SCOPED_TRACE(round);
    const std::string previous = a_id;
    a_id = join(a, kCameraAndMicrophone);
    ASSERT_FALSE(a_id.empty());
    EXPECT_NE(a_id, previous);
    EXPECT_TRUE(b.await_media_state(a_id, "/camera", "playable"));
    EXPECT_EQ(await_track(a_id, "cam-video", "active", b_id), "");
    const auto media = flow();
    EXPECT_GT(media.delivered(b_id, a_id, "cam-video").value_or(0), 0);
    EXPECT_GT(media.delivered(b_id, a_id, "cam-audio").value_or(0), 0);

    leave(a);
    EXPECT_FALSE(b.await("participant-left", [&](const json& e) {
                    return e["participant"]["id"] == a_id;
                  }).is_null());
    EXPECT_EQ(await_track(a_id, "cam-video", "closed", b_id), "");
  }
  // The receiver's transport never needed a restart on the way.
  for (const auto& e : b.all("network-connection-status-updated")) {
    EXPECT_NE(e["event"], "interrupted") << e.dump();
  }
  leave(b);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing

namespace ploxa::native::ffi::testing {
namespace {

// The network statuses `client` reported for `connection` ("sendTransport", "recvTransport").
std::vector<std::string> statuses(const MediaClient& client, const std::string& connection) {
  std::vector<std::string> out;
  for (const auto& e : client.all("network-connection-status-updated")) {
    if (e["connection"] == connection) out.push_back(e["event"].get<std::string>());
  }
  return out;
}

// Waits until `connection` was reported interrupted and then connected again; false after
// the reconnection's own limit (three attempts of up to 10 s each).
bool went_down_and_came_back(const MediaClient& client, const std::string& connection) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(35);
  for (std::size_t n = 1;; ++n) {
    const auto seen = statuses(client, connection);
    const auto down = std::find(seen.begin(), seen.end(), "interrupted");
    if (down != seen.end() && std::find(down, seen.end(), "connected") != seen.end()) return true;
    while (!client.events.wait_for("network-connection-status-updated", n)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
  }
}

// A cut of a few seconds left both transports "failed": nothing restarted their ICE, so the
// call stayed without media while its signalling was up.
TEST_F(CallOperationsE2eTest, MediaFlowsAgainAfterTheNetworkWasCutForSeconds) {
  // Only transports made while this is on go through the service's relay, which can cut them.
  service_->request("relayTransports", {{"on", true}});
  auto& a = new_client();
  auto& b = new_client();
  const std::string a_id = join(a, kMicrophoneOnly);
  const std::string b_id = join(b, kNoDevices);
  service_->request("relayTransports", {{"on", false}});
  ASSERT_FALSE(a_id.empty());
  ASSERT_FALSE(b_id.empty());
  ASSERT_TRUE(b.await_media_state(a_id, "/microphone", "playable"));
  ASSERT_EQ(await_track(a_id, "cam-audio", "active", b_id), "");
  // Audio from a to b, read at the SFU over windows of 600 ms, for at most about 15 s.
  auto audio_flows = [&] {
    for (int window = 0; window < 16; ++window) {
      const auto media = flow(true);
      if (media.published(a_id, "cam-audio").value_or(0) > 0 &&
          media.delivered(b_id, a_id, "cam-audio").value_or(0) > 0) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(audio_flows());

  // Long enough for both transports to notice (8 s without a packet in); answers once media
  // passes again, or 10 s after the path returned.
  const auto cut = service_->request("blackhole", {{"room", room_key()}, {"ms", 10000}},
                                     std::chrono::seconds(30));
  EXPECT_TRUE(went_down_and_came_back(a, "sendTransport"))
      << json(statuses(a, "sendTransport")).dump() << cut.dump();
  EXPECT_TRUE(went_down_and_came_back(b, "recvTransport"))
      << json(statuses(b, "recvTransport")).dump() << cut.dump();
  EXPECT_TRUE(audio_flows()) << cut.dump();
  leave(b);
  leave(a);
}

// A packet of the key frame a new receiver asked for, lost on the publisher's uplink, was
// never resent (the camera had no retransmission format), so the SFU held the receiver's
// video back until a later key frame: under load the receiver got nothing in its window.
TEST_F(CallOperationsE2eTest, AKeyFrameLostOnThePublishersUplinkIsRepairedAtOnce) {
  service_->request("relayTransports", {{"on", true}});
  auto& a = new_client();
  const std::string a_id = join(a, kCameraAndMicrophone);
  service_->request("relayTransports", {{"on", false}});
  ASSERT_FALSE(a_id.empty());
  ASSERT_EQ(await_track(a_id, "cam-video", "active"), "");
  bool published = false;
  for (int window = 0; window < 16 && !published; ++window)
    published = flow().published(a_id, "cam-video").value_or(0) > 0;
  ASSERT_TRUE(published);
  service_->request("setLoss", {{"room", room_key()}, {"peer", a_id}, {"uplink", 0.2}});
  auto& b = new_client();
  const std::string b_id = join(b, kNoDevices);
  ASSERT_FALSE(b_id.empty());
  EXPECT_TRUE(b.await_media_state(a_id, "/camera", "playable"));
  EXPECT_EQ(await_track(a_id, "cam-video", "active", b_id), "");
  // A few windows: the loss also lowers the uplink's estimate, and the SFU may move the
  // receiver to the layer still sent, which waits for that layer's next key frame.
  MediaFlow media;
  for (int window = 0; window < 5; ++window) {
    media = flow();
    if (media.delivered(b_id, a_id, "cam-video").value_or(0) > 0) break;
  }
  EXPECT_GT(media.delivered(b_id, a_id, "cam-video").value_or(0), 0) << media.entries.dump();
  leave(b);
  leave(a);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing

namespace ploxa::native::ffi::testing {
namespace {

// After the publisher's signalling stalled and was recovered, its camera stayed black for the
// receiver while its microphone came back: every track that flowed must flow again, whichever
// side's signalling it was.
TEST_F(CallOperationsE2eTest, CameraAndMicrophoneFlowAgainAfterTheSignallingStalled) {
  auto& a = new_client();
  auto& b = new_client();
  const std::string a_id = join(a, kCameraAndMicrophone);
  ASSERT_FALSE(a_id.empty());
  const std::string b_id = join(b, kNoDevices);
  ASSERT_FALSE(b_id.empty());
  ASSERT_TRUE(b.await_media_state(a_id, "/camera", "playable"));
  ASSERT_TRUE(b.await_media_state(a_id, "/microphone", "playable"));
  constexpr std::uint64_t kCamera = 1;
  constexpr std::uint64_t kMicrophone = 2;
  EXPECT_TRUE(succeeded(b.command([&](PloxaCallClient* c, std::uint64_t id) {
    ploxa_core_call_client_set_participant_video_renderer(c, id, kCamera, a_id.c_str(), "camera",
                                                          "RGBA");
  })));
  EXPECT_TRUE(succeeded(b.command([&](PloxaCallClient* c, std::uint64_t id) {
    ploxa_core_call_client_set_participant_audio_renderer(c, id, kMicrophone, a_id.c_str(),
                                                          "microphone", 48000);
  })));
  ASSERT_TRUE(b.renderers.wait_for(kCamera, 0, 5));
  ASSERT_TRUE(b.renderers.wait_for(kMicrophone, 0, 5));

  struct Row {
    const char* label;
    const MediaClient& stalled;
    const std::string& id;
  };
  for (const Row& row : {Row{"publisher", a, a_id}, Row{"receiver", b, b_id}}) {
    SCOPED_TRACE(row.label);
    // The service holds the connection open but neither answers nor reads it, until the
    // client gives it up as stale and connects again.
    service_->request("silence", {{"room", room_key()}, {"peer", row.id}});
    ASSERT_TRUE(went_down_and_came_back(row.stalled, "signalling"))
        << json(statuses(row.stalled, "signalling")).dump();
    EXPECT_EQ(await_track(a_id, "cam-video", "active", b_id), "");
    EXPECT_EQ(await_track(a_id, "cam-audio", "active", b_id), "");

    // Frames and sound reach the receiver's renderers again within a few seconds.
    const auto frames = b.renderers.count(kCamera);
    const auto chunks = b.renderers.count(kMicrophone);
    EXPECT_TRUE(b.renderers.wait_for(kCamera, frames, 10, std::chrono::seconds(5)))
        << "video frames since the recovery: " << b.renderers.count(kCamera) - frames;
    EXPECT_TRUE(b.renderers.wait_for(kMicrophone, chunks, 10, std::chrono::seconds(5)))
        << "audio chunks since the recovery: " << b.renderers.count(kMicrophone) - chunks;
  }
  leave(b);
  leave(a);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
