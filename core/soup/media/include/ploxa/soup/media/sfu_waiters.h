// Waiters of fire-and-forget SFU requests: they only log.
//
// `consumer_request_completion` is the waiter of the "pause-consumer" and "resume-consumer"
// requests the media session manager sends after acting on a consumer locally: a signalling
// failure, an unreadable answer or the SFU's refusal is logged, and nothing is reported back
// or undone. It is called once by the signalling client, on its task, and keeps no reference
// to its sender.
#pragma once

#include <chrono>
#include <string>

#include "ploxa/core_types/id.h"
#include "ploxa/soup/signalling/types.h"

namespace ploxa::soup::media {

enum class ConsumerRequest : std::uint8_t { Pause, Resume };

inline constexpr std::chrono::seconds kConsumerRequestTimeout{10};

signalling::SoupResponseWaiterPtr consumer_request_completion(ConsumerRequest request,
                                                              core_types::PeerId peer);

}  // namespace ploxa::soup::media
