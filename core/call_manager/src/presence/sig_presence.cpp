/*
 * Applies a presence message from the SFU to the state: first the participant counts, if it
 * carries them, then the sender's change, whichever kind of update it holds.
 */
#include "ploxa/call_manager/presence/sig_presence.h"

#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/presence/presence_common.h"
#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuSigPresence::on_handle(CallManagerEventSfuSigPresence event,
                                               CallManagerState& state) {
  // No participant event may follow a leave, and a backlog must not hold it back.
  using Kind = core_types::CallState::Kind;
  const auto kind = state.call_state.kind;
  if (event.posted_in.stale() || kind == Kind::Leaving || kind == Kind::Left) return {};
  auto& data = event.data;
  // All three counts must be there although two are stored; a message with only some of them
  // leaves the stored counts alone.
  if (data.full_participants_count && data.active_count && data.passive_count) {
    from_sfu::common::store_participant_counts(state, {*data.active_count, *data.passive_count});
  }
  // The visitor turns each alternative into the one change type that update_presence takes.
  from_sfu::common::update_presence(
      state, data.from,
      std::visit([](auto& update) -> presence::common::PresenceChange { return std::move(update); },
                 data.update));
  return {};
}

}  // namespace ploxa::call_manager::events
