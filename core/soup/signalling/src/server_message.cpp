/*
 * Turns a parsed JSON message from the server into a typed value or an error text.
 * read_server_message picks the type by the msgStr field and fills it through the wire_record
 * tables, which map struct members to JSON names. read_meeting_move is a separate entry that
 * ignores msgStr and goes by the shape of the moveMeeting field. A message of the wrong shape
 * comes back as a failed Result.
 */
#include "ploxa/soup/signalling/server_message.h"

#include "ploxa/core_types/id_json.h"
#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/core_types/presence/presence_json.h"
#include "ploxa/core_types/soup_types_json.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::signalling {

using nlohmann::json;
namespace wj = wire_json;

// The quoted names are the contract with the server: a struct member can be renamed freely, but a
// changed quoted name no longer matches what is sent.
constexpr auto wire_record(wj::Tag<ServerAck>) {
  using namespace wj;
  return record<ServerAck>(
      "ServerAck", field<&ServerAck::full_participants_count>("fullParticipantsCount"),
      field<&ServerAck::active_count>("activeCount"),
      field<&ServerAck::passive_count>("passiveCount"),
      field<&ServerAck::mtg_session>("mtgSession"),
      field<&ServerAck::presences>("presences", kDefault),
      field<&ServerAck::permissions>("permissions"), field<&ServerAck::sig_authz>("sigAuthz"));
}

constexpr auto wire_record(wj::Tag<PresentUpdate>) {
  using namespace wj;
  return record<PresentUpdate>(
      "Present", field<&PresentUpdate::from>("from"), field<&PresentUpdate::msg_data>("msgData"),
      field<&PresentUpdate::full_participants_count>("fullParticipantsCount"),
      field<&PresentUpdate::active_count>("activeCount"),
      field<&PresentUpdate::passive_count>("passiveCount"));
}

constexpr auto wire_record(wj::Tag<LeftUpdate>) {
  using namespace wj;
  return record<LeftUpdate>("Left", field<&LeftUpdate::from>("from"),
                            field<&LeftUpdate::left_reason>("leftReason", kDefault),
                            field<&LeftUpdate::full_participants_count>("fullParticipantsCount"),
                            field<&LeftUpdate::active_count>("activeCount"),
                            field<&LeftUpdate::passive_count>("passiveCount"));
}

constexpr auto wire_record(wj::Tag<ServerMessageBatch>) {
  using namespace wj;
  return record<ServerMessageBatch>(
      "ServerMessageBatch", field<&ServerMessageBatch::msgs>("msgs"),
      field<&ServerMessageBatch::full_participants_count>("fullParticipantsCount"),
      field<&ServerMessageBatch::active_count>("activeCount"),
      field<&ServerMessageBatch::passive_count>("passiveCount"));
}

namespace {

// Flattens the reader's error to text, so callers get one error type whatever T is.
template <class T>
common_utils::errors::Result<T, std::string> read_object(const json& message) {
  auto read = wj::from_value<T>(message, wj::ReadMode::Buffered);
  if (!read) return common_utils::errors::fail(read.error().to_string());
  return std::move(*read);
}

}  // namespace

ReadResult read_server_message(const json& message) {
  using common_utils::errors::fail;
  // The checks build on each other: end() must not be dereferenced, and get_ref throws on a value
  // that is not a string.
  if (!message.is_object()) return fail(std::string("not an object"));
  const auto tag = message.find("msgStr");
  if (tag == message.end()) return fail(std::string("missing field `msgStr`"));
  if (!tag->is_string()) return fail(std::string("\"msgStr\" is not a string"));
  const auto& name = tag->get_ref<const std::string&>();
  if (name == "sig-ack") {
    auto ack = read_object<ServerAck>(message);
    if (!ack) return fail(ack.error());
    return ServerMessage(std::move(*ack));
  }
  // Present and Left share this tag, so the shape decides: Present is tried first, and only if
  // that read fails is the message read as Left. The first error is dropped, so a malformed
  // Present is reported with the error of the Left read.
  if (name == "sig-presence") {
    if (auto present = read_object<PresentUpdate>(message)) {
      return ServerMessage(ServerPresenceUpdate(std::move(*present)));
    }
    auto left = read_object<LeftUpdate>(message);
    if (!left) return fail(left.error());
    return ServerMessage(ServerPresenceUpdate(std::move(*left)));
  }
  if (name == "sig-msg") {
    auto sig = read_object<messages::SigMessage>(message);
    if (!sig) return fail(sig.error());
    return ServerMessage(ServerSigMessage{std::move(*sig)});
  }
  if (name == "sig-batch") {
    auto batch = read_object<ServerMessageBatch>(message);
    if (!batch) return fail(batch.error());
    return ServerMessage(std::move(*batch));
  }
  if (name == "room-deleted") return ServerMessage(ServerRoomDeleted{});
  return fail("unknown variant `" + name + "`");
}

common_utils::errors::Result<MeetingMove, std::string> read_meeting_move(const json& message) {
  using common_utils::errors::fail;
  const std::string kNoMatch = "data did not match any variant of untagged enum MeetingMove";
  if (!message.is_object()) return fail(kNoMatch);
  // A parsed value holds each key once; the last of a repeated key counts.
  const auto move = message.find("moveMeeting");
  if (move == message.end()) return fail(kNoMatch);
  // A string here is the old form. The flag beside it is true for any lu that is present and not
  // null: lu set to 0 gives true, while a missing or null lu gives false.
  if (move->is_string()) {
    const auto lu = message.find("lu");
    return MeetingMove(
        OldMoveMeeting{move->get<std::string>(), lu != message.end() && !lu->is_null()});
  }
  // Any other type is tried as the new form. The cursor starts at the whole message, not at
  // moveMeeting, so the worker reader sees the fields beside it as well.
  auto node = wj::from_json(message);
  if (!node) return fail(kNoMatch);
  core_types::WorkerInfo worker;
  if (!core_types::read_meeting_move_worker(wj::Cursor(*node, wj::ReadMode::Value), worker)) {
    return fail(kNoMatch);
  }
  return MeetingMove(NewMoveMeeting{std::move(worker)});
}

}  // namespace ploxa::soup::signalling
