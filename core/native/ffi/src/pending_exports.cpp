// Exports whose operations the engine does not carry yet. Each keeps its signature (the
// function tables point at it) and answers at once: a getter returns NULL.
#include "request.h"

using namespace ploxa::native::ffi;

extern "C" {

char* ploxa_core_call_client_subscriptions(PloxaCallClient* client) {
  (void)client;
  return nullptr;
}

}  // extern "C"
