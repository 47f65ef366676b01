// Waiters of fire-and-forget SFU requests: they only log.
//
// `sfu_send_error_logger` is the waiter the call manager's SFU emitter attaches to requests
// and signals whose answer nobody reads; it logs a failed send. `consumer_request_completion`
// is the waiter of the "pause-consumer" and "resume-consumer" requests the media session
// manager sends after acting on a consumer locally: a signalling failure, an unreadable answer
// or the SFU's refusal is logged, and nothing is reported back or undone. Both are called once
// by the signalling client, on its task, and keep no reference to their sender.
#pragma once

#include <chrono>
#include <string>

#include "ploxa/core_types/id.h"
#include "ploxa/soup/signalling/types.h"

namespace ploxa::soup::media {

enum class ConsumerRequest : std::uint8_t { Pause, Resume };

inline constexpr std::chrono::seconds kConsumerRequestTimeout{10};

// Logs "Failed to send SFU message ({label}): {error}" on failure.
signalling::SoupSendWaiterPtr sfu_send_error_logger(std::string label);

signalling::SoupResponseWaiterPtr consumer_request_completion(ConsumerRequest request,
                                                              core_types::PeerId peer);

}  // namespace ploxa::soup::media
