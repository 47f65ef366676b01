/*
 * The engine's flat exported interface: every function here begins with ploxa_core_.
 *
 * A host creates one process-wide context (ploxa_core_context_create*), then any number of
 * call clients. Commands take the client handle and a 64-bit request id chosen by the host,
 * return at once, and end in exactly one "request-completed" event carrying that id,
 * delivered as JSON text through the delegate's on_event. Getters block the calling thread
 * until the client answers and return newly allocated NUL-terminated JSON text that the
 * caller releases with free(), or NULL. Text arguments are NUL-terminated UTF-8; NULL is an
 * absent value and invalid sequences are read as U+FFFD.
 *
 * Threads: any host thread may call any function of a live client. on_event runs on the
 * client's thread "ploxa-emitter", one event at a time, in order; a getter called there answers
 * as on any host thread (it blocks that client's events meanwhile). Getters and set_delegate
 * must not be called from the engine's runtime threads, where the events raised before the
 * first delegate are delivered (before set_delegate returns): there a getter answers NULL and
 * set_delegate returns without effect. destroy must not be called from inside a callback. Nothing
 * thrown inside crosses this interface.
 *
 * Plain C: a C compiler accepts this header.
 */
#ifndef PLOXA_PLOXA_CORE_H
#define PLOXA_PLOXA_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Context -------------------------------------------------------------------------- */

/* The host's platform callbacks and identification, passed by value. Every callback gets
 * user_data first. Callback slots may be NULL: the operation needing a NULL slot fails
 * (device enumeration, user media) or uses the engine's own default. */
typedef struct PloxaContextParams {
  void* user_data;
  /* (user data, factory, signalling thread, worker thread, network thread, constraints JSON)
   * -> a retained media stream, or NULL. */
  void* (*get_user_media)(void* user_data, void* peer_connection_factory, void* signaling_thread,
                          void* worker_thread, void* network_thread, const char* constraints);
  void* reserved;
  /* JSON text of the platform's devices (read before the callback is called again), or NULL. */
  const char* (*get_enumerated_devices)(void* user_data);
  /* Called once while the context is built, on the engine's worker thread, with an opaque
   * handle in the task queue factory's place: ploxa_core_context_create_audio_device_module
   * given that handle (while this runs) joins a device manager's module to the context being
   * built. Answers one reference to the module, which the context keeps until it is destroyed;
   * NULL stops the process ("CustomAudioDeviceModuleCreationFailed"). */
  void* (*create_audio_device_module)(void* user_data, void* task_queue_factory);
  void* (*create_video_decoder_factory)(void* user_data);
  void* (*create_video_encoder_factory)(void* user_data);
  void* (*create_audio_decoder_factory)(void* user_data);
  void* (*create_audio_encoder_factory)(void* user_data);
  const char* (*get_audio_device)(void* user_data);
  void (*set_audio_device)(void* user_data, const char* device_id);
  /* JSON text of an array of interface names, or NULL. */
  const char* (*get_network_ignore_list)(void* user_data);
  const char* library; /* required */
  const char* version; /* required */
  const char* operating_system;
  const char* operating_system_version;
  const char* app_package_name;
} PloxaContextParams;

/* Reads the environment variables the engine takes (SSL_CERT_FILE, SSL_CERT_DIR, PLOXA_LOG,
 * PLOXA_GATEWAY_URL, PLOXA_DEFAULT_STUN_URL) now, on the caller's thread, for the next context;
 * its creation reads them itself when nothing has since the last context ended. The engine's
 * threads never read the environment: a host whose other threads may set variables calls this
 * where they cannot (Python: holding the GIL). */
void ploxa_core_read_environment(void);
void ploxa_core_context_create(void* user_data, PloxaContextParams params);
void ploxa_core_context_create_with_threads(void* user_data, size_t worker_threads,
                                            PloxaContextParams params);
/* Waits at most 5 seconds for the host's callbacks still running (among them those a client's
 * destroy gave up on; a client whose call has since returned is freed here), then destroys the
 * context. Past that wait it logs one ERROR line naming a callback still running and returns
 * with the context and its threads left in place; the process may then end normally. So it
 * does, naming the threads, when one of the engine's own threads still runs 5 seconds after
 * the engine stopped: whatever that thread may still reach stays. The
 * end of the process (exit()) waits the same for a callback running then. The 5 seconds are
 * per callback: the waits of a client's destroy, the context's destroy and the process's end
 * for one callback that does not return add up to at most 5 seconds. */
