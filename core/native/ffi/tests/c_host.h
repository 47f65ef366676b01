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
} CHostSink;

/* A delegate whose on_event goes to the sink; no audio or video callbacks. */
PloxaCallClientDelegate c_host_delegate(CHostSink* sink);
/* Creates a client through the combined table, as a host binding by pointers would. */
PloxaCallClient* c_host_create_through_table(void);
void c_host_destroy_through_table(PloxaCallClient* client);

#ifdef __cplusplus
}
#endif

#endif
