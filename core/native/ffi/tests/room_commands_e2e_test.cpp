// One command of each room-state family through the exported interface alone: recording, live
// streaming, transcription, dial-out with DTMF and a SIP transfer. What each request answers
// and the room-state events that follow at the host that asked and at another participant's.
#include <cstdlib>
#include <functional>
#include <map>

#include "call_host.h"

namespace ploxa::native::ffi::testing {
namespace {

using nlohmann::json;

class RoomCommandsE2eTest : public CallE2eTest {
 protected:
  // The local participant's id, known before the join.
  static std::string local_id(HostClient& host) {
    char* text = ploxa_core_call_client_participants(host.client);
    if (text == nullptr) return "";
    auto participants = json::parse(text);
    std::free(text);
    return participants["local"]["id"].get<std::string>();
  }
  // Waits until every action has reached `host` as often as `seen` counts it.
  static bool wait_for_all(const HostClient& host, const std::map<std::string, std::size_t>& seen) {
    for (const auto& [action, count] : seen) {
      if (!host.events.wait_for(action, count)) return false;
    }
    return true;
  }
};

TEST_F(RoomCommandsE2eTest, EachFamilyAnswersAndItsEventsReachEveryHost) {
  service_->request("roomAnswer", {{"patch", {{"roomProps", {{"enable_recording", "cloud"}}}}}});
  auto& admin = new_client();
  auto& other = new_client();
  const std::string admin_id = local_id(admin);
  ASSERT_FALSE(admin_id.empty());
  // Every right, from the room lookup and the acknowledgement on.
  service_->request(
      "permissions",
      {{"room", room_key()}, {"peer", admin_id}, {"permissions", {{"canAdmin", true}}}});
  ASSERT_EQ(join(admin, 1), admin_id);
  ASSERT_FALSE(join(other, 1).empty());
  ASSERT_TRUE(wait_for_participant(other, "participant-joined", admin_id));

  std::string session;  // the dial-out's session id, from its start's answer
  struct Row {
    const char* label;
    std::function<void(std::uint64_t)> command;
    std::vector<std::string> events;
  };
  auto* c = admin.client;
  const std::vector<Row> rows = {
      {"start recording",
       [&](auto id) { ploxa_core_call_client_start_recording(c, id, nullptr); },
       {"recording-started"}},
      {"stop recording",
       [&](auto id) { ploxa_core_call_client_stop_recording(c, id, nullptr); },
       {"recording-stopped"}},
      {"start live stream",
       [&](auto id) {
         ploxa_core_call_client_start_live_stream(
             c, id,
             R"({"endpoints":{"preset":"rtmpUrls","rtmpUrls":["rtmp://127.0.0.1:9/live/k"]}})");
       },
       {"live-stream-started", "live-stream-updated"}},
      {"stop live stream",
       [&](auto id) { ploxa_core_call_client_stop_live_stream(c, id, nullptr); },
       {"live-stream-stopped"}},
      {"start transcription",
       [&](auto id) { ploxa_core_call_client_start_transcription(c, id, nullptr); },
       {"transcription-started"}},
      {"stop transcription",
       [&](auto id) { ploxa_core_call_client_stop_transcription(c, id); },
       {"transcription-stopped"}},
      {"start dial-out",
       [&](auto id) {
         ploxa_core_call_client_start_dialout(c, id, R"({"phoneNumber":"+15550100"})");
       },
       {"dialout-connected", "dialout-answered"}},
      {"send DTMF",
       [&](auto id) {
         const std::string settings = json{{"sessionId", session}, {"tones", "123"}}.dump();
         ploxa_core_call_client_send_dtmf(c, id, settings.c_str());
       },
       {}},
      {"SIP call transfer",
       [&](auto id) {
         const std::string settings =
             json{{"sessionId", session}, {"toEndPoint", "sip:desk@127.0.0.1"}}.dump();
         ploxa_core_call_client_sip_call_transfer(c, id, settings.c_str());
       },
       {}},
      {"stop dial-out",
       [&](auto id) { ploxa_core_call_client_stop_dialout(c, id, session.c_str()); },
       {"dialout-stopped"}},
  };
  std::map<std::string, std::size_t> seen;
  std::uint64_t id = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    row.command(++id);
    const auto answer = admin.completion(id);
    ASSERT_FALSE(answer.is_null() || answer.contains("requestError")) << answer.dump();
    if (std::string(row.label) == "start dial-out") {
      ASSERT_TRUE(answer["requestSuccess"].is_string()) << answer.dump();
      session = answer["requestSuccess"].get<std::string>();
    }
    for (const auto& action : row.events) ++seen[action];
    EXPECT_TRUE(wait_for_all(admin, seen));
    EXPECT_TRUE(wait_for_all(other, seen));
  }
  // Nothing beyond the rows' events: each appears at each host exactly as often.
  for (const auto& [action, count] : seen) {
    EXPECT_EQ(admin.all(action).size(), count) << action;
    EXPECT_EQ(other.all(action).size(), count) << action;
  }
}

// Without the right, the service refuses and the host hears the refusal in its answer.
TEST_F(RoomCommandsE2eTest, ACommandTheServiceRefusesFailsTheRequest) {
  auto& host = new_client();
  ASSERT_FALSE(join(host, 1).empty());
  ploxa_core_call_client_start_dialout(host.client, 2, R"({"phoneNumber":"+15550100"})");
  const auto answer = host.completion(2);
  ASSERT_TRUE(answer.contains("requestError")) << answer.dump();
  EXPECT_EQ(host.events.count("dialout-connected"), 0u);
}

// Room-state pushes as the SFU may send them, members left out included: the host's event
// says who stopped a transcription or that an error did, and keeps absent members absent.
TEST_F(RoomCommandsE2eTest, RoomStatePushesReachTheHostWithWhatTheyCarry) {
  auto& host = new_client();
  const std::string self = join(host, 1);
  ASSERT_FALSE(self.empty());
  const std::string session = "9a8b7c6d-0000-4000-8000-000000000001";
  struct Row {
    const char* label;
    json push;
    json event;  // the host's event, "action" included
  };
  const std::vector<Row> rows = {
      {"stopped by a participant",
       {{"action", "stop-transcription"}, {"updatedBy", self}},
       {{"action", "transcription-stopped"}, {"stoppedByError", false}, {"updatedBy", self}}},
      {"stopped by an error",
       {{"action", "stop-transcription"}, {"updatedBy", "error"}},
       {{"action", "transcription-stopped"}, {"stoppedByError", true}}},
      {"dial-out connected without a trace id",
       {{"action", "dialout-connected"}, {"sessionId", session}},
       {{"action", "dialout-connected"}, {"sessionId", session}}},
      {"dial-out answered without a trace id",
       {{"action", "dialout-answered"}, {"sessionId", session}},
       {{"action", "dialout-answered"}, {"sessionId", session}}},
      {"dial-out stopped without a message",
       {{"action", "dialout-stopped"}, {"sessionId", session}, {"actionTraceId", "t-1"}},
       {{"action", "dialout-stopped"}, {"sessionId", session}, {"actionTraceId", "t-1"}}},
  };
  std::map<std::string, std::size_t> seen;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    service_->request("inject", {{"room", room_key()}, {"message", {{"msgData", row.push}}}});
    const std::string action = row.event["action"].get<std::string>();
    const std::size_t n = ++seen[action];
    ASSERT_TRUE(host.events.wait_for(action, n));
    EXPECT_EQ(host.all(action).at(n - 1), row.event);
  }
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
