// Transcription: the start options passed on to the speech service (only their JSON types
// are checked), the status and update records the server reports with their host forms, who
// changed a transcription, and the fixed texts of refused transcription commands.
// Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/id_json.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::api_settings {

using helpers::ApiResult;

// Untagged: a list of texts, a list of booleans, or a boolean (tried in that order).
struct TranscriptionRedact {
  std::variant<std::vector<std::string>, std::vector<bool>, bool> value;
};
wire_json::Status wire_read(wire_json::Tag<TranscriptionRedact>, wire_json::Cursor c,
                            TranscriptionRedact& out);
template <class J>
void wire_write(wire_json::Tag<TranscriptionRedact>, const TranscriptionRedact& v, J& out) {
  std::visit([&](const auto& x) { out = x; }, v.value);
}

// Untagged: an unsigned 32-bit number or a boolean.
struct TranscriptionEndpointing {
  std::variant<std::uint32_t, bool> value;
};
wire_json::Status wire_read(wire_json::Tag<TranscriptionEndpointing>, wire_json::Cursor c,
                            TranscriptionEndpointing& out);
template <class J>
void wire_write(wire_json::Tag<TranscriptionEndpointing>, const TranscriptionEndpointing& v,
                J& out) {
  std::visit([&](const auto& x) { out = x; }, v.value);
}

struct PloxaStartTranscriptionProperties {
  std::optional<std::string> language;
  std::optional<std::string> model;
  std::optional<std::string> tier;
  std::optional<bool> profanity_filter;
  std::optional<TranscriptionRedact> redact;
  std::optional<bool> punctuate;
  std::optional<TranscriptionEndpointing> endpointing;
  std::optional<std::unordered_map<std::string, nlohmann::json>> extra;
  std::optional<bool> include_raw_response;

  // "Transcription settings is not an object", or the JSON reader's text.
  static ApiResult<PloxaStartTranscriptionProperties> try_from(const nlohmann::json& value);
  // Present members only, for the SFU start request.
  nlohmann::json to_json() const;
};

struct TranscriptionStatus {
  std::optional<std::string> instance_id;
  std::optional<std::string> transcript_id;
  std::optional<std::string> language;
  std::optional<std::string> model;
  std::optional<std::string> tier;
  std::optional<core_types::PeerId> started_by;
};
nlohmann::json as_user_facing(const TranscriptionStatus& status);
constexpr auto wire_record(wire_json::Tag<TranscriptionStatus>) {
  using namespace wire_json;
  using T = TranscriptionStatus;
  constexpr std::uint8_t k = kSkipIfNone;
  return record<T>("TranscriptionStatus", field<&T::instance_id>("instanceId", k),
                   field<&T::transcript_id>("transcriptId", k), field<&T::language>("language", k),
                   field<&T::model>("model", k), field<&T::tier>("tier", k),
                   field<&T::started_by>("startedBy", k));
}

struct TranscriptionUpdated {
  std::optional<std::string> instance_id;
  std::optional<std::vector<core_types::PeerId>> participants;
  std::optional<core_types::PeerId> updated_by;
};
nlohmann::json as_user_facing(const TranscriptionUpdated& update);

// A participant id, or any other text.
struct TranscriptionUpdatedBy {
  std::variant<core_types::PeerId, std::string> value;
};
wire_json::Status wire_read(wire_json::Tag<TranscriptionUpdatedBy>, wire_json::Cursor c,
                            TranscriptionUpdatedBy& out);

struct TranscriptionPropertiesError {
  enum class Kind : std::uint8_t { CallClientError, UnknownCallClientError, UserMustBeAdmin };
  Kind kind;
  std::string message;  // CallClientError: the server's text
  std::string to_string() const;
  // The case by name with what it holds, as the host sees it in a refused command's answer.
  std::string diagnostic() const;
};

constexpr auto wire_record(wire_json::Tag<PloxaStartTranscriptionProperties>) {
  using namespace wire_json;
  using T = PloxaStartTranscriptionProperties;
  constexpr std::uint8_t k = kSkipIfNone;
  return record<T>("PloxaStartTranscriptionProperties", field<&T::language>("language", k),
                   field<&T::model>("model", k), field<&T::tier>("tier", k),
                   field<&T::profanity_filter>("profanity_filter", k),
                   field<&T::redact>("redact", k), field<&T::punctuate>("punctuate", k),
                   field<&T::endpointing>("endpointing", k), field<&T::extra>("extra", k),
                   field<&T::include_raw_response>("includeRawResponse", k));
}

}  // namespace ploxa::api_settings
