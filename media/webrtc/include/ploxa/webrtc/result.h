// Result values of the media engine: a value or a typed error with its exact text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace ploxa::webrtc {

enum class ErrorKind {
  kInvalidArgument,  // the caller passed something the engine cannot use
  kInvalidState,  // the operation does not fit the current state (closed, wrong signalling state)
  kInternal,      // GStreamer refused or failed
};

struct RtcError {
  ErrorKind kind;
  std::string message;

  friend bool operator==(const RtcError&, const RtcError&) = default;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}         // NOLINT: implicit on purpose
  Result(RtcError error) : value_(std::move(error)) {}  // NOLINT

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(value_); }
  const T& value() const& { return std::get<0>(value_); }
  T&& value() && { return std::get<0>(std::move(value_)); }
  const RtcError& error() const { return std::get<1>(value_); }

 private:
  std::variant<T, RtcError> value_;
};

// A result without a value.
struct Done {};
using Status = Result<Done>;
inline Status ok_status() {
  return Done{};
}

}  // namespace ploxa::webrtc
