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
// (torn down or replaced: the manager closed it). It shares with the manager only the slot
// (read under its lock), the tracker flag and the signalling client. The new ICE parameters
// are applied by `MediasoupManagerActionRestartIce` on the manager's queue, where every other
// call on the transport and its consumers and producers runs (the library wants them
// serialised), and only while the slot still holds the transport. All waits follow the
// runtime's clock, so tests drive it on a manual one; the transport and the slot are seen
// through `ReconnectTarget`, so tests give fakes.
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

// Applies new ICE parameters to the transport on the manager's queue, unless the slot no
// longer holds it (`TransportRestartIceFailed`).
template <class Direction>
struct MediasoupManagerActionRestartIce {
  using Success = mediasoupclient::ClientResult<void>;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = std::is_same_v<Direction, mc::Send>
                                                ? "MediasoupManagerActionRestartIce<Send>"
                                                : "MediasoupManagerActionRestartIce<Recv>";
  std::shared_ptr<mc::Transport<Direction>> transport;
  mediasoupclient::IceParameters parameters;
  boost::asio::awaitable<ManagerResult<Success>> run(MediasoupManagerState& state,
                                                     ManagerQueuePtr queue) &&;
};

// One transport as the reconnection sees it, whatever its direction.
struct ReconnectTarget {
  enum class InSlot { Empty, Other, This };

  std::function<std::string()> id;
  std::function<mc::PeerConnectionState()> state;
  // Applies the SFU's new ICE parameters while the manager's slot holds this transport.
  std::function<boost::asio::awaitable<mediasoupclient::ClientResult<void>>(
      mediasoupclient::IceParameters)>
      restart_ice;
  // Looks at the manager's slot under its read lock. The transport is never closed here: the
  // manager closes what it takes out of the slot, on its queue.
  std::function<boost::asio::awaitable<InSlot>()> check_slot;
};

// Where a slot's content stands to `transport`.
template <class Transport>
ReconnectTarget::InSlot slot_holding(const std::optional<std::shared_ptr<Transport>>& held,
                                     const Transport& transport) {
  using InSlot = ReconnectTarget::InSlot;
  if (!held || !*held) return InSlot::Empty;
  return **held == transport ? InSlot::This : InSlot::Other;
}

// `Slot` has a `cell` holding an optional shared `Transport`.
template <class Transport, class Slot>
boost::asio::awaitable<ReconnectTarget::InSlot> check_slot(std::shared_ptr<Transport> transport,
                                                           std::shared_ptr<Slot> slot) {
  auto current = co_await slot->cell.read();
  co_return slot_holding(*current, *transport);
}

// The library's restart, on the calling thread, while the slot (held read meanwhile) holds
// the transport.
template <class Transport, class Slot>
boost::asio::awaitable<mediasoupclient::ClientResult<void>> restart_ice_in_slot(
    std::shared_ptr<Transport> transport, std::shared_ptr<Slot> slot,
    mediasoupclient::IceParameters parameters) {
  auto current = co_await slot->cell.read();
  if (slot_holding(*current, *transport) != ReconnectTarget::InSlot::This) {
    co_return common_utils::errors::fail(mediasoupclient::MediaSoupClientError(
        mediasoupclient::MediaSoupClientError::Kind::TransportRestartIceFailed));
  }
  co_return transport->restart_ice(parameters);
}

// `Transport` needs id(), connection_state(), restart_ice(IceParameters) and == (the same
// library transport). The restart runs on the reconnection's own thread: the manager's
// action replaces it with one on its queue.
template <class Transport, class Slot>
ReconnectTarget reconnect_target(std::shared_ptr<Transport> transport, std::shared_ptr<Slot> slot) {
  ReconnectTarget target;
  target.id = [transport] { return transport->id(); };
  target.state = [transport] { return transport->connection_state(); };
  target.restart_ice = [transport, slot](mediasoupclient::IceParameters parameters) {
    return restart_ice_in_slot(transport, slot, std::move(parameters));
  };
  target.check_slot = [transport, slot] { return check_slot(transport, slot); };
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
