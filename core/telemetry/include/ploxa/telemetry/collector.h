// The metrics collector: the three periodic tasks of a joined call, and the call's
// `UnstableTelemetrySession`.
//
// What it runs, on the async runtime's workers, from the start of the join until the leave:
// - collection, every 2 s: a statistics snapshot from the call manager into the telemetry
//   session, the period's report to the adaptive-layer handling, the queued log lines out as
//   "sig-logs";
// - report, every 14.9 s: the metrics summary and the meeting event rows as "sig-ks-row";
// - network stats, every 2 s: the quality and threshold for the host
//   ("network-stats-updated"), which the network-stats getter also answers.
// The session stays pending until the signalling client reports the local presence
// acknowledged (`SessionTelemetry`, which `UnstableTelemetrySession` implements); the tasks
// skip their telemetry work until then.
//
// Its neighbours are ports: `MetricsCallManager` (the call manager's events the tasks post)
// and `HostEventSink` (the call client's event emitter). The call client owns the collector
// and the `ClientNetworkState` behind shared references and calls `on_call_join` at the start
// of a join and `on_call_leave` on its leave path.
//
// Locks: every shared record sits behind an asynchronous read-write lock; the tasks take
// them in this order: unstable session, telemetry session, logger or moving average,
// packet-loss level, network conditions. No task takes the collector's lock.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/runtime/broadcast.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/sync/async_lock.h"
#include "ploxa/soup/signalling/ports.h"
#include "ploxa/soup/signalling/signalling.h"
#include "ploxa/telemetry/meeting_event.h"
#include "ploxa/telemetry/network_stats.h"
#include "ploxa/telemetry/session.h"

namespace ploxa::telemetry {

// What the tasks ask of the call manager. Questions answer nothing when the call manager
// did not answer (its loop has ended or it dropped the event).
class MetricsCallManager {
 public:
  virtual ~MetricsCallManager() = default;
  // CallManagerEventGetMetricsSnapshot
  virtual boost::asio::awaitable<std::optional<std::vector<PeerConnectionSnapshot>>>
  get_metrics_snapshot() = 0;
  // CallManagerEventAdaptiveLayerNewStats (posted, not awaited)
  virtual void adaptive_layer_new_stats(CalculatedReport report) = 0;
  // CallManagerEventGetPresenceMeetingEventMetricsData
  virtual boost::asio::awaitable<std::optional<MeetingEventMetricsData>>
  get_presence_meeting_event_metrics_data() = 0;
  // CallManagerEventSetPresenceMeetingData (posted, not awaited)
  virtual void set_presence_meeting_data(bool audio_only, bool has_sent_meeting_meta) = 0;
  // CallManagerEventSendSignal {signal, "metrics"}: true once queued on the signalling
  // client's send queue, false when the call manager dropped it.
  virtual boost::asio::awaitable<bool> send_signal(soup::signalling::Signal signal) = 0;
};

// The call client's event emitter, as the network-stats task uses it.
class HostEventSink {
 public:
  virtual ~HostEventSink() = default;
  // False when the emitter has ended.
  virtual bool send_network_stats_updated(const NetworkStatsUpdatedEvent& event) = 0;
};

// How metrics and log signals leave: through the call manager (the tasks), or written
// directly on the signalling channel (the signalling client's own sends).
struct TransmissionMedium {
  struct ViaCallManager {
    std::shared_ptr<MetricsCallManager> call_manager;
  };
  struct Direct {
    soup::signalling::TransmissionMedium send;
  };
  std::variant<ViaCallManager, Direct> route;

  // Nothing on success, else the error's debug form for the log.
  boost::asio::awaitable<std::optional<std::string>> send_signal(
      soup::signalling::Signal signal) const;
};

using LoggerCell = soup::signalling::LoggerCell;
using Duration = std::chrono::nanoseconds;

// Drains the queued log lines and sends them as one "sig-logs".
boost::asio::awaitable<void> drain_and_send_logs(const TransmissionMedium& medium,
                                                 LoggerCell& logger);

// The call's telemetry session: pending until the local presence is acknowledged.
class UnstableTelemetrySession : public soup::signalling::SessionTelemetry {
 public:
  struct Active {
    MeetingIdentity identity;
    std::shared_ptr<common_utils::sync::AsyncRwLock<TelemetrySession>> session;
  };
  using State = std::variant<std::monostate, Active>;  // monostate: pending

