// Joining and leaving, and the call-configuration lookup.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "call_flows.h"
#include "metrics_port.h"
#include "ploxa/call_manager/legacy_support/get_call_state.h"
#include "ploxa/call_manager/legacy_support/get_local_peer_id.h"
#include "ploxa/call_manager/legacy_support/get_presence_all_data.h"
#include "ploxa/call_manager/legacy_support/set_call_state.h"
#include "ploxa/call_manager/legacy_support/set_room_info.h"
#include "ploxa/call_manager/lifecycle/join_as_new_peer.h"
#include "ploxa/call_manager/participants/participants.h"
#include "ploxa/call_manager/presence/update_presence_from_room_info.h"
#include "ploxa/call_manager/publishing/create_send_transport.h"
#include "ploxa/call_manager/publishing/update_publishing.h"
#include "ploxa/call_manager/recording/start_recording.h"
#include "ploxa/call_manager/state/subscription.h"
#include "ploxa/call_manager/subscription/create_recv_transport.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/native/call_client.h"
#include "ploxa/native/execution_context.h"
#include "ploxa/wire_json/wire_json.h"
#include "ports.h"

namespace ploxa::native {

namespace cm = call_manager;
namespace events = call_manager::events;
namespace sig = soup::signalling;
using core_types::call_config::CallJoinData;
using core_types::call_config::PloxaCallConfig;
using core_types::room::RoomInfo;
using errors::CallError;
using errors::ConnectionError;
using errors::fail;

namespace {

CallError connection_interrupted() {
  return CallError(ConnectionError(errors::ConnectionErrorCases::OperationInterrupted{}));
}

CallError subscription_error(cm::state::SubscriptionError error) {
  return CallError(errors::CallErrorCases::Subscription{errors::BoxedError(std::move(error))});
}

// The outcome of a transport's creation as the join reports it.
std::optional<CallError> transport_failure(const cm::Answer<cm::MediasoupResult>& answer) {
  // Two layers can fail: the answer itself is missing when the call manager did not reply, and a
  // reply can still carry a mediasoup error. Each gets its own SubscriptionError; none means the
  // transport was created.
  if (!answer) {
    return subscription_error(cm::state::SubscriptionError::plain(
        cm::state::SubscriptionError::Kind::OperationInterrupted));
  }
  if (!answer.value()) {
    return subscription_error(
        cm::state::SubscriptionError::mediasoup_manager(answer.value().error()));
  }
  return std::nullopt;
}

// A join step the leave may cut short (its cancellation wins): none when it did.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_cancelled(const sig::CancelFlag& cancel,
                                                          boost::asio::awaitable<T> step) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The operator runs both and cancels the loser; the variant's index names the winner, 0 for the
  // step and 1 for the cancellation. A failure of the step itself stays inside T, so callers test
  // twice: the optional for a leave, then the answer.
  auto raced = co_await (std::move(step) || cancel->wait());
  if (raced.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(raced));
}

// Leaving and Left do not count, so a client can join again once its call has ended.
bool in_a_call(const core_types::CallState& state) {
  return state.kind == core_types::CallState::Kind::Joining ||
         state.kind == core_types::CallState::Kind::Joined;
}

}  // namespace

// The call's three periodic tasks: statistics and log upload, metrics report, network figures.
boost::asio::awaitable<void> CallClient::start_telemetry() {
  telemetry::MetricsCallContext context;
  context.call_manager = std::make_shared<MetricsCallManagerPort>(call_manager_, signalling_);
  context.network = network_;
  context.host_events = std::make_shared<HostEventSinkPort>(*event_sender_);
  context.logger = logger_;
  auto collector = co_await metrics_collector_->write();
  telemetry_session_->set(collector->on_call_join(
      call_id_.as_str(), telemetry::MetricsTaskPeriods{}, std::move(context)));
}

