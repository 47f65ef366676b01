// The telemetry engine's neighbours as this call client provides them: the call manager
// (`MetricsCallManager`, held weakly) and the host's events (`HostEventSink`).
//
// The media session manager's statistics snapshots come through the call manager as they
// were taken; each period's network figures go back to its adaptive layer.
#pragma once

#include <memory>
#include <mutex>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/native/events.h"
#include "ploxa/soup/signalling/signalling.h"
#include "ploxa/telemetry/collector.h"

namespace ploxa::native {

class MetricsCallManagerPort final : public telemetry::MetricsCallManager {
 public:
  MetricsCallManagerPort(std::weak_ptr<call_manager::CallManager> call_manager,
                         std::weak_ptr<soup::signalling::SoupSignalling> signalling)
      : call_manager_(std::move(call_manager)), signalling_(std::move(signalling)) {}

  boost::asio::awaitable<std::optional<std::vector<telemetry::PeerConnectionSnapshot>>>
  get_metrics_snapshot() override;
  void adaptive_layer_new_stats(telemetry::CalculatedReport report) override;
  boost::asio::awaitable<std::optional<telemetry::MeetingEventMetricsData>>
  get_presence_meeting_event_metrics_data() override;
  void set_presence_meeting_data(bool audio_only, bool has_sent_meeting_meta) override;
  // Written on the open connection as the local participant; false without one.
  boost::asio::awaitable<bool> send_signal(soup::signalling::Signal signal) override;

 private:
  std::weak_ptr<call_manager::CallManager> call_manager_;
  std::weak_ptr<soup::signalling::SoupSignalling> signalling_;
};

// The signalling client's view of the call's telemetry session, which each join replaces.
class SessionTelemetryRelay final : public soup::signalling::SessionTelemetry {
 public:
  void set(std::shared_ptr<telemetry::UnstableTelemetrySession> session);
  boost::asio::awaitable<void> acknowledge_presence_data(
      soup::signalling::MeetingEventPayload payload,
      soup::signalling::TransmissionMedium medium) override;
  boost::asio::awaitable<void> update_mtg_session_id(std::string mtg_session_id) override;

 private:
  std::shared_ptr<telemetry::UnstableTelemetrySession> current() const;
  mutable std::mutex mutex_;
  std::shared_ptr<telemetry::UnstableTelemetrySession> session_;  // guarded by mutex_
};

class HostEventSinkPort final : public telemetry::HostEventSink {
 public:
  explicit HostEventSinkPort(HostEventSender sender) : sender_(std::move(sender)) {}
  bool send_network_stats_updated(const telemetry::NetworkStatsUpdatedEvent& event) override;

 private:
  HostEventSender sender_;
};

}  // namespace ploxa::native
