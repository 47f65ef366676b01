// Running figures of one track's media as the engine handles it: what the statistics report
// for media sources, playout, tracks and decoded streams.
//
// The sender and receiver feed them from GStreamer's streaming threads or the host's push
// thread; statistics read them on the signalling thread. One mutex each guards the figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "ploxa/common_utils/sync/annotated_mutex.h"

namespace ploxa::webrtc::stats {

class AudioCounters {
 public:
  // One chunk of interleaved PCM.
  void on_chunk(const std::int16_t* samples, std::size_t frames, std::size_t channels, int rate);

  struct Figures {
    double level = 0;           // RMS of the last chunk, linear: 1.0 is 0 dBov
    double total_energy = 0;    // sum of level^2 * chunk duration
    double total_duration = 0;  // seconds
    double total_samples = 0;   // sample frames
  };
  std::optional<Figures> figures() const;  // nothing before the first chunk

 private:
  mutable common_utils::sync::Mutex mutex_;
  std::optional<Figures> figures_ PLOXA_GUARDED_BY(mutex_);
};

class VideoCounters {
 public:
  using Clock = std::chrono::steady_clock;
  void on_frame(int width, int height, Clock::time_point now);

  struct Figures {
    double frames = 0;
    int width = 0;
    int height = 0;
    double frames_per_second = 0;  // frames in the last second
  };
  std::optional<Figures> figures(Clock::time_point now) const;

 private:
  mutable common_utils::sync::Mutex mutex_;
  std::optional<Figures> figures_ PLOXA_GUARDED_BY(mutex_);
  // Arrivals of the last second.
  mutable std::deque<Clock::time_point> recent_ PLOXA_GUARDED_BY(mutex_);
};

}  // namespace ploxa::webrtc::stats
