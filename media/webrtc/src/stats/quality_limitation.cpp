// Quality limitation of a video encoder; see quality_limitation.h.
#include "quality_limitation.h"

#include <algorithm>

namespace ploxa::webrtc::stats {
namespace {

// Time since `since` added to the current state's total; a clock that went back adds nothing.
void account(QualityLimitation::Figures& f, QualityLimitation::Clock::time_point& since,
             QualityLimitation::Clock::time_point now) {
  const double seconds = std::max(0.0, std::chrono::duration<double>(now - since).count());
  (f.bandwidth ? f.bandwidth_seconds : f.none_seconds) += seconds;
  since = std::max(since, now);
}

}  // namespace

void QualityLimitation::set(bool bandwidth, Clock::time_point now) {
  common_utils::sync::MutexLock lock(mutex_);
  account(figures_, since_, now);
  figures_.bandwidth = bandwidth;
}

QualityLimitation::Figures QualityLimitation::figures(Clock::time_point now) const {
  common_utils::sync::MutexLock lock(mutex_);
  Figures f = figures_;
  auto since = since_;
  account(f, since, now);
  return f;
}

}  // namespace ploxa::webrtc::stats