boost::asio::awaitable<CallClient::CallResult<CallJoinData>> CallClient::join(
    common_utils::url::UrlParameters url_parameters, std::optional<std::string> meeting_token,
    std::optional<ClientSettings> client_settings, std::uint64_t ticket) {
  // A client already in a call keeps that call untouched: no lookup, no new room state, no
  // ejections, no leave.
  auto state = co_await call_manager_->post_and_wait_async(events::CallManagerEventGetCallState{});
  // A missing answer does not refuse the join; only a confirmed Joining or Joined does. The
  // refusal comes before joins and live are touched, so the running call's ejections still match
  // their join and its leave can still claim it.
  if (state && in_a_call(state.value())) {
    CallError refused(ConnectionError(errors::ConnectionErrorCases::CallState{
        errors::CallStateError(errors::CallStateErrorCases::AlreadyInCall{})}));
    emit_error(*event_sender_, refused.text());
    co_return fail(std::move(refused));
  }
  // Each join gets its own number: 0 becomes 1 for the first, then 2 for the next. An ejection set
  // up for join 1 that fires late finds 2 and returns without touching the later call.
  life_->joins.fetch_add(1);
  // Must be set before anything can fail. Whoever ends the call claims it by swapping live to
  // false, and a claim that finds false does nothing. On a second join, with live still false from
  // the first leave, the failure path below would skip the teardown.
  life_->live = true;
  life_->failed_transports_remade = 0;

  co_await start_telemetry();
  auto cancel = join_canceller_->start(ticket);
  auto result = co_await join_steps(std::move(url_parameters), std::move(meeting_token),
                                    std::move(client_settings), cancel);
  join_canceller_->finish();
  if (result) co_return result;

  // Every failure leaves the call before it is answered. A join the host's own leave or
  // release cut short is no news to it beyond the join's answer.
  const std::string text = result.error().text();
  if (!cancel->is_cancelled()) emit_error(*event_sender_, text);
  // The steps may already have started ejection timers after the room lookup; they must not fire
  // for a call that is being torn down here.
  eject_timers_.invalidate();
  CallHandles call = handles();
  (void)co_await leave_call(std::move(call), text);
  // The caller gets the error that broke the join, not the outcome of the leave. If another end
  // claimed the call first, leave_call returns at once and this answer is the same.
  co_return result;
}

boost::asio::awaitable<CallClient::CallResult<CallJoinData>> CallClient::join_steps(
    common_utils::url::UrlParameters url_parameters, std::optional<std::string> meeting_token,
    std::optional<ClientSettings> client_settings, sig::CancelFlag cancel) {
  auto peer_id =
      co_await call_manager_->post_and_wait_async(events::CallManagerEventGetLocalPeerId{});
  if (!peer_id) {
    co_return fail(CallError(ConnectionError(errors::ConnectionErrorCases::Api{
        errors::ApiError(errors::ApiErrorCases::OperationInterrupted{})})));
  }
  const std::optional<std::string> proxy = co_await current_proxy(*proxy_url_);
  // The lookup gets the peer id the call manager holds now as its session id. A leave brings a new
  // peer id, so it is read again for each join.
  const std::optional<core_types::PeerId> session_id = peer_id.value();
  // A leave or a release does not wait for a lookup server that never answers: it cancels
  // the request in flight, and the join answers at once.
  using namespace boost::asio::experimental::awaitable_operators;
  auto raced =
      co_await (lookup_room(url_parameters, meeting_token, session_id, proxy) || cancel->wait());
  // Index 1 means the cancellation won. It is reported as the Api kind of interruption, like the
  // unanswered peer id question above; the steps after the lookup use connection_interrupted()
  // instead.
  if (raced.index() == 1) {
    co_return fail(CallError(ConnectionError(errors::ConnectionErrorCases::Api{
        errors::ApiError(errors::ApiErrorCases::OperationInterrupted{})})));
  }
  auto lookup = std::get<0>(std::move(raced));
  if (!lookup) {
    co_return fail(CallError(ConnectionError(errors::ConnectionErrorCases::Api{
        errors::ApiError(errors::ApiErrorCases::RoomLookup{std::move(lookup).error()})})));
  }
  auto room_info = std::make_shared<const RoomInfo>(std::move(lookup).value());
  (void)eject_timers_.start(eject_conditions(*room_info),
                            std::make_shared<LeaveOnEject>(handles()));
  // Events are named, not braced in the co_await: GCC 12 destroys such a temporary twice.
  events::CallManagerEventSetRoomInfo room_event{room_info, url_parameters, meeting_token,
                                                 std::make_shared<std::atomic<std::uintptr_t>>(0)};
  auto stored = co_await call_manager_->post_and_wait_async(std::move(room_event));
  if (!stored) {
    co_return fail(CallError(ConnectionError(errors::ConnectionErrorCases::Signalling{
        errors::BoxedError::message("Room info setter was unexpectedly cancelled")})));
  }
  // The URL parameters and the token are passed by reference. They live in this coroutine's frame,
  // which stays alive until the awaited call finishes; running that call detached would leave the
  // references dangling.
  co_return co_await join_after_lookup(url_parameters, meeting_token, std::move(client_settings),
                                       std::move(room_info), std::move(cancel));
}

