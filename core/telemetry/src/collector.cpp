// The periodic metrics tasks, their start and stop, and the network-stats getter.
#include "ploxa/telemetry/collector.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/timers/clock.h"
#include "ploxa/common_utils/timers/task.h"

namespace ploxa::telemetry {

namespace {

// Runs three timed tasks for each joined call and answers on-demand requests for its network
// figures. On every tick the collection task turns peer-connection snapshots into a calculated
// report in the call's shared session, the report task sends the meeting event, and the network
// task tells the host about the newest report together with a quality derived from a moving
// average of packet loss. Joining starts all three tasks on one stop channel; leaving sends a
// single stop and waits for each task in turn. Session access goes through the state lock first
// and the session's own lock second.
constexpr std::string_view kLogTarget = "ploxa_telemetry";
using boost::asio::awaitable;
using common_utils::runtime::broadcast::Receiver;
using Iteration = std::function<awaitable<void>()>;

// Waits for the next tick or the stop channel, whichever comes first; runs one iteration per
// tick. Ticks missed during a long iteration come back to back afterwards.
awaitable<void> run_periodic(Duration period, Receiver<int> stop, Iteration iteration,
                             std::string end_text) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto clock = co_await common_utils::timers::current_clock();
  common_utils::timers::Interval interval(clock, period);
  co_await interval.tick();  // the first tick is immediate: the first iteration is a period away
  for (;;) {
    // Index 0 means the stop channel finished first, either with a value or because its sender was
    // dropped. It is only looked at between iterations, so a stop never cuts a running iteration
    // short.
    auto next = co_await (stop.recv() || interval.tick());
    if (next.index() == 0) {
      PLOXA_TRACE(kLogTarget, "{}", end_text);
      co_return;
    }
    // Awaited in place, so two iterations of the same task never overlap.
    co_await iteration();
  }
}

awaitable<void> collection_iteration(std::shared_ptr<UnstableTelemetrySession> unstable) {
  // Fetched before any lock is taken, so a slow snapshot does not keep others waiting for the
  // session.
  auto snapshots = co_await unstable->call_manager()->get_metrics_snapshot();
  if (!snapshots) {
    PLOXA_ERROR(kLogTarget, "Metrics failed to get snapshot: {}", "Cancelled");
    // A failed snapshot becomes an empty list: the dereference below stays valid and the period
    // still gets its calculated report.
    snapshots.emplace();
  }
  auto state = co_await unstable->state().read();
  const auto* active = std::get_if<UnstableTelemetrySession::Active>(&*state);
  if (!active) {
    PLOXA_WARN(kLogTarget,
               "skipping logging and telemetry iteration because telemetry session is pending");
    co_return;
  }
  // Write access, because ingestion and the calculation both change the session. `report` below is
  // a reference into its history, so this guard must outlive the uses of it.
  auto session = co_await active->session->write();
  ReportsByFamily reports;
  session->ingest_webrtc_metrics_blob_for_multiple_peer_connections(std::move(*snapshots), reports);
  const auto& report = session->get_calculated_stats(std::move(reports));
  unstable->call_manager()->adaptive_layer_new_stats(report);
  PLOXA_TRACE(kLogTarget, "{}", debug_string(report));
  if (unstable->logger()) {
    const TransmissionMedium medium{TransmissionMedium::ViaCallManager{unstable->call_manager()}};
    co_await drain_and_send_logs(medium, *unstable->logger());
  }
}

awaitable<void> report_iteration(std::shared_ptr<UnstableTelemetrySession> unstable) {
  const TransmissionMedium medium{TransmissionMedium::ViaCallManager{unstable->call_manager()}};
  co_await unstable->send_meeting_event(medium);
}

// Lives across the iterations of one call's network task. Only that task touches it, so
// `previous_threshold` needs no lock.
struct NetworkTaskState {
  std::shared_ptr<UnstableTelemetrySession> unstable;
  std::shared_ptr<ClientNetworkState> network;
  std::shared_ptr<HostEventSink> host_events;
  std::optional<Threshold> previous_threshold;
};

void send_network_stats(NetworkTaskState& task, const TelemetrySession& session,
                        const CalculatedReport& latest, const NetworkConditions& now) {
  // The worst losses go in as receive first, then send. `previous_threshold` is empty in the first
  // event of a call.
  NetworkStatsUpdatedEvent event{
      NetworkStats{LatestStats::from_report(latest),
                   session.saved_stats().worst_video_receive_packet_loss(),
                   session.saved_stats().worst_video_send_packet_loss()},
      now.quality, now.threshold, task.previous_threshold};
  if (task.host_events && task.host_events->send_network_stats_updated(event)) {
    PLOXA_TRACE(kLogTarget, "Sent NetworkStats update...");
  } else {
    PLOXA_INFO(kLogTarget, "Failed to send NetworkStatsUpdated event: {}",
               task.host_events ? "SendError" : "NoSender");
  }
  // Moves on even when the event was not delivered, so the next event compares with the last
  // threshold computed here, not the last one the host received.
  task.previous_threshold = now.threshold;
}

awaitable<void> network_stats_iteration(NetworkTaskState& task) {
  auto state = co_await task.unstable->state().read();
  const auto* active = std::get_if<UnstableTelemetrySession::Active>(&*state);
  if (!active) {
    PLOXA_DEBUG(kLogTarget, "Missing Active UnstableTelemetrySession");
    co_return;
  }
  // Read access is enough here, and `latest` points into the session's history, so the guard has
  // to stay until the iteration's last use of it.
  auto session = co_await active->session->read();
  const auto* latest = session->latest_calculated_report();
  if (!latest) {
    PLOXA_DEBUG(kLogTarget, "Missing `get_latests_calculated_stats`");
    co_return;
  }
  auto& network = *task.network;
  {
    // This read guard ends with the enclosing block. The write lock on the same average is taken
    // further down, and holding both in one coroutine would make it wait for itself.
    auto average = co_await network.moving_average.read();
    if (!average->average) {
      PLOXA_DEBUG(kLogTarget, "Missing moving_average for packet loss");
      // The figures (the estimate among them) reach the host from the first period on; the
      // quality stays the last one known (100, good at first) until ten periods have been
      // seen.
      NetworkConditions known;
      if (auto stored = co_await network.network_conditions.read(); *stored) known = **stored;
      send_network_stats(task, *session, *latest, known);
    } else {
      const double a = *average->average;
      {
        std::optional<PacketLossLevel> stored;
        {
          // The level is copied out and the read guard released before the write lock on the same
          // value is requested. The copy also goes into the classification, so the new class can
          // depend on the old one.
          auto current = co_await network.packet_loss_level.read();
          stored = *current;
        }
        // Written only when the class changes.
        if (auto level = classify_packet_loss(a, stored); level != stored) {
          auto writer = co_await network.packet_loss_level.write();
          *writer = level;
        }
      }
      // Held while the level is read, so the order is conditions first, then level. Code that
      // needs both locks at once should keep that order.
      auto conditions = co_await network.network_conditions.write();
      auto level = co_await network.packet_loss_level.read();
      const NetworkConditions now{network_quality(a), threshold_of(*level)};
      *conditions = now;
      send_network_stats(task, *session, *latest, now);
    }
  }
  // Observed after the quality was computed: an iteration reflects the periods before it.
  auto average = co_await network.moving_average.write();
  average->observe_video_send_packet_loss_value(latest->video_send_packet_loss);
}

// Counts whole seconds: 599.9 s truncates to 599 and passes, while 600 s is fatal. An accepted
// period is therefore shorter than the 600-second history window of the saved statistics.
void check_period(Duration period) {
  if (std::chrono::duration_cast<std::chrono::seconds>(period).count() > 599) {
    common_utils::fatal("poll period was longer than 10 minutes");
  }
}

}  // namespace