void ploxa_core_context_destroy(void);
/* For a host that ends the process without the context's end (_exit, or exit() with the
 * context left in place): lets go of (detaches) the engine's own threads, ended or still
 * running, without waiting, so that none is left ended but never joined, as a thread sanitizer
 * reports. Nothing joins those threads afterwards: call it only as the process's last step. */
void ploxa_core_release_threads_for_exit(void);
/* 0 off, 1 error, 2 warn, 3 info, 4 debug, 5 trace. */
void ploxa_core_set_log_level(uint32_t level);

/* ---- Context media ---------------------------------------------------------------------
 * Objects cross as pointers to reference-counted objects: a function that creates or looks
 * one up hands the caller one reference, which ploxa_core_context_track_release drops; the
 * others borrow. The thread and factory pointers are borrowed from the context. */

void* ploxa_core_context_network_thread(void);
void* ploxa_core_context_signaling_thread(void);
void* ploxa_core_context_worker_thread(void);
void* ploxa_core_context_peer_connection_factory(void);
void* ploxa_core_context_create_device_manager(void);
/* JSON array of the manager's devices, newly allocated (free()); NULL for a NULL manager. */
char* ploxa_core_context_device_manager_enumerated_devices(void* device_manager);
/* A stream with the requested tracks, or NULL. */
void* ploxa_core_context_device_manager_get_user_media(void* device_manager,
                                                       void* peer_connection_factory,
                                                       void* signaling_thread, void* worker_thread,
                                                       void* network_thread,
                                                       const char* constraints);
/* NULL for a width or height outside 1 to 16383 (the largest picture the encoders code). */
void* ploxa_core_context_create_virtual_camera_device(void* device_manager, const char* name,
                                                      uint32_t width, uint32_t height,
                                                      const char* color_format);
/* One frame at the camera's size and colour format; a buffer too short is refused. */
void ploxa_core_context_virtual_camera_device_write_frame(void* camera, const uint8_t* frame,
                                                          size_t size);
void* ploxa_core_context_create_custom_video_source(void);
/* color_format: "ABGR", "ARGB", "BGRA", "RGBA", "RGB" or "I420"; anything else drops the frame,
 * as does a width or height outside 1 to 16383. */
void ploxa_core_context_custom_video_source_write_frame(void* source, const uint8_t* frame,
                                                        size_t size, uint32_t width,
                                                        uint32_t height, const char* color_format);
/* A video track on the source, registered by its id for calls; NULL without a context. */
void* ploxa_core_context_create_custom_video_track(void* source);
/* The manager's audio device module, joined to the context's calls (it replaces an earlier
 * one); NULL for a NULL manager or without a context. `task_queue_factory` is the handle the
 * context's audio-device-module callback was given, which names the context being built;
 * anything else (NULL) names the current context. */
void* ploxa_core_context_create_audio_device_module(void* device_manager, void* task_queue_factory);
/* Virtual audio devices: interleaved 16-bit samples of the device's own rate and channels;
 * NULL before the audio device module exists or for a format it cannot serve. */
void* ploxa_core_context_create_virtual_microphone_device(void* device_manager, const char* name,
                                                          uint32_t sample_rate, uint32_t channels,
                                                          int non_blocking);
/* Answers the frames taken (0 for a NULL microphone, -1 when refused); a non-blocking
 * microphone calls `completion` once they are sent. */
int32_t ploxa_core_context_virtual_microphone_device_write_frames(
    void* microphone, const int16_t* samples, size_t frames, uint64_t request_id,
    void (*completion)(void* user_data, uint64_t request_id, size_t frames), void* user_data);
void* ploxa_core_context_get_selected_microphone_device(void* device_manager);
void* ploxa_core_context_create_virtual_speaker_device(void* device_manager, const char* name,
                                                       uint32_t sample_rate, uint32_t channels,
                                                       int non_blocking);
