// Splits what the uplink carries (the send-side estimate) over the layers of the video senders.
//
// Each sender's active layers are taken lowest first: every sender's lowest layer is served
// before any second layer, each up to its cap (`maxBitrate`), and a layer is considered only
// once the layer below it has its whole cap. Senders compete for a rank in proportion to
// their `bitrate_priority`. A layer above the lowest whose share falls under a part of its cap
// is paused instead of being starved (it needs a larger part to come back, so a share near the
// line does not make it flap); its share goes to the others. The lowest layer of a sender is
// never paused: its encoder drops frames rather than let a receiver go without video.
//
// Pure apart from the paused layers it remembers between runs; used on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ploxa::webrtc {

struct LayerDemand {
  std::uint32_t max_bps = 0;  // the layer's cap
  bool active = true;         // the encoding's own switch; an inactive layer gets nothing
};

struct SenderDemand {
  double priority = 1.0;            // `bitrate_priority`: weight against the other senders
  std::vector<LayerDemand> layers;  // in encoding order, lowest first
};

// Per sender, per layer: the bitrate its encoder aims at; 0 for a paused or inactive layer.
using BitrateAllocation = std::vector<std::vector<std::uint32_t>>;

class BitrateAllocator {
 public:
  // A layer above the lowest keeps running with at least this part of its cap (and the floor,
  // or its whole cap where that is less), and comes
  // back from a pause only with its whole cap: it comes back with a key frame, and with less
  // it flapped on a link the estimate had nearly filled, each return overrunning the link.
  static constexpr double kKeepShare = 0.4;
  static constexpr double kResumeShare = 1.0;
  // What an encoder is never asked to go below, unless its cap is lower.
  static constexpr std::uint32_t kFloorBps = 30000;

  BitrateAllocation allocate(double budget_bps, const std::vector<SenderDemand>& senders);

 private:
  // By sender and layer, as last allocated.
  std::vector<std::vector<bool>> paused_;
};

}  // namespace ploxa::webrtc
