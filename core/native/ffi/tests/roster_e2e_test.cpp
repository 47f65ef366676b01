// What the host is told of the room, and when the call ends, once the server or the path has
// misbehaved: a roster that stays true across a re-join, no participant news once a leave has
// begun, and a leave that a server which stopped answering cannot hold.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include "call_host.h"

namespace ploxa::native::ffi::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A leave ends within the signalling's close time-out (2 s) and a little; sanitized code runs
// several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kPrompt = 12s;
#else
constexpr auto kPrompt = 4s;
#endif

long long ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The ids of the participants the client's getter answers.
std::set<std::string> roster(const HostClient& host) {
  std::set<std::string> ids;
  char* text = ploxa_core_call_client_participants(host.client);
  if (text == nullptr) return ids;
  const auto all = json::parse(text);
  std::free(text);
  for (const auto& [key, participant] : all.items()) ids.insert(participant.value("id", ""));
  return ids;
}

std::size_t count_for(const HostClient& host, const std::string& action, const std::string& id) {
  std::size_t n = 0;
  for (const auto& e : host.all(action)) n += e["participant"]["id"] == id;
  return n;
}

class RosterE2eTest : public CallE2eTest {
 protected:
  static std::string key_of(const std::string& room) { return "localhost/" + room; }
  std::string join_room(HostClient& host, std::uint64_t id, const std::string& room,
                        const char* settings = kNoDevices) {
    ploxa_core_call_client_join(host.client, id, meeting_url(room).c_str(), nullptr, settings);
    auto answer = host.completion(id);
    EXPECT_TRUE(answer.contains("requestSuccess")) << answer.dump();
    if (!answer.contains("requestSuccess")) return "";
    return answer["requestSuccess"]["participants"]["local"]["id"].get<std::string>();
  }
  static std::size_t signalling_connections(const HostClient& host) {
    std::size_t n = 0;
    for (const auto& e : host.all("network-connection-status-updated")) {
      n += e["event"] == "connected" && e["connection"] == "signalling";
    }
    return n;
  }
  // Waits until a "call-state-updated" says `state`.
  static bool wait_for_state(const HostClient& host, const std::string& state) {
    for (std::size_t n = 1;; ++n) {
      for (const auto& e : host.all("call-state-updated")) {
        if (e["state"] == state) return true;
      }
      if (!host.events.wait_for("call-state-updated", n)) return false;
    }
  }
  void TearDown() override {
    service_->request("answerNext",
                      {{"msgStr", "join-as-new-peer"}, {"answer", nullptr}, {"count", 0}});
    service_->request("delay", {{"msgStr", "create-transport"}, {"ms", 0}, {"count", 0}});
    CallE2eTest::TearDown();
  }
};

// Went wrong: a participant who left while the client's signalling was down stayed in its
// roster for the rest of the call; the re-join's acknowledgement lists the room as it is, but
// only created and updated participants. An acknowledgement whose list is shorter than its
// count covers part of the room, and removes nobody.
TEST_F(RosterE2eTest, AReJoinDropsWhoeverLeftWhileTheClientCouldNotHear) {
  struct Row {
    const char* label;
    json ack_patch;
    bool gone_from_roster;
  };
  const Row rows[] = {
      {"the whole room listed", nullptr, true},
      {"a list shorter than its count",
       {{"activeCount", 40}, {"fullParticipantsCount", 40}},
       false},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string room = room_name() + "-" + std::to_string(index++);
    auto& w = new_client();
    auto& p = new_client();
    auto& q = new_client();
    const auto w_id = join_room(w, 1, room);
    const auto p_id = join_room(p, 1, room);
    const auto q_id = join_room(q, 1, room);
    ASSERT_FALSE(w_id.empty() || p_id.empty() || q_id.empty());
    ASSERT_TRUE(wait_for_participant(w, "participant-joined", p_id));
    ASSERT_TRUE(wait_for_participant(w, "participant-joined", q_id));
    service_->request("ackPatch", {{"room", key_of(room)}, {"patch", row.ack_patch}});

    // W hears nothing while P leaves; then its connection breaks and it joins again.
    service_->request("silence", {{"room", key_of(room)}, {"peer", w_id}});
    leave(p, 2);
    ASSERT_TRUE(wait_for_participant(q, "participant-left", p_id));
    const auto connected = signalling_connections(w);
    service_->request("drop", {{"room", key_of(room)}, {"peer", w_id}});

    if (row.gone_from_roster) {
      ASSERT_TRUE(wait_for_participant(w, "participant-left", p_id));
    } else {
      // The re-join's acknowledgement has been applied once its counts are.
      ASSERT_TRUE(w.events.wait_for("network-connection-status-updated"));
      for (std::size_t n = 1;; ++n) {
        bool seen = false;
        for (const auto& e : w.all("participant-counts-updated")) seen = seen || e["present"] == 40;
        if (seen) break;
        ASSERT_TRUE(w.events.wait_for("participant-counts-updated", n));
      }
    }
    for (std::size_t n = 1; signalling_connections(w) <= connected; ++n) {
      ASSERT_TRUE(w.events.wait_for("network-connection-status-updated", n));
    }
    EXPECT_EQ(count_for(w, "participant-left", p_id), row.gone_from_roster ? 1u : 0u);
    EXPECT_EQ(count_for(w, "participant-left", q_id), 0u);
    std::set<std::string> expected = {w_id, q_id};
    if (!row.gone_from_roster) expected.insert(p_id);
    EXPECT_EQ(roster(w), expected);
    service_->request("ackPatch", {{"room", key_of(room)}, {"patch", nullptr}});
  }
}

