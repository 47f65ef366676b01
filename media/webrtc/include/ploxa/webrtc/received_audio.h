// Received audio for playout: every received audio stream of every peer connection a factory
// makes, as its receiver decodes it.
//
// The audio device module's owner (the device layer) sets one observer on the factory's tap;
// each receiver hands its 10 ms chunks to the tap on its streaming thread (while its track is
// enabled) and says when its stream ends (the receiver is gone). Deliveries run under the
// tap's lock, so clearing the observer returns only once no delivery to it is in flight.
#pragma once

#include "ploxa/common_utils/sync/annotated_mutex.h"
#include "ploxa/webrtc/media_frames.h"

namespace ploxa::webrtc {

class ReceivedAudioObserver {
 public:
  virtual ~ReceivedAudioObserver() = default;
  // `stream` names one received stream from its first chunk to its end.
  virtual void OnReceivedAudio(const void* stream, const AudioChunk& chunk) = 0;
  virtual void OnReceivedAudioEnded(const void* stream) = 0;
};

class ReceivedAudioTap {
 public:
  void set_observer(ReceivedAudioObserver* observer) {
    common_utils::sync::MutexLock lock(mutex_);
    observer_ = observer;
  }
  void deliver(const void* stream, const AudioChunk& chunk) {
    common_utils::sync::MutexLock lock(mutex_);
    if (observer_ != nullptr) observer_->OnReceivedAudio(stream, chunk);
  }
  void ended(const void* stream) {
    common_utils::sync::MutexLock lock(mutex_);
    if (observer_ != nullptr) observer_->OnReceivedAudioEnded(stream);
  }

 private:
  common_utils::sync::Mutex mutex_;  // held while the observer is called
  ReceivedAudioObserver* observer_ PLOXA_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace ploxa::webrtc
