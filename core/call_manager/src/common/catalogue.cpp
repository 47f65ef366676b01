// The whole catalogue in one place: every event type compiles, has the kind and the name the
// catalogue gives it. 115 event types; the two generic ones are checked at each instance.
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/adaptive_layer/adaptive_layer_new_stats.h"
#include "ploxa/call_manager/adaptive_layer/soup_send_settings.h"
#include "ploxa/call_manager/appmessage/send_app_message.h"
#include "ploxa/call_manager/common/generic_sfu_response_logger.h"
#include "ploxa/call_manager/common/handle_generic_sfu_response.h"
#include "ploxa/call_manager/connection_settings/set_ice_config.h"
#include "ploxa/call_manager/connection_settings/set_proxy_url.h"
#include "ploxa/call_manager/input/common.h"
#include "ploxa/call_manager/input/custom_audio_track_create_or_update.h"
#include "ploxa/call_manager/input/custom_audio_track_remove.h"
#include "ploxa/call_manager/input/custom_video_track_create_or_update.h"
#include "ploxa/call_manager/input/custom_video_track_remove.h"
#include "ploxa/call_manager/input/handle_update_inputs_response.h"
#include "ploxa/call_manager/input/inputs.h"
#include "ploxa/call_manager/input/try_handle_next_pending.h"
#include "ploxa/call_manager/input/update_inputs.h"
#include "ploxa/call_manager/legacy_support/get_call_state.h"
#include "ploxa/call_manager/legacy_support/get_local_peer_id.h"
#include "ploxa/call_manager/legacy_support/get_metrics_snapshot.h"
#include "ploxa/call_manager/legacy_support/get_metrics_snapshot_handle_response.h"
#include "ploxa/call_manager/legacy_support/get_presence_all_data.h"
#include "ploxa/call_manager/legacy_support/get_presence_meeting_event_metrics_data.h"
#include "ploxa/call_manager/legacy_support/send_signal.h"
#include "ploxa/call_manager/legacy_support/set_call_state.h"
#include "ploxa/call_manager/legacy_support/set_presence_meeting_data.h"
#include "ploxa/call_manager/legacy_support/set_room_info.h"
#include "ploxa/call_manager/lifecycle/join_as_new_peer.h"
#include "ploxa/call_manager/lifecycle/join_as_new_peer_handle_sfu_response.h"
#include "ploxa/call_manager/lifecycle/network_status_updated.h"
#include "ploxa/call_manager/lifecycle/on_leave.h"
#include "ploxa/call_manager/lifecycle/on_leave_handle_mediasoupmanager_teardown.h"
#include "ploxa/call_manager/lifecycle/on_startup.h"
#include "ploxa/call_manager/livestream/handle_start_livestream_response.h"
#include "ploxa/call_manager/livestream/sfu_livestream_error.h"
#include "ploxa/call_manager/livestream/sfu_livestream_started.h"
#include "ploxa/call_manager/livestream/sfu_livestream_stopped.h"
#include "ploxa/call_manager/livestream/sfu_livestream_updated.h"
#include "ploxa/call_manager/livestream/sfu_livestream_warning.h"
#include "ploxa/call_manager/livestream/start_livestream.h"
#include "ploxa/call_manager/livestream/stop_livestream.h"
#include "ploxa/call_manager/livestream/update_livestream.h"
#include "ploxa/call_manager/livestream/update_livestream_endpoints.h"
#include "ploxa/call_manager/participants/active_speaker.h"
#include "ploxa/call_manager/participants/eject_remote_participants.h"
#include "ploxa/call_manager/participants/get_local_audio_level.h"
#include "ploxa/call_manager/participants/get_remote_audio_level.h"
#include "ploxa/call_manager/participants/participant_count.h"
#include "ploxa/call_manager/participants/participant_count_updated.h"
#include "ploxa/call_manager/participants/participants.h"
#include "ploxa/call_manager/participants/set_audio_renderer.h"
#include "ploxa/call_manager/participants/set_video_renderer.h"
#include "ploxa/call_manager/participants/soup_active_speaker_changed.h"
#include "ploxa/call_manager/participants/update_permissions.h"
#include "ploxa/call_manager/participants/update_remote_participants.h"
#include "ploxa/call_manager/presence/set_device.h"
#include "ploxa/call_manager/presence/set_username.h"
#include "ploxa/call_manager/presence/sig_ack.h"
#include "ploxa/call_manager/presence/sig_presence.h"
#include "ploxa/call_manager/presence/update_presence_from_room_info.h"
#include "ploxa/call_manager/publishing/create_send_transport.h"
#include "ploxa/call_manager/publishing/create_send_transport_handle_response.h"
#include "ploxa/call_manager/publishing/publishing_settings.h"
#include "ploxa/call_manager/publishing/reconnect_send_transport.h"
#include "ploxa/call_manager/publishing/soup_producer_closed.h"
#include "ploxa/call_manager/publishing/update_publishing.h"
#include "ploxa/call_manager/recording/handle_start_cloud_recording_response.h"
#include "ploxa/call_manager/recording/handle_start_raw_tracks_recording_response.h"
#include "ploxa/call_manager/recording/sfu_recording_error.h"
#include "ploxa/call_manager/recording/sfu_recording_started.h"
#include "ploxa/call_manager/recording/sfu_recording_stopped.h"
#include "ploxa/call_manager/recording/start_recording.h"
#include "ploxa/call_manager/recording/stop_recording.h"
#include "ploxa/call_manager/recording/update_recording.h"
#include "ploxa/call_manager/subscription/create_recv_transport.h"
#include "ploxa/call_manager/subscription/create_recv_transport_handle_response.h"
#include "ploxa/call_manager/subscription/notify_track_update.h"
#include "ploxa/call_manager/subscription/reconnect_recv_transport.h"
#include "ploxa/call_manager/subscription/reconnect_recv_transport_handle_create.h"
#include "ploxa/call_manager/subscription/soup_consumer_closed.h"
#include "ploxa/call_manager/subscription/soup_consumers_closed.h"
#include "ploxa/call_manager/subscription/soup_partial_tracks.h"
#include "ploxa/call_manager/subscription/soup_tracks.h"
#include "ploxa/call_manager/subscription/subscribe_to_track.h"
#include "ploxa/call_manager/subscription/subscribe_to_track_handle_consume.h"
#include "ploxa/call_manager/subscription/subscribe_to_track_handle_recvtrack.h"
#include "ploxa/call_manager/subscription/subscription_profiles.h"
#include "ploxa/call_manager/subscription/subscriptions.h"
#include "ploxa/call_manager/subscription/update_subscription_profiles.h"
#include "ploxa/call_manager/subscription/update_subscriptions.h"
#include "ploxa/call_manager/telephony/call_transfer.h"
#include "ploxa/call_manager/telephony/handle_send_dtmf_response.h"
#include "ploxa/call_manager/telephony/handle_sip_call_transfer_response.h"
#include "ploxa/call_manager/telephony/handle_start_dialout_response.h"
#include "ploxa/call_manager/telephony/send_dtmf.h"
#include "ploxa/call_manager/telephony/sfu_dialin_connected.h"
#include "ploxa/call_manager/telephony/sfu_dialin_error.h"
#include "ploxa/call_manager/telephony/sfu_dialin_ready.h"
#include "ploxa/call_manager/telephony/sfu_dialin_stopped.h"
#include "ploxa/call_manager/telephony/sfu_dialin_warning.h"
#include "ploxa/call_manager/telephony/sfu_dialout_answered.h"
#include "ploxa/call_manager/telephony/sfu_dialout_connected.h"
#include "ploxa/call_manager/telephony/sfu_dialout_error.h"
#include "ploxa/call_manager/telephony/sfu_dialout_stopped.h"
#include "ploxa/call_manager/telephony/sfu_dialout_warning.h"
#include "ploxa/call_manager/telephony/sfu_sip_dtmf_event.h"
#include "ploxa/call_manager/telephony/start_dialout.h"
#include "ploxa/call_manager/telephony/stop_dialout.h"
#include "ploxa/call_manager/transcription/handle_start_transcription_response.h"
#include "ploxa/call_manager/transcription/sfu_transcription_error.h"
#include "ploxa/call_manager/transcription/sfu_transcription_started.h"
#include "ploxa/call_manager/transcription/sfu_transcription_stopped.h"
#include "ploxa/call_manager/transcription/sfu_transcription_updated.h"
#include "ploxa/call_manager/transcription/start_transcription.h"
#include "ploxa/call_manager/transcription/stop_transcription.h"
#include "ploxa/call_manager/transcription/update_transcription.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::call_manager {

