// Result values of the media engine: a value or a typed error with its exact text.
#pragma once

#include <string>

#include "ploxa/result/result.h"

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

// A value or the engine's error: the one result type over `RtcError`. `Status` carries no
// value; a default-constructed one is a success.
template <class T>
using Result = result::Result<T, RtcError>;
using Status = result::Result<void, RtcError>;
// A success, where `{}` would read unclearly.
inline Status ok_status() {
  return {};
}

}  // namespace ploxa::webrtc
