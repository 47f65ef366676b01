#include "ploxa/call_manager/emitters.h"

#include "ploxa/call_manager/responder.h"

namespace ploxa::call_manager {

void ExternalEventEmitter::emit(Emittable emittable) const {
  if (sender_) {
    auto unsent = sender_->send(std::move(emittable));
    if (!unsent) return;
  }
  // The channel's own description of a send to a gone receiver.
  PLOXA_ERROR(kLogTarget, "Error forwarding external event: {}", "SendError { .. }");
}

}  // namespace ploxa::call_manager

namespace ploxa::call_manager {

wire_json::Status wire_read(wire_json::Tag<JsonRecord>, wire_json::Cursor c, JsonRecord& out) {
  out.value = c.node().to_json();
  return {};
}

}  // namespace ploxa::call_manager