  UnstableTelemetrySession(std::shared_ptr<MetricsCallManager> call_manager,
                           std::shared_ptr<LoggerCell> logger, WallClock clock);

  boost::asio::awaitable<void> acknowledge_presence_data(
      soup::signalling::MeetingEventPayload payload,
      soup::signalling::TransmissionMedium medium) override;
  boost::asio::awaitable<void> update_mtg_session_id(std::string mtg_session_id) override;
  // The report step: the meeting event row and, when due, the meta row.
  boost::asio::awaitable<void> send_meeting_event(const TransmissionMedium& medium);

  common_utils::sync::AsyncRwLock<State>& state() { return state_; }
  const std::shared_ptr<MetricsCallManager>& call_manager() const { return call_manager_; }
  const std::shared_ptr<LoggerCell>& logger() const { return logger_; }
  const WallClock& clock() const { return clock_; }

 private:
  boost::asio::awaitable<void> send_rows(const Active& active, const TransmissionMedium& medium);

  common_utils::sync::AsyncRwLock<State> state_;
  std::shared_ptr<MetricsCallManager> call_manager_;
  std::shared_ptr<LoggerCell> logger_;  // none: no log upload
  WallClock clock_;
};

// What the call client keeps across its calls for the network figures.
struct ClientNetworkState {
  common_utils::sync::AsyncRwLock<std::optional<PacketLossLevel>> packet_loss_level;
  common_utils::sync::AsyncRwLock<NetworkPacketLossMovingAverage> moving_average;
  common_utils::sync::AsyncRwLock<std::optional<NetworkConditions>> network_conditions;
};

struct MetricsTaskPeriods {
  Duration collection_period = std::chrono::seconds(2);
  Duration report_period = std::chrono::milliseconds(14900);
  Duration network_stats_period = std::chrono::seconds(2);
};

// Everything one join hands the collector.
struct MetricsCallContext {
  std::shared_ptr<MetricsCallManager> call_manager;
  std::shared_ptr<ClientNetworkState> network;
  std::shared_ptr<HostEventSink> host_events;  // none: no host event is sent
  std::shared_ptr<LoggerCell> logger;          // none: no log upload
  WallClock clock;                             // none: the system clock
};

class NativeMetricsCollector {
 public:
  using Shared = std::shared_ptr<common_utils::sync::AsyncRwLock<NativeMetricsCollector>>;

  struct MetricsTaskHandle {
    common_utils::runtime::JoinHandle collection_task;
    common_utils::runtime::JoinHandle report_task;
    common_utils::runtime::JoinHandle network_stats_task;
    common_utils::runtime::broadcast::Sender<int> stop_sender;
    std::shared_ptr<UnstableTelemetrySession> session;
  };

  // Starts the call's three tasks on the current runtime (call under the collector's write
  // lock). A second join of the same call id replaces the first, whose tasks end by
  // themselves. Periods of 10 minutes or more for collection or report are refused (fatal).
  std::shared_ptr<UnstableTelemetrySession> on_call_join(const std::string& call_id,
                                                         const MetricsTaskPeriods& periods,
                                                         MetricsCallContext context);
  // Stops the call's tasks and waits for them to end.
  static boost::asio::awaitable<void> on_call_leave(Shared collector, std::string call_id);

  const std::map<std::string, MetricsTaskHandle>& tasks() const { return tasks_; }

 private:
  std::map<std::string, MetricsTaskHandle> tasks_;
};

// The network-stats getter: nothing before the call has an active session with a report.
boost::asio::awaitable<std::optional<NetworkStatsRoot>> get_network_stats(
    const NativeMetricsCollector::Shared& collector, const std::string& call_id,
    ClientNetworkState& network);
// The getter's JSON text; the defaults (quality 100, "good", empty "latest") without a root.
std::string network_stats_text(const std::optional<NetworkStatsRoot>& root);

}  // namespace ploxa::telemetry
