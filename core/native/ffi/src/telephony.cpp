// The telephony commands: start and stop a dial-out, send DTMF tones, transfer or refer a
// SIP call. Answered when the SFU has answered, without holding the request loop; the
// API-call record names the command only, never a number, address or id.
#include "telephony.h"

#include "request.h"

namespace ploxa::native::ffi {

namespace cm_events = call_manager::events;
namespace settings = api_settings;

namespace {

// Holds views only, so the texts must outlive the read; the readers below pass string literals.
struct TelephonyTexts {
  std::string_view null_message;
  std::string_view what;  // "Dialout settings"
};

// Parses (the reader's display form) and reads strictly (JsonApiError's diagnostic form).
template <class T>
ArgResult<T> read_properties(const std::optional<std::string>& text, const TelephonyTexts& texts) {
  // The null message is used whole, while the two later failures are built around `what`. For
  // DTMF, malformed text gives "Send DTMF settings are not valid JSON: ..." and well-formed JSON
  // of the wrong shape gives "Send DTMF settings are not valid: ...".
  if (!text) return arg_error(std::string(texts.null_message));
  auto value = parse_json_arg(*text);
  if (!value) {
    return arg_error(
        fmt::format("{} are not valid JSON: {}", texts.what, value.error().to_string()));
  }
  auto read = T::try_from(*value);
  if (!read) {
    return arg_error(fmt::format("{} are not valid: {}", texts.what, read.error().debug_string()));
  }
  return std::move(read).value();
}

}  // namespace

ArgResult<cm_events::CallManagerEventStartDialout> read_start_dialout_args(
    const std::optional<std::string>& properties) {
  auto read = read_properties<settings::PloxaStartDialoutProperties>(
      properties, {"properties can't be null", "Dialout settings"});
  // Carries the text over unchanged; only the result type differs, from the properties to the
  // event.
  if (!read) return common_utils::errors::fail(read.error());
  return cm_events::CallManagerEventStartDialout{std::move(read).value()};
}

ArgResult<cm_events::CallManagerEventStopDialout> read_stop_dialout_args(
    const std::optional<std::string>& participant_id) {
  // The id is plain text rather than JSON, so it bypasses read_properties and gets its own null
  // check.
  if (!participant_id) return arg_error("participant_id can't be null");
  auto id = read_participant_id(*participant_id);
  if (!id) return common_utils::errors::fail(id.error());
  return cm_events::CallManagerEventStopDialout{std::move(id).value()};
}

ArgResult<cm_events::CallManagerEventDialoutSendDtmf> read_send_dtmf_args(
    const std::optional<std::string>& settings_text) {
  auto read = read_properties<settings::PloxaDialoutSendDtmfProperties>(
      settings_text, {"Send DTMF settings was null", "Send DTMF settings"});
  if (!read) return common_utils::errors::fail(read.error());
  return cm_events::CallManagerEventDialoutSendDtmf{std::move(read).value()};
}

// Transfer and refer share one properties type and one event. The flag selects the failure texts
// here and also travels in the event, which is how the call manager can tell the two apart. A null
// text with the flag set gives "SIP refer settings was null".
ArgResult<cm_events::CallManagerEventSipCallTransfer> read_sip_call_transfer_args(
    const std::optional<std::string>& settings_text, bool use_sip_refer) {
  const TelephonyTexts texts =
      use_sip_refer
          ? TelephonyTexts{"SIP refer settings was null", "SIP refer settings"}
          : TelephonyTexts{"SIP call transfer settings was null", "SIP call transfer settings"};
  auto read = read_properties<settings::PloxaSipCallTransferProperties>(settings_text, texts);
  if (!read) return common_utils::errors::fail(read.error());
  return cm_events::CallManagerEventSipCallTransfer{std::move(read).value(), use_sip_refer};
}

namespace {

// Shared path of the five exports below. `api_name` appears in the API-call record, while
// `request_name` goes to the responder and so into its logs and the error event: a null text for
// start_dialout is reported as "Error handling startDialout: properties can't be null".
template <class Read>
void telephony_command(PloxaCallClient* client, std::uint64_t request_id, const char* text_arg,
                       std::string_view api_name, std::string_view request_name, Read read) {
  common_utils::log::SpanGuard guard(client->span);
  // The empty list is deliberate and gives a record such as "API call: start_dialout()". Passing
  // the text here would put phone numbers and addresses in the log.
  log_api_call(false, api_name, {});
  CallClientRequestResponder responder(request_name, request_id, client->emitter);
  // The copied text is a temporary that ends with this statement, so a reader must return an event
  // that owns its data.
  auto event = read(read_text(text_arg));
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  // The responder moves into the call manager's callback, so the loop can take the next request
  // while this one is pending. If that callback is destroyed without being run, the responder's
  // destructor still completes the request as cancelled. One mapping serves all five commands: a
  // value with to_string() is answered as its text, and other values answer success without one.
  post_later(*client, std::move(responder), std::move(event).value(), kAnswerWithId);
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

void ploxa_core_call_client_start_dialout(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* properties) {
  // Checked before the body, which reads the client's span and emitter; a null handle therefore
  // produces no event at all.
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_start_dialout", [&] {
    telephony_command(client, request_id, properties, "start_dialout", "startDialout",
                      read_start_dialout_args);
  });
}

void ploxa_core_call_client_stop_dialout(PloxaCallClient* client, PloxaRequestId request_id,
                                         const char* participant_id) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_stop_dialout", [&] {
    telephony_command(client, request_id, participant_id, "stop_dialout", "stopDialout",
                      read_stop_dialout_args);
  });
}

void ploxa_core_call_client_send_dtmf(PloxaCallClient* client, PloxaRequestId request_id,
                                      const char* settings) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_send_dtmf", [&] {
    telephony_command(client, request_id, settings, "send_dtmf", "sendDTMF", read_send_dtmf_args);
  });
}

void ploxa_core_call_client_sip_call_transfer(PloxaCallClient* client, PloxaRequestId request_id,
                                              const char* settings) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_sip_call_transfer", [&] {
    // Binds the flag so that the reader takes the text alone, as telephony_command calls it.
    telephony_command(client, request_id, settings, "sip_call_transfer", "sipCallTransfer",
                      [](const auto& text) { return read_sip_call_transfer_args(text, false); });
  });
}

void ploxa_core_call_client_sip_refer(PloxaCallClient* client, PloxaRequestId request_id,
                                      const char* settings) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_sip_refer", [&] {
    // The flag is the only difference from the transfer's reader; the request name keeps the two
    // apart in the host's error events.
    telephony_command(client, request_id, settings, "sip_refer", "sipRefer",
                      [](const auto& text) { return read_sip_call_transfer_args(text, true); });
  });
}

}  // extern "C"
