// The signalling server's messages as the inbound dispatch first reads them: every input
// reads as a server message or a meeting move, or fails with a text, never a crash. What
// reads is the kind its tag names and holds the message's counts and batched messages.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/soup/signalling/server_message.h"
#include "ploxa/wire_json/wire_json.h"

namespace {

namespace signalling = ploxa::soup::signalling;
namespace wj = ploxa::wire_json;
using nlohmann::json;

// The participant count read is the message's.
void check_count(std::uint32_t count, const json& message) {
  PLOXA_FUZZ_CHECK(message.at("fullParticipantsCount") == json(count));
}
void check_count(const std::optional<std::uint32_t>& count, const json& message) {
  if (count) check_count(*count, message);
}

template <class T>
void check_counts(const T& record, const json& message) {
  check_count(record.full_participants_count, message);
}

std::size_t kind_of(const std::string& tag) {
  if (tag == "sig-ack") return 0;
  if (tag == "sig-presence") return 1;
  if (tag == "sig-msg") return 2;
  if (tag == "sig-batch") return 3;
  if (tag == "room-deleted") return 4;
  return std::variant_npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = wj::parse_json(ploxa::fuzz::as_text(data, size));
  if (!value) return 0;
  const json& message = *value;
  if (auto read = signalling::read_server_message(message)) {
    const auto tag = message.find("msgStr");
    PLOXA_FUZZ_CHECK(tag != message.end() && tag->is_string());
    PLOXA_FUZZ_CHECK(read->index() == kind_of(tag->get<std::string>()));
    if (const auto* ack = std::get_if<signalling::ServerAck>(&*read)) check_counts(*ack, message);
    if (const auto* batch = std::get_if<signalling::ServerMessageBatch>(&*read)) {
      check_counts(*batch, message);
      PLOXA_FUZZ_CHECK(json(batch->msgs) == message.at("msgs"));
    }
    if (const auto* presence = std::get_if<signalling::ServerPresenceUpdate>(&*read)) {
      std::visit([&](const auto& update) { check_counts(update, message); }, *presence);
    }
  } else {
    PLOXA_FUZZ_CHECK(!read.error().empty());
    PLOXA_FUZZ_CHECK(!message.is_object() || message.value("msgStr", json()) != "room-deleted");
  }
  if (auto move = signalling::read_meeting_move(message)) {
    if (const auto* old = std::get_if<signalling::OldMoveMeeting>(&*move)) {
      PLOXA_FUZZ_CHECK(message.at("moveMeeting") == old->move_meeting);
      PLOXA_FUZZ_CHECK(old->lu == (message.contains("lu") && !message.at("lu").is_null()));
    }
    PLOXA_FUZZ_CHECK(!signalling::debug_string(*move).empty());
  }
  return 0;
}
