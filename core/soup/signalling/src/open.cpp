// Opening the connection (with retries), its first handshake with the server, the two
// heartbeats, and replacing it with a connection to another worker.
#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "impl.h"
#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/timers/task.h"
#include "ploxa/common_utils/url/parse.h"

namespace ploxa::soup::signalling {

using common_utils::errors::fail;
namespace mpsc = common_utils::runtime::mpsc;
using boost::asio::awaitable;

namespace detail {
namespace {

SignallingError plain(SignallingError::Kind kind) {
  return SignallingError::plain(kind);
}

common_utils::log::Field send_log() {
  return {"SendLog", true};
}

SignallingError cancelled() {
  return plain(SignallingError::Kind::ReconnectCancelled);
}

// Once the leave has begun, the call manager answers with the next call's peer id: nothing
// of that id may reach the server, or the room would announce a participant that never
// leaves.
bool call_left(const CancelFlag& cancel, const core_types::PeerId& call_peer,
               const core_types::PeerId& now) {
  return is_cancelled(cancel) || now != call_peer;
}

// Takes at most one pending event: true when it says the call is leaving.
bool leaving(mpsc::UnboundedReceiver<SignallingEvent>& events) {
  auto event = events.try_recv();
  return event && *event == SignallingEvent::Disconnected;
}

// Once a leave has begun the heartbeats say nothing more: a beat that reached the socket after
// the goodbye would announce the leaver again.
HealthCheck sig_ack_check(OutboundSender sender, MeetingString meeting, core_types::PeerId peer,
                          CancelFlag cancel,
                          std::shared_ptr<mpsc::UnboundedReceiver<SignallingEvent>> events) {
  return [=]() -> awaitable<SendResult> {
    if (leaving(*events) || is_cancelled(cancel)) co_return SendResult{};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto l_ts = std::chrono::duration_cast<std::chrono::seconds>(now).count() * 1000;
    auto sent = send_signal(sender, meeting.text(), peer, SigAck{l_ts});
    if (!sent) PLOXA_ERROR(kLogTarget, "Failed to send sig-ack: {}", sent.error().debug_string());
    co_return sent;
  };
}

HealthCheck presence_check(OutboundSender sender, MeetingString meeting, core_types::PeerId peer,
                           CallManagerPtr call_manager, CancelFlag cancel,
                           std::weak_ptr<SignallingStateBundle> bundle,
                           std::shared_ptr<mpsc::UnboundedReceiver<SignallingEvent>> events) {
  return [=]() -> awaitable<SendResult> {
    if (leaving(*events)) co_return SendResult{};
    auto presence = co_await call_manager->get_presence_all_data();
    if (!presence) co_return fail(plain(SignallingError::Kind::ResponseCanceled));
    // The call is being left: the presence is already the next call's. A disconnect (which
    // may come without the join's cancel flag) first marks no connection current.
    const auto state = bundle.lock();
    if (presence->id != peer || is_cancelled(cancel) || !state ||
        state->current_connection.load() == 0) {
      co_return SendResult{};
    }
    auto sent = send_signal(sender, meeting.text(), peer, SigPresence{std::move(*presence)});
    if (!sent) {
      PLOXA_ERROR(kLogTarget, "Failed to send presence heartbeat: {}", sent.error().debug_string());
    }
    co_return sent;
  };
}

awaitable<void> start_heartbeat(const SignallingStateBundle& bundle, HealthCheck check,
                                Duration period,
                                mpsc::UnboundedSender<SignallingEvent> subscriber) {
  bundle.task_queue->post(SoupActionAddSignallingEventSubscriber{{}, std::move(subscriber)});
  auto channel = co_await const_cast<SignallingStateBundle&>(bundle).channel.lock();
  (*channel)->start_healthcheck(std::move(check), period);
}

// Waits for the first acknowledgement or a server error, whichever comes first, at most
// `limit`: a server that never answers must not hang the join, nor a leave that waits for it.
awaitable<SendResult> await_first_ack(mpsc::UnboundedReceiver<OpenerNotice>& notices,
                                      Duration limit, const CancelFlag& cancel) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto clock = co_await common_utils::timers::current_clock();
  const auto deadline = clock->deadline_after(limit);
  // One flat race: a time-out around a race of two would see the second one's end as its own.
  auto first = co_await (notices.recv() || cancel->wait() || clock->sleep_until(deadline));
  if (first.index() == 2) co_return fail(plain(SignallingError::Kind::ResponseReceiveTimeout));
  if (first.index() == 1) co_return fail(cancelled());
  auto& notice = std::get<0>(first);
  // The connection's message loop ended before either came.
  if (!notice) co_return fail(SignallingError::response_receive_failed());
  if (auto* error = std::get_if<ServerError>(&*notice)) {
    co_return fail(SignallingError::join_for_sig_failed(std::move(*error)));
  }
  co_return SendResult{};
}

// The pause between two attempts, cut short by the cancellation.
awaitable<void> pause(Duration length, const CancelFlag& cancel) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto either = common_utils::timers::sleep(length) || cancel->wait();
  (void)co_await std::move(either);
}

// One attempt. Longer than most: its steps are one sequence of awaits, in wire order.
awaitable<SignallingResult<OutboundSender>> open_channel(SoupSignalling signalling,
                                                         std::string address,
                                                         CallManagerPtr call_manager,
                                                         CancelFlag cancel,
                                                         core_types::PeerId call_peer) {
  auto& bundle = *signalling.bundle();
  PLOXA_LOG_WITH(common_utils::log::Level::Debug, kLogTarget, {send_log()},
                 "opening signalling channel to {}",
                 common_utils::url::redact_credentials(address));
  std::optional<std::pair<OutboundSender, ChannelEvents>> opened;
  {
    using namespace boost::asio::experimental::awaitable_operators;
    auto channel = co_await bundle.channel.lock();
    // A leave waits for this lock: it cuts short a handshake a frozen server never finishes
    // instead of waiting for its time-out.
    auto raced = co_await ((*channel)->open(address) || cancel->wait());
    if (raced.index() == 1) co_return fail(cancelled());
    auto& result = std::get<0>(raced);
    if (!result) co_return fail(SignallingError::channel_open_failed(result.error()));
    opened.emplace(std::move(*result));
  }
  const ConnectionId connection = ++bundle.last_connection;
  OutboundSender sender = opened->first;
  auto [notifier, notices] = mpsc::unbounded_channel<OpenerNotice>();
  MeetingString meeting;
  {
    auto session = co_await bundle.meeting_session.lock();
    if (!*session) common_utils::fatal("signalling opened without a meeting session");
    meeting = **session;
  }
  auto [loop_events, loop_events_receiver] = mpsc::unbounded_channel<SignallingEvent>();
  MessageHandlerContext context{notifier, false,  std::nullopt, std::move(notifier),
                                meeting,  sender, signalling,   call_manager};
  context.connection = connection;
  common_utils::runtime::spawn(
      message_loop(std::move(context), std::move(opened->second), std::move(loop_events_receiver)));
  bundle.task_queue->post(SoupActionAddSignallingEventSubscriber{{}, std::move(loop_events)});

  auto presence = co_await call_manager->get_presence_all_data();
  if (!presence) co_return fail(plain(SignallingError::Kind::ResponseCanceled));
  if (call_left(cancel, call_peer, presence->id)) co_return fail(cancelled());
  JoinForSig join;
  {
    auto token = co_await bundle.auth_token.lock();
    if (!*token) common_utils::fatal("signalling opened without a signalling token");
    join.presence = std::move(*presence);
    join.sig_authz = **token;
    join.mtg_session = core_types::MeetingSessionData::new_random();
    join.about_client = common_utils::url::to_json(bundle.options.about_client);
  }
  auto peer = co_await call_manager->get_local_peer_id();
  if (!peer) co_return fail(plain(SignallingError::Kind::ResponseCanceled));
  if (call_left(cancel, call_peer, *peer)) co_return fail(cancelled());
  // Every argument of a co_await is a named local: GCC 12 destroys temporaries inside one twice.
  const std::string mtg = meeting.text();
  const Signal join_signal = std::move(join);
  if (auto sent = co_await signalling.send_now(join_signal, mtg, *peer); !sent) {
    co_return fail(sent.error());
  }
  if (auto acked =
          co_await await_first_ack(notices, bundle.options.timings.first_ack_timeout, cancel);
      !acked) {
    co_return fail(acked.error());
  }
  presence = co_await call_manager->get_presence_all_data();
  if (!presence) co_return fail(plain(SignallingError::Kind::ResponseCanceled));
  peer = co_await call_manager->get_local_peer_id();
  if (!peer) co_return fail(plain(SignallingError::Kind::ResponseCanceled));
  if (call_left(cancel, call_peer, presence->id) || *peer != call_peer) {
    co_return fail(cancelled());
  }
  if (auto sent = send_signal(sender, meeting.text(), *peer, SigPresence{std::move(*presence)});
      !sent) {
    co_return fail(sent.error());
  }
  {
    auto [subscriber, events] = mpsc::unbounded_channel<SignallingEvent>();
    auto shared = std::make_shared<mpsc::UnboundedReceiver<SignallingEvent>>(std::move(events));
    auto check = sig_ack_check(sender, meeting, *peer, cancel, shared);
    co_await start_heartbeat(bundle, std::move(check), bundle.options.timings.sig_ack_period,
                             std::move(subscriber));
  }
  {
    auto [subscriber, events] = mpsc::unbounded_channel<SignallingEvent>();
    auto shared = std::make_shared<mpsc::UnboundedReceiver<SignallingEvent>>(std::move(events));
    auto check =
        presence_check(sender, meeting, *peer, call_manager, cancel, signalling.bundle(), shared);
    co_await start_heartbeat(bundle, std::move(check), bundle.options.timings.presence_period,
                             std::move(subscriber));
  }
  *co_await bundle.wss_uri.write() = address;
  bundle.current_connection = connection;
  co_return sender;
}

}  // namespace