/* A blocking speaker fills `samples` (room for `frames` frames) before returning; a
 * non-blocking one returns at once and hands the samples to `completion`. */
int32_t ploxa_core_context_virtual_speaker_device_read_frames(
    void* speaker, int16_t* samples, size_t frames, uint64_t request_id,
    void (*completion)(void* user_data, uint64_t request_id, const int16_t* samples, size_t frames),
    void* user_data);
/* 1 when the named speaker is now selected, else 0. */
int32_t ploxa_core_context_select_speaker_device(void* device_manager, const char* name);
void* ploxa_core_context_get_selected_speaker_device(void* device_manager);
/* Custom audio: interleaved 16-bit samples; `frames` counts samples per channel. */
void* ploxa_core_context_create_custom_audio_source(void);
/* A source that sends silence while nothing is written; NULL for an unserved format. */
void* ploxa_core_context_create_custom_audio_source_with_silence(uint32_t sample_rate,
                                                                 uint32_t channels);
/* Handed on in 10 ms pieces at once, unpaced. */
void ploxa_core_context_custom_audio_source_write_frames(void* source, const int16_t* samples,
                                                         uint32_t bits_per_sample,
                                                         uint32_t sample_rate, uint32_t channels,
                                                         size_t frames);
/* Paced: queued, then `completion` (user data, request id, frames sent) when sent. Answers
 * the frames taken, 0 for a NULL source, -1 when refused. */
int32_t ploxa_core_context_custom_audio_source_write_frames_async(
    void* source, const int16_t* samples, uint32_t bits_per_sample, uint32_t sample_rate,
    uint32_t channels, size_t frames, uint64_t request_id,
    void (*completion)(void* user_data, uint64_t request_id, size_t frames), void* user_data);
/* Paced, returning once the frames have been sent. */
int32_t ploxa_core_context_custom_audio_source_write_frames_sync(void* source,
                                                                 const int16_t* samples,
                                                                 uint32_t bits_per_sample,
                                                                 uint32_t sample_rate,
                                                                 uint32_t channels, size_t frames);
/* An audio track on the source, registered by its id for calls; NULL without a context. */
void* ploxa_core_context_create_custom_audio_track(void* source);
/* A voice activity detector; NULL for a reset period or format it cannot serve. */
void* ploxa_core_context_create_vad(uint32_t reset_period_ms, uint32_t sample_rate,
                                    uint32_t channels);
/* The speech probability of the first 10 ms of `samples`; 0.0 for a NULL detector. */
float ploxa_core_context_vad_analyze(void* vad, const int16_t* samples, size_t frames);
/* The track's id, newly allocated; released with free(). */
char* ploxa_core_context_custom_audio_track_id(void* track);
char* ploxa_core_context_custom_video_track_id(void* track);
/* Removes one registration of the track's id; the caller still holds its reference. */
void ploxa_core_context_destroy_custom_audio_track(void* track);
void ploxa_core_context_destroy_custom_video_track(void* track);
/* The track registered under the id with one more reference, or NULL. */
void* ploxa_core_context_track_retained(const char* track_id);
void ploxa_core_context_track_release(void* object);

/* ---- Call client ---------------------------------------------------------------------- */

typedef struct PloxaCallClient PloxaCallClient;

/* One chunk of a remote participant's audio; valid only during the callback. */
typedef struct NativeAudioData {
  int32_t bits_per_sample;
  int32_t sample_rate;
  uint64_t num_channels;
  uint64_t num_audio_frames;
  const int16_t* audio_frames;
} NativeAudioData;

/* One remote video frame; valid only during the callback. */
typedef struct NativeVideoFrame {
  const uint8_t* buffer;
  uint64_t buffer_size;
  int32_t width;
  int32_t height;
  int64_t timestamp_us;
  const char* color_format;
} NativeVideoFrame;

typedef struct PloxaCallClientDelegate {
  void* user_data;
  void (*on_event)(void* user_data, const char* event_json, size_t length);
  void (*on_audio_data)(void* user_data, uint64_t renderer_id, const char* participant_id,
                        const NativeAudioData* data);
  void (*on_video_frame)(void* user_data, uint64_t renderer_id, const char* participant_id,
                         const NativeVideoFrame* frame);
} PloxaCallClientDelegate;

