// Joining, leaving, publishing and app messages, run straight against a call state.
#include "ploxa/call_manager/appmessage/send_app_message.h"
#include "ploxa/call_manager/input/common.h"
#include "ploxa/call_manager/input/custom_audio_track_create_or_update.h"
#include "ploxa/call_manager/input/handle_update_inputs_response.h"
#include "ploxa/call_manager/legacy_support/set_room_info.h"
#include "ploxa/call_manager/lifecycle/join_as_new_peer.h"
#include "ploxa/call_manager/lifecycle/join_as_new_peer_handle_sfu_response.h"
#include "ploxa/call_manager/lifecycle/on_leave.h"
#include "ploxa/call_manager/presence/common.h"
#include "ploxa/call_manager/publishing/common.h"
#include "ploxa/call_manager/publishing/create_send_transport_handle_response.h"
#include "ploxa/soup/media/errors.h"
#include "ploxa/soup/messages/messages.h"
#include "support/handler_fixture.h"

namespace ploxa::call_manager {

namespace {

using namespace events;
using common_utils::errors::ConnectionError;
using nlohmann::json;

// Catches the answer of a handler that is called directly, so a test can see whether it has come
// yet and what it holds. More than one responder can be made from it, and they share the same
// slot.
template <class T>
struct Captured {
  std::shared_ptr<std::optional<Answer<T>>> answer = std::make_shared<std::optional<Answer<T>>>();
  CallManagerEventResponder<T> responder() {
    // The callback holds its own reference to the slot and not to this object, so it stays valid
    // if a handler keeps the responder longer than the test keeps the capture.
    return CallManagerEventResponder<T>::callback(
        [answer = answer](Answer<T> a) mutable { *answer = std::move(a); });
  }
  bool answered() const { return answer->has_value(); }
  // Goes through two layers, the optional slot and then the answer. The standard optional throws
  // when it is empty, so reading before an answer arrives fails loudly.
  const T& value() const { return answer->value().value(); }
};

using JoinAnswer = Outcome<Unit, ConnectionError>;

// The source is null; the tests use only the track's id and whether it has ended, not any sound.
webrtc::MediaStreamTrack audio_track(std::string id) {
  return webrtc::make_ref_counted<webrtc::AudioTrack>(
      std::move(id), webrtc::ScopedRefPtr<webrtc::PloxaAudioSource>());
}

class LifecycleTest : public call_manager::testing::HandlerFixture {
 protected:
  // Puts the state in a room by running the real handler, with a token that the join request must
  // later carry.
  void enter_room() {
    auto info = std::make_shared<core_types::room::RoomInfo>();
    info->sig_authz = core_types::AuthToken("authz");
    CallManagerEventSetRoomInfo::on_handle({info, {}, std::nullopt, nullptr}, state);
  }
  // The smallest answer that can be read as a join: no codecs and two header extensions, of which
  // the join is expected to keep one.
  static json join_answer() {
    return {
        {"routerRtpCapabilities",
         {{"codecs", json::array()},
          {"headerExtensions",
           json::array({{{"uri", "urn:3gpp:video-orientation"}, {"preferredId", 4}},
                        {{"uri", "urn:ietf:params:rtp-hdrext:sdes:mid"}, {"preferredId", 1}}})}}}};
  }
};

TEST_F(LifecycleTest, JoinWithoutRoomIsNotInACall) {
  Captured<JoinAnswer> join;
  CallManagerEventJoinAsNewPeer::on_handle({}, state, join.responder());
  ASSERT_TRUE(join.answered());
  EXPECT_EQ(join.value().error().text(), "Not in a call");
  // The missing room is found before anything is sent, so the fake SFU has seen no request.
  EXPECT_EQ(sfu->count(), 0u);
}

TEST_F(LifecycleTest, JoinSendsTheRequestAndLoadsTheFilteredCapabilities) {
  enter_room();
  Captured<JoinAnswer> join;
  CallManagerEventJoinAsNewPeer::on_handle({}, state, join.responder());
  ASSERT_EQ(sfu->count(), 1u);
  EXPECT_EQ(sfu->requests()[0]["msgData"],
            (json{{"h264Profile", "42e01f"}, {"sigAuthz", "authz"}}));
  // The answer is delivered by hand, since nothing replies to the fake request. The new responder
  // writes to the same capture that the request used.
  CallManagerEventJoinAsNewPeerHandleSfuResponse::on_handle({join_answer(), join.responder()},
                                                            state);
  EXPECT_EQ(media->take(),
            (std::vector<std::string>{"ensure loaded", "update peer connection config"}));
  ASSERT_TRUE(media->loaded_capabilities);
  // Two extensions went in and one comes out: the video orientation entry is dropped before the
  // capabilities reach the device, and the mid entry stays.
  ASSERT_EQ(media->loaded_capabilities->header_extensions.size(), 1u);
  EXPECT_EQ(media->loaded_capabilities->header_extensions[0].uri,
            "urn:ietf:params:rtp-hdrext:sdes:mid");
  EXPECT_FALSE(join.answered());  // until both media actions answered
  // The two media actions are completed here one at a time; the join answers after both have
  // replied.
  media->units[0](Unit{});
  media->units[1](Unit{});
  ASSERT_TRUE(join.answered());
  EXPECT_TRUE(join.value().ok());
}

TEST_F(LifecycleTest, JoinReportsWhatAlreadyRuns) {
  struct Case {
    const char* label;
    json members;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {"raw tracks only",
       {{"isRecordingRawTracks", true}},
       {"recording e1f2f6b7-b1ac-4202-85e5-d446cb6c3d3f"}},
      {"an empty cloud map wins over raw tracks",
       {{"cloudRecordingState", json::object()}, {"isRecordingRawTracks", true}},
       {}},
      {"raw tracks null", {{"isRecordingRawTracks", nullptr}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    enter_room();
    // Cleared, along with the waiting host events, so that a recording found by one row is not
    // counted in the next.
    state.recordings.clear();
    host_events();
    auto answer = join_answer();
    // Merges the row's members into the top level of the answer, beside the capabilities, so each
    // row is still a join that can be read.
    answer.update(c.members);
    // The join's own answer does not matter here; the recordings are expected in the state as soon
    // as the handler returns.
    CallManagerEventJoinAsNewPeerHandleSfuResponse::on_handle(
        {answer, CallManagerEventResponder<JoinAnswer>::ignore()}, state);
    std::vector<std::string> reported;
    // A cloud map that is present but empty still counts as the source of truth, so the raw flag
    // next to it is not looked at and nothing is listed. A null raw flag is read as not recording.
    for (const auto& [id, layout] : state.recordings)
      reported.push_back("recording " + id.to_string());
    EXPECT_EQ(reported, c.reported);
  }
}

TEST_F(LifecycleTest, JoinFailsWithAFailedMediaStep) {
  // A device that failed to load (or a failed configuration) was only logged and the join
  // reported success, failing later with a misleading error.
  struct Case {
    const char* label;
    bool load_fails;
    bool config_fails;
    std::string text;
  };
  const Case cases[] = {
      {"device load", true, false, "Server error"},
      {"configuration", false, true, "Invalid transport state"},
      {"both: the first wins", true, true, "Server error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    enter_room();
    // Drops the responders of the row before, so that the first and second below belong to this
    // join: first the device load, then the configuration.
    media->units.clear();
    Captured<JoinAnswer> join;
    CallManagerEventJoinAsNewPeerHandleSfuResponse::on_handle({join_answer(), join.responder()},
                                                              state);
    // Stops the test here if an action is missing, as the indexed calls below would otherwise read
    // past the end.
    ASSERT_EQ(media->units.size(), 2u);
    using ManagerError = soup::media::MediasoupManagerError;
    // Both actions are answered in each row, even after a failure, because the join waits for the
    // pair before it reports.
    media->units[0](c.load_fails ? MediasoupOutcome<Unit>(common_utils::errors::fail(
                                       MediasoupManagerError(ManagerError::ServerError{})))
                                 : MediasoupOutcome<Unit>(Unit{}));
    media->units[1](c.config_fails
                        ? MediasoupOutcome<Unit>(common_utils::errors::fail(
                              MediasoupManagerError(ManagerError::InvalidTransportState{})))
                        : MediasoupOutcome<Unit>(Unit{}));
    ASSERT_TRUE(join.answered());
    ASSERT_FALSE(join.value().ok());
    // When both fail, the text is that of the device load, which comes first in the pair.
    EXPECT_EQ(join.value().error().text(), c.text);
  }
}

TEST_F(LifecycleTest, JoinAnswerFailures) {
  struct Case {
    const char* label;
    SfuResponse response;
    bool room;
    std::string text;
  };
  const Case cases[] = {
      {"time-out",
       SfuResponse(common_utils::errors::fail(SignallingError::response_receive_timeout())), true,
       SignallingError::response_receive_timeout().to_string()},
      {"unreadable", SfuResponse(json::object()), true,
       "Failed to deserialize response: missing field `routerRtpCapabilities`"},
      {"room gone", SfuResponse(join_answer()), false, "Not in a call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The room is removed first and entered again only where the row asks for it. The last row
    // pairs a good answer with no room, so the missing room is the only thing that can fail.
    state.room.reset();
    if (c.room) enter_room();
    Captured<JoinAnswer> join;
    CallManagerEventJoinAsNewPeerHandleSfuResponse::on_handle({c.response, join.responder()},
                                                              state);
    ASSERT_TRUE(join.answered());
    EXPECT_EQ(join.value().error().text(), c.text);
  }
  // Checked once after all rows: none of the failed joins may have started a media action.
  EXPECT_TRUE(media->take().empty());
}

TEST_F(LifecycleTest, AppMessagesAreAddressedAndReportSendFailures) {
  Captured<Outcome<Unit, common_utils::errors::AppMessageError>> to_all;
  // No peer is given, which must turn into the address * in the request; the second message names
  // one peer and carries that id instead.
  CallManagerEventSendAppMessage::on_handle({json{{"hi", 1}}, std::nullopt}, state,
                                            to_all.responder());
  const auto peer = core_types::PeerId::new_random();
  Captured<Outcome<Unit, common_utils::errors::AppMessageError>> to_one;
  CallManagerEventSendAppMessage::on_handle({json{{"hi", 2}}, peer}, state, to_one.responder());
  ASSERT_EQ(sfu->count(), 2u);
  EXPECT_EQ(sfu->requests()[0]["msgData"],
            (json{{"tag", "x-egassem"}, {"envelopeTo", "*"}, {"fields", {{"hi", 1}}}}));
  EXPECT_EQ(sfu->requests()[1]["msgData"]["envelopeTo"], peer.to_string());
  (*sfu->request(0)->on_sent)({});
  (*sfu->request(1)->on_sent)(SignallingError::plain(SignallingError::Kind::ChannelNotOpen));
  // The outcome comes from the sent callback and not from queueing the request. An empty value
  // means sent, and an error is passed on with its own text; each caller gets the result of its
  // own message.
  EXPECT_TRUE(to_all.value().ok());
  EXPECT_EQ(to_one.value().error().text(),
            SignallingError::plain(SignallingError::Kind::ChannelNotOpen).to_string());
}

TEST_F(LifecycleTest, LeaveResetsTheCallAndAnswersANewId) {
  enter_room();
  const auto remote = core_types::PeerId::new_random();
  // A remote participant is added so that the leave has someone to remove besides the local peer.
  state.participants.participants.emplace(remote, core_types::participant::Participant{remote});
  state.presence.local.name = "Ada";
  state.presence.local.user_id = "user";
  Captured<Outcome<RefreshPeerIdResult, common_utils::errors::CallError>> leave;
  CallManagerEventOnLeave::on_handle({std::nullopt}, state, leave.responder());
  EXPECT_FALSE(state.room.has_value());
  // One participant remains, and it is the local peer under its new id: the remote one and the
  // entry under the old id are both gone.
  ASSERT_EQ(state.participants.participants.size(), 1u);
  const auto new_id = state.local_peer_id();
  EXPECT_NE(new_id, local_id);
  EXPECT_TRUE(state.participants.participants.contains(new_id));
  // The display name is carried over into the fresh presence, while the user id belonged to the
  // call that ended and is dropped.
  EXPECT_EQ(state.presence.local.name, "Ada");
  EXPECT_FALSE(state.presence.local.user_id.has_value());
  // Clearing the participants on a leave must not look to the host like each of them leaving.
  for (auto& e : host_events()) EXPECT_NE(e["action"], "participant-left");
  // The teardown answered; the queued inputs part was never run here (no call manager), so
  // the leave answers once that part is released.
  ASSERT_EQ(media->units.size(), 1u);
  EXPECT_EQ(media->take().back(), "teardown");
  media->units[0](Unit{});
  // Clearing the queue destroys the waiting inputs part together with its responder, and that
  // counts as an interrupted answer. The leave waits for this part as well as for the teardown, so
  // it can answer only now.
  state.inputs.pending_updates.clear();
  ASSERT_TRUE(leave.answered());
  EXPECT_FALSE(leave.value().ok());  // the inputs part was interrupted
  EXPECT_EQ(leave.value().error().text(), "Operation interrupted");
}

// Regression: a client that left kept the send permission of its last call, so when the next
// call's presence brought the same permission its tracks were never published again.
TEST_F(LifecycleTest, AfterALeaveTheNextCallsPermissionPublishesTheTracksAgain) {
  auto stream = webrtc::create_media_stream();
  stream->add_track(audio_track("mic"));
  state.inputs.cam_stream = stream;
  core_types::participant_permissions::ParticipantPermissions allowed;
  allowed.can_send = core_types::participant_permissions::CanSendPermission::from_bool(true);
  // Plays the arrival of the local presence in a joined call. Both calls in the test use exactly
  // the same permission, so only the leave between them can make the second one count as a change.
  auto arrive = [&] {
    state.call_state = core_types::CallState::joined();
    state.presence.local.permissions = allowed;
    presence::common::on_presence_updated(state, state.local_peer_id(), state.presence.local);
  };
  // The camera pair is sent, even the video that has no track. There is no screen stream, so the
  // screen pair is paused.
  const std::vector<std::string> published = {
      "sending send_stream audio track cam-audio",
      "sending send_stream video track cam-video (no track)",
      "pausing screen audio track screen-audio (no track)",
      "pausing screen video track screen-video (no track)"};
  arrive();
  EXPECT_EQ(media->take(), published);

  // The call client marks the call as leaving before the call manager leaves it.
  state.call_state = core_types::CallState::leaving(std::nullopt);
  Captured<Outcome<RefreshPeerIdResult, common_utils::errors::CallError>> leave;
  CallManagerEventOnLeave::on_handle({std::nullopt}, state, leave.responder());
  // This is the remembered permission that the next presence is compared with. If it survived the
  // leave, the same permission would look unchanged and nothing would be published.
  EXPECT_FALSE(state.presence.local_can_send.has_value());
  // Throws away what the leave itself asked of the media manager, so that the last check sees the
  // second arrival alone.
  media->take();
  // Puts the same stream back, so that both arrivals start from the same tracks and can be
  // compared with one list.
  state.inputs.cam_stream = stream;
  arrive();
  EXPECT_EQ(media->take(), published);
}

TEST_F(LifecycleTest, SendTransportCreatedWithAnEndedCameraTrackReportsAnError) {
  auto stream = webrtc::create_media_stream();
  auto ended = audio_track("mic");
  // One ended track is enough to fail the camera step as a whole; the stream is otherwise in
  // order.
  ended->set_ended();
  stream->add_track(ended);
  state.inputs.cam_stream = stream;
  Captured<Outcome<Unit, MediasoupManagerError>> created;
  // The transport itself was created successfully; what goes wrong is the sending of tracks that
  // follows from it.
  CallManagerEventCreateSendTransportHandleResponse::on_handle({created.responder(), Unit{}},
                                                               state);
  auto events = host_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "error");
  EXPECT_EQ(events[0]["message"], "Failed to send camera tracks: Not all tracks were ready");
  // The failure is told to the host as an event, while the caller still hears success, because the
  // transport it asked for exists.
  EXPECT_TRUE(created.value().ok());
  // Screen tracks are still paused (no screen stream).
  EXPECT_EQ(media->take().size(), 2u);
}

TEST_F(LifecycleTest, CameraTracksFollowPermissionsAndSettings) {
  auto stream = webrtc::create_media_stream();
  stream->add_track(audio_track("mic"));
  state.inputs.cam_stream = stream;
  struct Case {
    const char* label;
    bool can_send;
    std::vector<std::string> actions;
  };
  const Case cases[] = {
      {"no permissions",
       false,
       {"pausing send_stream audio track cam-audio",
        "pausing send_stream video track cam-video (no track)"}},
      {"allowed",
       true,
       {"sending send_stream audio track cam-audio",
        "sending send_stream video track cam-video (no track)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Reset for each row, so a row without permission really has none at all. Missing permissions
    // are treated as not allowed to send, and the tracks are paused, not left alone.
    state.presence.local.permissions.reset();
    if (c.can_send) {
      core_types::participant_permissions::ParticipantPermissions p;
      p.can_send = core_types::participant_permissions::CanSendPermission::from_bool(true);
      state.presence.local.permissions = p;
    }
    EXPECT_TRUE(publishing::common::send_cam_tracks(state).ok());
    EXPECT_EQ(media->take(), c.actions);
  }
  // Only sending is recorded here, so the paused row added nothing. The first entry is the audio
  // and the second the video, which carries its settings although it has no track.
  ASSERT_EQ(media->sent.size(), 2u);
  EXPECT_EQ(media->sent[0].codec_options.opus_stereo, false);
  EXPECT_EQ(media->sent[0].codec_options.opus_fec, true);
  EXPECT_EQ(media->sent[1].max_spatial_layer, mediasoupclient::Layer(2));
  EXPECT_EQ(media->sent[1].preferred_codec, api_settings::CodecName::VP8);
  EXPECT_EQ(media->sent[1].codec_options.video_google_start_bitrate, 1000u);
}

TEST_F(LifecycleTest, SameCustomTrackPassedTwiceStaysRegistered) {
  // The repository removed the replaced registration by identity: updating a name with the
  // track it already held deleted the track.
  auto track = audio_track("custom-1");
  using Event = CallManagerEventCustomAudioTrackCreateOrUpdate;
  // Created and then updated with the very same track object. The update has to leave the track
  // registered, though old and new are the same one.
  Event::on_handle({CustomTrackCreateOrUpdate::Create, "music", track, false}, state,
                   CallManagerEventResponder<Event::Output>::ignore());
  Event::on_handle({CustomTrackCreateOrUpdate::Update, "music", track, false}, state,
                   CallManagerEventResponder<Event::Output>::ignore());
  EXPECT_TRUE(tracks->repository.get(webrtc::MediaStreamTrackRef::from(track)).has_value());
  Captured<Event::Output> clash;
  // A different track under a name already in use is refused, and the refusal must change neither
  // the registered track nor the number of entries.
  Event::on_handle({CustomTrackCreateOrUpdate::Create, "music", audio_track("other"), false}, state,
                   clash.responder());
  ASSERT_TRUE(clash.answered());
  EXPECT_EQ(clash.value().error().text(), "Track name 'music' is already in use");
  EXPECT_TRUE(tracks->repository.get(webrtc::MediaStreamTrackRef::from(track)).has_value());
  EXPECT_EQ(tracks->repository.size(), 1u);
  state.inputs.pending_updates.clear();
}

TEST_F(LifecycleTest, FailedMediaStepStoresNoNewInputSettings) {
  // The effective settings were stored before the media step ran: a failed step left them
  // changed while the caller heard the error.
  const auto before = state.inputs.settings.resolved();
  auto read = api_settings::read_input_settings_update({{"camera", {{"isEnabled", true}}}});
  ASSERT_TRUE(read.ok());
  const auto update = read.value();
  // The update is tried on a copy, so the state still holds the old settings when the media step
  // reports back.
  auto candidate = state.inputs.settings;
  auto resolved = candidate.update(update, {});
  ASSERT_TRUE(resolved.changed());
  UpdateInputsState inputs_state;
  inputs_state.initial_resolved_settings = before;
  inputs_state.has_changed = true;
  inputs_state.resolved_settings = resolved.settings;
  inputs_state.settings_store = candidate;

  Captured<InputsOutcome> failed;
  // The same prepared update is handed over twice, first with a failed media step and then with a
  // good one, so the media result alone decides whether it is stored.
  CallManagerEventHandleUpdateInputsResponse::on_handle(
      {failed.responder(),
       common_utils::errors::InputsError(common_utils::errors::InputsError::OperationInterrupted{}),
       inputs_state},
      state);
  EXPECT_EQ(failed.value().error().text(), "Operation interrupted");
  EXPECT_EQ(state.inputs.settings.resolved(), before);
  // The failure goes to the caller only; the host must not hear of new inputs that were not
  // stored.
  EXPECT_TRUE(host_actions().empty());

  Captured<InputsOutcome> applied;
  // The default response carries no new camera stream and no devices, which is still a success and
  // enough to store the settings.
  CallManagerEventHandleUpdateInputsResponse::on_handle(
      {applied.responder(), MaybeRecreateCameraTrackResponse{}, inputs_state}, state);
  ASSERT_TRUE(applied.value().ok());
  EXPECT_EQ(state.inputs.settings.resolved(), resolved.settings);
  // Only the first host action is checked, so others may follow it.
  EXPECT_EQ(host_actions().front(), "inputs-updated");
}

}  // namespace
}  // namespace ploxa::call_manager