boost::asio::awaitable<CallClient::CallResult<CallJoinData>> CallClient::join_after_lookup(
    const common_utils::url::UrlParameters& url_parameters,
    const std::optional<std::string>& meeting_token, std::optional<ClientSettings> client_settings,
    std::shared_ptr<const RoomInfo> room_info, sig::CancelFlag cancel) {
  {
    // The braces end the logger's write guard before the waits below, so it is not held for the
    // rest of the join.
    auto logger = co_await logger_->write();
    logger->set_terse(room_info->enable_terse_logging());
  }
  call_manager_->post(events::CallManagerEventPresenceUpdateFromRoomInfo{room_info});
  events::CallManagerEventSetCallState joining{core_types::CallState::joining(), std::nullopt};
  if (!co_await call_manager_->post_and_wait_async(std::move(joining))) {
    co_return fail(connection_interrupted());
  }

  api_settings::PloxaInputSettingsUpdate inputs;
  api_settings::PloxaPublishingSettings publishing;
  // Whatever the host left out stays default-constructed, and the update is sent either way: with
  // no client settings at all, both parts go out as defaults.
  if (client_settings) {
    if (client_settings->inputs) inputs = std::move(*client_settings->inputs);
    if (client_settings->publishing) publishing = std::move(*client_settings->publishing);
  }
  events::CallManagerEventUpdatePublishing publish{std::move(inputs), std::move(publishing)};
  auto published = co_await call_manager_->post_and_wait_async(std::move(publish));
  if (!published) co_return fail(connection_interrupted());
  if (!published.value()) co_return fail(std::move(published.value()).error());

  sig::OpenParameters open_parameters{room_info->worker, url_parameters, meeting_token,
                                      std::make_shared<CallManagerLinkPort>(call_manager_), cancel};
  sig::MeetingString meeting{url_parameters.cdmn, url_parameters.room};
  core_types::AuthToken authorization = room_info->sig_authz;
  auto opened = co_await signalling_->open(std::move(open_parameters), std::move(meeting),
                                           std::move(authorization));
  if (!opened) {
    co_return fail(CallError(ConnectionError(errors::ConnectionErrorCases::Signalling{
        errors::BoxedError::message(opened.error().to_string(), opened.error().debug_string())})));
  }
  PLOXA_DEBUG(kLogTarget, "SFU connection open!");

  // From here on a server that stops answering holds the join for a request's time-out per
  // step: a leave or a release cuts it short.
  auto joined = co_await unless_cancelled(
      cancel, call_manager_->post_and_wait_async(events::CallManagerEventJoinAsNewPeer{}));
  // The outer optional is empty when a leave cut the wait short, the inner answer when the call
  // manager gave none; both are reported alike. Only after both tests may value() be read.
  if (!joined || !*joined) co_return fail(connection_interrupted());
  if (!joined->value()) co_return fail(CallError(std::move(joined->value()).error()));

  auto participants =
      co_await call_manager_->post_and_wait_async(events::CallManagerEventGetterParticipants{});
  if (!participants) co_return fail(connection_interrupted());
  auto presence =
      co_await call_manager_->post_and_wait_async(events::CallManagerEventGetPresenceAllData{});
  if (!presence) co_return fail(connection_interrupted());
  // Checked before the state becomes joined, because the CallJoinData built at the end
  // dereferences mtg_session.
  if (!presence.value().mtg_session) {
    co_return fail(CallError(ConnectionError(errors::ConnectionErrorCases::Signalling{
        errors::BoxedError::message("Should have meeting session at this point")})));
  }

  PloxaCallConfig call_config = PloxaCallConfig::from(*room_info);
  // Unlike the joining state, this one carries the call configuration. It is passed without a
  // move, since the CallJoinData at the end still needs call_config.
  events::CallManagerEventSetCallState joined_state{core_types::CallState::joined(), call_config};
  if (!co_await call_manager_->post_and_wait_async(std::move(joined_state))) {
    co_return fail(connection_interrupted());
  }
  // The state is already Joined while the transports are made, so another join is refused
  // meanwhile. A failure from here on still goes through the leave in join(), which takes the
  // state back out of Joined.
  auto sending = co_await unless_cancelled(
      cancel, call_manager_->post_and_wait_async(events::CallManagerEventCreateSendTransport{}));
  if (!sending) co_return fail(connection_interrupted());
  // A missing answer was not tested above: transport_failure handles it and reports a subscription
  // error, not a connection one.
  if (auto failed = transport_failure(*sending)) co_return fail(std::move(*failed));
  auto receiving = co_await unless_cancelled(
      cancel, call_manager_->post_and_wait_async(events::CallManagerEventCreateRecvTransport{}));
  if (!receiving) co_return fail(connection_interrupted());
  if (auto failed = transport_failure(*receiving)) co_return fail(std::move(*failed));
  // Recording is tried only once both transports exist, and it is awaited, so the host gets its
  // CallJoinData after the attempt.
  if (room_info->start_cloud_recording()) co_await start_cloud_recording(*room_info);
  co_return CallJoinData{std::move(call_config), std::move(participants).value(),
                         *presence.value().mtg_session};
}

