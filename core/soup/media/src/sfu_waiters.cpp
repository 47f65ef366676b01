/*
 * Builds the waiter given to signalling for a consumer pause or resume request. When the response
 * arrives, the waiter picks the answer type and texts for that request and writes a log line only
 * if something went wrong; the outcome goes nowhere else.
 */
#include "ploxa/soup/media/sfu_waiters.h"

#include <string>

#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/messages/soup_response.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::media {
namespace {

constexpr std::string_view kManagerLogTarget = "ploxa_core::soup::sfu::mediasoup_manager";

using common_utils::log::Field;
using common_utils::log::Level;

template <class Answer>
void log_consumer_answer(std::string_view label, std::string_view refusal,
                         const core_types::PeerId& peer, signalling::SoupResponseResult result) {
  // The checks go from transport to content: no response at all, a body that does not read as
  // Answer, then a refusal inside a readable answer.
  if (!result) {
    PLOXA_ERROR(kManagerLogTarget, "Got signalling error when {}: {}", label,
                result.error().debug_string());
    return;
  }
  auto answer = wire_json::from_value<Answer>(result->msg_data);
  if (!answer) {
    PLOXA_ERROR(kManagerLogTarget, "Got response deserialization error when {}: {}", label,
                answer.error().to_string());
    return;
  }
  // An absent error and an explicit JSON null both count as success.
  if (!answer->error || answer->error->is_null()) return;
  PLOXA_LOG_WITH(Level::Error, kManagerLogTarget,
                 (std::vector<Field>{{"PeerId", peer.to_string()}}), "{} {}", refusal,
                 api_settings::helpers::debug_json(*answer->error));
}

}  // namespace

signalling::SoupResponseWaiterPtr consumer_request_completion(ConsumerRequest request,
                                                              core_types::PeerId peer) {
  // The request and peer are captured by value, since the waiter runs after this function has
  // returned.
  return signalling::response_waiter([request, peer](signalling::SoupResponseResult result) {
    if (request == ConsumerRequest::Pause) {
      log_consumer_answer<messages::PauseConsumerResponse>(
          "pausing consumer", "Failed to pause consumer server-side:", peer, std::move(result));
    } else {
      log_consumer_answer<messages::ResumeConsumerResponse>(
          "resuming consumer", "Failed to resume consumer server-side:", peer, std::move(result));
    }
  });
}

}  // namespace ploxa::soup::media
