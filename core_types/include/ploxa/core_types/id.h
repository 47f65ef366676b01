// Identifiers of the call data model: `PeerId` (one participant session), `CallId` (one
// call client) and `MeetingSessionData` (one meeting session), all plain values.
//
// A `PeerId` is a UUID; its text form (lower-case, hyphenated 8-4-4-4-12) is what goes on
// the wire, in headers, in logs and to the host. `Uuid::parse` accepts the simple, the
// hyphenated, the braced and the URN forms, of any version, and names the first fault in
// its error text. `PeerId::new_random` draws a version-4 id from the system's entropy.
//
// No thread, no lock: values are copied between actors. Used by every other component
// of the call data model and by the engine; calls nothing but the C++ library.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ploxa/result/result.h"

namespace ploxa::core_types {

// The UUID parser's error: one of the four texts of `Uuid::parse`.
struct UuidParseError {
  std::string message;
};

class Uuid {
 public:
  constexpr Uuid() = default;
  explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A random version-4 UUID (RFC 9562).
  static Uuid new_v4();
  // Any UUID version in its simple, hyphenated, braced or "urn:uuid:" form.
  static result::Result<Uuid, UuidParseError> parse(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  // The 36-character lower-case hyphenated form.
  std::string to_string() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

class PeerId {
 public:
  PeerId() = default;  // the nil id; real ids come from new_random or parsing
  explicit PeerId(const Uuid& uuid) : uuid_(uuid) {}

  static PeerId new_random() { return PeerId(Uuid::new_v4()); }
  static result::Result<PeerId, UuidParseError> from_str(std::string_view text);

  const Uuid& uuid() const { return uuid_; }
  std::string to_string() const { return uuid_.to_string(); }
  // "PeerId(<hyphenated>)", for logs.
  std::string debug_string() const;

  friend auto operator<=>(const PeerId&, const PeerId&) = default;

 private:
  Uuid uuid_;
};

// Names one call client; the key under which its log lines are routed.
class CallId {
 public:
  explicit CallId(std::uint64_t number) : text_(std::to_string(number)) {}
  // The empty text names no call client.
  static std::optional<CallId> from_str(std::string_view text);

  const std::string& as_str() const { return text_; }
  friend bool operator==(const CallId&, const CallId&) = default;

 private:
  explicit CallId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The meeting session the server assigned; "mtgSession" on the wire.
struct MeetingSessionData {
  Uuid id;

  static MeetingSessionData new_random() { return {Uuid::new_v4()}; }
  friend bool operator==(const MeetingSessionData&, const MeetingSessionData&) = default;
};
using MeetingSession = MeetingSessionData;

}  // namespace ploxa::core_types

template <>
struct std::hash<ploxa::core_types::Uuid> {
  std::size_t operator()(const ploxa::core_types::Uuid& uuid) const noexcept;
};
template <>
struct std::hash<ploxa::core_types::PeerId> {
  std::size_t operator()(const ploxa::core_types::PeerId& id) const noexcept {
    return std::hash<ploxa::core_types::Uuid>{}(id.uuid());
  }
};
