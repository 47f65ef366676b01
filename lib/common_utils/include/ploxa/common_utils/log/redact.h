// Redaction of secrets for log lines and diagnostic forms.
//
// Tokens, TURN credentials, ICE passwords, a proxy's user and password and RTMP stream keys
// never reach a log line (console or uploaded) in clear. Diagnostic forms and log messages
// pass such values through these helpers first. Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace ploxa::common_utils::log {

// "<redacted>" for any non-empty secret (passwords, credentials); "" stays "" so an empty
// secret is still recognisable when debugging.
std::string redact_secret(std::string_view secret);

// A token's first 4 characters and "…", enough to tell two tokens apart; short tokens are
// fully redacted.
std::string redact_token(std::string_view token);

// The URL with the user and password of its authority replaced by "<redacted>"
// ("https://<redacted>@proxy:8080/"); a URL without them comes back unchanged.
std::string redact_url_userinfo(std::string_view url);

// A streaming URL with its credentials, its last path segment (the stream key) and its
// query redacted: "rtmp://host/live/<redacted>".
std::string redact_stream_url(std::string_view url);

}  // namespace ploxa::common_utils::log
