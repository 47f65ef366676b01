// SoupSignalling: one call client's signalling client.
//
// It keeps the WebSocket connection to the SFU worker the room lookup named: it opens it
// (up to 5 attempts, 5 s apart), joins for signalling ("join-for-sig", then waits for the
// server's first "sig-ack"), keeps it alive ("sig-ack" every 2 s, "sig-presence" every 5 s),
// notices 10 s of silence or a failed socket and recovers (room lookup up to 3 times, then
// reconnects, falling back to the last address it knew), and follows the meeting when the
// server moves it. It sends the client's signals and SFU requests, matches each SFU answer
// to its request by the key "_sendTs"/"_kTs" (10 s time-out), and dispatches every incoming
// message: to the call manager (`CallManagerLink`), to the call client's handler of SFU pushes
// and to the subscribers of `SignallingEvent`.
//
// Ownership and threads. `SoupSignalling` is a cheap handle on one shared
// `SignallingStateBundle`, created with the call client and living as long as it. The
// bookkeeping (subscribers, handlers, pending requests) is `SoupSignallingState` on the task
// queue "SoupSignalling" (state.h). Everything else runs as tasks on the async runtime: per
// connection a receive task, a send task, two heartbeats and a message loop; per join one
// recovery loop; per pending request a time-out task. Shared members sit behind async locks;
// where several are held together the order is `outgoing`, `meeting_session`, then `channel`.
// Openings are serialised: a recovery never runs beside the join's own attempts.
//
// Callers: the call client (create, `open` at join, `disconnect` at leave), the call
// manager's SFU emitter (through `SoupSendQueue`), the media session manager
// (`send_soup_msg_with_response*`, `is_connected`) and the telemetry (`send_signal_unmanaged`).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ploxa/common_utils/log/ploxa_logger.h"
#include "ploxa/common_utils/log/span.h"
#include "ploxa/common_utils/runtime/wait_list.h"
#include "ploxa/common_utils/sync/async_lock.h"
#include "ploxa/common_utils/sync/atomic.h"
#include "ploxa/common_utils/timers/clock.h"
#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/common_utils/url/room_url.h"
#include "ploxa/core_types/soup_types.h"
#include "ploxa/soup/signalling/ports.h"
#include "ploxa/soup/signalling/sfu_messages.h"
#include "ploxa/soup/signalling/signal.h"
#include "ploxa/soup/signalling/signal_channel.h"
#include "ploxa/soup/signalling/state.h"
#include "ploxa/soup/signalling/types.h"

namespace ploxa::soup::signalling {

using common_utils::timers::Duration;

// The client's fixed time limits; tests shorten them.
struct SignallingTimings {
  Duration stale_after = std::chrono::seconds(10);
  Duration retry_pause = std::chrono::seconds(5);
  int open_attempts = 5;
  Duration first_ack_timeout = std::chrono::seconds(10);
  Duration sig_ack_period = std::chrono::seconds(2);
  Duration presence_period = std::chrono::seconds(5);
  Duration request_timeout = std::chrono::seconds(10);
  int recovery_lookup_attempts = 3;
  int move_lookup_attempts = 40;
};

// The signalling hosts' domain: ".wss.<domain>" becomes "-wss.<domain>" on even attempts.
inline constexpr std::string_view kSignallingDomain = "ploxa.example";

using ProxyCell = common_utils::sync::AsyncRwLock<std::optional<core_types::ProxyUrl>>;

// One join's cancellation, set once and for good by the leave (or by a release while the
// join still waits on the server). The join's openings and recoveries read it before every
// step, and their waits on the server end as soon as it is set. Thread-safe.
class Cancellation {
 public:
  void cancel();
  bool is_cancelled() const;
  // Completes once cancelled.
  boost::asio::awaitable<void> wait();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;  // guarded by mutex_
  common_utils::runtime::WaitList waiters_;
};
using CancelFlag = std::shared_ptr<Cancellation>;

// Which connection a signal came from: every opening attempt takes the next number; 0 is none.
using ConnectionId = std::uint64_t;

struct SignallingOptions {
  SignallingTimings timings;
  common_utils::url::EnvironmentSettings environment = common_utils::url::default_environment();
  std::shared_ptr<RoomLookup> room_lookup;      // required for recovery and forced moves
  std::shared_ptr<SessionTelemetry> telemetry;  // none: no telemetry session
  std::shared_ptr<ProxyCell> proxy;             // none: never proxied
  common_utils::url::AboutClient about_client;  // "aboutClient" of "join-for-sig"
  std::function<std::unique_ptr<SignalChannel>()> channel_factory;  // none: WsSignalChannel
};

using LoggerCell = common_utils::sync::AsyncRwLock<common_utils::log::PloxaLogger>;

struct SignallingStateBundle {
  common_utils::sync::AsyncRwLock<std::optional<std::string>> wss_uri;
  common_utils::sync::AsyncMutex<std::unique_ptr<SignalChannel>> channel;
  common_utils::sync::AsyncMutex<std::optional<MeetingString>> meeting_session;
  common_utils::sync::AsyncMutex<std::optional<core_types::AuthToken>> auth_token;
  common_utils::sync::AsyncRwLock<std::optional<OutboundSender>> outgoing;
  std::shared_ptr<std::atomic<std::uint32_t>> request_counter =
      std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<LoggerCell> logger;  // may be absent: nothing is uploaded
  SignallingQueuePtr task_queue;
  common_utils::sync::Atomic<std::optional<CancelFlag>> reconnect_cancel;
  // The connection whose signals may act: the last attempt that succeeded, until it is
  // replaced or closed. Alarms naming another one are dropped.
  std::atomic<ConnectionId> current_connection{0};
  std::atomic<ConnectionId> last_connection{0};
  // Set by `abandon_requests` until the next `open`: SFU requests fail at once.
  std::atomic<bool> requests_abandoned{false};
  // Held by every opening (the join's and each reconnection's) for its whole run.
  common_utils::sync::AsyncMutex<int> opening;
  // Set by `open`, read by the recovery and the dispatch.
  common_utils::sync::Atomic<std::shared_ptr<CallManagerLink>> call_manager;
  SignallingOptions options;
  common_utils::log::SpanPtr span;
};

// What the join hands to `open`.
struct OpenParameters {
  std::optional<core_types::WorkerInfo> worker;  // from the room lookup
  common_utils::url::UrlParameters room;
  std::optional<std::string> meeting_join_token;
  std::shared_ptr<CallManagerLink> call_manager;
  // The join's cancellation, when its caller wants to cut it short; none: `open` makes one.
  CancelFlag cancel;
};

class SoupSignalling {
 public:
  // Creates the bundle and the task queue "SoupSignalling" (capacity 256). Needs the async
  // runtime current on the calling thread.
  static SoupSignalling create(common_utils::log::SpanPtr span, std::shared_ptr<LoggerCell> logger,
                               SignallingOptions options);