// Two concepts divide the events. Handlers that return void and take a responder, such as
// CallManagerEventSendAppMessage, are checked with CallManagerEvent; handlers that return their
// Output directly, such as CallManagerEventSfuSoupSendSettings, are checked with
// CallManagerEventNonDeferredResponse. Changing a handler from one form to the other means
// changing its line here too. A failing line stops the build and names the event, which is easier
// to read than an error deep inside the posting templates.
static_assert(CallManagerEvent<events::CallManagerEventJoinAsNewPeer>);
// Compares the text, not the pointers, at compile time, so kName has to stay a constexpr string
// view. Renaming a type means editing its kName and this literal together; changing one of them
// alone breaks the build.
static_assert(events::CallManagerEventJoinAsNewPeer::kName == "CallManagerEventJoinAsNewPeer");
// The join itself is checked as a responder event, while the event that brings the SFU's response
// back to the loop returns its own Output at once.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventJoinAsNewPeerHandleSfuResponse>);
// The name repeats the whole of the join event's name and adds a suffix. Equality covers the full
// text, so a kName copied from the join event without the suffix fails here.
static_assert(events::CallManagerEventJoinAsNewPeerHandleSfuResponse::kName ==
              "CallManagerEventJoinAsNewPeerHandleSfuResponse");
// A notification: its handler finishes within its own turn of the loop and has no responder to
// hold on to.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventNetworkStatusUpdated>);
static_assert(events::CallManagerEventNetworkStatusUpdated::kName ==
              "CallManagerEventNetworkStatusUpdated");
