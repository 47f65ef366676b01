// `Layer`: the index of a simulcast spatial layer (0 is the lowest).
//
// The settings model turns a video quality into a layer; the media session manager hands a
// layer to a producer's max-spatial-layer operation after logging its debug form, "Layer(2)".
// A plain value with no JSON form; usable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace ploxa::mediasoupclient {

struct Layer {
  std::uint8_t value = 0;

  constexpr Layer() = default;
  constexpr explicit Layer(std::uint8_t layer) : value(layer) {}

  friend constexpr bool operator==(Layer, Layer) = default;
};

// "Layer(2)".
std::string debug_string(Layer layer);

}  // namespace ploxa::mediasoupclient
