/*
 * Reads an incoming SFU message that carries no common tag by matching it against a list of
 * shapes, and renders the held alternative for diagnostics. The variant can hold more than this
 * reader produces: Tracks, PartialTracks, SigMessage and ServerError are rendered below but are
 * not in the reader's list.
 */
#include "ploxa/soup/messages/top_level.h"

namespace ploxa::soup::messages {

namespace wj = wire_json;

wj::Status wire_read(wj::Tag<TopLevelSoupMessage>, wj::Cursor c, TopLevelSoupMessage& out) {
  using T = TopLevelSoupMessage;
  // RoomStateUpdateMsg stands last in the list; a message that fits none of the shapes is reported
  // under the name given here.
  return wj::read_untagged<T::ConsumerClosed, T::ProducersClosed, T::ConsumersClosed,
                           T::SendSettings, T::ActiveSpeakerChanged, RoomStateUpdateMsg>(
      c, "TopLevelSoupMessage", out.value);
}

std::string debug_string(const TopLevelSoupMessage& message) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, TopLevelSoupMessage::Tracks>) {
          std::string out = "Tracks([";
          for (std::size_t i = 0; i < v.tracks.size(); ++i) {
            if (i > 0) out += ", ";
            out += v.tracks[i].debug_string();
          }
          return out + "])";
        } else if constexpr (std::is_same_v<V, PartialTracks>) {
          return "PartialTracks(" + debug_string(v) + ")";
        } else if constexpr (std::is_same_v<V, RoomStateUpdateMsg>) {
          return "RoomStateUpdate(" + debug_string(v) + ")";
        } else if constexpr (std::is_same_v<V, SigMessage>) {
          return "SigMessage(" + debug_string(v) + ")";
        } else if constexpr (std::is_same_v<V, TopLevelSoupMessage::ServerError>) {
          return "ServerError(" + v.debug_string() + ")";
        } else {
          // The remaining alternatives are rendered by their own debug_string overloads, without a
          // wrapper name.
          return debug_string(v);
        }
      },
      message.value);
}

}  // namespace ploxa::soup::messages