// The attempts of one opening; the caller holds `opening`.
awaitable<SignallingResult<OutboundSender>> retry_open_channel(SoupSignalling signalling,
                                                               std::string address,
                                                               CallManagerPtr call_manager,
                                                               CancelFlag cancel,
                                                               core_types::PeerId call_peer) {
  auto& bundle = *signalling.bundle();
  for (int left = bundle.options.timings.open_attempts;;) {
    if (is_cancelled(cancel)) {
      PLOXA_DEBUG(kLogTarget, "Cancelling _retry_open_channel");
      co_return fail(plain(SignallingError::Kind::ReconnectCancelled));
    }
    if (left == 0) {
      co_return fail(SignallingError::channel_open_failed(
          SignalChannelError::connection_failed("No more retries")));
    }
    PLOXA_INFO(kLogTarget, "signalling retry ({} attempts left)", left);
    auto proxy = co_await current_proxy(bundle);
    const auto target = attempt_address(address, proxy, left);
    auto opened = co_await open_channel(signalling, target, call_manager, cancel, call_peer);
    if (opened) {
      PLOXA_INFO(kLogTarget, "signalling retry succeeded");
      co_return opened;
    }
    --left;
    {
      // A failed attempt leaves nothing running: its socket, message loop and tasks end here.
      auto channel = co_await bundle.channel.lock();
      (void)co_await (*channel)->close();
    }
    PLOXA_ERROR(kLogTarget, "signalling retry attempt failed, {} left: {}", left,
                opened.error().debug_string());
    co_await pause(bundle.options.timings.retry_pause, cancel);
  }
}

