// The call manager's SFU request emitter: time-outs of the requests, routing of answers and
// signals, and the logging of failed sends.
#include "sfu_emitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <type_traits>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/common_utils/log/log_signal_json.h"
#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/core_types/presence/presence_json.h"
#include "ploxa/core_types/signalling.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::native {
namespace {

namespace cm = call_manager;
namespace messages = soup::messages;
namespace req = messages::request;
namespace signalling = soup::signalling;
using namespace std::chrono_literals;

namespace testing {

// A runtime on a manual clock and a log recorder. One runtime for the process: a signalling
// client's tasks may still run on it after the test that made it.
struct SharedRuntime {
  common_utils::runtime::Handle handle() const { return instance().handle(); }
  static common_utils::runtime::Runtime& instance() {
    static auto* shared = new common_utils::runtime::Runtime(
        {.worker_threads = 2, .clock = std::make_shared<common_utils::timers::ManualClock>()});
    return *shared;
  }
  std::shared_ptr<common_utils::testing::LogRecorder> logs =
      common_utils::testing::LogRecorder::install();
  ~SharedRuntime() {
    EXPECT_EQ(common_utils::testing::join_test_threads(), 0u);
    common_utils::log::set_subscriber(nullptr);
  }
};

}  // namespace testing

TEST(SfuRequestTimeoutTest, TableOfRequests) {
  struct Case {
    const char* label;
    messages::SoupRequest request;
    std::optional<common_utils::timers::Duration> given;
    std::optional<common_utils::timers::Duration> expected;
  };
  const std::vector<Case> cases = {
      {"join: the client's default", req::JoinAsNewPeer{}, std::nullopt, std::nullopt},
      {"recv-track", req::RecvTrack{}, std::nullopt, 15s},
      {"set-consumer-layers", req::SetConsumerLayers{}, std::nullopt, 20s},
      {"start-dialout", req::StartDialout{}, std::nullopt, 20s},
      {"start-transcription", req::StartTranscription{}, std::nullopt, 20s},
      {"start-cloud-recording", req::StartCloudRecording{}, std::nullopt, 20s},
      {"start-recording-raw-tracks", req::StartRecordingRawTracks{}, std::nullopt, 20s},
      {"stop-dialout: default", req::StopDialout{}, std::nullopt, std::nullopt},
      {"the handler's own wins", req::RecvTrack{}, 3s, 3s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(sfu_request_timeout(c.request, c.given), c.expected);
  }
}

// Counts its own destruction: stands for the responder a continuation carries.
struct EmitterCarried {
  std::shared_ptr<std::atomic<int>> dropped;
  explicit EmitterCarried(std::shared_ptr<std::atomic<int>> d) : dropped(std::move(d)) {}
  EmitterCarried(EmitterCarried&& other) noexcept : dropped(std::move(other.dropped)) {}
  ~EmitterCarried() {
    if (dropped) ++*dropped;
  }
};

TEST(CallManagerResponseWaiterTest, AnswerOrFailureReachesALiveCallManager) {
  auto owner = std::make_shared<int>(0);  // any live object stands for the call manager
  std::shared_ptr<cm::CallManager> alive(owner, reinterpret_cast<cm::CallManager*>(owner.get()));
  std::vector<std::string> heard;
  auto waiter = call_manager_response_waiter(alive, [&](cm::SfuResponse response) {
    heard.push_back(response.ok() ? response.value().dump() : response.error().debug_string());
  });
  std::move(*waiter).on_result(signalling::SoupResponse{{{"ok", true}}});
  auto failing = call_manager_response_waiter(alive, [&](cm::SfuResponse response) {
    heard.push_back(response.ok() ? response.value().dump() : response.error().debug_string());
  });
  std::move(*failing).on_result(common_utils::errors::fail(
      core_types::signalling::SignallingError::response_receive_timeout()));
  ASSERT_EQ(heard.size(), 2U);
  EXPECT_EQ(heard[0], R"({"ok":true})");
  EXPECT_EQ(heard[1],
            core_types::signalling::SignallingError::response_receive_timeout().debug_string());
}

TEST(CallManagerResponseWaiterTest, EndedCallManagerHearsNothingAndItsContextIsReleased) {
  std::weak_ptr<cm::CallManager> ended;
  {
    auto owner = std::make_shared<int>(0);
    ended =
        std::shared_ptr<cm::CallManager>(owner, reinterpret_cast<cm::CallManager*>(owner.get()));
  }
  auto dropped = std::make_shared<std::atomic<int>>(0);
  int called = 0;
  auto waiter = call_manager_response_waiter(
      ended, [&called, carried = EmitterCarried(dropped)](cm::SfuResponse) { ++called; });
  const int before = *dropped;
  std::move(*waiter).on_result(signalling::SoupResponse{nlohmann::json::object()});
  EXPECT_EQ(called, 0);
  EXPECT_GT(*dropped, before);  // released at once, not with the waiter
}

// The envelope the signalling client writes for a signal.
nlohmann::json envelope(const signalling::Signal& signal) {
  auto written = signalling::write_signal(signal);
  EXPECT_TRUE(written);
  return written ? *written : nlohmann::json();
}

// The call manager's signals were JSON stand-ins with no route: every permission update and
// telemetry signal was logged as "no route" and never sent. Each now leaves as the signalling
// client writes it, in the very words the call manager wrote when it handed over a name and
// data: the permission updates in the server's form, the local presence as its writer renders
// it.
TEST(CallManagerSignalTest, EachSignalLeavesInTheWireFormItHadAsNameAndData) {
  core_types::participant_permissions::ParticipantPermissionsUpdate update;
  update.has_presence = false;
  const auto peer = core_types::PeerId::new_random();
  common_utils::log::LogSignal logs;
  logs.user_session_id = "u-1";
  logs.room_name = "room";
  auto host_update = [](const char* text) {
    auto read = core_types::participant_permissions::read_permissions_update_from_user_input(
        nlohmann::json::parse(text));
    EXPECT_TRUE(read) << text;
    return read ? *read : core_types::participant_permissions::ParticipantPermissionsUpdate{};
  };
  const auto rights =
      host_update(R"({"canSend":["microphone","screenVideo"],"canAdmin":["participants"],)"
                  R"("canReceive":{"base":false}})");
  const auto nothing = host_update(R"({"canSend":[],"canAdmin":[]})");
  // canSend, canReceive and canAdmin were once never sent (their server form did not read back).
  auto presence = core_types::presence::PresenceData::new_local(peer);
  presence.name = "Ada Lovelace";
  presence.user_id = "user-1";
  presence.cam_info = core_types::presence::CamInfo{
      core_types::presence::CamInfoDetail{"stream-1", {"track-a", "track-v"}}, std::nullopt};
  presence.custom_tracks = core_types::presence::CustomTracks{{"music", {"audio"}}};
  const auto id = peer.to_string();
  const struct Case {
    const char* label;
    cm::Signal signal;
    const char* name;
    nlohmann::json data;  // as the call manager wrote it
  } cases[] = {
      {"permissions",
       {signalling::SigUpdatePermissions{{{peer, update}}}},
       "sig-update-permissions",
       {{id, wire_json::to_value(update)}}},
      {"rights",
       {signalling::SigUpdatePermissions{{{peer, rights}}}},
       "sig-update-permissions",
       {{id, wire_json::to_value(rights)}}},
      {"no rights",
       {signalling::SigUpdatePermissions{{{peer, nothing}}}},
       "sig-update-permissions",
       {{id, wire_json::to_value(nothing)}}},
      {"presence",
       {signalling::SigPresence{presence}},
       "sig-presence",
       core_types::presence::write_presence(presence)},
      {"presence gone", {signalling::SigPresence{std::nullopt}}, "sig-presence", "sig-disconnect"},
      {"ack", {signalling::SigAck{42}}, "sig-ack", {{"lTs", 42}}},
      {"bye", {signalling::SigBye{}}, "sig-bye", nlohmann::json::object()},
      {"metrics row",
       {signalling::SigKsRow{{{"event", "x"}, {"n", 1}}}},
       "sig-ks-row",
       {{"event", "x"}, {"n", 1}}},
      {"logs", {signalling::SigLogs{logs}}, "sig-logs", wire_json::to_value(logs)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.signal.name(), c.name);
    const auto sent = envelope(cm::Signal(c.signal).to_signalling());
    EXPECT_EQ(sent, (nlohmann::json{{"msgData", c.data}, {"msgStr", c.name}}));
  }
  EXPECT_EQ(cm::Signal{signalling::SigBye{}}.debug_string(), "Signal(sig-bye)");
  // The presence read back, as the signal once was before it left, is written the same.
  auto read = core_types::presence::read_presence(core_types::presence::write_presence(presence));
  ASSERT_TRUE(read);
  EXPECT_EQ(core_types::presence::write_presence(*read),
            core_types::presence::write_presence(presence));
}

// "join-for-sig" carries the call's authorisation: only the signalling client's own join
// writes it, so the call manager has no way to.
static_assert(!std::is_constructible_v<decltype(cm::Signal::value), signalling::JoinForSig>);

// Sent through the send queue as the local participant: with no channel open the signalling
// client answers its logger, which proves the signal was routed.
TEST(CallManagerSignalTest, SignalsGoThroughTheSendQueueAndFailuresAreLogged) {
  testing::SharedRuntime rt;
  common_utils::runtime::EnterGuard enter(rt.handle());
  SfuRequestEmitter emitter(signalling::SoupSignalling::create(nullptr, nullptr, {}));
  using core_types::signalling::SignallingError;

  emitter.send_signal(cm::Signal{signalling::SigBye{}}, "saying goodbye",
                      core_types::PeerId::new_random());
  EXPECT_TRUE(rt.logs->wait_for(
      "Failed to send SFU message (saying goodbye): " +
      SignallingError::plain(SignallingError::Kind::ChannelNotOpen).debug_string()));
}

// A failed request nobody waits for was logged under the request's name, not its label.
TEST(SfuRequestEmitterTest, FailedRequestWithoutAnswerIsLoggedWithItsLabel) {
  testing::SharedRuntime rt;
  common_utils::runtime::EnterGuard enter(rt.handle());
  SfuRequestEmitter emitter(signalling::SoupSignalling::create(nullptr, nullptr, {}));
  emitter.send_and_log_failure("send remote ejection messages",
                               req::SigMsg{"eject-please", "*", nlohmann::json::object()});
  EXPECT_TRUE(rt.logs->wait_for(
      "Failed to send SFU message (send remote ejection messages): " +
      cm::SignallingError::plain(cm::SignallingError::Kind::ChannelNotOpen).debug_string()));
}

TEST(SfuRequestEmitterTest, MessageWithoutAnswerReportsWhetherItWentOut) {
  testing::SharedRuntime rt;
  common_utils::runtime::EnterGuard enter(rt.handle());
  // A client that never connected has no channel to write to.
  SfuRequestEmitter emitter(signalling::SoupSignalling::create(nullptr, nullptr, {}));
  std::promise<std::string> heard;
  auto future = heard.get_future();
  emitter.send_and_wait_sent(
      req::SigMsg{"x-egassem", "*", nlohmann::json{{"text", "hi"}}},
      [&heard](common_utils::errors::Result<void, cm::SignallingError> sent) {
        heard.set_value(sent ? "sent" : sent.error().debug_string());
      });
  EXPECT_EQ(common_utils::testing::get_within(future),
            cm::SignallingError::plain(cm::SignallingError::Kind::ChannelNotOpen).debug_string());
}

std::vector<std::string> logged_errors(const common_utils::testing::LogRecorder& logs) {
  std::vector<std::string> out;
  for (const auto& record : logs.records()) {
    if (record.level == common_utils::log::Level::Error) out.push_back(record.message);
  }
  return out;
}

TEST(SfuSendErrorLoggerTest, LogsAFailedSendWithItsLabel) {
  testing::SharedRuntime captured;
  std::move(*sfu_send_error_logger("update permissions")).on_result({});
  EXPECT_TRUE(logged_errors(*captured.logs).empty());
  const auto error = cm::SignallingError::plain(cm::SignallingError::Kind::ChannelNotOpen);
  std::move(*sfu_send_error_logger("update permissions"))
      .on_result(common_utils::errors::fail(error));
  EXPECT_EQ(logged_errors(*captured.logs),
            std::vector<std::string>{"Failed to send SFU message (update "
                                     "permissions): " +
                                     error.debug_string()});
}

}  // namespace
}  // namespace ploxa::native
