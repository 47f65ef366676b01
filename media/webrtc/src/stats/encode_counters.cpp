// Encoder figures for the statistics; see encode_counters.h.
#include "stats/encode_counters.h"

#include <algorithm>

namespace ploxa::webrtc::stats {

// Past the limit the oldest entry goes uncounted; should its frame still come out, it adds no
// encode time.
void EncodeCounters::on_input(GstClockTime pts, Clock::time_point now) {
  common_utils::sync::MutexLock lock(mutex_);
  pending_.push_back(Entered{pts, now});
  if (pending_.size() > kMaxPending) pending_.pop_front();
}

void EncodeCounters::on_output(GstClockTime pts, std::size_t size, bool key, std::optional<int> qp,
                               double bitrate_bps, Clock::time_point now) {
  common_utils::sync::MutexLock lock(mutex_);
  // The figures come into being with the first encoded frame; until then figures() returns
  // nothing.
  Figures& f = figures_ ? *figures_ : figures_.emplace(Figures{});
  f.frames_encoded += 1;
  if (key) f.key_frames_encoded += 1;
  // Entries older than this frame are given up, so that the front can match it; this relies on
  // frames leaving in order of time.
  while (!pending_.empty() && GST_CLOCK_TIME_IS_VALID(pts) && pending_.front().pts < pts) {
    pending_.pop_front();
  }
  if (!pending_.empty() && pending_.front().pts == pts) {
    f.total_encode_time += std::chrono::duration<double>(now - pending_.front().in).count();
    pending_.pop_front();
  }
  if (qp) f.qp_sum = f.qp_sum.value_or(0) + *qp;
  const auto bytes = static_cast<double>(size);
  // Compared before its own size joins the window, so a huge frame cannot raise the mean it is
  // measured against.
  if (sizes_.size() >= kSizeWindow &&
      bytes >= kHugeFactor * sizes_sum_ / static_cast<double>(sizes_.size())) {
    f.huge_frames_sent += 1;
  }
  sizes_.push_back(bytes);
  sizes_sum_ += bytes;
  if (sizes_.size() > kSizeWindow) {
    sizes_sum_ -= sizes_.front();
    sizes_.pop_front();
  }
  // Used for the first frame, and when time is missing or does not advance.
  double seconds = 1.0 / 30;
  if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(last_pts_) && pts > last_pts_) {
    // A source that stalls for long does not grant the encoder its whole gap.
    seconds = std::min(1.0, static_cast<double>(pts - last_pts_) / GST_SECOND);
  }
  if (GST_CLOCK_TIME_IS_VALID(pts)) last_pts_ = pts;
  // At 1,200,000 bit/s, a frame lasting 1/30 s adds 5000 bytes.
  f.total_encoded_bytes_target += bitrate_bps / 8 * seconds;
}

std::optional<EncodeCounters::Figures> EncodeCounters::figures() const {
  common_utils::sync::MutexLock lock(mutex_);
  return figures_;
}

}  // namespace ploxa::webrtc::stats