// Leaving is checked as a responder event, so its answer need not be ready when the handler
// returns.
static_assert(CallManagerEvent<events::CallManagerEventOnLeave>);
static_assert(events::CallManagerEventOnLeave::kName == "CallManagerEventOnLeave");
// Runs as an event of its own, so the teardown result is handled on the loop thread with access to
// the state, as with any other action.
static_assert(CallManagerEventNonDeferredResponse<
              events::CallManagerEventOnLeaveHandleMediasoupManagerTeardown>);
static_assert(events::CallManagerEventOnLeaveHandleMediasoupManagerTeardown::kName ==
              "CallManagerEventOnLeaveHandleMediasoupManagerTeardown");
// The Output must be complete when the handler returns. Startup work that has to wait for
// something belongs in a further event, or the kind asserted here has to change.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventOnStartup>);
static_assert(events::CallManagerEventOnStartup::kName == "CallManagerEventOnStartup");
// A read of the loop's state. Because it is posted like the other actions, it sees the effect of
// what was queued before it.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventGetCallState>);
static_assert(events::CallManagerEventGetCallState::kName == "CallManagerEventGetCallState");
// Also returned directly: the local peer id is handed to the state when the loop starts, so there
// is nothing to wait for.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventGetLocalPeerId>);
static_assert(events::CallManagerEventGetLocalPeerId::kName == "CallManagerEventGetLocalPeerId");
// Differs from the getters around it: the snapshot is checked as a responder event and has a
// separate event for the response, so its caller can be answered in a later turn.
static_assert(CallManagerEvent<events::CallManagerEventGetMetricsSnapshot>);
static_assert(events::CallManagerEventGetMetricsSnapshot::kName ==
              "CallManagerEventGetMetricsSnapshot");
// The second half of the snapshot. It returns directly, since by the time it is posted the
// response is part of the event.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventGetMetricsSnapshotHandleResponse>);
static_assert(events::CallManagerEventGetMetricsSnapshotHandleResponse::kName ==
              "CallManagerEventGetMetricsSnapshotHandleResponse");
// Returned directly, unlike the metrics snapshot above; the two are easily confused, because both
// belong to the same group of getters.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventGetPresenceAllData>);
static_assert(events::CallManagerEventGetPresenceAllData::kName ==
              "CallManagerEventGetPresenceAllData");
// Close in name to the presence getter before it but a distinct type, so each has its own kind and
// name check.
static_assert(CallManagerEventNonDeferredResponse<
              events::CallManagerEventGetPresenceMeetingEventMetricsData>);
static_assert(events::CallManagerEventGetPresenceMeetingEventMetricsData::kName ==
              "CallManagerEventGetPresenceMeetingEventMetricsData");
// Returns directly, in contrast to CallManagerEventSendAppMessage, which holds its responder until
// the send has finished. The return of this one must not be read as news of delivery.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSendSignal>);
static_assert(events::CallManagerEventSendSignal::kName == "CallManagerEventSendSignal");
// The setters in this group return directly as well. Events are run one at a time, so a getter
// queued after a setter runs when the setter's handler has finished.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSetCallState>);
static_assert(events::CallManagerEventSetCallState::kName == "CallManagerEventSetCallState");
// Shares the word Presence with the getters above but writes; the name check keeps the two
// directions apart in logs and debug text.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSetPresenceMeetingData>);
static_assert(events::CallManagerEventSetPresenceMeetingData::kName ==
              "CallManagerEventSetPresenceMeetingData");
// Sets the room info in the state's turn; a different event,
// CallManagerEventPresenceUpdateFromRoomInfo, has its own check further down.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSetRoomInfo>);
static_assert(events::CallManagerEventSetRoomInfo::kName == "CallManagerEventSetRoomInfo");
// From here to the subscriptions getter come seven events whose names say Getter, not Get. The
// literal has to keep that spelling, and all seven return their Output directly.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventGetterActiveSpeaker>);
static_assert(events::CallManagerEventGetterActiveSpeaker::kName ==
              "CallManagerEventGetterActiveSpeaker");
// Reads the inputs; the events that change them are checked separately below, and the public
// update is of the other kind.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventGetterInputs>);
static_assert(events::CallManagerEventGetterInputs::kName == "CallManagerEventGetterInputs");
// Not to be confused with CallManagerEventSfuParticipantCountUpdated, which brings a new count in;
// this one hands the count out.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventGetterParticipantCount>);
static_assert(events::CallManagerEventGetterParticipantCount::kName ==
              "CallManagerEventGetterParticipantCount");
// Its name is the beginning of neither neighbour's, but it differs from the count getter by few
// letters, so the exact comparison is worth having.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventGetterParticipants>);
static_assert(events::CallManagerEventGetterParticipants::kName ==
              "CallManagerEventGetterParticipants");
// The counterpart for changes, CallManagerEventUpdatePublishing, is checked as a responder event;
// reading stays direct.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventGetterPublishingSettings>);
static_assert(events::CallManagerEventGetterPublishingSettings::kName ==
              "CallManagerEventGetterPublishingSettings");
