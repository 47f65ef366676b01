// Resumes or pauses the new consumer and records the subscription.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/call_manager/state/subscription.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSubscribeToTrackHandleConsume {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSubscribeToTrackHandleConsume";

  core_types::PeerId peer_id;
  core_types::MediaTag media_tag;
  state::EffectiveReceiveSettings effective_settings;
  Outcome<state::ConsumerDetails, MediasoupManagerError> consume_response;
  // The SFU's consumer this step was to consume, closed there should the step fail.
  std::optional<std::string> consumer_id = std::nullopt;

  static Output on_handle(CallManagerEventSubscribeToTrackHandleConsume event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(peer_id, media_tag, effective_settings, consume_response, consumer_id)
};

}  // namespace ploxa::call_manager::events
