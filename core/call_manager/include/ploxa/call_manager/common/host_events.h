// The host events the call operations raise, written in their host-facing JSON form.
//
// Each builds one `Emittable` ({"action": ..., members}) and hands it to the call state's
// event emitter; they run on the loop thread inside the handlers that call them.
#pragma once

#include <optional>
#include <string>

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/api_settings/publishing/publishing.h"
#include "ploxa/api_settings/subscription/settings.h"
#include "ploxa/call_manager/actor/emitters.h"
#include "ploxa/core_types/call_client.h"
#include "ploxa/core_types/call_config.h"
#include "ploxa/core_types/participant.h"

namespace ploxa::call_manager::events::host_events {

void participant_joined(const ExternalEventEmitter& emitter,
                        const core_types::participant::Participant& participant);
void participant_updated(const ExternalEventEmitter& emitter,
                         const core_types::participant::Participant& participant);
void participant_left(const ExternalEventEmitter& emitter,
                      const core_types::participant::Participant& participant,
                      core_types::participant::ParticipantLeftReason reason);
void active_speaker_changed(const ExternalEventEmitter& emitter,
                            const std::optional<core_types::participant::Participant>& participant);
void inputs_updated(const ExternalEventEmitter& emitter,
                    const api_settings::PloxaInputSettings& inputs);
void publishing_updated(const ExternalEventEmitter& emitter,
                        const api_settings::PloxaPublishingSettings& publishing);
void subscriptions_updated(const ExternalEventEmitter& emitter,
                           const api_settings::SubscriptionSettingsByIdView& subscriptions);
void subscription_profiles_updated(const ExternalEventEmitter& emitter,
                                   const api_settings::SubscriptionProfileSettings& profiles);
void call_state_updated(
    const ExternalEventEmitter& emitter, const core_types::CallState& state,
    const std::optional<core_types::call_config::PloxaCallConfig>& configuration);
void error(const ExternalEventEmitter& emitter, const std::string& message);

}  // namespace ploxa::call_manager::events::host_events
