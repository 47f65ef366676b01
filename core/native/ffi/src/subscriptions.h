// The subscription commands' arguments: the participants' settings and the profile
// overrides, or the profiles, read from the host's JSON text with each command's texts.
#pragma once

#include <optional>
#include <string>

#include "args.h"
#include "ploxa/call_manager/subscription/update_subscription_profiles.h"
#include "ploxa/call_manager/subscription/update_subscriptions.h"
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

// The call manager's own error, or its interrupted operation, in the subscription domain.
struct SubscriptionAnswer {
  template <class A>
  CommandAnswer operator()(A answer) const {
    using call_manager::state::SubscriptionError;
    if (!answer.ok()) {
      return subscription_failure(
          SubscriptionError::plain(SubscriptionError::Kind::OperationInterrupted));
    }
    auto outcome = std::move(answer).value();
    if (!outcome.ok()) return subscription_failure(outcome.error());
    return CommandAnswer::success();
  }
};

}  // namespace ploxa::native::ffi
