// Subscription profiles, per-participant subscription settings and their resolution.
//
// Every remote participant belongs to a named profile ("base" unless told otherwise); what
// applies to it is its profile's media settings with its own values laid over them. The
// call manager keeps a `SubscriptionSettingsStore` (participants' settings and profiles) in
// its state, on its own thread; it validates each host update against the stored profiles,
// applies it as a change set (changeset.h) and resolves a participant's effective media
// settings whenever it subscribes. Store invariants: the profiles always hold "base", and
// every participant entry names a profile the store holds.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ploxa/api_settings/subscription/media.h"
#include "ploxa/core_types/id.h"

namespace ploxa::api_settings {

class ChangeSet;
using core_types::PeerId;

using ProfileName = std::string;
inline constexpr std::string_view kBaseProfile = "base";
inline constexpr std::string_view kAdaptiveHevcTrack = "custom-ploxa-video-adaptive-hevc";
struct BaseProfile {
  static ProfileName get() { return ProfileName(kBaseProfile); }
};
ApiResult<ProfileName> read_profile_name(const nlohmann::json& value);

struct SubscriptionSettings {
  TOrDefault<ProfileName, BaseProfile> profile;
  TOrDefault<SubscriptionMediaSettings> media;

  SubscriptionSettings merge_with(const SubscriptionSettings& update) const {
    return {profile.merge_with(update.profile), media.merge_with(update.media)};
  }
  friend bool operator==(const SubscriptionSettings&, const SubscriptionSettings&) = default;
};
using SubscriptionSettingsEntry = TOrDefault<SubscriptionSettings>;
// The object form (a bare state shorthand is read before it).
constexpr auto wire_record(wire_json::Tag<SubscriptionSettings>) {
  using S = SubscriptionSettings;
  using wire_json::field;
  return wire_json::record<S>(
      "SubscriptionSettings",
      helpers::strict(
          "Subscription configuration is not an object or a subscription state shorthand"),
      field<&S::profile, helpers::OrDefault<helpers::String<"Profile name must be a string">>>(
          "profile"),
      field<&S::media, helpers::OrDefault<helpers::Via<&read_subscription_media_settings>>>(
          "media"));
}
ApiResult<SubscriptionSettings> read_subscription_settings(const nlohmann::json& value);
nlohmann::json as_user_facing(const SubscriptionSettings& settings);

// The profile an entry belongs to: its named profile, "base" otherwise.
ProfileName profile_name_of(const SubscriptionSettingsEntry& entry);

// The debug form reaches the host after "Invalid subscription settings: ".
struct SubscriptionSettingsError {
  enum class Kind : std::uint8_t {
    UnknownProfile,
    UnknownProfilesInParticipantSettings,
    UnknownProfilesInProfileSettings
  };
  Kind kind;
  std::vector<ProfileName> profiles;  // one name for UnknownProfile
  // UnknownProfilesInParticipantSettings([ProfileName("vip")])
  std::string debug_string() const;
};

class SubscriptionProfileSettings {
 public:
  using Map = std::unordered_map<ProfileName, TOrDefault<SubscriptionMediaSettings>>;
  SubscriptionProfileSettings() : entries_{{ProfileName(kBaseProfile), {}}} {}
  explicit SubscriptionProfileSettings(Map entries) : entries_(std::move(entries)) {}

  const TOrDefault<SubscriptionMediaSettings>* get(const ProfileName& name) const;
  bool contains(const ProfileName& name) const { return entries_.contains(name); }
  const Map& iter() const { return entries_; }
  SubscriptionProfileSettings merge_with(const SubscriptionProfileSettings& update) const {
    return SubscriptionProfileSettings(helpers::merge_maps(entries_, update.entries_));
  }
  // The custom video track "custom-ploxa-video-adaptive-hevc" follows each profile's camera;
  // applied at start and after every profile update.
  SubscriptionProfileSettings with_adaptive_hevc() const;

 private:
  Map entries_;
};
// Not read as the default: a map of exactly the host's profiles.
ApiResult<SubscriptionProfileSettings> read_subscription_profile_settings(
    const nlohmann::json& value);
nlohmann::json as_user_facing(const SubscriptionProfileSettings& profiles);

class SubscriptionSettingsById {
 public:
  using Map = std::unordered_map<PeerId, SubscriptionSettingsEntry>;
  SubscriptionSettingsById() = default;
  explicit SubscriptionSettingsById(Map entries) : entries_(std::move(entries)) {}

  const SubscriptionSettingsEntry* get(const PeerId& id) const;
  std::optional<SubscriptionSettingsEntry> remove(const PeerId& id);
  result::Result<void, SubscriptionSettingsError> validate(
      const SubscriptionProfileSettings& profiles) const;
  SubscriptionSettingsById merge_with(const SubscriptionSettingsById& update) const {
    return SubscriptionSettingsById(helpers::merge_maps(entries_, update.entries_));
  }
  // Drops the entries that hold no value.
  void keep_only_changes();
  SubscriptionSettingsById apply_changeset(ChangeSet changes,
                                           const SubscriptionProfileSettings& profiles) const;
  const Map& entries() const { return entries_; }
  Map& entries() { return entries_; }

 private:
  Map entries_;
};
ApiResult<SubscriptionSettingsById> read_subscription_settings_by_id(const nlohmann::json& value);

class SubscriptionSettingsByProfile {
 public:
  using Map = std::unordered_map<ProfileName, SubscriptionSettingsEntry>;
  SubscriptionSettingsByProfile() : entries_{{ProfileName(kBaseProfile), {}}} {}
  explicit SubscriptionSettingsByProfile(Map entries) : entries_(std::move(entries)) {}

  result::Result<void, SubscriptionSettingsError> validate(
      const SubscriptionProfileSettings& profiles) const;
  const Map& entries() const { return entries_; }

 private:
  Map entries_;
};
ApiResult<SubscriptionSettingsByProfile> read_subscription_settings_by_profile(
    const nlohmann::json& value);

struct SubscriptionSettingsStore {
  SubscriptionSettingsById participants;
  SubscriptionProfileSettings profiles;

  // The participant's profile settings with its own values laid over them; a participant
  // without settings gets the "base" profile's.
  SubscriptionMediaSettings resolve_settings_for(const PeerId& id) const;
};

// What the host reads back: each participant's profile field and resolved media settings.
using SubscriptionSettingsByIdView = std::unordered_map<PeerId, SubscriptionSettings>;
SubscriptionSettingsByIdView view_of(const SubscriptionSettingsStore& store);
nlohmann::json as_user_facing(const SubscriptionSettingsByIdView& view);

}  // namespace ploxa::api_settings
