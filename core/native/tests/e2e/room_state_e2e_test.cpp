// The call operations against the local room service: each command goes out through the call
// client's SFU emitter and a real signalling client, the service answers and pushes its
// room-state updates, and the host events come out of the call manager; requests to another
// participant reach it only from a participants admin, and so are permission updates.
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ploxa/common_utils/environment.h"
#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/common/room_state_update.h"
#include "ploxa/call_manager/livestream/start_livestream.h"
#include "ploxa/call_manager/livestream/stop_livestream.h"
#include "ploxa/call_manager/participants/update_permissions.h"
#include "ploxa/call_manager/participants/update_remote_participants.h"
#include "ploxa/call_manager/recording/start_recording.h"
#include "ploxa/call_manager/recording/stop_recording.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/call_manager/telephony/call_transfer.h"
#include "ploxa/call_manager/telephony/send_dtmf.h"
#include "ploxa/call_manager/telephony/start_dialout.h"
#include "ploxa/call_manager/telephony/stop_dialout.h"
#include "ploxa/call_manager/transcription/start_transcription.h"
#include "ploxa/call_manager/transcription/stop_transcription.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/soup/signalling/send_queue.h"
#include "ploxa/soup/testing/harness.h"
#include "ploxa/soup/testing/room_service.h"
#include "ploxa/telemetry/records.h"
#include "ploxa/testing/runtime_test_support.h"
#include "sfu_emitter.h"

