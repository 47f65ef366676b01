// The call's telemetry session before and after the presence acknowledgement, the report
// step and the routes signals take.
#include "ploxa/common_utils/log/log.h"
#include "ploxa/telemetry/collector.h"

namespace ploxa::telemetry {

namespace {
constexpr std::string_view kUnstableSessionLogTarget = "ploxa_telemetry";
using boost::asio::awaitable;
namespace sig = soup::signalling;
}  // namespace

// Sends one signal over whichever route this medium holds and gives nullopt on success or the
// error's debug text on failure, so callers such as send_rows only have to log it. The signal is
// taken by value because the call-manager route moves it on.
awaitable<std::optional<std::string>> TransmissionMedium::send_signal(sig::Signal signal) const {
  using core_types::signalling::SignallingError;
  // One error covers three cases: no call manager, a call manager that answers false, and an empty
  // direct sender.
  const auto canceled = SignallingError::plain(SignallingError::Kind::ResponseCanceled);
  if (const auto* via = std::get_if<ViaCallManager>(&route)) {
    if (!via->call_manager) co_return canceled.debug_string();
    auto sending = via->call_manager->send_signal(std::move(signal));
    const bool sent = co_await std::move(sending);
    if (!sent) co_return canceled.debug_string();
    co_return std::nullopt;
  }
  // Direct is taken to be the only other alternative; std::get would throw for a third one.
  const auto& direct = std::get<Direct>(route);
  if (!direct.send) co_return canceled.debug_string();
  auto sent = direct.send(signal);
  if (!sent) co_return sent.error().debug_string();
  co_return std::nullopt;
}

// Sends nothing when there are no lines to drain. The guard lives to the end of the coroutine, so
// the logger stays write-locked while the send is awaited. A failed send is only logged, with no
// retry here.
awaitable<void> drain_and_send_logs(const TransmissionMedium& medium, LoggerCell& logger) {
  auto guard = co_await logger.write();
  auto logs = guard->drain_logs_and_generate_msg();
  if (!logs) co_return;
  sig::Signal signal = sig::SigLogs{std::move(*logs)};
  auto sending = medium.send_signal(std::move(signal));
  auto error = co_await std::move(sending);
  if (error) PLOXA_ERROR(kUnstableSessionLogTarget, "Failed to send LogLine(s): {}", *error);
}

UnstableTelemetrySession::UnstableTelemetrySession(std::shared_ptr<MetricsCallManager> call_manager,
                                                   std::shared_ptr<LoggerCell> logger,
                                                   WallClock clock)
    : call_manager_(std::move(call_manager)), logger_(std::move(logger)), clock_(std::move(clock)) {
  // send_rows calls clock_ without a check, and the TelemetrySession is built with it too, so an
  // empty clock is replaced here once.
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

awaitable<void> UnstableTelemetrySession::acknowledge_presence_data(
    sig::MeetingEventPayload payload, sig::TransmissionMedium medium) {
  // Held until the first rows have been sent. A second acknowledgement waits here and then finds
  // Active, and updates and reports wait as well.
  auto state = co_await state_.write();
  if (std::holds_alternative<Active>(*state)) co_return;  // only the first one counts
  MeetingIdentity identity{payload.domain_name, payload.room_name, payload.user_session_id,
                           payload.mtg_session_id, payload.joined_at.as_datetime()};
  // The session has a lock of its own, so send_rows can write to it while send_meeting_event holds
  // state_ only for reading.
  auto session = std::make_shared<common_utils::sync::AsyncRwLock<TelemetrySession>>(
      TelemetrySession(MeetingString{payload.domain_name, payload.room_name},
                       payload.user_session_id, payload.mtg_session_id, clock_));
  *state = Active{std::move(identity), std::move(session)};
  // The first rows go out now, not a report period later.
  // (No temporaries in a co_await expression: GCC 12 may destroy them twice.)
  const TransmissionMedium direct{TransmissionMedium::Direct{std::move(medium)}};
  co_await send_rows(std::get<Active>(*state), direct);
}

// The id is kept in two places, the session and the identity the rows are built from, and both
// change under one write lock on state_. Before the acknowledgement this does nothing.
awaitable<void> UnstableTelemetrySession::update_mtg_session_id(std::string mtg_session_id) {
  auto state = co_await state_.write();
  auto* active = std::get_if<Active>(&*state);
  if (!active) co_return;
  {
    auto session = co_await active->session->write();
    session->set_meeting_session_id(mtg_session_id);
  }
  // The move comes last, since the session above still needs the string.
  active->identity.mtg_session_id = std::move(mtg_session_id);
}

awaitable<void> UnstableTelemetrySession::send_meeting_event(const TransmissionMedium& medium) {
  auto state = co_await state_.read();
  const auto* active = std::get_if<Active>(&*state);
  if (!active) {
    PLOXA_WARN(kUnstableSessionLogTarget,
               "Attempted to call send_meeting_event without a MeetingEventPayload!");
    co_return;
  }
  co_await send_rows(*active, medium);
}

// Active is passed by reference, so the caller must hold the lock on state_ until this returns.
awaitable<void> UnstableTelemetrySession::send_rows(const Active& active,
                                                    const TransmissionMedium& medium) {
  std::optional<MetricsSummary> summary;
  {
    // The inner scope frees the session before the slower waits on the call manager and the sends.
    auto session = co_await active.session->write();
    summary = session->get_metrics();
  }
  auto answer = co_await call_manager_->get_presence_meeting_event_metrics_data();
  if (!answer) {
    PLOXA_ERROR(kUnstableSessionLogTarget, "Failed to get meeting event presence data: {}",
                "Cancelled");
    co_return;
  }
  sig::Signal row =
      sig::SigKsRow{to_json(build_meeting_event(active.identity, *answer, std::move(summary)))};
  // A failed event row is logged and does not hold back the meta row below.
  auto sending_row = medium.send_signal(std::move(row));
  auto row_error = co_await std::move(sending_row);
  if (row_error)
    PLOXA_ERROR(kUnstableSessionLogTarget, "Failed to send MeetingEvent: {}", *row_error);
  // The meta row goes out when none was sent yet, or when a call recorded as audio-only now has
  // video unmuted. For example, audio_only true with video muted first sends true; after an unmute
  // it sends false.
  bool audio_only = false;
  if (!answer->has_sent_meeting_meta) {
    audio_only = answer->audio_only && !answer->video_unmuted;
  } else if (answer->audio_only && answer->video_unmuted) {
    audio_only = false;
  } else {
    co_return;
  }
  PLOXA_INFO(kUnstableSessionLogTarget,
             "Sending mtgs_evts_meta, audioOnly: {}, has_sent_meeting_meta: {}", audio_only,
             answer->has_sent_meeting_meta);
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
  auto meta = build_meeting_event_meta(
      active.identity, audio_only,
      core_types::DateTime::from_unix_millis(now).value_or(core_types::DateTime::now_utc()));
  sig::Signal meta_row = sig::SigKsRow{to_json(meta)};
  auto sending_meta = medium.send_signal(std::move(meta_row));
  auto meta_error = co_await std::move(sending_meta);
  if (meta_error) {
    // Not marked as sent: the next report tries again.
    PLOXA_ERROR(kUnstableSessionLogTarget, "Failed to send MeetingEventMeta: {}", *meta_error);
    co_return;
  }
  // Storing audio_only as false after an unmute also closes the second branch above, so later
  // reports send no further meta row.
  call_manager_->set_presence_meeting_data(audio_only, true);
}

}  // namespace ploxa::telemetry
