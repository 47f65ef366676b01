// The signalling half of leaving a call.
#include "impl.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::soup::signalling {

namespace {

// Says goodbye and closes the channel under `meeting_session`; false when no meeting was ever
// joined, and nothing was done.
boost::asio::awaitable<bool> say_goodbye_and_close(SoupSignalling& signalling) {
  auto& bundle = *signalling.bundle();
  // Held to the end: signals of the send queue wait until the channel is closed.
  auto session = co_await bundle.meeting_session.lock();
  if (!*session) co_return false;
  PLOXA_INFO(kLogTarget, "disconnecting from meeting");
  if (auto flag = bundle.reconnect_cancel.take(); flag && *flag) (*flag)->cancel();
  // Whatever the old connections still report acts on nothing now.
  bundle.current_connection = 0;
  bundle.task_queue->post(SoupActionSetSignallingActionHandler{{}, std::nullopt});
  const std::string mtg = session->value().text();
  auto call_manager = bundle.call_manager.get_clone();
  std::optional<core_types::PeerId> peer;
  if (call_manager) peer = co_await call_manager->get_local_peer_id();
  // Without the call manager's answer nothing is said, but the socket is closed all the same.
  if (peer) {
    if (bundle.logger) {
      auto logger = co_await bundle.logger->write();
      if (auto logs = logger->drain_logs_and_generate_msg()) {
        // Built outside the co_await: GCC 12 destroys braced temporaries inside one twice.
        const Signal signal = SigLogs{std::move(*logs)};
        if (auto sent = co_await signalling.send_now(signal, mtg, *peer); !sent) {
          PLOXA_ERROR(kLogTarget, "Failed to send logs on disconnect: {}",
                      sent.error().debug_string());
        }
      }
    }
    // The last word on this connection: a heartbeat still queued is dropped, not written
    // after it, where it would announce the leaver again.
    const Signal goodbye = SigPresence{};
    if (auto sent = co_await signalling.send_last(goodbye, mtg, *peer); !sent) {
      PLOXA_WARN(kLogTarget, "Failed to signal disconnection: {}", sent.error().debug_string());
    }
  }
  auto channel = co_await bundle.channel.lock();
  if (auto closed = co_await (*channel)->close(); !closed) {
    PLOXA_ERROR(kLogTarget, "Failed to close signalling channel: {}",
                closed.error().debug_string());
  }
  co_return true;
}

}  // namespace

boost::asio::awaitable<void> SoupSignalling::disconnect() {
  auto& bundle = *bundle_;
  if (!co_await say_goodbye_and_close(*this)) co_return;
  // Emptied only once `meeting_session` is released: the send queue and `reconnect_to` take
  // `outgoing` first, so a leave that waited for it while holding `meeting_session` hung them
  // and itself.
  *co_await bundle.outgoing.write() = std::nullopt;
  bundle.task_queue->post(SoupActionEmitSignallingEvent{{}, SignallingEvent::Disconnected});
  bundle.task_queue->post(SoupActionClearPendingResponseHandlers{});
}

}  // namespace ploxa::soup::signalling
