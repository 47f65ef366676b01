/*
 * Connects the telemetry engine, the signalling client and the host's events to the running call.
 * Questions to the call manager are posted as events and awaited in coroutines, while reports to
 * it are posted without waiting. A question whose target is gone gets an empty or false answer,
 * and a report is dropped. Calls from the signalling client reach whichever telemetry session was
 * last set, and network figures are converted to the host's types before they are sent.
 */
#include "metrics_port.h"

#include "ploxa/call_manager/adaptive_layer/adaptive_layer_new_stats.h"
#include "ploxa/call_manager/legacy_support/get_local_peer_id.h"
#include "ploxa/call_manager/legacy_support/get_metrics_snapshot.h"
#include "ploxa/call_manager/legacy_support/get_presence_meeting_event_metrics_data.h"
#include "ploxa/call_manager/legacy_support/set_presence_meeting_data.h"

namespace ploxa::native {

namespace events = call_manager::events;

namespace {

Threshold host_threshold(telemetry::Threshold threshold) {
  switch (threshold) {
    case telemetry::Threshold::Low:
      return Threshold::Low;
    case telemetry::Threshold::VeryLow:
      return Threshold::VeryLow;
    // Anything but the two low levels is reported as good, so a level added to the telemetry enum
    // shows up as `Good` until it gets a case here.
    default:
      return Threshold::Good;
  }
}

}  // namespace

boost::asio::awaitable<std::optional<std::vector<telemetry::PeerConnectionSnapshot>>>
MetricsCallManagerPort::get_metrics_snapshot() {
  // The strong pointer lives across the wait, so the call manager is not destroyed while it is
  // being asked. A call manager that is gone and one that gives no answer both yield an empty
  // optional.
  auto call_manager = call_manager_.lock();
  if (!call_manager) co_return std::nullopt;
  events::CallManagerEventGetMetricsSnapshot event{call_manager->stamp()};
  auto answer = co_await call_manager->post_and_wait_async(std::move(event));
  if (!answer) co_return std::nullopt;
  co_return std::move(answer).value();
}

void MetricsCallManagerPort::adaptive_layer_new_stats(telemetry::CalculatedReport report) {
  if (auto call_manager = call_manager_.lock()) {
    call_manager->post(
        events::CallManagerEventAdaptiveLayerNewStats{std::move(report), call_manager->stamp()});
  }
}

boost::asio::awaitable<std::optional<telemetry::MeetingEventMetricsData>>
MetricsCallManagerPort::get_presence_meeting_event_metrics_data() {
  auto call_manager = call_manager_.lock();
  if (!call_manager) co_return std::nullopt;
  auto answer = co_await call_manager->post_and_wait_async(
      events::CallManagerEventGetPresenceMeetingEventMetricsData{});
  if (!answer) co_return std::nullopt;
  co_return std::move(answer).value();
}

void MetricsCallManagerPort::set_presence_meeting_data(bool audio_only,
                                                       bool has_sent_meeting_meta) {
  if (auto call_manager = call_manager_.lock()) {
    call_manager->post(
        events::CallManagerEventSetPresenceMeetingData{audio_only, has_sent_meeting_meta});
  }
}

boost::asio::awaitable<bool> MetricsCallManagerPort::send_signal(soup::signalling::Signal signal) {
  auto call_manager = call_manager_.lock();
  auto signalling = signalling_.lock();
  if (!call_manager || !signalling) co_return false;
  auto peer = co_await call_manager->post_and_wait_async(events::CallManagerEventGetLocalPeerId{});
  if (!peer) co_return false;
  std::optional<std::string> meeting;
  {
    // The session's text is copied out inside this block so that the session lock is released
    // before the send; otherwise others needing the session would wait for the network write.
    auto session = co_await signalling->bundle()->meeting_session.lock();
    if (*session) meeting = (*session)->text();
  }
  if (!meeting) co_return false;
  auto sent = co_await signalling->send_now(signal, *meeting, peer.value());
  co_return sent.ok();
}

void SessionTelemetryRelay::set(std::shared_ptr<telemetry::UnstableTelemetrySession> session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

// Returns a counted copy, so the mutex is not held across a `co_await`, and a session replaced by
// `set` in the meantime stays alive until the pending call finishes.
std::shared_ptr<telemetry::UnstableTelemetrySession> SessionTelemetryRelay::current() const {
  std::lock_guard lock(mutex_);
  return session_;
}

boost::asio::awaitable<void> SessionTelemetryRelay::acknowledge_presence_data(
    soup::signalling::MeetingEventPayload payload, soup::signalling::TransmissionMedium medium) {
  if (auto session = current()) {
    co_await session->acknowledge_presence_data(std::move(payload), std::move(medium));
  }
}

boost::asio::awaitable<void> SessionTelemetryRelay::update_mtg_session_id(
    std::string mtg_session_id) {
  if (auto session = current()) co_await session->update_mtg_session_id(std::move(mtg_session_id));
}

bool HostEventSinkPort::send_network_stats_updated(
    const telemetry::NetworkStatsUpdatedEvent& event) {
  NetworkStatsUpdatedEvent host_event;
  host_event.stats = telemetry::as_user_facing(event.stats);
  host_event.threshold = host_threshold(event.threshold);
  host_event.quality = event.quality;
  if (event.maybe_previous_threshold) {
    host_event.maybe_previous_threshold = host_threshold(*event.maybe_previous_threshold);
  }
  // The sender's answer is inverted on the way out: this returns true exactly when `send` gives a
  // false value.
  return !sender_.send(to_emittable(host_event));
}

}  // namespace ploxa::native
