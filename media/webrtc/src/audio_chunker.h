// Cuts received PCM, as the resampler hands it over, into the 10 ms chunks the host gets.
//
// The resampler's first buffer is short by its filter delay (at 16 kHz, 288 samples for 20 ms
// of opus instead of 320); every later one is whole. Kept as it comes, that shortfall would
// leave the tail of each buffer waiting for the next one, up to 20 ms late. So the first
// buffer is padded at its front with silence to whole chunks, once: from then on every buffer
// goes out whole. Used by one streaming thread; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ploxa::webrtc {

class AudioChunker {
 public:
  AudioChunker(int rate, int channels)
      : channels_(static_cast<std::size_t>(channels)),
        chunk_frames_(static_cast<std::size_t>(rate) / 100) {}

  // Calls `emit(samples, frames)` for each whole chunk of what has arrived; keeps the rest.
  template <class Emit>
  void push(const std::int16_t* samples, std::size_t frames, Emit&& emit) {
    if (chunk_frames_ == 0 || channels_ == 0 || frames == 0) return;
    if (!aligned_) {
      aligned_ = true;
      if (const std::size_t rest = frames % chunk_frames_; rest != 0) {
        held_.assign((chunk_frames_ - rest) * channels_, 0);
      }
    }
    held_.insert(held_.end(), samples, samples + frames * channels_);
    const std::size_t chunk = chunk_frames_ * channels_;
    std::size_t offset = 0;
    for (; held_.size() - offset >= chunk; offset += chunk)
      emit(held_.data() + offset, chunk_frames_);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  // Frames waiting for the next buffer.
  std::size_t held_frames() const { return channels_ == 0 ? 0 : held_.size() / channels_; }

 private:
  std::size_t channels_;
  std::size_t chunk_frames_;
  bool aligned_ = false;
  std::vector<std::int16_t> held_;
};

}  // namespace ploxa::webrtc
