/*
 * Brings a dropped mediasoup transport back by ICE restarts. The manager action builds a
 * ReconnectTarget and start_reconnection spawns a task that holds the direction's tracker guard,
 * so a second task for that direction ends at once. The loop asks the SFU for new ICE parameters
 * and applies them through the target, whose restart is posted to the manager's queue. It stops
 * when the transport connects, leaves its slot, can't be mended or runs out of attempts. GivenUp
 * is called only for refusals, and only while the transport is still in its slot.
 */
#include "ploxa/soup/media/reconnection.h"

#include <utility>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/timers/task.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::media {
namespace {

constexpr std::string_view kReconnectionLogTarget = kManagerLogTarget;

using mc::PeerConnectionState;
using InSlot = ReconnectTarget::InSlot;

// One attempt's restart with its time-out, logged; the answer without ICE parameters is
// returned to end the task. A refusal is kept in `refusal`: the SFU's, or the library's for a
// failed transport (one whose DTLS failed takes no restart, and stays failed: `for_good`).
boost::asio::awaitable<bool> attempt_restart(const ReconnectTarget& transport,
                                             MediaSignalling& signalling, SoupDirection direction,
                                             std::optional<std::string>& refusal, bool& for_good) {
  const auto text = direction_text(direction);
  // The time-out covers both the SFU's answer and applying it. The result has three layers: no
  // outcome is a time-out, an empty outcome is an answer without ICE parameters, and the innermost
  // tells success from failure.
  auto outcome = co_await common_utils::timers::platform_independent_timeout(
      kIceRestartTimeout, restart_ice(transport, signalling));
  if (!outcome) {
    PLOXA_ERROR(kReconnectionLogTarget, "Error reconnecting {} transport: timeout", text);
    // A time-out uses up the attempt but sets no refusal, so a path that is merely lost doesn't
    // add up to giving the transport up.
    co_return true;
  }
  if (!outcome.value()) co_return false;
  const auto& restarted = *outcome.value();
  if (restarted) {
    PLOXA_ERROR(kReconnectionLogTarget, "Ice reconnecting for {} transport worked", text);
  } else {
    PLOXA_ERROR(kReconnectionLogTarget, "Error reconnecting {} transport: {}", text,
                restarted.error().diagnostic());
    // A signalling error matches neither branch and leaves `refusal` empty: the link may come
    // back, and a later attempt can still succeed.
    if (restarted.error().holds<SoupSfuClientError::ServerSide>()) {
      refusal = restarted.error().text();
    } else if (restarted.error().holds<SoupSfuClientError::MediasoupClient>() &&
               transport.state() == PeerConnectionState::Failed) {
      refusal = std::string(kFailedForGood) + " (" + restarted.error().text() + ")";
      for_good = true;
    }
  }
  co_return true;
}

}  // namespace

std::string_view direction_name(SoupDirection direction) {
  return direction == SoupDirection::Send ? "Send" : "Recv";
}

std::string_view direction_text(SoupDirection direction) {
  return direction == SoupDirection::Send ? "send" : "recv";
}

bool starts_reconnection(std::string_view state) {
  return state == "disconnected" || state == "failed";
}

// Maps a state to what the host should hear, and `last` remembers the latest status reported.
// After "connected", a "completed" gives nothing; after "disconnected" it gives Connected. A
// repeated "connected" is reported each time. States not named here, such as "checking", give
// nullopt and leave `last` as it was.
std::optional<NetworkEventType> network_status_of(std::string_view state,
                                                  std::optional<NetworkEventType>& last) {
  std::optional<NetworkEventType> status;
  if (state == "connected") status = NetworkEventType::Connected;
  if (state == "disconnected" || state == "failed") status = NetworkEventType::Interrupted;
  // "completed" only tells of a return the host has not heard of yet.
  if (state == "completed" && last != NetworkEventType::Connected) {
    status = NetworkEventType::Connected;
  }
  if (status) last = status;
  return status;
}

