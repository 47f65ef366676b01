// The process-wide media engine context: threads, peer connection factory, track repository.
//
// Built once by the execution context when the host creates it, destroyed with it. Creating
// it starts "ploxa_network_thread", "ploxa_signaling_thread" and "ploxa_worker_thread",
// initialises GStreamer, reads the host's network ignore list and builds the factory, which
// then owns the threads. The repository keeps local tracks alive by id; it has no lock of
// its own: callers go through `with_tracks` (exclusive) or `with_tracks_shared`.
// The device operations (`user_media`, `enumerated_devices`, `audio_device`,
// `set_audio_device`) call the host's device callbacks given at creation, on the calling
// thread; a callback the host did not give answers as if it had answered null.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/common_utils/sync/annotated_mutex.h"
#include "ploxa/constraints/media_device_info.h"
#include "ploxa/constraints/media_track_constraints.h"
#include "ploxa/result/result.h"
#include "ploxa/webrtc/media_stream.h"
#include "ploxa/webrtc/peer_connection_factory.h"
#include "ploxa/webrtc/result.h"

namespace ploxa::webrtc {

enum class NativeContextError {
  WebRTCThreadStart,
  PeerConnectionCreation,
  NetworkIgnoreListInvalid,
  CustomAudioDeviceModuleCreationFailed,
};
const char* to_string(NativeContextError error);

struct WebRtcContextParams {
  // Answers JSON text: an array of interface names the engine should not use.
  std::function<std::optional<std::string>()> network_ignore_list;
  // Opens local media for the stream constraints' JSON text; an empty handle when it cannot.
  std::function<MediaStream(PeerConnectionFactoryInterface* factory, Thread* signaling,
                            Thread* worker, Thread* network, const std::string& constraints)>
      user_media;
  // The host's devices as JSON text: an array of device records.
  std::function<std::optional<std::string>()> enumerated_devices;
  // The selected audio device's id, and its change (none: the default device).
  std::function<std::optional<std::string>()> audio_device;
  std::function<void(const std::optional<std::string>& device_id)> set_audio_device;
  // The host's audio device module, asked for on the worker thread once the factory exists:
  // the factory is the handle through which the device layer joins it. Answers one reference,
  // which the context keeps until it goes; null fails the context.
  std::function<RefCountInterface*(PeerConnectionFactoryInterface* factory)> audio_device_module;
};

class WebRtcContext {
 public:
  struct CreateError {
    NativeContextError kind;
    std::string message;
  };
  // Stays a variant for now: the media client library and the device layer read it as one;
  // it moves to the one result type together with them.
  static std::variant<std::unique_ptr<WebRtcContext>, CreateError> create(
      const WebRtcContextParams& params);
  ~WebRtcContext();

  const PeerConnectionFactory& factory() const { return factory_; }

  result::Result<MediaStream, MediaStreamError> user_media(
      const MediaStreamConstraints& constraints) const;
  result::Result<std::string, common_utils::errors::DeviceError> audio_device() const;
  void set_audio_device(const std::optional<std::string>& device_id) const;
  result::Result<std::vector<MediaDeviceInfo>, common_utils::errors::DeviceError>
  enumerated_devices() const;

  template <class F>
  auto with_tracks(F&& f) {
    common_utils::sync::WriterMutexLock lock(tracks_mutex_);
    return f(tracks_);
  }
  template <class F>
  auto with_tracks_shared(F&& f) const {
    common_utils::sync::ReaderMutexLock lock(tracks_mutex_);
    return f(static_cast<const MediaStreamTrackRepository&>(tracks_));
  }

 private:
  WebRtcContext(PeerConnectionFactory factory, WebRtcContextParams params,
                ScopedRefPtr<RefCountInterface> audio_device_module)
      : factory_(std::move(factory)),
        params_(std::move(params)),
        audio_device_module_(std::move(audio_device_module)) {}

  PeerConnectionFactory factory_;
  const WebRtcContextParams params_;
  // The host's, when it made one; released after the tracks, before the factory.
  ScopedRefPtr<RefCountInterface> audio_device_module_;
  mutable common_utils::sync::SharedMutex tracks_mutex_;
  MediaStreamTrackRepository tracks_ PLOXA_GUARDED_BY(tracks_mutex_);
};

// Reads the ignore list JSON: an array of strings.
Result<std::vector<std::string>> parse_network_ignore_list(const std::string& json_text);

// Engine log level 0 (off) to 4 (verbose): GStreamer's messages go to standard output,
// each prefixed "libwebrtc::".
void set_log_level(int level);

}  // namespace ploxa::webrtc
