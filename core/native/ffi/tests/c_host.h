/* A test host written in C: its delegate checks each event's text and length, then hands
 * it to the test's recorder. */
#ifndef PLOXA_C_HOST_H
#define PLOXA_C_HOST_H

#include <stddef.h>

#include "ploxa/ploxa_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CHostSink {
  void* context;
  void (*record)(void* context, const char* event_json, size_t length, int length_matches);
  /* Optional: remote audio and video; without them the delegate has none. */
  void (*audio)(void* context, uint64_t renderer_id, const char* participant_id,
                const NativeAudioData* data);
  void (*video)(void* context, uint64_t renderer_id, const char* participant_id,
                const NativeVideoFrame* frame);
} CHostSink;

/* A delegate whose callbacks go to the sink: audio and video only when the sink has them. */
PloxaCallClientDelegate c_host_delegate(CHostSink* sink);
/* Creates a client through the combined table, as a host binding by pointers would. */
PloxaCallClient* c_host_create_through_table(void);
void c_host_destroy_through_table(PloxaCallClient* client);

#ifdef __cplusplus
}
#endif

#endif