// nullopt stands for an answer with neither an error nor ICE parameters; every other ending is a
// RestartResult that holds success or the kind of failure. attempt_restart relies on that split,
// since the first ends the reconnection and the second allows another attempt.
boost::asio::awaitable<std::optional<RestartResult>> restart_ice(const ReconnectTarget& transport,
                                                                 MediaSignalling& signalling) {
  using Client = SoupSfuClientError;
  messages::SoupRequest request(messages::request::RestartIce{transport.id()});
  auto answer = co_await signalling.send_with_response(std::move(request), std::nullopt);
  if (!answer) co_return RestartResult(Client(Client::Signalling{answer.error()}));
  auto response = wire_json::from_value<messages::RestartIceResponse>(answer.value().msg_data);
  if (!response) {
    const auto& error = response.error();
    co_return RestartResult(
        Client(Client::Signalling{SignallingError::response_deserialization_failed(
            core_types::signalling::JsonError{error.to_string(), error.to_string()})}));
  }
  // Checked before the parameters, because a refusal that carries none would otherwise pass for
  // the nullopt case and end the task without counting as refused.
  if (response.value().error) {
    co_return RestartResult(Client(Client::ServerSide{SoupSfuServerSideError(
        SoupSfuServerSideError::TransportIceRestartFailed{*response.value().error})}));
  }
  if (!response.value().ice_parameters) co_return std::nullopt;
  // The SFU has new ICE credentials by now, so the client must take on the matching parameters
  // before the two sides can connect again.
  auto applied = co_await transport.restart_ice(*response.value().ice_parameters);
  if (!applied) {
    PLOXA_WARN(kReconnectionLogTarget, "Failed to restart ICE: {}", debug_of(applied.error()));
    co_return RestartResult(Client(Client::MediasoupClient{applied.error()}));
  }
  co_return RestartResult();
}

namespace {

boost::asio::awaitable<ReconnectResult> reconnect_attempts(const ReconnectTarget& transport,
                                                           MediaSignalling& signalling,
                                                           int attempts, SoupDirection direction,
                                                           const GivenUp& given_up) {
  const auto text = direction_text(direction);
  // Counts the attempts that ended in a refusal. With 3 attempts, two refusals and one time-out
  // leave it at 2, so the transport isn't given up. With 0 attempts both numbers are 0, which is
  // why the refusal text is tested as well.
  int refused = 0;
  std::optional<std::string> refusal;
  for (int attempt = 0;; ++attempt) {
    if (attempt >= attempts) {
      PLOXA_ERROR(kReconnectionLogTarget,
                  "no more attempts left for reconnecting {} transport, bailing", text);
      // Every restart was refused: the SFU no longer serves this transport, or the transport
      // failed beyond what a restart mends; it will carry nothing again. A path that is only
      // lost is not given up: its return starts anew.
      if (refused == attempts && refusal && given_up &&
          co_await transport.check_slot() == InSlot::This) {
        given_up(*refusal);
      }
      co_return ReconnectResult();
    }
    PLOXA_INFO(kReconnectionLogTarget, "attempt {}/{} reconnecting {} transport", attempt + 1,
               attempts, direction_name(direction));
    // Checked at the start of each round, so a transport that recovered during the pause, by
    // itself or through the last restart, ends the loop.
    if (transport.state() == PeerConnectionState::Connected) {
      PLOXA_INFO(kReconnectionLogTarget, "{} transport connected!", text);
      co_return ReconnectResult();
    }
    // The owner may have dropped or replaced the transport during the pause. Restarting the old
    // one would then serve nobody, so both cases end the task without an error.
    switch (co_await transport.check_slot()) {
      case InSlot::Empty:
        PLOXA_INFO(kReconnectionLogTarget, "this {} transport is no longer valid, bailing", text);
        co_return ReconnectResult();
      case InSlot::Other:
        PLOXA_INFO(kReconnectionLogTarget, "{} transport has been replaced, bailing", text);
        co_return ReconnectResult();
      case InSlot::This:
        break;
    }
    // Attempts count from 0, so this appears once, in the third round, after two pauses.
    if (attempt == 2)
      PLOXA_WARN(kReconnectionLogTarget, "{} transport changed to disconnected", text);
    // A failed transport is restarted too: ICE leaves "failed" only through a restart.
    const auto state = transport.state();
    // The state is read afresh because check_slot may have suspended. A transport that is still
    // connecting is neither connected nor down, so it just waits out this attempt.
    const bool down =
        state == PeerConnectionState::Disconnected || state == PeerConnectionState::Failed;
    // With the signalling link down the SFU can't be asked, so the attempt passes with a pause
    // alone and isn't counted as refused.
    if (down && co_await signalling.is_connected()) {
      PLOXA_INFO(kReconnectionLogTarget,
                 "attempting {} transport reconnection (restart_ice). Attempt: ({})", text,
                 attempt);
      std::optional<std::string> refused_now;
      bool for_good = false;
      if (!co_await attempt_restart(transport, signalling, direction, refused_now, for_good)) {
        co_return common_utils::errors::fail(
            std::string("restart_ice: response.ice_parameters was None"));
      }
      // No later attempt can mend a transport failed beyond a restart: its owner hears now,
      // rather than after the pauses, and may make a new one.
      if (for_good) {
        // The slot is checked again because the transport may have been replaced during the
        // restart, and its owner must not be told to give up a connection that already has a
        // successor.
        if (given_up && co_await transport.check_slot() == InSlot::This) {
          given_up(*refused_now);
        }
        co_return ReconnectResult();
      }
      if (refused_now) {
        ++refused;
        refusal = std::move(refused_now);
      }
    }
    PLOXA_DEBUG(kReconnectionLogTarget, "waiting to reconnect again");
    // The pause follows a successful restart too: ICE needs time to connect, and the next round
    // reads the outcome from the transport's state.
    co_await common_utils::timers::sleep(kReconnectPause);
  }
}

}  // namespace

