/*
 * Turns changes in a call into JSON objects and sends them to the host through an
 * ExternalEventEmitter. Each public function builds the body of one kind of event and hands it to
 * emit, which adds the action name and sends it. The functions keep no state, so events are
 * emitted in the order in which callers invoke them.
 */
#include "ploxa/call_manager/common/host_events.h"

#include "ploxa/api_settings/api_settings.h"
#include "ploxa/core_types/participant_json.h"

namespace ploxa::call_manager::events::host_events {

namespace {
using core_types::participant::as_user_facing;
using nlohmann::json;

// The body is taken by value so the action key can be added in place, replacing one of the same
// name. It must be a JSON object or null, since nlohmann's operator[] with a string key throws on
// other types; the braced pairs that callers pass become objects.
void emit(const ExternalEventEmitter& emitter, std::string_view action, json body) {
  body["action"] = std::string(action);
  emitter.emit(Emittable{std::move(body)});
}
}  // namespace

void participant_joined(const ExternalEventEmitter& emitter,
                        const core_types::participant::Participant& participant) {
  emit(emitter, "participant-joined", {{"participant", as_user_facing(participant)}});
}
void participant_updated(const ExternalEventEmitter& emitter,
                         const core_types::participant::Participant& participant) {
  emit(emitter, "participant-updated", {{"participant", as_user_facing(participant)}});
}
void participant_left(const ExternalEventEmitter& emitter,
                      const core_types::participant::Participant& participant,
                      core_types::participant::ParticipantLeftReason reason) {
  // Only the id and info of the leaving participant are sent, not the whole participant as in the
  // joined and updated events.
  emit(emitter, "participant-left",
       {{"participant",
         {{"id", participant.id.to_string()}, {"info", as_user_facing(participant.info)}}},
        {"leftReason", as_user_facing(reason)}});
}
void active_speaker_changed(
    const ExternalEventEmitter& emitter,
    const std::optional<core_types::participant::Participant>& participant) {
  // Starts as an empty object so that, with no active speaker, the host gets just the action key,
  // without a participant key set to null.
  json body = json::object();
  if (participant) body["participant"] = as_user_facing(*participant);
  emit(emitter, "active-speaker-changed", std::move(body));
}
void inputs_updated(const ExternalEventEmitter& emitter,
                    const api_settings::PloxaInputSettings& inputs) {
  emit(emitter, "inputs-updated", {{"inputs", api_settings::as_user_facing(inputs)}});
}
void publishing_updated(const ExternalEventEmitter& emitter,
                        const api_settings::PloxaPublishingSettings& publishing) {
  emit(emitter, "publishing-updated", {{"publishing", api_settings::as_user_facing(publishing)}});
}
void subscriptions_updated(const ExternalEventEmitter& emitter,
                           const api_settings::SubscriptionSettingsByIdView& subscriptions) {
  emit(emitter, "subscriptions-updated",
       {{"subscriptions", api_settings::as_user_facing(subscriptions)}});
}
void subscription_profiles_updated(const ExternalEventEmitter& emitter,
                                   const api_settings::SubscriptionProfileSettings& profiles) {
  emit(emitter, "subscription-profiles-updated",
       {{"profiles", api_settings::as_user_facing(profiles)}});
}
void call_state_updated(
    const ExternalEventEmitter& emitter, const core_types::CallState& state,
    const std::optional<core_types::call_config::PloxaCallConfig>& configuration) {
  json body = {
      {"state", std::string(state.as_user_facing_str())},
      {"callConfiguration",
       configuration ? core_types::call_config::as_user_facing(*configuration) : json(nullptr)}};
  const bool ending = state.kind == core_types::CallState::Kind::Leaving ||
                      state.kind == core_types::CallState::Kind::Left;
  // An error held in a state other than Leaving or Left is not passed to the host by this event.
  if (ending && state.error) body["error"] = {{"message", *state.error}};
  emit(emitter, "call-state-updated", std::move(body));
}
void error(const ExternalEventEmitter& emitter, const std::string& message) {
  emit(emitter, "error", {{"message", message}});
}

}  // namespace ploxa::call_manager::events::host_events
