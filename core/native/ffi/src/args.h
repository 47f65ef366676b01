// The argument forms the command exports share: JSON text read into a value, UUID text read
// into an id, and the diagnostic texts their failures quote.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/common_utils/errors/result.h"
#include "ploxa/core_types/id.h"
#include "ploxa/wire_json/error.h"

namespace ploxa::native::ffi {

template <class T>
using ArgResult = common_utils::errors::Result<T, std::string>;

inline common_utils::errors::Failure<std::string> arg_error(std::string message) {
  return {std::move(message)};
}

// One JSON value of any type.
wire_json::Result<nlohmann::json> parse_json_arg(std::string_view text);

// JsonApiError { message: "..." }
std::string json_api_error_debug(std::string message);

// The UUID parser's error in its diagnostic form: Error("...").
std::string uuid_error_debug(const core_types::UuidParseError& error);

// A participant id; failure: "Failed to parse participant ID: {}".
ArgResult<core_types::PeerId> read_participant_id(std::string_view text);

// An optional stream id; failure: "Invalid stream ID: {}" with the parser's text.
ArgResult<std::optional<api_settings::StreamId>> read_stream_id(
    const std::optional<std::string>& text);

// A streaming command's JSON argument as logged: every RTMP URL with its stream key
// redacted, since the API-call record is uploaded; text that is not JSON is not shown.
std::optional<std::string> redacted_streaming_text(const std::optional<std::string>& text);

// A failure text with every RTMP URL it quotes redacted: the JSON reader's errors quote the
// value they refused.
std::string redact_stream_urls_in_text(std::string_view text);

}  // namespace ploxa::native::ffi
