// The retransmissions' share of the estimate; see retransmission_budget.h.
#include "retransmission_budget.h"

namespace ploxa::webrtc {

bool RetransmissionBudget::admit(std::int64_t now_us, std::size_t bytes,
                                 std::optional<double> estimate_bps) {
  forget_before(now_us);
  if (estimate_bps) {
    const double allowed_bytes = kShare * *estimate_bps / 8 * (kWindowUs / 1e6);
    if (static_cast<double>(bytes_ + bytes) > allowed_bytes) return false;
  }
  sent_.emplace_back(now_us, bytes);
  bytes_ += bytes;
  return true;
}

double RetransmissionBudget::rate_bps(std::int64_t now_us) {
  forget_before(now_us);
  return static_cast<double>(bytes_) * 8 / (kWindowUs / 1e6);
}

void RetransmissionBudget::forget_before(std::int64_t now_us) {
  while (!sent_.empty() && sent_.front().first <= now_us - kWindowUs) {
    bytes_ -= sent_.front().second;
    sent_.pop_front();
  }
}

}  // namespace ploxa::webrtc