// Profiles and subscriptions are separate events on the reading side, just as they are on the
// updating side below.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventGetterSubscriptionProfiles>);
static_assert(events::CallManagerEventGetterSubscriptionProfiles::kName ==
              "CallManagerEventGetterSubscriptionProfiles");
// Last of the Getter events. A new getter that has to wait for an outside answer would not fit
// this kind and should follow the metrics snapshot's two-step form.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventGetterSubscriptions>);
static_assert(events::CallManagerEventGetterSubscriptions::kName ==
              "CallManagerEventGetterSubscriptions");
// The four custom track events are checked as responder events, so each may answer after its
// handler has returned.
static_assert(CallManagerEvent<events::CallManagerEventCustomAudioTrackCreateOrUpdate>);
static_assert(events::CallManagerEventCustomAudioTrackCreateOrUpdate::kName ==
              "CallManagerEventCustomAudioTrackCreateOrUpdate");
// Removal has the same kind as creation: its caller, too, is answered through a responder.
static_assert(CallManagerEvent<events::CallManagerEventCustomAudioTrackRemove>);
static_assert(events::CallManagerEventCustomAudioTrackRemove::kName ==
              "CallManagerEventCustomAudioTrackRemove");
// Audio and video have separate types with names that differ in one word, a likely place for a
// copied kName to go wrong.
static_assert(CallManagerEvent<events::CallManagerEventCustomVideoTrackCreateOrUpdate>);
static_assert(events::CallManagerEventCustomVideoTrackCreateOrUpdate::kName ==
              "CallManagerEventCustomVideoTrackCreateOrUpdate");
static_assert(CallManagerEvent<events::CallManagerEventCustomVideoTrackRemove>);
static_assert(events::CallManagerEventCustomVideoTrackRemove::kName ==
              "CallManagerEventCustomVideoTrackRemove");
// Takes up an inputs update again once its response is in. It returns directly, although the
// update it belongs to is answered through a responder.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventHandleUpdateInputsResponse>);
static_assert(events::CallManagerEventHandleUpdateInputsResponse::kName ==
              "CallManagerEventHandleUpdateInputsResponse");
// The update that callers post. CallManagerEventUpdateInputsInternal near the end is a different
// type and is checked as the direct kind.
static_assert(CallManagerEvent<events::CallManagerEventUpdateInputs>);
static_assert(events::CallManagerEventUpdateInputs::kName == "CallManagerEventUpdateInputs");
// Creating the send transport is a request with a later response, so it is checked as a responder
// event and paired with the event below.
static_assert(CallManagerEvent<events::CallManagerEventCreateSendTransport>);
static_assert(events::CallManagerEventCreateSendTransport::kName ==
              "CallManagerEventCreateSendTransport");
// Carries the response back into the loop. Keeping it apart from the request leaves the loop free
// to run other actions in between, so the state may have changed by the time it runs.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventCreateSendTransportHandleResponse>);
static_assert(events::CallManagerEventCreateSendTransportHandleResponse::kName ==
              "CallManagerEventCreateSendTransportHandleResponse");
// A responder event like the creation of the transport. No handling event of its own is listed for
// it, unlike the receiving side, which has one.
static_assert(CallManagerEvent<events::CallManagerEventReconnectSendTransport>);
static_assert(events::CallManagerEventReconnectSendTransport::kName ==
              "CallManagerEventReconnectSendTransport");
// Checked as a responder event, while the updates of subscriptions and subscription profiles
// return directly. Do not carry the form of one over to the other.
static_assert(CallManagerEvent<events::CallManagerEventUpdatePublishing>);
static_assert(events::CallManagerEventUpdatePublishing::kName ==
              "CallManagerEventUpdatePublishing");
// Mirrors the send transport: a responder event for the request and a direct one for the response.
static_assert(CallManagerEvent<events::CallManagerEventCreateRecvTransport>);
static_assert(events::CallManagerEventCreateRecvTransport::kName ==
              "CallManagerEventCreateRecvTransport");
// Send and Recv are the only difference between this name and its sending counterpart, so the
// literal guards against a swapped copy.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventCreateRecvTransportHandleResponse>);
static_assert(events::CallManagerEventCreateRecvTransportHandleResponse::kName ==
              "CallManagerEventCreateRecvTransportHandleResponse");
// Reports a change and returns directly, so nothing in it can wait for a listener to react.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventNotifyTrackUpdate>);
static_assert(events::CallManagerEventNotifyTrackUpdate::kName ==
              "CallManagerEventNotifyTrackUpdate");
// Reconnecting the receiving side takes more than one event: this one is answered through a
// responder, and the next one continues it.
static_assert(CallManagerEvent<events::CallManagerEventReconnectRecvTransport>);
static_assert(events::CallManagerEventReconnectRecvTransport::kName ==
              "CallManagerEventReconnectRecvTransport");
// Named after the step it handles, the creation, and not after a response as its relatives are;
// the literal follows the type.
static_assert(CallManagerEventNonDeferredResponse<
              events::CallManagerEventReconnectRecvTransportHandleCreate>);
