// The handlers that live inside their wrappers, run through the loop against fakes. The
// shared routines of the call operations are stood in for here, recording their calls.
#include <functional>

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/adaptive_layer/adaptive_layer_new_stats.h"
#include "ploxa/call_manager/adaptive_layer/soup_send_settings.h"
#include "ploxa/call_manager/common/handle_generic_sfu_response.h"
#include "ploxa/call_manager/connection_settings/set_ice_config.h"
#include "ploxa/call_manager/legacy_support/get_call_state.h"
#include "ploxa/call_manager/legacy_support/get_local_peer_id.h"
#include "ploxa/call_manager/legacy_support/get_metrics_snapshot.h"
#include "ploxa/call_manager/legacy_support/send_signal.h"
#include "ploxa/call_manager/legacy_support/set_call_state.h"
#include "ploxa/call_manager/legacy_support/set_presence_meeting_data.h"
#include "ploxa/call_manager/lifecycle/network_status_updated.h"
#include "ploxa/call_manager/lifecycle/on_startup.h"
#include "ploxa/call_manager/participants/active_speaker.h"
#include "ploxa/call_manager/participants/get_local_audio_level.h"
#include "ploxa/call_manager/participants/participant_count.h"
#include "ploxa/call_manager/participants/participant_count_updated.h"
#include "ploxa/call_manager/participants/participants.h"
#include "ploxa/call_manager/participants/set_audio_renderer.h"
#include "ploxa/call_manager/publishing/create_send_transport.h"
#include "ploxa/call_manager/subscription/soup_consumer_closed.h"
#include "ploxa/call_manager/subscription/soup_tracks.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/telemetry/records.h"
#include "support/call_manager_fixture.h"

namespace ploxa::call_manager {
namespace testing {
// What the stand-in routines saw.
Journal routines;
}  // namespace testing

namespace events {
namespace from_sfu::common {
// Adds one journal entry per id, in the order given, so an empty list leaves no trace and a test
// cannot tell it from no call at all.
void close_consumers(CallManagerState&, const std::vector<std::string>& ids) {
  for (const auto& id : ids) testing::routines.add("close " + id);
}
void on_recording_started(CallManagerState&, api_settings::RecordingStatus) {}
void on_transcription_started(CallManagerState&, api_settings::TranscriptionStatus) {}
void on_transcription_updated(CallManagerState&, api_settings::TranscriptionUpdated) {}
}  // namespace from_sfu::common
namespace participants::common {
// Records just the id from the presence data; a handler that passed the right id with wrong other
// fields would still match the expected entry.
void create_or_update_participant_from_presence(CallManagerState&,
                                                core_types::presence::PresenceData presence) {
  testing::routines.add("participant " + presence.id.to_string());
}
}  // namespace participants::common
namespace publishing::common {
// Takes the responder by value and gives no answer, like the receive side below, so a test must
// not wait for a result through either of them.
void recreate_send_transport(CallManagerState&, CallManagerEventResponder<MediasoupResult>) {}
}  // namespace publishing::common
namespace subscription::common {
void recreate_recv_transport(CallManagerState&, CallManagerEventResponder<MediasoupResult>) {}
// Writes down two sizes at the moment of the call: the tracks handed in and the table held in the
// state. The second shows what the handler did to the table before calling, so the order of those
// two steps can be checked.
void update_subscriptions_from_partial_tracks(CallManagerState& state, PartialTracks tracks) {
  testing::routines.add("partial tracks " + std::to_string(tracks.tracks.size()) + " over " +
                        std::to_string(state.subscriptions.partial_tracks.size()));
}
}  // namespace subscription::common
}  // namespace events

namespace {

using namespace events;
using common_utils::errors::DialoutError;
using common_utils::errors::RecordingError;
using core_types::PeerId;
using testing::AnswerWaiter;

// Runs a function against the state on the loop.
struct CallManagerEventTestMutate {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventTestMutate";
  // Runs while the handler has the state, so it may read and change it without a lock.
  // Expectations can be made inside it as well.
  std::function<void(CallManagerState&)> change;
  static Unit on_handle(CallManagerEventTestMutate event, CallManagerState& state) {
    event.change(state);
    return {};
  }
  std::string debug_string() const { return std::string(kName); }
};

class HandlersTest : public testing::CallManagerFixture {
 protected:
  HandlersTest() { testing::routines.snapshot(); }
  ~HandlersTest() override {
    // The journal is a global that outlives the fixture, so its entries are dropped here, under
    // its own lock, or the next test in this process would find them in its expected list.
    std::lock_guard lock(testing::routines.mutex);
    testing::routines.entries.clear();
  }

