/*
 * Turns the engine's event text into the pieces a call to a Python event handler needs. read_event
 * repairs and parses the text and splits off the action; method_call then looks the action up in a
 * constant table of member names and builds the method name and its positional arguments.
 * request_id and completion_args read the same kind of event data when a request completes. No
 * mutable state is kept between calls, and malformed input ends in an empty optional or a fault
 * text.
 */
#include "event_table.h"

#include <array>

#include <fmt/format.h>

#include "ploxa/wire_json/node.h"

namespace ploxa::python {
namespace {

constexpr std::string_view kWhole = "";  // the whole event without "action"

struct MethodRow {
  std::string_view action;
  std::array<std::string_view, 2> members;
  std::size_t count;
  CachedState cache = CachedState::None;
  // A missing member is passed as None instead of dropping the event.
  bool missing_is_none = false;
};

// Members stand in the order of the method's positional parameters, and only the first `count` of
// them are read. In a row with a cache value the first member must be the state itself, since the
// first argument replaces the cached value. The lookup takes the first match, so a second row for
// the same action would have no effect.
const MethodRow kMethodTable[] = {
    // The engine leaves "participant" out when nobody speaks any more.
    {"active-speaker-changed", {"participant"}, 1, CachedState::ActiveSpeaker, true},
    {"app-message", {"msgData", "from"}, 2},
    {"available-devices-updated", {"availableDevices"}, 1},
    {"call-state-updated", {"state"}, 1},
    {"dialin-connected", {kWhole}, 1},
    {"dialin-error", {kWhole}, 1},
    {"dialin-ready", {"sipEndpoint"}, 1},
    {"dialin-stopped", {kWhole}, 1},
    {"dialin-warning", {kWhole}, 1},
    {"dialout-answered", {kWhole}, 1},
    {"dialout-connected", {kWhole}, 1},
    {"dialout-error", {kWhole}, 1},
    {"dialout-stopped", {kWhole}, 1},
    {"dialout-warning", {kWhole}, 1},
    {"dtmf-event", {kWhole}, 1},
    {"error", {"message"}, 1},
    {"inputs-updated", {"inputs"}, 1, CachedState::Inputs},
    {"live-stream-error", {"streamId", "message"}, 2},
    {"live-stream-started", {"status"}, 1},
    {"live-stream-stopped", {"streamId"}, 1},
    {"live-stream-updated", {"update"}, 1},
    {"live-stream-warning", {"streamId", "message"}, 2},
    {"network-stats-updated", {kWhole}, 1, CachedState::NetworkStats},
    {"participant-counts-updated", {kWhole}, 1, CachedState::ParticipantCounts},
    {"participant-joined", {"participant"}, 1},
    {"participant-left", {"participant", "leftReason"}, 2},
    {"participant-updated", {"participant"}, 1},
    {"publishing-updated", {"publishing"}, 1, CachedState::Publishing},
    {"recording-error", {"streamId", "message"}, 2},
    {"recording-started", {"status"}, 1},
    {"recording-stopped", {"streamId"}, 1},
    {"subscription-profiles-updated", {"profiles"}, 1, CachedState::SubscriptionProfiles},
    {"subscriptions-updated", {"subscriptions"}, 1, CachedState::Subscriptions},
    {"transcription-error", {"message"}, 1},
    {"transcription-message", {kWhole}, 1},
    {"transcription-started", {"status"}, 1},
    {"transcription-stopped", {}, 2},  // see transcription_stopped_args
    {"transcription-updated", {"update"}, 1},
};

const MethodRow* find_row(std::string_view action) {
  for (const auto& row : kMethodTable) {
    if (row.action == action) return &row;
  }
  return nullptr;
}

// Which members are present decides both arguments: who stopped it, then the error. An event with
// only updatedBy "a" gives "a" and false, one with only stoppedByError true gives null and true,
// and one with neither gives nullopt, which makes method_call drop the event.
std::optional<std::vector<nlohmann::json>> transcription_stopped_args(const nlohmann::json& data) {
  // Stopped by someone: whether an error stopped it is still reported when the event says so.
  if (auto it = data.find("updatedBy"); it != data.end()) {
    auto error = data.find("stoppedByError");
    return std::vector<nlohmann::json>{*it, error != data.end() ? *error : nlohmann::json(false)};
  }
  if (auto it = data.find("stoppedByError"); it != data.end()) {
    return std::vector<nlohmann::json>{nullptr, *it};
  }
  return std::nullopt;
}

}  // namespace

// Walks the text one sequence at a time. Each rejected byte yields its own U+FFFD, so the bytes E2
// 82 41 become two replacements and then "A". A replacement takes three bytes, so the result can
// outgrow the reserved size.
std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length. A stray continuation byte (80 to BF) or a
    // byte from F8 up fits no pattern and gets 0, which marks it invalid.
    const std::size_t len = c < 0x80           ? 1
                            : (c >> 5) == 0x6  ? 2
                            : (c >> 4) == 0xE  ? 3
                            : (c >> 3) == 0x1E ? 4
                                               : 0;
    // A sequence cut off by the end of the text must fail here, before the loop reads its further
    // bytes.
    bool valid = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (valid && len > 1) {
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      std::uint32_t cp = c & (0xFFu >> (len + 1));
      // The lead byte keeps only its payload bits and each further byte adds six: E2 82 AC gives
      // 0x2, then 0x82, then 0x20AC.
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
      // Smallest value that needs each length, indexed by len: C0 80 decodes to 0, which is below
      // 0x80, and is refused.
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!valid) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character right after a broken sequence is still
      // read.
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::optional<nlohmann::json> parse_engine_json(std::string_view text) {
  auto parsed = wire_json::parse_json(utf8_lossy(text));
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<EngineEvent> read_event(std::string_view text) {
  auto event = parse_engine_json(text);
  if (!event || !event->is_object()) return std::nullopt;
  auto action = event->find("action");
  if (action == event->end() || !action->is_string()) return std::nullopt;
  // Braced initialisation runs left to right: the action is copied out before the object its
  // iterator points into is moved.
  EngineEvent out{action->get<std::string>(), std::move(*event)};
  out.data.erase("action");
  return out;
}

bool has_method(std::string_view action) {
  return find_row(action) != nullptr;
}

std::optional<MethodCall> method_call(const EngineEvent& event) {
  const MethodRow* row = find_row(event.action);
  if (row == nullptr) return std::nullopt;
  MethodCall call;
  call.method = "on_";
  for (char c : event.action) call.method += c == '-' ? '_' : c;
  call.cache = row->cache;
  // Handled before the generic loop because its arguments are not a fixed list of members; the
  // row's count is not read on this path.
  if (event.action == "transcription-stopped") {
    auto args = transcription_stopped_args(event.data);
    if (!args) return std::nullopt;
    call.args = std::move(*args);
    return call;
  }
  for (std::size_t i = 0; i < row->count; ++i) {
    if (row->members[i] == kWhole) {
      call.args.push_back(event.data);
      continue;
    }
    auto it = event.data.find(std::string(row->members[i]));
    // Only an absent key counts as missing; a member that is present with the value null is passed
    // on as null.
    if (it != event.data.end()) {
      call.args.push_back(*it);
    } else if (row->missing_is_none) {
      call.args.emplace_back(nullptr);
    } else {
      // One missing member drops the whole call, so an app-message with msgData but no from calls
      // nothing.
      return std::nullopt;
    }
  }
  return call;
}

std::optional<std::uint64_t> request_id(const nlohmann::json& data) {
  auto request = data.find("requestId");
  if (request == data.end() || !request->is_object()) return std::nullopt;
  auto id = request->find("id");
  // A negative number, a fraction or a numeric string is refused, not converted: 7 is an id, -7,
  // 7.0 and "7" are not.
  if (id == request->end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

std::vector<nlohmann::json> completion_args(CompletionShape shape, const nlohmann::json& data,
                                            std::string* fault) {
  const bool one = shape == CompletionShape::OneParam;
  // The caller gets the bare fault text through `fault`, while the completion gets it prefixed
  // with "internal error: ". `fault` may be null and is left untouched when there is no fault.
  auto failed = [&](std::string_view what) {
    if (fault != nullptr) *fault = std::string(what);
    const std::string text = fmt::format("internal error: {}", what);
    return one ? std::vector<nlohmann::json>{text} : std::vector<nlohmann::json>{nullptr, text};
  };
  // Success is looked up first and so wins if both members are present. A one-parameter completion
  // receives only an error slot, so its success value is dropped and null is passed.
  if (auto success = data.find("requestSuccess"); success != data.end()) {
    return one ? std::vector<nlohmann::json>{nullptr}
               : std::vector<nlohmann::json>{*success, nullptr};
  }
  if (auto error = data.find("requestError"); error != data.end()) {
    if (!error->is_object()) return failed("request error without msg");
    auto msg = error->find("msg");
    if (msg == error->end()) return failed("request error without msg");
    return one ? std::vector<nlohmann::json>{*msg} : std::vector<nlohmann::json>{nullptr, *msg};
  }
  // With neither member, a completion that only takes an error reads the silence as success; one
  // that also expects a result cannot.
  if (one) return {nullptr};
  return failed("completion binary functions should have an error or success");
}

}  // namespace ploxa::python
