// The signalling client's machinery behind `SoupSignalling`: opening and reconnecting
// (open.cpp), the message loop and inbound dispatch (dispatch.cpp), session start-up
// (session_startup.cpp), recovery (recovery.cpp) and meeting moves (move.cpp).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ploxa/common_utils/runtime/oneshot.h"
#include "ploxa/soup/signalling/signalling.h"

namespace ploxa::soup::signalling::detail {

using CallManagerPtr = std::shared_ptr<CallManagerLink>;

// What the opener of a connection waits for: the first acknowledgement or a server error.
struct FirstAck {};
using OpenerNotice = std::variant<FirstAck, ServerError>;
using OpenerNotifier = common_utils::runtime::mpsc::UnboundedSender<OpenerNotice>;

// What one connection's message loop keeps for the dispatch of its messages. The two
// notifiers feed the one queue the opener waits on; each is used at most once.
struct MessageHandlerContext {
  std::optional<OpenerNotifier> first_ack_waiter;
  bool presence_acknowledged = false;
  std::optional<core_types::Uuid> meeting_session_id;
  std::optional<OpenerNotifier> server_error_waiter;
  MeetingString meeting;
  std::optional<OutboundSender> outgoing;
  SoupSignalling signalling;
  CallManagerPtr call_manager;
  // The user session the log uploader was labelled with on this connection.
  std::optional<std::string> user_session_id;
  // The attempt that opened this connection; its alarms name it.
  ConnectionId connection = 0;
  bool ack_seen = false;  // the connection's join has been acknowledged
};

// The join's own flag, held by everything that join started: `disconnect` takes it out of the
// bundle before setting it, so reading it through the bundle would never see it set.
bool is_cancelled(const CancelFlag& flag);

// The attempts of one opening (at most `open_attempts`, `retry_pause` apart); the caller holds
// the bundle's `opening` lock. `call_peer` is the call's peer id: an attempt that finds another
// one (the call is being left) ends cancelled.
boost::asio::awaitable<SignallingResult<OutboundSender>> retry_open_channel(
    SoupSignalling signalling, std::string address, CallManagerPtr call_manager, CancelFlag cancel,
    core_types::PeerId call_peer);
boost::asio::awaitable<SendResult> reconnect_to(SoupSignalling signalling, std::string address,
                                                CallManagerPtr call_manager,
                                                core_types::PeerId peer, bool send_bye,
                                                CancelFlag cancel);

boost::asio::awaitable<void> message_loop(
    MessageHandlerContext context, ChannelEvents events,
    common_utils::runtime::mpsc::UnboundedReceiver<SignallingEvent> signalling_events);
boost::asio::awaitable<void> handle_message(MessageHandlerContext& context, nlohmann::json message);

boost::asio::awaitable<void> first_presence_startup(MessageHandlerContext& context);
boost::asio::awaitable<void> meeting_session_update(MessageHandlerContext& context,
                                                    core_types::Uuid id);

struct RecoveryLoop {
  SoupSignalling signalling;
  core_types::WorkerInfo worker_at_join;
  common_utils::url::UrlParameters room;
  std::optional<std::string> meeting_join_token;
  CallManagerPtr call_manager;
  core_types::PeerId local_session_id;
  CancelFlag cancel;
  common_utils::runtime::mpsc::UnboundedReceiver<SignallingAction> actions;
  common_utils::runtime::mpsc::UnboundedReceiver<SignallingEvent> events;
};
boost::asio::awaitable<void> recovery_loop(RecoveryLoop loop);
boost::asio::awaitable<void> handle_meeting_move(RecoveryLoop& loop, MeetingMove move);

boost::asio::awaitable<std::optional<std::string>> current_proxy(
    const SignallingStateBundle& bundle);

}  // namespace ploxa::soup::signalling::detail
