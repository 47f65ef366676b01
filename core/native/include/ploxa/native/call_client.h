// CallClient (engine side): the object every request of one client's request loop works on.
//
// Built once by the loop task at its start and dropped when the loop ends; only the loop's
// requests touch it, one at a time, so it has no lock of its own. Building it wires a call
// engine together: the per-call log uploader state, the engine-event channel and the task
// that forwards it to the client's `EventEmitter`, the signalling client with its serial
// send queue, the call manager (its own thread) with an SFU emitter over that queue, the
// two audio-level observers, the server-message handler and the signalling event task
// (call_flows.h), and the media session manager behind the call manager's media emitter.
// Shared members that other tasks use sit behind async locks. The call manager's start-up
// event is posted once the call operations provide its handler's routines.
//
// The call operations of the loop: the connection settings, join (room lookup, delayed
// ejections, signalling, transports), leave, the call-configuration lookup and the network
// statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/common_utils/log/log_channel.h"
#include "ploxa/common_utils/log/span.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/sync/async_lock.h"
#include "ploxa/common_utils/timers/eject_timers.h"
#include "ploxa/common_utils/url/room_url.h"
#include "ploxa/core_types/call_config.h"
#include "ploxa/core_types/room.h"
#include "ploxa/native/audio_level_observer.h"
#include "ploxa/native/client_settings.h"
#include "ploxa/native/event_emitter.h"
#include "ploxa/native/events.h"
#include "ploxa/ploxa_core.h"
#include "ploxa/soup/signalling/signalling.h"
#include "ploxa/telemetry/collector.h"

namespace ploxa::native {

struct CallHandles;
struct CallLife;
class SessionTelemetryRelay;

// Lets a leave or a release cut short the joins queued or running ahead of it. Both are asked
// for on the host's thread while a join may still be waiting on a server that does not
// answer; that join then ends its attempts and answers with its error at once, instead of
// holding the request loop (and every request behind it) until its last attempt has failed.
// A join asked for after the leave is not touched. Thread-safe.
class JoinCanceller {
 public:
  // When a join is asked for: its ticket (0 is a join that no leave cuts short before it runs).
  std::uint64_t join_requested();
  // When a leave or a release is asked for: every join asked for before it is cancelled.
  void cancel_requested_joins();
  // When the join starts: its cancellation, set already when a leave came after its request.
  soup::signalling::CancelFlag start(std::uint64_t ticket);
  // When the join has answered: later leaves no longer touch its call.
  void finish();

 private:
  std::mutex mutex_;
  std::uint64_t requested_ = 0;                // guarded by mutex_
  std::uint64_t cancelled_through_ = 0;        // guarded by mutex_
  soup::signalling::CancelFlag running_;       // guarded by mutex_
};

class CallClient {
 public:
  CallClient(core_types::CallId call_id, common_utils::log::SpanPtr span,
             std::shared_ptr<EventEmitter> emitter, common_utils::log::LogLineReceiver log_lines,
             std::shared_ptr<JoinCanceller> join_canceller = nullptr);
  // Writes "CallClient dropped"; terminates the call manager unless the loop already did.
  ~CallClient();
  CallClient(const CallClient&) = delete;
  CallClient& operator=(const CallClient&) = delete;

  const core_types::CallId& call_id() const { return call_id_; }
  const std::shared_ptr<EventEmitter>& event_emitter() const { return emitter_; }
  const HostEventSender& event_sender() const { return *event_sender_; }
  const std::shared_ptr<call_manager::CallManager>& call_manager() const { return call_manager_; }
  AudioLevelObserver& local_audio_level_observer() { return *local_observer_; }
  AudioLevelObserver& remote_participants_audio_level_observer() { return *remote_observer_; }

  const std::optional<PloxaCallClientDelegate>& delegate() const { return delegate_; }
  void set_delegate(PloxaCallClientDelegate delegate) { delegate_ = delegate; }

  using Outcome = common_utils::errors::Result<void, common_utils::errors::CallError>;
  template <class T>
  using CallResult = common_utils::errors::Result<T, common_utils::errors::CallError>;