static_assert(events::CallManagerEventReconnectRecvTransportHandleCreate::kName ==
              "CallManagerEventReconnectRecvTransportHandleCreate");
// Returns directly even though two further events carry its name. Its Output therefore cannot wait
// for what those two handle, and failures there need a path of their own.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSubscribeToTrack>);
static_assert(events::CallManagerEventSubscribeToTrack::kName ==
              "CallManagerEventSubscribeToTrack");
// Returns directly as well; an event that continues a subscription has no responder of its own to
// answer.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventSubscribeToTrackHandleConsume>);
static_assert(events::CallManagerEventSubscribeToTrackHandleConsume::kName ==
              "CallManagerEventSubscribeToTrackHandleConsume");
// The type writes RecvTrack with a capital T, while the header's name runs the words together. The
// literal must match the type.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventSubscribeToTrackHandleRecvTrack>);
static_assert(events::CallManagerEventSubscribeToTrackHandleRecvTrack::kName ==
              "CallManagerEventSubscribeToTrackHandleRecvTrack");
// A direct event: the Output is what the handler can say in its own turn.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventUpdateSubscriptionProfiles>);
static_assert(events::CallManagerEventUpdateSubscriptionProfiles::kName ==
              "CallManagerEventUpdateSubscriptionProfiles");
// Direct like the profile update, so both can be posted one after the other and run in that order.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventUpdateSubscriptions>);
static_assert(events::CallManagerEventUpdateSubscriptions::kName ==
              "CallManagerEventUpdateSubscriptions");
// Returns directly, so its Output cannot report that the ejected participants have really gone.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventEjectRemoteParticipants>);
static_assert(events::CallManagerEventEjectRemoteParticipants::kName ==
              "CallManagerEventEjectRemoteParticipants");
// The two audio level events are responder events, unlike the plain state getters above, so a
// level may be answered later.
static_assert(CallManagerEvent<events::CallManagerEventGetLocalAudioLevel>);
static_assert(events::CallManagerEventGetLocalAudioLevel::kName ==
              "CallManagerEventGetLocalAudioLevel");
// Same kind as the local level. Keeping both alike lets callers treat the two in the same way.
static_assert(CallManagerEvent<events::CallManagerEventGetRemoteAudioLevel>);
static_assert(events::CallManagerEventGetRemoteAudioLevel::kName ==
              "CallManagerEventGetRemoteAudioLevel");
// The type's name contains Participant, which the header's name leaves out; the literal goes by
// the type.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventSetParticipantAudioRenderer>);
static_assert(events::CallManagerEventSetParticipantAudioRenderer::kName ==
              "CallManagerEventSetParticipantAudioRenderer");
// The video twin of the audio renderer event, with the same kind and one word changed in the name.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventSetParticipantVideoRenderer>);
static_assert(events::CallManagerEventSetParticipantVideoRenderer::kName ==
              "CallManagerEventSetParticipantVideoRenderer");
// Returns directly. It is checked apart from the update of remote participants below, although
// both change what participants may do or have.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventUpdatePermissions>);
static_assert(events::CallManagerEventUpdatePermissions::kName ==
              "CallManagerEventUpdatePermissions");
// Direct as well, like the ejection above: the Output is given before any reply from outside could
// be handled by the loop.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventUpdateRemoteParticipants>);
static_assert(events::CallManagerEventUpdateRemoteParticipants::kName ==
              "CallManagerEventUpdateRemoteParticipants");
// In the presence events the subject comes before the verb, PresenceSetDevice and not
// SetPresenceDevice. The literals keep that order.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventPresenceSetDevice>);
static_assert(events::CallManagerEventPresenceSetDevice::kName ==
              "CallManagerEventPresenceSetDevice");
// Follows the same word order as the device event and returns directly too.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventPresenceSetUsername>);
static_assert(events::CallManagerEventPresenceSetUsername::kName ==
              "CallManagerEventPresenceSetUsername");
// The header's name starts with the verb, the type's name with Presence; the check holds to the
// type.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventPresenceUpdateFromRoomInfo>);
static_assert(events::CallManagerEventPresenceUpdateFromRoomInfo::kName ==
              "CallManagerEventPresenceUpdateFromRoomInfo");
// Connection settings are taken in directly. A caller gets the Output of the handler's own turn,
// not news of a connection made with the new settings.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSetIceConfig>);
static_assert(events::CallManagerEventSetIceConfig::kName == "CallManagerEventSetIceConfig");
// Same kind as the ICE settings, so the two may be posted back to back and are run in the order of
// posting.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSetProxyUrl>);
static_assert(events::CallManagerEventSetProxyUrl::kName == "CallManagerEventSetProxyUrl");
// The responder is moved into the send callback, so the answer can come after on_handle has
// returned; that is why this must stay a responder event.
static_assert(CallManagerEvent<events::CallManagerEventSendAppMessage>);
static_assert(events::CallManagerEventSendAppMessage::kName == "CallManagerEventSendAppMessage");
// Both ways out of this handler, the early return for stale stats and the normal one, give Unit
// directly, so there is nothing to defer.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventAdaptiveLayerNewStats>);
static_assert(events::CallManagerEventAdaptiveLayerNewStats::kName ==
              "CallManagerEventAdaptiveLayerNewStats");
