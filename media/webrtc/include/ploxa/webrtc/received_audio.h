// Received audio for playout: every received audio stream of every peer connection a factory
// makes, as its receiver decodes it.
//
// The audio device module's owner (the device layer) sets one observer on the factory's tap;
// each receiver hands its 10 ms chunks to the tap on its streaming thread (while its track is
// enabled) and says when its stream ends (the receiver is gone). Deliveries run under the
// tap's lock, so clearing the observer returns only once no delivery to it is in flight.
//
// The playout reports back what only it knows of each stream (how long its audio waited, when
// it ran dry and played silence in its place) into the stream's `PlayoutCounters`, which the
// receiver registers with the tap and reads for its statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "ploxa/common_utils/sync/annotated_mutex.h"
#include "ploxa/webrtc/media_frames.h"

namespace ploxa::webrtc {

// Counts are in samples per channel (frames) at the stream's rate; times in seconds.
struct PlayoutFigures {
  double emitted_samples = 0;      // left the playout queue to be played
  double jitter_buffer_delay = 0;  // summed over the emitted samples: how long each waited
  double concealed_samples = 0;    // played as silence because the queue had run dry
  double concealment_events = 0;   // runs of concealed samples
  double concealed_duration = 0;
  // Runs of concealment of 150 ms or more, counted as they reach it, and their
  // seconds (a run still going counts what it has lasted so far).
  double interruption_count = 0;
  double interruption_duration = 0;
};

class PlayoutCounters {
 public:
  // Outside the class: clang takes a nested struct with member initializers for not
  // default-constructible until the enclosing class ends.
  using Figures = PlayoutFigures;
  // `samples` were played after waiting `waited` seconds each.
  void on_emitted(std::size_t samples, double waited) {
    common_utils::sync::MutexLock lock(mutex_);
    Figures& f = figures_ ? *figures_ : figures_.emplace();
    f.emitted_samples += static_cast<double>(samples);
    f.jitter_buffer_delay += static_cast<double>(samples) * waited;
    concealing_ = false;
    run_ = 0;
  }
  // `samples` at `rate` were played as silence in place of the stream's audio.
  void on_concealed(std::size_t samples, std::uint32_t rate) {
    common_utils::sync::MutexLock lock(mutex_);
    Figures& f = figures_ ? *figures_ : figures_.emplace();
    if (!concealing_) f.concealment_events += 1;
    concealing_ = true;
    f.concealed_samples += static_cast<double>(samples);
    if (rate == 0) return;
    const double seconds = static_cast<double>(samples) / rate;
    f.concealed_duration += seconds;
    const bool interrupted = interrupts(run_, rate);
    run_ += samples;
    if (interrupted) {
      f.interruption_duration += seconds;
    } else if (interrupts(run_, rate)) {
      f.interruption_count += 1;
      f.interruption_duration += static_cast<double>(run_) / rate;
    }
  }
  // Nothing until the playout has taken the stream.
  std::optional<Figures> figures() const {
    common_utils::sync::MutexLock lock(mutex_);
    return figures_;
  }

 private:
  // A gap in the audio of 150 ms or more is heard as an interruption, not a glitch.
  static bool interrupts(std::uint64_t samples, std::uint32_t rate) {
    return 20 * samples >= 3 * static_cast<std::uint64_t>(rate);
  }

  mutable common_utils::sync::Mutex mutex_;
  std::optional<Figures> figures_ PLOXA_GUARDED_BY(mutex_);
  bool concealing_ PLOXA_GUARDED_BY(mutex_) = false;
  std::uint64_t run_ PLOXA_GUARDED_BY(mutex_) = 0;  // samples of the current concealment
};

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
    {
      common_utils::sync::MutexLock lock(counters_mutex_);
      counters_.erase(stream);
    }
    common_utils::sync::MutexLock lock(mutex_);
    if (observer_ != nullptr) observer_->OnReceivedAudioEnded(stream);
  }
  // A stream's counters, from its receiver's start to its end.
  void add_counters(const void* stream, std::shared_ptr<PlayoutCounters> counters) {
    common_utils::sync::MutexLock lock(counters_mutex_);
    counters_[stream] = std::move(counters);
  }
  // May be called from inside a delivery; none for a stream nobody registered.
  std::shared_ptr<PlayoutCounters> counters(const void* stream) const {
    common_utils::sync::MutexLock lock(counters_mutex_);
    auto it = counters_.find(stream);
    return it == counters_.end() ? nullptr : it->second;
  }

 private:
  common_utils::sync::Mutex mutex_;  // held while the observer is called
  ReceivedAudioObserver* observer_ PLOXA_GUARDED_BY(mutex_) = nullptr;
  mutable common_utils::sync::Mutex counters_mutex_;  // never held while calling out
  std::unordered_map<const void*, std::shared_ptr<PlayoutCounters>> counters_
      PLOXA_GUARDED_BY(counters_mutex_);
};

}  // namespace ploxa::webrtc
