/*
 * Sends requests and signals over the signalling connection and tracks the requests that expect an
 * answer. send_soup_msg uses the bundle's outgoing sender, while send_now and send_last go
 * straight to the locked channel. A request that wants an answer gets a key, a timeout task and a
 * pending handler on the task queue; a send error, a timeout or a cancellation is then posted to
 * that queue under the same key, not given to the waiter directly. The locks, the request counter
 * and the abandoned flag live in the shared bundle.
 */
#include "ploxa/soup/signalling/signalling.h"

#include <fmt/format.h>

#include "impl.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/timers/task.h"
#include "ploxa/common_utils/url/room_url.h"

namespace ploxa::soup::signalling {

using common_utils::errors::fail;
using nlohmann::json;
namespace oneshot = common_utils::runtime::oneshot;

namespace {

SignallingError plain(SignallingError::Kind kind) {
  return SignallingError::plain(kind);
}

// Holds the queue weakly so that a pending timer does not keep it alive; if the queue is gone by
// then, nothing is posted. The key ties the timeout to the handler registered for the request.
boost::asio::awaitable<void> timeout_task(std::weak_ptr<SignallingQueue> queue, std::string key,
                                          Duration timeout, oneshot::Receiver<bool> cancel) {
  {
    auto receiver = std::move(cancel);
    auto ended =
        co_await common_utils::timers::platform_independent_timeout(timeout, receiver.recv());
    if (ended) co_return;  // answered, failed or cancelled first
  }
  PLOXA_ERROR(kLogTarget, "Timeout occurred for message {}", key);
  if (auto q = queue.lock()) {
    q->post(SoupActionHandlePendingResponse{
        {}, key, fail(plain(SignallingError::Kind::ResponseReceiveTimeout))});
  }
}

}  // namespace

// The flag is set and the waiters notified under the same mutex that wait() hands over with its
// check of the flag, which keeps a cancel from slipping in between the check and the sleep.
// Nothing here clears the flag again.
void Cancellation::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  waiters_.notify();
}

bool Cancellation::is_cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

boost::asio::awaitable<void> Cancellation::wait() {
  co_await waiters_.wait(mutex_, [this] { return cancelled_; });
}

void SoupSignalling::cancel_openings() {
  if (auto flag = bundle_->reconnect_cancel.get_clone(); flag && *flag) (*flag)->cancel();
}

void SoupSignalling::abandon_requests() {
  // The flag must be set before the clearing is posted. A request posts its handler and then reads
  // the flag: if it reads false, its handler was queued ahead of this clearing and is covered by
  // it; if it reads true, the request cancels itself.
  bundle_->requests_abandoned = true;
  bundle_->task_queue->post(SoupActionClearPendingResponseHandlers{});
}

namespace detail {

bool is_cancelled(const CancelFlag& flag) {
  return flag && flag->is_cancelled();
}

boost::asio::awaitable<std::optional<std::string>> current_proxy(
    const SignallingStateBundle& bundle) {
  // Two levels can be empty: no proxy cell in the options, or a cell that holds no proxy at the
  // moment. Both give nullopt.
  if (!bundle.options.proxy) co_return std::nullopt;
  auto proxy = co_await bundle.options.proxy->read();
  if (!*proxy) co_return std::nullopt;
  co_return (*proxy)->as_str();
}

}  // namespace detail

SoupSignalling SoupSignalling::create(common_utils::log::SpanPtr span,
                                      std::shared_ptr<LoggerCell> logger,
                                      SignallingOptions options) {
  auto bundle = std::make_shared<SignallingStateBundle>();
  bundle->logger = std::move(logger);
  bundle->options = std::move(options);
  bundle->span = span;
  if (bundle->options.channel_factory) {
    // Replaced before anyone can hold the lock.
    auto guard = bundle->channel.try_lock();
    **guard = bundle->options.channel_factory();
  } else {
    auto guard = bundle->channel.try_lock();
    **guard = std::make_unique<WsSignalChannel>();
  }
  bundle->task_queue = SignallingQueue::create(256, "SoupSignalling", std::move(span),
                                               [] { return SoupSignallingState{}; });
  return SoupSignalling(std::move(bundle));
}

