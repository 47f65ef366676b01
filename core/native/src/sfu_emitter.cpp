#include "sfu_emitter.h"

#include <utility>

#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/log/log_signal_json.h"
#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/core_types/presence/presence_json.h"

namespace ploxa::native {

namespace cm = call_manager;
namespace messages = soup::messages;
namespace sig = soup::signalling;

namespace {

using wire_json::Error;

constexpr std::string_view kEmitterLogTarget = "ploxa_core::call_manager::sfu";

// The members of a permissions update read by their server codecs: the call manager writes
// the update in the server form, which the record's own reader (the host's form) does not take.
struct ServerFormUpdate {
  std::optional<bool> has_presence;
  std::optional<core_types::participant_permissions::CanSendPermission> can_send;
  std::optional<core_types::participant_permissions::CanReceivePermissionUpdate> can_receive;
  std::optional<core_types::participant_permissions::CanAdminPermission> can_admin;
};
constexpr auto wire_record(wire_json::Tag<ServerFormUpdate>) {
  using T = ServerFormUpdate;
  return wire_json::record<T>(
      "ParticipantPermissionsUpdate", wire_json::field<&T::has_presence>("hasPresence"),
      wire_json::field<&T::can_send>("canSend"), wire_json::field<&T::can_receive>("canReceive"),
      wire_json::field<&T::can_admin>("canAdmin"));
}

wire_json::Result<core_types::participant_permissions::ParticipantPermissionsUpdate>
read_permissions_update(const nlohmann::json& value) {
  auto read = wire_json::from_value<ServerFormUpdate>(value);
  if (!read) return result::fail(std::move(read).error());
  auto& u = read.value();
  return core_types::participant_permissions::ParticipantPermissionsUpdate{
      std::move(u.has_presence), std::move(u.can_send), std::move(u.can_receive),
      std::move(u.can_admin)};
}

wire_json::Result<sig::Signal> permissions_signal(const nlohmann::json& data) {
  if (!data.is_object()) return result::fail(Error::data("permission updates are not an object"));
  sig::SigUpdatePermissions out;
  for (const auto& [key, value] : data.items()) {
    auto peer = core_types::PeerId::from_str(key);
    if (!peer) {
      return result::fail(Error::data("invalid participant id " + wire_json::debug_quote(key)));
    }
    auto update = read_permissions_update(value);
    if (!update) return result::fail(std::move(update).error());
    out.updates.emplace(std::move(peer).value(), std::move(update).value());
  }
  return sig::Signal(std::move(out));
}

wire_json::Result<sig::Signal> presence_signal(const nlohmann::json& data) {
  if (data == "sig-disconnect") return sig::Signal(sig::SigPresence{std::nullopt});
  auto presence = core_types::presence::read_presence(data);
  if (!presence) return result::fail(std::move(presence).error());
  return sig::Signal(sig::SigPresence{std::move(presence).value()});
}

wire_json::Result<sig::Signal> ack_signal(const nlohmann::json& data) {
  const auto l_ts = data.is_object() ? data.find("lTs") : data.end();
  if (l_ts == data.end() || !l_ts->is_number_integer()) {
    return result::fail(Error::data("`lTs` must be an integer"));
  }
  return sig::Signal(sig::SigAck{l_ts->get<std::int64_t>()});
}

}  // namespace

sig::SoupSendWaiterPtr sfu_send_error_logger(std::string label) {
  return sig::send_waiter([label = std::move(label)](sig::SendResult result) {
    if (result) return;
    PLOXA_ERROR(kEmitterLogTarget, "Failed to send SFU message ({}): {}", label,
                result.error().debug_string());
  });
}

wire_json::Result<sig::Signal> read_call_manager_signal(const cm::Signal& signal) {
  const auto& name = signal.msg_str;
  const auto& data = signal.msg_data;
  if (name == "sig-update-permissions") return permissions_signal(data);
  if (name == "sig-presence") return presence_signal(data);
  if (name == "sig-ack") return ack_signal(data);
  if (name == "sig-bye") return sig::Signal(sig::SigBye{});
  if (name == "sig-ks-row") return sig::Signal(sig::SigKsRow{data});
  if (name == "sig-logs") {
    auto logs = wire_json::from_value<common_utils::log::LogSignal>(data);
    if (!logs) return result::fail(std::move(logs).error());
    return sig::Signal(sig::SigLogs{std::move(logs).value()});
  }
  // "join-for-sig" carries the call's authorisation: only the signalling client's own join
  // writes it.
  return result::fail(Error::data("no signal " + wire_json::debug_quote(name) +
                                  " is sent on behalf of the call manager"));
}

std::optional<common_utils::timers::Duration> sfu_request_timeout(
    const messages::SoupRequest& request, std::optional<common_utils::timers::Duration> given) {
  if (given) return given;
  const auto own = request.timeout();
  if (own == messages::kDefaultRequestTimeout) return std::nullopt;
  return std::chrono::duration_cast<common_utils::timers::Duration>(own);
}

sig::SoupResponseWaiterPtr call_manager_response_waiter(
    std::weak_ptr<cm::CallManager> call_manager,
    cm::UniqueFunction<void(cm::SfuResponse)> on_answer) {
  auto answer = std::make_shared<cm::UniqueFunction<void(cm::SfuResponse)>>(std::move(on_answer));
  return sig::response_waiter(
      [call_manager = std::move(call_manager), answer](sig::SoupResponseResult result) mutable {
        auto strong = call_manager.lock();
        // The continuation goes with its context: a responder inside answers cancelled.
        auto on_answer_now = std::move(*answer);
        answer.reset();
        if (!strong) return;
        if (result.ok()) {
          on_answer_now(cm::SfuResponse(std::move(result).value().msg_data));
        } else {
          on_answer_now(cm::SfuResponse(common_utils::errors::fail(std::move(result).error())));
        }
      });
}

SfuRequestEmitter::SfuRequestEmitter(sig::SoupSignalling signalling)
    : queue_(std::move(signalling)) {}

void SfuRequestEmitter::set_call_manager(std::weak_ptr<cm::CallManager> call_manager) {
  std::lock_guard lock(mutex_);
  call_manager_ = std::move(call_manager);
}

void SfuRequestEmitter::send_signal(cm::Signal signal, std::string description,
                                    core_types::PeerId from) {
  auto logger = sfu_send_error_logger(std::move(description));
  auto read = read_call_manager_signal(signal);
  if (!read) {
    std::move(*logger).on_result(common_utils::errors::fail(
        core_types::signalling::SignallingError::message_serialization_failed(
            {read.error().to_string(), read.error().debug_string()})));
    return;
  }
  queue_.post(sig::SoupSendQueueMessage(
      sig::SignalMessage{std::move(read).value(), std::move(logger), std::move(from)}));
}

void SfuRequestEmitter::send_and_log_failure(std::string label, messages::SoupRequest request) {
  queue_.post(sig::SoupSendQueueMessage(
      sig::SoupMessage{std::move(request), sfu_send_error_logger(std::move(label))}));
}

void SfuRequestEmitter::send_and_wait_sent(
    messages::SoupRequest request,
    cm::UniqueFunction<void(common_utils::errors::Result<void, cm::SignallingError>)> on_sent) {
  auto sent = std::make_shared<decltype(on_sent)>(std::move(on_sent));
  queue_.post(sig::SoupSendQueueMessage(
      sig::SoupMessage{std::move(request), sig::send_waiter([sent](sig::SendResult result) {
                         if (result.ok()) {
                           (*sent)({});
                         } else {
                           (*sent)(std::move(result).error());
                         }
                       })}));
}

void SfuRequestEmitter::send_with_response(messages::SoupRequest request,
                                           std::optional<common_utils::timers::Duration> timeout,
                                           cm::UniqueFunction<void(cm::SfuResponse)> on_answer) {
  std::optional<std::weak_ptr<cm::CallManager>> call_manager;
  {
    std::lock_guard lock(mutex_);
    call_manager = call_manager_;
  }
  if (!call_manager) common_utils::fatal("set_call_manager was not invoked");
  auto limit = sfu_request_timeout(request, timeout);
  queue_.post(sig::SoupSendQueueMessage(sig::SoupMessageWithResponse{
      std::move(request), limit,
      call_manager_response_waiter(std::move(*call_manager), std::move(on_answer))}));
}

}  // namespace ploxa::native