// Nothing here fails the join: a recording that does not start is only logged.
boost::asio::awaitable<void> CallClient::start_cloud_recording(const RoomInfo& info) {
  PLOXA_INFO(kLogTarget, "Starting cloud recording based on the meeting_token configuration.");
  std::optional<api_settings::PloxaStartRecordingProperties> properties;
  if (auto options = info.start_cloud_recording_options()) {
    auto flat = wire_json::from_text<api_settings::FlattenedPloxaStreamingSettings>(*options);
    // Options that do not parse are logged and properties stays empty, so the recording is still
    // requested, just as when the room info names no options.
    if (flat) {
      properties.emplace();
      properties->streaming_settings = flat.value().to_streaming_settings();
    } else {
      PLOXA_ERROR(kLogTarget, "Failed to parse recording options: {}", flat.error().to_string());
    }
  }
  PLOXA_INFO(kLogTarget, "Starting cloud recording, recording options received: {}",
             cm::debug_text(properties));
  events::CallManagerEventStartRecording start{std::move(properties)};
  auto started = co_await call_manager_->post_and_wait_async(std::move(start));
  if (!started) {
    PLOXA_ERROR(kLogTarget, "Failed to start cloud recording: {}", "Operation interrupted");
  } else if (!started.value()) {
    PLOXA_ERROR(kLogTarget, "Failed to start cloud recording: {}", started.value().error().text());
  }
}

// LeaveOnEject takes this same lock before it leaves, so an expired timer waits for as long as the
// returned hold lives. Once it is released, the ejection compares join numbers and only then ends
// the call.
boost::asio::awaitable<CallClient::EjectionHold> CallClient::hold_ejections() {
  co_return co_await life_->joining.lock();
}

boost::asio::awaitable<CallClient::Outcome> CallClient::leave() {
  // Timers go first, so that none fires into the leave that follows. If another end has already
  // claimed the call, leave_call finds live false and returns an empty success without repeating
  // the sequence. Before the first join, joins is 0 and the sequence runs regardless of live.
  eject_timers_.invalidate();
  CallHandles call = handles();
  co_return co_await leave_call(std::move(call), std::nullopt);
}

}  // namespace ploxa::native