// Starting a recording has two response events, this one for cloud recordings and the next for raw
// tracks, beside a single start event.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventHandleStartCloudRecordingResponse>);
static_assert(events::CallManagerEventHandleStartCloudRecordingResponse::kName ==
              "CallManagerEventHandleStartCloudRecordingResponse");
// Its kind equals the cloud variant's. Whoever changes how a start is answered has to look at
// both.
static_assert(CallManagerEventNonDeferredResponse<
              events::CallManagerEventHandleStartRawTracksRecordingResponse>);
static_assert(events::CallManagerEventHandleStartRawTracksRecordingResponse::kName ==
              "CallManagerEventHandleStartRawTracksRecordingResponse");
// One event for both sorts of recording; it is answered through a responder.
static_assert(CallManagerEvent<events::CallManagerEventStartRecording>);
static_assert(events::CallManagerEventStartRecording::kName == "CallManagerEventStartRecording");
// Start, stop and update of a recording share this kind. The responses to stop and update go
// through the generic handler checked at the end.
static_assert(CallManagerEvent<events::CallManagerEventStopRecording>);
static_assert(events::CallManagerEventStopRecording::kName == "CallManagerEventStopRecording");
static_assert(CallManagerEvent<events::CallManagerEventUpdateRecording>);
static_assert(events::CallManagerEventUpdateRecording::kName == "CallManagerEventUpdateRecording");
// A start response with an event type of its own, as for recording, transcription and dialout;
// returned directly.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventHandleStartLivestreamResponse>);
static_assert(events::CallManagerEventHandleStartLivestreamResponse::kName ==
              "CallManagerEventHandleStartLivestreamResponse");
// The livestream commands are responder events. The matching news from the SFU comes in separate
// events with Sfu in their names.
static_assert(CallManagerEvent<events::CallManagerEventStartLivestream>);
static_assert(events::CallManagerEventStartLivestream::kName == "CallManagerEventStartLivestream");
static_assert(CallManagerEvent<events::CallManagerEventStopLivestream>);
static_assert(events::CallManagerEventStopLivestream::kName == "CallManagerEventStopLivestream");
static_assert(CallManagerEvent<events::CallManagerEventUpdateLivestream>);
static_assert(events::CallManagerEventUpdateLivestream::kName ==
              "CallManagerEventUpdateLivestream");
// Its name begins with the whole of the previous event's name. The comparison is for equality, so
// a kName without the ending does not pass.
static_assert(CallManagerEvent<events::CallManagerEventUpdateLivestreamEndpoints>);
static_assert(events::CallManagerEventUpdateLivestreamEndpoints::kName ==
              "CallManagerEventUpdateLivestreamEndpoints");
// The response side of a transcription start, returned directly, while the start below is answered
// through its responder.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventHandleStartTranscriptionResponse>);
static_assert(events::CallManagerEventHandleStartTranscriptionResponse::kName ==
              "CallManagerEventHandleStartTranscriptionResponse");
// Its on_handle returns void and takes the responder as third parameter; its Output is an Outcome
// with Unit or a TranscriptionError.
static_assert(CallManagerEvent<events::CallManagerEventStartTranscription>);
static_assert(events::CallManagerEventStartTranscription::kName ==
              "CallManagerEventStartTranscription");
// Has the same Output and handler form as the start, but no fields.
static_assert(CallManagerEvent<events::CallManagerEventStopTranscription>);
static_assert(events::CallManagerEventStopTranscription::kName ==
              "CallManagerEventStopTranscription");
// The third transcription command, again with the same Output; callers can handle the errors of
// all three alike.
static_assert(CallManagerEvent<events::CallManagerEventUpdateTranscription>);
static_assert(events::CallManagerEventUpdateTranscription::kName ==
              "CallManagerEventUpdateTranscription");
// Here the type puts Dialout first, DialoutSendDtmf, while the headers say send_dtmf. The response
// event keeps the same order after its Handle prefix.
static_assert(CallManagerEvent<events::CallManagerEventDialoutSendDtmf>);
static_assert(events::CallManagerEventDialoutSendDtmf::kName == "CallManagerEventDialoutSendDtmf");
// Returns directly; the wait for the response lies between the two events, not inside either
// handler.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventHandleDialoutSendDtmfResponse>);
static_assert(events::CallManagerEventHandleDialoutSendDtmfResponse::kName ==
              "CallManagerEventHandleDialoutSendDtmfResponse");
// The start of a dialout has its own response event, while the stop relies on the generic handler
// checked at the end.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventHandleStartDialoutResponse>);
static_assert(events::CallManagerEventHandleStartDialoutResponse::kName ==
              "CallManagerEventHandleStartDialoutResponse");
