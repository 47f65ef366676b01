/* Tables of pointers to the call-client exports, for hosts that bind through function
 * pointers. Each family getter returns its table by value; ploxa_core_call_client_fns returns
 * 15 of them (all but dialout and sip_call_transfer) in alphabetical order. Included by
 * ploxa_core.h. */
#ifndef PLOXA_PLOXA_CORE_TABLES_H
#define PLOXA_PLOXA_CORE_TABLES_H

/* Groups the call-client exports into structs of function pointers, one struct per feature family,
   plus a combined struct that embeds family structs by value. A host fetches a table from a
   getter, takes a client from the lifecycle family's create, and passes that client as first
   argument to the other members. Members that take a request id return void, and the id ties a
   later answer to the call; members that return text or a number hand it straight back. The
   structs are plain memory shared with separately built hosts, so member order and signatures are
   part of the binary contract. */
typedef struct PloxaCallClientAppMessageFns {
  void (*send_app_message)(PloxaCallClient* client, PloxaRequestId request_id, const char* message,
                           const char* participant_id);
} PloxaCallClientAppMessageFns;

/* The local and the remote observer are started and stopped separately, so stopping one leaves the
   other as it was. An interval of 0 selects the default period of 200 ms; other values are passed
   on in milliseconds. */
typedef struct PloxaCallClientAudioLevelFns {
  void (*start_remote_participants_audio_level_observer)(PloxaCallClient* client,
                                                         PloxaRequestId request_id,
                                                         uint64_t interval_ms);
  void (*stop_remote_participants_audio_level_observer)(PloxaCallClient* client,
                                                        PloxaRequestId request_id);
  void (*start_local_audio_level_observer)(PloxaCallClient* client, PloxaRequestId request_id,
                                           uint64_t interval_ms);
  void (*stop_local_audio_level_observer)(PloxaCallClient* client, PloxaRequestId request_id);
} PloxaCallClientAudioLevelFns;

/* The two members answer differently: call_state returns its number directly, while
   call_config_for returns nothing and needs a request id to match its answer. */
typedef struct PloxaCallClientCallStateFns {
  int32_t (*call_state)(PloxaCallClient* client);
  void (*call_config_for)(PloxaCallClient* client, PloxaRequestId request_id, const char* url,
                          const char* meeting_token);
} PloxaCallClientCallStateFns;

typedef struct PloxaCallClientConnectionFns {
  void (*join)(PloxaCallClient* client, PloxaRequestId request_id, const char* url,
               const char* meeting_token, const char* client_settings);
  void (*leave)(PloxaCallClient* client, PloxaRequestId request_id);
  /* Text that does not parse as an http or https URL is answered with an error under the request
     id. Null skips that check and reaches the client as no proxy URL. */
  void (*set_proxy_url)(PloxaCallClient* client, PloxaRequestId request_id, const char* proxy_url);
  /* Takes JSON text whose only accepted keys are "placement" and "iceServers". Null is passed on
     as no override, and refused text leaves the client's configuration untouched. */
  void (*set_ice_config)(PloxaCallClient* client, PloxaRequestId request_id,
                         const char* ice_config);
} PloxaCallClientConnectionFns;

typedef struct PloxaCallClientDevicesFns {
  char* (*available_devices)(PloxaCallClient* client, const char* options);
  /* Without a request id or a return value, this call gives the host no answer to wait for. */
  void (*trigger_devices_changed)(PloxaCallClient* client);
} PloxaCallClientDevicesFns;

typedef struct PloxaCallClientDialoutFns {
  void (*start_dialout)(PloxaCallClient* client, PloxaRequestId request_id, const char* properties);
  void (*stop_dialout)(PloxaCallClient* client, PloxaRequestId request_id,
                       const char* participant_id);
} PloxaCallClientDialoutFns;

/* Custom tracks cross this boundary as void*, so the compiler cannot tell an audio track from a
   video track. The caller must pair the right kind of pointer with the right member. */
