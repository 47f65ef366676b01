// Why one video encoder is held under what it would send, for its outbound-rtp statistics.
//
// The bitrate allocation is the only thing here that holds an encoder back: a layer it gives
// less than its cap, or pauses, is limited by bandwidth; any other is not limited. What the
// engine cannot tell apart (an encoder short of CPU) is never reported. The allocation sets
// the state on the signalling thread; the statistics read it; one mutex guards it.
#pragma once

#include <chrono>

#include "ploxa/common_utils/sync/annotated_mutex.h"

namespace ploxa::webrtc::stats {

class QualityLimitation {
 public:
  using Clock = std::chrono::steady_clock;

  struct Figures {
    bool bandwidth = false;  // the reason now: "bandwidth", or "none"
    double none_seconds = 0;
    double bandwidth_seconds = 0;
  };

  explicit QualityLimitation(Clock::time_point start = Clock::now()) : since_(start) {}

  void set(bool bandwidth, Clock::time_point now) PLOXA_EXCLUDES(mutex_);
  Figures figures(Clock::time_point now) const PLOXA_EXCLUDES(mutex_);

 private:
  mutable common_utils::sync::Mutex mutex_;
  Figures figures_ PLOXA_GUARDED_BY(mutex_);
  Clock::time_point since_ PLOXA_GUARDED_BY(mutex_);  // the last change or reading's base
};

}  // namespace ploxa::webrtc::stats
