// Subscription change sets: a host subscription update turned into small operations, each
// aimed at one participant or at every participant of a profile, applied profile-wide first.
//
// The call manager, on its own thread, builds one set from the profile-wide map, appends the
// set from the per-participant map, and applies it to the stored participants' settings
// (`SubscriptionSettingsById::apply_changeset`). Every change reads the settings as they
// were before the update and merges its result into the new ones, so a participant's own
// entry in the same update can bring its earlier media settings back over a profile change.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "ploxa/api_settings/subscription/settings.h"

namespace ploxa::api_settings {

struct WithPeerId {
  PeerId id;
};
struct WithProfile {
  ProfileName name;
};
using Selector = std::variant<WithPeerId, WithProfile>;

struct ApplySettings {
  SubscriptionMediaSettings media;
};
struct MoveToProfile {
  ProfileName name;
};
struct ResetToCurrent {};
using Op = std::variant<ApplySettings, MoveToProfile, ResetToCurrent>;

struct Change {
  Selector selector;
  Op op;
};

// The operations one entry stands for, in order: profile move first, then media.
using OpList = std::vector<Op>;
OpList op_list(const SubscriptionSettingsEntry& entry);

class ChangeSet {
 public:
  ChangeSet() = default;
  explicit ChangeSet(const SubscriptionSettingsById& by_id);
  explicit ChangeSet(const SubscriptionSettingsByProfile& by_profile);

  // Keeps every profile-wide change ahead of every participant change.
  void add(Change change);
  // Moves the other set's changes in, each into its group, and leaves it empty.
  void append(ChangeSet& other);
  // In application order.
  std::vector<Change> changes() const;
  bool empty() const { return by_profile_.empty() && by_peer_.empty(); }
  std::string debug_string() const;

 private:
  std::vector<Change> by_profile_;
  std::vector<Change> by_peer_;
};

}  // namespace ploxa::api_settings
