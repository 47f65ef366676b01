/*
 * Builds one call client and ends it. The constructor connects the signalling client, the media
 * emitter and the call manager, then spawns detached tasks that work on the parts given by
 * `handles()`. What is meant for the host goes through one channel, whose sender is copied to each
 * producer and whose receiver feeds the event emitter. Messages and events from signalling arrive
 * on two more channels, each with its own task. `JoinCanceller` stands beside this: it numbers
 * join requests, so that a cancel reaches the joins still waiting as well as the running one.
 */
#include "ploxa/native/call_client.h"

#include <mutex>
#include <utility>

#include "call_flows.h"
#include "local_media.h"
#include "media_port.h"
#include "metrics_port.h"
#include "ploxa/call_manager/lifecycle/on_startup.h"
#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/native/execution_context.h"
#include "ploxa/soup/media/emitter.h"
#include "ploxa/soup/signalling/send_queue.h"
#include "ports.h"
#include "sfu_emitter.h"

namespace ploxa::native {

namespace cm = call_manager;
namespace sig = soup::signalling;
namespace mpsc = common_utils::runtime::mpsc;
namespace errors = common_utils::errors;

namespace {

// The single reader of the host channel, so events reach the emitter in the order they were sent.
// It shares ownership of the emitter, which therefore lives at least until `recv` yields nothing
// and the loop ends.
boost::asio::awaitable<void> forward_events(mpsc::UnboundedReceiver<Emittable> receiver,
                                            std::shared_ptr<EventEmitter> emitter) {
  while (auto emittable = co_await receiver.recv()) emitter->emit(std::move(*emittable));
}

}  // namespace

// The increment comes before the return, so each request gets a higher ticket than the one before
// it. `start` reads ticket 0 as a join without a ticket.
std::uint64_t JoinCanceller::join_requested() {
  std::lock_guard lock(mutex_);
  return ++requested_;
}

// Cancels by ticket number and not by a list of joins. With `requested_` at 3,
// `cancelled_through_` becomes 3: a later `start(3)` gets a flag already cancelled, while a join
// requested afterwards has ticket 4 and runs.
void JoinCanceller::cancel_requested_joins() {
  sig::CancelFlag running;
  {
    std::lock_guard lock(mutex_);
    cancelled_through_ = requested_;
    // Copied under the lock and cancelled after it is released: whatever `cancel()` sets off does
    // not run with `mutex_` held, and the copy keeps the flag alive if `finish` resets `running_`
    // meanwhile.
    running = running_;
  }
  if (running) running->cancel();
}

// Checks the ticket and publishes the flag under one lock. A cancel therefore comes either before,
// and is seen in `cancelled_through_`, or after, and finds the flag in `running_`; none falls
// between the two.
sig::CancelFlag JoinCanceller::start(std::uint64_t ticket) {
  auto flag = std::make_shared<sig::Cancellation>();
  std::lock_guard lock(mutex_);
  if (ticket != 0 && ticket <= cancelled_through_) flag->cancel();
  running_ = flag;
  return flag;
}

// From here a cancel no longer touches the finished join's flag. A caller that still holds the
// flag keeps its own reference.
void JoinCanceller::finish() {
  std::lock_guard lock(mutex_);
  running_.reset();
}

// The order of the steps matters: the later parts take copies of the event sender, the signalling
// client and the call manager. A null `join_canceller` is replaced by a new one, so the member is
// always set.
CallClient::CallClient(core_types::CallId call_id, common_utils::log::SpanPtr span,
                       std::shared_ptr<EventEmitter> emitter,
                       common_utils::log::LogLineReceiver log_lines,
                       std::shared_ptr<JoinCanceller> join_canceller)
    : call_id_(std::move(call_id)),
      span_(std::move(span)),
      emitter_(std::move(emitter)),
      join_canceller_(join_canceller ? std::move(join_canceller)
                                     : std::make_shared<JoinCanceller>()) {
  logger_ = std::make_shared<sig::LoggerCell>(common_utils::log::PloxaLogger(std::move(log_lines)));

  // Made before the call manager, the observers and the tasks, as each of them is given a copy of
  // this sender.
  auto [event_sender, event_receiver] = mpsc::unbounded_channel<Emittable>();
  event_sender_.emplace(std::move(event_sender));
  (void)common_utils::runtime::spawn(forward_events(std::move(event_receiver), emitter_));

  // The cell itself is shared with the signalling options below, so the client and the signalling
  // side look at the same proxy setting.
  proxy_url_ = std::make_shared<sig::ProxyCell>();
  life_ = std::make_shared<CallLife>();
  metrics_collector_ =
      std::make_shared<common_utils::sync::AsyncRwLock<telemetry::NativeMetricsCollector>>();
  network_ = std::make_shared<telemetry::ClientNetworkState>();
  sig::SignallingOptions options;
  options.about_client = common_utils::url::about_client();
  options.proxy = proxy_url_;
  options.room_lookup = std::make_shared<RoomLookupPort>();
  telemetry_session_ = std::make_shared<SessionTelemetryRelay>();
  options.telemetry = telemetry_session_;
  signalling_ = std::make_shared<sig::SoupSignalling>(
      sig::SoupSignalling::create(span_, logger_, std::move(options)));

  auto local_peer_id = core_types::PeerId::new_random();
  auto sfu_emitter = std::make_shared<SfuRequestEmitter>(*signalling_);
  soup::media::ManagerDeps media_deps;
  // Asks the execution context at each call and hands out a plain pointer: the factory still
  // belongs to the context.
  media_deps.factory = [] {
    return with_context_fn([](ExecutionContext& context) -> const webrtc::PeerConnectionFactory* {
      return &context.webrtc().factory();
    });
  };
  auto media_emitter =
      std::make_shared<MediasoupEmitterPort>(std::make_shared<soup::media::MediasoupEmitter>(
          span_, soup::media::soup_media_signalling(*signalling_), std::move(media_deps)));
  // A second reference, because `media_emitter` is moved into the call manager while the recovery
  // callback can be set only after that call manager exists.
  auto media_port = media_emitter;
  call_manager_ = cm::CallManager::create(
      span_, cm::ExternalEventEmitter(*event_sender_), std::move(sfu_emitter),
      std::move(media_emitter), local_peer_id, make_host_media(), make_track_repository());
  // `handles()` is evaluated here, when the lambda is made. Before `call_manager_` was assigned,
  // it would have captured an empty weak pointer for good.
  media_port->on_recovery_given_up(
      [host_events = *event_sender_, handles = handles()](
          soup::media::NetworkConnectionType connection, const std::string& reason) {
        (void)common_utils::runtime::spawn(after_recovery_given_up(
            handles, host_events, connection == soup::media::NetworkConnectionType::SendTransport,
            reason));
      });

  // Enters the local participant: a leave before any join renews its id.
  call_manager_->post(cm::events::CallManagerEventOnStartup{});
  (void)common_utils::runtime::spawn(set_local_presence_devices(call_manager_));

  local_observer_ = std::make_unique<AudioLevelObserver>(AudioLevelObserver::Kind::Local,
                                                         call_manager_, *event_sender_);
  remote_observer_ = std::make_unique<AudioLevelObserver>(AudioLevelObserver::Kind::Remote,
                                                          call_manager_, *event_sender_);

  // Both senders go to the signalling client through its task queue, and the receivers stay with
  // the two tasks spawned below.
  auto [message_sender, messages] = mpsc::unbounded_channel<sig::TopLevelSoupMessage>();
  auto [signalling_event_sender, signalling_events] =
      mpsc::unbounded_channel<sig::SignallingEvent>();
  signalling_->task_queue()->post(
      sig::SoupActionSetTopLevelSoupMessageHandler{{}, std::move(message_sender)});
  signalling_->task_queue()->post(
      sig::SoupActionAddSignallingEventSubscriber{{}, std::move(signalling_event_sender)});
  (void)common_utils::runtime::spawn(
      handle_soup_messages(std::move(messages), *event_sender_, handles()));
  (void)common_utils::runtime::spawn(
      handle_signalling_events(std::move(signalling_events), *event_sender_, handles()));
}

// Takes the members as they are at the time of the call, so in the constructor it may run only
// after they have been set.
CallHandles CallClient::handles() const {
  return CallHandles{call_manager_,     signalling_, metrics_collector_,
                     call_id_.as_str(), logger_,     life_};
}

// A destructor cannot await, so the call manager's answer is ignored here. `mark_terminated()`
// decides whether this path terminates anything.
CallClient::~CallClient() {
  PLOXA_INFO(kLogTarget, "CallClient dropped");
  if (mark_terminated()) {
    PLOXA_INFO(kLogTarget, "CallClient terminating");
    call_manager_->terminate(cm::CallManagerEventResponder<cm::Unit>::ignore());
  }
}

boost::asio::awaitable<std::optional<telemetry::NetworkStatsRoot>> CallClient::network_stats() {
  co_return co_await telemetry::get_network_stats(metrics_collector_, call_id_.as_str(), *network_);
}

// Waits for the call manager's answer, unlike the destructor. A cancelled answer is only logged,
// so the caller sees the same completion either way.
boost::asio::awaitable<void> CallClient::terminate() {
  PLOXA_INFO(kLogTarget, "CallClient terminating");
  // Before the telemetry's end, which may wait on the call manager: queued presences go.
  call_manager_->begin_leave();
  // A client destroyed in a call keeps no periodic task behind.
  co_await telemetry::NativeMetricsCollector::on_call_leave(metrics_collector_, call_id_.as_str());
  auto [responder, receiver] = cm::async_pair<cm::Unit>();
  call_manager_->terminate(std::move(responder));
  auto answer = co_await std::move(receiver).recv();
  if (!answer) {
    PLOXA_ERROR(kLogTarget, "Call manager termination was cancelled: {}",
                cm::debug_string(answer.error()));
  }
}

}  // namespace ploxa::native
