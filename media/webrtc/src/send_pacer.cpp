// The video's pacing; see send_pacer.h.
#include "send_pacer.h"

#include <algorithm>

namespace ploxa::webrtc {

std::int64_t SendPacer::departure_us(std::int64_t now_us, std::size_t bytes,
                                     std::optional<double> estimate_bps) {
  if (!estimate_bps || *estimate_bps <= 0) return now_us;
  // An idle pacer saves no credit: a burst after a pause is paced like any other.
  if (next_us_ <= now_us) behind_since_us_ = now_us;
  const std::int64_t at =
      std::clamp(next_us_, now_us, std::max(now_us, behind_since_us_ + kMaxDelayUs));
  next_us_ = at + static_cast<std::int64_t>(static_cast<double>(bytes) * 8e6 /
                                            (kFactor * *estimate_bps));
  return at;
}

}  // namespace ploxa::webrtc
