// The size limit of a signalling message. The signal channel reads with it, and senders of
// host-supplied content (app messages) check against it before anything is sent.
#pragma once

#include <cstddef>

namespace ploxa::soup::signalling {

// The largest message the channel reads. Every participant reads with this limit, so a message
// beyond it takes down the connection of each one that receives it.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

}  // namespace ploxa::soup::signalling
