// The context's device operations: the host's user-media, enumeration and audio-device
// callbacks, with their answers checked (null, text that is not UTF-8, a malformed list).
#include <optional>
#include <string>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/webrtc/webrtc_context.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::webrtc {
namespace {

using common_utils::errors::BoxedError;
using common_utils::errors::DeviceError;
using common_utils::errors::FfiError;
using common_utils::errors::InvalidString;

constexpr std::string_view kContextDevicesLogTarget = "ploxa::webrtc";

// Where UTF-8 decoding of `text` stops, as the host's string readers report it.
std::optional<InvalidString> utf8_error(const std::string& text) {
  // Read as unsigned: where plain char is signed, bytes from 0x80 up would be negative and pass
  // the ASCII test below.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    // These bounds apply to the second byte only; some lead bytes narrow them, and later bytes
    // take the full 0x80 to 0xbf.
    unsigned char lo = 0x80;
    unsigned char hi = 0xbf;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      // 0xe0 followed by less than 0xa0 would be an overlong form; 0xed followed by more than 0x9f
      // would encode a UTF-16 surrogate.
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      // The same for four bytes: below 0x90 is overlong after 0xf0, and above 0x8f after 0xf4 lies
      // past U+10FFFF.
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      // A continuation byte with no lead, 0xc0 or 0xc1 (overlong only), or 0xf5 and up, which no
      // sequence starts with.
      return InvalidString{i, 1};
    }
    for (std::size_t k = 1; k < len; ++k) {
      // Text that ends inside a sequence carries no length, unlike a wrong byte: "a" then e2 82
      // gives {1, nullopt}, while "a" then e2 28 gives {1, 1}. The offset is that of the
      // sequence's lead byte, not of the byte that failed.
      if (i + k >= n) return InvalidString{i, std::nullopt};
      const unsigned char b = s[i + k];
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf)) return InvalidString{i, k};
    }
    i += len;
  }
  return std::nullopt;
}

DeviceError null_pointer() {
  return DeviceError::Ffi{FfiError::UnexpectedNullPointer{}};
}

// The host's text, or the error for text that is not UTF-8 (the host's fault, not a crash).
result::Result<std::string, DeviceError> host_text(const std::optional<std::string>& text) {
  // A callback the host never set arrives here as nullopt too, so callers get the null-pointer
  // error for both.
  if (!text) return null_pointer();
  if (auto bad = utf8_error(*text)) return DeviceError(DeviceError::Ffi{FfiError(*bad)});
  return *text;
}

}  // namespace

result::Result<MediaStream, MediaStreamError> WebRtcContext::user_media(
    const MediaStreamConstraints& constraints) const {
  const std::string text = to_text(constraints);
  MediaStream stream;
  if (params_.user_media) {
    stream = params_.user_media(factory_.get(), factory_->signaling_thread(),
                                factory_->worker_thread(), factory_->network_thread(), text);
  }
  // Reached with the empty stream both when the host has no callback and when its callback
  // returned none.
  if (!stream) return MediaStreamError::internal("Media stream pointer is null");
  return stream;
}

result::Result<std::string, DeviceError> WebRtcContext::audio_device() const {
  auto text = host_text(params_.audio_device ? params_.audio_device() : std::nullopt);
  // Only checked text is logged; an error goes back to the caller unlogged.
  if (text)
    PLOXA_DEBUG(kContextDevicesLogTarget, "Invoked ffi get_audio_device, result: {}", text.value());
  return text;
}

void WebRtcContext::set_audio_device(const std::optional<std::string>& device_id) const {
  PLOXA_DEBUG(kContextDevicesLogTarget, "Invoked ffi set_audio_device: {}",
              device_id ? "Some(" + common_utils::errors::debug_quote(*device_id) + ")" : "None");
  if (params_.set_audio_device) params_.set_audio_device(device_id);
}

result::Result<std::vector<MediaDeviceInfo>, DeviceError> WebRtcContext::enumerated_devices()
    const {
  auto text = host_text(params_.enumerated_devices ? params_.enumerated_devices() : std::nullopt);
  if (!text) return std::move(text).error();
  // Logged before parsing, so a list that then fails to parse can still be seen at debug level.
  PLOXA_DEBUG(kContextDevicesLogTarget, "Raw media device info string: {}", text.value());
  auto devices = wire_json::from_text<std::vector<MediaDeviceInfo>>(text.value());
  if (!devices) {
    const auto& error = devices.error();
    PLOXA_ERROR(kContextDevicesLogTarget, "Failed to deserialize MediaDeviceInfo objects: {}",
                error.to_string());
    // The parse error crosses over as its two texts, plain and debug, rather than as the wire_json
    // error itself.
    return DeviceError(DeviceError::Ffi{FfiError::JsonDeserialization{
        BoxedError::message(error.to_string(), error.debug_string())}});
  }
  return std::move(devices).value();
}

}  // namespace ploxa::webrtc
