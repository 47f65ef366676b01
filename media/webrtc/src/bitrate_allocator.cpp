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

BitrateAllocation BitrateAllocator::allocate(double budget_bps,
                                             const std::vector<SenderDemand>& senders) {
  BitrateAllocation out(senders.size());
  paused_.resize(senders.size());
  std::vector<std::vector<std::size_t>> active(senders.size());
  for (std::size_t s = 0; s < senders.size(); ++s) {
    out[s].assign(senders[s].layers.size(), 0);
    paused_[s].resize(senders[s].layers.size(), false);
    for (std::size_t i = 0; i < senders[s].layers.size(); ++i)
      if (senders[s].layers[i].active) active[s].push_back(i);
  }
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
      // Layers whose share is too small to be worth sending are paused; the rest share again.
      const auto starved = std::remove_if(candidates.begin(), candidates.end(), [&](const auto& c) {
        const double part = paused_[c.sender][c.layer] ? kResumeShare : kKeepShare;
        // A layer capped under the floor is starved only short of its cap.
        const double floor = std::min(static_cast<double>(kFloorBps), c.cap);
        return c.share < std::max(part * c.cap, floor);
      });
      if (starved == candidates.end()) break;
      candidates.erase(starved, candidates.end());
    }
    for (const auto& c : candidates) {
      // The lowest layer keeps its encoder going, however little is left.
      const double given =
          rank == 0 ? std::max(std::min(c.share, c.cap), std::min(double{kFloorBps}, c.cap))
                    : std::min(c.share, c.cap);
      out[c.sender][c.layer] = static_cast<std::uint32_t>(given);
      remaining -= c.share;
    }
  }
  for (std::size_t s = 0; s < senders.size(); ++s) {
    for (std::size_t i = 0; i < out[s].size(); ++i) {
      const bool lowest = !active[s].empty() && active[s].front() == i;
      paused_[s][i] = senders[s].layers[i].active && !lowest && out[s][i] == 0;
    }
  }
  return out;
}

}  // namespace ploxa::webrtc
