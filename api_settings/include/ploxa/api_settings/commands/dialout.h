// Dial-out, DTMF and SIP call transfer: the host's arguments, read leniently (unknown
// members ignored, null absent) and written onward as the data of the media server's
// "start-dialout", "send-dtmf" and "sip-call-transfer" requests; and the fixed texts of
// failed dial-out and SIP commands. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::api_settings {

using helpers::ApiResult;

enum class PloxaDialoutAudioCodecs : std::uint8_t { PCMU, OPUS, G722, PCMA };
enum class PloxaDialoutVideoCodecs : std::uint8_t { H264, VP8 };
enum class PloxaDialoutProvider : std::uint8_t { Ploxa };
enum class PloxaDialoutDtmfMethod : std::uint8_t { SipInfo, TelephoneEvent, Auto };

nlohmann::json as_user_facing(PloxaDialoutDtmfMethod method);

struct PloxaDialoutCodecs {
  std::optional<std::vector<PloxaDialoutAudioCodecs>> audio;
  std::optional<std::vector<PloxaDialoutVideoCodecs>> video;
};

struct PloxaDialoutParticipantPermissions {
  std::optional<core_types::participant_permissions::CanReceivePermissionUpdate> can_receive;
};

struct PloxaStartDialoutSipProperties {
  std::string sip_uri;
  std::optional<std::string> display_name;
  std::optional<std::string> user_id;
  std::optional<bool> video;
  std::optional<PloxaDialoutCodecs> codecs;
  std::optional<PloxaDialoutParticipantPermissions> permissions;
  std::optional<PloxaDialoutProvider> provider;
};

struct PloxaStartDialoutPhoneProperties {
  std::string phone_number;
  std::optional<std::string> display_name;
  std::optional<std::string> user_id;
  std::optional<PloxaDialoutCodecs> codecs;
  std::optional<std::string> caller_id;
  std::optional<PloxaDialoutParticipantPermissions> permissions;
  std::optional<std::string> extension;
  std::optional<std::uint32_t> wait_before_extension_dial_sec;
};

struct PloxaStartDialoutProperties {
  std::variant<PloxaStartDialoutSipProperties, PloxaStartDialoutPhoneProperties> value;
  bool is_sip() const { return value.index() == 0; }

  // An object naming "sipUri" is a SIP dial-out and reports the SIP reading's own error;
  // only an object without it is read as a phone dial-out.
  static ApiResult<PloxaStartDialoutProperties> try_from(const nlohmann::json& value);
  // The members of the alternative, present ones only (the request adds "apiInitiated").
  nlohmann::json to_json() const;
  std::string debug_string() const;
};

struct PloxaDialoutSendDtmfProperties {
  std::string session_id;
  std::string tones;
  std::optional<PloxaDialoutDtmfMethod> method;
  std::optional<std::uint32_t> digit_duration_ms;

  static ApiResult<PloxaDialoutSendDtmfProperties> try_from(const nlohmann::json& value);
  nlohmann::json to_json() const;
};

struct PloxaSipCallTransferProperties {
  std::string session_id;
  std::string to_end_point;
  std::optional<std::string> caller_id;

  static ApiResult<PloxaSipCallTransferProperties> try_from(const nlohmann::json& value);
  nlohmann::json to_json() const;  // "callerId" null when absent
};

struct DialoutPropertiesError {
  enum class Kind : std::uint8_t {
    Message,
    UnknownCallClientError,
    DialoutAlreadyExists,
    NoSessionId,
    UserMustBeOwner
  };
  Kind kind;
  std::string message;
  std::string to_string() const;
};

struct SipPropertiesError {
  enum class Kind : std::uint8_t { UnknownCallClientError, UserMustBeOwner };
  Kind kind;
  std::string to_string() const {
    return kind == Kind::UserMustBeOwner ? "User must be a room owner"
                                         : "Unknown call client error";
  }
};

}  // namespace ploxa::api_settings