// Answered through a responder. Later progress of the dialout arrives as separate SFU events, so
// the answer does not stand for the whole dialout.
static_assert(CallManagerEvent<events::CallManagerEventStartDialout>);
static_assert(events::CallManagerEventStartDialout::kName == "CallManagerEventStartDialout");
// The same kind as the start, with its response going through the generic handler.
static_assert(CallManagerEvent<events::CallManagerEventStopDialout>);
static_assert(events::CallManagerEventStopDialout::kName == "CallManagerEventStopDialout");
// The transfer's name says SipCallTransfer in both the request and this response; the header of
// the request drops the Sip.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventHandleSipCallTransferResponse>);
static_assert(events::CallManagerEventHandleSipCallTransferResponse::kName ==
              "CallManagerEventHandleSipCallTransferResponse");
// The request half of the transfer, answered through a responder.
static_assert(CallManagerEvent<events::CallManagerEventSipCallTransfer>);
static_assert(events::CallManagerEventSipCallTransfer::kName == "CallManagerEventSipCallTransfer");
// From here to the transcription events come messages from the SFU. They are all direct: nobody
// posted a question, so there is no one to answer and no responder to keep.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuDialinConnected>);
static_assert(events::CallManagerEventSfuDialinConnected::kName ==
              "CallManagerEventSfuDialinConnected");
// Errors arrive as ordinary events of the same kind; an error message from the SFU is not a
// failure of the handler.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuDialinError>);
static_assert(events::CallManagerEventSfuDialinError::kName == "CallManagerEventSfuDialinError");
// Ready exists for dialin and not for dialout, which has Answered in its place. The two families
// are otherwise parallel.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuDialinReady>);
static_assert(events::CallManagerEventSfuDialinReady::kName == "CallManagerEventSfuDialinReady");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuDialinStopped>);
static_assert(events::CallManagerEventSfuDialinStopped::kName ==
              "CallManagerEventSfuDialinStopped");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuDialinWarning>);
static_assert(events::CallManagerEventSfuDialinWarning::kName ==
              "CallManagerEventSfuDialinWarning");
// Belongs to the dialout family; dialin has no counterpart to it.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuDialoutAnswered>);
static_assert(events::CallManagerEventSfuDialoutAnswered::kName ==
              "CallManagerEventSfuDialoutAnswered");
// Dialin and dialout names differ in two or three letters, so a kName pasted from the other family
// is caught here.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuDialoutConnected>);
static_assert(events::CallManagerEventSfuDialoutConnected::kName ==
              "CallManagerEventSfuDialoutConnected");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuDialoutError>);
static_assert(events::CallManagerEventSfuDialoutError::kName == "CallManagerEventSfuDialoutError");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuDialoutStopped>);
static_assert(events::CallManagerEventSfuDialoutStopped::kName ==
              "CallManagerEventSfuDialoutStopped");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuDialoutWarning>);
static_assert(events::CallManagerEventSfuDialoutWarning::kName ==
              "CallManagerEventSfuDialoutWarning");
// The livestream family has both an Error and a Warning event. They are separate types, so a
// warning is never told from an error by a field.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuLivestreamError>);
static_assert(events::CallManagerEventSfuLivestreamError::kName ==
              "CallManagerEventSfuLivestreamError");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuLivestreamStarted>);
static_assert(events::CallManagerEventSfuLivestreamStarted::kName ==
              "CallManagerEventSfuLivestreamStarted");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuLivestreamStopped>);
static_assert(events::CallManagerEventSfuLivestreamStopped::kName ==
              "CallManagerEventSfuLivestreamStopped");
// Livestream and transcription have an Updated message; the recording family below does not.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuLivestreamUpdated>);
static_assert(events::CallManagerEventSfuLivestreamUpdated::kName ==
              "CallManagerEventSfuLivestreamUpdated");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuLivestreamWarning>);
static_assert(events::CallManagerEventSfuLivestreamWarning::kName ==
              "CallManagerEventSfuLivestreamWarning");
// Brings the count in from the SFU; the getter of a similar name hands it out. Both are direct.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventSfuParticipantCountUpdated>);
static_assert(events::CallManagerEventSfuParticipantCountUpdated::kName ==
              "CallManagerEventSfuParticipantCountUpdated");
// Recording has three messages here, Error, Started and Stopped, without Warning or Updated.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuRecordingError>);
static_assert(events::CallManagerEventSfuRecordingError::kName ==
              "CallManagerEventSfuRecordingError");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuRecordingStarted>);
static_assert(events::CallManagerEventSfuRecordingStarted::kName ==
              "CallManagerEventSfuRecordingStarted");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuRecordingStopped>);
static_assert(events::CallManagerEventSfuRecordingStopped::kName ==
              "CallManagerEventSfuRecordingStopped");
