#include "c_host.h"

#include <string.h>

static void c_host_on_event(void* user_data, const char* event_json, size_t length) {
  CHostSink* sink = (CHostSink*)user_data;
  sink->record(sink->context, event_json, length, strlen(event_json) == length);
}

static void c_host_on_audio_data(void* user_data, uint64_t renderer_id, const char* participant_id,
                                 const NativeAudioData* data) {
  CHostSink* sink = (CHostSink*)user_data;
  sink->audio(sink->context, renderer_id, participant_id, data);
}

static void c_host_on_video_frame(void* user_data, uint64_t renderer_id, const char* participant_id,
                                  const NativeVideoFrame* frame) {
  CHostSink* sink = (CHostSink*)user_data;
  sink->video(sink->context, renderer_id, participant_id, frame);
}

PloxaCallClientDelegate c_host_delegate(CHostSink* sink) {
  PloxaCallClientDelegate delegate;
  delegate.user_data = sink;
  delegate.on_event = c_host_on_event;
  delegate.on_audio_data = sink->audio ? c_host_on_audio_data : NULL;
  delegate.on_video_frame = sink->video ? c_host_on_video_frame : NULL;
  return delegate;
}

PloxaCallClient* c_host_create_through_table(void) {
  PloxaCallClientFns fns = ploxa_core_call_client_fns();
  return fns.lifecycle.create();
}

void c_host_destroy_through_table(PloxaCallClient* client) {
  PloxaCallClientLifecycleFns fns = ploxa_core_call_client_lifecycle_fns();
  fns.destroy(client);
}