typedef uint64_t PloxaRequestId;

PloxaCallClient* ploxa_core_call_client_create(void);
/* Performs the commands already queued, delivers their events, then frees the client. It waits
 * at most 5 seconds for that: past it (an on_event call that has not returned, or a renderer
 * callback holding the client's teardown) it logs one ERROR line naming the call still
 * running, delivers no further event, and returns without freeing the client, whose memory
 * and threads are then left to the process's end; no further callback of the client (event,
 * audio or video frame) reaches the host. The host's user_data must outlive a call still
 * running. A process may then end normally (return from main, exit()). */
void ploxa_core_call_client_destroy(PloxaCallClient* client);
void ploxa_core_call_client_set_delegate(PloxaCallClient* client, PloxaCallClientDelegate delegate);

void ploxa_core_call_client_send_app_message(PloxaCallClient* client, PloxaRequestId request_id,
                                             const char* message, const char* participant_id);

void ploxa_core_call_client_start_remote_participants_audio_level_observer(
    PloxaCallClient* client, PloxaRequestId request_id, uint64_t interval_ms);
void ploxa_core_call_client_stop_remote_participants_audio_level_observer(
    PloxaCallClient* client, PloxaRequestId request_id);
void ploxa_core_call_client_start_local_audio_level_observer(PloxaCallClient* client,
                                                             PloxaRequestId request_id,
                                                             uint64_t interval_ms);
void ploxa_core_call_client_stop_local_audio_level_observer(PloxaCallClient* client,
                                                            PloxaRequestId request_id);

int32_t ploxa_core_call_client_call_state(PloxaCallClient* client);
void ploxa_core_call_client_call_config_for(PloxaCallClient* client, PloxaRequestId request_id,
                                            const char* url, const char* meeting_token);

void ploxa_core_call_client_join(PloxaCallClient* client, PloxaRequestId request_id,
                                 const char* url, const char* meeting_token,
                                 const char* client_settings);
void ploxa_core_call_client_leave(PloxaCallClient* client, PloxaRequestId request_id);
void ploxa_core_call_client_set_proxy_url(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* proxy_url);
void ploxa_core_call_client_set_ice_config(PloxaCallClient* client, PloxaRequestId request_id,
                                           const char* ice_config);

char* ploxa_core_call_client_available_devices(PloxaCallClient* client, const char* options);
void ploxa_core_call_client_trigger_devices_changed(PloxaCallClient* client);

void ploxa_core_call_client_start_dialout(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* properties);
void ploxa_core_call_client_stop_dialout(PloxaCallClient* client, PloxaRequestId request_id,
                                         const char* participant_id);

char* ploxa_core_call_client_inputs(PloxaCallClient* client);
void ploxa_core_call_client_update_inputs(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* input_settings);
void ploxa_core_call_client_add_custom_video_track(PloxaCallClient* client,
                                                   PloxaRequestId request_id, const char* name,
                                                   void* track);
void ploxa_core_call_client_update_custom_video_track(PloxaCallClient* client,
                                                      PloxaRequestId request_id, const char* name,
                                                      void* track);
void ploxa_core_call_client_remove_custom_video_track(PloxaCallClient* client,
                                                      PloxaRequestId request_id, const char* name);
/* ignore_audio_level: 0 false, 1 true, anything else not given. */
void ploxa_core_call_client_add_custom_audio_track(PloxaCallClient* client,
                                                   PloxaRequestId request_id, const char* name,
                                                   void* track, int32_t ignore_audio_level);
void ploxa_core_call_client_update_custom_audio_track(PloxaCallClient* client,
                                                      PloxaRequestId request_id, const char* name,
                                                      void* track, int32_t ignore_audio_level);
void ploxa_core_call_client_remove_custom_audio_track(PloxaCallClient* client,
                                                      PloxaRequestId request_id, const char* name);

void ploxa_core_call_client_start_live_stream(PloxaCallClient* client, PloxaRequestId request_id,
                                              const char* properties);
void ploxa_core_call_client_stop_live_stream(PloxaCallClient* client, PloxaRequestId request_id,
                                             const char* stream_id);
