// The factory a context under construction offers its host's audio-device-module callback.
//
// The callback gets an opaque handle (in the task queue factory's place); the host hands it to
// ploxa_core_context_create_audio_device_module while the callback runs, and the device layer's
// module joins this factory, since the context is not installed yet. Any other pointer, or the
// handle once the callback has returned, reaches nothing.
#pragma once

#include "ploxa/webrtc/peer_connection_factory.h"

namespace ploxa::native::ffi {

class AudioModuleRequest {
 public:
  explicit AudioModuleRequest(webrtc::PeerConnectionFactoryInterface* factory);
  ~AudioModuleRequest();
  AudioModuleRequest(const AudioModuleRequest&) = delete;
  AudioModuleRequest& operator=(const AudioModuleRequest&) = delete;

  void* handle() { return this; }
  // The factory behind `handle` while its request runs; null otherwise.
  static webrtc::PeerConnectionFactoryInterface* factory_for(const void* handle);

 private:
  webrtc::PeerConnectionFactoryInterface* const factory_;
};

}  // namespace ploxa::native::ffi
