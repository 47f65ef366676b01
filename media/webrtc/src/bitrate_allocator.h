// Splits what the uplink carries (the send-side estimate) over the layers of the video senders.
//
// Each sender's active layers are taken lowest first: every sender's lowest layer is served
// before any second layer, each up to its cap (`maxBitrate`), and a layer is considered only
// once the layer below it has its whole cap. Senders compete for a rank in proportion to
// their `bitrate_priority`. The lowest layer of a sender is never paused: its encoder drops
// frames rather than let a receiver go without video. A layer that lately sent less than it is
// given (a picture that needs less, a lower frame rate) takes only what it sent from what the
// layers above share: otherwise an H.264 camera's lower layers, at 15 frames a second and half
// their caps, held back some 145 kbit/s the top layer then lacked.
//
// A layer above the lowest whose share falls under a part of its cap, and under what its
// picture can still be coded at, is paused instead of being starved, its share going to the
// others, but only once the shortage has lasted: a paused layer goes silent while the SFU still
// forwards it to its receivers, who get no frame until the SFU finds it inactive (about 1.5 s)
// and a key frame of the layer below comes. A top layer left a fifth of its cap by a cut of the
// estimate still gives them a coarser picture at its whole frame rate. Until the shortage has
// lasted the layer runs on what is left, at least the floor. A paused layer comes back at once
// when its whole cap fits, or with a larger part of its cap once that has stayed available for a
// while; a layer paused again soon after coming back waits twice as long the next time, so that
// a link the estimate has nearly filled does not make it flap.
//
// Pure apart from the layers' states it remembers between runs; used on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ploxa::webrtc {

struct LayerDemand {
  std::uint32_t max_bps = 0;  // the layer's cap
  bool active = true;         // the encoding's own switch; an inactive layer gets nothing
  std::uint32_t sent_bps = 0;  // what it sent lately, headers included; 0: not measured
  // The least its picture size and frame rate can still be coded at (`codable_bps`); 0: not
  // known, the part of its cap alone decides.
  std::uint32_t codable_bps = 0;
};

struct SenderDemand {
  double priority = 1.0;            // `bitrate_priority`: weight against the other senders
  std::vector<LayerDemand> layers;  // in encoding order, lowest first
};

// Per sender, per layer: the bitrate its encoder aims at; 0 for a paused or inactive layer.
using BitrateAllocation = std::vector<std::vector<std::uint32_t>>;

class BitrateAllocator {
 public:
  // The part of its cap under which a layer above the lowest is not worth sending, unless its
  // share still codes its picture.
  static constexpr double kKeepShare = 0.4;
  // Bits per pixel of a frame a detailed moving picture still codes at, coarsely but at its
  // whole frame rate: 138 kbit/s for 640x480 at 30 frames a second.
  static constexpr double kCodableBitsPerPixel = 0.015;
  static std::uint32_t codable_bps(int width, int height, double fps);
  // How long a layer runs short of that part before it is paused.
  static constexpr std::int64_t kPauseAfterUs = 3'000'000;
  // The part of its cap with which a paused layer comes back once it has stayed available for
  // a while (or at once with its whole cap), and that while; doubled, up to the most, for a
  // layer paused again within `kSettledUs` of its return. Above the keep share, so that a layer
  // that comes back is not short at once.
  static constexpr double kResumeShare = 0.6;
  static constexpr std::int64_t kResumeAfterUs = 3'000'000;
  static constexpr std::int64_t kMaxResumeAfterUs = 24'000'000;
  static constexpr std::int64_t kSettledUs = 10'000'000;
  // What an encoder is never asked to go below, unless its cap is lower.
  static constexpr std::uint32_t kFloorBps = 30000;

  // `now_us`: microseconds on one monotonic clock.
  BitrateAllocation allocate(std::int64_t now_us, double budget_bps,
                             const std::vector<SenderDemand>& senders);

 private:
  struct LayerState {
    bool paused = false;
    std::optional<std::int64_t> short_since;   // running under its keep share since
    std::optional<std::int64_t> enough_since;  // paused with its resume share available since
    std::optional<std::int64_t> resumed_at;
    std::int64_t resume_after_us = kResumeAfterUs;
  };
  // By sender and layer, as last allocated.
  std::vector<std::vector<LayerState>> layers_;
};

}  // namespace ploxa::webrtc
