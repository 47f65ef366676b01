// The subscription exports: the profiles getter answered by the call manager, and the two
// commands that change the participants' subscriptions and the profiles, each holding the
// request loop until the call manager has applied it.
#include "subscriptions.h"

#include "getter.h"
#include "ploxa/call_manager/subscription/subscription_profiles.h"
#include "ploxa/call_manager/subscription/subscriptions.h"
#include "request.h"

namespace ploxa::native::ffi {

namespace cm_events = call_manager::events;
namespace settings = api_settings;

namespace {

// Parses then reads; a parse failure becomes a settings error with `parse_message` and the
// reader's diagnostic, and either failure is reported after `prefix`.
template <class T, class Reader>
ArgResult<T> read_settings(const std::string& text, std::string_view prefix,
                           std::string_view parse_message, Reader reader) {
  // The two failures read differently. For the profiles command, malformed JSON gives "Profile
  // subscription settings were not valid " followed by the debug form of an error holding "Failed
  // to parse subscription profile settings JSON: " and the parser's diagnostic. JSON that parses
  // but doesn't fit gives the same prefix followed directly by the reader's own diagnostic.
  auto value = parse_json_arg(text);
  if (!value) {
    return arg_error(fmt::format(
        "{} {}", prefix,
        json_api_error_debug(fmt::format("{}: {}", parse_message, value.error().debug_string()))));
  }
  auto read = reader(*value);
  if (!read) return arg_error(fmt::format("{} {}", prefix, read.error().debug_string()));
  return std::move(read).value();
}

}  // namespace

// Participants are checked before profiles, so when both texts are bad only the participants'
// failure is reported. The event is returned only once both have passed, so one bad text discards
// the whole update and no half of it is posted.
ArgResult<cm_events::CallManagerEventUpdateSubscriptions> read_update_subscriptions_args(
    const std::optional<std::string>& participant_settings,
    const std::optional<std::string>& profile_overrides) {
  cm_events::CallManagerEventUpdateSubscriptions event;
  // An absent text leaves the event's member as it was constructed. An empty text is not absent:
  // it goes to the parser like any other.
  if (participant_settings) {
    auto read = read_settings<settings::SubscriptionSettingsById>(
        *participant_settings, "Participant subscription settings were not valid",
        "Failed to parse subscription settings JSON", settings::read_subscription_settings_by_id);
    // The result types differ, so the failure text is wrapped again for this function's own
    // result.
    if (!read) return common_utils::errors::fail(read.error());
    event.participant_settings_by_id = std::move(read).value();
  }
  if (profile_overrides) {
    auto read = read_settings<settings::SubscriptionSettingsByProfile>(
        *profile_overrides, "Profile subscription overrides were not valid",
        "Failed to parse subscription profile overrides JSON",
        settings::read_subscription_settings_by_profile);
    if (!read) return common_utils::errors::fail(read.error());
    event.participant_settings_by_profile = std::move(read).value();
  }
  return event;
}

ArgResult<cm_events::CallManagerEventUpdateSubscriptionProfiles>
read_update_subscription_profiles_args(const std::optional<std::string>& profiles) {
  // Here an absent text is a failure, unlike in the update above, because the profiles are all
  // this command carries.
  if (!profiles) return arg_error("profile settings argument was null");
  auto read = read_settings<settings::SubscriptionProfileSettings>(
      *profiles, "Profile subscription settings were not valid",
      "Failed to parse subscription profile settings JSON",
      settings::read_subscription_profile_settings);
  if (!read) return common_utils::errors::fail(read.error());
  return cm_events::CallManagerEventUpdateSubscriptionProfiles{std::move(read).value()};
}

CommandAnswer subscription_failure(const call_manager::state::SubscriptionError& error) {
  using common_utils::errors::CallError;
  // Wraps the error in the Subscription case before the text is made, so the host sees the domain
  // around the error. SubscriptionAnswer comes through here both for the handler's own error and
  // for an event that got no answer.
  return CommandAnswer::failure(CallError(
      common_utils::errors::CallErrorCases::Subscription{common_utils::errors::BoxedError(error)}));
}

namespace {

char* subscriptions(PloxaCallClient* client) {
  common_utils::log::SpanGuard guard(client->span);
  auto answer =
      ask<cm_events::CallManagerEventGetterSubscriptions, settings::SubscriptionSettingsByIdView>(
          client, "ploxa_core_call_client_subscriptions", "subscriptions",
          [] { return std::optional(settings::SubscriptionSettingsByIdView{}); });
  // No answer gives the host a null, while an answer with no participants is still rendered as
  // text.
  if (!answer) return nullptr;
  return render_json(settings::as_user_facing(*answer), "subscriptions");
}

char* subscription_profiles(PloxaCallClient* client) {
  common_utils::log::SpanGuard guard(client->span);
  auto answer = ask<cm_events::CallManagerEventGetterSubscriptionProfiles,
                    settings::SubscriptionProfileSettings>(
      client, "ploxa_core_call_client_subscription_profiles", "subscription profiles", [] {
        // The map is passed explicitly empty, so this value starts with no profiles whatever a
        // default-constructed settings object would hold.
        return std::optional(
            settings::SubscriptionProfileSettings(settings::SubscriptionProfileSettings::Map{}));
      });
  if (!answer) return nullptr;
  return render_json(settings::as_user_facing(*answer), "subscription profiles");
}

void update_subscriptions(PloxaCallClient* client, std::uint64_t request_id,
                          const char* participants_arg, const char* profiles_arg) {
  common_utils::log::SpanGuard guard(client->span);
  // Both texts are copied into owned strings here. The request runs later on the loop, so nothing
  // queued may point into the host's buffers.
  auto participants = read_text(participants_arg);
  auto profiles = read_text(profiles_arg);
  log_api_call(true, "update_subscriptions", {ApiArg::of(participants), ApiArg::of(profiles)});
  // Made before the arguments are checked, so a bad argument still ends in a completion event. If
  // something below throws, unwinding destroys the responder, which reports the request as
  // cancelled, and the export's guard logs the exception.
  CallClientRequestResponder responder("updateSubscriptions", request_id, client->emitter);
  auto event = read_update_subscriptions_args(participants, profiles);
  // Answers on the calling thread and returns; the request channel isn't touched.
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  // The loop stays held until the call manager answers, so a request queued behind this one starts
  // after the update has been dealt with.
  post_and_wait(*client, std::move(responder), std::move(event).value(), SubscriptionAnswer{});
}

void update_subscription_profiles(PloxaCallClient* client, std::uint64_t request_id,
                                  const char* profiles_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto profiles = read_text(profiles_arg);
  log_api_call(false, "update_subscription_profiles", {ApiArg::of(profiles)});
  CallClientRequestResponder responder("updateSubscriptionProfiles", request_id, client->emitter);
  auto event = read_update_subscription_profiles_args(profiles);
  // With a null text the host gets the completion carrying "profile settings argument was null",
  // then the error event "Error handling updateSubscriptionProfiles: profile settings argument was
  // null".
  if (!event) return std::move(responder).respond_with_error_msg(event.error());
  post_and_wait(*client, std::move(responder), std::move(event).value(), SubscriptionAnswer{});
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

char* ploxa_core_call_client_subscriptions(PloxaCallClient* client) {
  if (client == nullptr) return nullptr;
  // The cast fixes the fallback's type as char*. A bare nullptr would deduce std::nullptr_t as the
  // return type, and the body's char* doesn't convert to that.
  return guarded("ploxa_core_call_client_subscriptions", static_cast<char*>(nullptr),
                 [&] { return subscriptions(client); });
}

char* ploxa_core_call_client_subscription_profiles(PloxaCallClient* client) {
  if (client == nullptr) return nullptr;
  return guarded("ploxa_core_call_client_subscription_profiles", static_cast<char*>(nullptr),
                 [&] { return subscription_profiles(client); });
}

void ploxa_core_call_client_update_subscriptions(PloxaCallClient* client, PloxaRequestId request_id,
                                                 const char* participant_settings,
                                                 const char* profile_settings) {
  // Without a client there is no emitter, so a null handle returns without a completion event for
  // `request_id`.
  if (client == nullptr) return;
  // Capturing by reference holds because guarded_void runs the body before it returns; what
  // outlives the call is copied inside update_subscriptions.
  guarded_void("ploxa_core_call_client_update_subscriptions", [&] {
    update_subscriptions(client, request_id, participant_settings, profile_settings);
  });
}

void ploxa_core_call_client_update_subscription_profiles(PloxaCallClient* client,
                                                         PloxaRequestId request_id,
                                                         const char* profile_settings) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_update_subscription_profiles",
               [&] { update_subscription_profiles(client, request_id, profile_settings); });
}

}  // extern "C"
