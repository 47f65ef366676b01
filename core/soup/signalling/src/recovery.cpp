// The recovery loop of one join: it repairs a stale or broken connection (room lookup, then
// reconnection, falling back to the last known address) and hands meeting moves to their
// handler, one action at a time, in arrival order.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include "impl.h"

#include "ploxa/common_utils/log/log.h"

namespace ploxa::soup::signalling::detail {

using boost::asio::awaitable;

namespace {

struct RecoveryTexts {
  const char* start;
  const char* no_worker;
  const char* no_known_uri;
  const char* after_lookup_failed;
  const char* known_uri_failed;
};

constexpr RecoveryTexts kStale{"websocket is stale, reconnecting it",
                               "Room lookup returned no worker during stale websocket reconnect",
                               "No known wss_uri available for stale websocket fallback reconnect",
                               "failed to reconnect stale websocket after lookup: {}",
                               "failed to reconnect stale websocket with known uri: {}"};
constexpr RecoveryTexts kBroken{
    "websocket is broken, reconnecting it",
    "Room lookup returned no worker during broken websocket reconnect",
    "No known wss_uri available for broken websocket fallback reconnect",
    "failed to reconnect broken websocket after lookup: {}",
    "failed to reconnect broken websocket with known uri: {}"};

enum class Outcome { Recovered, Failed, Cancelled };

awaitable<Outcome> recover(RecoveryLoop& loop, const RecoveryTexts& texts) {
  auto& bundle = *loop.signalling.bundle();
  PLOXA_LOG_WITH(common_utils::log::Level::Debug, kLogTarget,
                 (std::vector<common_utils::log::Field>{{"SendLog", true}}), "{}", texts.start);
  auto session_id = co_await loop.call_manager->get_local_peer_id();
  auto proxy = co_await current_proxy(bundle);
  std::optional<std::string> target;
  bool looked_up = false;
  if (bundle.options.room_lookup) {
    auto lookup = co_await bundle.options.room_lookup->retry_lookup_room(
        proxy, loop.room, loop.meeting_join_token, session_id,
        bundle.options.timings.recovery_lookup_attempts);
    if (lookup) {
      const core_types::room::RoomInfo* info = &*lookup;
      if (!info->worker) {
        PLOXA_ERROR(kLogTarget, "{}", texts.no_worker);
        co_return Outcome::Failed;
      }
      target = info->worker->wss_uri;
      looked_up = true;
    } else {
      PLOXA_ERROR(kLogTarget, "lookup failed during reconnect due to {}, retrying on known uri",
                  lookup.error().diagnostic);
    }
  }
  if (!looked_up) {
    target = *co_await bundle.wss_uri.read();
    if (!target) {
      PLOXA_ERROR(kLogTarget, "{}", texts.no_known_uri);
      co_return Outcome::Failed;
    }
  }
  // The lookup can outlast a leave, which must not be followed by a new connection.
  if (is_cancelled(loop.cancel)) co_return Outcome::Cancelled;
  auto reconnected = co_await reconnect_to(loop.signalling, *target, loop.call_manager,
                                           loop.local_session_id, false, loop.cancel);
  if (!reconnected && reconnected.error().kind() == SignallingError::Kind::ReconnectCancelled) {
    co_return Outcome::Cancelled;
  }
  if (!reconnected) {
    PLOXA_ERROR(kLogTarget,
                fmt::runtime(looked_up ? texts.after_lookup_failed : texts.known_uri_failed),
                reconnected.error().debug_string());
    co_return Outcome::Failed;
  }
  co_return Outcome::Recovered;
}

// The next action; nothing when the loop should end.
awaitable<std::optional<SignallingAction>> next_action(RecoveryLoop& loop) {
  using namespace boost::asio::experimental::awaitable_operators;
  for (;;) {
    // Actions first when both are ready.
    if (auto action = loop.actions.try_recv()) co_return action;
    auto first = co_await (loop.actions.recv() || loop.events.recv());
    if (first.index() == 0) co_return std::move(std::get<0>(first));
    auto event = std::get<1>(first);
    if (!event || *event == SignallingEvent::Disconnected) co_return std::nullopt;
  }
}

// An alarm from a connection that is no longer current: an abandoned attempt, or one that a
// recovery or a move has replaced. Acting on it would tear down the good connection.
bool from_old_connection(const SignallingStateBundle& bundle, const SignallingAction& action) {
  ConnectionId named = 0;
  if (const auto* stale = std::get_if<StaleWebsocket>(&action)) {
    named = stale->connection;
  } else if (const auto* broken = std::get_if<BrokenWebsocket>(&action)) {
    named = broken->connection;
  } else {
    return false;
  }
  return named != bundle.current_connection.load();
}

}  // namespace

awaitable<void> recovery_loop(RecoveryLoop loop) {
  auto& bundle = *loop.signalling.bundle();
  for (;;) {
    if (is_cancelled(loop.cancel)) co_return;
    auto action = co_await next_action(loop);
    if (!action) co_return;
    if (from_old_connection(bundle, *action)) {
      PLOXA_DEBUG(kLogTarget, "dropping {} from a connection that is no longer current",
                  debug_string(*action));
      continue;
    }
    loop.call_manager->network_status_updated(NetworkEventType::Interrupted,
                                              NetworkConnectionType::Signalling);
    if (auto* move = std::get_if<MeetingMove>(&*action)) {
      PLOXA_INFO(kLogTarget, "Meeting move");
      co_await handle_meeting_move(loop, std::move(*move));
      continue;
    }
    const bool stale = std::holds_alternative<StaleWebsocket>(*action);
    const Outcome outcome = co_await recover(loop, stale ? kStale : kBroken);
    // A recovery cut short by a leave reports nothing: the call is over, not lost.
    if (outcome == Outcome::Cancelled) co_return;
    bundle.task_queue->post(SoupActionEmitSignallingEvent{{},
                                                          outcome == Outcome::Recovered
                                                              ? SignallingEvent::Reconnected
                                                              : SignallingEvent::ReconnectFailed});
  }
}

}  // namespace ploxa::soup::signalling::detail
