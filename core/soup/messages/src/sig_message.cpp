/*
 * Reads a message by its "tag" member and gives back its tag or debug text. The variant index
 * links everything: `kTags`, `kVariantNames` and the cases in `wire_read` all follow the same
 * order, so a change to one has to be made in the others. The first alternative carries a body;
 * the other five are set from the tag alone.
 */
#include "ploxa/soup/messages/sig_message.h"

#include <array>

namespace ploxa::soup::messages {

namespace wj = wire_json;

namespace {
// In the order of the variant.
constexpr std::array<std::string_view, 6> kTags{kAppMessageTag,        "mute-audio-please",
                                                "unmute-audio-please", "mute-video-please",
                                                "unmute-video-please", "stop-screenshare-please"};
constexpr std::array<std::string_view, 6> kVariantNames{"IncomingAppMessage", "MuteAudio",
                                                        "UnmuteAudio",        "MuteVideo",
                                                        "UnmuteVideo",        "StopScreenShare"};

// Chooses the alternative by position, not by type, and builds it without arguments.
template <std::size_t I>
SigMessage::Variant unit_variant() {
  return SigMessage::Variant(std::in_place_index<I>);
}
}  // namespace

std::string_view SigMessage::tag() const {
  return kTags[value.index()];
}

wj::Status wire_read(wj::Tag<SigMessage>, wj::Cursor c, SigMessage& out) {
  wj::Result<std::size_t> index = wj::read_tag(c, "SigMessage", "tag", kTags.data(), kTags.size());
  if (!index) return std::move(index).error();
  switch (*index) {
    case 0: {
      IncomingAppMessage app;
      // The app message is read from the whole value, tag included. On failure the function
      // returns before `out` is touched.
      if (wj::Status s = wj::read(c.buffered(), app); !s) return s;
      out.value = std::move(app);
      return {};
    }
    case 1:
      out.value = unit_variant<1>();
      return {};
    case 2:
      out.value = unit_variant<2>();
      return {};
    case 3:
      out.value = unit_variant<3>();
      return {};
    case 4:
      out.value = unit_variant<4>();
      return {};
    // Stands for index 5, "stop-screenshare-please". A seventh tag without its own case would also
    // land here and be taken for it.
    default:
      out.value = unit_variant<5>();
      return {};
  }
}

std::string debug_string(const SigMessage& message) {
  if (const auto* app = std::get_if<IncomingAppMessage>(&message.value)) {
    return "IncomingAppMessage(" + debug_string(*app) + ")";
  }
  return std::string(kVariantNames[message.value.index()]);
}

}  // namespace ploxa::soup::messages
