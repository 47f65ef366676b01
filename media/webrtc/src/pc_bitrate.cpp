// The send-side estimate split over the peer connection's video senders, every 200 ms.
#include <chrono>

#include "peer_connection_impl.h"
#include "send_rate_policy.h"

namespace ploxa::webrtc {

void PeerConnectionImpl::watch_bitrate() {
  (void)signaling_->PostDelayedTask(
      [slot = slot_] {
        if (slot->pc != nullptr) slot->pc->allocate_bitrate();
      },
      std::chrono::milliseconds(200));
}

void PeerConnectionImpl::allocate_bitrate() {
  if (closed_.load()) return;
  for (const auto& t : transceivers_) {
    if (auto* sender = t->sender_impl(); sender != nullptr && !t->stopped())
      sender->adapt_resolution();
  }
  // Until the estimate exists each encoder keeps its cap.
  if (const auto estimate = bwe_->estimate_bps()) {
    std::vector<RtpSenderImpl*> video;
    std::vector<SenderDemand> demands;
    double audio = 0;
    for (const auto& t : transceivers_) {
      auto* sender = t->sender_impl();
      if (t->stopped() || sender == nullptr) continue;
      audio += sender->audio_bitrate_bps();
      if (auto demand = sender->bitrate_demand()) {
        video.push_back(sender);
        demands.push_back(std::move(*demand));
      }
    }
    const auto now_us = g_get_monotonic_time();
    // What the retransmissions and the probes' padding take of the estimate is not the
    // encoders' to spend.
    const double taken =
        SendRatePolicy::overhead_bps(*estimate, bwe_->retransmission_bps(now_us),
                                     bwe_->retransmission_share(now_us), bwe_->padding_bps(now_us));
    const auto allocation = allocator_.allocate(
        now_us, SendRatePolicy::video_budget_bps(*estimate - taken, audio), demands);
    // While the estimate is below what every active layer's cap needs, the link is probed.
    const auto probe = SendRatePolicy::probe_demand(audio, demands, allocation);
    bwe_->set_demand_bps(probe.bps, probe.layer_paused);
    for (std::size_t i = 0; i < video.size(); ++i) video[i]->allocate_bitrate(allocation[i]);
  }
  watch_bitrate();
}

}  // namespace ploxa::webrtc