typedef struct PloxaCallClientInputsFns {
  char* (*inputs)(PloxaCallClient* client);
  void (*update_inputs)(PloxaCallClient* client, PloxaRequestId request_id,
                        const char* input_settings);
  void (*add_custom_video_track)(PloxaCallClient* client, PloxaRequestId request_id,
                                 const char* name, void* track);
  void (*update_custom_video_track)(PloxaCallClient* client, PloxaRequestId request_id,
                                    const char* name, void* track);
  void (*remove_custom_video_track)(PloxaCallClient* client, PloxaRequestId request_id,
                                    const char* name);
  /* The audio add and update members carry a trailing int32_t that their video counterparts lack,
     so the two kinds of pointer have different types and a binding must not share one signature
     between them. */
  void (*add_custom_audio_track)(PloxaCallClient* client, PloxaRequestId request_id,
                                 const char* name, void* track, int32_t ignore_audio_level);
  void (*update_custom_audio_track)(PloxaCallClient* client, PloxaRequestId request_id,
                                    const char* name, void* track, int32_t ignore_audio_level);
  void (*remove_custom_audio_track)(PloxaCallClient* client, PloxaRequestId request_id,
                                    const char* name);
} PloxaCallClientInputsFns;

/* create comes first because its result is the client the other families need, and destroy comes
   last, since the pointer must not be used afterwards. set_delegate takes the delegate struct by
   value, not by address. */
typedef struct PloxaCallClientLifecycleFns {
  PloxaCallClient* (*create)(void);
  void (*destroy)(PloxaCallClient* client);
  void (*set_delegate)(PloxaCallClient* client, PloxaCallClientDelegate delegate);
} PloxaCallClientLifecycleFns;

typedef struct PloxaCallClientLiveStreamFns {
  void (*start_live_stream)(PloxaCallClient* client, PloxaRequestId request_id,
                            const char* properties);
  void (*stop_live_stream)(PloxaCallClient* client, PloxaRequestId request_id,
                           const char* stream_id);
  /* Both trailing arguments are const char*, so swapping them still compiles. The settings come
     first and the stream id last, and the two endpoint members below keep the same order. */
  void (*update_live_stream)(PloxaCallClient* client, PloxaRequestId request_id,
                             const char* settings, const char* stream_id);
  void (*add_live_streaming_endpoints)(PloxaCallClient* client, PloxaRequestId request_id,
                                       const char* endpoints, const char* stream_id);
  void (*remove_live_streaming_endpoints)(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* endpoints, const char* stream_id);
} PloxaCallClientLiveStreamFns;

/* The first three members return text directly and take no request id; the two that change remote
   participants return nothing and are matched to their answers by id. */
typedef struct PloxaCallClientParticipantsFns {
  char* (*participants)(PloxaCallClient* client);
  char* (*active_speaker)(PloxaCallClient* client);
  char* (*participant_counts)(PloxaCallClient* client);
  void (*update_remote_participants)(PloxaCallClient* client, PloxaRequestId request_id,
                                     const char* updates);
  void (*eject_remote_participants)(PloxaCallClient* client, PloxaRequestId request_id,
                                    const char* participant_ids);
} PloxaCallClientParticipantsFns;

typedef struct PloxaCallClientPublishingFns {
  char* (*publishing)(PloxaCallClient* client);
  void (*update_publishing)(PloxaCallClient* client, PloxaRequestId request_id,
                            const char* publishing_settings);
} PloxaCallClientPublishingFns;

typedef struct PloxaCallClientRecordingFns {
  void (*start_recording)(PloxaCallClient* client, PloxaRequestId request_id,
                          const char* properties);
  void (*stop_recording)(PloxaCallClient* client, PloxaRequestId request_id, const char* stream_id);
  /* Settings come before the stream id, as in update_live_stream. stop_recording takes the stream
     id in the position where this member takes settings, so a binding copied from one to the other
     would pass the wrong text. */
  void (*update_recording)(PloxaCallClient* client, PloxaRequestId request_id, const char* settings,
                           const char* stream_id);
} PloxaCallClientRecordingFns;

/* Both members have the same signature, so a table filled in the wrong order would compile and
   silently send one command for the other. */
typedef struct PloxaCallClientSipCallTransferFns {
  void (*sip_call_transfer)(PloxaCallClient* client, PloxaRequestId request_id,
                            const char* settings);
  void (*sip_refer)(PloxaCallClient* client, PloxaRequestId request_id, const char* settings);
} PloxaCallClientSipCallTransferFns;

typedef struct PloxaCallClientSubscriptionsFns {
  char* (*subscriptions)(PloxaCallClient* client);
  /* Participant settings come first and profile settings second, both as plain text pointers.
     update_subscription_profiles below takes only the profile part. */
  void (*update_subscriptions)(PloxaCallClient* client, PloxaRequestId request_id,
                               const char* participant_settings, const char* profile_settings);
  char* (*subscription_profiles)(PloxaCallClient* client);
  void (*update_subscription_profiles)(PloxaCallClient* client, PloxaRequestId request_id,
                                       const char* profile_settings);
} PloxaCallClientSubscriptionsFns;

