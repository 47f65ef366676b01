// Reused pixel buffers for the frames a host writes into a custom source or virtual camera.
//
// What it is: `FrameBufferPool`, a writer's few I420 buffers, each handed out again once every
// holder (the engine's sinks, the frames made from it) has let go, and the conversion of host
// bytes into one of them. A steady stream then neither allocates nor has the kernel zero-fill
// a frame's pages for every frame.
// Threads: any thread may take a buffer; the pool's lock guards its list.
// Callers: the custom video sources and virtual cameras.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ploxa/devices/video_frame.h"

namespace ploxa::devices {

class FrameBufferPool {
 public:
  // A buffer of `size` bytes that nobody else holds (its content is stale), kept for reuse.
  std::shared_ptr<std::vector<std::uint8_t>> take(std::size_t size);

 private:
  // Beyond this many buffers in use at once, further ones are made and not kept.
  static constexpr std::size_t kMaxKept = 4;
  std::mutex mutex_;
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> buffers_;
};

// `to_video_frame`, written into a buffer of `pool`, which the frame shares (so it copies
// before any write of its own).
FrameResult<WebRtcVideoFrame> to_video_frame(const RawVideoFrame& raw, FrameBufferPool& pool);

}  // namespace ploxa::devices