// Everything comes by value because this coroutine can outlive its caller, and reconnect_attempts
// then borrows from this frame. An empty guard means another task already holds the flag; that
// ends here as a success, since the other task is doing the work.
boost::asio::awaitable<ReconnectResult> try_to_reconnect_disconnected_transport(
    std::optional<common_utils::sync::InProgressTrackerGuard> guard, ReconnectTarget transport,
    MediaSignallingPtr signalling, int attempts, SoupDirection direction, GivenUp given_up) {
  if (!guard) {
    PLOXA_INFO(kReconnectionLogTarget, "Mediasoup transport reconnect already in progress ({})",
               direction_name(direction));
    co_return ReconnectResult();
  }
  auto ended = co_await reconnect_attempts(transport, *signalling, attempts, direction, given_up);
  // Released before the task reports its end, so a waiter sees the flag free.
  guard.reset();
  co_return ended;
}

void start_reconnection(const common_utils::sync::InProgressTracker& tracker,
                        ReconnectTarget transport, MediaSignallingPtr signalling,
                        SoupDirection direction, GivenUp given_up) {
  // The lambda captures nothing and takes all it needs as parameters. It is a temporary that is
  // gone once this statement ends, while parameters are kept in the coroutine's frame.
  // tracker.start() is evaluated here, so the flag is taken before the task gets to run.
  common_utils::timers::platform_independent_spawn(
      [](std::optional<common_utils::sync::InProgressTrackerGuard> held, ReconnectTarget target,
         MediaSignallingPtr link, SoupDirection side,
         GivenUp told) -> boost::asio::awaitable<void> {
        auto ended = co_await try_to_reconnect_disconnected_transport(
            std::move(held), std::move(target), std::move(link), kReconnectAttempts, side,
            std::move(told));
        if (!ended) PLOXA_ERROR(kReconnectionLogTarget, "{}", ended.error());
      }(tracker.start(), std::move(transport), std::move(signalling), direction,
                       std::move(given_up)));
}

