// The signalling client's serial state (`SoupSignallingState`) and the ten actions that
// change it. The state lives on the task queue "SoupSignalling" and is touched by nothing
// else, so it needs no lock; actions posted by one caller take effect in posting order.
//
// It holds who hears about signalling events, where recovery requests and the SFU's pushes
// go, and which SFU requests wait for their answers. A pending handler answers its waiter
// exactly once: with the answer, a send error, the time-out, or "Response canceled" when it
// is replaced, cleared or dropped with the state.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/runtime/mpsc.h"
#include "ploxa/common_utils/runtime/oneshot.h"
#include "ploxa/soup/signalling/sfu_messages.h"
#include "ploxa/soup/signalling/types.h"
#include "ploxa/task_queue/task_queue.h"

namespace ploxa::task_queue {
template <>
struct ErrorTraits<core_types::signalling::SignallingError> {
  static core_types::signalling::SignallingError aborted() {
    return core_types::signalling::SignallingError::plain(
        core_types::signalling::SignallingError::Kind::ResponseCanceled);
  }
  static std::string debug(const core_types::signalling::SignallingError& e) {
    return e.debug_string();
  }
};
}  // namespace ploxa::task_queue

namespace ploxa::soup::signalling {

inline constexpr std::string_view kLogTarget = "ploxa_core::soup::signalling";

class PendingSoupResponseHandler {
 public:
  // `names_consumer`: the answer names a consumer ("recv-track") or a producer ("send-track")
  // the SFU made for the request.
  PendingSoupResponseHandler(std::string key,
                             common_utils::runtime::oneshot::Sender<bool> timeout_cancel,
                             SoupResponseWaiterPtr waiter, bool names_consumer = false);
  PendingSoupResponseHandler(PendingSoupResponseHandler&& other) noexcept
      : key_(std::move(other.key_)),
        timeout_cancel_(std::exchange(other.timeout_cancel_, std::nullopt)),
        waiter_(std::move(other.waiter_)),
        names_consumer_(other.names_consumer_) {}
  PendingSoupResponseHandler& operator=(PendingSoupResponseHandler&&) = delete;
  // Unanswered: the waiter hears "Response canceled".
  ~PendingSoupResponseHandler();

  void on_result(SoupResponseResult result);
  bool names_consumer() const { return names_consumer_; }

 private:
  std::string key_;
  std::optional<common_utils::runtime::oneshot::Sender<bool>> timeout_cancel_;
  SoupResponseWaiterPtr waiter_;
  bool names_consumer_ = false;
};

// How many keys of timed-out consumer requests are kept for their late answers.
inline constexpr std::size_t kTimedOutConsumerRequestsKept = 64;

struct SoupSignallingState {
  std::optional<common_utils::runtime::mpsc::UnboundedSender<TopLevelSoupMessage>>
      top_level_handler;
  std::optional<common_utils::runtime::mpsc::UnboundedSender<SignallingAction>> action_handler;
  std::vector<common_utils::runtime::mpsc::UnboundedSender<SignallingEvent>> event_subscribers;
  std::unordered_map<std::string, PendingSoupResponseHandler> pending_responses;
  // Keys of requests for a consumer or a producer that timed out, oldest first: an answer
  // arriving later names one the SFU made and nobody here will use.
  std::deque<std::string> timed_out_consumer_requests;
};

using SignallingQueue = task_queue::TaskQueue<SoupSignallingState>;
using SignallingQueuePtr = task_queue::TaskQueuePtr<SoupSignallingState>;

namespace detail {
template <class S>
struct NoFailAction {
  using Success = S;
  using Error = SignallingError;
};
}  // namespace detail

struct SoupActionEmitSignallingEvent : detail::NoFailAction<void> {
  static constexpr std::string_view kName = "SoupActionEmitSignallingEvent";
  SignallingEvent event;
  boost::asio::awaitable<SendResult> run(SoupSignallingState& state, SignallingQueuePtr) &&;
};

struct SoupActionEmitSignallingAction : detail::NoFailAction<void> {
  static constexpr std::string_view kName = "SoupActionEmitSignallingAction";
  SignallingAction action;
  boost::asio::awaitable<SendResult> run(SoupSignallingState& state, SignallingQueuePtr) &&;
};

// Answers whether a waiter was found.
struct SoupActionHandlePendingResponse : detail::NoFailAction<bool> {
  static constexpr std::string_view kName = "SoupActionHandlePendingResponse";
  std::string key;
  SoupResponseResult result;
  boost::asio::awaitable<SignallingResult<bool>> run(SoupSignallingState& state,
                                                     SignallingQueuePtr) &&;
};

// Answers whether `key` is that of a consumer (or producer) request that timed out, and forgets
// it: its late answer is claimed once.
struct SoupActionClaimTimedOutConsumerRequest : detail::NoFailAction<bool> {
  static constexpr std::string_view kName = "SoupActionClaimTimedOutConsumerRequest";
  std::string key;
  boost::asio::awaitable<SignallingResult<bool>> run(SoupSignallingState& state,
                                                     SignallingQueuePtr) &&;
};

struct SoupActionEmitTopLevelSoupMessage : detail::NoFailAction<void> {
  static constexpr std::string_view kName = "SoupActionEmitTopLevelSoupMessage";
  TopLevelSoupMessage message;
  boost::asio::awaitable<SendResult> run(SoupSignallingState& state, SignallingQueuePtr) &&;
};

struct SoupActionAddPendingResponseHandler : detail::NoFailAction<void> {
  static constexpr std::string_view kName = "SoupActionAddPendingResponseHandler";
  std::string key;
  std::optional<PendingSoupResponseHandler> handler;
  boost::asio::awaitable<SendResult> run(SoupSignallingState& state, SignallingQueuePtr) &&;
};

struct SoupActionSetSignallingActionHandler : detail::NoFailAction<void> {
  static constexpr std::string_view kName = "SoupActionSetSignallingActionHandler";
  std::optional<common_utils::runtime::mpsc::UnboundedSender<SignallingAction>> handler;
  boost::asio::awaitable<SendResult> run(SoupSignallingState& state, SignallingQueuePtr) &&;
};

struct SoupActionAddSignallingEventSubscriber : detail::NoFailAction<void> {
  static constexpr std::string_view kName = "SoupActionAddSignallingEventSubscriber";
  common_utils::runtime::mpsc::UnboundedSender<SignallingEvent> subscriber;
  boost::asio::awaitable<SendResult> run(SoupSignallingState& state, SignallingQueuePtr) &&;
};

struct SoupActionClearPendingResponseHandlers : detail::NoFailAction<void> {
  static constexpr std::string_view kName = "SoupActionClearPendingResponseHandlers";
  boost::asio::awaitable<SendResult> run(SoupSignallingState& state, SignallingQueuePtr) &&;
};

struct SoupActionSetTopLevelSoupMessageHandler : detail::NoFailAction<void> {
  static constexpr std::string_view kName = "SoupActionSetTopLevelSoupMessageHandler";
  common_utils::runtime::mpsc::UnboundedSender<TopLevelSoupMessage> handler;
  boost::asio::awaitable<SendResult> run(SoupSignallingState& state, SignallingQueuePtr) &&;
};

}  // namespace ploxa::soup::signalling
