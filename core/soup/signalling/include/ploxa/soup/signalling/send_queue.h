// SoupSendQueue: the serial route of the call manager's SFU emitter onto the connection.
//
// One loop task on the async runtime takes the posted messages one at a time, in posting
// order, and writes each (an SFU request with or without an answer, or a signal) before it
// takes the next; it never waits for an answer. Posting never waits. A message dropped
// unprocessed answers its waiter "Response canceled". The loop ends when every copy of the
// handle is gone.
#pragma once

#include <optional>
#include <variant>

#include "ploxa/common_utils/runtime/mpsc.h"
#include "ploxa/core_types/id.h"
#include "ploxa/soup/signalling/signalling.h"

namespace ploxa::soup::signalling {

struct SoupMessageWithResponse {
  SoupRequest request;
  std::optional<Duration> timeout;
  SoupResponseWaiterPtr waiter;
};
struct SoupMessage {
  SoupRequest request;
  SoupSendWaiterPtr waiter;
};
struct SignalMessage {
  Signal signal;
  SoupSendWaiterPtr waiter;
  core_types::PeerId peer;
};

// Holds its waiter until processed; dropped with the waiter inside: "Response canceled".
class SoupSendQueueMessage {
 public:
  using Body = std::variant<SoupMessageWithResponse, SoupMessage, SignalMessage>;
  explicit SoupSendQueueMessage(Body body) : body_(std::move(body)) {}
  SoupSendQueueMessage(SoupSendQueueMessage&&) noexcept = default;
  SoupSendQueueMessage& operator=(SoupSendQueueMessage&&) noexcept = default;
  ~SoupSendQueueMessage();

  Body& body() { return body_; }

 private:
  Body body_;
};

class SoupSendQueue {
 public:
  // Logs "Soup send queue starting" and spawns the loop in the current span.
  explicit SoupSendQueue(SoupSignalling signalling);

  void post(SoupSendQueueMessage message) const;

 private:
  common_utils::runtime::mpsc::UnboundedSender<SoupSendQueueMessage> sender_;
};

}  // namespace ploxa::soup::signalling