// Writes whole seconds as milliseconds, then the counter's value before the increment:
// 1700000000.9 s with the counter at 7 gives "1700000000000.7" and leaves the counter at 8. Keys
// made within one second differ only by the counter, so code that shares a connection must share
// the counter too.
std::string make_request_key(std::chrono::system_clock::time_point now,
                             std::atomic<std::uint32_t>& counter) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  return fmt::format("{}.{}", seconds.count() * 1000, counter.fetch_add(1));
}

std::string SoupSignalling::make_key() {
  return make_request_key(std::chrono::system_clock::now(), *bundle_->request_counter);
}

std::string attempt_address(const std::string& address, const std::optional<std::string>& proxy,
                            int attempts_left) {
  std::string out = common_utils::url::maybe_proxy_wss_url(address, proxy);
  // An odd count keeps the address and an even one changes it, so attempts alternate as the count
  // falls by one: with 3 left, "a.wss." before the signalling domain stays; with 2 left, it
  // becomes "a-wss.". The proxy has been applied by now, so a match inside the proxied address
  // changes as well.
  if (attempts_left % 2 != 0) return out;
  PLOXA_INFO(kLogTarget, "signalling replacing wss to not use sub-domains with websocket");
  const std::string pattern = ".wss." + std::string(kSignallingDomain);
  const std::string replacement = "-wss." + std::string(kSignallingDomain);
  for (auto at = out.find(pattern); at != std::string::npos;
       at = out.find(pattern, at + replacement.size())) {
    out.replace(at, pattern.size(), replacement);
  }
  return out;
}

boost::asio::awaitable<SendResult> SoupSignalling::send_soup_msg(std::optional<std::string> key,
                                                                 const SoupRequest& request) {
  if (!key) key = make_key();
  PLOXA_TRACE(kLogTarget, "sending {} ({})", messages::debug_string(request), *key);
  auto outgoing = co_await bundle_->outgoing.read();
  if (!*outgoing) {
    PLOXA_TRACE(kLogTarget, "channel not open");
    co_return fail(plain(SignallingError::Kind::ChannelNotOpen));
  }
  json value = messages::to_json(request);
  augment_soup_msg(value, *key);
  PLOXA_TRACE(kLogTarget, "-> {}", trace_text(value));
  // A true result means failure. Success says only that the message was handed to the outbound
  // channel, not that the server received it.
  if ((*outgoing)->send(std::move(value))) {
    co_return fail(SignallingError::message_send_failed(
        {core_types::signalling::TrySendError::Kind::Disconnected}));
  }
  co_return SendResult{};
}

boost::asio::awaitable<void> SoupSignalling::send_soup_msg_with_response_internal(
    std::string key, const SoupRequest& request, std::optional<Duration> timeout,
    SoupResponseWaiterPtr waiter) {
  // The receiver goes to the timeout task and the sender to the pending handler, which can thus
  // stop the timer once the request is settled. The timer starts before the send, so time spent
  // waiting for the outgoing lock counts towards the timeout.
  auto [cancel_sender, cancel_receiver] = oneshot::channel<bool>();
  common_utils::runtime::spawn(timeout_task(
      bundle_->task_queue, key, timeout.value_or(bundle_->options.timings.request_timeout),
      std::move(cancel_receiver)));
  // Registered before the request leaves, so its answer always finds it.
  // A consumer or a producer the SFU makes: a late answer's is closed there.
  const bool names_consumer = std::holds_alternative<messages::request::RecvTrack>(request.value) ||
                              std::holds_alternative<messages::request::SendTrack>(request.value);
  bundle_->task_queue->post(SoupActionAddPendingResponseHandler{
      {},
      key,
      PendingSoupResponseHandler(key, std::move(cancel_sender), std::move(waiter),
                                 names_consumer)});
  // Read after the handler was posted: `abandon_requests` clears it if it was set since.
  if (bundle_->requests_abandoned) {
    bundle_->task_queue->post(SoupActionHandlePendingResponse{
        {}, key, fail(plain(SignallingError::Kind::ResponseCanceled))});
    co_return;
  }
  // The waiter now belongs to the handler, so a failed send is reported through the queue and not
  // returned.
  auto sent = co_await send_soup_msg(key, request);
  if (!sent) {
    bundle_->task_queue->post(SoupActionHandlePendingResponse{{}, key, fail(sent.error())});
  }
}

