// Sample-rate and channel conversion of interleaved 16-bit audio, 10 ms at a time.
//
// One converter per stream and thread (not thread-safe). Output comes in exact amounts: what
// the filter produces goes through a short queue, so a call that asks for out_rate / 100
// frames per 10 ms always gets them; the first call is padded at its front with the
// filter's delay in silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SpeexResamplerState_;

namespace ploxa::devices {

// Converts `frames` frames from `in_channels` to `out_channels` (1 or 2): mono is duplicated,
// stereo averaged.
void remix_channels(const std::int16_t* in, std::size_t frames, std::size_t in_channels,
                    std::int16_t* out, std::size_t out_channels);

class Resampler {
 public:
  Resampler() = default;
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // (Re)starts the conversion when the rates or the channel count change.
  void Configure(std::uint32_t in_rate, std::uint32_t out_rate, std::size_t channels);
  // Converts `in_frames` frames into exactly `out_frames` frames.
  void Process(const std::int16_t* in, std::size_t in_frames, std::int16_t* out,
               std::size_t out_frames);

 private:
  SpeexResamplerState_* state_ = nullptr;
  std::uint32_t in_rate_ = 0;
  std::uint32_t out_rate_ = 0;
  std::size_t channels_ = 0;
  bool primed_ = false;
  std::vector<std::int16_t> produced_;  // converted frames not handed out yet
  std::vector<std::int16_t> scratch_;
};

}  // namespace ploxa::devices
