// Track figures for the statistics; see media_counters.h.
#include "stats/media_counters.h"

#include <cmath>

namespace ploxa::webrtc::stats {

// Turns each audio chunk into a level and running energy, and each video frame into a count and a
// rate over the last second. The figures start to exist with the first usable chunk or frame, so a
// reader can tell "no media yet" from zero. Audio sums are worked out before the lock is taken,
// which keeps the locked part to a few additions.
void AudioCounters::on_chunk(const std::int16_t* samples, std::size_t frames, std::size_t channels,
                             int rate) {
  if (frames == 0 || channels == 0 || rate <= 0) return;
  const std::size_t count = frames * channels;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double v = samples[i] / 32768.0;
    sum += v * v;
  }
  const double level = std::min(1.0, std::sqrt(sum / static_cast<double>(count)));
  // Frames, not samples, make the time: 480 stereo frames at 48000 Hz last 0.01 s, and at level
  // 0.5 add 0.25 * 0.01 = 0.0025 to the energy.
  const double duration = static_cast<double>(frames) / rate;
  common_utils::sync::MutexLock lock(mutex_);
  Figures& f = figures_ ? *figures_ : figures_.emplace(Figures{});
  f.level = level;
  f.total_energy += level * level * duration;
  f.total_duration += duration;
  f.total_samples += static_cast<double>(frames);
}

std::optional<AudioCounters::Figures> AudioCounters::figures() const {
  common_utils::sync::MutexLock lock(mutex_);
  return figures_;
}

void VideoCounters::on_frame(int width, int height, Clock::time_point now) {
  common_utils::sync::MutexLock lock(mutex_);
  Figures& f = figures_ ? *figures_ : figures_.emplace(Figures{});
  f.frames += 1;
  f.width = width;
  f.height = height;
  recent_.push_back(now);
  while (!recent_.empty() && now - recent_.front() >= std::chrono::seconds(1)) recent_.pop_front();
}

// Ages the window again at the reading, so a track that stopped falls to 0 frames per second
// instead of keeping its last rate.
std::optional<VideoCounters::Figures> VideoCounters::figures(Clock::time_point now) const {
  common_utils::sync::MutexLock lock(mutex_);
  if (!figures_) return std::nullopt;
  while (!recent_.empty() && now - recent_.front() >= std::chrono::seconds(1)) recent_.pop_front();
  Figures f = *figures_;
  f.frames_per_second = static_cast<double>(recent_.size());
  return f;
}

}  // namespace ploxa::webrtc::stats
