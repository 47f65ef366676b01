// The process-wide media engine context: threads, peer connection factory, track repository.
//
// Built once by the execution context when the host creates it, destroyed with it. Creating
// it starts "ploxa_network_thread", "ploxa_signaling_thread" and "ploxa_worker_thread",
// initialises GStreamer, reads the host's network ignore list and builds the factory, which
// then owns the threads. The repository keeps local tracks alive by id; it has no lock of
// its own: callers go through `with_tracks` (exclusive) or `with_tracks_shared`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "ploxa/webrtc/media_stream.h"
#include "ploxa/webrtc/peer_connection_factory.h"
#include "ploxa/webrtc/result.h"

namespace ploxa::webrtc {

enum class NativeContextError {
  WebRTCThreadStart,
  PeerConnectionCreation,
  NetworkIgnoreListInvalid,
};
const char* to_string(NativeContextError error);

struct WebRtcContextParams {
  // Answers JSON text: an array of interface names the engine should not use.
  std::function<std::optional<std::string>()> network_ignore_list;
};

class WebRtcContext {
 public:
  struct CreateError {
    NativeContextError kind;
    std::string message;
  };
  static std::variant<std::unique_ptr<WebRtcContext>, CreateError> create(
      const WebRtcContextParams& params);
  ~WebRtcContext();

  const PeerConnectionFactory& factory() const { return factory_; }

  template <class F>
  auto with_tracks(F&& f) {
    std::unique_lock lock(tracks_mutex_);
    return f(tracks_);
  }
  template <class F>
  auto with_tracks_shared(F&& f) const {
    std::shared_lock lock(tracks_mutex_);
    return f(static_cast<const MediaStreamTrackRepository&>(tracks_));
  }

 private:
  explicit WebRtcContext(PeerConnectionFactory factory) : factory_(std::move(factory)) {}

  PeerConnectionFactory factory_;
  mutable std::shared_mutex tracks_mutex_;  // guards tracks_
  MediaStreamTrackRepository tracks_;
};

// Reads the ignore list JSON: an array of strings.
Result<std::vector<std::string>> parse_network_ignore_list(const std::string& json_text);

// Engine log level 0 (off) to 4 (verbose): GStreamer's messages go to standard output,
// each prefixed "libwebrtc::".
void set_log_level(int level);

}  // namespace ploxa::webrtc
