/*
 * Reads, checks and resolves subscription settings kept per participant and per profile. The
 * readers build maps through read_keyed, which stops at the first bad key or value, but they do
 * not check that a named profile exists; that is the job of validate, which has to pass before
 * settings are resolved. To resolve a participant, the store looks up its profile, or the base
 * profile if it has no entry, and lays the participant's own media over it. view_of does this for
 * the listed participants.
 */
#include "ploxa/api_settings/subscription/settings.h"

#include <cassert>

#include "ploxa/api_settings/subscription/changeset.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/core_types/participant_json.h"

namespace ploxa::api_settings {

using helpers::api_error;
using helpers::member;
using helpers::read_field;
using nlohmann::json;

namespace {
constexpr std::string_view kTarget = "ploxa_api_settings::subscription";
}  // namespace

// Accepts a string of any content, even an empty one; whether such a profile exists is left to
// validate.
ApiResult<ProfileName> read_profile_name(const json& value) {
  if (!value.is_string()) return api_error("Profile name must be a string");
  return value.get<std::string>();
}

ApiResult<SubscriptionSettings> read_subscription_settings(const json& value) {
  if (!value.is_object()) {
    // The shorthand sets the media and leaves the profile unset, so a bare state says nothing
    // about which profile it builds on.
    SubscriptionSettings out;
    auto state = core_types::participant::subscription_state_from_json(value);
    if (state) {
      out.media = SubscriptionMediaSettings::shorthand(*state);
      return out;
    }
    return api_error(
        "Subscription configuration is not an object or a subscription state shorthand");
  }
  return helpers::read_settings<SubscriptionSettings>(value);
}

json as_user_facing(const SubscriptionSettings& settings) {
  return wire_json::to_value(settings);
}

// An unset entry counts as naming the base profile. validate and resolve_settings_for both go
// through this function, so the name that is checked is the name that is looked up.
ProfileName profile_name_of(const SubscriptionSettingsEntry& entry) {
  if (const auto* s = entry.get()) return s->profile.make_value();
  return ProfileName(kBaseProfile);
}

// Joins the names first, with a comma before each one but the first, then wraps them by kind. The
// two plural kinds put the list in square brackets and UnknownProfile does not. The last return
// covers a kind outside the listed cases.
std::string SubscriptionSettingsError::debug_string() const {
  std::string names;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (i > 0) names += ", ";
    names += "ProfileName(" + helpers::quote_text(profiles[i]) + ")";
  }
  switch (kind) {
    case Kind::UnknownProfile:
      return "UnknownProfile(" + names + ")";
    case Kind::UnknownProfilesInParticipantSettings:
      return "UnknownProfilesInParticipantSettings([" + names + "])";
    case Kind::UnknownProfilesInProfileSettings:
      return "UnknownProfilesInProfileSettings([" + names + "])";
  }
  return names;
}

