// When the local presence is first acknowledged on a connection: the telemetry session, the
// log uploader's labels, the client set-up lines and the first log upload.
#include "impl.h"
#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::soup::signalling::detail {

using boost::asio::awaitable;

namespace {

// The set-up lines uploaded with the first logs of a connection.
void log_client_setup(const common_utils::url::AboutClient& about) {
  const auto os = about.operating_system.value_or("?");
  const auto os_version = about.operating_system_version.value_or("?.?.?");
  if (about.library == "ploxa-python") {
    PLOXA_INFO(kLogTarget, "call mode = ploxa-python");
    PLOXA_INFO(kLogTarget, "Library = ploxa-python");
    PLOXA_INFO(kLogTarget, "OS = {} {}", os, os_version);
  } else {
    PLOXA_INFO(kLogTarget, "call mode = custom");
    PLOXA_INFO(kLogTarget, "Library = custom");
    PLOXA_INFO(kLogTarget, "OS = {}", os_version);
  }
  PLOXA_INFO(kLogTarget, "Platform = desktop");
  PLOXA_INFO(kLogTarget, "LibraryVersion = {}", about.version);
}
TransmissionMedium medium_of(const MessageHandlerContext& context) {
  auto sender = context.outgoing;
  auto counter = context.signalling.bundle()->request_counter;
  return [sender, counter](const Signal& signal) -> SendResult {
    if (!sender) {
      return common_utils::errors::fail(
          SignallingError::plain(SignallingError::Kind::ChannelNotOpen));
    }
    return send_signal_unmanaged(*sender, std::nullopt, signal, *counter);
  };
}

}  // namespace

awaitable<void> first_presence_startup(MessageHandlerContext& context) {
  auto presence = co_await context.call_manager->get_presence_all_data();
  if (!presence) co_return;  // tried again on the next presence-bearing message
  context.presence_acknowledged = true;
  PLOXA_DEBUG(kLogTarget, "received presence data!");
  if (!presence->mtg_session) {
    PLOXA_WARN(kLogTarget,
               "Unable to find `meeting_session_id` when presence data arrived for "
               "TelemetrySession");
    co_return;
  }
  const std::string mtg_session_id = presence->mtg_session->id.to_string();
  const std::string user_session_id = presence->id.to_string();
  auto& bundle = *context.signalling.bundle();
  if (bundle.options.telemetry) {
    // Called apart from the co_await: GCC 12 destroys the temporaries of a coroutine call's
    // arguments twice when they sit in the co_await expression.
    auto acknowledging = bundle.options.telemetry->acknowledge_presence_data(
        MeetingEventPayload{context.meeting.domain_name, context.meeting.room_name, user_session_id,
                            mtg_session_id, presence->joined_at},
        medium_of(context));
    co_await std::move(acknowledging);
  }
  PLOXA_INFO(kLogTarget, "Meeting session ID initialized to {}",
             common_utils::errors::debug_quote(mtg_session_id));
  if (!bundle.logger) co_return;
  auto logger = co_await bundle.logger->write();
  context.user_session_id = user_session_id;
  logger->update_session_data(user_session_id, mtg_session_id, context.meeting.domain_name,
                              context.meeting.room_name);
  log_client_setup(bundle.options.about_client);
  if (auto logs = logger->drain_logs_and_generate_msg()) {
    if (auto sent = medium_of(context)(SigLogs{std::move(*logs)}); !sent) {
      PLOXA_ERROR(kLogTarget, "Failed to send Browser & OS version logs: {}",
                  sent.error().to_string());
    }
  }
}

awaitable<void> meeting_session_update(MessageHandlerContext& context, core_types::Uuid id) {
  const std::string text = id.to_string();
  PLOXA_INFO(kLogTarget, "Meeting session ID updated to {}",
             common_utils::errors::debug_quote(text));
  auto& bundle = *context.signalling.bundle();
  if (bundle.logger && context.user_session_id) {
    // Only the meeting session label changes; the others stay as the start-up set them.
    auto logger = co_await bundle.logger->write();
    logger->update_session_data(context.user_session_id, text, context.meeting.domain_name,
                                context.meeting.room_name);
  }
  if (bundle.options.telemetry) {
    auto updating = bundle.options.telemetry->update_mtg_session_id(text);
    co_await std::move(updating);
  }
}

}  // namespace ploxa::soup::signalling::detail
