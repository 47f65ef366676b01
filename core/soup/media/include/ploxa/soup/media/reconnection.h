// Reconnection of a disconnected transport through ICE restarts.
//
// A transport's connection-state listener posts, on "disconnected" or "failed", the network status
// "interrupted" and then `MediasoupManagerActionTryToReconnectDisconnectedTransport` onto the
// manager's queue, so the status always precedes the reconnection it causes. The action runs
// on the queue's thread: it takes the direction's in-progress guard when it can and spawns
// `try_to_reconnect_disconnected_transport` on the async runtime, detached, and answers at
// once.
//
// The task tries up to 3 ICE restarts ("restart-ice" to the SFU, then the new ICE parameters
// to the transport) while the transport is disconnected or failed, each limited to 5 s, with
// a 5 s pause after every attempt. It ends as
// soon as the transport is connected again, at the library's first refusal of a transport
// failed for good (told to the owner at once), or when the manager's slot no longer holds it
// (torn down or replaced: it closes the transport it was given). It shares with the manager
// only the slot (read under its lock), the tracker flag and the signalling client. All waits
// follow the runtime's clock, so tests drive it on a manual one; the transport and the slot
// are seen through `ReconnectTarget`, so tests give fakes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/sync/in_progress_tracker.h"
#include "ploxa/soup/media/manager.h"
#include "ploxa/soup/messages/soup_direction.h"

namespace ploxa::soup::media {

using messages::SoupDirection;

inline constexpr int kReconnectAttempts = 3;
inline constexpr std::chrono::seconds kIceRestartTimeout{5};
inline constexpr std::chrono::seconds kReconnectPause{5};
// How a refusal begins when the transport failed beyond what an ICE restart mends (its DTLS
// failed): the reconnection gives up at the first such refusal.
inline constexpr std::string_view kFailedForGood = "the transport failed and takes no ICE restart";

// "Send", "Recv".
std::string_view direction_name(SoupDirection direction);
// "send", "recv".
std::string_view direction_text(SoupDirection direction);

// Whether a transport's state text starts a reconnection: "disconnected", and "failed" too,
// which ICE reaches after a cut of a few seconds and never leaves without a restart.
bool starts_reconnection(std::string_view state);

// The network status a transport's state text reports, if any: "connected" is connected,
// "disconnected" and "failed" interrupted, each reported every time. "completed" is connected
// only while the last status reported (`last`, updated) is not: ICE may reach it without
// "connected", after a restart too, and the host must hear that the transport is back.
std::optional<NetworkEventType> network_status_of(std::string_view state,
                                                  std::optional<NetworkEventType>& last);

template <class Direction>
struct MediasoupManagerActionTryToReconnectDisconnectedTransport {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName =
      std::is_same_v<Direction, mc::Send>
          ? "MediasoupManagerActionTryToReconnectDisconnectedTransport<Send>"
          : "MediasoupManagerActionTryToReconnectDisconnectedTransport<Recv>";
  std::shared_ptr<mc::Transport<Direction>> transport;
  MediaSignallingPtr signalling;
  TransportSlotPtr<Direction> slot;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

// One transport as the reconnection sees it, whatever its direction.
struct ReconnectTarget {
  enum class InSlot { Empty, Other, This };

  std::function<std::string()> id;
  std::function<mc::PeerConnectionState()> state;
  std::function<mediasoupclient::ClientResult<void>(const mediasoupclient::IceParameters&)>
      restart_ice;
  // Looks at the manager's slot under its read lock; closes this transport (still under the
  // lock) unless the slot holds it.
  std::function<boost::asio::awaitable<InSlot>()> check_slot_or_close;
};

// `Transport` needs id(), connection_state(), restart_ice(IceParameters), close() and ==
// (the same library transport); `Slot` a `cell` holding an optional shared `Transport`.
template <class Transport, class Slot>
ReconnectTarget reconnect_target(std::shared_ptr<Transport> transport, std::shared_ptr<Slot> slot) {
  ReconnectTarget target;
  target.id = [transport] { return transport->id(); };
  target.state = [transport] { return transport->connection_state(); };
  target.restart_ice = [transport](const mediasoupclient::IceParameters& parameters) {
    return transport->restart_ice(parameters);
  };
  target.check_slot_or_close = [transport,
                                slot]() -> boost::asio::awaitable<ReconnectTarget::InSlot> {
    auto current = co_await slot->cell.read();
    using InSlot = ReconnectTarget::InSlot;
    const auto& held = *current;
    const InSlot found = !held || !*held        ? InSlot::Empty
                         : **held == *transport ? InSlot::This
                                                : InSlot::Other;
    if (found != InSlot::This) transport->close();
    co_return found;
  };
  return target;
}

// Told, with the SFU's last refusal, when the task ends because the SFU refused every
// restart; may run on any thread.
using GivenUp = std::function<void(const std::string& reason)>;

using RestartResult = common_utils::errors::Result<void, SoupSfuClientError>;
using ReconnectResult = common_utils::errors::Result<void, std::string>;

// The restart itself: "restart-ice" to the SFU, then its ICE parameters to the transport. An
// answer with neither "error" nor "iceParameters" is `std::nullopt` (it ends the task).
boost::asio::awaitable<std::optional<RestartResult>> restart_ice(const ReconnectTarget& transport,
                                                                 MediaSignalling& signalling);

// The reconnection task; without a guard it only logs that one runs already. Its error is the
// text of an answer it could not apply.
boost::asio::awaitable<ReconnectResult> try_to_reconnect_disconnected_transport(
    std::optional<common_utils::sync::InProgressTrackerGuard> guard, ReconnectTarget transport,
    MediaSignallingPtr signalling, int attempts, SoupDirection direction, GivenUp given_up = {});

// The action's work: takes the tracker's guard if it can and spawns the task on the current
// runtime, detached; an error that ends the task is logged.
void start_reconnection(const common_utils::sync::InProgressTracker& tracker,
                        ReconnectTarget transport, MediaSignallingPtr signalling,
                        SoupDirection direction, GivenUp given_up = {});

}  // namespace ploxa::soup::media