boost::asio::awaitable<SoupResponseResult> SoupSignalling::send_soup_msg_with_response(
    const SoupRequest& request, std::optional<Duration> timeout) {
  auto key = make_key();
  auto [sender, receiver] = oneshot::channel<SoupResponseResult>();
  auto waiter =
      response_waiter([key, sender = std::make_shared<oneshot::Sender<SoupResponseResult>>(
                                std::move(sender))](SoupResponseResult result) mutable {
        // send gives the response back when it could not be delivered, and all that is left to do
        // is log it.
        if (auto lost = sender->send(std::move(result))) {
          PLOXA_ERROR(kLogTarget, "Got error forwarding response for {} (response was {})", key,
                      lost->ok() ? lost->value().msg_data.dump() : lost->error().debug_string());
        }
      });
  co_await send_soup_msg_with_response_internal(key, request, timeout, std::move(waiter));
  auto answer = co_await receiver.recv();
  // An empty result means that the sender went away without passing on a response.
  if (!answer) co_return fail(SignallingError::response_receive_failed());
  co_return std::move(*answer);
}

boost::asio::awaitable<void> SoupSignalling::send_soup_msg_with_response_callback(
    const SoupRequest& request, std::optional<Duration> timeout, SoupResponseWaiterPtr waiter) {
  auto key = make_key();
  co_await send_soup_msg_with_response_internal(std::move(key), request, timeout,
                                                std::move(waiter));
}

namespace {

boost::asio::awaitable<SendResult> send_at_once(SignallingStateBundle& bundle, const Signal& signal,
                                                const std::string& mtg,
                                                const core_types::PeerId& peer, bool last) {
  // The lock is held until the write has finished, so other users of the channel, is_connected()
  // included, wait for it.
  auto channel = co_await bundle.channel.lock();
  auto value = write_signal(signal);
  if (!value) co_return fail(value.error());
  if (std::holds_alternative<JoinForSig>(signal))
    augment_soup_signal(*value, mtg, peer.to_string());
  PLOXA_TRACE(kLogTarget, "!-> {}", trace_text(*value));
  auto sending = last ? (*channel)->send_last(*value) : (*channel)->send_now(*value);
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(SignallingError::priority_send_failed(sent.error()));
  co_return SendResult{};
}

}  // namespace

boost::asio::awaitable<SendResult> SoupSignalling::send_now(const Signal& signal,
                                                            const std::string& mtg,
                                                            const core_types::PeerId& peer) {
  co_return co_await send_at_once(*bundle_, signal, mtg, peer, false);
}

boost::asio::awaitable<SendResult> SoupSignalling::send_last(const Signal& signal,
                                                             const std::string& mtg,
                                                             const core_types::PeerId& peer) {
  co_return co_await send_at_once(*bundle_, signal, mtg, peer, true);
}

// Takes no lock itself: the caller must keep the sender alive, as process() in the send queue does
// with its read guard. Only a join carries the peer and the meeting; for other signals both
// arguments go unused.
SendResult send_signal(const OutboundSender& sender, const std::string& mtg,
                       const core_types::PeerId& peer, const Signal& signal) {
  auto value = write_signal(signal);
  if (!value) return fail(value.error());
  if (std::holds_alternative<JoinForSig>(signal))
    augment_soup_signal(*value, mtg, peer.to_string());
  PLOXA_TRACE(kLogTarget, "-> {}", trace_text(*value));
  if (sender.send(std::move(*value))) {
    return fail(SignallingError::signal_send_failed(
        {core_types::signalling::TrySendError::Kind::Disconnected}));
  }
  return SendResult{};
}

// Adds a request key as _sendTs, which needs msgData to be an object: a SigPresence without a
// presence would end in fatal. Passing the bundle's counter keeps these keys distinct from those
// of make_key().
SendResult send_signal_unmanaged(const OutboundSender& sender,
                                 std::optional<std::chrono::system_clock::time_point> time,
                                 const Signal& signal, std::atomic<std::uint32_t>& counter) {
  auto value = write_signal(signal);
  if (!value) return fail(value.error());
  augment_soup_msg(*value,
                   make_request_key(time.value_or(std::chrono::system_clock::now()), counter));
  if (sender.send(std::move(*value))) {
    return fail(plain(SignallingError::Kind::FailedToSendValueToMessageChannel));
  }
  return SendResult{};
}

boost::asio::awaitable<bool> SoupSignalling::is_connected() {
  auto channel = co_await bundle_->channel.lock();
  co_return (*channel)->has_socket();
}

}  // namespace ploxa::soup::signalling