// Went wrong: an acknowledgement that came in while a call was being left (a failed join's or
// the host's) raised "participant-joined" after "leaving" for everyone it listed, the leaver's
// own old id among them, and the call ended with all of them in its roster.
TEST_F(RosterE2eTest, NoParticipantNewsFollowsTheStartOfALeave) {
  struct Row {
    const char* label;
    bool failed_join;
  };
  const Row rows[] = {{"a failed join", true}, {"the host's leave", false}};
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string room = room_name() + "-" + std::to_string(index++);
    auto& a = new_client();
    auto& b = new_client();
    ASSERT_FALSE(join_room(a, 1, room).empty());
    ASSERT_FALSE(join_room(b, 1, room).empty());
    auto& c = new_client();
    // As the leave begins, the server acknowledges once more, with the whole room.
    c.events.on_event_hook = [room](const json& e) {
      if (e["action"] == "call-state-updated" && e["state"] == "leaving") {
        service_->request("sendAck", {{"room", key_of(room)}});
      }
    };
    if (row.failed_join) {
      service_->request("answerNext", {{"msgStr", "join-as-new-peer"},
                                       {"answer", {{"routerRtpCapabilities", "unreadable"}}}});
      ploxa_core_call_client_join(c.client, 1, meeting_url(room).c_str(), nullptr, kNoDevices);
      const auto joined = c.completion(1);
      EXPECT_TRUE(joined.contains("requestError")) << joined.dump();
    } else {
      ASSERT_FALSE(join_room(c, 1, room).empty());
      leave(c, 2);
    }
    ASSERT_TRUE(wait_for_state(c, "left"));
    const auto all = c.events.events();
    std::size_t leaving = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i]["action"] == "call-state-updated" && all[i]["state"] == "leaving") {
        leaving = std::min(leaving, i);
      }
    }
    for (std::size_t i = leaving; i < all.size(); ++i) {
      const std::string action = all[i]["action"];
      if (action == "participant-joined" || action == "participant-left" ||
          (action == "participant-updated" &&
           !all[i]["participant"]["info"].value("isLocal", false))) {
        ADD_FAILURE() << "after leaving: " << all[i].dump();
      }
    }
    EXPECT_EQ(roster(c).size(), 1u);
  }
}

// The host's user media, answered by its device manager, with a virtual camera "e2e-cam".
void* g_devices = nullptr;
void* user_media(void*, void* factory, void* signaling, void* worker, void* network,
                 const char* constraints) {
  return ploxa_core_context_device_manager_get_user_media(g_devices, factory, signaling, worker,
                                                          network, constraints);
}

class SilentServerE2eTest : public RosterE2eTest {
 protected:
  PloxaContextParams params() override {
    auto params = context_params();
    params.get_user_media = &user_media;
    return params;
  }
  void SetUp() override {
    RosterE2eTest::SetUp();
    g_devices = ploxa_core_context_create_device_manager();
    camera_ = ploxa_core_context_create_virtual_camera_device(g_devices, "e2e-cam", 64, 48, "RGBA");
    ASSERT_NE(camera_, nullptr);
  }
  void TearDown() override {
    clients_.clear();
    if (camera_) ploxa_core_context_track_release(camera_);
    ploxa_core_context_track_release(g_devices);
    g_devices = nullptr;
    RosterE2eTest::TearDown();
  }
  void* camera_ = nullptr;
};

