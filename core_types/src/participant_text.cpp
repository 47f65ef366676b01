// The participant table written straight to text: the same bytes as `as_user_facing(...)`'s
// tree dumped, without the tree. At a hundred thousand participants the tree, its dump and its
// destruction took seconds and gigabytes; here each participant is one pass over its fields.
// Keys are written in the ascending byte order the tree would have sorted them into.
#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/core_types/participant_json.h"
#include "ploxa/core_types/participant_permissions_json.h"

namespace ploxa::core_types::participant {
namespace {

constexpr std::string_view kParticipantTextTarget = "ploxa_core_types::participant";

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void string(std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (!plain) {
      // Escapes and the UTF-8 check (which throws on invalid text) as the tree's dump does.
      out_ += nlohmann::json(text).dump();
      return;
    }
    out_ += '"';
    out_ += text;
    out_ += '"';
  }

  // `,"key":` or, first in its object, `"key":`.
  void key(std::string_view name, bool first = false) {
    if (!first) out_ += ',';
    string(name);
    out_ += ':';
  }

  void boolean(bool value) { out_ += value ? "true" : "false"; }

  void integer(std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
  }

  void raw(std::string_view text) { out_ += text; }

 private:
  std::string& out_;
};

void write_media_info(Writer& w, const ParticipantMediaInfo& info) {
  w.raw("{");
  bool first = true;
  if (info.state.kind == MediaState::Kind::Off) {
    w.key("offReasons", true);
    w.raw("[");
    bool first_reason = true;
    for (const auto reason : info.state.off_reasons) {
      if (!std::exchange(first_reason, false)) w.raw(",");
      w.string(off_reason_str(reason));
    }
    w.raw("]");
    first = false;
  }
  w.key("state", first);
  w.string(info.state.as_user_facing_str());
  w.key("subscribed");
  w.string(subscription_state_str(info.subscribed));
  if (info.track) {
    w.key("track");
    w.raw("{");
    w.key("id", true);
    w.string(info.track->id());
    w.raw("}");
  }
  w.raw("}");
}

void write_custom_tracks(Writer& w, const CustomTrackParticipantMediaMap& tracks) {
  w.raw("{");
  bool first = true;
  for (const auto& [name, info] : tracks) {  // a std::map: already in byte order
    if (name.starts_with("custom-ploxa")) continue;
    w.key(name, std::exchange(first, false));
    write_media_info(w, info);
  }
  w.raw("}");
}

// Participants mostly share one set of permissions: the last one written is kept.
class PermissionsMemo {
 public:
  const std::string& text(const participant_permissions::ParticipantPermissions& permissions) {
    if (!last_ || !(*last_ == permissions)) {
      text_ = participant_permissions::as_user_facing(permissions).dump();
      last_ = &permissions;
    }
    return text_;
  }

 private:
  const participant_permissions::ParticipantPermissions* last_ = nullptr;
  std::string text_;
};

void write_info(Writer& w, const ParticipantInfo& info, PermissionsMemo& permissions) {
  w.raw("{");
  w.key("isLocal", true);
  w.boolean(info.is_local);
  w.key("isOwner");
  w.boolean(info.is_owner);
  w.key("joinedAt");
  w.integer(info.joined_at.unix_seconds);  // whole seconds, as the tree has it
  if (info.permissions) {
    w.key("permissions");
    w.raw(permissions.text(*info.permissions));
  }
  if (info.user_id) {
    w.key("userId");
    w.string(*info.user_id);
  }
  if (info.user_name) {
    w.key("userName");
    w.string(*info.user_name);
  }
  w.raw("}");
}

void write_participant(Writer& w, const Participant& participant, PermissionsMemo& permissions) {
  w.raw("{");
  w.key("id", true);
  w.string(participant.id.to_string());
  w.key("info");
  write_info(w, participant.info, permissions);
  const auto& media = participant.media;
  w.key("media");
  w.raw("{");
  w.key("camera", true);
  write_media_info(w, media.camera);
  w.key("customAudio");
  write_custom_tracks(w, media.custom_audio);
  w.key("customVideo");
  write_custom_tracks(w, media.custom_video);
  w.key("microphone");
  write_media_info(w, media.microphone);
  w.key("screenAudio");
  write_media_info(w, media.screen_audio);
  w.key("screenVideo");
  write_media_info(w, media.screen_video);
  w.raw("}}");
}

}  // namespace

std::string as_user_facing_text(const CallParticipants& participants) {
  std::vector<std::pair<std::string, const Participant*>> entries;
  entries.reserve(participants.all_participants.size());
  bool local_seen = false;
  for (const auto& [id, participant] : participants.all_participants) {
    const bool local = id == participants.local_peer_id;
    local_seen = local_seen || local;
    entries.emplace_back(local ? std::string("local") : id.to_string(), &participant);
  }
  if (!local_seen) {
    // The table always holds the local participant; render the rest rather than stop.
    PLOXA_ERROR(kParticipantTextTarget, "No local participant? This should not happen");
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  out.reserve(entries.size() * 1024);
  Writer w(out);
  PermissionsMemo permissions;
  w.raw("{");
  bool first = true;
  for (const auto& [key, participant] : entries) {
    w.key(key, std::exchange(first, false));
    write_participant(w, *participant, permissions);
  }
  w.raw("}");
  return out;
}

}  // namespace ploxa::core_types::participant
