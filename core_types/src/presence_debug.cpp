// Diagnostic forms of the presence record and its parts; they serve logs only.
#include <fmt/format.h>

#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/wire_json/error.h"

namespace ploxa::core_types::presence {
namespace {

using wire_json::debug_quote;

// Quoting happens only inside `Some(...)`, so an absent value prints None while a present text
// "None" prints as Some("None").
std::string opt(const std::optional<std::string>& v) {
  return v ? "Some(" + debug_quote(*v) + ")" : "None";
}

// `f` runs only on a present value and must return a std::string. Overloaded functions such as
// `debug_string` have to be wrapped in a lambda, because the type F cannot be deduced from an
// overload set; `mute` and `detail` have one form each and are passed by name.
template <class T, class F>
std::string opt_with(const std::optional<T>& v, F f) {
  return v ? "Some(" + f(*v) + ")" : "None";
}

std::string detail(const CamInfoDetail& d) {
  std::string ids;
  // The separator is chosen before the append, while `ids` still holds only the earlier entries,
  // so the first id gets none: two ids a and b give "a", "b" with a single comma between them.
  for (const auto& id : d.track_ids) ids += (ids.empty() ? "" : ", ") + debug_quote(id);
  // Doubled braces are fmt's escape for a literal brace. Strings built with `+` in this namespace
  // use single ones, since they reach fmt as arguments and are not parsed as formats.
  return fmt::format("CamInfoDetail {{ id: {}, track_ids: [{}] }}", debug_quote(d.id), ids);
}

std::string time_text(const DateTime& t) {
  return t.to_iso8601();
}

// Gives the member function a free-function form, so that it serves both direct calls and
// `opt_with` on the optional screen states.
std::string mute(const MuteState& m) {
  return m.debug_string();
}

// First of three fragments that debug_string(PresenceData) joins. Each fragment has neither outer
// braces nor a comma at its ends, because the caller adds them.
std::string identity_part(const PresenceData& p) {
  std::string muted;
  for (const auto& id : p.bandwidth_mute_list) {
    muted += (muted.empty() ? "" : ", ") + id.debug_string();
  }
  // Placeholders and arguments are matched by position alone. Swapping two arguments of the same
  // type still compiles and prints values under the wrong label, so add a field at the same place
  // in both lists.
  return fmt::format(
      "id: {}, call_state: {}, rtc_type: {}, device_type: {}, devices: {}, "
      "participation_type: {}, audio_state: {}, video_state: {}, bandwidth_mute_list: [{}], "
      "country_code: {}, layout_style: {}, meeting_name: {}, network_type: {}, name: {}, "
      "user_id: {}, owner: {}, emoji: {}",
      p.id.debug_string(), call_state_str(p.call_state),
      opt_with(p.rtc_type,
               [](const RtcType& r) {
                 // Two optionals nest here: the record made by `new_local` prints as Some(RtcType
                 // { implementation: Some(sfu) }), while a type without an implementation prints
                 // Some(RtcType { implementation: None }).
                 return "RtcType { implementation: " +
                        opt_with(r.implementation,
                                 [](RtcImplementation i) {
                                   return std::string(rtc_implementation_str(i));
                                 }) +
                        " }";
               }),
      debug_quote(p.device_type),
      opt_with(p.devices, [](const DeviceInfo& d) { return debug_string(d); }),
      participation_type_str(p.participation_type), mute(p.audio_state), mute(p.video_state), muted,
      debug_quote(p.country_code), debug_quote(p.layout_style), opt(p.meeting_name),
      network_type_str(p.network_type), opt(p.name), opt(p.user_id), p.owner, opt(p.emoji));
}

std::string media_part(const PresenceData& p) {
  // `joined_at` prints as Time(...) whenever a time is present, and the flag is then not shown;
  // Bool(...) appears only without a time.
  return fmt::format(
      "joined_at: {}, will_eject_at: {}, cam_info: {}, screen_info: {}, screen_start: {}, "
      "screen_video_state: {}, screen_audio_state: {}, screen_video: {}, screen_audio: {}, "
      "avatar_id: {}, permissions: {}, mtg_session: {}, chat_message: {}",
      p.joined_at.time ? "Time(" + time_text(*p.joined_at.time) + ")"
                       : fmt::format("Bool({})", p.joined_at.flag.value),
      time_text(p.will_eject_at),
      opt_with(p.cam_info, [](const CamInfo& c) { return debug_string(c); }),
      opt_with(p.screen_info, [](const CamInfo& c) { return debug_string(c); }),
      time_text(p.screen_start), opt_with(p.screen_video_state, mute),
      opt_with(p.screen_audio_state, mute), p.screen_video, p.screen_audio, opt(p.avatar_id),
      opt_with(p.permissions,
               [](const auto& perms) { return participant_permissions::debug_string(perms); }),
      opt_with(p.mtg_session,
               [](const MeetingSessionData& m) {
                 return "MeetingSessionData { id: " + m.id.to_string() + " }";
               }),
      opt_with(p.chat_message, [](std::uint32_t n) { return std::to_string(n); }));
}

// The list is built up front, but whether it is shown depends on the optional itself: a present
// map with no entries prints Some({}), an absent one None.
std::string tail_part(const PresenceData& p) {
  std::string tracks;
  if (p.custom_tracks) {
    for (const auto& [name, track] : *p.custom_tracks) {
      tracks += (tracks.empty() ? "" : ", ") + debug_quote(name) +
                ": CustomTrack { kind: " + debug_quote(track.kind) + " }";
    }
  }
  return fmt::format(
      "mute_other_participants: MuteParameters {{ mute_all: {}, mute_type: {} }}, "
      "account_avatar: {}, browser: {}, packet_loss_detected: {}, custom_tracks: {}",
      p.mute_other_participants.mute_all, debug_quote(p.mute_other_participants.mute_type),
      opt(p.account_avatar),
      opt_with(p.browser,
               [](const BrowserInfo& b) {
                 return "BrowserInfo { name: " + debug_quote(b.name) + ", version: " +
                        opt_with(b.version,
                                 [](const BrowserVersion& v) {
                                   return fmt::format("BrowserVersion {{ major: {}, minor: {} }}",
                                                      v.major, v.minor);
                                 }) +
                        " }";
               }),
      opt(p.packet_loss_detected), p.custom_tracks ? "Some({" + tracks + "})" : "None");
}

}  // namespace

// Calls itself for `defaults`, so a chain of two prints the second record inside the first as
// `defaults: Some(DeviceInfo { ... defaults: None })`.
std::string debug_string(const DeviceInfo& d) {
  return fmt::format(
      "DeviceInfo {{ video: {}, video_device_label: {}, audio: {}, audio_device_label: {}, "
      "defaults: {} }}",
      opt(d.video), opt(d.video_device_label), opt(d.audio), opt(d.audio_device_label),
      d.defaults ? "Some(" + debug_string(*d.defaults) + ")" : "None");
}

// Each side is printed independently, so a record with only an SFU part reads `sfu:
// Some(CamInfoDetail { ... }), peer_to_peer: None`.
std::string debug_string(const CamInfo& info) {
  return "CamInfo { sfu: " + opt_with(info.sfu, detail) +
         ", peer_to_peer: " + opt_with(info.peer_to_peer, detail) + " }";
}

// The fragments must stay in this order for the fields to come out in one fixed sequence.
std::string debug_string(const PresenceData& p) {
  return "PresenceData { " + identity_part(p) + ", " + media_part(p) + ", " + tail_part(p) + " }";
}

}  // namespace ploxa::core_types::presence
