// The message loop of one connection and the dispatch of every incoming message.
#include "impl.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/timers/task.h"
#include "ploxa/core_types/media_tag_json.h"
#include "ploxa/core_types/soup_types_json.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::signalling::detail {

using boost::asio::awaitable;
using nlohmann::json;
namespace mpsc = common_utils::runtime::mpsc;

namespace {

common_utils::log::Field send_log(bool on) {
  return {"SendLog", on};
}

// Does not wait for the action to run. Actions posted from one message loop take effect in posting
// order, so messages reach the handlers in the order the socket delivered them.
template <class A>
void post(const MessageHandlerContext& context, A action) {
  context.signalling.task_queue()->post(std::move(action));
}

template <class M>
void emit(const MessageHandlerContext& context, M message) {
  post(context, SoupActionEmitTopLevelSoupMessage{{}, TopLevelSoupMessage{std::move(message)}});
}

// What one dispatch learned.
struct DispatchState {
  // Set by an acknowledgement or a presence update. Each element of a batch goes through
  // `dispatch` with a state of its own, so the batch's own state stays unset.
  bool presence_seen = false;
  std::optional<core_types::Uuid> session_changed;
};

// The acknowledgement is moved into the call manager last, because the token and the session id
// are read from it before that.
awaitable<void> on_ack(MessageHandlerContext& context, ServerAck ack, DispatchState& state) {
  if (ack.sig_authz) {
    // In place before the opener wakes: it sends the token on.
    *co_await context.signalling.bundle()->auth_token.lock() = *ack.sig_authz;
  }
  // Emptied on first use, so only the first acknowledgement wakes the opener. The result is
  // ignored because the opener may have stopped waiting.
  if (auto waiter = std::exchange(context.first_ack_waiter, std::nullopt)) {
    (void)waiter->send(FirstAck{});
  }
  if (!context.presence_acknowledged) {
    PLOXA_DEBUG(kLogTarget, "received presence update from server ack");
  }
  state.presence_seen = true;
  // The new id is remembered at once, so the next acknowledgement with the same id does not count
  // as a change again.
  if (context.meeting_session_id != ack.mtg_session.id) {
    context.meeting_session_id = ack.mtg_session.id;
    state.session_changed = ack.mtg_session.id;
  }
  // The second argument is true only for the first acknowledgement this context sees.
  context.call_manager->sfu_sig_ack(std::move(ack), !std::exchange(context.ack_seen, true));
}

// Declared ahead because a batch makes `on_server_message` and `dispatch` call each other.
awaitable<void> dispatch(MessageHandlerContext& context, json message);

awaitable<void> on_server_message(MessageHandlerContext& context, ServerMessage message,
                                  DispatchState& state) {
  if (auto* ack = std::get_if<ServerAck>(&message)) {
    co_await on_ack(context, std::move(*ack), state);
  } else if (auto* presence = std::get_if<ServerPresenceUpdate>(&message)) {
    context.call_manager->sfu_sig_presence(std::move(*presence));
    if (!context.presence_acknowledged) {
      PLOXA_DEBUG(kLogTarget, "received presence update from explicit presence update");
    }
    state.presence_seen = true;
  } else if (auto* sig = std::get_if<ServerSigMessage>(&message)) {
    emit(context, std::move(sig->message));
  } else if (auto* batch = std::get_if<ServerMessageBatch>(&message)) {
    // The counts go out before the batch's elements are dispatched.
    context.call_manager->sfu_participant_count_updated(batch->full_participants_count,
                                                        batch->active_count, batch->passive_count);
    // Awaited one by one, so the elements take effect in their order within the batch.
    for (auto& element : batch->msgs) co_await dispatch(context, std::move(element));
  } else {
    // Every alternative not tested above ends up here and is announced as a deleted room, so a new
    // kind of server message needs its own branch before this one.
    post(context, SoupActionEmitSignallingEvent{{}, SignallingEvent::RoomDeleted});
  }
}

// "tracks" and "ptracks" of an SFU message; both absent is nothing.
void on_tracks(MessageHandlerContext& context, const json& msg_data) {
  if (!msg_data.is_object()) return;
  // "tracks" wins over "ptracks". If both are present and "tracks" cannot be parsed, the error is
  // logged and "ptracks" is not tried.
  if (auto tracks = msg_data.find("tracks"); tracks != msg_data.end()) {
    auto read = wire_json::from_value<std::vector<core_types::TrackTag>>(*tracks);
    if (!read) {
      PLOXA_ERROR(kLogTarget, "Failed to parse tracks: {}", read.error().debug_string());
      return;
    }
    emit(context, TopLevelSoupMessage::Tracks{std::move(*read)});
    return;
  }
  if (auto ptracks = msg_data.find("ptracks"); ptracks != msg_data.end()) {
    auto read = wire_json::from_value<PartialTracks>(*ptracks);
    if (!read) {
      PLOXA_ERROR(kLogTarget, "Failed to parse ptracks: {}", read.error().debug_string());
      return;
    }
    emit(context, std::move(*read));
  }
}

// True only when a waiter was found for the key; on false the caller goes on to look for a late
// answer.
awaitable<bool> on_answer(MessageHandlerContext& context, const json& msg_data) {
  if (!msg_data.is_object()) co_return false;
  const auto key = msg_data.find("_kTs");
  // A key that is not text cannot match a request: the message is treated as unkeyed.
  if (key == msg_data.end() || !key->is_string()) co_return false;
  const auto text = key->get<std::string>();
  // Built outside the co_await: GCC 12 destroys braced temporaries inside one twice.
  SoupActionHandlePendingResponse action{{}, text, SoupResponse{msg_data}};
  // The message loop waits here for the queue's reply, because what happens to the rest of the
  // message depends on whether a request claimed it.
  auto answered = context.signalling.task_queue()->post_and_await(std::move(action));
  auto handled = co_await std::move(answered);
  if (!handled) {
    PLOXA_ERROR(kLogTarget, "Failed to handle pending response for {}", text);
    co_return false;
  }
  co_return *handled;
}

// The consumer a "recv-track" answer names, read however unreadable the rest is.
std::optional<std::string> named_consumer(const json& msg_data) {
  const auto parameters = msg_data.find("consumerParameters");
  if (parameters == msg_data.end() || !parameters->is_object()) return std::nullopt;
  const auto id = parameters->find("id");
  if (id == parameters->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// The producer a "send-track" answer names.
std::optional<std::string> named_producer(const json& msg_data) {
  const auto info = msg_data.find("producerInfo");
  if (info == msg_data.end() || !info->is_object()) return std::nullopt;
  const auto id = info->find("id");
  if (id == info->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// An answer that came after its consumer request timed out: the subscription has moved on
// (failed, retried with a request of its own), so the consumer it names would stay on the SFU,
// unused, until the receive transport ends. It is closed there. So is the producer of a late
// "send-track" answer: the track's produce failed here, and the SFU's producer would carry
// nothing while receivers consumed it as a playable track.
awaitable<bool> close_late_consumer(MessageHandlerContext& context, const json& msg_data) {
  if (!msg_data.is_object()) co_return false;
  auto consumer = named_consumer(msg_data);
  // The producer is looked for only when no consumer is named, so at most one of the two is set.
  auto producer = consumer ? std::nullopt : named_producer(msg_data);
  const auto key = msg_data.find("_kTs");
  // Checked before the claim because claiming forgets the key: it is spent only on an answer that
  // names something to close.
  if ((!consumer && !producer) || key == msg_data.end() || !key->is_string()) co_return false;
  SoupActionClaimTimedOutConsumerRequest claim{{}, key->get<std::string>()};
  auto claiming = context.signalling.task_queue()->post_and_await(std::move(claim));
  auto claimed = co_await std::move(claiming);
  // False also for a key that did not time out here; the message then goes on as an unanswered
  // one.
  if (!claimed || !*claimed) co_return false;
  const char* what = consumer ? "consumer" : "producer";
  const std::string id = consumer ? *consumer : *producer;
  PLOXA_INFO(kLogTarget, "Closing {} {}, answered after its request timed out", what, id);
  // Built outside the co_await, as above.
  const SoupRequest request = consumer ? SoupRequest{messages::request::CloseConsumer{id}}
                                       : SoupRequest{messages::request::CloseProducer{id}};
  auto sent = co_await context.signalling.send_soup_msg(std::nullopt, request);
  if (!sent) {
    PLOXA_WARN(kLogTarget, "Failed to close {} {}: {}", what, id, sent.error().debug_string());
  }
  // True even if the close could not be sent: the claim has already used up the key, so there is
  // nothing to try again with.
  co_return true;
}

// The steps are not exclusive: one message may carry tracks, answer a request and announce a move.
// Only a move or an "action" ends the reading early.
awaitable<void> handle_soup_response(MessageHandlerContext& context, const json& msg_data) {
  // Posted before the answer is looked up, so the track action takes effect before the requester's
  // waiter is called.
  on_tracks(context, msg_data);
  bool handled = co_await on_answer(context, msg_data);
  if (!handled) handled = co_await close_late_consumer(context, msg_data);
  if (auto move = read_meeting_move(msg_data)) {
    // Both forms of a move are accepted here, unlike at the top level of a message, where
    // `dispatch` only logs the lookup form.
    post(context, SoupActionEmitSignallingAction{{}, SignallingAction(std::move(*move))});
    co_return;
  }
  const std::string unhandled = "Unhandled top-level soup message: " + msg_data.dump();
  // An "action" field commits the message to `RoomStateUpdateMsg`: if that fails to parse, it is
  // logged and not tried as another push.
  if (msg_data.is_object() && msg_data.contains("action")) {
    auto update = wire_json::from_value<RoomStateUpdateMsg>(msg_data);
    if (update) {
      emit(context, std::move(*update));
    } else {
      PLOXA_LOG_WITH(common_utils::log::Level::Warn, kLogTarget,
                     (std::vector<common_utils::log::Field>{send_log(false),
                                                            {"error", update.error().to_string()}}),
                     "{}", unhandled);
    }
    co_return;
  }
  // Tried even for an answered message, since an answer may also be readable as a push. The
  // warning is kept for messages that neither matched a request nor parsed.
  if (auto push = wire_json::from_value<TopLevelSoupMessage>(msg_data)) {
    post(context, SoupActionEmitTopLevelSoupMessage{{}, std::move(*push)});
  } else if (!handled) {
    PLOXA_LOG_WITH(common_utils::log::Level::Warn, kLogTarget, {send_log(false)}, "{}", unhandled);
  }
}

// The first error takes the waiter; an error that finds none is ignored.
void on_server_error(MessageHandlerContext& context, ServerError error) {
  auto waiter = std::exchange(context.server_error_waiter, std::nullopt);
  if (!waiter) return;
  // Tested before sending, while the error is still here to pass on: once the opener has stopped
  // listening, it goes to the top-level handler instead.
  if (waiter->is_closed()) {
    emit(context, std::move(error));
    return;
  }
  if (auto unsent = waiter->send(std::move(error))) {
    (void)unsent;  // the opener has just gone: dropped
  }
}

// The order of the tests decides: a message is read as a `ServerError` only when it is no server
// message, no move and has no "msgData".
awaitable<void> dispatch(MessageHandlerContext& context, json message) {
  if (!message.is_object()) {
    PLOXA_WARN(kLogTarget, "Received an SFU message which is not a JSON object, skipping: {}",
               message.dump());
    co_return;
  }
  DispatchState state;
  if (auto server = read_server_message(message)) {
    co_await on_server_message(context, std::move(*server), state);
  } else if (auto move = read_meeting_move(message)) {
    if (std::holds_alternative<OldMoveMeeting>(*move)) {
      PLOXA_DEBUG(kLogTarget, "Unsupported top-level meeting move: {}", message.dump());
    } else {
      post(context, SoupActionEmitSignallingAction{{}, SignallingAction(std::move(*move))});
    }
  } else if (message.contains("msgData")) {
    co_await handle_soup_response(context, message["msgData"]);
  } else if (auto error = wire_json::from_value<ServerError>(message)) {
    on_server_error(context, std::move(*error));
  } else {
    PLOXA_DEBUG(kLogTarget, "Skipping unhandled WSS message: {}", message.dump());
  }
  // Runs after the message itself has been handled. A first acknowledgement with a new session id
  // sets both fields, but only the startup runs; as the id is already stored, a repeat of it does
  // not trigger the session update either.
  if (state.presence_seen && !context.presence_acknowledged) {
    co_await first_presence_startup(context);
  } else if (state.session_changed) {
    co_await meeting_session_update(context, *state.session_changed);
  }
}

}  // namespace

awaitable<void> handle_message(MessageHandlerContext& context, json message) {
  co_await dispatch(context, std::move(message));
}

// An alarm of this connection, raised only while it is the current one: an attempt still
// waiting for its acknowledgement has its own time-out, and one given up or replaced is no
// business of the recovery.
void raise_alarm(const MessageHandlerContext& context, SignallingAction alarm) {
  // If attempt 4 has replaced attempt 3, an alarm from 3 stops here. After `disconnect` the
  // current number is 0, which no attempt has, so all alarms stop.
  if (context.signalling.bundle()->current_connection.load() != context.connection) {
    PLOXA_DEBUG(kLogTarget, "{} of a connection that is not the current one: dropped",
                debug_string(alarm));
    return;
  }
  // The alarm carries its connection number because the current connection may change before the
  // queued action runs.
  post(context, SoupActionEmitSignallingAction{{}, std::move(alarm)});
}

// Owns its context and both receivers for the life of the connection. Silence and failure only
// raise alarms; the loop ends on `Disconnected` or when the event channel closes.
awaitable<void> message_loop(MessageHandlerContext context, ChannelEvents events,
                             mpsc::UnboundedReceiver<SignallingEvent> signalling_events) {
  const auto stale_after = context.signalling.bundle()->options.timings.stale_after;
  for (;;) {
    // Looks without waiting and takes one event per pass, discarding others such as `Reconnected`.
    // On a silent connection `Disconnected` may thus be noticed only after the receive below times
    // out.
    if (auto event = signalling_events.try_recv();
        event && *event == SignallingEvent::Disconnected) {
      PLOXA_DEBUG(kLogTarget, "signalling channel has closed");
      co_return;
    }
    // The limit applies to each wait, not to the connection: with 10 s, messages at 0 s and 9 s
    // raise no alarm before about 19 s.
    auto next =
        co_await common_utils::timers::platform_independent_timeout(stale_after, events.recv());
    // The outer result is empty on a time-out, the inner one when the channel has ended, so the
    // outer must be tested first.
    if (!next) {
      PLOXA_WARN(kLogTarget, "detected stale websocket");
      raise_alarm(context, SignallingAction(StaleWebsocket{context.connection}));
      // Keeps listening, so a late message is still handled; continued silence raises the alarm
      // again after each further period.
      continue;
    }
    if (!*next) {
      PLOXA_LOG_WITH(common_utils::log::Level::Debug, kLogTarget, {send_log(true)},
                     "websocket closed");
      co_return;
    }
    if (std::holds_alternative<ChannelFailed>(**next)) {
      PLOXA_WARN(kLogTarget, "detected failed websocket");
      raise_alarm(context, SignallingAction(BrokenWebsocket{context.connection}));
      continue;
    }
    // Awaited before the next receive, so one message at a time changes the context and it needs
    // no lock within this loop.
    co_await handle_message(context, std::move(std::get<ChannelMessage>(**next).value));
  }
}

}  // namespace ploxa::soup::signalling::detail
