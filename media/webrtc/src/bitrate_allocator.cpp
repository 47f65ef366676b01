// Splitting the send-side estimate over video layers; see bitrate_allocator.h.
#include "bitrate_allocator.h"

#include <algorithm>
#include <cmath>

namespace ploxa::webrtc {
namespace {

struct Candidate {
  std::size_t sender = 0;
  std::size_t layer = 0;
  double weight = 1.0;
  double cap = 0;
  double share = 0;
};

// `budget` split in proportion to the weights, none above its cap; what a capped candidate
// leaves goes to the others.
void water_fill(double budget, std::vector<Candidate>& candidates) {
  std::vector<Candidate*> open;
  for (auto& c : candidates) {
    c.share = 0;
    open.push_back(&c);
  }
  while (!open.empty() && budget > 0) {
    double weights = 0;
    for (const auto* c : open) weights += c->weight;
    const double per_weight = budget / weights;
    const auto full = std::find_if(open.begin(), open.end(), [&](const Candidate* c) {
      return c->cap - c->share <= per_weight * c->weight;
    });
    if (full == open.end()) {
      for (auto* c : open) c->share += per_weight * c->weight;
      return;
    }
    budget -= (*full)->cap - (*full)->share;
    (*full)->share = (*full)->cap;
    open.erase(full);
  }
}

double weight_of(double priority) {
  return std::isfinite(priority) && priority > 0 ? priority : 1.0;
}

}  // namespace

std::uint32_t BitrateAllocator::codable_bps(int width, int height, double fps) {
  if (width <= 0 || height <= 0 || !(fps > 0)) return 0;
  return static_cast<std::uint32_t>(
      std::lround(kCodableBitsPerPixel * width * height * std::min(fps, 240.0)));
}

BitrateAllocation BitrateAllocator::allocate(std::int64_t now_us, double budget_bps,
                                             const std::vector<SenderDemand>& senders) {
  BitrateAllocation out(senders.size());
  layers_.resize(senders.size());
  std::vector<std::vector<std::size_t>> active(senders.size());
  // Each layer's share of the budget (a paused one's: what it would have had).
  std::vector<std::vector<double>> offered(senders.size());
  for (std::size_t s = 0; s < senders.size(); ++s) {
    out[s].assign(senders[s].layers.size(), 0);
    offered[s].assign(senders[s].layers.size(), 0);
    layers_[s].resize(senders[s].layers.size());
    for (std::size_t i = 0; i < senders[s].layers.size(); ++i)
      if (senders[s].layers[i].active) active[s].push_back(i);
  }
  // A layer capped under the floor needs only its cap.
  const auto floor_of = [&](std::size_t s, std::size_t i) {
    return std::min(double{kFloorBps}, static_cast<double>(senders[s].layers[i].max_bps));
  };
  const auto keep_line = [&](std::size_t s, std::size_t i) {
    const LayerDemand& layer = senders[s].layers[i];
    double keep = kKeepShare * layer.max_bps;
    if (layer.codable_bps > 0) keep = std::min(keep, static_cast<double>(layer.codable_bps));
    return std::max(keep, floor_of(s, i));
  };
  const auto resume_line = [&](std::size_t s, std::size_t i) {
    return std::max(kResumeShare * senders[s].layers[i].max_bps, floor_of(s, i));
  };
  // Under its keep share for longer than the pause allows.
  const auto short_too_long = [&](const LayerState& layer) {
    return layer.short_since && now_us - *layer.short_since >= kPauseAfterUs;
  };
  double remaining = std::isfinite(budget_bps) ? std::max(0.0, budget_bps) : 0.0;
  for (std::size_t rank = 0;; ++rank) {
    std::vector<Candidate> candidates;
    for (std::size_t s = 0; s < senders.size(); ++s) {
      if (active[s].size() <= rank) continue;
      // A layer only once the one below it has its whole cap.
      if (rank > 0) {
        const std::size_t below = active[s][rank - 1];
        if (out[s][below] < senders[s].layers[below].max_bps) continue;
      }
      const std::size_t layer = active[s][rank];
      candidates.push_back({s, layer, weight_of(senders[s].priority),
                            static_cast<double>(senders[s].layers[layer].max_bps), 0});
    }
    if (candidates.empty()) break;
    for (;;) {
      water_fill(remaining, candidates);
      if (rank == 0) break;
      // Layers whose share is too small to be worth sending are paused, or stay so; the rest
      // share again.
      const auto starved = std::remove_if(candidates.begin(), candidates.end(), [&](const auto& c) {
        const LayerState& layer = layers_[c.sender][c.layer];
        const double keep = keep_line(c.sender, c.layer);
        if (!layer.paused) return c.share < keep && short_too_long(layer);
        offered[c.sender][c.layer] = c.share;
        const bool back = c.share >= c.cap ||
                          (c.share >= resume_line(c.sender, c.layer) && layer.enough_since &&
                           now_us - *layer.enough_since >= layer.resume_after_us);
        return !back;
      });
      if (starved == candidates.end()) break;
      candidates.erase(starved, candidates.end());
    }
    for (const auto& c : candidates) {
      // The lowest layer keeps its encoder going, however little is left; so does a layer
      // above it while its shortage has not lasted. None gets more than its cap.
      out[c.sender][c.layer] = static_cast<std::uint32_t>(
          std::max(std::min(c.share, c.cap), floor_of(c.sender, c.layer)));
      offered[c.sender][c.layer] = c.share;
      // What it leaves unsent goes to the layers above; it is still told its whole share,
      // which a harder picture may take back.
      const double sent = senders[c.sender].layers[c.layer].sent_bps;
      remaining -= sent > 0 ? std::min(c.share, std::max(sent, floor_of(c.sender, c.layer)))
                            : c.share;
    }
  }
  for (std::size_t s = 0; s < senders.size(); ++s) {
    for (std::size_t i = 0; i < out[s].size(); ++i) {
      LayerState& layer = layers_[s][i];
      const bool lowest = !active[s].empty() && active[s].front() == i;
      if (!senders[s].layers[i].active || lowest) {
        layer = LayerState{};
        continue;
      }
      // A running layer whose lower layer lost part of its cap is not considered at all.
      if (out[s][i] == 0 && !layer.paused && !short_too_long(layer))
        out[s][i] = static_cast<std::uint32_t>(floor_of(s, i));
      const bool paused = out[s][i] == 0;
      if (paused && !layer.paused) {
        if (layer.resumed_at && now_us - *layer.resumed_at < kSettledUs)
          layer.resume_after_us = std::min(2 * layer.resume_after_us, kMaxResumeAfterUs);
        layer.short_since.reset();
        layer.resumed_at.reset();
      } else if (!paused && layer.paused) {
        layer.resumed_at = now_us;
        layer.enough_since.reset();
      } else if (!paused && layer.resumed_at && now_us - *layer.resumed_at >= kSettledUs) {
        layer.resume_after_us = kResumeAfterUs;
        layer.resumed_at.reset();
      }
      if (paused) {
        if (offered[s][i] < resume_line(s, i))
          layer.enough_since.reset();
        else if (!layer.enough_since)
          layer.enough_since = now_us;
      } else if (offered[s][i] < keep_line(s, i)) {
        // Short by its share, not by the floor it runs on meanwhile.
        if (!layer.short_since) layer.short_since = now_us;
      } else {
        layer.short_since.reset();
      }
      layer.paused = paused;
    }
  }
  return out;
}

}  // namespace ploxa::webrtc
