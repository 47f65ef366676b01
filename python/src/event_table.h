// The reading half of the event bridge, free of Python: an engine event's text becomes its
// action and members; the tables say which `EventHandler` method an action calls with which
// members, which cached call state it replaces, and what a completion receives.
//
// Pure functions, any thread. The event text comes from the engine (outside input): every
// fault of it is an answer (none, or a fault text), never a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ploxa::python {

// UTF-8 text with invalid sequences read as U+FFFD.
std::string utf8_lossy(std::string_view text);

// Parses engine JSON text (invalid UTF-8 replaced first); nullopt when it is not JSON.
std::optional<nlohmann::json> parse_engine_json(std::string_view text);

struct EngineEvent {
  std::string action;
  nlohmann::json data;  // every member but "action"
};

// Nullopt for text that is not a JSON object with a text member "action".
std::optional<EngineEvent> read_event(std::string_view text);

// The call state an update event carries, cached by the client.
enum class CachedState {
  None,
  ActiveSpeaker,
  Inputs,
  NetworkStats,
  ParticipantCounts,
  Publishing,
  SubscriptionProfiles,
  Subscriptions,
};

struct MethodCall {
  std::string method;                     // "on_" and the action with "-" as "_"
  std::vector<nlohmann::json> args;       // positional arguments
  CachedState cache = CachedState::None;  // replaced by the first argument
};

// True when the action has an `EventHandler` method.
bool has_method(std::string_view action);
// The method call of an event; nullopt for an action without a method or a missing member.
std::optional<MethodCall> method_call(const EngineEvent& event);

// The request id of a "request-completed" event: "requestId"."id" as an unsigned integer.
std::optional<std::uint64_t> request_id(const nlohmann::json& data);

enum class CompletionShape { OneParam, TwoParams };
// A completion's arguments. An engine fault (no result for a two-parameter completion, an
// error without "msg") sets `fault` and answers the fault as the error text.
std::vector<nlohmann::json> completion_args(CompletionShape shape, const nlohmann::json& data,
                                            std::string* fault);

}  // namespace ploxa::python
