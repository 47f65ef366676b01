// The signalling event task: rejoin after a reconnection, leave when the room is deleted or
// the connection is lost for good.
#include "call_flows.h"
#include "ploxa/call_manager/lifecycle/join_as_new_peer.h"
#include "ploxa/call_manager/publishing/reconnect_send_transport.h"
#include "ploxa/call_manager/subscription/reconnect_recv_transport.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/native/execution_context.h"
#include "ploxa/soup/media/errors.h"
#include "ploxa/soup/media/reconnection.h"

namespace ploxa::native {

namespace cm = call_manager;
namespace events = call_manager::events;
namespace log = common_utils::log;
using soup::signalling::SignallingEvent;

namespace {

const std::optional<std::string> kRoomDeleted = "Room deleted";
const std::optional<std::string> kSignallingFailed = "Signalling failed";

std::vector<log::Field> uploaded() {
  return {log::Field{"SendLog", true}};
}

// A reconnection whose answer was dropped is logged as the manager's aborted task, in the
// debug form this line has always had.
std::string aborted_task() {
  using ManagerError = soup::media::MediasoupManagerError;
  return "MediasoupManagerError(" + ManagerError(ManagerError::TaskAborted{}).diagnostic() + ")";
}

// An answer from a call manager that is gone reads as a dropped event.
template <class E>
boost::asio::awaitable<cm::Answer<typename E::Output>> ask(const CallHandles& handles, E event) {
  auto call_manager = handles.call_manager.lock();
  if (!call_manager) co_return cm::cancelled<typename E::Output>();
  co_return co_await call_manager->post_and_wait_async(std::move(event));
}

boost::asio::awaitable<void> on_reconnected(const CallHandles& handles) {
  PLOXA_LOG_WITH(log::Level::Debug, kLogTarget, uploaded(), "signalling was reconnected");
  auto rejoined = co_await ask(handles, events::CallManagerEventJoinAsNewPeer{});
  if (!rejoined) {
    PLOXA_ERROR(kLogTarget, "Failed to re-join room: {}", cm::debug_string(rejoined.error()));
  }
  auto send = co_await ask(handles, events::CallManagerEventReconnectSendTransport{});
  if (!send) {
    PLOXA_ERROR(kLogTarget, "Failed to reconnect send transport: {}", aborted_task());
  } else if (!send.value()) {
    PLOXA_ERROR(kLogTarget, "Failed to reconnect send transport: {}",
                send.value().error().diagnostic());
  }
  auto recv = co_await ask(handles, events::CallManagerEventReconnectRecvTransport{});
  if (!recv) {
    PLOXA_ERROR(kLogTarget, "Failed to reconnect recv transport: {}",
                cm::debug_string(recv.error()));
  }
}

}  // namespace

boost::asio::awaitable<void> end_call_without_media(CallHandles handles,
                                                    HostEventSender host_events,
                                                    std::string reason) {
  // A call that stays "joined" with a transport the SFU no longer serves would report a call
  // that carries nothing as a live one.
  if (!claim_call_end(handles)) co_return;
  emit_error(host_events, reason);
  (void)co_await leave_claimed_call(handles, std::move(reason));
}

boost::asio::awaitable<void> after_recovery_given_up(CallHandles handles,
                                                     HostEventSender host_events, bool send,
                                                     std::string reason) {
  // The session that owns a transport knows it: one that does not is not that session. A
  // transport whose DTLS failed at setup says nothing of the next one, as long as the
  // failures stay few.
  const bool unknown = reason.find("unknown transport") != std::string::npos;
  const bool failed = reason.starts_with(soup::media::kFailedForGood) && handles.life &&
                      handles.life->failed_transports_remade.fetch_add(1) < kFailedTransportRemakes;
  if (unknown || failed) {
    PLOXA_WARN(kLogTarget, "the {} transport {}: making a new one", send ? "send" : "receive",
               unknown ? "is no longer known to the SFU" : "failed for good");
    bool made = false;
    if (send) {
      auto answer = co_await ask(handles, events::CallManagerEventReconnectSendTransport{});
      made = answer && answer.value();
    } else {
      auto answer = co_await ask(handles, events::CallManagerEventReconnectRecvTransport{});
      made = answer && answer.value();
    }
    if (made) co_return;
  }
  co_await end_call_without_media(std::move(handles), std::move(host_events),
                                  "Media connection failed: the " +
                                      std::string(send ? "send" : "receive") +
                                      " transport could not be reconnected: " + reason);
}

boost::asio::awaitable<void> handle_signalling_events(
    common_utils::runtime::mpsc::UnboundedReceiver<SignallingEvent> events,
    HostEventSender host_events, CallHandles handles) {
  while (auto event = co_await events.recv()) {
    switch (*event) {
      case SignallingEvent::Reconnected:
        co_await on_reconnected(handles);
        break;
      case SignallingEvent::RoomDeleted:
        PLOXA_LOG_WITH(log::Level::Debug, kLogTarget, uploaded(), "signalling room deleted");
        (void)co_await leave_call(handles, kRoomDeleted);
        break;
      case SignallingEvent::ReconnectFailed:
        PLOXA_LOG_WITH(log::Level::Error, kLogTarget, uploaded(),
                       "signalling failed and will not reconnect");
        // The host learns why before the call states say it is over: a lost call is not a
        // leave it asked for.
        if (claim_call_end(handles)) {
          emit_error(host_events, *kSignallingFailed);
          (void)co_await leave_claimed_call(handles, kSignallingFailed);
        }
        break;
      default:  // Disconnected: our own leave's
        break;
    }
  }
}

}  // namespace ploxa::native