  const std::shared_ptr<SignallingStateBundle>& bundle() const { return bundle_; }
  const SignallingQueuePtr& task_queue() const { return bundle_->task_queue; }

  // The join: stores the meeting and the token, then starts the recovery loop and opens the
  // channel to the worker; on success the new outbound sender is in `outgoing`.
  boost::asio::awaitable<SendResult> open(OpenParameters parameters, MeetingString meeting,
                                          core_types::AuthToken auth_token);
  // The signalling half of leaving: uploads the logs, says "sig-disconnect", closes the
  // channel, tells subscribers `Disconnected` and cancels every pending request.
  boost::asio::awaitable<void> disconnect();
  // The start of a leave, before the call's peer id changes: the current join's openings and
  // recoveries stop at their next step (the connection itself stays until `disconnect`).
  // Does not wait; any thread.
  void cancel_openings();
  // The start of a leave too, once the call is leaving: the requests waiting for an answer fail
  // now and later ones at once, so that nothing queued behind them (the media session's actions,
  // the leave's own teardown) waits out their time-outs on a server that stopped answering.
  // Until the next `open`. Does not wait; any thread.
  void abandon_requests();
  boost::asio::awaitable<bool> is_connected();

  // Sending (send.cpp).
  boost::asio::awaitable<SendResult> send_soup_msg(std::optional<std::string> key,
                                                   const SoupRequest& request);
  boost::asio::awaitable<SoupResponseResult> send_soup_msg_with_response(
      const SoupRequest& request, std::optional<Duration> timeout = std::nullopt);
  boost::asio::awaitable<void> send_soup_msg_with_response_callback(const SoupRequest& request,
                                                                    std::optional<Duration> timeout,
                                                                    SoupResponseWaiterPtr waiter);
  boost::asio::awaitable<void> send_soup_msg_with_response_internal(std::string key,
                                                                    const SoupRequest& request,
                                                                    std::optional<Duration> timeout,
                                                                    SoupResponseWaiterPtr waiter);
  // Priority route: written on the socket at once, ahead of anything queued.
  boost::asio::awaitable<SendResult> send_now(const Signal& signal, const std::string& mtg,
                                              const core_types::PeerId& peer);
  // The same for the connection's last signal, the goodbye: nothing queued is written after it.
  boost::asio::awaitable<SendResult> send_last(const Signal& signal, const std::string& mtg,
                                               const core_types::PeerId& peer);
  std::string make_key();

 private:
  explicit SoupSignalling(std::shared_ptr<SignallingStateBundle> bundle)
      : bundle_(std::move(bundle)) {}
  std::shared_ptr<SignallingStateBundle> bundle_;
};

// Writes a signal into an outbound sender (the heartbeats' and the send queue's route).
SendResult send_signal(const OutboundSender& sender, const std::string& mtg,
                       const core_types::PeerId& peer, const Signal& signal);
// The metrics route: keyed, undecorated, into the given sender.
SendResult send_signal_unmanaged(const OutboundSender& sender,
                                 std::optional<std::chrono::system_clock::time_point> time,
                                 const Signal& signal, std::atomic<std::uint32_t>& counter);
// "{seconds*1000}.{n}".
std::string make_request_key(std::chrono::system_clock::time_point now,
                             std::atomic<std::uint32_t>& counter);
// The address of one opening attempt: through the proxy, then on even attempts the
// sub-domain rewrite.
std::string attempt_address(const std::string& address, const std::optional<std::string>& proxy,
                            int attempts_left);

}  // namespace ploxa::soup::signalling
