/*
 * Turns the call manager's outgoing signals and requests into messages on one send queue, each
 * with a waiter that settles what becomes of the outcome: a failure is logged, the end of sending
 * is reported, or the SFU's answer is brought back to the handler. The waiters own what they use,
 * because they run after the method that posted them has returned. set_call_manager must come
 * before the first send_with_response; the other sends do not look at the call manager.
 */
#include "sfu_emitter.h"

#include <utility>

#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::native {

namespace cm = call_manager;
namespace messages = soup::messages;
namespace sig = soup::signalling;

namespace {

constexpr std::string_view kEmitterLogTarget = "ploxa_core::call_manager::sfu";

}  // namespace

sig::SoupSendWaiterPtr sfu_send_error_logger(std::string label) {
  return sig::send_waiter([label = std::move(label)](sig::SendResult result) {
    if (result) return;
    PLOXA_ERROR(kEmitterLogTarget, "Failed to send SFU message ({}): {}", label,
                result.error().debug_string());
  });
}

std::optional<common_utils::timers::Duration> sfu_request_timeout(
    const messages::SoupRequest& request, std::optional<common_utils::timers::Duration> given) {
  if (given) return given;
  const auto own = request.timeout();
  // A request's own value equal to the default counts as no choice, so the client's setting
  // applies. With 5 s given, 5 s is returned whatever the request says; with nothing given, a
  // request of 20 s yields 20 s when that differs from the default.
  if (own == messages::kDefaultRequestTimeout) return std::nullopt;
  return std::chrono::duration_cast<common_utils::timers::Duration>(own);
}

sig::SoupResponseWaiterPtr call_manager_response_waiter(
    std::weak_ptr<cm::CallManager> call_manager,
    cm::UniqueFunction<void(cm::SfuResponse)> on_answer) {
  // Held through a shared pointer so that the lambda can be copied even though the function in it
  // can only be moved.
  auto answer = std::make_shared<cm::UniqueFunction<void(cm::SfuResponse)>>(std::move(on_answer));
  return sig::response_waiter(
      [call_manager = std::move(call_manager), answer](sig::SoupResponseResult result) mutable {
        auto strong = call_manager.lock();
        // The continuation goes with its context: a responder inside answers cancelled.
        auto on_answer_now = std::move(*answer);
        // Both steps come before the check below, so the continuation is destroyed on the early
        // return as well, even if the waiter itself lives on. It also means the waiter can run
        // only once.
        answer.reset();
        if (!strong) return;
        if (result.ok()) {
          on_answer_now(cm::SfuResponse(std::move(result).value().msg_data));
        } else {
          // A failed request still reaches the handler, as a response that holds the error.
          on_answer_now(cm::SfuResponse(common_utils::errors::fail(std::move(result).error())));
        }
      });
}

SfuRequestEmitter::SfuRequestEmitter(sig::SoupSignalling signalling)
    : queue_(std::move(signalling)) {}

void SfuRequestEmitter::set_call_manager(std::weak_ptr<cm::CallManager> call_manager) {
  std::lock_guard lock(mutex_);
  call_manager_ = std::move(call_manager);
}

void SfuRequestEmitter::send_signal(cm::Signal signal, std::string description,
                                    core_types::PeerId from) {
  queue_.post(sig::SoupSendQueueMessage(
      sig::SignalMessage{std::move(signal).to_signalling(),
                         sfu_send_error_logger(std::move(description)), std::move(from)}));
}

void SfuRequestEmitter::send_and_log_failure(std::string label, messages::SoupRequest request) {
  queue_.post(sig::SoupSendQueueMessage(
      sig::SoupMessage{std::move(request), sfu_send_error_logger(std::move(label))}));
}

void SfuRequestEmitter::send_and_wait_sent(
    messages::SoupRequest request,
    cm::UniqueFunction<void(common_utils::errors::Result<void, cm::SignallingError>)> on_sent) {
  auto sent = std::make_shared<decltype(on_sent)>(std::move(on_sent));
  queue_.post(sig::SoupSendQueueMessage(
      sig::SoupMessage{std::move(request), sig::send_waiter([sent](sig::SendResult result) {
                         if (result.ok()) {
                           (*sent)({});
                         } else {
                           (*sent)(std::move(result).error());
                         }
                       })}));
}

void SfuRequestEmitter::send_with_response(messages::SoupRequest request,
                                           std::optional<common_utils::timers::Duration> timeout,
                                           cm::UniqueFunction<void(cm::SfuResponse)> on_answer) {
  // Two kinds of absence are kept apart: an empty optional means no call manager was ever set,
  // which is fatal, while an expired weak pointer passes here and is dealt with in the waiter.
  std::optional<std::weak_ptr<cm::CallManager>> call_manager;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the mutex is free again before anything is posted.
    call_manager = call_manager_;
  }
  if (!call_manager) common_utils::fatal("set_call_manager was not invoked");
  // Must be worked out before the request is moved into the message.
  auto limit = sfu_request_timeout(request, timeout);
  queue_.post(sig::SoupSendQueueMessage(sig::SoupMessageWithResponse{
      std::move(request), limit,
      call_manager_response_waiter(std::move(*call_manager), std::move(on_answer))}));
}

}  // namespace ploxa::native
