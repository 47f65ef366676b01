// Which call an event was posted for. A leave (or the manager's end) begins off the loop,
// while events of the call being left may still be queued ahead of it: those that nothing
// after the leave may show (a remote participant's presence) are dropped once it begins,
// so a backlog of them never holds the leave back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace ploxa::call_manager {

class CallStamp {
 public:
  // Never stale: for events posted where no leave can begin.
  CallStamp() = default;
  explicit CallStamp(std::shared_ptr<const std::atomic<std::uint64_t>> leaves)
      : leaves_(std::move(leaves)), posted_at_(leaves_->load(std::memory_order_acquire)) {}

  // True once a leave has begun since the event was posted.
  bool stale() const {
    return leaves_ && leaves_->load(std::memory_order_acquire) != posted_at_;
  }

 private:
  std::shared_ptr<const std::atomic<std::uint64_t>> leaves_;
  std::uint64_t posted_at_ = 0;
};

}  // namespace ploxa::call_manager
