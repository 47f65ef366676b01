// A receiver's inbound counters carried over webrtcbin's gaps; see inbound_carry.h.
#include "stats/inbound_carry.h"

#include <algorithm>

namespace ploxa::webrtc::stats {
namespace {

std::optional<double> at_least(const std::optional<double>& now,
                               const std::optional<double>& before) {
  if (!now) return before;
  if (!before) return now;
  return std::max(*now, *before);
}

}  // namespace

InboundCounts InboundCarry::next(std::uint32_t ssrc, const std::optional<InboundCounts>& gst,
                                 OwnCounts own) {
  common_utils::sync::MutexLock lock(mutex_);
  if (ssrc != ssrc_) {
    ssrc_ = ssrc;
    last_.reset();
  }
  InboundCounts out;
  if (gst && (!last_ || (gst->packets >= last_->packets && gst->bytes >= last_->bytes))) {
    out = *gst;
    if (last_) {
      out.nack_count = at_least(gst->nack_count, last_->nack_count);
      out.fir_count = at_least(gst->fir_count, last_->fir_count);
      out.pli_count = at_least(gst->pli_count, last_->pli_count);
      out.packets_discarded = at_least(gst->packets_discarded, last_->packets_discarded);
    }
  } else if (last_) {
    out = *last_;
    // Two reports may read the receiver's counts in one order and get here in the other.
    out.packets += std::max(0.0, own.packets - own_.packets);
    out.bytes += std::max(0.0, own.bytes - own_.bytes);
  } else {
    out.packets = own.packets;
    out.bytes = own.bytes;
  }
  last_ = out;
  own_.packets = std::max(own_.packets, own.packets);
  own_.bytes = std::max(own_.bytes, own.bytes);
  return out;
}

}  // namespace ploxa::webrtc::stats
