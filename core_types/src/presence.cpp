/*
 * Implements the presence record: its nested device record, screen-share state and the text names
 * of its enums. A device record owns its fallback record through `defaults`, which may own
 * another, so the records form a singly owned chain. Copying, comparing and destroying walk that
 * chain in loops instead of recursing. Screen sharing is held twice, as an optional mute state and
 * as a plain flag; the setters write both and the getters turn to the flag only when the state is
 * absent.
 */
#include "ploxa/core_types/presence/presence.h"

#include <array>

#include "ploxa/common_utils/log/log.h"

namespace ploxa::core_types::presence {
namespace {

constexpr std::string_view kPresenceTarget = "ploxa_core_types::presence";

std::unique_ptr<DeviceInfo> copy_defaults(const DeviceInfo& source) {
  // Iterative, so a long chain cannot exhaust the stack.
  std::unique_ptr<DeviceInfo> head;
  // Points at the empty link to fill next: first `head`, then the `defaults` of the node just
  // appended. The copy so keeps the source's order without a special case for the first node.
  std::unique_ptr<DeviceInfo>* slot = &head;
  for (const DeviceInfo* from = source.defaults.get(); from != nullptr;
       from = from->defaults.get()) {
    // The fields are copied one by one because copying the whole node would call the copy
    // constructor, which calls this function again for the rest of the chain. A field added to
    // DeviceInfo must be added here, in the copy constructor and in operator==.
    auto node = std::make_unique<DeviceInfo>();
    node->video = from->video;
    node->video_device_label = from->video_device_label;
    node->audio = from->audio;
    node->audio_device_label = from->audio_device_label;
    *slot = std::move(node);
    slot = &(*slot)->defaults;
  }
  return head;
}

}  // namespace

DeviceInfo::DeviceInfo(const DeviceInfo& other)
    : video(other.video),
      video_device_label(other.video_device_label),
      audio(other.audio),
      audio_device_label(other.audio_device_label),
      defaults(copy_defaults(other)) {}

// The copy is complete before this object changes, so a failed allocation leaves it as it was. It
// also allows `d = *d.defaults`, where the source belongs to the chain being replaced.
DeviceInfo& DeviceInfo::operator=(const DeviceInfo& other) {
  if (this != &other) {
    DeviceInfo copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Unlinks one node per step. The move empties `next->defaults` before the old node is deleted, so
// each node dies with no chain below it and its own destructor has nothing to loop over.
DeviceInfo::~DeviceInfo() {
  std::unique_ptr<DeviceInfo> next = std::move(defaults);
  while (next) next = std::move(next->defaults);
}

bool operator==(const DeviceInfo& a, const DeviceInfo& b) {
  const DeviceInfo* x = &a;
  const DeviceInfo* y = &b;
  while (x != nullptr && y != nullptr) {
    if (x->video != y->video || x->video_device_label != y->video_device_label ||
        x->audio != y->audio || x->audio_device_label != y->audio_device_label) {
      return false;
    }
    x = x->defaults.get();
    y = y->defaults.get();
  }
  // Equal only if both chains ended together; a chain with an extra `defaults` record differs even
  // when the shared part matches.
  return x == nullptr && y == nullptr;
}

PresenceData PresenceData::new_local(const PeerId& id) {
  PresenceData presence;
  presence.id = id;
  presence.rtc_type = RtcType{RtcImplementation::Sfu};
  presence.joined_at = JoinedAt::at(DateTime::now_utc());
  // Assigned directly, not through the setters, so the `screen_video` and `screen_audio` flags
  // keep the values they were constructed with.
  presence.screen_video_state = MuteState::with_reason(MuteReason::UserMuted);
  presence.screen_audio_state = MuteState::with_reason(MuteReason::UserMuted);
  return presence;
}

// Replaces the id and label of one kind and leaves the other kind and `defaults` alone: setting a
// microphone after a camera keeps the camera. Kinds other than AudioOutput and VideoInput are
// stored as audio.
void PresenceData::set_device(std::string_view device_id, std::string_view label,
                              MediaDeviceKind kind) {
  if (kind == MediaDeviceKind::AudioOutput) {
    PLOXA_WARN(kPresenceTarget, "An audio output is not a presence device; ignored");
    return;
  }
  // Created only when absent, since emplacing again would discard the device already set. The
  // early return above keeps an ignored output from creating an empty record.
  if (!devices) devices.emplace();
  if (kind == MediaDeviceKind::VideoInput) {
    devices->video = std::string(device_id);
    devices->video_device_label = std::string(label);
  } else {
    devices->audio = std::string(device_id);
    devices->audio_device_label = std::string(label);
  }
}

// An empty state means nothing mutes the screen, so the flag becomes true. Write both through
// here, or the flag and the state can disagree.
void PresenceData::set_screen_video_state(const MuteState& state) {
  screen_video_state = state;
  screen_video = state.is_empty();
}

void PresenceData::set_screen_audio_state(const MuteState& state) {
  screen_audio_state = state;
  screen_audio = state.is_empty();
}

// The explicit state wins over the flag. Without one, a true flag reads as the empty state,
// matching what the setter would have stored, and a false flag as a default-constructed MuteState.
MuteState PresenceData::get_screen_video_state() const {
  if (screen_video_state) return *screen_video_state;
  return screen_video ? MuteState::empty() : MuteState();
}

MuteState PresenceData::get_screen_audio_state() const {
  if (screen_audio_state) return *screen_audio_state;
  return screen_audio ? MuteState::empty() : MuteState();
}

// The enumerator's value is the index, here and in the functions below, so each table must keep
// the order of its enum. The lookup has no bounds check: a new enumerator needs its name added at
// the same time.
std::string_view call_state_str(CallState value) {
  constexpr std::array<std::string_view, 4> kNames{"accepting-calls", "passive", "sfu", "p2p"};
  return kNames[static_cast<std::size_t>(value)];
}
std::string_view rtc_implementation_str(RtcImplementation value) {
  constexpr std::array<std::string_view, 3> kNames{"sfu", "x-to-sfu", "peer-to-peer"};
  return kNames[static_cast<std::size_t>(value)];
}
std::string_view participation_type_str(ParticipationType value) {
  constexpr std::array<std::string_view, 2> kNames{"full", "screen-sharing-only"};
  return kNames[static_cast<std::size_t>(value)];
}
std::string_view network_type_str(NetworkType value) {
  constexpr std::array<std::string_view, 2> kNames{"very-low", "low"};
  return kNames[static_cast<std::size_t>(value)];
}
std::string_view left_reason_str(LeftReason value) {
  constexpr std::array<std::string_view, 2> kNames{"hidden", "leftCall"};
  return kNames[static_cast<std::size_t>(value)];
}

}  // namespace ploxa::core_types::presence
