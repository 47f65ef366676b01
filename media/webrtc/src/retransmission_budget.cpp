// The retransmissions' share of the estimate; see retransmission_budget.h.
#include "retransmission_budget.h"

#include <algorithm>

namespace ploxa::webrtc {

bool RetransmissionBudget::admit(std::int64_t now_us, std::size_t bytes,
                                 std::optional<double> estimate_bps) {
  forget_before(now_us);
  if (estimate_bps) {
    // At an estimate of 300 kbit/s and a share of 0.25 this allows 9375 bytes in the one-second
    // window: nine packets of 1000 bytes go, the tenth would make 10000 and is turned away. A
    // packet turned away is not counted, so asking again does not use up the allowance.
    const double allowed_bytes = share(now_us) * *estimate_bps / 8 * (kWindowUs / 1e6);
    if (static_cast<double>(bytes_ + bytes) > allowed_bytes) return false;
  }
  sent_.emplace_back(now_us, bytes);
  bytes_ += bytes;
  return true;
}

void RetransmissionBudget::on_feedback(std::int64_t now_us, std::span<const PacketFeedback> packets,
                                       bool queue_building) {
  if (queue_building) queue_seen_us_ = now_us;
  std::size_t lost = 0;
  for (const PacketFeedback& p : packets) lost += !p.arrival_time_us.has_value();
  reported_.push_back({now_us, lost, packets.size()});
  lost_ += lost;
  reported_count_ += packets.size();
  forget_before(now_us);
}

double RetransmissionBudget::share(std::int64_t now_us) {
  forget_before(now_us);
  // Testing the count first also keeps the division below from being 0 / 0.
  if (reported_count_ == 0 || (queue_seen_us_ && now_us - *queue_seen_us_ < kQueueMemoryUs))
    return kShare;
  const double loss = static_cast<double>(lost_) / static_cast<double>(reported_count_);
  // A loss of 20 % gives 0.4; up to 12.5 % the share stays a quarter, and from 25 % on it stays at
  // half.
  return std::clamp(kLossMargin * loss, kShare, kMostShare);
}

double RetransmissionBudget::rate_bps(std::int64_t now_us) {
  forget_before(now_us);
  return static_cast<double>(bytes_) * 8 / (kWindowUs / 1e6);
}

void RetransmissionBudget::forget_before(std::int64_t now_us) {
  // Entries are appended as time goes on, so the oldest is in front; each total loses exactly what
  // leaves its queue.
  while (!sent_.empty() && sent_.front().first <= now_us - kWindowUs) {
    bytes_ -= sent_.front().second;
    sent_.pop_front();
  }
  while (!reported_.empty() && reported_.front().when_us <= now_us - kWindowUs) {
    lost_ -= reported_.front().lost;
    reported_count_ -= reported_.front().packets;
    reported_.pop_front();
  }
}

}  // namespace ploxa::webrtc
