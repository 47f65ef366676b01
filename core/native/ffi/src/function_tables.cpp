/*
 * Gathers the addresses of the C exports into tables, one per feature group, and returns them by
 * value, so a caller gets its own copy with nothing to free. The entries are matched to the
 * table's members by position alone, so their order must follow the declarations in ploxa_core.h.
 * Swapping two functions of the same signature would still compile and make the host call the
 * wrong one. A member left without an initializer at the end of a table would silently be null.
 * The last getter builds the combined table by calling the group getters.
 */
#include "ploxa/ploxa_core.h"

// Each getter fills its table with the exports' addresses; no state, any thread.
extern "C" {

// A group with one function still gets a table of its own, so it is reached in the same way as the
// larger groups.
PloxaCallClientAppMessageFns ploxa_core_call_client_app_message_fns(void) {
  return {&ploxa_core_call_client_send_app_message};
}

// Remote observer first, then local, each as start followed by stop; the order carries the
// meaning, as no member is named here.
PloxaCallClientAudioLevelFns ploxa_core_call_client_audio_level_fns(void) {
  return {&ploxa_core_call_client_start_remote_participants_audio_level_observer,
          &ploxa_core_call_client_stop_remote_participants_audio_level_observer,
          &ploxa_core_call_client_start_local_audio_level_observer,
          &ploxa_core_call_client_stop_local_audio_level_observer};
}

PloxaCallClientCallStateFns ploxa_core_call_client_call_state_fns(void) {
  return {&ploxa_core_call_client_call_state, &ploxa_core_call_client_call_config_for};
}

PloxaCallClientConnectionFns ploxa_core_call_client_connection_fns(void) {
  return {&ploxa_core_call_client_join, &ploxa_core_call_client_leave,
          &ploxa_core_call_client_set_proxy_url, &ploxa_core_call_client_set_ice_config};
}

// These two differ in signature: the first returns text and takes options, the second returns
// nothing. Exchanging them would therefore fail to compile, which is not so in every table.
PloxaCallClientDevicesFns ploxa_core_call_client_devices_fns(void) {
  return {&ploxa_core_call_client_available_devices,
          &ploxa_core_call_client_trigger_devices_changed};
}

PloxaCallClientDialoutFns ploxa_core_call_client_dialout_fns(void) {
  return {&ploxa_core_call_client_start_dialout, &ploxa_core_call_client_stop_dialout};
}

// Video comes before audio, each as add, update, remove. Add and update of one kind have identical
// signatures, so exchanging them goes unnoticed by the compiler; the audio pair also takes the
// integer level flag.
PloxaCallClientInputsFns ploxa_core_call_client_inputs_fns(void) {
  return {&ploxa_core_call_client_inputs,
          &ploxa_core_call_client_update_inputs,
          &ploxa_core_call_client_add_custom_video_track,
          &ploxa_core_call_client_update_custom_video_track,
          &ploxa_core_call_client_remove_custom_video_track,
          &ploxa_core_call_client_add_custom_audio_track,
          &ploxa_core_call_client_update_custom_audio_track,
          &ploxa_core_call_client_remove_custom_audio_track};
}

PloxaCallClientLifecycleFns ploxa_core_call_client_lifecycle_fns(void) {
  return {&ploxa_core_call_client_create, &ploxa_core_call_client_destroy,
          &ploxa_core_call_client_set_delegate};
}

PloxaCallClientLiveStreamFns ploxa_core_call_client_live_stream_fns(void) {
  return {&ploxa_core_call_client_start_live_stream, &ploxa_core_call_client_stop_live_stream,
          &ploxa_core_call_client_update_live_stream,
          &ploxa_core_call_client_add_live_streaming_endpoints,
          &ploxa_core_call_client_remove_live_streaming_endpoints};
}

PloxaCallClientParticipantsFns ploxa_core_call_client_participants_fns(void) {
  return {&ploxa_core_call_client_participants, &ploxa_core_call_client_active_speaker,
          &ploxa_core_call_client_participant_counts,
          &ploxa_core_call_client_update_remote_participants,
          &ploxa_core_call_client_eject_remote_participants};
}

PloxaCallClientPublishingFns ploxa_core_call_client_publishing_fns(void) {
  return {&ploxa_core_call_client_publishing, &ploxa_core_call_client_update_publishing};
}

PloxaCallClientRecordingFns ploxa_core_call_client_recording_fns(void) {
  return {&ploxa_core_call_client_start_recording, &ploxa_core_call_client_stop_recording,
          &ploxa_core_call_client_update_recording};
}

PloxaCallClientSipCallTransferFns ploxa_core_call_client_sip_call_transfer_fns(void) {
  return {&ploxa_core_call_client_sip_call_transfer, &ploxa_core_call_client_sip_refer};
}

PloxaCallClientSubscriptionsFns ploxa_core_call_client_subscriptions_fns(void) {
  return {&ploxa_core_call_client_subscriptions, &ploxa_core_call_client_update_subscriptions,
          &ploxa_core_call_client_subscription_profiles,
          &ploxa_core_call_client_update_subscription_profiles};
}

PloxaCallClientTelemetryFns ploxa_core_call_client_telemetry_fns(void) {
  return {&ploxa_core_call_client_get_network_stats};
}

PloxaCallClientTranscriptionFns ploxa_core_call_client_transcription_fns(void) {
  return {&ploxa_core_call_client_start_transcription, &ploxa_core_call_client_stop_transcription};
}

PloxaCallClientUserFns ploxa_core_call_client_user_fns(void) {
  return {&ploxa_core_call_client_set_user_name, &ploxa_core_call_client_update_permissions};
}

// Calls the group getters instead of listing addresses again, so a change to a group's table
// reaches this one too. It holds fifteen tables; dialout and SIP call transfer are not among them
// and come from their own getters. The nested tables are positional as well, but each has its own
// type, so a misplaced one is normally caught when compiling.
PloxaCallClientFns ploxa_core_call_client_fns(void) {
  return {ploxa_core_call_client_app_message_fns(),  ploxa_core_call_client_audio_level_fns(),
          ploxa_core_call_client_call_state_fns(),   ploxa_core_call_client_connection_fns(),
          ploxa_core_call_client_devices_fns(),      ploxa_core_call_client_inputs_fns(),
          ploxa_core_call_client_lifecycle_fns(),    ploxa_core_call_client_live_stream_fns(),
          ploxa_core_call_client_participants_fns(), ploxa_core_call_client_publishing_fns(),
          ploxa_core_call_client_recording_fns(),    ploxa_core_call_client_subscriptions_fns(),
          ploxa_core_call_client_telemetry_fns(),    ploxa_core_call_client_transcription_fns(),
          ploxa_core_call_client_user_fns()};
}

}  // extern "C"