namespace ploxa::call_manager::events {
namespace {

namespace sig = soup::signalling;
namespace mpsc = common_utils::runtime::mpsc;
using namespace std::chrono_literals;
using nlohmann::json;
using sig::testing::FakeCallManager;
using sig::testing::HttpRoomLookup;

// Posts with a responder of `Unit` and waits for its answer, cancelled or not, within the tests'
// limit: whether it came.
template <class Post>
bool answered(Post post) {
  std::promise<Answer<Unit>> promise;
  // The future has to be taken before the promise moves into the callback. The callback then owns
  // the promise, so an answer that comes after the time limit does not touch this function's ended
  // frame.
  auto answer = promise.get_future();
  post(CallManagerEventResponder<Unit>::callback(
      [promise = std::move(promise)](Answer<Unit> a) mutable { promise.set_value(std::move(a)); }));
  // The answer itself is not read, so a cancelled one counts just as a real one does; false means
  // that nothing came in time.
  return answer.wait_for(common_utils::testing::kLimit) == std::future_status::ready;
}

// A media session manager without media, as the test runs none: the actions with a default are
// refused by it, the others are dropped with their responders.
class NoMedia final : public ExternalMediasoupEmitter {
 public:
  void set_call_manager(std::weak_ptr<CallManager>) override {}
  void close_consumer(std::string_view, std::string, bool) override {}
  void update_ice_config(std::string_view,
                         std::optional<api_settings::UserOverrideIceConfig>) override {}
  void handle_adaptive_layer_new_stats(std::string_view, AdaptiveLayerNewStats,
                                       api_settings::PloxaPublishingSettings) override {}
  void handle_adaptive_layer_send_settings(std::string_view, AdaptiveLayerSendSettings,
                                           api_settings::PloxaPublishingSettings) override {}
  // Takes the responder by value and lets it go on return, which is how a request for media ends
  // here without a result.
  void create_send_transport(CallManagerEventResponder<MediasoupResult>) override {}
  void get_metrics_snapshot(
      CallManagerEventResponder<std::vector<PeerConnectionSnapshot>>) override {}
  void retrieve_local_audio_level(
      CallManagerEventResponder<common_utils::errors::Result<double, MediasoupManagerError>>)
      override {}
  void retrieve_remote_audio_levels(
      CallManagerEventResponder<common_utils::errors::Result<
          std::unordered_map<core_types::PeerId, float>, MediasoupManagerError>>) override {}
};

// Carries a function into the call manager's event handling, so a test changes the state where the
// handlers do and not from its own thread. Its output is Unit, so the test can wait until the
// change has been made.
struct CallManagerEventE2eMutate {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventE2eMutate";
  std::function<void(CallManagerState&)> change;
  static Unit on_handle(CallManagerEventE2eMutate event, CallManagerState& state) {
    event.change(state);
    return {};
  }
  std::string debug_string() const { return std::string(kName); }
};

// One participant: its signalling client joined to the room, its call manager, and what the
// service relayed to it from other participants.
struct Participant {
  std::shared_ptr<FakeCallManager> link;
  // Optional because the client is created only after the link and its id exist; join fills it in.
  std::optional<sig::SoupSignalling> signalling;
  std::shared_ptr<CallManager> manager;
  std::optional<mpsc::UnboundedReceiver<Emittable>> host_events;
  std::optional<mpsc::UnboundedReceiver<soup::messages::SigMessage>> relayed;
};

// Runs one room service for the whole suite and gives each test a room of its own. join builds a
// participant from a signalling client, a call manager and a task that forwards the service's
// pushes; command posts an event and turns its answer into text; next_actions then reads what the
// host was told. The tests talk to the service itself through control, to set rights, prepare
// answers, push messages and look at the frames it received.
class RoomStateE2eTest : public sig::testing::RuntimeFixture {
 protected:
  static void SetUpTestSuite() {
    service_ = new sig::testing::RoomServiceProcess();
    // The service's certificate file has to be in the environment before the next call reads it.
    // The last argument replaces a value that is already set.
    setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
    ploxa::common_utils::read_process_environment();
    common_utils::url::install_about_client(
        common_utils::url::AboutClient{"ploxa-python", "0.29.1", {}, {}, {}});
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  RoomStateE2eTest() {
    // The test's own name is the room name, so tests that share the service do not meet in one
    // room. The key used in control requests puts the domain in front, as in
    // "localhost/EachFamilyFromCommandToHostEvent".
    room_name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    room_key_ = "localhost/" + room_name_;
  }
  ~RoomStateE2eTest() override {
    for (auto& p : participants_) {
      // Each call manager is ended first, and its loop waited for, before its signalling client is
      // disconnected, since its emitter sends through that client.
      EXPECT_TRUE(answered([&](auto done) { p->manager->terminate(std::move(done)); }));
      p->manager->wait_for_loop_end();
      run(p->signalling->disconnect());
    }
  }

  common_utils::url::UrlParameters room() {
    return *common_utils::url::process_url(service_->origin() + "/" + room_name_ +
                                           "?bypassRegionDetection=true");
  }

  // Joins a participant with these admin rights at the service; `local_admin` is what its
  // own call believes it may administer.
  Participant& join(json can_admin, json local_admin) {
    // Held by pointer so that the reference join returns stays valid when later joins make the
    // vector grow.
    auto p = std::make_unique<Participant>();
    p->link = std::make_shared<FakeCallManager>();
    // The rights are registered under the participant's id before it joins, so the service has
    // them from the start. They may differ from local_admin on purpose: that is how a test gets a
    // call that believes more than the service grants.
    control("permissions", {{"room", room_key_},
                            {"peer", p->link->id().to_string()},
                            {"permissions", {{"canAdmin", can_admin}}}});
    sig::SignallingOptions options;
    options.environment.staging_gateway = service_->origin();
    options.room_lookup = lookup_;
    options.about_client = {"ploxa-python", "0.29.1", std::nullopt, std::nullopt, std::nullopt};
    p->signalling.emplace(sig::SoupSignalling::create(nullptr, nullptr, std::move(options)));
    // The handler for pushes is posted before the room is opened, so that messages sent during the
    // join already have somewhere to go.
    auto [push_sender, pushes] = mpsc::unbounded_channel<soup::messages::TopLevelSoupMessage>();
    p->signalling->task_queue()->post(
        sig::SoupActionSetTopLevelSoupMessageHandler{{}, std::move(push_sender)});

    auto info =
        run(lookup_->retry_lookup_room(std::nullopt, room(), std::nullopt, p->link->id(), 3));
    // An EXPECT and not an ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(info.ok());
    auto joined =
        run(p->signalling->open(sig::OpenParameters{info->worker, room(), std::nullopt, p->link},
                                sig::MeetingString{"localhost", room_name_}, info->sig_authz),
            10s);
    EXPECT_TRUE(joined) << joined.error().to_string();

    auto [event_sender, host_events] = mpsc::unbounded_channel<Emittable>();
    p->host_events.emplace(std::move(host_events));
    // The call manager gets the same id as the signalling link, so the service and the call mean
    // the same participant. The SFU emitter is the real one on this participant's client; only the
    // media side is replaced.
    p->manager = CallManager::create(
        common_utils::log::Span::create("call", {{"call_id", p->link->id().to_string()}}),
        ExternalEventEmitter(std::move(event_sender)),
        std::make_shared<native::SfuRequestEmitter>(*p->signalling), std::make_shared<NoMedia>(),
        p->link->id());
    auto [relay_sender, relayed] = mpsc::unbounded_channel<soup::messages::SigMessage>();
    p->relayed.emplace(std::move(relayed));
    // What the call client does with the pushes: room-state updates become call-manager
    // events; requests of other participants are kept for the test.
    common_utils::runtime::spawn(forward(std::move(pushes), p->manager, std::move(relay_sender)));

    // A copy of the looked-up room, so that cloud recording can be switched on in this call's
    // state alone.
    auto room_info = std::make_shared<core_types::room::RoomInfo>(*info);
    room_info->room_props.enable_recording = core_types::PloxaRecordingType::Cloud;
    auto local = wire_json::from_value<core_types::participant_permissions::ParticipantPermissions>(
        json{{"hasPresence", true}, {"canSend", true}, {"canAdmin", local_admin}});
    EXPECT_TRUE(local.ok());
    // Only the signalling client has really joined. The call manager did not run its own join, so
    // the room, the joined state and the local permissions are written straight into its state.
    mutate(*p, [room_info, local = *local](CallManagerState& state) {
      state.room = RoomState{{}, room_info, std::nullopt, nullptr};
      state.call_state = core_types::CallState::joined();
      state.presence.local.permissions = local;
    });
    participants_.push_back(std::move(p));
    return *participants_.back();
  }

  // Takes its arguments by value because the task outlives the call that starts it. The call
  // manager is held weakly, so this task does not keep it alive.
  static boost::asio::awaitable<void> forward(
      mpsc::UnboundedReceiver<soup::messages::TopLevelSoupMessage> pushes,
      std::weak_ptr<CallManager> manager,
      mpsc::UnboundedSender<soup::messages::SigMessage> relayed) {
    // Ends when the channel delivers no further message. Pushes that are neither a room-state
    // update nor a request from another participant are dropped.
    while (auto message = co_await pushes.recv()) {
      if (auto* update = std::get_if<soup::messages::RoomStateUpdateMsg>(&message->value)) {
        if (auto strong = manager.lock())
          from_sfu::post_room_state_update(*strong, std::move(*update));
      } else if (auto* sig_message = std::get_if<soup::messages::SigMessage>(&message->value)) {
        (void)relayed.send(std::move(*sig_message));
      }
    }
  }

  void mutate(Participant& p, std::function<void(CallManagerState&)> change) {
    // Waits for the event to be dealt with, so the lines after a mutate can count on the new
    // state.
    ASSERT_TRUE(answered([&](auto done) {
      p.manager->post_inner(std::move(done), CallManagerEventE2eMutate{std::move(change)});
    }));
  }

  // Posts the command and waits for its answer: "ok", "ok <value>" or "err: <text>".
  template <PostableEvent E>
  std::string command(Participant& p, E event) {
    using Output = typename E::Output;
    std::promise<std::string> promise;
    auto answer = promise.get_future();
    p.manager->post_inner(
        CallManagerEventResponder<Output>::callback([&promise](Answer<Output> a) mutable {
          // A command dropped without a result is reported in its own word, so a failed comparison
          // tells it apart from an error the command returned.
          if (!a.ok()) return promise.set_value("cancelled");
          auto& outcome = a.value();
          if (!outcome.ok()) return promise.set_value("err: " + outcome.error().text());
          // An outcome without a value becomes plain "ok"; any other is written after it, so a
          // started recording reads "ok " followed by its id.
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(outcome.value())>, Unit>) {
            promise.set_value("ok");
          } else {
            promise.set_value("ok " + outcome.value().to_string());
          }
        }),
        std::move(event));
    // 25 s is longer than the 20 s the emitter's start requests may take, so a request that times
    // out shows up as its own error and not as a missing answer.
    if (answer.wait_for(25s) != std::future_status::ready) return "no answer in time";
    return answer.get();
  }

