/*
 * Connects the signalling client to the call manager and to the room lookup. The link methods
 * first lock a weak pointer to the call manager; once that is gone, queries answer nullopt and
 * notifications are dropped. Otherwise notifications are translated from signalling types into the
 * call manager's own and posted without waiting, while the two queries wait for an answer. The
 * lookup port keeps no state and turns a failed lookup into a signalling failure.
 */
#include "ports.h"

#include "ploxa/call_manager/legacy_support/get_local_peer_id.h"
#include "ploxa/call_manager/legacy_support/get_presence_all_data.h"
#include "ploxa/call_manager/lifecycle/network_status_updated.h"
#include "ploxa/call_manager/lifecycle/room_lookup.h"
#include "ploxa/call_manager/participants/participant_count_updated.h"
#include "ploxa/call_manager/presence/sig_ack.h"
#include "ploxa/call_manager/presence/sig_presence.h"

namespace ploxa::native {

namespace events = call_manager::events;
namespace sig = soup::signalling;
namespace participant = core_types::participant;

boost::asio::awaitable<std::optional<core_types::PeerId>> CallManagerLinkPort::get_local_peer_id() {
  // The locked pointer stays in the coroutine frame, so the call manager cannot be destroyed while
  // the answer is awaited.
  auto call_manager = call_manager_.lock();
  if (!call_manager) co_return std::nullopt;
  auto answer =
      co_await call_manager->post_and_wait_async(events::CallManagerEventGetLocalPeerId{});
  // A wait that brings no answer gives the same nullopt as a call manager that is gone, so callers
  // cannot tell the two apart.
  if (!answer) co_return std::nullopt;
  co_return std::move(answer).value();
}

boost::asio::awaitable<std::optional<core_types::presence::PresenceData>>
CallManagerLinkPort::get_presence_all_data() {
  auto call_manager = call_manager_.lock();
  if (!call_manager) co_return std::nullopt;
  auto answer =
      co_await call_manager->post_and_wait_async(events::CallManagerEventGetPresenceAllData{});
  if (!answer) co_return std::nullopt;
  co_return std::move(answer).value();
}

void CallManagerLinkPort::network_status_updated(sig::NetworkEventType event,
                                                 sig::NetworkConnectionType connection) {
  auto call_manager = call_manager_.lock();
  if (!call_manager) return;
  call_manager::NetworkConnectionStatusUpdatedEvent update;
  // Anything other than Connected is reported as Interrupted, which would include an enumerator
  // added later.
  update.event = event == sig::NetworkEventType::Connected
                     ? participant::NetworkEventType::Connected
                     : participant::NetworkEventType::Interrupted;
  // There is no default label, so a compiler that checks enum switches can point out a new
  // connection type. Until it is mapped here, the event would carry whatever connection the update
  // was constructed with.
  switch (connection) {
    case sig::NetworkConnectionType::Signalling:
      update.connection = participant::NetworkConnectionType::Signalling;
      break;
    case sig::NetworkConnectionType::SendTransport:
      update.connection = participant::NetworkConnectionType::SendTransport;
      break;
    case sig::NetworkConnectionType::RecvTransport:
      update.connection = participant::NetworkConnectionType::RecvTransport;
      break;
  }
  call_manager->post(events::CallManagerEventNetworkStatusUpdated{update});
}

void CallManagerLinkPort::sfu_sig_ack(sig::ServerAck ack, bool answers_join) {
  if (auto call_manager = call_manager_.lock()) {
    // The counts are copied, while the session, presences and permissions are moved out of ack,
    // which this method owns by value.
    call_manager::ServerAck data;
    data.full_participants_count = ack.full_participants_count;
    data.active_count = ack.active_count;
    data.passive_count = ack.passive_count;
    data.mtg_session = std::move(ack.mtg_session);
    data.presences = std::move(ack.presences);
    data.permissions = std::move(ack.permissions);
    call_manager->post(
        events::CallManagerEventSfuSigAck{std::move(data), answers_join, call_manager->stamp()});
  }
}

namespace {

// The two overloads serve the visit in sfu_sig_presence. Their results differ in the second value:
// presence data for a participant who is present, a reason for one who left.
call_manager::ServerPresenceUpdate typed_presence(sig::PresentUpdate present) {
  return {present.from, std::move(present.msg_data), present.full_participants_count,
          present.active_count, present.passive_count};
}

call_manager::ServerPresenceUpdate typed_presence(sig::LeftUpdate left) {
  // Only Hidden is kept apart; every other reason becomes LeftCall.
  const auto reason = left.left_reason == core_types::presence::LeftReason::Hidden
                          ? participant::ParticipantLeftReason::Hidden
                          : participant::ParticipantLeftReason::LeftCall;
  return {left.from, reason, left.full_participants_count, left.active_count, left.passive_count};
}

}  // namespace

void CallManagerLinkPort::sfu_sig_presence(sig::ServerPresenceUpdate update) {
  if (auto call_manager = call_manager_.lock()) {
    // Overload resolution picks typed_presence for the alternative held, so a new alternative
    // without an overload does not compile.
    auto data = std::visit([](auto u) { return typed_presence(std::move(u)); }, std::move(update));
    call_manager->post(
        events::CallManagerEventSfuSigPresence{std::move(data), call_manager->stamp()});
  }
}

void CallManagerLinkPort::sfu_participant_count_updated(std::uint32_t full_participants_count,
                                                        std::uint32_t active_count,
                                                        std::uint32_t passive_count) {
  (void)full_participants_count;
  // The event has room for the active and passive counts only. A call with 12, 10 and 2 posts 10
  // and 2, and the 12 is dropped.
  if (auto call_manager = call_manager_.lock()) {
    call_manager->post(events::CallManagerEventSfuParticipantCountUpdated{
        call_manager::ParticipantCounts{active_count, passive_count}});
  }
}

boost::asio::awaitable<sig::RoomLookupOutcome> RoomLookupPort::retry_lookup_room(
    std::optional<std::string> proxy_url, common_utils::url::UrlParameters room,
    std::optional<std::string> meeting_join_token, std::optional<core_types::PeerId> session_id,
    int attempts) {
  // Named, not a temporary of the co_await expression: GCC 12 would destroy that twice.
  call_manager::room::RoomLookupService service;
  // Attempts below 1 are raised to 1 before the cast to an unsigned type: -1 cast directly would
  // ask for 18446744073709551615 attempts.
  auto result = co_await call_manager::room::retry_lookup_room(
      std::move(proxy_url), std::move(room), std::move(meeting_join_token),
      static_cast<std::uint64_t>(attempts < 1 ? 1 : attempts), std::move(session_id),
      std::move(service));
  // Only the diagnostic text crosses over to signalling; the kind of the error is lost here.
  if (!result) co_return result::fail(sig::RoomLookupFailure{result.error().diagnostic()});
  co_return std::move(result).value();
}

}  // namespace ploxa::native