std::shared_ptr<UnstableTelemetrySession> NativeMetricsCollector::on_call_join(
    const std::string& call_id, const MetricsTaskPeriods& periods, MetricsCallContext context) {
  check_period(periods.collection_period);
  check_period(periods.report_period);
  // One slot is enough because a single stop message is sent per call. Every task needs its own
  // receiver: two subscribe, and the network task takes the one created with the channel. The
  // subscriptions must come before the sender is moved into the handle.
  auto [stop_sender, stop_receiver] = common_utils::runtime::broadcast::channel<int>(1);
  auto session = std::make_shared<UnstableTelemetrySession>(context.call_manager, context.logger,
                                                            context.clock);
  auto collection = common_utils::runtime::spawn(run_periodic(
      periods.collection_period, stop_sender.subscribe(),
      [session]() { return collection_iteration(session); },
      "safely ended metric collection task for call " + call_id));
  auto report = common_utils::runtime::spawn(run_periodic(
      periods.report_period, stop_sender.subscribe(),
      [session]() { return report_iteration(session); },
      "safely ended metric reporting task for call " + call_id));
  // On the heap and captured by the lambda, which the running task keeps as its iteration. That
  // keeps the reference passed to each network iteration valid and lets the previous threshold
  // survive from one tick to the next.
  auto network_task = std::make_shared<NetworkTaskState>(
      NetworkTaskState{session, context.network, context.host_events, std::nullopt});
  auto network = common_utils::runtime::spawn(run_periodic(
      periods.network_stats_period, std::move(stop_receiver),
      [network_task]() { return network_stats_iteration(*network_task); },
      "safely ended metric network stats update task for call " + call_id));
  // A second join of the same call drops the old handle: its stop channel closes and its
  // tasks end at their next wait.
  tasks_.insert_or_assign(
      call_id, MetricsTaskHandle{std::move(collection), std::move(report), std::move(network),
                                 std::move(stop_sender), session});
  return session;
}