template <class Direction>
boost::asio::awaitable<ManagerResult<mediasoupclient::ClientResult<void>>>
MediasoupManagerActionRestartIce<Direction>::run(MediasoupManagerState& state, ManagerQueuePtr) && {
  TransportSlotPtr<Direction> slot;
  // The choice has to be made at compile time: the slot's type depends on Direction, and assigning
  // the other direction's slot must not even be compiled.
  if constexpr (std::is_same_v<Direction, mc::Send>) {
    slot = state.send_transport;
  } else {
    slot = state.recv_transport;
  }
  co_return co_await restart_ice_in_slot(std::move(transport), std::move(slot),
                                         std::move(parameters));
}

// run is a template defined in a source file, so both directions are instantiated here for other
// files to link against.
template struct MediasoupManagerActionRestartIce<mc::Send>;
template struct MediasoupManagerActionRestartIce<mc::Recv>;

namespace {

// The restart posted to the manager's queue; without the queue (the manager is gone) there is
// nothing to restart.
template <class Direction>
boost::asio::awaitable<mediasoupclient::ClientResult<void>> restart_on_queue(
    ManagerQueueWeak weak_queue, std::shared_ptr<mc::Transport<Direction>> transport,
    mediasoupclient::IceParameters parameters) {
  using Client = mediasoupclient::MediaSoupClientError;
  using Action = MediasoupManagerActionRestartIce<Direction>;
  // Kept outside the lock's scope so that the post happens while the queue is held and the wait
  // happens after it has been let go.
  std::optional<boost::asio::awaitable<task_queue::ActionResult<Action>>> pending;
  // The queue is not held while the answer is awaited: the task must not keep it open.
  if (auto queue = weak_queue.lock()) {
    pending.emplace(queue->post_and_await(Action{std::move(transport), std::move(parameters)}));
  }
  if (!pending)
    co_return common_utils::errors::fail(Client(Client::Kind::TransportRestartIceFailed));
  // An awaitable can be awaited just once and must be moved to do so.
  auto answer = co_await std::move(*pending);
  // A post that comes back without an answer gives the same error as a queue that is gone, so
  // restart_ice sees a failed restart from the library in both cases.
  if (!answer)
    co_return common_utils::errors::fail(Client(Client::Kind::TransportRestartIceFailed));
  co_return std::move(answer).value();
}

}  // namespace

// Returns as soon as the task is started, so success here says nothing about whether the transport
// came back. The outcome shows in the transport's state, or in on_recovery_given_up.
template <class Direction>
boost::asio::awaitable<ManagerResult<void>>
MediasoupManagerActionTryToReconnectDisconnectedTransport<Direction>::run(
    MediasoupManagerState& state, ManagerQueuePtr queue) && {
  constexpr bool kSend = std::is_same_v<Direction, mc::Send>;
  const auto connection =
      kSend ? NetworkConnectionType::SendTransport : NetworkConnectionType::RecvTransport;
  // Copied by name: clang finds a plain capture of a constant needless, GCC may need it.
  GivenUp given_up = [callback = state.network_status_callback,
                      kind = connection](const std::string& reason) {
    if (callback) callback->on_recovery_given_up(kind, reason);
  };
  // The transport is copied rather than moved because the restart callback below captures it
  // again.
  auto target = reconnect_target(transport, std::move(slot));
  // The queue is held weakly, so a long reconnection doesn't keep the manager's queue open,
  // whereas the transport is held strongly and stays alive until the task ends.
  target.restart_ice = [weak = ManagerQueueWeak(queue),
                        transport = transport](mediasoupclient::IceParameters parameters) {
    return restart_on_queue<Direction>(weak, transport, std::move(parameters));
  };
  // Each direction has a tracker of its own, so send and receive can reconnect at the same time
  // without blocking each other.
  start_reconnection(kSend ? state.send_reconnect_in_progress : state.recv_reconnect_in_progress,
                     std::move(target), std::move(signalling),
                     kSend ? SoupDirection::Send : SoupDirection::Recv, std::move(given_up));
  co_return ManagerResult<void>();
}

template struct MediasoupManagerActionTryToReconnectDisconnectedTransport<mc::Send>;
template struct MediasoupManagerActionTryToReconnectDisconnectedTransport<mc::Recv>;

}  // namespace ploxa::soup::media
