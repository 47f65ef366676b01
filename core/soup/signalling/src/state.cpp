/*
 * Implements the actions that run against one shared SoupSignallingState, and the handler that
 * stands for a request still waiting for its response. A request is registered under a key and
 * leaves the map through an answer, a replacement or a clear, and its waiter is told the outcome
 * whichever way it goes. Events fan out to the subscribers still open, while signalling actions
 * and top-level messages go to a single handler. None of the run bodies suspends between reading
 * and changing the state.
 */
#include "ploxa/soup/signalling/state.h"

#include <algorithm>

#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::soup::signalling {

namespace {
SignallingError response_canceled() {
  return SignallingError::plain(SignallingError::Kind::ResponseCanceled);
}

std::string result_debug(const SoupResponseResult& result) {
  if (result) return "Ok(SoupResponse { msg_data: " + result->msg_data.dump() + " })";
  return "Err(" + result.error().debug_string() + ")";
}
}  // namespace

PendingSoupResponseHandler::PendingSoupResponseHandler(
    std::string key, common_utils::runtime::oneshot::Sender<bool> timeout_cancel,
    SoupResponseWaiterPtr waiter, bool names_consumer)
    : key_(std::move(key)),
      timeout_cancel_(std::move(timeout_cancel)),
      waiter_(std::move(waiter)),
      names_consumer_(names_consumer) {}

PendingSoupResponseHandler::~PendingSoupResponseHandler() {
  // on_result empties both members, so a handler that was already answered does nothing here. One
  // dropped while either is still set reports a cancellation, so no waiter is left hanging.
  if (waiter_ || timeout_cancel_) on_result(common_utils::errors::fail(response_canceled()));
}

void PendingSoupResponseHandler::on_result(SoupResponseResult result) {
  if (auto cancel = std::exchange(timeout_cancel_, std::nullopt)) {
    // A truthy return means the value was not taken. That is only logged, and the waiter below
    // still gets its answer.
    if (cancel->send(true)) {
      PLOXA_ERROR(kLogTarget, "Failed to end timeout for {}", key_);
    }
  }
  // The member is null before the callback runs, so neither a second call nor the destructor can
  // answer again.
  if (auto waiter = std::exchange(waiter_, nullptr))
    std::move(*waiter).on_result(std::move(result));
}

boost::asio::awaitable<SendResult> SoupActionEmitSignallingEvent::run(SoupSignallingState& state,
                                                                      SignallingQueuePtr) && {
  auto& subscribers = state.event_subscribers;
  // Closed subscribers are pruned when an event is emitted, not when they close.
  std::erase_if(subscribers, [](const auto& s) { return s.is_closed(); });
  for (const auto& subscriber : subscribers) (void)subscriber.send(event);
  co_return SendResult{};
}

boost::asio::awaitable<SendResult> SoupActionEmitSignallingAction::run(SoupSignallingState& state,
                                                                       SignallingQueuePtr) && {
  // With no handler set the action is dropped and the caller still sees success.
  if (state.action_handler) {
    if (auto unsent = state.action_handler->send(std::move(action))) {
      PLOXA_ERROR(kLogTarget, "Failed to post signalling action: {}",
                  "SendError { .. } (" + debug_string(*unsent) + ")");
    }
  }
  co_return SendResult{};
}

boost::asio::awaitable<SignallingResult<bool>> SoupActionHandlePendingResponse::run(
    SoupSignallingState& state, SignallingQueuePtr) && {
  auto entry = state.pending_responses.find(key);
  if (entry == state.pending_responses.end()) {
    PLOXA_ERROR(kLogTarget, "Failed to find a corresponding pending request with key {}!", key);
    co_return false;
  }
  // The handler is moved out first because erasing ends the entry, and the key is gone from the
  // map before the waiter runs. A repeated answer therefore returns false.
  auto handler = std::move(entry->second);
  state.pending_responses.erase(entry);
  // Only a timed-out request that names a consumer is remembered, for a later claim by key.
  if (handler.names_consumer() && !result &&
      result.error().kind() == SignallingError::Kind::ResponseReceiveTimeout) {
    auto& kept = state.timed_out_consumer_requests;
    kept.push_back(key);
    // The oldest key goes first, so the list never outgrows its limit.
    if (kept.size() > kTimedOutConsumerRequestsKept) kept.pop_front();
  }
  // Logged before the next line moves the result away.
  PLOXA_TRACE(kLogTarget, "<- {}", result_debug(result));
  handler.on_result(std::move(result));
  PLOXA_DEBUG(kLogTarget, "Successfully resumed execution for {}", key);
  co_return true;
}

boost::asio::awaitable<SignallingResult<bool>> SoupActionClaimTimedOutConsumerRequest::run(
    SoupSignallingState& state, SignallingQueuePtr) && {
  auto& kept = state.timed_out_consumer_requests;
  auto found = std::find(kept.begin(), kept.end(), key);
  if (found == kept.end()) co_return false;
  // Removing the key makes a claim succeed once.
  kept.erase(found);
  co_return true;
}

boost::asio::awaitable<SendResult> SoupActionEmitTopLevelSoupMessage::run(
    SoupSignallingState& state, SignallingQueuePtr) && {
  // Unlike a signalling action, a message without a handler is fatal.
  if (!state.top_level_handler) {
    common_utils::fatal("Soup message handler not set");
  }
  if (state.top_level_handler->send(std::move(message))) {
    PLOXA_ERROR(kLogTarget, "Failed to post top level soup message: {}", "SendError { .. }");
  }
  co_return SendResult{};
}

boost::asio::awaitable<SendResult> SoupActionAddPendingResponseHandler::run(
    SoupSignallingState& state, SignallingQueuePtr) && {
  // A handler already pending under this key is dropped: its waiter hears "Response canceled".
  state.pending_responses.erase(key);
  // emplace keeps an existing entry, so without the erase above the new handler would not be
  // stored.
  state.pending_responses.emplace(key, std::move(*handler));
  handler.reset();
  co_return SendResult{};
}

boost::asio::awaitable<SendResult> SoupActionSetSignallingActionHandler::run(
    SoupSignallingState& state, SignallingQueuePtr) && {
  state.action_handler = std::move(handler);
  co_return SendResult{};
}

boost::asio::awaitable<SendResult> SoupActionAddSignallingEventSubscriber::run(
    SoupSignallingState& state, SignallingQueuePtr) && {
  state.event_subscribers.push_back(std::move(subscriber));
  co_return SendResult{};
}

boost::asio::awaitable<SendResult> SoupActionClearPendingResponseHandlers::run(
    SoupSignallingState& state, SignallingQueuePtr) && {
  auto pending = std::move(state.pending_responses);
  // A moved-from map has unspecified contents; this makes it empty before any waiter is told.
  state.pending_responses.clear();
  for (auto& [key, handler] : pending)
    PLOXA_TRACE(kLogTarget, "Force quitting pending task {}", key);
  pending.clear();  // each waiter hears "Response canceled"
  co_return SendResult{};
}

boost::asio::awaitable<SendResult> SoupActionSetTopLevelSoupMessageHandler::run(
    SoupSignallingState& state, SignallingQueuePtr) && {
  state.top_level_handler = std::move(handler);
  co_return SendResult{};
}

}  // namespace ploxa::soup::signalling