  std::vector<std::string> next_actions(Participant& p, std::size_t count) {
    std::vector<std::string> actions;
    while (actions.size() < count) {
      // Each event has 5 s of its own. When none comes, the shorter list is returned, and the
      // caller's comparison then shows which actions did arrive. A count of 0 returns at once
      // without looking at the channel.
      auto event = next(*p.host_events, 5s);
      if (!event) break;
      actions.push_back(event->action());
    }
    return actions;
  }

  json control(const std::string& method, json params) {
    return service_->request(method, std::move(params));
  }

  // Shared by the tests of the suite: created in SetUpTestSuite and deleted in TearDownTestSuite,
  // not per test.
  static inline sig::testing::RoomServiceProcess* service_ = nullptr;
  std::string room_name_;
  std::string room_key_;
  std::shared_ptr<HttpRoomLookup> lookup_ = std::make_shared<HttpRoomLookup>();
  std::vector<std::unique_ptr<Participant>> participants_;
};

// The rows form one sequence and cannot be reordered freely: each stop needs the start before it,
// and the rows on DTMF, transfer and stopping use the dial-out that an earlier row began.
TEST_F(RoomStateE2eTest, EachFamilyFromCommandToHostEvent) {
  const json all = json::array({"participants", "streaming", "transcription"});
  auto& p = join(all, all);
  // Filled in by the row that starts the dial-out. The later rows capture it by reference, so they
  // read it when they run and not when the table is built.
  std::string dialout;
  auto live = api_settings::PloxaStartLiveStreamProperties{
      {api_settings::PloxaLiveStreamEndpoints::Kind::RtmpUrls, {"rtmp://example.invalid/live/k"}}};
  struct Row {
    const char* label;
    std::function<std::string()> command;
    // Only the beginning of the answer is compared, which suits ids not known beforehand: "ok "
    // accepts any dial-out id, while the recording row gives the whole id.
    std::string answer;  // a prefix
    std::vector<std::string> host_events;
  };
  const Row rows[] = {
      {"start recording",
       [&] { return command(p, CallManagerEventStartRecording{}); },
       "ok c3df927c-f738-4471-a2b7-066fa7e95a6b",
       {"recording-started"}},
      {"stop recording",
       [&] { return command(p, CallManagerEventStopRecording{}); },
       "ok",
       {"recording-stopped"}},
      {"start live stream",
       [&] { return command(p, CallManagerEventStartLivestream{live}); },
       "ok c3df927c-f738-4471-a2b7-066fa7e95a6b",
       {"live-stream-started", "live-stream-updated"}},
      {"stop live stream",
       [&] { return command(p, CallManagerEventStopLivestream{}); },
       "ok",
       {"live-stream-stopped"}},
      {"start transcription",
       [&] { return command(p, CallManagerEventStartTranscription{}); },
       "ok",
       {"transcription-started"}},
      {"stop transcription",
       [&] { return command(p, CallManagerEventStopTranscription{}); },
       "ok",
       {"transcription-stopped"}},
      {"start dial-out",
       [&] {
         auto answer = command(
             p, CallManagerEventStartDialout{api_settings::PloxaStartDialoutProperties::try_from(
                                                 json{{"phoneNumber", "+15550100"}})
                                                 .value()});
         // Drops the three characters of "ok ", so "ok abc" leaves "abc" as the session for the
         // rows below.
         if (answer.starts_with("ok ")) dialout = answer.substr(3);
         return answer;
       },
       "ok ",
       {"dialout-connected", "dialout-answered"}},
      {"send DTMF",
       [&] {
         return command(
             p, CallManagerEventDialoutSendDtmf{{dialout, "123", std::nullopt, std::nullopt}});
       },
       "ok",
       {}},
      {"SIP refer",
       [&] {
         return command(p, CallManagerEventSipCallTransfer{
                               {dialout, "sip:desk@example.invalid", std::nullopt}, true});
       },
       "ok",
       {}},
      {"stop dial-out",
       [&] {
         return command(p,
                        CallManagerEventStopDialout{core_types::PeerId::from_str(dialout).value()});
       },
       "ok",
       {"dialout-stopped"}},
      {"transcription refused by the service",
       [&] {
         // Prepared before the command goes out: the service will answer the next
         // start-transcription with this refusal. The row then shows that the service's own text
         // reaches the caller.
         control("answerNext", {{"msgStr", "start-transcription"},
                                {"answer", {{"ok", false}, {"error", "no credits"}}}});
         return command(p, CallManagerEventStartTranscription{});
       },
       "err: no credits",
       {}},
      {"a dial-in pushed on demand",
       [&] {
         // No command is involved. The service is told to push a message into the room, so the
         // "ok" below is fixed and the row's real check is the host event.
         control("inject",
                 {{"room", room_key_},
                  {"message",
                   {{"msgData", {{"action", "dialin-ready"}, {"sipEndpoint", "sip:r@x"}}}}}});
         return std::string("ok");
       },
       "ok",
       {"dialin-ready"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string answer = row.command();
    EXPECT_EQ(answer.substr(0, row.answer.size()), row.answer) << answer;
    // A row without host events asks for none and does not wait. An event that should not have
    // come would then turn up in the next row's list, or in the check after the loop.
    EXPECT_EQ(next_actions(p, row.host_events.size()), row.host_events);
  }
  // Nothing more reached the host than the rows expected.
  EXPECT_FALSE(next(*p.host_events, 300ms));
}

TEST_F(RoomStateE2eTest, RemoteControlOnlyFromAParticipantsAdmin) {
  // The first argument is what the service grants, the second what the participant's own call
  // believes. In this test the two agree for all three participants.
  auto& admin = join(json::array({"participants"}), json::array({"participants"}));
  auto& target = join(json::array(), json::array());
  auto& other = join(json::array(), json::array());
  // The service refuses a participant without the right, whatever its call believes.
  auto refused = run(
      other.signalling->send_soup_msg_with_response(soup::messages::request::SigMsg::to_participant(
          "mute-video-please", target.link->id().to_string())));
  // The refusal is an ordinary answer with an error in its data, so sending has to succeed here
  // first. This request goes directly through the signalling client, past the call manager and its
  // own check.
  ASSERT_TRUE(refused) << refused.error().to_string();
  EXPECT_EQ(refused->msg_data.value("error", ""), "not allowed");

  remote_participant::RemoteParticipantUpdates updates;
  // Only the middle of the three inputs is given, as false; the empty ones ask for no change. The
  // request that arrives, "mute-audio-please", shows that this one is the microphone.
  updates[target.link->id()].inputs_enabled =
      remote_participant::RemoteInputsEnabledUpdate{std::nullopt, false, std::nullopt};
  EXPECT_EQ(command(admin, CallManagerEventUpdateRemoteParticipants{updates}), "ok");
  auto relayed = next(*target.relayed, 5s);
  ASSERT_TRUE(relayed);
  // Also proves that the refused request was not relayed: it was sent earlier, so
  // "mute-video-please" would have been first in the channel.
  EXPECT_EQ(relayed->tag(), "mute-audio-please");
  // One changed input makes one request; a short silence shows that no second one follows.
  EXPECT_FALSE(next(*target.relayed, 300ms));
}

// The permission updates reach the service as "sig-update-permissions": a participants admin's
// change comes back in the changed participant's presence; one without the right is ignored
// there, whatever its own call believes.
TEST_F(RoomStateE2eTest, PermissionUpdatesTakeEffectFromAParticipantsAdminOnly) {
  auto& admin = join(json::array({"participants"}), json::array({"participants"}));
  auto& target = join(json::array(), json::array());
  // The service gives this participant no rights while its own call believes it is a participants
  // admin, so its update gets past the local check and only the service can stop it.
  auto& pretender = join(json::array(), json::array({"participants"}));
  auto update = [](json value) {
    // As the host writes it.
    auto read = core_types::participant_permissions::read_permissions_update_from_user_input(value);
    EXPECT_TRUE(read.ok()) << value.dump();
    return read.value();
  };
  // The presence of `whom` that `observer` last heard, with this canSend.
  auto heard_can_send = [](Participant& observer, const core_types::PeerId& whom, json can_send) {
    return observer.link->wait_until(
        [&](const FakeCallManager& link) {
          // Looks through the presences this observer has heard so far, so a match counts even
          // when a newer presence followed it. Presences without permissions are passed over.
          for (const auto& p : link.presences()) {
            const auto* present = std::get_if<sig::PresentUpdate>(&p);
            // Compared in wire form, so the expected value is written in the server's names and
            // not in the host's.
            if (present && present->from == whom && present->msg_data.permissions &&
                wire_json::to_value(*present->msg_data.permissions)["canSend"] == can_send) {
              return true;
            }
          }
          return false;
        },
        5s);
  };

  remote_participant::RemoteParticipantUpdates refused;
  refused[target.link->id()].permissions = update({{"canSend", json::array()}});
  // The answer is "ok" although the service ignores the update: the sender is not told of it, and
  // only the presences heard later show whether anything changed.
  EXPECT_EQ(command(pretender, CallManagerEventUpdateRemoteParticipants{refused}), "ok");
  remote_participant::RemoteParticipantUpdates allowed;
  allowed[target.link->id()].permissions = update({{"canSend", json::array({"microphone"})}});
  EXPECT_EQ(command(admin, CallManagerEventUpdateRemoteParticipants{allowed}), "ok");
  // The server's names: "audio" is the microphone, "video" the camera.
  EXPECT_TRUE(heard_can_send(admin, target.link->id(), json::array({"audio"})));
  // The changed participant hears of its own new permissions too, not only the admin who asked.
  EXPECT_TRUE(heard_can_send(target, target.link->id(), json::array({"audio"})));
  // Nothing of the refused update was ever relayed.
  EXPECT_TRUE(admin.link->wait_until(
      [&](const FakeCallManager& link) {
        for (const auto& p : link.presences()) {
          const auto* present = std::get_if<sig::PresentUpdate>(&p);
          if (!present || present->from != target.link->id() || !present->msg_data.permissions) {
            continue;
          }
          const auto can_send = wire_json::to_value(*present->msg_data.permissions)["canSend"];
          // The target's canSend may be true, as before any update, or ["audio"] from the admin's
          // change. The empty list of the pretender's update would match neither and fail the
          // check. With a limit of 0 ms this judges what has been heard up to now.
          if (can_send != json(true) && can_send != json::array({"audio"})) return false;
        }
        return true;
      },
      0ms));

  // Its own permissions, through the same signal.
  EXPECT_EQ(
      command(admin,
              CallManagerEventUpdatePermissions{update({{"canSend", json::array({"camera"})}})}),
      "ok");
  // The admin's change to itself is observed by the target, so the new permissions went through
  // the service and were not just set locally. The host's "camera" arrives as "video".
  EXPECT_TRUE(heard_can_send(target, admin.link->id(), json::array({"video"})));

  std::size_t signals = 0;
  for (const auto& frame : control("frames", {{"room", room_key_}})) {
    // Adds 1 for each matching frame, as true counts as 1. A frame without a msgStr reads as empty
    // text and adds 0.
    signals += frame["message"].value("msgStr", "") == "sig-update-permissions";
  }
  // One signal from the pretender and two from the admin, for the target and for itself. The
  // pretender's is among them, so its update did reach the service and was turned down there, not
  // held back by its own call.
  EXPECT_EQ(signals, 3u);
}

}  // namespace
}  // namespace ploxa::call_manager::events