  // The connection settings, each handed to the call manager; the outcome says whether it
  // took them (a call manager that no longer answers: "Operation interrupted").
  boost::asio::awaitable<Outcome> set_ice_config(
      std::optional<api_settings::UserOverrideIceConfig> ice_config);
  boost::asio::awaitable<Outcome> set_user_name(std::optional<std::string> user_name);
  boost::asio::awaitable<Outcome> set_proxy_url(std::optional<std::string> proxy_url);

  // Held by the join request from before `join` until its answer has gone to the host: an
  // ejection that the join arms waits for it, so the host hears the join's outcome first.
  using EjectionHold = common_utils::sync::AsyncMutex<int>::Guard;
  boost::asio::awaitable<EjectionHold> hold_ejections();

  // The whole join; every failure has run the leave sequence before it is returned. `ticket`
  // is the join's from `JoinCanceller::join_requested`.
  boost::asio::awaitable<CallResult<core_types::call_config::CallJoinData>> join(
      common_utils::url::UrlParameters url_parameters, std::optional<std::string> meeting_token,
      std::optional<ClientSettings> client_settings, std::uint64_t ticket = 0);
  boost::asio::awaitable<Outcome> leave();
  // The room's call configuration as a join would find it; touches no call.
  boost::asio::awaitable<CallResult<core_types::call_config::PloxaCallConfig>> call_config_for(
      common_utils::url::UrlParameters url_parameters, std::optional<std::string> meeting_token);
  // None before the call has statistics.
  boost::asio::awaitable<std::optional<telemetry::NetworkStatsRoot>> network_stats();

  // Sets the terminated flag; true for the one caller that set it first, which then runs the
  // termination.
  bool mark_terminated() { return !terminated_.exchange(true); }

  // Stops the call manager's loop and waits for it.
  boost::asio::awaitable<void> terminate();

 private:
  // The handles the detached flows (leave, ejections, background tasks) hold.
  CallHandles handles() const;
  boost::asio::awaitable<CallResult<core_types::call_config::CallJoinData>> join_steps(
      common_utils::url::UrlParameters url_parameters, std::optional<std::string> meeting_token,
      std::optional<ClientSettings> client_settings, soup::signalling::CancelFlag cancel);
  boost::asio::awaitable<CallResult<core_types::call_config::CallJoinData>> join_after_lookup(
      const common_utils::url::UrlParameters& url_parameters,
      const std::optional<std::string>& meeting_token,
      std::optional<ClientSettings> client_settings,
      std::shared_ptr<const core_types::room::RoomInfo> room_info,
      soup::signalling::CancelFlag cancel);
  boost::asio::awaitable<void> start_cloud_recording(const core_types::room::RoomInfo& info);
  boost::asio::awaitable<void> start_telemetry();

  core_types::CallId call_id_;
  common_utils::log::SpanPtr span_;
  std::shared_ptr<EventEmitter> emitter_;
  std::optional<HostEventSender> event_sender_;
  std::shared_ptr<soup::signalling::LoggerCell> logger_;
  std::shared_ptr<soup::signalling::SoupSignalling> signalling_;
  std::shared_ptr<call_manager::CallManager> call_manager_;
  std::unique_ptr<AudioLevelObserver> local_observer_;
  std::unique_ptr<AudioLevelObserver> remote_observer_;
  std::shared_ptr<soup::signalling::ProxyCell> proxy_url_;
  telemetry::NativeMetricsCollector::Shared metrics_collector_;
  std::shared_ptr<telemetry::ClientNetworkState> network_;
  std::shared_ptr<SessionTelemetryRelay> telemetry_session_;
  common_utils::timers::EjectTimers eject_timers_;
  std::shared_ptr<CallLife> life_;
  std::shared_ptr<JoinCanceller> join_canceller_;
  std::optional<PloxaCallClientDelegate> delegate_;
  std::atomic<bool> terminated_{false};
};

}  // namespace ploxa::native