typedef struct PloxaCallClientTelemetryFns {
  /* Blocks the calling thread until the request loop has answered. The result is null for a null
     client, when the call is made where blocking is refused, or when no answer arrives. */
  char* (*get_network_stats)(PloxaCallClient* client);
} PloxaCallClientTelemetryFns;

typedef struct PloxaCallClientTranscriptionFns {
  void (*start_transcription)(PloxaCallClient* client, PloxaRequestId request_id,
                              const char* settings);
  /* Takes no stream id, unlike the stop members for recording and live streaming. */
  void (*stop_transcription)(PloxaCallClient* client, PloxaRequestId request_id);
} PloxaCallClientTranscriptionFns;

typedef struct PloxaCallClientUserFns {
  void (*set_user_name)(PloxaCallClient* client, PloxaRequestId request_id, const char* user_name);
  void (*update_permissions)(PloxaCallClient* client, PloxaRequestId request_id,
                             const char* permissions);
} PloxaCallClientUserFns;

/* The families are embedded by value, so a pointer added to one of them moves everything after it.
   With 8-byte pointers, app_message fills bytes 0 to 7 and audio_level's four pointers fill 8 to
   39, so call_state starts at 40; a fifth audio-level pointer would push it to 48, and a host
   built against the old layout would call the wrong functions. */
typedef struct PloxaCallClientFns {
  PloxaCallClientAppMessageFns app_message;
  PloxaCallClientAudioLevelFns audio_level;
  PloxaCallClientCallStateFns call_state;
  PloxaCallClientConnectionFns connection;
  PloxaCallClientDevicesFns devices;
  PloxaCallClientInputsFns inputs;
  PloxaCallClientLifecycleFns lifecycle;
  PloxaCallClientLiveStreamFns live_stream;
  PloxaCallClientParticipantsFns participants;
  PloxaCallClientPublishingFns publishing;
  PloxaCallClientRecordingFns recording;
  PloxaCallClientSubscriptionsFns subscriptions;
  PloxaCallClientTelemetryFns telemetry;
  PloxaCallClientTranscriptionFns transcription;
  PloxaCallClientUserFns user;
} PloxaCallClientFns;

/* Covers send_app_message only; the chat-line export has no slot in this table, so a host binds it
   by its own name. */
PloxaCallClientAppMessageFns ploxa_core_call_client_app_message_fns(void);
PloxaCallClientAudioLevelFns ploxa_core_call_client_audio_level_fns(void);
PloxaCallClientCallStateFns ploxa_core_call_client_call_state_fns(void);
PloxaCallClientConnectionFns ploxa_core_call_client_connection_fns(void);
PloxaCallClientDevicesFns ploxa_core_call_client_devices_fns(void);
PloxaCallClientDialoutFns ploxa_core_call_client_dialout_fns(void);
PloxaCallClientInputsFns ploxa_core_call_client_inputs_fns(void);
PloxaCallClientLifecycleFns ploxa_core_call_client_lifecycle_fns(void);
PloxaCallClientLiveStreamFns ploxa_core_call_client_live_stream_fns(void);
PloxaCallClientParticipantsFns ploxa_core_call_client_participants_fns(void);
PloxaCallClientPublishingFns ploxa_core_call_client_publishing_fns(void);
PloxaCallClientRecordingFns ploxa_core_call_client_recording_fns(void);
PloxaCallClientSipCallTransferFns ploxa_core_call_client_sip_call_transfer_fns(void);
PloxaCallClientSubscriptionsFns ploxa_core_call_client_subscriptions_fns(void);
PloxaCallClientTelemetryFns ploxa_core_call_client_telemetry_fns(void);
PloxaCallClientTranscriptionFns ploxa_core_call_client_transcription_fns(void);
PloxaCallClientUserFns ploxa_core_call_client_user_fns(void);
/* Needs no client, so a host can fetch the table before calling create. The struct holds 48
   pointers, 384 bytes where a pointer takes 8, and a foreign binding must declare all of it to
   receive the return value correctly. */
PloxaCallClientFns ploxa_core_call_client_fns(void);

#endif /* PLOXA_PLOXA_CORE_TABLES_H */