  // Posts the event and blocks until its answer has come, so on return the handler has answered
  // and its effects can be checked. The expectation covers delivery only; an output that is itself
  // a result still has to be checked by the caller.
  template <PostableEvent E>
  typename E::Output run(E event) {
    AnswerWaiter<typename E::Output> waiter;
    manager->post_inner(waiter.responder(), std::move(event));
    auto answer = waiter.get();
    EXPECT_TRUE(answer && answer->ok());
    return std::move(*answer).value();
  }
  // Returns only after the change has run on the loop, which is why the tests can pass lambdas
  // that capture their locals by reference.
  void mutate(std::function<void(CallManagerState&)> change) {
    run(CallManagerEventTestMutate{std::move(change)});
  }
  // Drains the channel without waiting and returns each event as JSON text. A second call
  // therefore gives only what was emitted since the first, and the event that emits must have been
  // run to its answer before.
  std::vector<std::string> emitted() {
    std::vector<std::string> out;
    while (auto event = events.second.try_recv()) out.push_back(event->event.dump());
    return out;
  }
};

// The statistics snapshot and the adaptive layers' look at the senders queue ahead of a leave's
// teardown on the media session manager, each read waiting on the engine's one thread: once a
// leave has begun since they were posted, or while the call is leaving or left, neither
// reaches the manager, and the snapshot is answered empty at once.
TEST_F(HandlersTest, StatisticsWorkOfACallThatBeganToLeaveNeverReachesTheMediaManager) {
  // Taken before any leave and kept, so that a later row can post work carrying a stamp that a
  // leave has since made stale.
  const auto joined = manager->stamp();
  const auto set_state = [this](core_types::CallState state) {
    run(CallManagerEventSetCallState{std::move(state), std::nullopt});
  };
  // The rows share one manager and build on each other: the leave begun in the second row stays in
  // force for the ones after it, and the call states set in the last two are not undone.
  // Reordering them changes what they test.
  struct Row {
    const char* label;
    std::function<void()> before;
    bool stamped_before_leave;
    bool reaches_manager;
  } rows[] = {
      {"joined", [] {}, true, true},
      {"a leave has begun since", [this] { manager->begin_leave(); }, true, false},
      {"stamped after the leave began, still joined", [] {}, false, true},
      {"leaving", [&] { set_state(core_types::CallState::leaving(std::nullopt)); }, false, false},
      {"left", [&] { set_state(core_types::CallState::left(std::nullopt)); }, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Prepares the row first; the media journal is then emptied, so whatever the preparation
    // caused there is not counted as the work of the two events below.
    row.before();
    (void)mediasoup->take();
    // Only the first two rows use the old stamp. The others take a fresh one after the leave
    // began, so a stale stamp cannot be the cause and the call state alone decides: joined passes,
    // leaving and left do not.
    const auto stamp = row.stamped_before_leave ? joined : manager->stamp();
    CallManagerEventGetMetricsSnapshot snapshot;
    snapshot.posted_in = stamp;
    AnswerWaiter<std::vector<PeerConnectionSnapshot>> answer;
    // Posted without waiting. The run of the statistics event below follows it, and the expected
    // journal lists the two in that same order.
    manager->post_inner(answer.responder(), std::move(snapshot));
    CallManagerEventAdaptiveLayerNewStats stats;
    stats.posted_in = stamp;
    run(std::move(stats));
    // The snapshot has to be answered in each row, also when the manager is not reached; a handler
    // that just dropped the responder would fail the checks below.
    auto answered = answer.get();
    ASSERT_TRUE(answered);
    if (row.reaches_manager) {
      EXPECT_EQ(mediasoup->take(),
                (std::vector<std::string>{"get metrics snapshot",
                                          "Received new stats for adaptive layer."}));
    } else {
      // Both events are held back, yet the snapshot's caller gets a successful answer with an
      // empty list and not an error.
      EXPECT_EQ(mediasoup->take(), std::vector<std::string>{});
      ASSERT_TRUE(answered->ok());
      EXPECT_TRUE(answered->value().empty());
    }
  }
}

// The rows run in order against one state, so each is compared with the counts the row before it
// left. The pair 3, 1 emits once, is silent when repeated, and 3, 2 emits again although the
// present count stayed the same.
TEST_F(HandlersTest, ParticipantCountsAreEmittedOnlyWhenTheyChange) {
  struct Row {
    const char* label;
    ParticipantCounts counts;
    std::vector<std::string> emitted;
  } rows[] = {
      {"first counts",
       {3, 1},
       {R"({"action":"participant-counts-updated","hidden":1,"present":3})"}},
      {"the same again", {3, 1}, {}},
      {"only the hidden count changes",
       {3, 2},
       {R"({"action":"participant-counts-updated","hidden":2,"present":3})"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    run(CallManagerEventSfuParticipantCountUpdated{row.counts});
    EXPECT_EQ(emitted(), row.emitted);
    // The getter is asked after the silent row as well: not emitting must not mean losing the
    // stored counts.
    EXPECT_EQ(run(CallManagerEventGetterParticipantCount{}), row.counts);
  }
}

TEST_F(HandlersTest, TheActiveSpeakerIsAnsweredOnlyWhileInTheParticipantMap) {
  const PeerId speaker = PeerId::new_random();
  // With no speaker set the getter answers successfully with an empty optional; having nobody to
  // report is not an error.
  EXPECT_FALSE(run(CallManagerEventGetterActiveSpeaker{}).has_value());
  mutate([&](CallManagerState& state) {
    state.participants.active_speaker = speaker;
    // The subscript creates the participant in the map, and its id is filled in by hand because
    // the answer is checked by that field and not by the map key.
    state.participants.participants[speaker].id = speaker;
  });
  auto found = run(CallManagerEventGetterActiveSpeaker{});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, speaker);
  // Only the map entry goes; the speaker's id stays in the state. The getter must look the id up
  // afresh and answer nothing for one that no longer has a participant.
  mutate([&](CallManagerState& state) { state.participants.participants.erase(speaker); });
  EXPECT_FALSE(run(CallManagerEventGetterActiveSpeaker{}).has_value());
}

TEST_F(HandlersTest, QueriesCopyWhatTheStateHolds) {
  // The state is written directly and not through an event, so the query below is checked against
  // a known value, the reason for leaving included.
  mutate([](CallManagerState& state) { state.call_state = core_types::CallState::left("kicked"); });
  EXPECT_EQ(run(CallManagerEventGetCallState{}), core_types::CallState::left("kicked"));
  EXPECT_EQ(run(CallManagerEventGetLocalPeerId{}), local_id);
  EXPECT_EQ(run(CallManagerEventGetterParticipants{}).local_peer_id, local_id);
}

TEST_F(HandlersTest, SettersAndEmittersTouchOnlyWhatTheySay) {
  // The event is built with false then true, while the stored flags are compared with true then
  // false below. The two types cannot be matched up by position, so take care when changing either
  // list of values.
  run(CallManagerEventSetPresenceMeetingData{false, true});
  run(CallManagerEventNetworkStatusUpdated{
      {core_types::participant::NetworkEventType::Interrupted,
       core_types::participant::NetworkConnectionType::RecvTransport}});
  // The two raw strings are joined by the compiler into one JSON text. One emitted event is
  // expected in total, which also shows that setting the meeting data emitted nothing.
  EXPECT_EQ(emitted(),
            std::vector<std::string>{R"({"action":"network-connection-status-updated",)"
                                     R"("connection":"recvTransport","event":"interrupted"})"});
  // The expectations run inside a lambda on the loop; this flag proves that it was really
  // executed, as they would otherwise pass by not running.
  bool checked = false;
  mutate([&](CallManagerState& state) {
    EXPECT_EQ(state.presence.meeting_metric_flags, (MeetingMetricFlags{true, false}));
    EXPECT_EQ(state.participant_counts, ParticipantCounts{});
    checked = true;
  });
  EXPECT_TRUE(checked);
}

TEST_F(HandlersTest, ForwardersHandTheirDataOn) {
  run(CallManagerEventSendSignal{Signal{soup::signalling::SigLogs{}}, "logs"});
  auto signals = sfu->signals();
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0]["msgStr"], "sig-logs");
  EXPECT_EQ(signals[0]["description"], "logs");
  run(CallManagerEventSetIceConfig{std::nullopt});
  run(CallManagerEventAdaptiveLayerNewStats{});
  CallManagerEventSfuSoupSendSettings settings;
  // Switches on the adaptive layers for the camera video alone, the setting from which the state's
  // camera flag is derived.
  settings.send_settings.tracks.cam_video.enable_adaptive_layer = true;
  run(std::move(settings));
  // The journal holds the calls in the order the events were run. The sent signal is absent
  // because it went to the fake SFU and not to the media manager.
  EXPECT_EQ(mediasoup->recorded(),
            (std::vector<std::string>{"Update ice config", "Received new stats for adaptive layer.",
                                      "Received send_settings message from SFU."}));
  mutate([](CallManagerState& state) { EXPECT_TRUE(state.cam_adaptive_layers); });
  // Default settings have the flag off, and the handler must copy that too: a version that only
  // ever set the flag would leave it true.
  run(CallManagerEventSfuSoupSendSettings{});  // no adaptive camera layers any more
  mutate([](CallManagerState& state) { EXPECT_FALSE(state.cam_adaptive_layers); });

  // A null renderer is enough here, since the test looks only at the registration: it is stored
  // under the peer and media tag, marked as audio and with the given sample rate.
  run(CallManagerEventSetParticipantAudioRenderer{7, local_id, core_types::MediaTag::camera_audio(),
                                                  48000, nullptr});
  mutate([&](CallManagerState& state) {
    const auto entry =
        state.participants.renderers.registration(local_id, core_types::MediaTag::camera_audio());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->renderer_id.id, 7u);
    EXPECT_FALSE(entry->video);
    EXPECT_EQ(entry->sample_rate, 48000u);
  });
  // The text names four of the five values the event is built from; the renderer in the last place
  // is left out.
  EXPECT_EQ(CallManagerEventSetParticipantAudioRenderer(
                {7, local_id, core_types::MediaTag::camera_audio(), 48000, nullptr})
                .debug_string(),
            "CallManagerEventSetParticipantAudioRenderer(renderer_id=7, peer_id=" +
                local_id.to_string() + ", media_tag=cam-audio, sample_rate=48000)");
}

TEST_F(HandlersTest, DeferredForwardersHandTheResponderToTheMediaSessionManager) {
  // The output is a result inside the answer: run checks that the answer arrived, and the next
  // line checks that reading the level succeeded.
  auto level = run(CallManagerEventGetLocalAudioLevel{});
  ASSERT_TRUE(level.ok());
  EXPECT_EQ(level.value(), 0.5);

  AnswerWaiter<MediasoupResult> created;
  // Not awaited, because the answer comes only once the test itself completes the responder that
  // the fake manager holds on to.
  manager->post_inner(created.responder(), CallManagerEventCreateSendTransport{});
  run(CallManagerEventGetCallState{});  // the create has run
  // The loop's thread stores the responder, so it is moved out under the fake's lock. The lock
  // ends with this lambda, and the answer further down is given without holding it.
  auto held = [&] {
    std::lock_guard lock(mediasoup->mutex);
    return std::move(*mediasoup->send_transport);
  }();
  // The handler has finished by now, so a ready answer would mean that it replied itself instead
  // of leaving that to the manager.
  EXPECT_FALSE(created.ready());
  std::move(held).respond(MediasoupResult(Unit{}));
  auto answer = created.get();
  // Two layers again: the first check is that the responder was answered, the second that the
  // media result it carried is a success.
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_TRUE(answer->value().ok());
}

TEST_F(HandlersTest, SfuPushesReachTheSharedRoutines) {
  run(CallManagerEventOnStartup{});
  run(CallManagerEventSfuSoupConsumerClosed{"c1"});
  // Two entries are put into the table so that clearing it can be seen. Without them the recorded
  // size would be zero whatever the handler did.
  mutate([&](CallManagerState& state) {
    state.subscriptions.partial_tracks[PeerId::new_random()] = {};
    state.subscriptions.partial_tracks[PeerId::new_random()] = {};
  });
  // A full list starts from an empty table of announced tracks.
  run(CallManagerEventSfuSoupTracks{
      {core_types::TrackTag{local_id, core_types::MediaTag::camera_video()}}});
  // One track arrived and the table had gone from two entries to none by the time of the call,
  // hence 1 over 0. The first entry comes from the startup event, which enters the local peer as a
  // participant.
  EXPECT_EQ(testing::routines.snapshot(),
            (std::vector<std::string>{"participant " + local_id.to_string(), "close c1",
                                      "partial tracks 1 over 0"}));
}

// Calls the static reading function directly, so no loop or fixture is needed. Each response is
// read once for recording and once for dialout, and both must come to the same outcome.
TEST(GenericSfuResponseTest, StopAndUpdateAnswersBecomeTheCommandsOutcome) {
  const auto timeout = SignallingError::plain(SignallingError::Kind::ResponseReceiveTimeout);
  struct Row {
    const char* label;
    SfuResponse response;
    // For a failure this is the beginning of the expected text and not necessarily all of it.
    std::optional<std::string> recording_text;  // none: success
  } rows[] = {
      {"ok", SfuResponse(nlohmann::json{{"ok", true}}), std::nullopt},
      {"refused", SfuResponse(nlohmann::json{{"ok", false}}), "Unknown call client error"},
      {"no ok", SfuResponse(nlohmann::json::object()),
       "Failed to deserialize response: missing field `ok`"},
      {"ok not a boolean", SfuResponse(nlohmann::json{{"ok", "yes"}}),
       "Failed to deserialize response: invalid type: string \"yes\", expected a boolean"},
      {"timed out", SfuResponse(common_utils::errors::fail(timeout)),
       "Timed out waiting for response"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto recording =
        CallManagerEventHandleGenericSfuResponse<StopCloudRecordingResponse,
                                                 RecordingError>::read_answer(row.response);
    auto dialout =
        CallManagerEventHandleGenericSfuResponse<StopDialoutResponse, DialoutError>::read_answer(
            row.response);
    ASSERT_EQ(recording.ok(), !row.recording_text.has_value());
    ASSERT_EQ(dialout.ok(), !row.recording_text.has_value());
    if (row.recording_text) {
      // Cut to the length of the expected text, so anything that follows it in the real message is
      // not compared. The dialout text below is compared in full with the recording one.
      EXPECT_EQ(recording.error().text().substr(0, row.recording_text->size()),
                *row.recording_text);
      EXPECT_EQ(dialout.error().text(), recording.error().text());
      // Only a well-formed answer with ok set to false gives the Properties alternative. An
      // unreadable answer or a time-out must be held as something else, although all of them count
      // as failures.
      EXPECT_EQ(recording.error().holds<RecordingError::Properties>(),
                std::string(row.label) == "refused");
    }
  }
}

TEST_F(HandlersTest, AGenericAnswerReachesTheCommandThroughTheLoop) {
  // The command's own answer travels in the responder stored inside the event, apart from the
  // event's output, so the two are waited for separately.
  AnswerWaiter<Outcome<Unit, DialoutError>> stopped;
  run(CallManagerEventHandleGenericSfuResponse<StopDialoutResponse, DialoutError>{
      SfuResponse(nlohmann::json{{"ok", false}}), stopped.responder()});
  auto answer = stopped.get();
  // The answer itself is delivered properly; the refusal sits one level deeper, in the outcome it
  // carries.
  ASSERT_TRUE(answer && answer->ok());
  ASSERT_FALSE(answer->value().ok());
  EXPECT_EQ(answer->value().error().text(), "Unknown call client error");
}

}  // namespace
}  // namespace ploxa::call_manager
