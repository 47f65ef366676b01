// The send-side estimate split over the peer connection's video senders, every 200 ms.
#include <chrono>

#include "peer_connection_impl.h"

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
    // Some room under the estimate for the packets' UDP, IP and SRTP bytes, which the
    // layers' rates (RTP packets) leave out, and for retransmissions.
    constexpr double kVideoShare = 0.9;
    const auto allocation = allocator_.allocate(kVideoShare * (*estimate - audio), demands);
    // What every active layer's cap needs: while the estimate is below it, the link is probed.
    double wanted = 0;
    bool paused = false;
    for (std::size_t i = 0; i < demands.size(); ++i) {
      for (std::size_t l = 0; l < demands[i].layers.size(); ++l) {
        const auto& layer = demands[i].layers[l];
        if (!layer.active) continue;
        wanted += layer.max_bps;
        paused = paused || allocation[i][l] == 0;
      }
    }
    bwe_->set_demand_bps(audio + wanted / kVideoShare, paused);
    for (std::size_t i = 0; i < video.size(); ++i) video[i]->allocate_bitrate(allocation[i]);
  }
  watch_bitrate();
}

}  // namespace ploxa::webrtc
