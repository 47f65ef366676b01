// Exports whose operations the engine does not carry yet. Each keeps its signature (the
// function tables point at it) and answers at once: a command fails its request with
// "Not implemented: <name>", a getter returns NULL (the call state: 0).
#include "request.h"

namespace ploxa::native::ffi {
namespace {

void not_implemented(PloxaCallClient* client, PloxaRequestId request_id, std::string_view api_name,
                     std::string_view request_name) {
  if (client == nullptr) return;
  common_utils::log::SpanGuard guard(client->span);
  log_api_call(false, api_name, {});
  CallClientRequestResponder responder(request_name, request_id, client->emitter);
  std::move(responder).respond_with_error_msg(fmt::format("Not implemented: {}", api_name));
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

void ploxa_core_call_client_send_app_message(PloxaCallClient* client, PloxaRequestId request_id,
                                             const char* message, const char* participant_id) {
  (void)message;
  (void)participant_id;
  guarded_void("send_app_message",
               [&] { not_implemented(client, request_id, "send_app_message", "sendAppMessage"); });
}

int32_t ploxa_core_call_client_call_state(PloxaCallClient* client) {
  (void)client;
  return 0;
}

void ploxa_core_call_client_call_config_for(PloxaCallClient* client, PloxaRequestId request_id,
                                            const char* url, const char* meeting_token) {
  (void)url;
  (void)meeting_token;
  guarded_void("call_config_for",
               [&] { not_implemented(client, request_id, "call_config_for", "callConfigFor"); });
}

void ploxa_core_call_client_join(PloxaCallClient* client, PloxaRequestId request_id,
                                 const char* url, const char* meeting_token,
                                 const char* client_settings) {
  (void)url;
  (void)meeting_token;
  (void)client_settings;
  guarded_void("join", [&] { not_implemented(client, request_id, "join", "join"); });
}

void ploxa_core_call_client_leave(PloxaCallClient* client, PloxaRequestId request_id) {
  guarded_void("leave", [&] { not_implemented(client, request_id, "leave", "leave"); });
}

void ploxa_core_call_client_set_proxy_url(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* proxy_url) {
  (void)proxy_url;
  guarded_void("set_proxy_url",
               [&] { not_implemented(client, request_id, "set_proxy_url", "setProxyUrl"); });
}

void ploxa_core_call_client_start_dialout(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* properties) {
  (void)properties;
  guarded_void("start_dialout",
               [&] { not_implemented(client, request_id, "start_dialout", "startDialout"); });
}

void ploxa_core_call_client_stop_dialout(PloxaCallClient* client, PloxaRequestId request_id,
                                         const char* participant_id) {
  (void)participant_id;
  guarded_void("stop_dialout",
               [&] { not_implemented(client, request_id, "stop_dialout", "stopDialout"); });
}

char* ploxa_core_call_client_inputs(PloxaCallClient* client) {
  (void)client;
  return nullptr;
}

void ploxa_core_call_client_update_inputs(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* input_settings) {
  (void)input_settings;
  guarded_void("update_inputs",
               [&] { not_implemented(client, request_id, "update_inputs", "updateInputs"); });
}

void ploxa_core_call_client_add_custom_video_track(PloxaCallClient* client,
                                                   PloxaRequestId request_id, const char* name,
                                                   void* track) {
  (void)name;
  (void)track;
  guarded_void("add_custom_video_track", [&] {
    not_implemented(client, request_id, "add_custom_video_track", "addCustomVideoTrack");
  });
}

void ploxa_core_call_client_update_custom_video_track(PloxaCallClient* client,
                                                      PloxaRequestId request_id, const char* name,
                                                      void* track) {
  (void)name;
  (void)track;
  guarded_void("update_custom_video_track", [&] {
    not_implemented(client, request_id, "update_custom_video_track", "updateCustomVideoTrack");
  });
}

void ploxa_core_call_client_remove_custom_video_track(PloxaCallClient* client,
                                                      PloxaRequestId request_id, const char* name) {
  (void)name;
  guarded_void("remove_custom_video_track", [&] {
    not_implemented(client, request_id, "remove_custom_video_track", "removeCustomVideoTrack");
  });
}

void ploxa_core_call_client_add_custom_audio_track(PloxaCallClient* client,
                                                   PloxaRequestId request_id, const char* name,
                                                   void* track, int32_t ignore_audio_level) {
  (void)name;
  (void)track;
  (void)ignore_audio_level;
  guarded_void("add_custom_audio_track", [&] {
    not_implemented(client, request_id, "add_custom_audio_track", "addCustomAudioTrack");
  });
}

void ploxa_core_call_client_update_custom_audio_track(PloxaCallClient* client,
                                                      PloxaRequestId request_id, const char* name,
                                                      void* track, int32_t ignore_audio_level) {
  (void)name;
  (void)track;
  (void)ignore_audio_level;
  guarded_void("update_custom_audio_track", [&] {
    not_implemented(client, request_id, "update_custom_audio_track", "updateCustomAudioTrack");
  });
}

void ploxa_core_call_client_remove_custom_audio_track(PloxaCallClient* client,
                                                      PloxaRequestId request_id, const char* name) {
  (void)name;
  guarded_void("remove_custom_audio_track", [&] {
    not_implemented(client, request_id, "remove_custom_audio_track", "removeCustomAudioTrack");
  });
}

void ploxa_core_call_client_start_live_stream(PloxaCallClient* client, PloxaRequestId request_id,
                                              const char* properties) {
  (void)properties;
  guarded_void("start_live_stream", [&] {
    not_implemented(client, request_id, "start_live_stream", "startLiveStream");
  });
}

void ploxa_core_call_client_stop_live_stream(PloxaCallClient* client, PloxaRequestId request_id,
                                             const char* stream_id) {
  (void)stream_id;
  guarded_void("stop_live_stream",
               [&] { not_implemented(client, request_id, "stop_live_stream", "stopLiveStream"); });
}

void ploxa_core_call_client_update_live_stream(PloxaCallClient* client, PloxaRequestId request_id,
                                               const char* settings, const char* stream_id) {
  (void)settings;
  (void)stream_id;
  guarded_void("update_live_stream", [&] {
    not_implemented(client, request_id, "update_live_stream", "updateLiveStream");
  });
}

void ploxa_core_call_client_add_live_streaming_endpoints(PloxaCallClient* client,
                                                         PloxaRequestId request_id,
                                                         const char* endpoints,
                                                         const char* stream_id) {
  (void)endpoints;
  (void)stream_id;
  guarded_void("add_live_streaming_endpoints", [&] {
    not_implemented(client, request_id, "add_live_streaming_endpoints",
                    "addLiveStreamingEndpoints");
  });
}

void ploxa_core_call_client_remove_live_streaming_endpoints(PloxaCallClient* client,
                                                            PloxaRequestId request_id,
                                                            const char* endpoints,
                                                            const char* stream_id) {
  (void)endpoints;
  (void)stream_id;
  guarded_void("remove_live_streaming_endpoints", [&] {
    not_implemented(client, request_id, "remove_live_streaming_endpoints",
                    "removeLiveStreamingEndpoints");
  });
}

void ploxa_core_call_client_update_remote_participants(PloxaCallClient* client,
                                                       PloxaRequestId request_id,
                                                       const char* updates) {
  (void)updates;
  guarded_void("update_remote_participants", [&] {
    not_implemented(client, request_id, "update_remote_participants", "updateRemoteParticipants");
  });
}

void ploxa_core_call_client_eject_remote_participants(PloxaCallClient* client,
                                                      PloxaRequestId request_id,
                                                      const char* participant_ids) {
  (void)participant_ids;
  guarded_void("eject_remote_participants", [&] {
    not_implemented(client, request_id, "eject_remote_participants", "ejectRemoteParticipants");
  });
}

char* ploxa_core_call_client_publishing(PloxaCallClient* client) {
  (void)client;
  return nullptr;
}

void ploxa_core_call_client_update_publishing(PloxaCallClient* client, PloxaRequestId request_id,
                                              const char* publishing_settings) {
  (void)publishing_settings;
  guarded_void("update_publishing", [&] {
    not_implemented(client, request_id, "update_publishing", "updatePublishing");
  });
}

void ploxa_core_call_client_start_recording(PloxaCallClient* client, PloxaRequestId request_id,
                                            const char* properties) {
  (void)properties;
  guarded_void("start_recording",
               [&] { not_implemented(client, request_id, "start_recording", "startRecording"); });
}

void ploxa_core_call_client_stop_recording(PloxaCallClient* client, PloxaRequestId request_id,
                                           const char* stream_id) {
  (void)stream_id;
  guarded_void("stop_recording",
               [&] { not_implemented(client, request_id, "stop_recording", "stopRecording"); });
}

void ploxa_core_call_client_update_recording(PloxaCallClient* client, PloxaRequestId request_id,
                                             const char* settings, const char* stream_id) {
  (void)settings;
  (void)stream_id;
  guarded_void("update_recording",
               [&] { not_implemented(client, request_id, "update_recording", "updateRecording"); });
}

void ploxa_core_call_client_sip_call_transfer(PloxaCallClient* client, PloxaRequestId request_id,
                                              const char* settings) {
  (void)settings;
  guarded_void("sip_call_transfer", [&] {
    not_implemented(client, request_id, "sip_call_transfer", "sipCallTransfer");
  });
}

void ploxa_core_call_client_sip_refer(PloxaCallClient* client, PloxaRequestId request_id,
                                      const char* settings) {
  (void)settings;
  guarded_void("sip_refer", [&] { not_implemented(client, request_id, "sip_refer", "sipRefer"); });
}

char* ploxa_core_call_client_subscriptions(PloxaCallClient* client) {
  (void)client;
  return nullptr;
}

void ploxa_core_call_client_update_subscriptions(PloxaCallClient* client, PloxaRequestId request_id,
                                                 const char* participant_settings,
                                                 const char* profile_settings) {
  (void)participant_settings;
  (void)profile_settings;
  guarded_void("update_subscriptions", [&] {
    not_implemented(client, request_id, "update_subscriptions", "updateSubscriptions");
  });
}

char* ploxa_core_call_client_subscription_profiles(PloxaCallClient* client) {
  (void)client;
  return nullptr;
}

void ploxa_core_call_client_update_subscription_profiles(PloxaCallClient* client,
                                                         PloxaRequestId request_id,
                                                         const char* profile_settings) {
  (void)profile_settings;
  guarded_void("update_subscription_profiles", [&] {
    not_implemented(client, request_id, "update_subscription_profiles",
                    "updateSubscriptionProfiles");
  });
}

char* ploxa_core_call_client_get_network_stats(PloxaCallClient* client) {
  (void)client;
  return nullptr;
}

void ploxa_core_call_client_start_transcription(PloxaCallClient* client, PloxaRequestId request_id,
                                                const char* settings) {
  (void)settings;
  guarded_void("start_transcription", [&] {
    not_implemented(client, request_id, "start_transcription", "startTranscription");
  });
}

void ploxa_core_call_client_stop_transcription(PloxaCallClient* client, PloxaRequestId request_id) {
  guarded_void("stop_transcription", [&] {
    not_implemented(client, request_id, "stop_transcription", "stopTranscription");
  });
}

void ploxa_core_call_client_set_user_name(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* user_name) {
  (void)user_name;
  guarded_void("set_user_name",
               [&] { not_implemented(client, request_id, "set_user_name", "setUserName"); });
}

void ploxa_core_call_client_update_permissions(PloxaCallClient* client, PloxaRequestId request_id,
                                               const char* permissions) {
  (void)permissions;
  guarded_void("update_permissions", [&] {
    not_implemented(client, request_id, "update_permissions", "updatePermissions");
  });
}

void ploxa_core_call_client_send_dtmf(PloxaCallClient* client, PloxaRequestId request_id,
                                      const char* settings) {
  (void)settings;
  guarded_void("send_dtmf", [&] { not_implemented(client, request_id, "send_dtmf", "sendDTMF"); });
}

void ploxa_core_call_client_send_veltrano_chat_message(PloxaCallClient* client,
                                                       PloxaRequestId request_id,
                                                       const char* message, const char* user_name,
                                                       const char* room) {
  (void)message;
  (void)user_name;
  (void)room;
  guarded_void("send_veltrano_chat_message", [&] {
    not_implemented(client, request_id, "send_veltrano_chat_message", "sendVeltranoChatMessage");
  });
}

void ploxa_core_call_client_set_participant_audio_renderer(
    PloxaCallClient* client, PloxaRequestId request_id, uint64_t renderer_id,
    const char* participant_id, const char* audio_source, uint32_t sample_rate) {
  (void)renderer_id;
  (void)participant_id;
  (void)audio_source;
  (void)sample_rate;
  guarded_void("set_participant_audio_renderer", [&] {
    not_implemented(client, request_id, "set_participant_audio_renderer",
                    "setParticipantAudioRenderer");
  });
}

void ploxa_core_call_client_set_participant_video_renderer(
    PloxaCallClient* client, PloxaRequestId request_id, uint64_t renderer_id,
    const char* participant_id, const char* video_source, const char* color_format) {
  (void)renderer_id;
  (void)participant_id;
  (void)video_source;
  (void)color_format;
  guarded_void("set_participant_video_renderer", [&] {
    not_implemented(client, request_id, "set_participant_video_renderer",
                    "setParticipantVideoRenderer");
  });
}

void ploxa_core_call_client_update_transcription(PloxaCallClient* client, PloxaRequestId request_id,
                                                 const char* participants,
                                                 const char* instance_id) {
  (void)participants;
  (void)instance_id;
  guarded_void("update_transcription", [&] {
    not_implemented(client, request_id, "update_transcription", "updateTranscription");
  });
}

}  // extern "C"
