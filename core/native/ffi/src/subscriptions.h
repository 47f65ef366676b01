// The subscription commands' arguments: the participants' settings and the profile
// overrides, or the profiles, read from the host's JSON text with each command's texts.
#pragma once

#include <optional>
#include <string>

#include "args.h"
#include "ploxa/call_manager/events/subscription/update_subscription_profiles.h"
#include "ploxa/call_manager/events/subscription/update_subscriptions.h"
#include "request.h"

namespace ploxa::native::ffi {

// Absent texts stand for no participant settings and the default profile overrides.
ArgResult<call_manager::events::CallManagerEventUpdateSubscriptions> read_update_subscriptions_args(
    const std::optional<std::string>& participant_settings,
    const std::optional<std::string>& profile_overrides);
ArgResult<call_manager::events::CallManagerEventUpdateSubscriptionProfiles>
read_update_subscription_profiles_args(const std::optional<std::string>& profiles);

// A subscription failure in the host's form: Subscription(...), also when unanswered.
CommandAnswer subscription_failure(const call_manager::state::SubscriptionError& error);

}  // namespace ploxa::native::ffi