// A null result means the profile does not exist, while a pointer to an unset entry means it
// exists with nothing set. The pointer refers to the stored entry and must not outlive it.
const TOrDefault<SubscriptionMediaSettings>* SubscriptionProfileSettings::get(
    const ProfileName& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

// Works on a copy of the profiles and adjusts the custom video entry kAdaptiveHevcTrack by the
// camera settings. An unsubscribed camera leaves the profile untouched, including an entry already
// there. A camera with a maximum quality other than High loses the entry. In the remaining cases,
// such as an unset camera, an unset quality or High, the entry is set to Subscribed with quality
// High, replacing an existing one.
SubscriptionProfileSettings SubscriptionProfileSettings::with_adaptive_hevc() const {
  Map out = entries_;
  for (auto& [name, entry] : out) {
    // An unset profile is given a concrete value here, and storing it back below turns the profile
    // into a set one.
    SubscriptionMediaSettings media = entry.make_value();
    if (const auto* camera = media.camera.get()) {
      const auto* state = camera->subscription_state.get();
      if (state && *state == PloxaTrackSubscriptionState::Unsubscribed) continue;
      const auto* receive = camera->receive_settings.get();
      const auto* quality = receive ? receive->max_quality.get() : nullptr;
      if (quality && *quality != VideoQualitySetting::High) {
        media.custom_video.erase(std::string(kAdaptiveHevcTrack));
        // The edited media is a separate value, so the erase takes effect through this assignment.
        entry = std::move(media);
        continue;
      }
    }
    media.custom_video.insert_or_assign(
        std::string(kAdaptiveHevcTrack),
        PloxaCustomVideoTrackReceiveSettings{PloxaTrackSubscriptionState::Subscribed,
                                             PloxaVideoReceiveSettings{VideoQualitySetting::High}});
    entry = std::move(media);
  }
  return SubscriptionProfileSettings(std::move(out));
}

namespace {

// Reads a map keyed by text, values by the three-state rule, in byte order of the keys.
template <class Key, class Value, class KeyReader, class Reader>
ApiResult<std::unordered_map<Key, TOrDefault<Value>>> read_keyed(const json& value,
                                                                 std::string_view not_object,
                                                                 KeyReader read_key,
                                                                 Reader reader) {
  if (!value.is_object()) return api_error(std::string(not_object));
  std::unordered_map<Key, TOrDefault<Value>> out;
  for (const auto& [text, item] : value.items()) {
    // The key is checked before its value, so an entry with both wrong reports the key.
    ApiResult<Key> key = read_key(text);
    if (!key) return helpers::fail(key.error());
    auto entry = read_field<Value>(&item, reader);
    if (!entry) return helpers::fail(entry.error());
    // emplace keeps the first entry when two texts parse to the same key. Two spellings of one
    // UUID that differ in letter case do so, and the one with 'A' comes before the one with 'a' in
    // byte order. The later value is still read and can still fail.
    out.emplace(std::move(key).value(), std::move(entry).value());
  }
  return out;
}

constexpr std::string_view kNotProfileMap =
    "Profile subscription settings is not a map of profile names to subscription media settings";

// Gives profile names the result type that read_keyed expects of a key reader; it has no failing
// path.
ApiResult<ProfileName> profile_key(const std::string& text) {
  return text;
}

}  // namespace

ApiResult<SubscriptionProfileSettings> read_subscription_profile_settings(const json& value) {
  auto map = read_keyed<ProfileName, SubscriptionMediaSettings>(value, kNotProfileMap, profile_key,
                                                                read_subscription_media_settings);
  if (!map) return helpers::fail(map.error());
  return SubscriptionProfileSettings(std::move(map).value());
}

// Unset profiles are written too, with what make_value gives for them.
json as_user_facing(const SubscriptionProfileSettings& profiles) {
  json out = json::object();
  for (const auto& [name, entry] : profiles.iter()) out[name] = as_user_facing(entry.make_value());
  return out;
}

const SubscriptionSettingsEntry* SubscriptionSettingsById::get(const PeerId& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

// Hands the entry over to the caller. It is moved out before the erase, which destroys the stored
// element and invalidates the iterator. nullopt means there was no entry, which differs from
// returning an unset one.
std::optional<SubscriptionSettingsEntry> SubscriptionSettingsById::remove(const PeerId& id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  SubscriptionSettingsEntry entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

// Collects the unknown names before failing, so one error lists them together. A name appears once
// per participant that uses it: two participants on a missing profile x give [x, x].
result::Result<void, SubscriptionSettingsError> SubscriptionSettingsById::validate(
    const SubscriptionProfileSettings& profiles) const {
  std::vector<ProfileName> unknown;
  for (const auto& [id, entry] : entries_) {
    // An unset entry names no profile of its own, so it is skipped; the presence of the base
    // profile is not checked through it.
    if (!entry.has_value()) continue;
    ProfileName name = profile_name_of(entry);
    if (!profiles.contains(name)) unknown.push_back(std::move(name));
  }
  if (unknown.empty()) return {};
  return SubscriptionSettingsError{
      SubscriptionSettingsError::Kind::UnknownProfilesInParticipantSettings, std::move(unknown)};
}

// Drops unset entries. resolve_settings_for gives the same result for an absent entry as for an
// unset one, but view_of no longer lists the dropped participants.
void SubscriptionSettingsById::keep_only_changes() {
  std::erase_if(entries_, [](const auto& item) { return !item.second.has_value(); });
}

ApiResult<SubscriptionSettingsById> read_subscription_settings_by_id(const json& value) {
  auto key = [](const std::string& text) -> ApiResult<PeerId> {
    auto id = PeerId::from_str(text);
    if (id) return *id;
    return api_error(text + " is not a valid participant ID");
  };
  auto map = read_keyed<PeerId, SubscriptionSettings>(
      value,
      "Participant subscription settings is not a map of participant IDs to subscription "
      "configurations",
      key, read_subscription_settings);
  if (!map) return helpers::fail(map.error());
  return SubscriptionSettingsById(std::move(map).value());
}

// Checks the profiles used as keys and then the profiles their entries point to. If a points to b
// and neither exists, the error lists [a, b]; if a points to itself, it lists [a, a].
result::Result<void, SubscriptionSettingsError> SubscriptionSettingsByProfile::validate(
    const SubscriptionProfileSettings& profiles) const {
  std::vector<ProfileName> unknown;
  // Keys are checked even when their entry is unset, unlike the targets in the second loop.
  for (const auto& [name, entry] : entries_) {
    if (!profiles.contains(name)) unknown.push_back(name);
  }
  for (const auto& [name, entry] : entries_) {
    if (!entry.has_value()) continue;
    ProfileName target = profile_name_of(entry);
    if (!profiles.contains(target)) unknown.push_back(std::move(target));
  }
  if (unknown.empty()) return {};
  return SubscriptionSettingsError{
      SubscriptionSettingsError::Kind::UnknownProfilesInProfileSettings, std::move(unknown)};
}

ApiResult<SubscriptionSettingsByProfile> read_subscription_settings_by_profile(const json& value) {
  auto map = read_keyed<ProfileName, SubscriptionSettings>(value, kNotProfileMap, profile_key,
                                                           read_subscription_settings);
  if (!map) return helpers::fail(map.error());
  return SubscriptionSettingsByProfile(std::move(map).value());
}

// Starts from the profile's media and puts the participant's on top. If the profile sets the
// camera to Subscribed with quality High and the participant sets just the state to Unsubscribed,
// the result is Unsubscribed with quality High.
SubscriptionMediaSettings SubscriptionSettingsStore::resolve_settings_for(const PeerId& id) const {
  const SubscriptionSettingsEntry* entry = participants.get(id);
  ProfileName name = entry ? profile_name_of(*entry) : ProfileName(kBaseProfile);
  const auto* profile = profiles.get(name);
  // Validation keeps every named profile in the store; a missing one is a broken invariant.
  assert(profile != nullptr && "Profile should exist");
  // With NDEBUG the assert is compiled out, and a missing profile then falls back to empty media
  // settings.
  SubscriptionMediaSettings base = profile ? profile->make_value() : SubscriptionMediaSettings{};
  if (entry == nullptr || !entry->has_value()) return base;
  return base.maybe_override(entry->get()->media.make_value());
}

SubscriptionSettingsByIdView view_of(const SubscriptionSettingsStore& store) {
  SubscriptionSettingsByIdView view;
  for (const auto& [id, entry] : store.participants.entries()) {
    // Logged before resolving, so the participant is already in the debug log if the assert in
    // resolve_settings_for fires.
    PLOXA_DEBUG(kTarget, "Resolving {} {}", id.debug_string(),
                helpers::debug_string(
                    entry, [](const SubscriptionSettings& s) { return as_user_facing(s).dump(); }));
    SubscriptionSettings settings;
    // The profile is copied as stored, so an unset one stays unset in the view even though the
    // media has been resolved against a profile.
    if (const auto* s = entry.get()) settings.profile = s->profile;
    settings.media = store.resolve_settings_for(id);
    view.emplace(id, std::move(settings));
  }
  return view;
}

json as_user_facing(const SubscriptionSettingsByIdView& view) {
  json out = json::object();
  for (const auto& [id, settings] : view) out[id.to_string()] = as_user_facing(settings);
  return out;
}

}  // namespace ploxa::api_settings