awaitable<void> NativeMetricsCollector::on_call_leave(Shared collector, std::string call_id) {
  // Held until the function returns, joins included. An iteration of the three tasks must
  // therefore not wait for the collector's lock, or the join would never finish.
  auto guard = co_await collector->write();
  auto found = guard->tasks_.find(call_id);
  if (found == guard->tasks_.end()) co_return;
  // Taken out of the map before the joins; a call that is unknown or has already left returns
  // above without effect.
  auto handle = std::move(found->second);
  guard->tasks_.erase(found);
  // A result of 0 means no task was listening any more. The joins still run, and a task that ended
  // badly is logged without skipping the others.
  if (handle.stop_sender.send(0) == 0) {
    PLOXA_WARN(kLogTarget, "failed to send call ended notification to metric task for call {}",
               call_id);
  }
  using common_utils::runtime::JoinOutcome;
  if (co_await handle.collection_task.join() != JoinOutcome::Completed) {
    PLOXA_WARN(kLogTarget, "failed to await metric collection task join for call {}", call_id);
  }
  if (co_await handle.report_task.join() != JoinOutcome::Completed) {
    PLOXA_WARN(kLogTarget, "failed to await metric reporting task join for call {}", call_id);
  }
  if (co_await handle.network_stats_task.join() != JoinOutcome::Completed) {
    PLOXA_WARN(kLogTarget, "failed to await network stats update task join for call {}", call_id);
  }
}

awaitable<std::optional<NetworkStatsRoot>> get_network_stats(
    const NativeMetricsCollector::Shared& collector, const std::string& call_id,
    ClientNetworkState& network) {
  // Keeps its default values when no conditions have been stored yet.
  NetworkConditions conditions;
  {
    auto stored = co_await network.network_conditions.read();
    if (*stored) conditions = **stored;
  }
  std::shared_ptr<UnstableTelemetrySession> unstable;
  {
    auto guard = co_await collector->read();
    auto found = guard->tasks().find(call_id);
    if (found == guard->tasks().end()) co_return std::nullopt;
    // Copying the shared pointer keeps the session alive after the collector's lock is released,
    // so waiting for the session below does not block joins and leaves.
    unstable = found->second.session;
  }
  auto state = co_await unstable->state().read();
  const auto* active = std::get_if<UnstableTelemetrySession::Active>(&*state);
  if (!active) co_return std::nullopt;
  auto session = co_await active->session->read();
  const auto* latest = session->latest_calculated_report();
  // Nothing is returned for an unknown call, a session that is not active yet, or one without a
  // calculated report.
  if (!latest) co_return std::nullopt;
  co_return NetworkStatsRoot{NetworkStats{LatestStats::from_report(*latest),
                                          session->saved_stats().worst_video_receive_packet_loss(),
                                          session->saved_stats().worst_video_send_packet_loss()},
                             conditions.quality, conditions.threshold};
}

std::string network_stats_text(const std::optional<NetworkStatsRoot>& root) {
  // A missing result is written as a default root, so the caller gets serialized text either way.
  return serialize(root.value_or(NetworkStatsRoot{}));
}

}  // namespace ploxa::telemetry
