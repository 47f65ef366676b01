/*
 * Turns subscription updates into a list of small changes and applies them to the per-peer
 * settings. Each settings entry becomes up to two operations through op_list, and ChangeSet files
 * them under a peer or a profile selector. apply_changeset then works out a partial update for
 * each matching peer with apply_op and merges it into a copy of the entries. Profile changes run
 * before peer changes, so where both set the same value the peer's own change is merged last.
 */
#include "ploxa/api_settings/subscription/changeset.h"

#include <cassert>

namespace ploxa::api_settings {

// An unset entry asks for nothing and a reset entry becomes a single ResetToCurrent. Otherwise the
// profile move comes before the media operation, and a part that is unset adds no operation.
OpList op_list(const SubscriptionSettingsEntry& entry) {
  if (entry.is_default()) return {};
  if (entry.is_reset()) return {ResetToCurrent{}};
  const SubscriptionSettings& s = *entry.get();
  OpList ops;
  if (const auto* name = s.profile.get()) {
    ops.emplace_back(MoveToProfile{*name});
  } else if (s.profile.is_reset()) {
    // Resetting the profile means moving to the base profile.
    ops.emplace_back(MoveToProfile{ProfileName(kBaseProfile)});
  }
  if (const auto* media = s.media.get()) {
    ops.emplace_back(ApplySettings{*media});
  } else if (s.media.is_reset()) {
    ops.emplace_back(ResetToCurrent{});
  }
  return ops;
}

ChangeSet::ChangeSet(const SubscriptionSettingsById& by_id) {
  for (const auto& [id, entry] : by_id.entries()) {
    for (Op& op : op_list(entry)) add({WithPeerId{id}, std::move(op)});
  }
}

ChangeSet::ChangeSet(const SubscriptionSettingsByProfile& by_profile) {
  for (const auto& [name, entry] : by_profile.entries()) {
    for (Op& op : op_list(entry)) add({WithProfile{name}, std::move(op)});
  }
}

// Keeps two lists so that changes() can put profile changes first, whatever the order of adding.
void ChangeSet::add(Change change) {
  if (std::holds_alternative<WithProfile>(change.selector)) {
    by_profile_.push_back(std::move(change));
  } else {
    by_peer_.push_back(std::move(change));
  }
}

// Moves the changes over and leaves `other` empty; the order within each list is kept.
void ChangeSet::append(ChangeSet& other) {
  for (Change& c : other.by_profile_) by_profile_.push_back(std::move(c));
  for (Change& c : other.by_peer_) by_peer_.push_back(std::move(c));
  other.by_profile_.clear();
  other.by_peer_.clear();
}

// Returns copies, so the set can be listed again, as debug_string does.
std::vector<Change> ChangeSet::changes() const {
  std::vector<Change> out = by_profile_;
  out.insert(out.end(), by_peer_.begin(), by_peer_.end());
  return out;
}

std::string ChangeSet::debug_string() const {
  std::string out = "ChangeSet [";
  bool first = true;
  for (const Change& c : changes()) {
    if (!first) out += ", ";
    first = false;
    out += "Change { selector: ";
    if (const auto* p = std::get_if<WithPeerId>(&c.selector)) {
      out += "WithPeerId(" + p->id.to_string() + ")";
    } else {
      out += "WithProfile(" + helpers::quote_text(std::get<WithProfile>(c.selector).name) + ")";
    }
    out += ", op: ";
    if (const auto* m = std::get_if<MoveToProfile>(&c.op)) {
      out += "MoveToProfile(" + helpers::quote_text(m->name) + ")";
    } else if (std::holds_alternative<ApplySettings>(c.op)) {
      // The media settings are not spelled out, which keeps the text short.
      out += "ApplySettings(..)";
    } else {
      out += "ResetToCurrent";
    }
    out += " }";
  }
  return out + "]";
}

namespace {

// The media settings a reset brings back: the profile's values, its unset kinds reset.
TOrDefault<SubscriptionMediaSettings> current_profile_media(
    const SubscriptionSettingsEntry& entry, const SubscriptionProfileSettings& profiles) {
  const auto* profile = profiles.get(profile_name_of(entry));
  assert(profile != nullptr && "Profile should exist");
  // In builds where assert is compiled out, an unknown profile ends up here and gives a plain
  // reset.
  if (profile == nullptr || !profile->has_value()) {
    return TOrDefault<SubscriptionMediaSettings>::reset();
  }
  // A copy, so filling in the resets below does not alter the stored profile.
  SubscriptionMediaSettings m = *profile->get();
  auto reset_unset = [](auto& kind) {
    if (!kind.has_value()) kind = std::remove_cvref_t<decltype(kind)>::reset();
  };
  reset_unset(m.camera);
  reset_unset(m.microphone);
  reset_unset(m.screen_audio);
  reset_unset(m.screen_video);
  return m;
}

// Builds a partial update that holds just what the operation touches. A move sets the profile and
// carries the entry's own media along, applying sets the media alone, and a reset keeps the
// entry's profile and takes the media from it.
SubscriptionSettings apply_op(const Op& op, const SubscriptionSettingsEntry& entry,
                              const SubscriptionProfileSettings& profiles) {
  SubscriptionSettings r;
  if (const auto* move = std::get_if<MoveToProfile>(&op)) {
    r.profile = move->name;
    if (const auto* e = entry.get()) r.media = e->media;
  } else if (const auto* apply = std::get_if<ApplySettings>(&op)) {
    r.media = apply->media;
  } else {
    if (const auto* e = entry.get()) r.profile = e->profile;
    r.media = current_profile_media(entry, profiles);
  }
  return r;
}

// Several changes can hit one peer, so a later update is merged over what the earlier ones left; a
// peer without an entry gets the update as its first.
void merge_into(SubscriptionSettingsById::Map& result, const PeerId& id,
                SubscriptionSettings update) {
  auto it = result.find(id);
  if (it == result.end()) {
    result.emplace(id, std::move(update));
  } else {
    it->second = it->second.merge_with(SubscriptionSettingsEntry(std::move(update)));
  }
}

}  // namespace

SubscriptionSettingsById SubscriptionSettingsById::apply_changeset(
    ChangeSet changes, const SubscriptionProfileSettings& profiles) const {
  // Every change reads this (the settings before the update), never the result.
  Map result = entries_;
  for (const Change& change : changes.changes()) {
    if (const auto* peer = std::get_if<WithPeerId>(&change.selector)) {
      auto it = entries_.find(peer->id);
      // A peer with no entry yet starts from an unset one, so a change by peer id can add a new
      // peer.
      SubscriptionSettingsEntry entry =
          it == entries_.end() ? SubscriptionSettingsEntry{} : it->second;
      merge_into(result, peer->id, apply_op(change.op, entry, profiles));
      continue;
    }
    const ProfileName& name = std::get<WithProfile>(change.selector).name;
    // Matching uses the profile a peer had before the update, so a peer moved by this same change
    // set is still found under its old profile. Peers without an entry are not visited.
    for (const auto& [id, entry] : entries_) {
      if (profile_name_of(entry) == name)
        merge_into(result, id, apply_op(change.op, entry, profiles));
    }
  }
  return SubscriptionSettingsById(std::move(result));
}

}  // namespace ploxa::api_settings