// Went wrong: once the server stopped answering after the join's own answer, the join waited
// out the send transport's request (10 s) and the leave then waited behind the queued
// send-track actions, 10 s each: "left" came 30 s in, a leave or the participants getter asked
// for meanwhile waited as long, and the host heard two "error" events for the one leave.
TEST_F(SilentServerE2eTest, ALeaveOrAReleaseCutsShortAJoinWhoseServerStoppedAnswering) {
  for (const std::string ending : {"leave", "release"}) {
    SCOPED_TRACE(ending);
    const std::string room = room_name() + "-" + ending;
    // The send transport is never made; then nothing at all is answered.
    service_->request("delay", {{"msgStr", "create-transport"}, {"ms", -1}, {"count", 1}});
    auto host = std::make_unique<HostClient>();
    ploxa_core_call_client_join(host->client, 1, meeting_url(room).c_str(), nullptr, kCameraOnly);
    ASSERT_TRUE(wait_for_state(*host, "joined"));
    service_->request("silence", {{"room", key_of(room)}});
    const auto started = Clock::now();
    if (ending == "release") {
      host.reset();
      EXPECT_LT(Clock::now() - started, kPrompt) << ms(Clock::now() - started) << " ms";
      continue;
    }
    ploxa_core_call_client_leave(host->client, 2);
    auto participants = std::async(std::launch::async, [client = host->client] {
      char* text = ploxa_core_call_client_participants(client);
      std::free(text);
      return Clock::now();
    });
    const auto left = host->completion(2);
    EXPECT_FALSE(left.contains("requestError")) << left.dump();
    ASSERT_TRUE(wait_for_state(*host, "left"));
    EXPECT_LT(Clock::now() - started, kPrompt) << ms(Clock::now() - started) << " ms";
    ASSERT_EQ(participants.wait_for(kPrompt), std::future_status::ready);
    EXPECT_LT(participants.get() - started, kPrompt);
    EXPECT_TRUE(host->completion(1).contains("requestError"));
    EXPECT_LE(host->all("error").size(), 1u) << ::testing::PrintToString(host->events.events());
  }
}

// A measurement, run by hand (--gtest_also_run_disabled_tests): the participants getter's
// time and the process's peak memory with 100,000 participants (PLOXA_ROSTER_FLOOD: another
// number), and a leave asked for while the getter is answered.
TEST_F(RosterE2eTest, DISABLED_TheParticipantsGetterAtOneHundredThousand) {
  const char* flood = std::getenv("PLOXA_ROSTER_FLOOD");
  const int kFlood = flood != nullptr ? std::atoi(flood) : 100'000;
  auto& host = new_client();
  ASSERT_FALSE(join_room(host, 1, room_name()).empty());
  service_->request("flood", {{"room", key_of(room_name())}, {"count", kFlood}});
  const auto absorbed = [&] {
    for (const auto& e : host.all("participant-counts-updated")) {
      if (e["present"] == kFlood + 1) return true;
    }
    return false;
  };
  for (std::size_t n = 1; !absorbed(); n += 1000) {
    ASSERT_TRUE(host.events.wait_for("participant-counts-updated", n));
  }
  const auto peak = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) return line;
    }
    return std::string();
  };
  std::printf("before the getter: %s\n", peak().c_str());
  for (int round = 0; round < 3; ++round) {
    const auto asked = Clock::now();
    char* text = ploxa_core_call_client_participants(host.client);
    const auto answered = Clock::now();
    ASSERT_NE(text, nullptr);
    std::printf("getter alone: %zu bytes in %lld ms\n", std::strlen(text), ms(answered - asked));
    std::free(text);
  }
  auto alone = Clock::now();
  const auto seen = roster(host).size();
  std::printf("participants alone: %zu in %lld ms; %s\n", seen, ms(Clock::now() - alone),
              peak().c_str());
  // Timed where the answer arrives: the recorder's own copies of 100,000 events would count.
  std::promise<Clock::time_point> left_at;
  host.events.on_event_hook = [&left_at](const json& e) {
    if (e["action"] == "request-completed" && e["requestId"]["id"] == 2)
      left_at.set_value(Clock::now());
  };
  const auto started = Clock::now();
  auto getter = std::async(std::launch::async, [&] { return roster(host).size(); });
  ploxa_core_call_client_leave(host.client, 2);
  const auto left = left_at.get_future().get() - started;
  const auto size = getter.get();
  const auto answered = Clock::now() - started;
  std::printf("participants: %zu in %lld ms; leave beside it: %lld ms; after: %s\n", size,
              ms(answered), ms(left), peak().c_str());
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