void ploxa_core_call_client_update_live_stream(PloxaCallClient* client, PloxaRequestId request_id,
                                               const char* settings, const char* stream_id);
void ploxa_core_call_client_add_live_streaming_endpoints(PloxaCallClient* client,
                                                         PloxaRequestId request_id,
                                                         const char* endpoints,
                                                         const char* stream_id);
void ploxa_core_call_client_remove_live_streaming_endpoints(PloxaCallClient* client,
                                                            PloxaRequestId request_id,
                                                            const char* endpoints,
                                                            const char* stream_id);

char* ploxa_core_call_client_participants(PloxaCallClient* client);
char* ploxa_core_call_client_active_speaker(PloxaCallClient* client);
char* ploxa_core_call_client_participant_counts(PloxaCallClient* client);
void ploxa_core_call_client_update_remote_participants(PloxaCallClient* client,
                                                       PloxaRequestId request_id,
                                                       const char* updates);
void ploxa_core_call_client_eject_remote_participants(PloxaCallClient* client,
                                                      PloxaRequestId request_id,
                                                      const char* participant_ids);

char* ploxa_core_call_client_publishing(PloxaCallClient* client);
void ploxa_core_call_client_update_publishing(PloxaCallClient* client, PloxaRequestId request_id,
                                              const char* publishing_settings);

void ploxa_core_call_client_start_recording(PloxaCallClient* client, PloxaRequestId request_id,
                                            const char* properties);
void ploxa_core_call_client_stop_recording(PloxaCallClient* client, PloxaRequestId request_id,
                                           const char* stream_id);
void ploxa_core_call_client_update_recording(PloxaCallClient* client, PloxaRequestId request_id,
                                             const char* settings, const char* stream_id);

void ploxa_core_call_client_sip_call_transfer(PloxaCallClient* client, PloxaRequestId request_id,
                                              const char* settings);
void ploxa_core_call_client_sip_refer(PloxaCallClient* client, PloxaRequestId request_id,
                                      const char* settings);

char* ploxa_core_call_client_subscriptions(PloxaCallClient* client);
void ploxa_core_call_client_update_subscriptions(PloxaCallClient* client, PloxaRequestId request_id,
                                                 const char* participant_settings,
                                                 const char* profile_settings);
char* ploxa_core_call_client_subscription_profiles(PloxaCallClient* client);
void ploxa_core_call_client_update_subscription_profiles(PloxaCallClient* client,
                                                         PloxaRequestId request_id,
                                                         const char* profile_settings);

char* ploxa_core_call_client_get_network_stats(PloxaCallClient* client);

void ploxa_core_call_client_start_transcription(PloxaCallClient* client, PloxaRequestId request_id,
                                                const char* settings);
void ploxa_core_call_client_stop_transcription(PloxaCallClient* client, PloxaRequestId request_id);

void ploxa_core_call_client_set_user_name(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* user_name);
void ploxa_core_call_client_update_permissions(PloxaCallClient* client, PloxaRequestId request_id,
                                               const char* permissions);

/* In no table: resolved by name. */
void ploxa_core_call_client_send_dtmf(PloxaCallClient* client, PloxaRequestId request_id,
                                      const char* settings);
void ploxa_core_call_client_send_veltrano_chat_message(PloxaCallClient* client,
                                                       PloxaRequestId request_id,
                                                       const char* message, const char* user_name,
                                                       const char* room);
void ploxa_core_call_client_set_participant_audio_renderer(
    PloxaCallClient* client, PloxaRequestId request_id, uint64_t renderer_id,
    const char* participant_id, const char* audio_source, uint32_t sample_rate);
void ploxa_core_call_client_set_participant_video_renderer(
    PloxaCallClient* client, PloxaRequestId request_id, uint64_t renderer_id,
    const char* participant_id, const char* video_source, const char* color_format);
void ploxa_core_call_client_update_transcription(PloxaCallClient* client, PloxaRequestId request_id,
                                                 const char* participants, const char* instance_id);

/* ---- Function tables ------------------------------------------------------------------ */

#include "ploxa/ploxa_core_tables.h"

#ifdef __cplusplus
}
#endif

#endif /* PLOXA_PLOXA_CORE_H */