namespace {

// Closes the old connection, saying "sig-bye" first when asked.
awaitable<SendResult> close_step(SignallingStateBundle& bundle, const OutboundSender& old,
                                 const std::string& mtg, const core_types::PeerId& peer,
                                 bool send_bye) {
  if (send_bye) {
    if (auto sent = send_signal(old, mtg, peer, SigBye{}); !sent) co_return sent;
  }
  auto channel = co_await bundle.channel.lock();
  auto closed = co_await (*channel)->close();
  if (!closed) co_return fail(SignallingError::channel_close_failed(closed.error()));
  co_return SendResult{};
}

}  // namespace

awaitable<SendResult> reconnect_to(SoupSignalling signalling, std::string address,
                                   CallManagerPtr call_manager, core_types::PeerId peer,
                                   bool send_bye, CancelFlag cancel) {
  auto& bundle = *signalling.bundle();
  auto opening = co_await bundle.opening.lock();
  {
    auto outgoing = co_await bundle.outgoing.write();
    if (auto old = std::exchange(*outgoing, std::nullopt)) {
      MeetingString meeting;
      {
        auto session = co_await bundle.meeting_session.lock();
        if (!*session) common_utils::fatal("reconnecting without a meeting session");
        meeting = **session;
      }
      const std::string mtg = meeting.text();
      (void)co_await close_step(bundle, *old, mtg, peer, send_bye);
    }
    // Until an attempt succeeds no connection is current: the old one's alarms act on nothing.
    bundle.current_connection = 0;
  }
  if (is_cancelled(cancel)) {
    PLOXA_DEBUG(kLogTarget, "Cancelling reconnect_to");
    co_return fail(plain(SignallingError::Kind::ReconnectCancelled));
  }
  bundle.task_queue->post(SoupActionClearPendingResponseHandlers{});
  auto opened =
      co_await retry_open_channel(signalling, std::move(address), call_manager, cancel, peer);
  if (!opened) co_return fail(opened.error());
  *co_await bundle.outgoing.write() = std::move(*opened);
  call_manager->network_status_updated(NetworkEventType::Connected,
                                       NetworkConnectionType::Signalling);
  co_return SendResult{};
}

}  // namespace detail