// The Sig events concern presence signalling. This one is the acknowledgement, the next one a
// presence change.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuSigAck>);
static_assert(events::CallManagerEventSfuSigAck::kName == "CallManagerEventSfuSigAck");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuSigPresence>);
static_assert(events::CallManagerEventSfuSigPresence::kName == "CallManagerEventSfuSigPresence");
// A DTMF message coming in from the SIP side; sending tones is a different event and of the
// responder kind.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuSipDtmfEvent>);
static_assert(events::CallManagerEventSfuSipDtmfEvent::kName == "CallManagerEventSfuSipDtmfEvent");
// Soup in the name marks the message's family; CallManagerEventGetterActiveSpeaker is the reading
// side.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventSfuSoupActiveSpeakerChanged>);
static_assert(events::CallManagerEventSfuSoupActiveSpeakerChanged::kName ==
              "CallManagerEventSfuSoupActiveSpeakerChanged");
// The singular and the plural that follows are two types, one letter apart. Their names must not
// be swapped, or a log would show the wrong message.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuSoupConsumerClosed>);
static_assert(events::CallManagerEventSfuSoupConsumerClosed::kName ==
              "CallManagerEventSfuSoupConsumerClosed");
// The plural one; it needs its own handler and its own line even though the kind is the same.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuSoupConsumersClosed>);
static_assert(events::CallManagerEventSfuSoupConsumersClosed::kName ==
              "CallManagerEventSfuSoupConsumersClosed");
// Partial tracks and the full track message further down are separate events, so a handler knows
// from the type which of the two it has.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuSoupPartialTracks>);
static_assert(events::CallManagerEventSfuSoupPartialTracks::kName ==
              "CallManagerEventSfuSoupPartialTracks");
// The type has the plural Producers, while the header's name is singular. The literal follows the
// type.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuSoupProducersClosed>);
static_assert(events::CallManagerEventSfuSoupProducersClosed::kName ==
              "CallManagerEventSfuSoupProducersClosed");
// Its handler stores the camera's adaptive layer flag, passes the settings on and returns Unit,
// with no step that could defer an answer.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuSoupSendSettings>);
static_assert(events::CallManagerEventSfuSoupSendSettings::kName ==
              "CallManagerEventSfuSoupSendSettings");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuSoupTracks>);
static_assert(events::CallManagerEventSfuSoupTracks::kName == "CallManagerEventSfuSoupTracks");
// The four transcription messages follow the pattern of the other families: direct, with Sfu
// before the subject.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuTranscriptionError>);
static_assert(events::CallManagerEventSfuTranscriptionError::kName ==
              "CallManagerEventSfuTranscriptionError");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuTranscriptionStarted>);
static_assert(events::CallManagerEventSfuTranscriptionStarted::kName ==
              "CallManagerEventSfuTranscriptionStarted");
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuTranscriptionStopped>);
static_assert(events::CallManagerEventSfuTranscriptionStopped::kName ==
              "CallManagerEventSfuTranscriptionStopped");
// Its on_handle returns Unit and has no responder parameter, which is the form that this concept
// stands for.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventSfuTranscriptionUpdated>);
static_assert(events::CallManagerEventSfuTranscriptionUpdated::kName ==
              "CallManagerEventSfuTranscriptionUpdated");
// This event and the next are checked for their kind alone; no literal pins their kName, so a
// changed name does not fail here.
static_assert(
    CallManagerEventNonDeferredResponse<events::CallManagerEventTryHandleNextPendingInputUpdate>);
// Direct, unlike the public CallManagerEventUpdateInputs, which takes a responder.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventUpdateInputsInternal>);
// A template compiles only for the types it is used with, so each pair of response and error is
// checked separately. A new response sent through this handler needs a line of its own. The pairs
// here are stop and update responses; start responses have dedicated events above.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventHandleGenericSfuResponse<
                  StopCloudRecordingResponse, common_utils::errors::RecordingError>>);
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventHandleGenericSfuResponse<
                  UpdateCloudRecordingResponse, common_utils::errors::RecordingError>>);
// Raw tracks have their own response type but share RecordingError with the cloud recordings.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventHandleGenericSfuResponse<
                  StopRecordingRawTracksResponse, common_utils::errors::RecordingError>>);
// Dialout has just a stop response here.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventHandleGenericSfuResponse<
                  StopDialoutResponse, common_utils::errors::DialoutError>>);
// Uses the same TranscriptionError that the stop event names in its Output, so an error need not
// change type on the way to the caller.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventHandleGenericSfuResponse<
                  StopTranscriptionResponse, common_utils::errors::TranscriptionError>>);
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventHandleGenericSfuResponse<
                  UpdateTranscriptionResponse, common_utils::errors::TranscriptionError>>);
// Response and error types write LiveStream with a capital S, while the event types write
// Livestream. Both spellings are in use and must be kept apart.
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventHandleGenericSfuResponse<
                  StopLiveStreamResponse, common_utils::errors::LiveStreamError>>);
static_assert(CallManagerEventNonDeferredResponse<events::CallManagerEventHandleGenericSfuResponse<
                  UpdateLiveStreamResponse, common_utils::errors::LiveStreamError>>);
// The logger takes a response type and no error type, unlike the handler above. Its kind is
// checked for this one instance, without a name check.
static_assert(CallManagerEventNonDeferredResponse<
              events::CallManagerEventSfuGenericResponseLogger<SetConsumerLayersResponse>>);

}  // namespace ploxa::call_manager
