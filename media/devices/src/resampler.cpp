#include "resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

#include "ploxa/devices/audio_types.h"

namespace ploxa::devices {
namespace {

// Frames kept in hand beyond what each call takes: the filter's output per call varies by a
// frame around the exact ratio.
constexpr std::size_t kSlackFrames = 4;

}  // namespace

void remix_channels(const std::int16_t* in, std::size_t frames, std::size_t in_channels,
                    std::int16_t* out, std::size_t out_channels) {
  if (in_channels == out_channels) {
    copy_audio_frames(out, in, frames, in_channels);
  } else if (in_channels == 2 && out_channels == 1) {
    mix_stereo_channels(in, out, static_cast<std::int64_t>(frames));
  } else if (in_channels == 1 && out_channels == 2) {
    for (std::size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
  } else {
    std::memset(out, 0, frames * out_channels * sizeof(std::int16_t));
  }
}

Resampler::~Resampler() {
  if (state_ != nullptr) speex_resampler_destroy(state_);
}

void Resampler::Configure(std::uint32_t in_rate, std::uint32_t out_rate, std::size_t channels) {
  if (in_rate == in_rate_ && out_rate == out_rate_ && channels == channels_) return;
  if (state_ != nullptr) speex_resampler_destroy(state_);
  state_ = nullptr;
  in_rate_ = in_rate;
  out_rate_ = out_rate;
  channels_ = channels;
  primed_ = false;
  produced_.clear();
  if (in_rate != out_rate) {
    int error = 0;
    state_ = speex_resampler_init(static_cast<spx_uint32_t>(channels), in_rate, out_rate,
                                  SPEEX_RESAMPLER_QUALITY_VOIP, &error);
  }
}

void Resampler::Process(const std::int16_t* in, std::size_t in_frames, std::int16_t* out,
                        std::size_t out_frames) {
  if (state_ == nullptr) {
    const std::size_t n = std::min(in_frames, out_frames);
    copy_audio_frames(out, in, n, channels_);
    std::fill(out + n * channels_, out + out_frames * channels_, std::int16_t{0});
    return;
  }
  // Room for the whole input's output, so the filter always consumes all of it.
  const std::size_t room = out_frames * 2 + 16;
  scratch_.resize(room * channels_);
  spx_uint32_t consumed = static_cast<spx_uint32_t>(in_frames);
  spx_uint32_t made = static_cast<spx_uint32_t>(room);
  speex_resampler_process_interleaved_int(state_, in, &consumed, scratch_.data(), &made);
  produced_.insert(produced_.end(), scratch_.begin(), scratch_.begin() + made * channels_);
  const std::size_t wanted = (out_frames + (primed_ ? 0 : kSlackFrames)) * channels_;
  if (produced_.size() < wanted) {
    // Silence in front: at the start (the filter's delay) or, rarely, to cover a short call.
    produced_.insert(produced_.begin(), wanted - produced_.size(), std::int16_t{0});
  }
  primed_ = true;
  const std::size_t take = out_frames * channels_;
  std::memcpy(out, produced_.data(), take * sizeof(std::int16_t));
  produced_.erase(produced_.begin(), produced_.begin() + static_cast<std::ptrdiff_t>(take));
}

}  // namespace ploxa::devices