awaitable<SendResult> SoupSignalling::open(OpenParameters parameters, MeetingString meeting,
                                           core_types::AuthToken auth_token) {
  auto& bundle = *bundle_;
  bundle.requests_abandoned = false;
  *co_await bundle.meeting_session.lock() = std::move(meeting);
  *co_await bundle.auth_token.lock() = std::move(auth_token);
  if (!parameters.worker) co_return fail(detail::plain(SignallingError::Kind::NoWorkerForRoom));
  auto cancel = parameters.cancel ? parameters.cancel : std::make_shared<Cancellation>();
  bundle.reconnect_cancel.set(cancel);
  bundle.call_manager.set(parameters.call_manager);
  auto [actions, action_receiver] = mpsc::unbounded_channel<SignallingAction>();
  auto [events, event_receiver] = mpsc::unbounded_channel<SignallingEvent>();
  auto peer = co_await parameters.call_manager->get_local_peer_id();
  if (!peer) co_return fail(detail::plain(SignallingError::Kind::ResponseCanceled));
  const std::string address = parameters.worker->wss_uri;
  common_utils::runtime::spawn(detail::recovery_loop(
      detail::RecoveryLoop{*this, std::move(*parameters.worker), std::move(parameters.room),
                           std::move(parameters.meeting_join_token), parameters.call_manager, *peer,
                           cancel, std::move(action_receiver), std::move(event_receiver)}));
  bundle.task_queue->post(SoupActionAddSignallingEventSubscriber{{}, std::move(events)});
  bundle.task_queue->post(SoupActionSetSignallingActionHandler{{}, std::move(actions)});
  // Two openings never run at once: a recovery waits until the join's attempts and its
  // storing of the sender are done.
  auto opening = co_await bundle.opening.lock();
  auto opened =
      co_await detail::retry_open_channel(*this, address, parameters.call_manager, cancel, *peer);
  if (!opened) co_return fail(opened.error());
  *co_await bundle.outgoing.write() = std::move(*opened);
  co_return SendResult{};
}

}  // namespace ploxa::soup::signalling
