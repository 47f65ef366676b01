// Records that tie a call to the signalling and SFU servers: `WorkerInfo` (the SFU worker
// whose WebSocket the call connects to) and three single-text wrappers kept apart by type,
// `AuthToken` (signalling authorisation), `MeetingToken` (the host's meeting token) and
// `ProxyUrl` (the host's proxy URL).
//
// The token wrappers never show their text in a diagnostic form (`debug_string()` passes it
// through the log redaction helpers), since those forms end up in uploaded logs.
// `AuthToken::as_str()` is the one road to the clear text (the join-token header and
// "join-for-sig"). Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ploxa::core_types {

struct WorkerInfo {
  std::optional<std::string> dns_name;
  std::string worker_id;
  std::optional<std::string> group;
  std::optional<std::string> env;
  std::string wss_uri;
  std::optional<std::uint64_t> sig_group_ts;

  std::string debug_string() const;
  friend bool operator==(const WorkerInfo&, const WorkerInfo&) = default;
};

class AuthToken {
 public:
  AuthToken() = default;
  explicit AuthToken(std::string text) : text_(std::move(text)) {}
  // The token itself: the value of the join-token header and of "sigAuthz".
  const std::string& as_str() const { return text_; }
  bool empty() const { return text_.empty(); }
  // The token's first characters only (see common_utils/log/redact.h).
  std::string debug_string() const;
  friend bool operator==(const AuthToken&, const AuthToken&) = default;

 private:
  std::string text_;
};

class MeetingToken {
 public:
  MeetingToken() = default;
  explicit MeetingToken(std::string text) : text_(std::move(text)) {}
  const std::string& as_str() const { return text_; }
  std::string debug_string() const;
  friend bool operator==(const MeetingToken&, const MeetingToken&) = default;

 private:
  std::string text_;
};

class ProxyUrl {
 public:
  ProxyUrl() = default;
  explicit ProxyUrl(std::string text) : text_(std::move(text)) {}
  const std::string& as_str() const { return text_; }
  // A proxy URL may carry user:password; those are not shown.
  std::string debug_string() const;
  friend bool operator==(const ProxyUrl&, const ProxyUrl&) = default;

 private:
  std::string text_;
};

}  // namespace ploxa::core_types
