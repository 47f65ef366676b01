// Texts crossing the flat interface, as the shim-facing layer handles them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ploxa/mediasoupclient/error.h"
#include "ploxa/mediasoupclient/flat_interface/flat_interface.h"
#include "ploxa/mediasoupclient/typed_handles/typed_handles.h"

namespace ploxa::mediasoupclient::native {

struct FreeString {
  void operator()(char* text) const { flat::mediasoupclient_free_string(text); }
};
// A text returned by the flat interface, released on every path.
using OwnedText = std::unique_ptr<char, FreeString>;

// A text to hand over; one holding a NUL byte cannot become a C string.
inline NativeResult<std::string> c_string(std::string text) {
  if (text.find('\0') != std::string::npos) {
    return common_utils::errors::fail(InternalMediaSoupClientError::ffi_string(std::move(text)));
  }
  return text;
}

// The text as UTF-8, or `InvalidString`.
inline NativeResult<std::string> utf8_text(const OwnedText& text) {
  std::string_view view(text.get());
  if (auto error = check_utf8(view)) {
    return common_utils::errors::fail(InternalMediaSoupClientError::invalid_string(*error));
  }
  return std::string(view);
}

// The library's own fixed texts (ids, states, kinds): not UTF-8 is a broken invariant.
std::string trusted_text(OwnedText text);

// Invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace ploxa::mediasoupclient::native
